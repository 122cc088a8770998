#!/usr/bin/env bash
# The engine on hostile text: slowest piece, longest input taken, resident memory over many long
# analyses (parsolet-engine-limits-probe); and the CLI on the inputs that once crashed it, with
# time and peak memory from /usr/bin/time -v.
#
#   bench/engine_limits.sh [ROUNDS]   (default 200 long analyses)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PROBE="$ROOT/build/bench/parsolet-engine-limits-probe"
ENGINE="$ROOT/build/service/parsolet-engine"
[[ -x $PROBE && -x $ENGINE ]] || {
  echo "build first: cmake --build build --target parsolet-engine-limits-probe parsolet-engine" >&2
  exit 1
}
"$PROBE" "${1:-200}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 - "$work" <<'PY'
import random, sys
d = sys.argv[1]
random.seed(7)
clause = "The committee, which had met several times before the vote, decided that the proposal was sound. "
vocab = "cat the quickly green of ran under be have it seven whom because although table sing very and or which".split()
open(f"{d}/33000 bytes", "w").write((clause * 400)[:33000])
open(f"{d}/200 KB", "w").write((clause * 2100)[:200000])
open(f"{d}/1,000 characters of word salad", "w").write(" ".join(random.choice(vocab) for _ in range(300))[:1000])
open(f"{d}/invalid UTF-8", "wb").write(b"The cat \xff\xfe sat on the mat.")
open(f"{d}/a NUL", "wb").write(b"The cat sat.\x00 And then it ran away.")
PY
for input in "33000 bytes" "200 KB" "1,000 characters of word salad" "invalid UTF-8" "a NUL"; do
  status=0
  /usr/bin/time -v "$ENGINE" analyze - <"$work/$input" >"$work/out" 2>"$work/time" || status=$?
  printf '%-34s exit %s, %s s, %s KiB peak; %s\n' "$input" "$status" \
    "$(awk -F': ' '/Elapsed/ {print $2}' "$work/time")" \
    "$(awk -F': ' '/Maximum resident/ {print $2}' "$work/time")" \
    "$(tr -d '\n ' <"$work/out" | head -c 90)"
done
