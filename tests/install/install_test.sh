#!/usr/bin/env bash
# cmake --install with DESTDIR and a prefix, then the installed launcher:
# --help, --version, and a program folder prepared from what was installed.
# An upgrade to another place relinks the programs and keeps the user's files.
set -euo pipefail
build=$1
# Folder names that are valid 8.3 names: ~n aliases are numbered among
# siblings, and parallel tests come and go in /tmp.
base=${TMPDIR:-/tmp}/KSTINST
mkdir -p "$base"
tmp=$(mktemp -d "$base/XXXXXX")
sock=kestrane-install-$$
trap 'tmux -L "$sock" kill-server 2>/dev/null || true; rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR=$tmp/root cmake --install "$build" --prefix /opt/kestrane >/dev/null
inst=$tmp/root/opt/kestrane
for f in bin/kestrane libexec/kestrane/ZELK20 libexec/kestrane/ZELKHELP.EXE \
         libexec/kestrane/DUNSKELP.EXE libexec/kestrane/COMMAND.COM \
         share/kestrane/progdir.list share/man/man1/kestrane.1; do
  [ -e "$inst/$f" ] || fail "not installed: $f"
done
# Every listed file is installed, and every installed program is listed.
while IFS=$'\t' read -r kind base name; do
  case $kind in '#'*) continue ;; esac
  dir=$inst/share/kestrane
  [ "$base" = libexec ] && dir=$inst/libexec/kestrane
  [ -f "$dir/$name" ] || fail "listed but not installed: $base/$name"
  # linked data is also found beside the programs
  if [ "$kind" = link ] && [ "$base" = data ]; then
    [ -f "$inst/libexec/kestrane/$name" ] || fail "not beside the programs: $name"
  fi
done <"$inst/share/kestrane/progdir.list"
for p in "$inst"/libexec/kestrane/*; do
  [ -L "$p" ] && continue  # data beside the programs
  grep -q "$(printf 'link\tlibexec\t%s' "${p##*/}")" "$inst/share/kestrane/progdir.list" ||
    fail "installed but not listed: ${p##*/}"
done

"$inst/bin/kestrane" --version | grep -q '^kestrane (THE VIRUS KESTRANE) ' || fail "--version"
"$inst/bin/kestrane" --help | grep -q '^Usage: kestrane' || fail "--help"
"$inst/bin/kestrane" --help | grep -q 'ZELK.DOC' || fail "--help does not name ZELK.DOC"
# The documents are installed with the data, in their DOS form.
for doc in ZELK.DOC README.1ST SCAN.DOC CLEAN.DOC PRINTDOC.BAT RESTORE.BAT; do
  [ -f "$inst/share/kestrane/$doc" ] || fail "not installed: $doc"
  grep -q "$(printf 'link\tdata\t%s' "$doc")" "$inst/share/kestrane/progdir.list" ||
    fail "not listed for the program folder: $doc"
done
for doc in ZELK.DOC README.1ST SCAN.DOC CLEAN.DOC; do
  [ "$(tr -d '\r' <"$inst/share/kestrane/$doc" | wc -l)" = "$(grep -c $'\r$' "$inst/share/kestrane/$doc")" ] ||
    fail "$doc: a line without CR LF"
done
if "$inst/bin/kestrane" --bogus 2>/dev/null; then fail "unknown option accepted"; fi

