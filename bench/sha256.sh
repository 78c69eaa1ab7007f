#!/usr/bin/env bash
# sha256.sh: SHA-256 beside OpenSSL. First one stream: the SHA-256 of a
# 1 GiB file held in the page cache, through the library's cksum_file
# (sumfile_drv, which holds the file's read lease), through cksum_filep
# (sumfile_drv --stream: the engine and the reads alone) and through
# `openssl dgst -sha256`, each as a whole process, in turn (A B C A B C
# ...), medians of RUNS runs (default 9) and the ratios of the medians. Then bench_sha256 in one thread: one stream in
# memory per kernel, and many 64 KiB messages through the lanes per lane
# kernel against OpenSSL one message at a time. The file is written once
# into BUILD_DIR/bench and read once before the runs.
# Usage: bench/sha256.sh BUILD_DIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build=$1
src=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-9}
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSSINV_BENCH=ON >/dev/null
cmake --build "$build" --target sumfile_drv bench_sha256 -j6 >/dev/null
drv="$build/bench/sumfile_drv"
data="$build/bench/sha-1g.dat"
[ -f "$data" ] || head -c $((1 << 30)) /dev/urandom > "$data"
cat "$data" > /dev/null
ours=$("$drv" SHA256 "$data")
theirs=$(openssl dgst -sha256 -r "$data" | cut -d' ' -f1)
[ "$ours" = "$theirs" ] || { echo "the two SHA-256 differ" >&2; exit 1; }

secs() {
  local t0 t1
  t0=$(date +%s.%N); "$@" >/dev/null; t1=$(date +%s.%N)
  awk "BEGIN{printf \"%.3f\", $t1 - $t0}"
}
median() { sort -g | awk '{v[NR]=$1} END{print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
a=() b=() c=()
for _ in $(seq "$runs"); do
  a+=("$(secs "$drv" SHA256 "$data")")
  b+=("$(secs "$drv" --stream SHA256 "$data")")
  c+=("$(secs openssl dgst -sha256 "$data")")
done
ma=$(printf '%s\n' "${a[@]}" | median); mb=$(printf '%s\n' "${b[@]}" | median)
mc=$(printf '%s\n' "${c[@]}" | median)
printf 'cksum_file %.3fs  cksum_filep %.3fs  openssl dgst -sha256 %.3fs\n' "$ma" "$mb" "$mc"
printf 'throughput of openssl: cksum_file %.2f  cksum_filep %.2f\n' \
  "$(awk "BEGIN{print $mc / $ma}")" "$(awk "BEGIN{print $mc / $mb}")"

"$build/bench/bench_sha256" --benchmark_min_time=0.5 --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true | grep -E '_median|ERROR'
# What OpenSSL does where the CPU lacks the SHA extensions (its vector code).
printf 'openssl speed, 64 KiB, SHA extensions masked: '
OPENSSL_ia32cap=":~0x20000000" openssl speed -evp sha256 -bytes 65536 -seconds 2 2>/dev/null |
  awk 'END{printf "%.2f GB/s\n", $2 * 1000 / 1e9}' 
