#!/usr/bin/env bash
# Builds ZELK20 and its bench, then prints the figures: terminal bytes per
# screen operation, CPU time to the title screen, peak heap (valgrind massif),
# SCAN.EXE against clamscan, validation data against sha256sum, SCAN.EXE
# with its embedded engine against SCAN.EXE through clamd, SCAN.EXE on a tree
# copied from /usr (the clean cache, the workers, clamd, three daemons), and
# the file utilities' copy of 1 GiB against cp followed by sync.
# Usage: ./bench.sh [runs for the start-up timing, default 5]
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target zelk_bench progdir
build/zelk_bench build/progdir/ZELK20 "${1:-5}"
cmake --build build -j"$(nproc)" --target scan_bench && build/scan_bench
cmake --build build -j"$(nproc)" --target zelk_scanner_bench && build/zelk_scanner_bench
# SCAN.EXE embedded vs through a ClamAV daemon, with a large generated database
cmake --build build -j"$(nproc)" --target zelk_clamd_bench && build/zelk_clamd_bench
# a tree copied from /usr: the clean cache, 8 workers against 1, clamd, three daemons
cmake --build build -j"$(nproc)" --target zelk_usr_bench && build/zelk_usr_bench
cmake --build build -j"$(nproc)" --target zelk_copy_bench && build/zelk_copy_bench
