#!/usr/bin/env bash
# CPU time the host spends doing nothing: the real program on a fresh private
# desktop, left alone for a while after it has settled. Prints the CPU time
# (user + system) of the host process and of its web processes over the window.
#
#   bench/idle.sh [SECONDS]     (default 60; `make bench` builds first)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
HOST="$ROOT/build/host/parsolet"
[[ -x $HOST ]] || { echo "build first: make build" >&2; exit 1; }
export IDLE_SECONDS="${1:-60}"

"$ROOT/scripts/desktop-session" -- bash -c '
set -euo pipefail
ticks=$(getconf CLK_TCK)
# User + system time of a process, in clock ticks; 0 once it is gone.
cpu() { awk "{print \$14 + \$15}" "/proc/$1/stat" 2>/dev/null || echo 0; }
descendants() {
  local kids
  kids=$(cat /proc/$1/task/*/children 2>/dev/null || true)
  for kid in $kids; do echo "$kid"; descendants "$kid"; done
}
"$0" >/dev/null 2>&1 &
host=$!
sleep 15   # start-up and the pages settling
kids=$(descendants "$host")
host_before=$(cpu "$host"); kids_before=0
for k in $kids; do kids_before=$((kids_before + $(cpu "$k"))); done
sleep "$IDLE_SECONDS"
host_after=$(cpu "$host"); kids_after=0
for k in $kids; do kids_after=$((kids_after + $(cpu "$k"))); done
kill "$host" 2>/dev/null || true; wait "$host" 2>/dev/null || true
printf "{\"seconds\": %s, \"host_cpu_ms\": %d, \"web_processes_cpu_ms\": %d, \"web_processes\": %d}\n" \
  "$IDLE_SECONDS" $(( (host_after - host_before) * 1000 / ticks )) $(( (kids_after - kids_before) * 1000 / ticks )) \
  $(echo $kids | wc -w)
' "$HOST" | tail -n 1
