#!/usr/bin/env bash
# Times the command on inputs an attacker shapes (bench/shapes.py): the
# warnings of a configuration of ELEMS unknown elements and of one element
# with ELEMS ignored attributes, and "diff" of two package reports with
# VERSIONS versions of one name. Each should take about linear time.
# Usage: bench/shapes.sh [BUILD_DIR] [ELEMS] [VERSIONS]   (default: build, 1000000, 100000)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(cd "${1:-$top/build}" && pwd)/tools/ssinv/ssinv"
work="$(mktemp -d /tmp/ssinv-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT
python3 "$top/bench/shapes.py" "$work" "${2:-1000000}" "${3:-100000}"
step() {
  local what="$1"; shift
  /usr/bin/time -o "$work/time.txt" -f "$what: %e s elapsed, %M KB peak" "$@" >/dev/null 2>&1 || true
  cat "$work/time.txt" >&2
}
step "unknown elements" "$bin" scan --config "$work/elems.xml" --print-config
step "ignored attributes" "$bin" scan --config "$work/attrs.xml" --print-config
step "diff of many versions of one name" "$bin" diff "$work/old.mif" "$work/new.mif"
