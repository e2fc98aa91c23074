#!/usr/bin/env bash
# Builds if needed, then runs the whole test suite through CTest. The Wine
# check (label "wine") needs 32-bit Wine and user-mode QEMU, which
# tests/wine/install.sh installs when they are missing; `./test.sh -LE wine`
# leaves that check out.
set -euo pipefail
cd "$(dirname "$0")"
tests/wine/install.sh
./build.sh
ctest --test-dir build --output-on-failure -j"$(nproc)" "$@"
