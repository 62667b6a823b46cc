#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing
# (clang and its runtime libraries for the fuzz build).
set -euo pipefail
need=()
for pkg in g++ cmake make pkg-config libncurses-dev libgtest-dev tmux valgrind \
  libclamav-dev clamav clamav-testfiles clamav-daemon libsqlite3-dev libssl-dev zlib1g-dev \
  clang libclang-rt-14-dev libpng-dev console-setup-linux man-db groff-base dpkg-dev; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if ((${#need[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi
