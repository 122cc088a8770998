#!/usr/bin/env bash
# What a sentence translator adds to the service's analyses on loopback
# (parsolet-service-translation-probe), each run against a fresh service with a temporary data folder
# and a free port, once without a translator and once with an OpenAI-compatible stub that answers
# every request after exactly 100 ms (many at once):
#   serial      one client analyses COUNT new distinct sentences one after another: p50/p90
#   concurrent  8 connections, each its own account, analyse new distinct sentences back to back
#               for SECONDS: throughput and p50/p90. Analyses that waited for each other's
#               translations would cap this near 10/s; eight at a time cannot pass 8 / 0.1 s = 80/s.
# About a minute in all.
#
#   BUILD=build-bench PARSOLET_SERVICE_BIN=/path/to/parsolet-service bench/service_translation.sh [COUNT [SECONDS]]
#     (build dir under the root, default build, holds the probe; the service defaults to the one
#      in that build dir; default 40 sentences serially and 8 s concurrently)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="$ROOT/${BUILD:-build}"
SERVICE="${PARSOLET_SERVICE_BIN:-$BUILD_DIR/service/parsolet-service}"
PROBE="$BUILD_DIR/bench/parsolet-service-translation-probe"
COUNT="${1:-40}"
SECONDS_EACH="${2:-8}"
CONNECTIONS=8
DELAY_MS=100
[[ -x $SERVICE && -x $PROBE ]] || {
  echo "build first: cmake --build ${BUILD:-build} --target parsolet-service parsolet-service-translation-probe" >&2
  exit 1
}
ulimit -n "$(ulimit -Hn)"

data=""
svc=""
stub=""
stub_port=""
stop_all() {
  if [[ -n $svc ]]; then kill "$svc" 2>/dev/null || true; wait "$svc" 2>/dev/null || true; fi
  if [[ -n $stub ]]; then kill "$stub" 2>/dev/null || true; wait "$stub" 2>/dev/null || true; fi
  if [[ -n $data ]]; then rm -rf "$data"; fi
  svc=""
  stub=""
  stub_port=""
  data=""
}
trap stop_all EXIT

# Waits for "PATTERN" (a sed capture of the port) in LOG and prints the port.
port_from() {
  local log=$1 pattern=$2 found=""
  for _ in $(seq 1 100); do
    found="$(sed -n "$pattern" "$log")"
    [[ -n $found ]] && { echo "$found"; return; }
    sleep 0.1
  done
  echo "nothing listened:" >&2
  cat "$log" >&2
  exit 1
}

# Starts a fresh service (with the translator stub when $1 is "translated") and sets svc and port.
start_service() {
  data="$(mktemp -d)"
  local translator=()
  if [[ $1 == translated ]]; then
    "$PROBE" stub "$DELAY_MS" >"$data/stub.log" 2>&1 &
    stub=$!
    stub_port="$(port_from "$data/stub.log" 's|^listening on \([0-9]*\)$|\1|p')"
    translator=(--translator openai --translator-url "http://127.0.0.1:$stub_port" --translator-model bench-model)
  fi
  "$SERVICE" --host 127.0.0.1 --port 0 --data "$data" --signup-bonus 100000000 --bonus-daily-ip-cap 1000 \
    "${translator[@]}" >"$data/service.log" 2>&1 &
  svc=$!
  port="$(port_from "$data/service.log" 's|.*listening on http://127\.0\.0\.1:\([0-9]*\)/parsolet.*|\1|p')"
}

status=0
declare -A line
for kind in plain translated; do
  for mode in serial concurrent; do
    start_service "$kind"
    if [[ $mode == serial ]]; then
      line[$kind-$mode]="$("$PROBE" "$port" serial "$COUNT" ${stub_port:+"$stub_port"})" || status=1
    else
      line[$kind-$mode]="$("$PROBE" "$port" concurrent "$SECONDS_EACH" "$CONNECTIONS" ${stub_port:+"$stub_port"})" || status=1
    fi
    echo "$kind: ${line[$kind-$mode]}"
    stop_all
  done
done

# The value of KEY in a probe line.
value() { sed -n "s/.* $2=\([^ ]*\).*/\1/p" <<<"${line[$1]}"; }

echo
printf 'translator stub: %d ms a request; serial: %s sentences one at a time; concurrent: %d connections for %s s\n' \
  "$DELAY_MS" "$COUNT" "$CONNECTIONS" "$SECONDS_EACH"
printf '%-11s %-12s %9s %9s %9s %9s %11s\n' measurement translator answered per_s p50_ms p90_ms translated
for mode in serial concurrent; do
  for kind in plain translated; do
    printf '%-11s %-12s %9s %9s %9s %9s %11s\n' "$mode" "$([[ $kind == plain ]] && echo none || echo "${DELAY_MS} ms stub")" \
      "$(value $kind-$mode answered)" "$(value $kind-$mode per_second)" "$(value $kind-$mode p50)" \
      "$(value $kind-$mode p90)" "$(value $kind-$mode translated)"
  done
  printf '%-11s %-12s %9s %9s %9s %9s\n' "$mode" difference "" \
    "$(awk -v a="$(value plain-$mode per_second)" -v b="$(value translated-$mode per_second)" 'BEGIN { printf "%+.1f", b - a }')" \
    "$(awk -v a="$(value plain-$mode p50)" -v b="$(value translated-$mode p50)" 'BEGIN { printf "%+.1f", b - a }')" \
    "$(awk -v a="$(value plain-$mode p90)" -v b="$(value translated-$mode p90)" 'BEGIN { printf "%+.1f", b - a }')"
done
echo "the stub held at most $(value translated-concurrent stub_most_at_once) requests at once" \
  "(of $(value translated-concurrent stub_requests) in the concurrent run)"
exit "$status"
