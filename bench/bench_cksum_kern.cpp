/*
** bench_cksum_kern.cpp: the checksum kernels side by side with zlib and
** OpenSSL in one process: CRC-32 over 1 MiB in memory under each kernel,
** CRC-32 of a 1 GiB file kept in the page cache through cksum_file against
** zlib reading 1 MiB blocks, and MD5 of many 64 KiB messages through the
** lanes under each kernel against one message at a time. The file holds
** the data set-up, then the CRC-32 loads, then the MD5 loads.
*/
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/cksum/cksum_kern.h"
#include "common/cksum/md5x.h"
#include "bench/noise.h"
#include "ssinv/cksum.h"

#include <openssl/evp.h>
#include <zlib.h>

namespace {

constexpr size_t kMiB = size_t(1) << 20;
constexpr size_t kFileSize = size_t(1) << 30;
constexpr size_t kMsgSize = 64 * 1024;
constexpr size_t kMsgs = 256;  // 16 MiB: more than the caches hold

const std::vector<unsigned char> &noise(size_t n) {
  static std::vector<unsigned char> b;
  if (b.size() < n) {
    b.resize(n);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    fill_noise(b.data(), n, x);
  }
  return b;
}

std::string data_path() {
  return std::string(SSINV_BENCH_DIR) + "/cksum-1g.dat";
}

/* Written once and reused; read once here so its pages are cached. */
bool ready_data_file() {
  std::string path = data_path();
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || size_t(st.st_size) != kFileSize) {
    FILE *fp = fopen(path.c_str(), "wb");
    if (fp == nullptr) return false;
    const auto &b = noise(kMiB);
    bool ok = true;
    for (size_t done = 0; ok && done < kFileSize; done += kMiB)
      ok = fwrite(b.data(), 1, kMiB, fp) == kMiB;
    if (fclose(fp) != 0 || !ok) return false;
  }
  char out[33];
  return cksum_file(0, out, path.c_str()) != nullptr;
}

/* Runs the body with the kernel forced; skipped where the CPU lacks it. */
template <typename Body>
void with_kern(benchmark::State &state, cksum_kern_id id, Body body) {
  if (!cksum_kern_force(id)) {
    state.SkipWithError("this CPU cannot run the kernel");
    return;
  }
  body();
  cksum_kern_reset();
}

// ---------------------------------------------------------------------------
// CRC-32

void BM_crc32_mem_1m(benchmark::State &state, cksum_kern_id id) {
  const unsigned char *p = noise(kMiB).data();
  char out[33];
  with_kern(state, id, [&] {
    for (auto _ : state)
      benchmark::DoNotOptimize(cksum_mem_simple(0, out, p, kMiB));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kMiB));
  });
}
BENCHMARK_CAPTURE(BM_crc32_mem_1m, portable, CKSUM_KERN_CRC32_PORTABLE);
BENCHMARK_CAPTURE(BM_crc32_mem_1m, pclmul, CKSUM_KERN_CRC32_PCLMUL);
BENCHMARK_CAPTURE(BM_crc32_mem_1m, vpclmul, CKSUM_KERN_CRC32_VPCLMUL);
BENCHMARK_CAPTURE(BM_crc32_mem_1m, vpclmul512, CKSUM_KERN_CRC32_VPCLMUL512);

void BM_crc32_file_1g(benchmark::State &state) {
  if (!ready_data_file()) {
    state.SkipWithError("cannot create the data file");
    return;
  }
  std::string path = data_path();
  char out[33];
  for (auto _ : state)
    benchmark::DoNotOptimize(cksum_file(0, out, path.c_str()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
  state.SetLabel(cksum_kern_name(cksum_kern_used(CKSUM_KERN_CRC32_PORTABLE)));
}
BENCHMARK(BM_crc32_file_1g)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ref_zlib_crc32_mem_1m(benchmark::State &state) {
  const unsigned char *p = noise(kMiB).data();
  for (auto _ : state)
    benchmark::DoNotOptimize(crc32(crc32(0, nullptr, 0), p, uInt(kMiB)));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kMiB));
}
BENCHMARK(BM_ref_zlib_crc32_mem_1m);

