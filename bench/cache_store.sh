#!/usr/bin/env bash
# The analysis cache commands: cache_read, cache_write (durable: flushed file
# and folder), and cache_list and cache_stats over 10,000 entries of ~3 KB.
# The entries go to a folder on the build's disk (set PARSOLET_BENCH_DIR to
# measure another), removed afterwards.
#
#   bench/cache_store.sh [Google Benchmark options]   (`make bench` builds first)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BENCH="$ROOT/build/bench/parsolet-cache-bench"
[[ -x $BENCH ]] || { echo "build first: make build" >&2; exit 1; }
export PARSOLET_BENCH_DIR="${PARSOLET_BENCH_DIR:-$ROOT/build/bench/cache-data}"
exec "$BENCH" "$@"
