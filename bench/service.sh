#!/usr/bin/env bash
# Requests per second and latency percentiles of the service on loopback: `me`, `analyze` of a
# sentence the service has stored, and `analyze` of new sentences through the engine.
# Each run is bounded in time; the service gets a temporary data folder and a free port.
#
#   bench/service.sh [SECONDS] [CONNECTIONS]   (default 5 s, 8 connections)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SERVICE="$ROOT/build/service/parsolet-service"
LOAD="$ROOT/build/bench/parsolet-service-load"
SECONDS_EACH="${1:-5}"
CONNECTIONS="${2:-8}"
[[ -x $SERVICE && -x $LOAD ]] || {
  echo "build first: cmake --build build --target parsolet-service parsolet-service-load" >&2
  exit 1
}
data="$(mktemp -d)"
log="$data/service.log"
"$SERVICE" --host 127.0.0.1 --port 0 --data "$data" --signup-bonus 100000000 >"$log" 2>&1 &
svc=$!
trap 'kill "$svc" 2>/dev/null || true; wait "$svc" 2>/dev/null || true; rm -rf "$data"' EXIT
port=""
for _ in $(seq 1 100); do
  port="$(sed -n 's|.*listening on http://127\.0\.0\.1:\([0-9]*\)/parsolet.*|\1|p' "$log")"
  [[ -n $port ]] && break
  sleep 0.1
done
[[ -n $port ]] || { echo "the service did not start:" >&2; cat "$log" >&2; exit 1; }
for scenario in me analyze-cached analyze-fresh; do
  "$LOAD" "$port" "$scenario" "$SECONDS_EACH" "$CONNECTIONS"
done