# --demo-setup (./run.sh on build/progdir): the demo folder as files path and
# pick list entry, drive C:; a folder with settings of its own is left alone.
mkdir -p "$tmp/PD/DEMO" "$tmp/PD2/DEMO"
"$inst/bin/kestrane" --demo-setup "$tmp/PD" >/dev/null || fail "--demo-setup"
mapfile -t cfg < <(tr -d '\r' <"$tmp/PD/zelk.cfg")
[[ ${cfg[0]} == 'C:\'*'\PD\' && ${cfg[1]} == "${cfg[0]}DEMO\\" && ${cfg[2]} == C: ]] ||
  fail "--demo-setup zelk.cfg: ${cfg[*]:0:3}"
[ "$(tr -d '\r' <"$tmp/PD/zelk.pck")" = "${cfg[1]}" ] || fail "--demo-setup zelk.pck"
printf 'mine\r\n' >"$tmp/PD2/ZELK.CFG"
"$inst/bin/kestrane" --demo-setup "$tmp/PD2" >/dev/null || fail "--demo-setup, own zelk.cfg"
[ "$(LC_ALL=C ls "$tmp/PD2")" = $'DEMO\nZELK.CFG' ] || fail "--demo-setup wrote beside ZELK.CFG: $(ls "$tmp/PD2")"

home=$tmp/home
mkdir -p "$home"
out=$(env -u XDG_DATA_HOME HOME="$home" "$inst/bin/kestrane" --prepare)
folder=$home/.local/share/kestrane
[ "$(tail -n1 <<<"$out")" = "$folder" ] || fail "folder printed: $out"
[ "$(readlink "$folder/ZELKHELP.EXE")" = "$inst/libexec/kestrane/ZELKHELP.EXE" ] ||
  fail "ZELKHELP.EXE link: $(readlink "$folder/ZELKHELP.EXE")"
# The program folder has a drive of its own, the demo folder is picked.
first=$(head -n1 "$folder/zelk.cfg" | tr -d '\r')
[ "$first" = 'K:\' ] || fail "ProgramDir: $first"
[ "$(tr -d '\r' <"$folder/zelk.pck")" = 'K:\DEMO\' ] || fail "zelk.pck: $(cat "$folder/zelk.pck")"
[ -L "$folder/ZELK.DOC" ] && [ -f "$folder/ZELK.DOC" ] || fail "ZELK.DOC not linked in"
# The database and the demo folder come too: the installed SCAN.EXE finds
# the EICAR test file in the user's copy of the demo folder.
[ -f "$folder/DEMO/EICAR.COM" ] && [ ! -L "$folder/DEMO/EICAR.COM" ] || fail "demo folder not copied"
[ -L "$folder/VIRDB/KESTRANE.HDB" ] || fail "database not linked"
scan=$(cd "$folder" && KESTRANE_DRIVES="D=$folder/DEMO" KESTRANE_CLAMD=off ./SCAN.EXE 'D:\EICAR.COM' \
  /nomem /nopause) && fail "EICAR.COM not found: $scan"
grep -q 'EICAR.COM  found' <<<"$scan" || fail "EICAR.COM not found: $scan"

# Started for real in an 80 x 25 terminal: ZELK20 runs in the folder and,
# quitting, writes its pick list there (ProgramDir of the first zelk.cfg).
screen() { tmux -L "$sock" capture-pane -p -t k 2>/dev/null || true; }
wait_for() {
  for _ in $(seq 200); do
    grep -q "$1" <<<"$(screen)" && return 0
    sleep 0.1
  done
  fail "the screen never showed '$1':"$'\n'"$(screen)"
}
rm "$folder/zelk.pck"
tmux -L "$sock" -f /dev/null new-session -d -s k -x 80 -y 25 \
  env -u XDG_DATA_HOME HOME="$home" TERM=xterm-256color "$inst/bin/kestrane"
wait_for 'THE VIRUS KESTRANE V2.0A'
tmux -L "$sock" send-keys -t k x
wait_for 'Please Enter Your Choice'
# Keys typed while the memory box shows are dropped: type again until it is gone.
for _ in $(seq 20); do
  tmux -L "$sock" send-keys -t k 6
  sleep 0.5
  grep -q 'QUIT Program' <<<"$(screen)" && break
done
wait_for 'QUIT Program'
tmux -L "$sock" send-keys -t k Y
for _ in $(seq 100); do
  tmux -L "$sock" has-session -t k 2>/dev/null || break
  sleep 0.1
done
[ -f "$folder/zelk.pck" ] || fail "ZELK20 left no zelk.pck in the program folder"

# Installed under ~/.local, the data folder is no program folder.
if HOME=$tmp/root/opt/kestrane/.. XDG_DATA_HOME=$inst/share "$inst/bin/kestrane" --prepare \
  >/dev/null 2>&1; then fail "program folder accepted in the installed data folder"; fi

# The user's settings and files, then an upgrade installed elsewhere.
printf 'mine\r\n' >"$folder/zelk.cfg"
printf 'C:\\WORK\\\r\n' >"$folder/zelk.pck"
echo report >"$folder/rpt_1.txt"
mv "$tmp/root/opt/kestrane" "$tmp/root/opt/kestrane-2"
out=$(XDG_DATA_HOME="$home/.local/share" "$tmp/root/opt/kestrane-2/bin/kestrane" --prepare)
grep -q '^relinked ZELK20$' <<<"$out" || fail "not relinked: $out"
[ "$(readlink "$folder/ZELK20")" = "$tmp/root/opt/kestrane-2/libexec/kestrane/ZELK20" ] ||
  fail "ZELK20 link after upgrade: $(readlink "$folder/ZELK20")"
[ "$(cat "$folder/zelk.cfg")" = $'mine\r' ] || fail "zelk.cfg overwritten"
[ "$(cat "$folder/rpt_1.txt")" = report ] || fail "report touched"
grep -q WORK "$folder/zelk.pck" || fail "zelk.pck touched"
echo "install: ok"
