#!/usr/bin/env bash
# Builds ZELK20 and starts it in the ready program directory build/progdir.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target progdir kestrane
# First settings, as the launcher writes them, with the demo folder as files
# path; a zelk.cfg already there is kept. A folder too deep for them (the
# launcher says why) still starts, with ZELK20's own defaults.
build/kestrane --demo-setup build/progdir >/dev/null || true
cd build/progdir
exec ./ZELK20 "$@"
