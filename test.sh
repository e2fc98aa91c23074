#!/usr/bin/env bash
# Builds if needed, then runs the whole test suite through CTest.
set -euo pipefail
cd "$(dirname "$0")"
./build.sh
ctest --test-dir build --output-on-failure -j"$(nproc)" "$@"
