#!/usr/bin/env bash
# Sets up, builds and runs every test. With --sanitize, builds with
# AddressSanitizer and UndefinedBehaviorSanitizer in build-asan instead.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
# The benchmarks are built here so that they keep compiling.
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSSINV_BENCH=ON)
if [ "${1:-}" = "--sanitize" ]; then
  build=build-asan
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSSINV_SANITIZE=ON -DSSINV_BENCH=OFF)
fi

scripts/setup.sh
cmake -S . -B "$build" "${flags[@]}"
cmake --build "$build" -j"$(nproc)"
cd "$build"
ctest --output-on-failure -j"$(nproc)"
