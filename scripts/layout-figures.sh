#!/usr/bin/env bash
# Figures on how the code is laid out, for comparing two states of the tree:
#   - per top folder, and per sub-folder of scanners/ and platform/: the
#     largest function (lines, from its first line to its closing brace) and
#     the largest file (lines);
#   - the terminal's objects in the libraries SCAN.EXE links, and those the
#     linker actually put into SCAN.EXE (from a link map);
#   - the summary of the `duplicates` report over the tree;
#   - the time of a clean build with -j8 and no compiler cache.
#
#   scripts/layout-figures.sh [--no-build] [TREE]
#
# TREE is a checkout of this project (default: this one); only files git
# tracks there are counted. The build goes into a fresh folder that is
# removed afterwards. Which objects are the terminal's: the sources of
# platform/terminal/ in TREE, or in this checkout when TREE has no such
# folder (an older layout keeps the same file names in platform/).
# Installs universal-ctags when missing; `duplicates` is used when it is on
# the PATH.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build=1
if [ "${1:-}" = "--no-build" ]; then
  build=0
  shift
fi
tree="$(cd "${1:-$here}" && pwd)"
jobs="${JOBS:-8}"
if ! dpkg -s universal-ctags >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq universal-ctags
fi

echo "tree: $tree ($(git -C "$tree" log -1 --format='%h %s' | cut -c1-70))"
echo

# --- largest function and file per folder ---------------------------------
sources="$(mktemp)"
trap 'rm -f "$sources"' EXIT
(cd "$tree" && git ls-files -- '*.cpp' '*.cc' '*.c' '*.h' '*.hpp') >"$sources"

# folder key: the top folder; for scanners/ and platform/ also the sub-folder
# ("platform/." for files directly in platform/)
keys='
function keys(path,   n, p) {
  n = split(path, p, "/")
  if (n == 1) { out[1] = "(top)"; return 1 }
  out[1] = p[1] "/"
  if (p[1] != "scanners" && p[1] != "platform") return 1
  out[2] = (n == 2) ? p[1] "/." : p[1] "/" p[2] "/"
  return 2
}'

funcs="$( (cd "$tree" && ctags -x --language-force=C++ --kinds-C++=f --fields=+ne \
  --_xformat='%{input} %{line} %{end} %{scope}::%{name}' -L - <"$sources") |
  awk "$keys"'
  $4 !~ /__anon[0-9a-f]*$/ && $3 >= $2 {
    len = $3 - $2 + 1; name = $4; sub(/^::/, "", name)
    gsub(/__anon[0-9a-f]+::/, "", name)
    k = keys($1)
    for (i = 1; i <= k; i++)
      if (len > best[out[i]]) { best[out[i]] = len; what[out[i]] = name " (" $1 ":" $2 ")" }
  }
  END { for (f in best) print f "\t" best[f] "\t" what[f] }')"

files="$( (cd "$tree" && xargs -d '\n' wc -l <"$sources") | awk "$keys"'
  $2 != "total" {
    k = keys($2)
    for (i = 1; i <= k; i++) if ($1 > big[out[i]]) { big[out[i]] = $1; name[out[i]] = $2 }
  }
  END { for (f in big) print f "\t" big[f] "\t" name[f] }')"

echo "largest function and file per folder (lines)"
join -t $'\t' -a 1 -a 2 -e '-' -o 0,1.2,1.3,2.2,2.3 <(sort <<<"$funcs") <(sort <<<"$files") |
  awk -F'\t' '{ printf "  %-22s fn %5s  %-60s  file %5s  %s\n", $1, $2, $3, $4, $5 }'
echo

# --- duplicates -------------------------------------------------------------
if command -v duplicates >/dev/null; then
  echo "duplicates (pairs of places sharing 6 or more lines)"
  (cd "$tree" && duplicates --repo "$tree" --seconds 300 --most 8) | sed 's/^/  /'
  echo
fi

[ "$build" = 1 ] || exit 0

# --- clean build without a compiler cache -----------------------------------
out="$(mktemp -d)"
trap 'rm -f "$sources"; rm -rf "$out"' EXIT
echo "clean build, -j$jobs, no compiler cache (load before: $(cut -d' ' -f1-3 /proc/loadavg))"
export CCACHE_DISABLE=1
TIMEFORMAT='  %R s wall, %U s user, %S s system'
echo " configure:"
time (cmake -S "$tree" -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$out/configure.log" 2>&1)
echo " build:"
time (cmake --build "$out" -j"$jobs" >"$out/build.log" 2>&1) ||
  { tail -20 "$out/build.log"; exit 1; }
echo

# --- the terminal in SCAN.EXE -----------------------------------------------
termdir="$tree/platform/terminal"
[ -d "$termdir" ] || termdir="$here/platform/terminal"
terminal="$(cd "$termdir" && ls -- *.cpp | sed 's/$/.o/' | sort)"
link="$(find "$out" -path '*/scanexe.dir/link.txt' | head -1)"
linkdir="$(dirname "$(dirname "$(dirname "$link")")")"
archives="$(tr ' ' '\n' <"$link" | grep '\.a$' | grep -v '^/usr' || true)"
echo "terminal objects in the libraries SCAN.EXE links (ar t)"
for a in $archives; do
  held="$(cd "$linkdir" && ar t "$a" | sort | comm -12 - <(echo "$terminal") | tr '\n' ' ')"
  [ -n "$held" ] && echo "  $(basename "$a"): $held"
done
count="$(for a in $archives; do (cd "$linkdir" && ar t "$a"); done | sort | comm -12 - <(echo "$terminal") | wc -l)"
echo "  in all: $count"
(cd "$linkdir" && sh -c "$(cat "$link") -Wl,-Map=$out/scan.map" >/dev/null)
linked="$(sed -n '1,/^Discarded input sections/p' "$out/scan.map" |
  grep -oE '^[^ ]+\.a\([^)]+\.o\)' | sed -E 's/.*\(([^)]+)\)/\1/' | sort -u)"
echo "terminal objects the linker put into SCAN.EXE (link map)"
both="$(comm -12 <(echo "$linked") <(echo "$terminal"))"
echo "  ${both:-none}" | tr '\n' ' '
echo
echo "  in all: $(grep -c . <<<"$both" || true) of $(grep -c . <<<"$linked") archive objects linked"
