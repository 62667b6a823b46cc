#!/usr/bin/env bash
# Builds everything and runs every test: the unit and screen tests, the
# end-to-end tests in a real terminal, all of them again under ASan+UBSan, and
# each fuzz target for a few seconds.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRANE_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKESTRANE_WERROR=ON -DKESTRANE_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j"$jobs")
# Each fuzz target a few seconds from its stored corpus (clang, build-fuzz/).
JOBS=$jobs scripts/fuzz.sh --all 4
