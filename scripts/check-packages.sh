#!/usr/bin/env bash
# Checks the Debian packages in DIR (default dist/), as root: lintian finds
# no error (and every warning is explained in README.md), each package holds
# exactly its files, they install into a throwaway root where the command
# and a host built against libssinv-dev run, the units verify, the
# service's command line writes its reports under the unit's restrictions,
# those restrictions do not change a report, and purge cleans up.
# Restrictions are applied by hand (no systemd as PID 1 here): a private
# mount namespace with / read-only but for the state folder, a private
# /tmp, no network, the unit's capability bounding set, no new privileges.
set -euo pipefail
cd "$(dirname "$0")/.."

dist=${1:-dist}
version=$(sed -n 's/^project(ssinv VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
major=${version%%.*}
ml=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
debs=("$dist"/libssinv1_*.deb "$dist"/libssinv-dev_*.deb "$dist"/ssinv_*.deb)
# Not below /tmp: the restricted runs get a private one, and the service's
# configuration leaves /tmp and /var/tmp out of the inventory.
mkdir -p build-deb
case "$PWD/" in
  /tmp/* | /var/tmp/*) mkdir -p /srv && work=$(mktemp -d /srv/ssinv-check.XXXXXX) ;;
  *) work=$(mktemp -d "$PWD/build-deb/check.XXXXXX") ;;
esac
trap '[ -n "${SSINV_KEEP_CHECK:-}" ] || rm -rf "$work"' EXIT
root=$work/root

fail() { echo "package check: $*" >&2; exit 1; }
step() { echo "== $*"; }

step "lintian"
lint=$(lintian --fail-on error "${debs[@]}" 2>&1) || { echo "$lint"; fail "lintian reports errors"; }
echo "$lint"
for tag in $(sed -n 's/^W: [^:]*: \([a-z0-9-]*\).*/\1/p' <<<"$lint" | sort -u); do
  grep -q "\`$tag\`" README.md || fail "lintian warning $tag is not explained in README.md"
done

step "contents"
files_of() { dpkg-deb --contents "$1" | awk '$1 !~ /^d/ {print $6}' | sort; }
expect() {
  local deb=$1; shift
  local want; want=$(printf '%s\n' "$@" | sort)
  [ "$(files_of "$deb")" = "$want" ] ||
    fail "$deb holds: $(files_of "$deb" | tr '\n' ' ') expected: $(tr '\n' ' ' <<<"$want")"
}
doc() { echo "./usr/share/doc/$1/changelog.gz ./usr/share/doc/$1/copyright"; }
# shellcheck disable=SC2046
expect "${debs[0]}" ./usr/lib/"$ml"/libssinv.so.$major ./usr/lib/"$ml"/libssinv.so."$version" $(doc libssinv1)
headers=$(cd include && find ssinv -name '*.h' | sed 's|^|./usr/include/|')
# shellcheck disable=SC2046,SC2086
expect "${debs[1]}" $headers ./usr/lib/"$ml"/libssinv.so ./usr/lib/"$ml"/pkgconfig/ssinv.pc $(doc libssinv-dev)
# shellcheck disable=SC2046
expect "${debs[2]}" ./etc/ssinv/ssinv.xml ./usr/bin/ssinv ./usr/share/man/man1/ssinv.1.gz \
  ./usr/share/bash-completion/completions/ssinv ./usr/lib/systemd/system/ssinv.service \
  ./usr/lib/systemd/system/ssinv.timer ./usr/lib/systemd/system/ssinv-push.service $(doc ssinv)
for d in "${debs[@]}"; do
  [ "$(dpkg-deb -f "$d" Version)" = "$version" ] || fail "$d is not version $version"
done
[ "$(dpkg-deb --ctrl-tarfile "${debs[2]}" | tar -xO ./conffiles)" = /etc/ssinv/ssinv.xml ] ||
  fail "the configuration is not a conffile"
dpkg-deb -f "${debs[2]}" Depends | grep -q "libssinv1 (= $version)" || fail "ssinv does not depend on libssinv1"
# Either package program serves ("Package Manager" auto): neither is asked for.
! dpkg-deb -f "${debs[2]}" Recommends Depends | grep -qw rpm || fail "ssinv asks for rpm"
# libpq is loaded by "ssinv push" when it runs: suggested, never required.
! dpkg-deb -f "${debs[2]}" Depends Recommends | grep -q libpq || fail "ssinv requires libpq"
dpkg-deb -f "${debs[2]}" Suggests | grep -qw libpq5 || fail "ssinv does not suggest libpq5"

step "dependencies resolve on this machine"
apt-get install --simulate -qq "$(realpath "${debs[0]}")" "$(realpath "${debs[1]}")" \
  "$(realpath "${debs[2]}")" >/dev/null || fail "apt cannot install the packages here"

step "install into a throwaway root"
dpkgr() {
  dpkg --instdir="$root" --admindir="$root/var/lib/dpkg" --force-script-chrootless \
    --force-not-root --force-depends "$@"
}
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info"
touch "$root/var/lib/dpkg/status"
dpkgr -i "${debs[@]}" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i failed"; }
for p in libssinv1 libssinv-dev ssinv; do
  [ "$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' $p)" = "install ok installed" ] ||
    fail "$p is not installed"
done
run_installed() { LD_LIBRARY_PATH="$root/usr/lib/$ml" "$root/usr/bin/ssinv" "$@"; }
[ "$(run_installed --version)" = "$(printf 'ssinv %s\nlibssinv %s' "$version" "$version")" ] ||
  fail "ssinv --version: $(run_installed --version)"
mkdir -p "$work/small/sub" "$work/small-out"
printf 'abc' >"$work/small/sub/three"
run_installed scan --basic --md5 --include "$work/small" --out-dir "$work/small-out" >/dev/null
grep -q "\"three\",3,.*\"900150983cd24fb0d6963f7d28e17f72\"" "$work/small-out/orvfscan.mif" ||
  fail "the installed command's scan lacks the file's row"
# The installed command loads libpq: a server that is not there is its error.
out=$(run_installed push --db "host=$work/no-server dbname=x" --reports "$work/small-out" \
  --state-dir "$work/push-state" --packages none 2>&1) && fail "a push without a server succeeded"
grep -q 'cannot be reached' <<<"$out" || fail "the installed push: $out"
# The .pc file names /usr; the sysroot puts the throwaway root before it.
PKG_CONFIG_PATH="$root/usr/lib/$ml/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$root" \
  sh -c 'c++ -std=c++17 -Wall -Werror examples/host.cpp -o "$1" $(pkg-config --cflags --libs ssinv)' \
  sh "$work/host" || fail "examples/host.cpp does not build against libssinv-dev"
(cd "$work/small-out" && LD_LIBRARY_PATH="$root/usr/lib/$ml" "$work/host" "$work/small") |
  grep -q '^ssInvRunScan: 0, 1 files' || fail "the example host does not scan"

# A tree that only the unit's capabilities can read in full: a folder and
# a file of another user that others may not enter or read, with an access
# time that a read without O_NOATIME would move (relatime: older than mtime).
fix=$work/fix
mkdir -p "$fix/tree/open" "$fix/tree/locked" "$fix/home"
printf 'one' >"$fix/tree/open/one"
printf 'secret' >"$fix/tree/locked/two"
chown -R 65534:65534 "$fix/tree/locked"
chmod 600 "$fix/tree/locked/two"
chmod 700 "$fix/tree/locked"
touch -a -d '2001-02-03 04:05:06' "$fix/tree/locked/two" "$fix/tree/open/one"
# A private RPM database with one package, read through HOME's macros.
mkdir -p "$fix/rpm/SPECS"
cat >"$fix/rpm/SPECS/stand-in.spec" <<'EOF'
Name: ssinv-stand-in
Version: 2.5
Release: 7
Summary: stand-in package for the package check
License: none
BuildArch: noarch
%description
A package with no files.
%files
EOF
printf '%%_dbpath %s\n' "$fix/db" >"$fix/home/.rpmmacros"
HOME=$fix/home rpmbuild -bb --quiet --define "_topdir $fix/rpm" "$fix/rpm/SPECS/stand-in.spec" >/dev/null
rpm --initdb --dbpath "$fix/db"
rpm -i --justdb --nodeps --noscripts --dbpath "$fix/db" "$fix"/rpm/RPMS/noarch/*.rpm 2>/dev/null

step "the unit's bounds and its capability bounding set"
unit=$root/usr/lib/systemd/system/ssinv.service
for want in TimeoutStartSec=6h MemoryMax= ProtectProc=invisible ProcSubset=pid \
  PrivateNetwork=true IPAddressDeny=any OnSuccess=ssinv-push.service; do
  grep -q "^$want" "$unit" || fail "the unit lacks $want"
done
# The push reaches the network, does nothing until configured.
push_unit=$root/usr/lib/systemd/system/ssinv-push.service
for want in ConditionPathExists=/etc/ssinv/push.conf TimeoutStartSec= MemoryMax= \
  'ExecStart=/usr/bin/ssinv push --db ${SSINV_DB} --reports /var/lib/ssinv --state-dir /var/lib/ssinv'; do
  grep -qF "$want" "$push_unit" || fail "the push unit lacks $want"
done
! grep -q '^PrivateNetwork=true\|^IPAddressDeny=' "$push_unit" || fail "the push unit has no network"
# The unit's set, as setpriv and capsh name it (cap_lease, ...).
unit_set=$(sed -n 's/^CapabilityBoundingSet=//p' "$unit" | tr ' ' '\n' | tr 'A-Z' 'a-z' | sort | paste -sd, -)
for cap in cap_dac_read_search cap_fowner cap_lease; do
  grep -qw "$cap" <<<"$unit_set" || fail "the unit's capability bounding set lacks $cap: $unit_set"
done
export BOUNDING=-all,$(sed 's/cap_/+/g' <<<"$unit_set")

# Runs "$@" as the unit would: state folder $1 writable, the rest of the
# file system read-only, private /tmp and /var/tmp, no network, only this
# process's own entries of /proc, the unit's capability bounding set, no
# new privileges, lowest CPU and I/O priority, its umask.
# SETUP (optional) runs first inside the namespace.
restricted() {
  local rw=$1; shift
  KEEP=$work unshare --mount --net --propagation private bash -c '
    set -e
    rw=$1; shift
    eval "${SETUP:-:}"
    mkdir -p "$rw"
    mount --bind "$rw" "$rw"
    # A checkout under /tmp would vanish under the private /tmp: keep the
    # check folder aside and put it back on the new one.
    keep=
    case "$KEEP/" in
      /tmp/*|/var/tmp/*)
        keep=$(mktemp -d /run/ssinv-keep.XXXXXX 2>/dev/null || mktemp -d /dev/shm/ssinv-keep.XXXXXX)
        mount -n --rbind "$KEEP" "$keep" ;;
    esac
    for m in / /usr /etc /var/lib; do
      if mountpoint -q "$m"; then mount -o remount,bind,ro "$m"; fi
    done
    mount -t tmpfs tmpfs /tmp
    mount -t tmpfs tmpfs /var/tmp
    mount -t proc -o hidepid=invisible,subset=pid proc /proc
    if [ -n "$keep" ]; then mkdir -p "$KEEP"; mount -n --move "$keep" "$KEEP"; fi
    umask 0027
    exec setpriv --bounding-set "$BOUNDING" --inh-caps -all \
      --ambient-caps -all --no-new-privs -- nice -n 19 ionice -c 3 "$@"' bash "$rw" "$@"
}
unit_caps=$(restricted "$work/caps" sh -c 'grep CapEff /proc/self/status')
[ "$(capsh --decode="$(awk '{print $2}' <<<"$unit_caps")" | cut -d= -f2 | tr , '\n' | sort | paste -sd, -)" = "$unit_set" ] ||
  fail "the restricted run has capabilities $unit_caps"

step "the unit's restrictions do not change a report"
cat >"$fix/conf.xml" <<EOF
<ssinv>
  <elem Name="File Scan" /><elem Name="Basic" /><elem Name="Md5" />
  <elem Name="Include Directory" Value="$fix/tree" />
  <elem Name="Native Scan" />
</ssinv>
EOF
HOME=$fix/home LD_LIBRARY_PATH="$root/usr/lib/$ml" restricted "$work/out-unit" "$root/usr/bin/ssinv" scan --config "$fix/conf.xml" \
  --out-dir "$work/out-unit" --json >"$work/unit.log" 2>&1 ||
  { cat "$work/unit.log"; fail "the scan fails under the unit's restrictions"; }
grep -q '"cksum_unleased":0[,}]' "$work/unit.log" ||
  { cat "$work/unit.log"; fail "the restricted scan read files without a read lease (CAP_LEASE)"; }
[ "$(stat -c %X "$fix/tree/locked/two")" = "$(date -d '2001-02-03 04:05:06' +%s)" ] ||
  fail "the restricted scan moved an access time"
mkdir -p "$work/out-root"
HOME=$fix/home run_installed scan --config "$fix/conf.xml" --out-dir "$work/out-root" >/dev/null
for r in orvfscan.mif orvrscan.mif; do
  cmp "$work/out-unit/$r" "$work/out-root/$r" || fail "$r differs under the unit's restrictions"
done
grep -q '"two",6,.*"5ebe2294ecd0e0f08eab7690d2a6ee69"' "$work/out-unit/orvfscan.mif" ||
  fail "the restricted scan did not read the locked file"
grep -q '"ssinv-stand-in".*"2.5-7"' "$work/out-unit/orvrscan.mif" ||
  fail "the restricted package scan lacks the stand-in package"

step "the scan's system calls pass the unit's filter (@system-service)"
# The names in a filter set, its nested sets expanded.
filter_calls() {
  local name
  for name in $(systemd-analyze syscall-filter "$1" | awk '/^[[:space:]]/ && $1 !~ /^#/ {print $1}'); do
    case $name in @*) filter_calls "$name" ;; *) echo "$name" ;; esac
  done
}
filter_calls @system-service | sort -u >"$work/allowed"
mkdir -p "$work/out-trace"
HOME=$fix/home LD_LIBRARY_PATH="$root/usr/lib/$ml" strace -f -qq -o "$work/trace" \
  "$root/usr/bin/ssinv" scan --config "$fix/conf.xml" --quick --crc32 --out-dir "$work/out-trace" >/dev/null
sed -E 's/^[0-9]+ +//' "$work/trace" | grep -oE '^[a-z0-9_]+\(' | tr -d '(' | sort -u >"$work/used"
[ "$(wc -l <"$work/allowed")" -gt 100 ] && grep -qx openat "$work/used" || fail "no system call list"
outside=$(comm -23 "$work/used" "$work/allowed")
[ -z "$outside" ] || fail "system calls outside @system-service: $outside"

step "systemd-analyze verify, and the service's command line by hand"
# The throwaway root's files at their real paths, in a private namespace.
mkdir -p "$work/var/up" "$work/var/wk"
export SETUP="
  mount -t overlay overlay -o lowerdir=$root/usr:/usr /usr
  mount -t overlay overlay -o lowerdir=$root/etc:/etc /etc
  mount -t overlay overlay -o lowerdir=/var/lib,upperdir=$work/var/up,workdir=$work/var/wk /var/lib
  systemd-analyze verify ssinv.service ssinv.timer ssinv-push.service
  grep -qx 'ExecStart=/usr/bin/ssinv scan --config /etc/ssinv/ssinv.xml --out-dir /var/lib/ssinv' \
    /usr/lib/systemd/system/ssinv.service"
# The environment systemd gives a system service with User=root.
restricted /var/lib/ssinv env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin \
  HOME=/root USER=root LOGNAME=root /usr/bin/ssinv scan --config /etc/ssinv/ssinv.xml \
  --out-dir /var/lib/ssinv >"$work/service.log" 2>&1 ||
  { cat "$work/service.log"; fail "the service's command line failed"; }
unset SETUP
grep -q "\"$fix/tree/open/\",\"one\",3," "$work/var/up/ssinv/orvfscan.mif" ||
  fail "the service's file list lacks a file"
grep -q 'Orvane' "$work/var/up/ssinv/orvrscan.mif" || fail "the service wrote no package report"
# The shipped configuration asks for "auto": on Debian, dpkg's packages.
want=$(dpkg-query -W -f '${db:Status-Status}\n' | grep -cxE 'installed|triggers-awaited|triggers-pending')
got=$(grep -c '^[[:space:]]*{' "$work/var/up/ssinv/orvrscan.mif" || true)
[ "$want" -gt 0 ] && [ "$got" = "$want" ] ||
  fail "the service's package report has $got rows; dpkg-query lists $want installed packages"
[ "$(stat -c %a "$work/var/up/ssinv/orvfscan.mif")" = 600 ] || fail "the service's reports are not 0600"
[ -z "$(find "$work/var/up" -path "$work/var/up/ssinv" -prune -o -type f -print)" ] ||
  fail "the service wrote outside /var/lib/ssinv"

step "purge"
mkdir -p "$root/var/lib/ssinv" "$root/var/cache/ssinv"
touch "$root/var/lib/ssinv/orvfscan.mif"
dpkgr --purge ssinv >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "purge failed"; }
for f in etc/ssinv/ssinv.xml var/lib/ssinv var/cache/ssinv usr/bin/ssinv; do
  [ ! -e "$root/$f" ] || fail "purge left $f"
done
echo "packages in $dist: all checks passed"
