#!/usr/bin/env bash
# cpack -G DEB, then the package: its dependencies name the Debian packages
# of the libraries the programs link and are met on this machine (so
# `apt install ./file.deb` can install it), and `kestrane --version` runs
# from a temporary root it was unpacked into (dpkg -x).
set -euo pipefail
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$tmp" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log") ||
  { cat "$tmp/cpack.log"; fail "cpack"; }
deb=$(ls "$tmp"/out/kestrane_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"

dpkg -x "$deb" "$tmp/root"
"$tmp/root/usr/bin/kestrane" --version | grep -q '^kestrane (THE VIRUS KESTRANE) ' ||
  fail "kestrane --version from the unpacked package"
[ -f "$tmp/root/usr/share/kestrane/progdir.list" ] || fail "progdir.list missing"
[ -x "$tmp/root/usr/libexec/kestrane/ZELK20" ] || fail "ZELK20 missing"

# Each library of ours that the programs link is named through its package.
for lib in libncursesw libtinfo libclamav libsqlite3; do
  if find "$tmp/root/usr" -type f -perm -u+x -exec readelf -d {} + 2>/dev/null |
    grep -q "NEEDED.*\[$lib"; then
    grep -q "$lib" <<<"$depends" || fail "$lib is linked but not a dependency"
  fi
done
# The terminal layer needs ncurses' terminfo library: named as a dependency,
# or linked into ZELK20, which then reads the terminfo data of ncurses-base
# (essential on every Debian system).
zelk="$tmp/root/usr/libexec/kestrane/ZELK20"
if ! grep -q -e libncursesw -e libtinfo <<<"$depends"; then
  readelf -d "$zelk" | grep -q "NEEDED.*\[lib\(ncursesw\|tinfo\)" &&
    fail "ZELK20 links ncurses but the package does not name it"
  grep -aq '/usr/share/terminfo' "$zelk" || fail "no ncurses dependency and no terminfo reader in ZELK20"
  dpkg-query -W -f='${Essential}' ncurses-base | grep -q yes || fail "ncurses-base is not essential here"
fi

# Every dependency (one alternative of each) is installed here in a fitting version.
IFS=',' read -ra groups <<<"$depends"
for group in "${groups[@]}"; do
  met=0
  IFS='|' read -ra alts <<<"$group"
  for alt in "${alts[@]}"; do
    read -r pkg op ver <<<"$(sed -E 's/[()]/ /g' <<<"$alt")"
    have=$(dpkg-query -W -f='${Version}' "$pkg" 2>/dev/null) || continue
    [ -n "$have" ] || continue
    if [ -z "${op:-}" ] || dpkg --compare-versions "$have" "$op" "$ver"; then met=1; fi
  done
  [ $met = 1 ] || fail "dependency not met on this machine: $group"
done
echo "deb: ok"
