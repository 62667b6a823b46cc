#!/usr/bin/env bash
# Renders the README's pictures of the screens into docs/pictures/ from the
# current code (the test platform's page with the VGA console font), so they
# stay true when screens change. Arguments pick single pictures by name.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j4 --target zelk_pictures >/dev/null
mkdir -p docs/pictures
build/zelk_pictures docs/pictures "$@"
