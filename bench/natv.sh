#!/usr/bin/env bash
# natv.sh: times the native scan against the bare rpm query it runs, over
# a private database of 500 packages (built once, kept under the build
# folder), and prints the ratio; the aim is at most 1.1.
# Usage: bench/natv.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
cache=$build/bench/natv-db
count=500

make_db() {
  local work=$cache.tmp$$
  rm -rf "$work"
  mkdir -p "$work/home" "$work/top" "$work/db"
  printf '%%_dbpath %s\n' "$cache/db" > "$work/home/.rpmmacros"
  # One spec, one main package and 499 subpackages: one rpmbuild run.
  {
    printf 'Name: benchnatv-0000\nVersion: 1.0\nRelease: 1\nSummary: Bench package 0\n'
    printf 'License: MIT\nBuildArch: noarch\nVendor: Bench Vendor\n\n'
    printf '%%description\nBench.\n\n%%files\n\n'
    for i in $(seq 1 $((count - 1))); do
      n=$(printf '%04d' "$i")
      printf '%%package -n benchnatv-%s\nSummary: Bench package %s with a longer summary text\n\n' "$n" "$i"
      printf '%%description -n benchnatv-%s\nBench.\n\n%%files -n benchnatv-%s\n\n' "$n" "$n"
    done
  } > "$work/bench.spec"
  HOME=$work/home rpmbuild -bb --nodeps --quiet --define "_topdir $work/top" \
    "$work/bench.spec" > /dev/null 2>&1
  rpm --initdb --dbpath "$work/db"
  find "$work/top/RPMS" -name '*.rpm' -print0 |
    xargs -0 rpm -i --justdb --nodeps --noscripts --dbpath "$work/db" 2> /dev/null
  rm -rf "$work/top" "$work/bench.spec"
  # The macros name the final place; move the database there whole.
  rm -rf "$cache"
  mv "$work" "$cache"
}

if [ ! -f "$cache/db/rpmdb.sqlite" ] ||
   [ "$(rpm -qa --dbpath "$cache/db" | wc -l)" -ne "$count" ]; then
  echo "building a database of $count packages in $cache" >&2
  make_db
fi

cmake -S . -B "$build" -DSSINV_BENCH=ON > /dev/null
cmake --build "$build" --target bench_natv -j6 > /dev/null
csv=$(HOME=$cache/home "$build/bench/bench_natv" --benchmark_repetitions=7 \
  --benchmark_report_aggregates_only=true --benchmark_format=csv 2> /dev/null)
median() { echo "$csv" | awk -F, -v n="\"$1/real_time_median\"" '$1 == n { print $3 }'; }
rpm_ms=$(median BM_RpmQuery)
scan_ms=$(median BM_NativeScan)
awk -v r="$rpm_ms" -v s="$scan_ms" 'BEGIN {
  printf "bare rpm query: %.1f ms  native scan: %.1f ms  ratio: %.3f (aim: at most 1.1)\n", r, s, s / r }'
