#!/usr/bin/env bash
# The grammar engine's accuracy and speed:
#  - subject and object head F1 against the treebank's nsubj/obj on the UD English EWT dev and
#    test files (every sentence), time per sentence and peak memory (parsolet-engine-bench);
#  - the school-grammar figures on the hand-labelled development set (data/grammar-dev/score.py:
#    roles, clause types, main pattern, constructions, alignment).
#
#   bench/engine.sh [TREEBANK_DIR]   (default: the repository's data/ud-english-ewt)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BENCH="$ROOT/build/bench/parsolet-engine-bench"
ENGINE="$ROOT/build/service/parsolet-engine"
DIR="${1:-$ROOT/data/ud-english-ewt}"
[[ -x $BENCH && -x $ENGINE ]] || {
  echo "build first: cmake --build build --target parsolet-engine-bench parsolet-engine" >&2
  exit 1
}
"$BENCH" "$DIR/en_ewt-ud-dev.conllu" "$DIR/en_ewt-ud-test.conllu"
echo "grammar development set:"
# The scorer exits non-zero while the figures are below its aims; the figures are the point here.
python3 "$ROOT/data/grammar-dev/score.py" "$ENGINE" "$ROOT/data/grammar-dev/grammar-dev.jsonl" || true
