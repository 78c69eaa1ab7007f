#!/usr/bin/env bash
# dpkg.sh: times the dpkg scan against the bare dpkg-query with the same
# format, over this machine's own database (read only) and over a private
# one of 1,000 packages (a status file written once under the build
# folder, read through dpkg's DPKG_ADMINDIR). Both run in the same small
# host (dpkg_drv), five times a process, in alternating pairs; prints the
# median of the pairs' ratios, the aim being at most 1.1.
# Usage: bench/dpkg.sh [build-dir] [pairs]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
pairs=${2:-21}
admin=$build/bench/dpkg-db
count=1000

if [ "$(DPKG_ADMINDIR=$admin dpkg-query -W 2>/dev/null | wc -l)" -ne "$count" ]; then
  echo "writing a database of $count packages in $admin" >&2
  rm -rf "$admin.tmp"
  mkdir -p "$admin.tmp/info" "$admin.tmp/updates" "$admin.tmp/triggers"
  for i in $(seq 1 "$count"); do
    n=$(printf '%04d' "$i")
    printf 'Package: benchdpkg-%s\nStatus: install ok installed\nPriority: optional\n' "$n"
    printf 'Section: misc\nInstalled-Size: 1\nMaintainer: Bench Maintainer <bench@example.org>\n'
    printf 'Architecture: all\nVersion: 1:%s.0-1\n' "$i"
    printf 'Description: Bench package %s with a longer synopsis text\n A bench package.\n\n' "$i"
  done > "$admin.tmp/status"
  rm -rf "$admin"
  mv "$admin.tmp" "$admin"
fi

cmake --build "$build" --target dpkg_drv -j6 > /dev/null
drv=$build/bench/dpkg_drv
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

ns() { local t0 t1; t0=$(date +%s%N); "$@" > /dev/null; t1=$(date +%s%N); echo $((t1 - t0)); }
measure() {
  local what=$1; shift
  local ratios=() q s
  "$@" "$drv" query 1 && "$@" "$drv" scan "$out" 1  # warm-up
  for _ in $(seq "$pairs"); do
    q=$(ns "$@" "$drv" query 5)
    s=$(ns "$@" "$drv" scan "$out" 5)
    ratios+=("$(awk -v s="$s" -v q="$q" 'BEGIN { printf "%.4f", s / q }')")
  done
  printf '%s\n' "${ratios[@]}" | sort -n | awk -v what="$what" -v n="$pairs" '
    { r[NR] = $1 } END { printf "%s: dpkg scan / bare dpkg-query, median of %d pairs: %.3f (min %.3f, max %.3f; aim: at most 1.1)\n",
      what, n, r[int((NR + 1) / 2)], r[1], r[NR] }'
}
measure "this machine ($(dpkg-query -W | wc -l) packages)" env -u DPKG_ADMINDIR
measure "private database ($count packages)" env DPKG_ADMINDIR="$admin"
