#!/usr/bin/env bash
# crc_file.sh: CRC-32 of a 1 GiB file held in the page cache, through the
# library's cksum_file beside zlib reading the same file in 1 MiB blocks,
# each as a whole process, the two in turn (A B A B ...), medians of RUNS
# runs (default 9) and the ratio of the medians. The file is written once
# into BUILD_DIR/bench and read once before the runs.
# Usage: bench/crc_file.sh BUILD_DIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build=$1
src=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-9}
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSSINV_BENCH=ON >/dev/null
cmake --build "$build" --target crcfile_drv -j6 >/dev/null
drv="$build/bench/crcfile_drv"
data="$build/bench/crc-1g.dat"
[ -f "$data" ] || head -c $((1 << 30)) /dev/urandom > "$data"
cat "$data" > /dev/null
[ "$("$drv" lib "$data")" = "$("$drv" zlib "$data")" ] || { echo "the two CRCs differ" >&2; exit 1; }

secs() {
  local t0 t1
  t0=$(date +%s.%N); "$drv" "$1" "$data" >/dev/null; t1=$(date +%s.%N)
  awk "BEGIN{printf \"%.3f\", $t1 - $t0}"
}
median() { sort -g | awk '{v[NR]=$1} END{print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
a=() b=()
for _ in $(seq "$runs"); do a+=("$(secs lib)"); b+=("$(secs zlib)"); done
ma=$(printf '%s\n' "${a[@]}" | median); mb=$(printf '%s\n' "${b[@]}" | median)
printf 'cksum_file %.3fs  zlib 1 MiB reads %.3fs  zlib/ours %.2f\n' "$ma" "$mb" "$(awk "BEGIN{print $mb / $ma}")"
