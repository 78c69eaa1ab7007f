#!/usr/bin/env bash
# scan.sh: the file scan beside the tools an admin would use instead.
#   (a) "Basic" over /usr            vs find -printf of the same fields
#   (b) Basic+Quick+Crc32+Md5 over /usr/share vs find | xargs md5sum
#   (c) peak memory of a scan of /usr and of /usr/share
# Each is run 3 times after a warm-up pass and the best time is kept.
# Usage: bench/scan.sh [build-dir]   (default: build, built if needed)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (scripts/setup.sh installs it)" >&2; exit 2; }
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j6 --target scanhost >/dev/null
host="$build/bench/scanhost"

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

scan() {  # scan <dir> <elements...>
  local dir=$1; shift
  "$host" "File Scan" "Include Directory=$dir" "File Out=$out/f.mif" \
    "Sig Out=$out/s.mif" "Header Out=$out/h.mif" "Native Out=$out/n.mif" "$@"
}
find_a() { find /usr -xdev -type f -printf '%h/ %f %s %A@ %C@ %T@ %m %U %G\n' >/dev/null; }
find_b() { find /usr/share -xdev -type f -print0 | xargs -0 md5sum >/dev/null; }
scan_a() { scan /usr Basic; }
scan_b() { scan /usr/share Basic Quick Crc32 Md5; }

best() {  # best <function>: seconds of the fastest of 3 runs
  local b="" t
  for _ in 1 2 3; do
    t=$( { TIMEFORMAT=%R; time "$1" >/dev/null 2>&1; } 2>&1 )
    if [ -z "$b" ] || awk "BEGIN{exit !($t < $b)}"; then b=$t; fi
  done
  echo "$b"
}
rss() {  # rss <dir> <elements...>: smallest max RSS of 3 runs, in KiB
  local b="" m
  for _ in 1 2 3; do
    m=$( { /usr/bin/time -f %M "$host" "File Scan" "Include Directory=$1" "File Out=$out/f.mif" \
        "Sig Out=$out/s.mif" "Header Out=$out/h.mif" "Native Out=$out/n.mif" "${@:2}" >/dev/null; } 2>&1 | tail -1)
    if [ -z "$b" ] || [ "$m" -lt "$b" ]; then b=$m; fi
  done
  echo "$b"
}

# Warm the page cache and the dentry cache for both trees; the scans must
# succeed for their times to mean anything.
find_a; find_b
scan_a || { echo "scan of /usr failed" >&2; exit 1; }
scan_b || { echo "scan of /usr/share failed" >&2; exit 1; }

ta_find=$(best find_a); ta_scan=$(best scan_a)
tb_find=$(best find_b); tb_scan=$(best scan_b)
rows=$(grep -c $'^\t\t{' "$out/f.mif" || true)
m_usr=$(rss /usr Basic Quick Crc32 Md5)
m_share=$(rss /usr/share Basic Quick Crc32 Md5)

ratio() { awk "BEGIN{printf \"%.2f\", $1 / $2}"; }
printf '(a) Basic /usr:            scan %6.2fs  find   %6.2fs  ratio %s (target <= 1.00)\n' \
  "$ta_scan" "$ta_find" "$(ratio "$ta_scan" "$ta_find")"
printf '(b) Basic+sums /usr/share: scan %6.2fs  md5sum %6.2fs  ratio %s (target <= 1.25)\n' \
  "$tb_scan" "$tb_find" "$(ratio "$tb_scan" "$tb_find")"
printf '(c) peak RSS: /usr %d KiB, /usr/share %d KiB (target: /usr <= 8192 and <= /usr/share)\n' \
  "$m_usr" "$m_share"
printf '    last report: %s rows\n' "$rows"
