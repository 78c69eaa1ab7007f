#!/usr/bin/env bash
# scan_sums.sh: the file scan beside what an admin would run instead, the
# two in turn (A B A B ...), medians of RUNS runs (default 5) and the ratio
# of the medians:
#   (a) Basic+Quick+Crc32+Md5 over /usr/share, warm, vs find | xargs -0 md5sum
#   (b) the same with the page cache dropped before every run (root only)
#   (c) Basic over /usr, warm, vs find -printf of the same fields
#   (d) peak RSS of (a) and (c)
# and with WORKERS worker threads (default: the command's, else 8):
#   (e) (a) with workers vs find | xargs -0 -P15 -n 256 md5sum, warm
#   (f) the same, cold (root only)
#   (g) Basic over /usr with workers vs find -printf, cold (root only)
#   (h) Basic over /usr with workers vs without, warm
#   (i) peak RSS of (e)
# Usage: bench/scan_sums.sh [build-dir]   (default: build, built if needed)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${RUNS:-5}
[ -f "$build/libssinv.so" ] || { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null && cmake --build "$build" -j6 --target ssinv >/dev/null; }
[ -x /usr/bin/time ] || apt-get install -y time >/dev/null

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
host="$out/scanhost"
g++ -O2 -std=c++20 -Iinclude bench/scanhost.cpp -L"$build" -lssinv \
  -Wl,-rpath,"$(cd "$build" && pwd)" -o "$host"

scan() {  # scan <dir> <elements...>
  local dir=$1; shift
  "$host" "File Scan" "Include Directory=$dir" "File Out=$out/f.mif" \
    "Sig Out=$out/s.mif" "Header Out=$out/h.mif" "Native Out=$out/n.mif" "$@" >/dev/null
}
# The command's own default count when it is built, else 8.
cli="$build/tools/ssinv/ssinv"
cli_workers() {
  [ -x "$cli" ] && "$cli" scan --print-config --include / |
    sed -n 's/.*"Worker Threads" Value="\([0-9]*\)".*/\1/p'
}
workers=${WORKERS:-$(cli_workers || true)}
workers=${workers:-8}
sums() { scan /usr/share Basic Quick Crc32 Md5; }
md5s() { find /usr/share -xdev -type f -print0 | xargs -0 md5sum >/dev/null; }
meta() { scan /usr Basic; }
findp() { find /usr -xdev -type f -printf '%h/ %f %s %A@ %C@ %T@ %m %U %G\n' >/dev/null; }
sums_w() { scan /usr/share Basic Quick Crc32 Md5 "Worker Threads=$workers"; }
md5s_p() { find /usr/share -xdev -type f -print0 | xargs -0 -P15 -n 256 md5sum >/dev/null; }
meta_w() { scan /usr Basic "Worker Threads=$workers"; }
drop() { sync; echo 3 > /proc/sys/vm/drop_caches; }

secs() {  # secs <function> [cold]: wall seconds of one run
  [ "${2:-}" = cold ] && drop
  local t0 t1
  t0=$(date +%s.%N); "$1"; t1=$(date +%s.%N)
  awk "BEGIN{printf \"%.3f\", $t1 - $t0}"
}
median() { sort -g | awk '{v[NR]=$1} END{print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
pair() {  # pair <label> <ours> <theirs> [cold]
  local a=() b=()
  "$2"; "$3"  # warm-up
  for _ in $(seq "$runs"); do a+=("$(secs "$2" "${4:-}")"); b+=("$(secs "$3" "${4:-}")"); done
  local ma mb
  ma=$(printf '%s\n' "${a[@]}" | median); mb=$(printf '%s\n' "${b[@]}" | median)
  printf '%-34s ours %6.2fs  theirs %6.2fs  ratio %.2f\n' "$1" "$ma" "$mb" "$(awk "BEGIN{print $ma / $mb}")"
}
rss() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }

pair "(a) sums /usr/share, warm" sums md5s
if [ "$(id -u)" = 0 ]; then pair "(b) sums /usr/share, cold" sums md5s cold; fi
pair "(c) Basic /usr, warm" meta findp
printf '(d) peak RSS: sums %s KiB, Basic %s KiB\n' \
  "$(rss "$host" "File Scan" "Include Directory=/usr/share" "File Out=$out/f.mif" "Sig Out=$out/s.mif" "Header Out=$out/h.mif" "Native Out=$out/n.mif" Basic Quick Crc32 Md5)" \
  "$(rss "$host" "File Scan" "Include Directory=/usr" "File Out=$out/f.mif" "Sig Out=$out/s.mif" "Header Out=$out/h.mif" "Native Out=$out/n.mif" Basic)"
pair "(e) sums /usr/share, $workers workers" sums_w md5s_p
if [ "$(id -u)" = 0 ]; then
  pair "(f) the same, cold" sums_w md5s_p cold
  pair "(g) Basic /usr, $workers workers, cold" meta_w findp cold
fi
pair "(h) Basic /usr, $workers workers vs none" meta_w meta
printf '(i) peak RSS with %s workers: sums %s KiB\n' "$workers" \
  "$(rss "$host" "File Scan" "Include Directory=/usr/share" "File Out=$out/f.mif" "Sig Out=$out/s.mif" "Header Out=$out/h.mif" "Native Out=$out/n.mif" Basic Quick Crc32 Md5 "Worker Threads=$workers")"
