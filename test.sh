#!/usr/bin/env bash
# Builds the modules and the host (./build.sh), then the tests, and runs the
# whole suite through CTest; arguments go to ctest (-L unit, -LE wine, ...).
# The Wine check (label "wine") needs 32-bit Wine and user-mode QEMU, which
# tests/wine/install.sh installs when they are missing; `./test.sh -LE wine`
# leaves that check out. The real-simulator test (label "flightgear") needs
# FlightGear and Xvfb, which tests/flightgear/install.sh installs when they
# are missing (about 1.8 GB); `-LE flightgear` leaves it out.
#
# The suite runs with GAUGEHOST_COVERAGE_DIR set to a fresh
# build/coverage/records, which gaugehost, the tests and the callback trial
# read to record what each module they load executed; then the coverage gate (label "coverage") checks that every
# instruction of the shipped modules ran. The gate runs only after a whole
# suite (arguments that exclude labels, like -LE wine, keep it whole);
# arguments that pick tests (-L, -R, ...) leave it out.
set -euo pipefail
cd "$(dirname "$0")"
tests/wine/install.sh
tests/flightgear/install.sh
./build.sh
tests/serve/browser_packages.sh
release/packages.sh
echo
echo "building the tests"
cmake --build build -j"$(nproc)" > build/tests-build.log 2>&1 || { cat build/tests-build.log; exit 1; }

records=build/coverage/records
rm -rf "$records"
mkdir -p "$records"
export GAUGEHOST_COVERAGE_DIR="$PWD/$records"

# The caller's arguments with the gate's label excluded too.
args=()
excluded="coverage"
whole=1
while (($#)); do
  case "$1" in
    -LE|--label-exclude) excluded="$excluded|$2"; shift 2 ;;
    -L|--label-regex|-R|--tests-regex|-I|--tests-information|-E|--exclude-regex) whole=0; args+=("$1" "$2"); shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
ctest --test-dir build --output-on-failure -j"$(nproc)" -LE "$excluded" "${args[@]}"
if ((whole)); then
  ctest --test-dir build --output-on-failure -L '^coverage$' "${args[@]}"
fi
