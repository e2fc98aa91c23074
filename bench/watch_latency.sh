#!/usr/bin/env bash
# The live loop's figure: the time from saving a one-line change in a
# gauge's callback to its new picture in the page under
# `gaugehost serve --watch`, in headless Chromium, over ROUNDS changes (the
# browser test's scenario, tests/serve/watch_browser_test.py, on a scratch copy of
# the project). Prints Markdown: each round, the build's share (from the
# change seen to the build's end) and the load average before and after.
#
#   bench/watch_latency.sh [BUILD_DIR] [ROUNDS]      BUILD_DIR: build, ROUNDS: 8
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${1:-$root/build}")"
rounds="${2:-8}"
if [[ ! -x "$build/bin/gaugehost" || ! -x "$build/bin/fold_exports" ]]; then
  echo "watch_latency.sh: no gaugehost or fold_exports in $build/bin; run ./build.sh first" >&2
  exit 1
fi
report="$(mktemp)"
log="$(mktemp)"
trap 'rm -f "$report" "$log"' EXIT
before="$(cut -d' ' -f1-3 /proc/loadavg)"
status=0
/usr/bin/python3 "$root/tests/serve/watch_browser_test.py" "$build/bin/gaugehost" --source "$root" \
  --fold-tool "$build/bin/fold_exports" --rounds "$rounds" --report "$report" > "$log" 2>&1 || status=$?
after="$(cut -d' ' -f1-3 /proc/loadavg)"
if ((status == 77)); then
  cat "$log" >&2
  echo "watch_latency.sh: needs Chromium, chromedriver and Selenium (tests/serve/browser_packages.sh)" >&2
  exit 1
elif ((status != 0)); then
  cat "$log" >&2
  exit "$status"
fi
/usr/bin/python3 - "$report" "$before" "$after" "$(nproc)" <<'EOF'
import json, statistics, sys
figures = json.load(open(sys.argv[1]))
print("### The live loop: a saved change to its new picture")
print()
print(f"`gaugehost serve --watch`, bexomar's callback changed by one line {len(figures)} times, "
      f"headless Chromium; {sys.argv[4]} cores, load average {sys.argv[2]} before, {sys.argv[3]} after.")
print()
print("| round | saved to new picture ms | change seen to build done ms |")
print("| ----: | ----------------------: | ---------------------------: |")
for i, f in enumerate(figures, 1):
    print(f"| {i} | {f['save_to_picture_ms']:.0f} | {f['build_s'] * 1000:.0f} |")
ms = sorted(f["save_to_picture_ms"] for f in figures)
builds = sorted(f["build_s"] * 1000 for f in figures)
print()
print(f"Median {statistics.median(ms):.0f} ms (build {statistics.median(builds):.0f} ms), "
      f"slowest {ms[-1]:.0f} ms; target under 3000 ms.")
EOF
