#!/usr/bin/env bash
# Times "ssinv diff" and "ssinv convert --to sqlite" on two generated file
# lists of about 400 000 rows each (the second with 1 % of the files
# removed, changed and added), with elapsed time and peak memory of each.
# Usage: bench/diff.sh [BUILD_DIR] [ROWS]   (default: build, 400000)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(cd "${1:-$top/build}" && pwd)/tools/ssinv/ssinv"
rows="${2:-400000}"
work="$(mktemp -d /tmp/ssinv-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT
cd "$work"
python3 "$top/bench/filelist.py" "$rows" old.mif
python3 "$top/bench/filelist.py" "$rows" new.mif --changed 1
ls -l old.mif new.mif | awk '{print $5, $9}'
step() {
  local what="$1"; shift
  /usr/bin/time -o time.txt -f "$what: %e s elapsed, %M KB peak" "$@" || true
  cat time.txt >&2
}
for i in 1 2 3; do
  step "diff (text)" "$bin" diff old.mif new.mif > diff.txt
  step "diff --json" "$bin" diff --json old.mif new.mif > diff.jsonl
  rm -f inv.db
  step "convert --to sqlite" "$bin" convert old.mif --to sqlite --output inv.db
  step "convert --to sqlite --append" "$bin" convert new.mif --to sqlite --output inv.db --append
done
wc -l diff.txt | awk '{print $1, "differences"}'
ls -l inv.db | awk '{print $5, $9}'
