#!/bin/sh
# walker_bench.sh: times the directory walker against find over one tree.
# Usage: bench/walker_bench.sh [BUILD_DIR] [TREE] [RUNS]
# Prints the best of RUNS wall times for: a basic walk (owner and group
# names, flags 0x003) against find -printf, and a walk with MD5 (0x083)
# against find | xargs md5sum. Warm cache: one untimed walk first.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
tree=${2:-/usr}
runs=${3:-5}
case $tree in */) ;; *) tree=$tree/ ;; esac
[ -f "$build/CMakeCache.txt" ] || cmake -S "$here/.." -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j6 --target walker_drv >/dev/null
drv=$build/bench/walker_drv

best() { # command... -> best wall time in seconds
  b=
  i=0
  while [ $i -lt "$runs" ]; do
    s=$(date +%s.%N)
    sh -c "$1" > /dev/null 2>&1 || true
    e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc)
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc)" = 1 ]; then b=$t; fi
    i=$((i + 1))
  done
  echo "$b"
}

"$drv" "$tree" 3 > /dev/null
find "$tree" -xdev -type f -print0 | xargs -0 cat > /dev/null 2>&1 || true

w=$(best "'$drv' '$tree' 3")
f=$(best "find '$tree' -xdev -type f -printf '%p %s %u %g\n'")
echo "basic   walker ${w}s  find -printf ${f}s  ratio $(echo "scale=3; $w / $f" | bc)"
w=$(best "'$drv' '$tree' 83")
f=$(best "find '$tree' -xdev -type f -print0 | xargs -0 md5sum")
echo "md5     walker ${w}s  find|md5sum  ${f}s  ratio $(echo "scale=3; $w / $f" | bc)"
