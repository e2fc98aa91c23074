#!/usr/bin/env bash
# Builds the modules and the host (./build.sh), then the tests, and runs the
# whole suite through CTest; arguments go to ctest (-L unit, -LE wine, ...).
# The Wine check (label "wine") needs 32-bit Wine and user-mode QEMU, which
# tests/wine/install.sh installs when they are missing; `./test.sh -LE wine`
# leaves that check out.
set -euo pipefail
cd "$(dirname "$0")"
tests/wine/install.sh
./build.sh
tests/serve/browser_packages.sh
echo
echo "building the tests"
cmake --build build -j"$(nproc)" > build/tests-build.log 2>&1 || { cat build/tests-build.log; exit 1; }
ctest --test-dir build --output-on-failure -j"$(nproc)" "$@"
