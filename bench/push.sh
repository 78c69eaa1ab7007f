#!/usr/bin/env bash
# ssinv push against a PostgreSQL 15 server of its own (initdb in a
# temporary folder, its socket there only), with farm-bench:
#  1. the first push of a ROWS-row file list (bench/filelist.py) against
#     psql's \copy of the same rows as CSV into the same table;
#  2. a change push of about 1,000 changed files against a stored
#     ROWS-row host: wall time and the command's peak memory;
#  3. HOSTS hosts of HOST_ROWS rows each pushing their change at once:
#     rows sent per second and the 95th percentile push time.
# Usage: bench/push.sh [BUILD] [ROWS] [HOSTS] [HOST_ROWS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rows=${2:-400000}
hosts=${3:-50}
host_rows=${4:-40000}
runs=${RUNS:-5}
ssinv=$(realpath "$build/tools/ssinv/ssinv")
bin=/usr/lib/postgresql/15/bin
[ -x "$ssinv" ] || { echo "push.sh: build $build first" >&2; exit 2; }

work=$(mktemp -d /tmp/ssinv-pushbench-XXXXXX)
as_owner() { if [ "$(id -u)" = 0 ]; then setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; else "$@"; fi; }
stop() {
  as_owner "$bin/pg_ctl" -D "$work/pg/data" -m fast -w stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap stop EXIT
mkdir -p "$work/pg"
chmod 755 "$work"
[ "$(id -u)" != 0 ] || chown 65534:65534 "$work/pg"
as_owner "$bin/initdb" -D "$work/pg/data" -A trust -U ssinv -E UTF8 --no-locale >/dev/null
as_owner "$bin/pg_ctl" -D "$work/pg/data" -l "$work/pg/log" -w \
  -o "-c listen_addresses= -k $work/pg -c max_connections=120" start >/dev/null
db="host=$work/pg dbname=postgres user=ssinv"
psql() { "$bin/psql" -X -q -At -v ON_ERROR_STOP=1 -d "$db" "$@"; }
"$ssinv" push --db "$db" --init >/dev/null

# A report folder: the file list and a sidecar for it with scan time $3.
scan_dir() {
  local dir=$1 mif=$2 when=$3
  mkdir -p "$dir"
  [ "$mif" = "$dir/orvfscan.mif" ] || cp "$mif" "$dir/orvfscan.mif"
  chmod 600 "$dir/orvfscan.mif"
  printf 'format=1\nhost_name=bench\nmachine_id=%s\nscan_start=%s\nreport=%s %s orvfscan.mif\n' \
    "$mid" "$when" \
    "$(stat -c %s "$dir/orvfscan.mif")" "$(sha256sum <"$dir/orvfscan.mif" | cut -d' ' -f1)" \
    >"$dir/orvhscan.txt"
  chmod 600 "$dir/orvhscan.txt"
}
# One machine id for all: each host is its own by its state folder.
mid=0123456789abcdef0123456789abcdef
stamp() { date -u -d "@$1" +%Y-%m-%dT%H:%M:%SZ; }

echo "== first push of $rows rows against \\copy of the same rows"
python3 bench/filelist.py "$rows" "$work/base.mif"
python3 bench/filelist.py "$rows" "$work/changed.mif" --changed 0.0833
scan_dir "$work/first" "$work/base.mif" "$(stamp 1700000000)"
"$ssinv" push --db "$db" --reports "$work/first" --state-dir "$work/first-state" --packages none >/dev/null
psql -c "\\copy (SELECT * FROM files) TO '$work/files.csv' CSV"
psql -c "\\copy hosts TO '$work/hosts.csv' CSV"
reset='TRUNCATE files, packages, scans, hosts'
cat >"$work/first.sh" <<EOF
#!/bin/sh
"$bin/psql" -X -q -d "$db" -c "$reset" && exec "$ssinv" push --db "$db" --reports "$work/first" \
  --state-dir "$work/first-state" --packages none >/dev/null
EOF
cat >"$work/copy.sh" <<EOF
#!/bin/sh
"$bin/psql" -X -q -d "$db" -c "$reset" -c "\\copy hosts FROM '$work/hosts.csv' CSV" \
  -c "\\copy files FROM '$work/files.csv' CSV"
EOF
chmod +x "$work/first.sh" "$work/copy.sh"
farm-bench -n "$runs" --timeout 1200 --vs "$work/copy.sh" -- "$work/first.sh"

echo "== a change push against a stored host of $rows rows"
# Scans of one host, the base list and the changed one in turn, each a
# second later: every push sends the change between the two.
psql -c "$reset"
scan_dir "$work/ch0" "$work/base.mif" "$(stamp 1700000000)"
"$ssinv" push --db "$db" --reports "$work/ch0" --state-dir "$work/ch-state" --packages none >/dev/null
# As autovacuum leaves rows stored a day before: hint bits set, the
# visibility map current (right after the load, the server's read of the
# host's rows goes through the heap: see README).
psql -c "VACUUM ANALYZE"
echo 0 >"$work/ch-count"
cat >"$work/change.sh" <<EOF
#!/bin/sh
n=\$((\$(cat "$work/ch-count") + 1)); echo \$n >"$work/ch-count"
if [ \$((n % 2)) = 1 ]; then src=changed; else src=base; fi
dir="$work/ch-\$src"
mkdir -p "\$dir"; [ -f "\$dir/orvfscan.mif" ] || cp "$work/\$src.mif" "\$dir/orvfscan.mif"
chmod 600 "\$dir/orvfscan.mif"
printf 'format=1\nhost_name=bench\nmachine_id=$mid\nscan_start=%s\nreport=%s %s orvfscan.mif\n' \
  "\$(date -u -d @\$((1700000000 + n)) +%Y-%m-%dT%H:%M:%SZ)" "\$(stat -c %s "\$dir/orvfscan.mif")" \
  "\$(cat "$work/\$src.sum")" >"\$dir/orvhscan.txt"
chmod 600 "\$dir/orvhscan.txt"
exec "$ssinv" push --db "$db" --reports "\$dir" --state-dir "$work/ch-state" --packages none --json >>"$work/change.out"
EOF
chmod +x "$work/change.sh"
for s in base changed; do sha256sum <"$work/$s.mif" | cut -d' ' -f1 >"$work/$s.sum"; done
farm-bench -n "$runs" --timeout 1200 -- "$work/change.sh"
tail -n1 "$work/change.out"
# The sidecar and shell around the push, timed alone.
cat >"$work/around.sh" <<EOF
#!/bin/sh
dir="$work/ch-base"
printf 'format=1\nhost_name=bench\nscan_start=%s\nreport=%s %s orvfscan.mif\n' \
  "\$(date -u +%Y-%m-%dT%H:%M:%SZ)" "\$(stat -c %s "\$dir/orvfscan.mif")" \
  "\$(cat "$work/base.sum")" >"$work/around.txt"
EOF
chmod +x "$work/around.sh"
farm-bench -n "$runs" -- "$work/around.sh"

echo "== $hosts hosts of $host_rows rows pushing their change at once"
psql -c "$reset"
python3 bench/filelist.py "$host_rows" "$work/hbase.mif"
python3 bench/filelist.py "$host_rows" "$work/hchanged.mif" --changed 0.833
for i in $(seq 1 "$hosts"); do
  scan_dir "$work/h$i/a" "$work/hbase.mif" "$(stamp 1700000000)"
  scan_dir "$work/h$i/b" "$work/hchanged.mif" "$(stamp 1700000100)"
  "$ssinv" push --db "$db" --reports "$work/h$i/a" --state-dir "$work/h$i/state" --packages none >/dev/null
done
psql -c "VACUUM ANALYZE"
start=$(date +%s.%N)
for i in $(seq 1 "$hosts"); do
  ( s=$(date +%s.%N)
    "$ssinv" push --db "$db" --reports "$work/h$i/b" --state-dir "$work/h$i/state" --packages none \
      --json >"$work/h$i/out.json"
    echo "$(date +%s.%N) - $s" | bc >"$work/h$i/secs" ) &
done
wait
end=$(date +%s.%N)
sent=0
for i in $(seq 1 "$hosts"); do
  o=$(cat "$work/h$i/out.json")
  opened=$(sed -n 's/.*"files":{"rows":[0-9]*,"opened":\([0-9]*\),"closed":\([0-9]*\)}.*/\1 \2/p' <<<"$o")
  [ -n "$opened" ] || { echo "host $i: $o" >&2; exit 1; }
  sent=$((sent + ${opened% *} + ${opened#* }))
done
wall=$(echo "$end - $start" | bc)
p95=$(cat "$work"/h*/secs | sort -n | awk '{a[NR]=$1} END {i=int(NR*0.95+0.999); print a[i]}')
printf 'hosts %d, rows sent %d (opened + closed), wall %.2f s: %.0f rows/s; push time p95 %.2f s, max %.2f s\n' \
  "$hosts" "$sent" "$wall" "$(echo "$sent / $wall" | bc -l)" "$p95" \
  "$(cat "$work"/h*/secs | sort -n | tail -n1)"
echo "file rows stored: $(psql -c "SELECT count(*) FROM files"), with their indexes" \
  "$(psql -c "SELECT pg_size_pretty(sum(pg_total_relation_size(inhrelid))) FROM pg_inherits WHERE inhparent = 'files'::regclass")"
