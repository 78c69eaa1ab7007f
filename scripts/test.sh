#!/usr/bin/env bash
# Sets up, builds and runs every test. With --sanitize, builds with
# AddressSanitizer and UndefinedBehaviorSanitizer in build-asan instead.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${1:-}" = "--sanitize" ]; then
  build=build-asan
  flags+=(-DSSINV_SANITIZE=ON -DSSINV_BENCH=OFF)
fi

scripts/setup.sh
cmake -S . -B "$build" "${flags[@]}"
cmake --build "$build" -j"$(nproc)"
cd "$build"
ctest --output-on-failure -j"$(nproc)"
