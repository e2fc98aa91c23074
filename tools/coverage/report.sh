#!/usr/bin/env bash
# The coverage report of the shipped modules: runs the suite (./test.sh, with
# this script's arguments, e.g. -LE wine), which records what each process
# executed and ends with the coverage gate, then writes, from that record,
# an lcov tracefile per module and the summary table (build/coverage/report)
# and an HTML page per module with its source lines (build/coverage/html,
# made with genhtml from Debian's lcov, installed here when missing). A line
# or function counts as executed when every instruction of it ran. The
# report is written whether or not the suite passed; the script exits with
# the suite's status.
set -uo pipefail
cd "$(dirname "$0")/../.."

if ! command -v genhtml > /dev/null; then
  echo "installing lcov"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq --no-install-recommends lcov || exit 1
fi

./test.sh "$@"
status=$?

report=build/coverage/report
html=build/coverage/html
rm -rf "$report" "$html"
build/bin/coverage --records build/coverage/records --modules build/gau --source . --out "$report" \
  > /dev/null || exit 1
for info in "$report"/*.info; do
  module=$(basename "$info" .info)
  genhtml --quiet --function-coverage --title "$module.gau" \
    --output-directory "$html/$module" "$info" || exit 1
done
echo
echo "coverage of the shipped modules (executed out of all):"
cat "$report/summary.txt"
echo "HTML: $html/<module>/index.html"
exit "$status"
