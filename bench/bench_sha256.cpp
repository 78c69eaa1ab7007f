/*
** bench_sha256.cpp: the SHA-256 kernels side by side with OpenSSL in one
** process, one thread: one stream over 1 MiB in memory under each
** single-stream kernel, and many 64 KiB messages through the lanes under
** each lane kernel against one message at a time (ours and OpenSSL's), the
** aggregate bytes per second being what a scan of many small files gets.
** The file holds the data set-up, then the single-stream loads, then the
** lane loads.
*/
#include <benchmark/benchmark.h>
#include <stdint.h>

#include <vector>

#include "bench/noise.h"
#include "common/cksum/cksum_kern.h"
#include "common/cksum/sha256x.h"
#include "ssinv/cksum.h"

#include <openssl/evp.h>

namespace {

constexpr int kSha256 = 2;
constexpr size_t kMiB = size_t(1) << 20;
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

/* OpenSSL's digest of each message in turn. */
void openssl_each(const unsigned char *p, size_t count, size_t size) {
  static EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len;
  for (size_t i = 0; i < count; i++) {
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx, p + i * size, size);
    EVP_DigestFinal_ex(ctx, md, &len);
    benchmark::DoNotOptimize(md);
  }
}

// ---------------------------------------------------------------------------
// One stream

void BM_sha256_mem_1m(benchmark::State &state, cksum_kern_id id) {
  const unsigned char *p = noise(kMiB).data();
  char out[65];
  with_kern(state, id, [&] {
    for (auto _ : state)
      benchmark::DoNotOptimize(cksum_mem_simple(kSha256, out, p, kMiB));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kMiB));
  });
}
BENCHMARK_CAPTURE(BM_sha256_mem_1m, portable, CKSUM_KERN_SHA256_PORTABLE);
BENCHMARK_CAPTURE(BM_sha256_mem_1m, bmi2, CKSUM_KERN_SHA256_BMI2);
BENCHMARK_CAPTURE(BM_sha256_mem_1m, shani, CKSUM_KERN_SHA256_SHANI);

void BM_ref_openssl_sha256_mem_1m(benchmark::State &state) {
  const unsigned char *p = noise(kMiB).data();
  for (auto _ : state) openssl_each(p, 1, kMiB);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kMiB));
}
BENCHMARK(BM_ref_openssl_sha256_mem_1m);

// ---------------------------------------------------------------------------
// Many messages

/* Every message through the first lanes of the context, each lane refilled
** with the next message as soon as it is done, each message fed whole. */
void hash_all_in_lanes(const unsigned char *base, size_t count, size_t size,
                       int lanes) {
  sha256x_ctx x;
  sha256x_init(&x);
  size_t next = 0, finished = 0;
  unsigned char digest[32];
  while (finished < count) {
    for (int l = 0; l < lanes; l++) {
      if (sha256x_done(&x) >> l & 1) {
        sha256x_digest(&x, l, digest);
        benchmark::DoNotOptimize(digest);
        finished++;
      }
      if ((sha256x_idle(&x) >> l & 1) && next < count) {
        sha256x_open(&x, l);
        sha256x_feed(&x, l, base + next * size, size);
        sha256x_close(&x, l);
        next++;
      }
    }
    sha256x_run(&x);
  }
}

void BM_sha256x_64k(benchmark::State &state, cksum_kern_id id, int lanes) {
  const unsigned char *p = noise(kMsgs * kMsgSize).data();
  with_kern(state, id, [&] {
    for (auto _ : state) hash_all_in_lanes(p, kMsgs, kMsgSize, lanes);
    state.SetBytesProcessed(int64_t(state.iterations()) *
                            int64_t(kMsgs * kMsgSize));
  });
}
BENCHMARK_CAPTURE(BM_sha256x_64k, portable, CKSUM_KERN_SHA256X_PORTABLE,
                  SHA256X_LANES)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_sha256x_64k, avx2, CKSUM_KERN_SHA256X_AVX2, SHA256X_LANES)
    ->Unit(benchmark::kMillisecond);
// Half the lanes: one AVX2 register group.
BENCHMARK_CAPTURE(BM_sha256x_64k, avx2_eight, CKSUM_KERN_SHA256X_AVX2,
                  SHA256X_LANES / 2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_sha256x_64k, avx512, CKSUM_KERN_SHA256X_AVX512,
                  SHA256X_LANES)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_sha256x_64k, shani, CKSUM_KERN_SHA256X_SHANI,
                  SHA256X_LANES)
    ->Unit(benchmark::kMillisecond);
// Two lanes: one interleaved SHA-NI pair and nothing else.
BENCHMARK_CAPTURE(BM_sha256x_64k, shani_two, CKSUM_KERN_SHA256X_SHANI, 2)
    ->Unit(benchmark::kMillisecond);

/* One message after the other through the dispatcher, on the single-stream
** kernel the table chose. */
void BM_sha256_64k_each(benchmark::State &state) {
  const unsigned char *p = noise(kMsgs * kMsgSize).data();
  char out[65];
  for (auto _ : state)
    for (size_t i = 0; i < kMsgs; i++)
      benchmark::DoNotOptimize(
          cksum_mem_simple(kSha256, out, p + i * kMsgSize, kMsgSize));
  state.SetBytesProcessed(int64_t(state.iterations()) *
                          int64_t(kMsgs * kMsgSize));
  state.SetLabel(cksum_kern_name(cksum_kern_used(CKSUM_KERN_SHA256_PORTABLE)));
}
BENCHMARK(BM_sha256_64k_each)->Unit(benchmark::kMillisecond);

void BM_ref_openssl_sha256_64k_each(benchmark::State &state) {
  const unsigned char *p = noise(kMsgs * kMsgSize).data();
  for (auto _ : state) openssl_each(p, kMsgs, kMsgSize);
  state.SetBytesProcessed(int64_t(state.iterations()) *
                          int64_t(kMsgs * kMsgSize));
}
BENCHMARK(BM_ref_openssl_sha256_64k_each)->Unit(benchmark::kMillisecond);

}  // namespace
