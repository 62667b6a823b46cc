#!/usr/bin/env bash
# The fuzz targets of tests/fuzz/: libFuzzer with ASan + UBSan, built with
# clang in build-fuzz/ (the g++ builds are not touched).
#   scripts/fuzz.sh --list           the target names, one a line
#   scripts/fuzz.sh NAME SECONDS     runs one target that long from its stored
#                                    corpus; non-zero exit on a crash, whose input
#                                    is kept in build-fuzz/crashes/
#   scripts/fuzz.sh --all SECONDS    every target in turn, that long each
# Replay one input: build-fuzz/fuzz/NAME FILE
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build-fuzz"

names() { sed -n 's/^kestrane_fuzz(\([A-Za-z0-9_]*\) .*/\1/p' "$root/tests/fuzz/CMakeLists.txt"; }

usage() {
  echo "usage: $0 --list | NAME SECONDS | --all SECONDS" >&2
  exit 2
}

build() {
  cmake -S "$root" -B "$out" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKESTRANE_WERROR=ON -DKESTRANE_FUZZ=ON >/dev/null
  cmake --build "$out" -j"${JOBS:-4}" --target "$1" >/dev/null
}

# Runs one built target; prints its figures on one line.
run() {
  local name=$1 secs=$2
  local work="$out/corpus/$name" log="$out/logs/$name.log"
  mkdir -p "$work" "$out/crashes" "$out/logs"
  # New inputs go to the work corpus; the stored one is only read.
  local seeds=() status=0
  [ -d "$root/tests/fuzz/corpus/$name" ] && seeds=("$root/tests/fuzz/corpus/$name")
  "$out/fuzz/$name" -max_total_time="$secs" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$out/crashes/$name-" "$work" "${seeds[@]}" >"$log" 2>&1 || status=$?
  local runs figures
  runs=$(sed -n 's/^stat::number_of_executed_units: //p' "$log" | tail -1)
  figures=$(grep -E '^#[0-9]+' "$log" | tail -1 |
    sed -E 's/.*cov: ([0-9]+) ft: ([0-9]+) corp: ([0-9]+)\/([0-9]+[a-zA-Z]*).*/coverage \1, features \2, corpus \3 (\4)/' || true)
  echo "$name: ${runs:-?} runs in ${secs}s, ${figures:-no figures}"
  if [ "$status" -ne 0 ]; then
    echo "$name: FAILED (exit $status), log $log" >&2
    grep -E 'ERROR|invariant|SUMMARY|Test unit written' "$log" >&2 || tail -20 "$log" >&2
  fi
  return "$status"
}

[ $# -ge 1 ] || usage
case "$1" in
  --list)
    names
    ;;
  --all)
    [ $# -eq 2 ] || usage
    build fuzz
    failed=0
    for name in $(names); do run "$name" "$2" || failed=1; done
    exit "$failed"
    ;;
  -*)
    usage
    ;;
  *)
    [ $# -eq 2 ] || usage
    names | grep -qx "$1" || { echo "no fuzz target '$1' (see --list)" >&2; exit 2; }
    build "fuzz_$1"
    run "$1" "$2"
    ;;
esac
