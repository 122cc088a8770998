#!/usr/bin/env bash
# The service's HTTP front under hostile load on loopback (parsolet-service-front-probe), each
# measurement against a fresh service with a temporary data folder and a free port:
#   crowd     `me` latency of one signed-in client while 500 idle and 100 slow connections
#             (a request body dripped a byte a second) stay open from 127.0.0.2–254
#   memory    the service's VmRSS before, after 100 and after 1,000 long distinct analyses
#   fairness  one account's short analyses while another floods long ones from 8 connections
# About two minutes in all.
#
#   BUILD=build-bench bench/service_front.sh [SECONDS]   (build dir under the root, default build;
#                                                         default 10 s for crowd and fairness)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="$ROOT/${BUILD:-build}"
SERVICE="$BUILD_DIR/service/parsolet-service"
PROBE="$BUILD_DIR/bench/parsolet-service-front-probe"
SECONDS_EACH="${1:-10}"
[[ -x $SERVICE && -x $PROBE ]] || {
  echo "build first: cmake --build ${BUILD:-build} --target parsolet-service parsolet-service-front-probe" >&2
  exit 1
}
# The service holds one descriptor a connection: give it all the hard limit allows.
ulimit -n "$(ulimit -Hn)"

data=""
svc=""
stop_service() {
  if [[ -n $svc ]]; then kill "$svc" 2>/dev/null || true; wait "$svc" 2>/dev/null || true; fi
  if [[ -n $data ]]; then rm -rf "$data"; fi
  svc=""
  data=""
}
trap stop_service EXIT

# Starts a fresh service and sets svc (its PID) and port.
start_service() {
  data="$(mktemp -d)"
  local log="$data/service.log"
  "$SERVICE" --host 127.0.0.1 --port 0 --data "$data" --signup-bonus 100000000 --bonus-daily-ip-cap 1000 \
    >"$log" 2>&1 &
  svc=$!
  port=""
  for _ in $(seq 1 100); do
    port="$(sed -n 's|.*listening on http://127\.0\.0\.1:\([0-9]*\)/parsolet.*|\1|p' "$log")"
    [[ -n $port ]] && return
    sleep 0.1
  done
  echo "the service did not start:" >&2
  cat "$log" >&2
  exit 1
}

status=0
start_service
"$PROBE" "$port" crowd "$SECONDS_EACH" 500 100 || status=1
stop_service

start_service
"$PROBE" "$port" memory "$svc" 1000 4 || status=1
stop_service

start_service
"$PROBE" "$port" fairness "$SECONDS_EACH" 8 || status=1
stop_service
exit "$status"
