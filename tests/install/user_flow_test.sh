#!/usr/bin/env bash
# The installed program as a new, ordinary user sees it: `kestrane` in an
# 80 x 25 terminal, Ctrl-P, NEW ENTRY, the demo folder chosen in the picker,
# SCAN FILE(S) on every file finds the test viruses. The documents are
# there in the user's program folder. Needs root to act as another user;
# skipped (exit 77) otherwise.
set -euo pipefail
build=$1
[ "$(id -u)" = 0 ] || { echo "not root: skipped"; exit 77; }
command -v tmux >/dev/null && command -v runuser >/dev/null || { echo "no tmux/runuser: skipped"; exit 77; }
user=kstuser
id -u "$user" >/dev/null 2>&1 || useradd -M -s /bin/sh "$user"
base=${TMPDIR:-/tmp}/KSTUSER
mkdir -p "$base"
chmod 755 "$base"
tmp=$(mktemp -d "$base/XXXXXX")
chmod 755 "$tmp"
sock=kestrane-user-$$
as_user() { runuser -u "$user" -- "$@"; }
trap 'as_user tmux -L "$sock" kill-server 2>/dev/null || true; rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; echo "$(screen)" >&2; exit 1; }

DESTDIR=$tmp/root cmake --install "$build" --prefix /opt/kestrane >/dev/null
inst=$tmp/root/opt/kestrane
home=$tmp/HOME
mkdir -p "$home"
chown "$user" "$home"

screen() { as_user tmux -L "$sock" capture-pane -p -t k 2>/dev/null || true; }
wait_for() {
  for _ in $(seq 300); do
    grep -qF -- "$1" <<<"$(screen)" && return 0
    sleep 0.1
  done
  fail "the screen never showed '$1'"
}
# Keys typed while a box shows are dropped: give again until the screen answers.
give_until() {
  local key=$1 want=$2
  for _ in $(seq 20); do
    as_user tmux -L "$sock" send-keys -t k "$key"
    for _ in $(seq 10); do
      grep -qF -- "$want" <<<"$(screen)" && return 0
      sleep 0.1
    done
  done
  fail "'$key' never led to '$want'"
}
keys() { as_user tmux -L "$sock" send-keys -t k "$@"; }

as_user tmux -L "$sock" -f /dev/null new-session -d -s k -x 80 -y 25 \
  env -i HOME="$home" PATH=/usr/bin:/bin TERM=xterm-256color SHELL=/bin/sh \
  USER="$user" "$inst/bin/kestrane"
wait_for 'THE VIRUS KESTRANE V2.0A'
folder=$home/.local/share/kestrane
for doc in ZELK.DOC README.1ST SCAN.DOC CLEAN.DOC PRINTDOC.BAT RESTORE.BAT; do
  [ -r "$folder/$doc" ] || fail "$doc not in the program folder"
done
[ "$(stat -c %U "$folder")" = "$user" ] || fail "the program folder is not the user's"
keys x
wait_for 'Please Enter Your Choice'
give_until 1 'SCAN/CLEAN FILE '
# The program folder is K:, its demo folder a short path the picker hands back.
give_until C-p 'DIRECTORY   PICK'
wait_for 'K:\DEMO\'
give_until Up 'NEW   ENTRY'
keys Enter
wait_for 'DIRECTORY   PICKER'
# The picker starts in the program folder; D jumps to DEMO, Enter chooses it.
wait_for 'K:\'
give_until d ' DEMO '
keys Enter
for _ in $(seq 50); do
  grep -q 'PICKER' <<<"$(screen)" || break
  sleep 0.1
done
grep -q 'PICKER' <<<"$(screen)" && fail "the picker did not hand back DEMO"
grep -qF 'FILES  PATH: K:\DEMO\ ' <<<"$(screen)" || fail "the files path is not K:\\DEMO\\"
give_until 1 '<ESC>= GO!'
wait_for 'EICAR.COM'
keys '*'
keys Escape
found=0
for _ in $(seq 600); do
  s=$(screen)
  grep -q 'any key to go on' <<<"$s" && keys Space
  grep -q 'FINISHED! -- PRESS Any Key to Continue' <<<"$s" && { found=1; break; }
  sleep 0.1
done
[ $found = 1 ] || fail "the scan did not finish"
grep -q 'WARNING!-ONE OR MORE VIRUSES FOUND' <<<"$(screen)" || fail "no viruses found"
[ -f "$folder/DEMO/EICAR.COM" ] || fail "SCAN changed the demo folder"
echo "user flow: ok"
