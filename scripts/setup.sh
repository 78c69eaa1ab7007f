#!/usr/bin/env bash
# Installs what ssinv needs to build and test on Debian 12 (when missing)
# and the locales the tests use.
set -euo pipefail

packages=(build-essential cmake pkg-config googletest libgtest-dev libgmock-dev
          libbenchmark-dev libssl-dev zlib1g-dev libpugixml-dev libsqlite3-dev sqlite3 libarchive-dev rpm locales
          clang libclang-rt-14-dev util-linux time python3
          lintian man-db bash-completion systemd strace libcap2-bin btrfs-progs nodejs
          libpq-dev postgresql-15)
# The push tests start servers of their own from postgresql-15 (initdb in a
# temporary folder); the package's own cluster is never used.
# The SBOM tests' checkers come from npm (into the build, tests/sbom/tools.sh);
# some nodejs packages bring their own npm, Debian's does not.
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi

# A non-UTF-8 locale for the code-set tests.
if ! locale -a 2>/dev/null | grep -qi '^en_US\.iso88591$'; then
  if [ "$(id -u)" -eq 0 ]; then localedef -i en_US -f ISO-8859-1 en_US.ISO-8859-1 || true; fi
fi
