#!/usr/bin/env bash
# Prints the benchmark report (Markdown on stdout) for a build made by
# ./build.sh: module sizes beside the same modules linked with the MinGW C
# runtime, guest instructions, host speed and memory, then the workbench's
# pictures per second (serve_bench), the demo panel through its flight
# (panel_bench), the panel fed live (live_bench, against build/bin/gaugehost)
# and the workbench under attack (serve_attack, against
# build/bin/gaugehost).
#
#   bench/bench.sh [BUILD_DIR] [gaugebench options...]     BUILD_DIR: build
#
# The conventionally linked modules are a second cross build of this tree,
# in BUILD_DIR/bench-conventional; its log is BUILD_DIR/bench-conventional.log.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${1:-$root/build}")"
shift || true

if [[ ! -f "$build/CMakeCache.txt" ]]; then
  echo "bench.sh: $build is not configured; run ./build.sh first" >&2
  exit 1
fi
if [[ -t 2 ]]; then echo "bench.sh: building gaugebench and the conventionally linked modules" >&2; fi
cmake --build "$build" -j"$(nproc)" --target gaugebench serve_bench serve_attack panel_bench live_bench > "$build/bench-build.log" 2>&1 || {
  cat "$build/bench-build.log" >&2
  echo "bench.sh: gaugebench did not build" >&2
  exit 1
}

conventional="$build/bench-conventional"
{
  cmake -S "$root" -B "$conventional" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
    -DGAU_MODULES=ON -DGAU_CONVENTIONAL=ON \
    -DGAU_OUTPUT_DIR="$conventional/gau" -DCMAKE_BUILD_TYPE=Release &&
  cmake --build "$conventional" -j"$(nproc)"
} > "$conventional.log" 2>&1 || {
  cat "$conventional.log" >&2
  echo "bench.sh: the conventionally linked modules did not build" >&2
  exit 1
}

"$build/bin/gaugebench" --modules "$build/gau" --conventional "$conventional/gau" "$@"
echo
"$build/bin/serve_bench" --modules "$build/gau"
echo
"$build/bin/panel_bench" --modules "$build/gau"
echo
"$build/bin/live_bench" "$build/bin/gaugehost" --modules "$build/gau"
echo
exec "$build/bin/serve_attack" "$build/bin/gaugehost" --modules "$build/gau"
