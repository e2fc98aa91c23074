#!/usr/bin/env bash
# Draws every built gauge module at representative values: for each module a
# picture (<module>.png) and a contact sheet of its main variable swept over
# its range (<module>-sweep.png).
#
#   tools/previews.sh [OUT_DIR]    # default build/preview
#   tools/previews.sh docs/images  # regenerates the README's pictures
#
# It uses build/bin/gaugehost and build/gau/*.gau; GAUGEHOST and GAU_DIR
# point it at another build.
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-build/preview}
gaugehost=${GAUGEHOST:-build/bin/gaugehost}
gau=${GAU_DIR:-build/gau}
mkdir -p "$out"

# module | render options | sweep options
previews=(
  "bexomar|--set 328=8191.5|--var 328 --from 0 --to 16383 --steps 9"
  "pilwen|--set 3=12 --set 337=2.5 --set 336=0.25 --set 318=8192 --set 325=16383 --zones|--var 318 --from -16384 --to 16384 --steps 5 --set 3=7 --set 337=0.5 --set 336=0.5 --set 325=16383"
  "tarnok|--set 65=1000|--var 65 --from -2000 --to 2000 --steps 9"
  "mivoru|--set 304=1234.5 --set 303=2000 --set 305=345|--var 304 --from 0 --to 99999 --steps 4"
  "zunep|--set 14=16383|--var 14 --from 0 --to 16383 --steps 2"
  "hesparno|--set 78=10 --set 80=0.3|--var 80 --from -1.2 --to 1.2 --steps 4 --set 78=-20"
)

for row in "${previews[@]}"; do
  IFS='|' read -r module render_options sweep_options <<<"$row"
  [[ -f "$gau/$module.gau" ]] || { echo "previews: no $gau/$module.gau" >&2; exit 1; }
  # shellcheck disable=SC2086 # the options are words
  "$gaugehost" render "$gau/$module.gau" $render_options -o "$out/$module.png"
  # shellcheck disable=SC2086
  "$gaugehost" sweep "$gau/$module.gau" $sweep_options -o "$out/$module-sweep.png"
done
echo "previews: $(cd "$out" && pwd)/ (<module>.png, <module>-sweep.png)"
