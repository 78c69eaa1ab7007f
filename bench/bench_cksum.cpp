/*
** bench_cksum.cpp: throughput of the checksum dispatcher, CRC-32 and MD5,
** over memory blocks of several sizes and through cksum_filep over a large
** file that stays in the page cache. When the build found them, zlib's
** crc32 and OpenSSL's MD5 run the same loads in the same process, so their
** figures and ours are measured side by side. The file holds the data
** set-up, then our benchmarks, then the reference ones.
*/
#include <benchmark/benchmark.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "bench/noise.h"
#include "ssinv/cksum.h"

#include <openssl/evp.h>
#include <zlib.h>

namespace {

constexpr int kCrc32 = 0;
constexpr int kMd5 = 1;
constexpr size_t kFileSize = size_t(256) << 20;
constexpr size_t kReadSize = 8192;

/* Deterministic noise, so every run and every tool sees the same bytes. */
const std::vector<unsigned char> &block() {
  static std::vector<unsigned char> b = [] {
    std::vector<unsigned char> v(size_t(1) << 20);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    fill_noise(v.data(), v.size(), x);
    return v;
  }();
  return b;
}

std::string data_path() {
  return std::string(SSINV_BENCH_DIR) + "/cksum-256m.dat";
}

/* Writes the large file once; later runs (and cksum.sh) reuse it. */
bool make_data_file() {
  std::string path = data_path();
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && size_t(st.st_size) == kFileSize)
    return true;
  FILE *fp = fopen(path.c_str(), "wb");
  if (fp == nullptr) return false;
  std::vector<unsigned char> buf(size_t(1) << 20);
  uint64_t x = 0x2545F4914F6CDD1Dull;
  bool ok = true;
  for (size_t done = 0; ok && done < kFileSize; done += buf.size()) {
    fill_noise(buf.data(), buf.size(), x);
    ok = fwrite(buf.data(), 1, buf.size(), fp) == buf.size();
  }
  return fclose(fp) == 0 && ok;
}

/* Opens the data file with its pages cached, or marks the state skipped. */
FILE *open_data_file(benchmark::State &state) {
  FILE *fp = make_data_file() ? fopen(data_path().c_str(), "rb") : nullptr;
  if (fp == nullptr) {
    state.SkipWithError("cannot create the data file");
    return nullptr;
  }
  char out[33];
  cksum_filep(kCrc32, out, fp);  // warms the page cache
  return fp;
}

void mem_sizes(benchmark::internal::Benchmark *b) {
  for (int64_t n : {64, 1024, 8192, 65536, 1 << 20}) b->Arg(n);
}

void BM_cksum_mem(benchmark::State &state, int num) {
  const unsigned char *p = block().data();
  uint32_t n = uint32_t(state.range(0));
  char out[33];
  for (auto _ : state) {
    benchmark::DoNotOptimize(cksum_mem_simple(num, out, p, n));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK_CAPTURE(BM_cksum_mem, crc32, kCrc32)->Apply(mem_sizes);
BENCHMARK_CAPTURE(BM_cksum_mem, md5, kMd5)->Apply(mem_sizes);

void BM_cksum_filep(benchmark::State &state, int num) {
  FILE *fp = open_data_file(state);
  if (fp == nullptr) return;
  char out[33];
  for (auto _ : state) {
    rewind(fp);
    benchmark::DoNotOptimize(cksum_filep(num, out, fp));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
  fclose(fp);
}
BENCHMARK_CAPTURE(BM_cksum_filep, crc32, kCrc32)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_cksum_filep, md5, kMd5)->Unit(benchmark::kMillisecond);

void BM_ref_zlib_crc32(benchmark::State &state) {
  const unsigned char *p = block().data();
  uInt n = uInt(state.range(0));
  for (auto _ : state)
    benchmark::DoNotOptimize(crc32(crc32(0, nullptr, 0), p, n));
  state.SetBytesProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_ref_zlib_crc32)->Apply(mem_sizes);

void BM_ref_zlib_crc32_file(benchmark::State &state) {
  FILE *fp = open_data_file(state);
  if (fp == nullptr) return;
  unsigned char buf[kReadSize];
  for (auto _ : state) {
    rewind(fp);
    uLong c = crc32(0, nullptr, 0);
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, fp)) > 0)
      c = crc32(c, buf, uInt(got));
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
  fclose(fp);
}
BENCHMARK(BM_ref_zlib_crc32_file)->Unit(benchmark::kMillisecond);

void BM_ref_openssl_md5(benchmark::State &state) {
  const unsigned char *p = block().data();
  size_t n = size_t(state.range(0));
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len;
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    EVP_DigestUpdate(ctx, p, n);
    EVP_DigestFinal_ex(ctx, md, &len);
    benchmark::DoNotOptimize(md);
  }
  EVP_MD_CTX_free(ctx);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_ref_openssl_md5)->Apply(mem_sizes);

void BM_ref_openssl_md5_file(benchmark::State &state) {
  FILE *fp = open_data_file(state);
  if (fp == nullptr) return;
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  unsigned char buf[kReadSize];
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len;
  for (auto _ : state) {
    rewind(fp);
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, fp)) > 0)
      EVP_DigestUpdate(ctx, buf, got);
    EVP_DigestFinal_ex(ctx, md, &len);
    benchmark::DoNotOptimize(md);
  }
  EVP_MD_CTX_free(ctx);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
  fclose(fp);
}
BENCHMARK(BM_ref_openssl_md5_file)->Unit(benchmark::kMillisecond);

}  // namespace
