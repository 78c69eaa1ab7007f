#!/usr/bin/env bash
# verify.sh: "ssinv verify" of this machine against "dpkg --verify" of the
# same packages, warm, in alternating pairs with farm-bench: with the
# command's default workers (aim: at most 0.25 of dpkg's wall time) and
# with one thread (--threads 0, aim: 0.8); then a repeat with a checksum
# cache against a metadata scan ("ssinv scan --basic") of the same
# directories (aim: 1.3). The peak memory of each is farm-bench's; the
# size of dpkg's file lists is printed to set it against.
# Usage: bench/verify.sh [build-dir] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
runs=${2:-5}
ssinv=$build/tools/ssinv/ssinv
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

lists=$(cat /var/lib/dpkg/info/*.list | wc -c)
echo "== dpkg's file lists: $lists bytes; directories walked: $("$build/bench/pkgdirs_drv" | wc -l)"

echo "== ssinv verify (A, default workers) against dpkg --verify (B)"
farm-bench -n "$runs" --timeout 600 --vs "dpkg --verify" -- "$ssinv" verify

echo "== ssinv verify --threads 0 (A) against dpkg --verify (B)"
farm-bench -n "$runs" --timeout 600 --vs "dpkg --verify" -- "$ssinv" verify --threads 0

# The cache is filled once; every timed run then finds it current.
"$ssinv" verify --cache "$work/sums.cache" >/dev/null 2>&1 || true
includes=()
while read -r d; do includes+=(--include "$d"); done < <("$build/bench/pkgdirs_drv")
mkdir -p "$work/meta"
echo "== ssinv verify --cache (A) against ssinv scan --basic of the same directories (B)"
farm-bench -n "$runs" --timeout 600 \
  --vs "$ssinv scan --basic ${includes[*]} --out-dir $work/meta" -- \
  "$ssinv" verify --cache "$work/sums.cache"
