#!/usr/bin/env bash
# The selection road on a fresh private desktop with the whole host running:
# mouse release to `selection-gesture` and to `trigger_show`, `trigger_show`
# to the button mapped, and the click's release to `trigger-clicked`.
#
#   bench/selection-desktop.sh [ROUNDS]     (default 10; `make bench` builds first)
#   PROBE_FAST_CLICK=1 bench/selection-desktop.sh   clicks with no pause between press and release
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PROBE="$ROOT/build/bench/parsolet-selection-probe"
[[ -x $PROBE ]] || { echo "build first: make build" >&2; exit 1; }
"$ROOT/scripts/desktop-session" -- "$PROBE" "${1:-10}" | tail -n 1
