#!/usr/bin/env bash
# Panel latencies in a fresh private desktop: `panel_show` to the panel shown
# with the focus, and a foreground change to another program to the panel
# hidden (the auto-hide delay of 80 ms included).
#
#   bench/panel.sh [ROUNDS]     (default 10; `make bench` builds first)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PROBE="$ROOT/build/bench/parsolet-panel-probe"
[[ -x $PROBE ]] || { echo "build first: make build" >&2; exit 1; }
"$ROOT/scripts/desktop-session" -- "$PROBE" "${1:-10}" | tail -n 1
