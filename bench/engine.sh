#!/usr/bin/env bash
# Accuracy (subject and object head F1 against nsubj/obj) and speed of the
# grammar engine on the UD English EWT dev and test files.
#
#   bench/engine.sh [TREEBANK_DIR]   (default: the shared data beside the checkout)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BENCH="$ROOT/build/bench/parsolet-engine-bench"
DIR="${1:-}"
if [[ -z $DIR ]]; then
  for candidate in "$ROOT/../shared/data/ud-english-ewt" "$ROOT/../../shared/data/ud-english-ewt"; do
    [[ -f $candidate/en_ewt-ud-dev.conllu ]] && { DIR="$candidate"; break; }
  done
fi
[[ -x $BENCH ]] || { echo "build first: cmake --build build --target parsolet-engine-bench" >&2; exit 1; }
[[ -n $DIR ]] || { echo "no treebank found; pass its folder" >&2; exit 1; }
"$BENCH" "$DIR/en_ewt-ud-dev.conllu" "$DIR/en_ewt-ud-test.conllu"
