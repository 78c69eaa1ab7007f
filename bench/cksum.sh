#!/bin/sh
# cksum.sh: our CRC-32 and MD5 throughput beside other implementations on
# the same loads: `openssl speed -evp md5` and `openssl md5` on the data file
# for MD5, Python's zlib.crc32 for CRC-32, and OpenSSL's EVP MD5 and zlib's
# crc32 inside bench_cksum itself. Builds bench_cksum in BUILD_DIR if needed
# (its first run writes the 256 MiB data file there). Ours and theirs run
# alternately, ROUNDS times (default 5), and the best of each is compared,
# since a shared machine only ever makes a run slower.
#
# Usage: bench/cksum.sh BUILD_DIR
set -eu

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build=$1
src=$(cd "$(dirname "$0")/.." && pwd)

cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSSINV_BENCH=ON >/dev/null
cmake --build "$build" --target bench_cksum -j6 >/dev/null

exec python3 - "$build/bench/bench_cksum" "$build/bench/cksum-256m.dat" "${ROUNDS:-5}" <<'EOF'
import json, os, subprocess, sys, time, zlib

binary, data, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
MB = 1e6

def bench(*names, reps=1):
    """Best bytes per second of each named benchmark; with reps > 1 their
    repetitions run in random interleaving, so they share the same moments."""
    res = subprocess.run([binary, "--benchmark_filter=^(%s)$" % "|".join(names),
                          "--benchmark_min_time=0.3", "--benchmark_repetitions=%d" % reps,
                          "--benchmark_enable_random_interleaving=%s" % str(reps > 1).lower(),
                          "--benchmark_format=json"], capture_output=True, text=True)
    if res.returncode != 0:
        sys.exit("bench_cksum failed: " + res.stderr)
    best = {}
    for b in json.loads(res.stdout)["benchmarks"]:
        if b.get("run_type") == "iteration" and "error_message" not in b:
            best[b["run_name"]] = max(best.get(b["run_name"], 0), b["bytes_per_second"])
    return best

def openssl_speed(size):
    # Machine-readable output: "+F:<n>:md5:<bytes per second>".
    res = subprocess.run(["openssl", "speed", "-evp", "md5", "-mr", "-seconds", "1",
                          "-bytes", str(size)], capture_output=True, text=True, check=True)
    return float([l for l in res.stdout.splitlines() if l.startswith("+F:")][-1].split(":")[-1])

def openssl_md5_file():
    t = time.perf_counter()
    subprocess.run(["openssl", "md5", data], capture_output=True, check=True)
    return os.path.getsize(data) / (time.perf_counter() - t)

def py_crc32_mem(size):
    with open(data, "rb") as f:
        buf = f.read(size)
    n = max(1, (1 << 30) // size)
    t = time.perf_counter()
    c = 0
    for _ in range(n):
        c = zlib.crc32(buf, c)
    return n * size / (time.perf_counter() - t)

def py_crc32_file(read_size):
    buf = bytearray(read_size)
    view = memoryview(buf)
    total, c = 0, 0
    t = time.perf_counter()
    with open(data, "rb", buffering=0) as f:
        while True:
            got = f.readinto(buf)
            if not got:
                break
            c = zlib.crc32(view[:got], c)
            total += got
    return total / (time.perf_counter() - t)

# (load, our benchmark, what theirs is, how to measure theirs: a function or
# a reference benchmark in bench_cksum, target ratio)
rows = [
    ("MD5    memory 8 KiB", "BM_cksum_mem/md5/8192", "openssl speed -evp md5 -bytes 8192",
     lambda: openssl_speed(8192), 0.95),
    ("MD5    memory 1 MiB", "BM_cksum_mem/md5/1048576", "openssl speed -evp md5 -bytes 1048576",
     lambda: openssl_speed(1 << 20), 0.95),
    ("MD5    file 256 MiB", "BM_cksum_filep/md5", "openssl md5 FILE", openssl_md5_file, 0.95),
    ("CRC-32 memory 8 KiB", "BM_cksum_mem/crc32/8192", "python zlib.crc32 8 KiB",
     lambda: py_crc32_mem(8192), 0.9),
    ("CRC-32 memory 1 MiB", "BM_cksum_mem/crc32/1048576", "python zlib.crc32 1 MiB",
     lambda: py_crc32_mem(1 << 20), 0.9),
    ("CRC-32 file 256 MiB", "BM_cksum_filep/crc32", "python zlib.crc32, 8 KiB reads",
     lambda: py_crc32_file(8192), 0.9),
    # Our reads are 8 KiB by design; this shows what larger reads would gain.
    ("CRC-32 file 256 MiB", "BM_cksum_filep/crc32", "python zlib.crc32, 1 MiB reads",
     lambda: py_crc32_file(1 << 20), None),
    ("MD5    memory 1 MiB", "BM_cksum_mem/md5/1048576", "in-process OpenSSL EVP",
     "BM_ref_openssl_md5/1048576", 0.95),
    ("MD5    file 256 MiB", "BM_cksum_filep/md5", "in-process OpenSSL EVP, 8 KiB freads",
     "BM_ref_openssl_md5_file", 0.95),
    ("CRC-32 memory 1 MiB", "BM_cksum_mem/crc32/1048576", "in-process zlib crc32",
     "BM_ref_zlib_crc32/1048576", 0.9),
    ("CRC-32 file 256 MiB", "BM_cksum_filep/crc32", "in-process zlib crc32, 8 KiB freads",
     "BM_ref_zlib_crc32_file", 0.9),
]

bench("BM_cksum_filep/crc32")  # writes the data file on the first run
best = {}
for r in range(rounds):
    print("round %d of %d..." % (r + 1, rounds), file=sys.stderr)
    for i, (_, key, _, theirs, _) in enumerate(rows):
        if callable(theirs):
            mine, other = bench(key).get(key), theirs()
        else:
            got = bench(key, theirs, reps=3)
            mine, other = got.get(key), got.get(theirs)
        old = best.get(i, (0, 0))
        best[i] = (max(old[0], mine or 0), max(old[1], other or 0))

print("%-20s %10s %10s %7s  %s" % ("load", "ours MB/s", "theirs", "ratio", "theirs is"))
for i, (label, _, what, _, target) in enumerate(rows):
    mine, other = best[i]
    if not other:
        print("%-20s %10.0f %10s %7s  %s (not available)" % (label, mine / MB, "-", "-", what))
        continue
    ratio = mine / other
    if target is None:
        note = "information only"
    else:
        note = "ok, target %.2f" % target if ratio >= target else "BELOW target %.2f" % target
    print("%-20s %10.0f %10.0f %7.3f  %s (%s)" % (label, mine / MB, other / MB, ratio, what, note))
EOF
