#!/usr/bin/env bash
# Takes the pictures of the window in docs/images with the project's own host on the offscreen
# platform (no display needed), each against a fresh demo server started by ./run.sh:
#   hostapp-window.png        the window at rest, as it opens
#   run-window.png            during a run, after the monitor's "Actualizar"
#   window-after-errors.png   after a run with errors: "Errores" enabled, the loans read again
#   window-guide.png          the guide that "Ayuda" opens
# Usage: scripts/screenshots.sh [folder]   (CBP_DEMO_LOANS: demo size, default 30000)
set -euo pipefail
cd "$(dirname "$0")/.."

out="$(realpath -m "${1:-docs/images}")"
mkdir -p "$out"
export QT_QPA_PLATFORM=offscreen
export CBP_DEMO_LOANS="${CBP_DEMO_LOANS:-30000}"

./run.sh --gui --screenshot "$out/hostapp-window.png" >/dev/null
./run.sh --gui --screenshot-help "$out/window-guide.png" >/dev/null
./run.sh --batch --where "NUM_CUOT > 1" --amount 50000 --screenshot "$out/run-window.png" \
  >/dev/null
# Loans disbursed before 1950 fail one by one: the run ends with errors (status 3).
status=0
./run.sh --batch --date 01/01/1950 --where "RMT_PRES <= 400" \
  --screenshot-end "$out/window-after-errors.png" >/dev/null || status=$?
if [ "$status" -ne 3 ]; then
  echo "screenshots: the run with errors ended with status $status instead of 3" >&2
  exit 1
fi
echo "screenshots: $out/{hostapp-window,window-guide,run-window,window-after-errors}.png"
