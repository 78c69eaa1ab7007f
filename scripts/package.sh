#!/usr/bin/env bash
# Builds the Debian packages (libssinv1, libssinv-dev, ssinv) with CPack
# into dist/, then checks them: lintian reports no error, each holds the
# files it should, they install into a throwaway root where the command
# runs, and the systemd units verify.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-deb
scripts/setup.sh
# Debian's usual compiler and linker hardening.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DSSINV_DEB=ON -DSSINV_TESTS=OFF -DSSINV_BENCH=OFF -DSSINV_SANITIZE=OFF \
  -DSSINV_WERROR="${SSINV_WERROR:-OFF}" \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
  -DCMAKE_SHARED_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
cmake --build "$build" -j"$(nproc)"
rm -rf "$build/cpack"
(cd "$build" && cpack -G DEB)
mkdir -p dist
rm -f dist/*.deb
cp "$build"/cpack/*.deb dist/
scripts/check-packages.sh dist
