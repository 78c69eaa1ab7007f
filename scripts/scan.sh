#!/usr/bin/env bash
# Sets up, builds, and runs a real inventory of this machine with the
# `ssinv` command's built-in default: the file list of / (owners, groups,
# times, permissions) and the installed packages (dpkg or RPM). The reports land in
# ./ssinv-reports, or in the folder given; extra arguments go to `ssinv scan`.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$PWD/ssinv-reports}"
[ $# -gt 0 ] && shift
"$top/scripts/setup.sh"
cmake -S "$top" -B "$top/build-release" -DCMAKE_BUILD_TYPE=Release \
      -DSSINV_TESTS=OFF -DSSINV_BENCH=OFF >/dev/null
cmake --build "$top/build-release" -j"$(nproc)" >/dev/null
mkdir -p "$out"
exec "$top/build-release/tools/ssinv/ssinv" scan --out-dir "$out" "$@"
