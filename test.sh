#!/usr/bin/env bash
# Builds the modules and the host (./build.sh), then the tests, and runs the
# whole suite through CTest; arguments go to ctest (-L unit, -LE wine, ...).
set -euo pipefail
cd "$(dirname "$0")"
./build.sh
echo
echo "building the tests"
cmake --build build -j"$(nproc)" > build/tests-build.log 2>&1 || { cat build/tests-build.log; exit 1; }
ctest --test-dir build --output-on-failure -j"$(nproc)" "$@"