void BM_ref_zlib_crc32_file_1g(benchmark::State &state) {
  if (!ready_data_file()) {
    state.SkipWithError("cannot create the data file");
    return;
  }
  // On a cache line's start, as cksum_file's (see crcfile_drv.cpp).
  std::vector<unsigned char> mem(kMiB + 64);
  unsigned char *buf = mem.data() + (64 - uintptr_t(mem.data()) % 64) % 64;
  for (auto _ : state) {
    int fd = open(data_path().c_str(), O_RDONLY);
    uLong c = crc32(0, nullptr, 0);
    ssize_t got;
    while ((got = read(fd, buf, kMiB)) > 0) c = crc32(c, buf, uInt(got));
    close(fd);
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}
BENCHMARK(BM_ref_zlib_crc32_file_1g)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---------------------------------------------------------------------------
// MD5

/* Every message through the first lanes of the context, each lane refilled
** with the next message as soon as it is done, each message fed whole. */
void hash_all_in_lanes(const unsigned char *base, size_t count, size_t size,
                       int lanes) {
  md5x_ctx x;
  md5x_init(&x);
  size_t next = 0, finished = 0;
  unsigned char digest[16];
  while (finished < count) {
    for (int l = 0; l < lanes; l++) {
      if (md5x_done(&x) >> l & 1) {
        md5x_digest(&x, l, digest);
        benchmark::DoNotOptimize(digest);
        finished++;
      }
      if ((md5x_idle(&x) >> l & 1) && next < count) {
        md5x_open(&x, l);
        md5x_feed(&x, l, base + next * size, size);
        md5x_close(&x, l);
        next++;
      }
    }
    md5x_run(&x);
  }
}

void BM_md5x_64k(benchmark::State &state, cksum_kern_id id, int lanes) {
  const unsigned char *p = noise(kMsgs * kMsgSize).data();
  with_kern(state, id, [&] {
    for (auto _ : state) hash_all_in_lanes(p, kMsgs, kMsgSize, lanes);
    state.SetBytesProcessed(int64_t(state.iterations()) *
                            int64_t(kMsgs * kMsgSize));
  });
}
BENCHMARK_CAPTURE(BM_md5x_64k, portable, CKSUM_KERN_MD5X_PORTABLE, MD5X_LANES)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_md5x_64k, avx2, CKSUM_KERN_MD5X_AVX2, MD5X_LANES)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_md5x_64k, avx512, CKSUM_KERN_MD5X_AVX512, MD5X_LANES)
    ->Unit(benchmark::kMillisecond);
// Half the lanes: one group, to show what interleaving the two gains.
BENCHMARK_CAPTURE(BM_md5x_64k, avx2_one_group, CKSUM_KERN_MD5X_AVX2,
                  MD5X_LANES / 2)
    ->Unit(benchmark::kMillisecond);

void BM_md5_64k_each(benchmark::State &state) {
  const unsigned char *p = noise(kMsgs * kMsgSize).data();
  char out[33];
  for (auto _ : state)
    for (size_t i = 0; i < kMsgs; i++)
      benchmark::DoNotOptimize(
          cksum_mem_simple(1, out, p + i * kMsgSize, kMsgSize));
  state.SetBytesProcessed(int64_t(state.iterations()) *
                          int64_t(kMsgs * kMsgSize));
}
BENCHMARK(BM_md5_64k_each)->Unit(benchmark::kMillisecond);

void BM_ref_openssl_md5_64k_each(benchmark::State &state) {
  const unsigned char *p = noise(kMsgs * kMsgSize).data();
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len;
  for (auto _ : state) {
    for (size_t i = 0; i < kMsgs; i++) {
      EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
      EVP_DigestUpdate(ctx, p + i * kMsgSize, kMsgSize);
      EVP_DigestFinal_ex(ctx, md, &len);
      benchmark::DoNotOptimize(md);
    }
  }
  EVP_MD_CTX_free(ctx);
  state.SetBytesProcessed(int64_t(state.iterations()) *
                          int64_t(kMsgs * kMsgSize));
}
BENCHMARK(BM_ref_openssl_md5_64k_each)->Unit(benchmark::kMillisecond);

}  // namespace
