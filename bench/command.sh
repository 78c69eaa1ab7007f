#!/usr/bin/env bash
# Times the ssinv command on this machine: the built-in inventory (file
# list of / and the packages), and the conversion of its file list to CSV
# and to JSON Lines, with elapsed time and peak memory of each step.
# Usage: bench/command.sh [BUILD_DIR]   (default: build)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$top/build}/tools/ssinv/ssinv"
work="$(mktemp -d /tmp/ssinv-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT
cd "$work"
step() {
  local what="$1"; shift
  /usr/bin/time -o time.txt -f "$what: %e s elapsed, %M KB peak" "$@"
  cat time.txt >&2
}
step "scan (default inventory)" "$bin" --json > summary.json
echo "file list rows: $(grep -o '"rows":[0-9]*' summary.json | head -1 | cut -d: -f2)"
step "convert to csv" "$bin" convert orvfscan.mif --to csv --output files.csv
step "convert to json" "$bin" convert orvfscan.mif --to json --output files.jsonl
ls -l orvfscan.mif files.csv files.jsonl | awk '{print $5, $9}'
