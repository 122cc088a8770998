#!/usr/bin/env bash
# Messages per second through the selection worker, and one check's decision
# path with a reader that answers at once.
#
#   bench/selection.sh [benchmark options]   (`make bench` builds first)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BENCH="$ROOT/build/bench/parsolet-selection-bench"
[[ -x $BENCH ]] || { echo "build first: make build" >&2; exit 1; }
exec "$BENCH" --benchmark_min_time=0.5 "$@"
