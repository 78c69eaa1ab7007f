#!/usr/bin/env bash
# Sets up, builds, and runs a real inventory of this machine with the
# `ssinv` command's built-in default: the file list of / (owners, groups,
# times, permissions) and the installed dpkg or rpm packages. The reports
# land in ./ssinv-reports, or in the folder given first; the other
# arguments, and a first one that starts with "-", go to `ssinv scan`.
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: scripts/scan.sh [FOLDER] [SCAN OPTION]...
Installs what the build needs (scripts/setup.sh), builds a Release ssinv in
build-release/ and runs "ssinv scan --out-dir FOLDER" with the options given
(see "ssinv scan --help"). FOLDER defaults to ./ssinv-reports and is made if
missing; an argument that starts with "-" is an option, never the folder.
  -h, --help   show this help
EOF
}

for arg in "$@"; do
  case $arg in
    -h | --help) usage; exit 0 ;;
  esac
done
top="$(cd "$(dirname "$0")/.." && pwd)"
out="$PWD/ssinv-reports"
if [ $# -gt 0 ] && [[ $1 != -* ]]; then
  out=$1
  shift
fi
"$top/scripts/setup.sh"
cmake -S "$top" -B "$top/build-release" -DCMAKE_BUILD_TYPE=Release \
      -DSSINV_TESTS=OFF -DSSINV_BENCH=OFF >/dev/null
cmake --build "$top/build-release" -j"$(nproc)" >/dev/null
mkdir -p -- "$out"
exec "$top/build-release/tools/ssinv/ssinv" scan --out-dir "$out" "$@"
