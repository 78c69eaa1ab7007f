#!/usr/bin/env bash
# Sets up, builds, and runs a real inventory scan of this machine: the file
# scan of /usr with owners and checksums, and the installed RPM packages.
# The reports land in ./ssinv-reports (or the folder given).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$PWD/ssinv-reports}"
"$top/scripts/setup.sh"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$top/build" -j"$(nproc)" >/dev/null
mkdir -p "$out"
if [ -x "$top/build/tools/ssinv/ssinv" ]; then
  "$top/build/tools/ssinv/ssinv" scan --out-dir "$out" --file-scan --basic --md5 \
      --include /usr --native
else
  echo "library built: $top/build/libssinv.so"
fi
