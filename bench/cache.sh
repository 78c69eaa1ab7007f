#!/usr/bin/env bash
# cache.sh: the checksum cache against the metadata scan.
#   (a) a second checksum scan (Basic Quick Crc32 Md5) of /usr with the
#       cache vs the metadata scan (Basic) of /usr, warm     (target <= 1.3)
#   (b) the same, cold: the page, dentry and inode caches dropped before
#       every run (root only)                                  (target <= 1.3)
#   (c) a copy of /usr/share/doc and /usr/include with 1% of its files
#       changed: only those are read (the counters)
#   (d) peak memory of a scan with the cache of DIR (default /usr; give /
#       for the whole machine) and the cache's size   (target <= 8 MiB + 2x)
# Runs alternate A B A B ...; the medians of 5 (cold: 3) are kept.
# Usage: bench/cache.sh [build-dir] [dir-for-(d)]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
memdir=${2:-/usr}
[ -x "$build/tools/ssinv/ssinv" ] || { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null && cmake --build "$build" -j6 >/dev/null; }
[ -x /usr/bin/time ] || apt-get install -y time >/dev/null
ssinv=$(cd "$build" && pwd)/tools/ssinv/ssinv

out=$(mktemp -d "${TMPDIR:-/tmp}/ssinv-cache.XXXXXX")
tree=$(mktemp -d "$(cd "$build" && pwd)/cache-tree.XXXXXX")
trap 'rm -rf "$out" "$tree"' EXIT

sums() { "$ssinv" scan --include "$1" --basic --quick --crc32 --md5 --file-out "$out/c.mif" --cache "$2" "${@:3}"; }
meta() { "$ssinv" scan --include "$1" --basic --file-out "$out/b.mif" >/dev/null; }
drop() { sync; echo 3 > /proc/sys/vm/drop_caches; }
secs() { local s e; s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N); echo "$e - $s" | bc; }
median() { sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
count() { python3 -c "import json,sys; d=json.load(sys.stdin); print(' '.join(str(d['counts'][k]) for k in sys.argv[1:]))" "$@"; }

pairs() {  # pairs <runs> <cold 0|1>: medians of the cached and the metadata scan
  local ta=() tb=() i
  for ((i = 0; i < $1; i++)); do
    [ "$2" = 1 ] && drop
    ta+=("$(secs sums /usr "$out/usr.cache")")
    [ "$2" = 1 ] && drop
    tb+=("$(secs meta /usr)")
  done
  a=$(printf '%s\n' "${ta[@]}" | median); b=$(printf '%s\n' "${tb[@]}" | median)
  awk -v a="$a" -v b="$b" 'BEGIN{printf "cache %6.2fs  metadata %6.2fs  ratio %.2f (target <= 1.30)\n", a, b, a / b}'
}

sums /usr "$out/usr.cache" >/dev/null   # first scan: reads everything, writes the cache
sleep 2.1                                # past the racy window of what changed meanwhile
sums /usr "$out/usr.cache" >/dev/null
meta /usr
printf '(a) /usr warm: '; pairs 5 0
if [ "$(id -u)" = 0 ]; then printf '(b) /usr cold: '; pairs 3 1; else echo "(b) skipped: dropping caches needs root"; fi

cp -a /usr/share/doc /usr/include "$tree/"
sleep 2.1                                # the copies' change times are now
sums "$tree" "$out/tree.cache" >/dev/null
sleep 2.1
mapfile -t files < <(find "$tree" -type f | awk 'NR % 100 == 0')
for f in "${files[@]}"; do printf x >> "$f"; done
read -r seen hits read stale <<<"$(sums "$tree" "$out/tree.cache" --json | count files_seen cache_hits cksum_files_read cache_stale)"
printf '(c) 1%% changed: %s files, %s changed; %s from the cache, %s read, %s refused as changed\n' \
  "$seen" "${#files[@]}" "$hits" "$read" "$stale"

sums "$memdir" "$out/mem.cache" >/dev/null
sleep 2.1
kib=$( { /usr/bin/time -f %M "$ssinv" scan --include "$memdir" --basic --quick --crc32 --md5 \
         --file-out "$out/c.mif" --cache "$out/mem.cache" >/dev/null; } 2>&1 | tail -1)
size=$(stat -c %s "$out/mem.cache")
awk -v k="$kib" -v s="$size" -v d="$memdir" 'BEGIN{printf "(d) %s: peak %.1f MiB, cache %.1f MiB, bound 8 MiB + 2 x cache = %.1f MiB\n", d, k / 1024, s / 1048576, 8 + 2 * s / 1048576}'
