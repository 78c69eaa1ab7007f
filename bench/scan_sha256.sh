#!/usr/bin/env bash
# scan_sha256.sh: what "Sha256" costs a checksum scan of /usr/share, warm,
# through farm-bench (the two commands in turn, ratio of the pairs):
#   (a) Basic+Md5+Sha256 vs Basic+Md5, one thread (target at most 1.5)
#   (b) Basic+Sha256 with WORKERS workers (default 14) vs
#       find | xargs -0 -P15 -n 256 sha256sum (target at most 0.8)
# Usage: bench/scan_sha256.sh [build-dir]   (default: build; RUNS, default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${RUNS:-5}
workers=${WORKERS:-14}
[ -x "$build/bench/scanhost" ] || cmake --build "$build" -j6 --target scanhost >/dev/null
host="$(cd "$build/bench" && pwd)/scanhost"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
files=( "File Scan" "Include Directory=/usr/share/" "File Out=$out/f.mif" )

# Warm the page cache and the dentry cache; the scan must succeed.
find /usr/share -xdev -type f -print0 | xargs -0 -P15 -n 256 sha256sum >/dev/null 2>&1 || true
"$host" "${files[@]}" Basic Md5 Sha256 "Worker Threads=0" >/dev/null

q() { printf '%q ' "$@"; }
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "(a) Basic+Md5+Sha256 vs Basic+Md5, one thread"
farm-bench -n "$runs" --timeout 600 \
  --vs "$(q "$host" "${files[@]}" Basic Md5 "Worker Threads=0")" \
  -- "$host" "${files[@]}" Basic Md5 Sha256 "Worker Threads=0"
echo "(b) Basic+Sha256, $workers workers, vs find | xargs -0 -P15 -n 256 sha256sum"
farm-bench -n "$runs" --timeout 600 \
  --vs "sh -c 'find /usr/share -xdev -type f -print0 | xargs -0 -P15 -n 256 sha256sum >/dev/null'" \
  -- "$host" "${files[@]}" Basic Sha256 "Worker Threads=$workers"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
