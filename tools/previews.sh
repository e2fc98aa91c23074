#!/usr/bin/env bash
# Draws every gauge at the representative values of its gauge.json: for each
# module a picture (<module>.png) and a contact sheet of the variable its
# gauge.json sweeps (<module>-sweep.png); then the demo panel through its
# flight (panel-demo.webp) and through a real flight (panel-real-flight.webp).
#
#   tools/previews.sh [OUT_DIR]    # default build/preview
#   tools/previews.sh docs/images  # regenerates the README's pictures
#
# It uses build/bin/gaugehost, build/bin/gauge_list and build/gau/*.gau;
# GAUGEHOST, GAUGE_LIST and GAU_DIR point it at another build.
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-build/preview}
gaugehost=${GAUGEHOST:-build/bin/gaugehost}
gauge_list=${GAUGE_LIST:-build/bin/gauge_list}
gau=${GAU_DIR:-build/gau}
mkdir -p "$out"

# One line per gauge: module | render options | sweep options, from each
# gauge's gauge.json.
rows=$("$gauge_list" --previews)
while IFS='|' read -r module render_options sweep_options; do
  [[ -f "$gau/$module.gau" ]] || { echo "previews: no $gau/$module.gau" >&2; exit 1; }
  # shellcheck disable=SC2086 # the options are words
  "$gaugehost" render "$gau/$module.gau" $render_options -o "$out/$module.png"
  # shellcheck disable=SC2086
  "$gaugehost" sweep "$gau/$module.gau" $sweep_options -o "$out/$module-sweep.png"
done <<<"$rows"
# The demo panel through its flight, the animation the README opens with.
demo=$(mktemp --suffix=.json)
trap 'rm -f "$demo"' EXIT
sed "s|\.\./\.\./build/gau/|$(realpath "$gau")/|" panels/demo/panel.json >"$demo"
"$gaugehost" replay "$demo" panels/demo/flight.csv -o "$out/panel-demo.webp"
# The same panel through a real flight recorded from the open simulator
# (tests/flightgear/record_flight.py), at ten frames a second.
"$gaugehost" replay "$demo" panels/demo/real-flight.csv --fps 10 -o "$out/panel-real-flight.webp"
echo "previews: $(cd "$out" && pwd)/ (<module>.png, <module>-sweep.png, panel-demo.webp, panel-real-flight.webp)"
