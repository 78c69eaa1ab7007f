#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each of
# them for SECONDS (default 60), all at once; fails on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DSSINV_FUZZ=ON -DSSINV_TESTS=OFF -DSSINV_BENCH=OFF -DSSINV_WERROR="${SSINV_WERROR:-OFF}"
cmake --build build-fuzz -j"$(nproc)" --target $(cmake --build build-fuzz --target help | grep -o 'fuzz_[a-z]*' | sort -u)
fuzz/run.sh build-fuzz "$secs"
