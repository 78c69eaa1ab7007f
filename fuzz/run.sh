#!/usr/bin/env bash
# Runs every fuzz target built in BUILD_DIR for SECONDS (default 60), all at
# once, each on a scratch copy of its seed corpus in fuzz/corpus/<name>/.
# Fails when any target reports a finding (crash, sanitizer report, failed
# property, timeout, out of memory); the inputs that caused it are kept in
# BUILD_DIR/fuzz-findings/.
#   fuzz/run.sh build-fuzz 60
set -uo pipefail
build=${1:?usage: fuzz/run.sh BUILD_DIR [SECONDS]}
secs=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$build" && pwd)
work=$(mktemp -d)
findings="$build/fuzz-findings"
mkdir -p "$findings"
trap 'rm -rf "$work"' EXIT

names=()
pids=()
for bin in "$build"/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name=${bin##*/fuzz_}
  mkdir -p "$work/$name"
  [ -d "$here/corpus/$name" ] && cp -r "$here/corpus/$name/." "$work/$name/"
  (cd "$work" && exec "$bin" -max_total_time="$secs" -timeout=20 -rss_limit_mb=2048 \
      -max_len=4096 -print_final_stats=1 -artifact_prefix="$findings/$name-" \
      "$work/$name" >"$work/$name.log" 2>&1) &
  names+=("$name")
  pids+=($!)
done
if [ ${#names[@]} -eq 0 ]; then
  echo "no fuzz targets in $build/fuzz" >&2
  exit 1
fi

failed=0
for i in "${!names[@]}"; do
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/${names[$i]}.log" | grep -o '[0-9]*$')
    echo "fuzz_${names[$i]}: ok, ${runs:-?} runs in ${secs}s"
  else
    failed=1
    echo "fuzz_${names[$i]}: FINDING" >&2
    tail -n 60 "$work/${names[$i]}.log" >&2
  fi
done
[ $failed -eq 0 ] || echo "inputs of the findings: $findings" >&2
exit $failed
