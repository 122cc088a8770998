#!/usr/bin/env bash
# Start-up time and memory of the host: over several runs, each in a fresh
# private desktop with an empty profile, the time from process start to the
# main page's first command and the total PSS of the host and its web
# processes once it has settled.
#
#   bench/startup.sh [RUNS]     (default 7; `make bench` builds first)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PROBE="$ROOT/build/bench/parsolet-startup-probe"
RUNS="${1:-7}"
[[ -x $PROBE ]] || { echo "build first: make build" >&2; exit 1; }

results=()
for ((i = 1; i <= RUNS; i++)); do
  line="$("$ROOT/scripts/desktop-session" -- bash -c '"$0" "$(date +%s%N)" 3000' "$PROBE" | tail -n 1)"
  results+=("$line")
  echo "run $i: $line"
done

printf '%s\n' "${results[@]}" | python3 -c '
import json, statistics, sys
rows = [json.loads(line) for line in sys.stdin if line.strip()]
def show(key, unit, scale=1.0):
    values = sorted(r[key] / scale for r in rows)
    print(f"{key:>18}: median {statistics.median(values):8.1f} {unit}   min {values[0]:8.1f}   max {values[-1]:8.1f}")
print(f"{len(rows)} runs")
show("first_command_ms", "ms")
show("pss_host_kb", "MiB", 1024)
show("pss_children_kb", "MiB", 1024)
show("pss_total_kb", "MiB", 1024)
print("processes:", rows[-1]["children"])
'
