#!/usr/bin/env bash
# The service on SQLite and on PostgreSQL, one and two instances, and its analysis threads one
# against two: `me` and new-sentence `analyze` per second from parsolet-service-load (8
# connections; analyses from 4 accounts, since one account analyses on all threads but one).
# PostgreSQL is a server of the script's own (initdb into a temporary folder, a Unix socket only,
# as the postgres user when run as root), removed at the end.
#
#   bench/service_instances.sh [SECONDS]   (default 5 per measurement)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SERVICE="$ROOT/build/service/parsolet-service"
LOAD="$ROOT/build/bench/parsolet-service-load"
SECONDS_EACH="${1:-5}"
[[ -x $SERVICE && -x $LOAD ]] || {
  echo "build first: cmake --build build --target parsolet-service parsolet-service-load" >&2
  exit 1
}
PG_BIN="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | tail -n 1)"
[[ -n $PG_BIN ]] || { echo "no PostgreSQL server installed (scripts/setup installs postgresql-15)" >&2; exit 1; }

work="$(mktemp -d /tmp/parsolet-bench-instances.XXXXXX)"
chmod 755 "$work"
as_server=()
if [[ $(id -u) == 0 ]]; then
  mkdir "$work/pg"
  chown postgres: "$work/pg"
  as_server=(runuser -u postgres --)
else
  mkdir "$work/pg"
fi
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  "${as_server[@]}" "$PG_BIN/pg_ctl" -D "$work/pg/data" -m fast stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
PG_PORT=55432
"${as_server[@]}" "$PG_BIN/initdb" -D "$work/pg/data" -A trust -U parsolet -E UTF8 --no-sync >"$work/initdb.log" 2>&1
"${as_server[@]}" "$PG_BIN/pg_ctl" -D "$work/pg/data" -l "$work/pg/server.log" -w \
  -o "-k $work/pg -p $PG_PORT -c listen_addresses=" start >/dev/null

# Starts an instance: start NAME DATABASE [OPTIONS…]; its port is in $port.
start() {
  local name=$1 location=$2
  shift 2
  "$SERVICE" --host 127.0.0.1 --port 0 --data "$work/$name" --database "$location" --signup-bonus 100000000 \
    --bonus-daily-ip-cap 1000 "$@" >"$work/$name.log" 2>&1 &
  pids+=($!)
  port=""
  for _ in $(seq 1 100); do
    port="$(sed -n 's|.*listening on http://127\.0\.0\.1:\([0-9]*\)/parsolet.*|\1|p' "$work/$name.log")"
    [[ -n $port ]] && return 0
    sleep 0.1
  done
  echo "the service did not start:" >&2
  cat "$work/$name.log" >&2
  exit 1
}
stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  pids=()
}
# A new database's URL (called in $(…), so it counts its databases by what the server has).
fresh_postgres() {
  local name
  name="bench$(ls "$work/pg" | grep -c '^made-' || true)"
  touch "$work/pg/made-$name"
  "${as_server[@]}" "$PG_BIN/createdb" -h "$work/pg" -p "$PG_PORT" -U parsolet "$name"
  echo "postgresql:///$name?host=$work/pg&port=$PG_PORT&user=parsolet"
}
measure() { # LABEL PORTS
  echo "== $1"
  "$LOAD" "$2" me "$SECONDS_EACH" 8 | sed 's/^/   /'
  "$LOAD" "$2" analyze-fresh "$SECONDS_EACH" 8 4 | sed 's/^/   /'
}

mkdir -p "$work/a" "$work/b"
start a "sqlite:$work/a/accounts.sqlite3"
measure "SQLite, one instance" "$port"
stop_all

start a "$(fresh_postgres)"
measure "PostgreSQL, one instance" "$port"
stop_all

location="$(fresh_postgres)"
start a "$location"
first=$port
start b "$location"
measure "PostgreSQL, two instances on one database" "$first,$port"
stop_all

echo "== analysis threads, SQLite, one instance (new sentences from 4 accounts)"
for threads in 1 2; do
  start a "sqlite:$work/a/threads$threads.sqlite3" --analysis-threads "$threads"
  printf '   %s thread(s): ' "$threads"
  "$LOAD" "$port" analyze-fresh "$SECONDS_EACH" 8 4
  stop_all
done
