#!/usr/bin/env bash
# The whole product on a fresh private desktop, signed in to a service of its
# own with a temporary data folder: release to button, click to panel, click to
# the first sentence drawn (new text and cached text), and the PSS of every
# process of the product once settled and after ten analyses.
#
#   bench/product.sh     (`make bench` builds first)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PROBE="$ROOT/build/bench/parsolet-product-probe"
SERVICE="$ROOT/build/service/parsolet-service"
[[ -x $PROBE && -x $SERVICE ]] || { echo "build first: make build" >&2; exit 1; }
data="$(mktemp -d)"
trap 'rm -rf "$data"' EXIT
"$ROOT/scripts/desktop-session" -- "$PROBE" "$SERVICE" "$data" | tail -n 1
