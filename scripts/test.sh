#!/usr/bin/env bash
# Sets up, builds and runs every test. With --sanitize, builds with
# AddressSanitizer and UndefinedBehaviorSanitizer in build-asan instead.
# With --tsan, builds the tests whose library code runs threads with
# ThreadSanitizer in build-tsan and runs only those. SSINV_WERROR=ON (as
# CI sets it) makes any compiler warning fail the build.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
# The benchmarks are built here so that they keep compiling.
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSSINV_BENCH=ON)
targets=()
threaded=(test_workers test_scan_window test_fsty test_lease test_ccache test_ucx test_escape)
if [ "${1:-}" = "--sanitize" ]; then
  build=build-asan
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSSINV_SANITIZE=ON -DSSINV_BENCH=OFF)
elif [ "${1:-}" = "--tsan" ]; then
  build=build-tsan
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSSINV_TSAN=ON -DSSINV_BENCH=OFF)
  # The cache's tests also run the command.
  targets=(--target "${threaded[@]}" ssinv_cli)
fi

scripts/setup.sh
cmake -S . -B "$build" "${flags[@]}" -DSSINV_WERROR="${SSINV_WERROR:-OFF}"
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
cd "$build"
if [ "${1:-}" = "--tsan" ]; then
  # Any report fails the run; setarch keeps the address space TSan expects.
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
  for t in "${threaded[@]}"; do setarch -R "tests/$t"; done
else
  ctest --output-on-failure -j"$(nproc)"
fi
