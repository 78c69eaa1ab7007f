#!/usr/bin/env bash
# image.sh: the system root and container image paths beside the plain scan.
#   (a) a root of 10,000 files scanned as --root ROOT against the same tree
#       as a plain include directory (--include ROOT): both --basic
#   (b) an image of 100 MB (tests/support/mkimage.py, docker save layout,
#       two layers) scanned with --image against tar -x of its layers
#       followed by the same scan of the extracted tree: --basic --md5
# Pairs A B A B ... with farm-bench; quote its medians and ratios; its peak
# column gives the image path's memory beside the plain scan's.
# Usage: bench/image.sh [build-dir] [runs]   (default: build, 11)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-11}
command -v farm-bench >/dev/null || { echo "needs farm-bench" >&2; exit 2; }
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j6 --target ssinv_cli >/dev/null
ssinv=$(cd "$build" && pwd)/tools/ssinv/ssinv

work=$(mktemp -d /var/tmp/ssinv-bench-image.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/root/etc" "$work/oa" "$work/ob" "$work/tmp"
printf 'root:x:0:0::/root:/bin/sh\n' >"$work/root/etc/passwd"
printf 'root:x:0:\n' >"$work/root/etc/group"
for d in $(seq 0 99); do
  mkdir -p "$work/root/usr/d$d"
  for f in $(seq 0 99); do printf '%s\n' "$d.$f" >"$work/root/usr/d$d/f$f"; done
done

echo "(a) --root of 10,000 files against the same tree as --include"
farm-bench -n "$runs" --vs "$ssinv scan --include $work/root --basic --threads 0 --out-dir $work/ob" \
  -- "$ssinv" scan --root "$work/root" --basic --threads 0 --out-dir "$work/oa"

python3 tests/support/mkimage.py docker-dir "$work/img" bench >/dev/null
layers=$(python3 -c 'import json,sys; print(" ".join(json.load(open(sys.argv[1]))[0]["Layers"]))' \
  "$work/img/manifest.json")
untar="rm -rf $work/x && mkdir $work/x"
for l in $layers; do untar="$untar && tar -xf $work/img/$l -C $work/x"; done
echo "(b) --image of 100 MB against tar -x of its layers and the same scan"
TMPDIR=$work/tmp farm-bench -n "$runs" --timeout 600 \
  --vs "sh -c '$untar && $ssinv scan --include $work/x --basic --md5 --out-dir $work/ob >/dev/null'" \
  -- "$ssinv" scan --image "$work/img" --basic --md5 --out-dir "$work/oa"
