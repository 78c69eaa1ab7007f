/*
** sha256.cpp: the SHA-256 engine of FIPS 180-4 behind the checksum
** dispatcher. The file holds the round constants, the portable block
** kernel (the reference for the SHA-NI one), then start, feed, finish and
** text. The blocks go through the kernel the dispatch table chose, so a
** CPU with the SHA extensions uses them; words are converted byte by byte,
** so every host gives the same digest.
*/
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <bit>

#include "common/cksum/cksum_int.h"
#include "common/cksum/cksum_kern.h"

namespace {

constexpr uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

inline uint32_t load_be32(const unsigned char *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 |
         uint32_t(p[3]);
}

inline void store_be32(unsigned char *p, uint32_t v) {
  p[0] = (unsigned char)(v >> 24);
  p[1] = (unsigned char)(v >> 16);
  p[2] = (unsigned char)(v >> 8);
  p[3] = (unsigned char)v;
}

inline uint32_t bsig0(uint32_t x) {
  return std::rotr(x, 2) ^ std::rotr(x, 13) ^ std::rotr(x, 22);
}
inline uint32_t bsig1(uint32_t x) {
  return std::rotr(x, 6) ^ std::rotr(x, 11) ^ std::rotr(x, 25);
}
inline uint32_t ssig0(uint32_t x) {
  return std::rotr(x, 7) ^ std::rotr(x, 18) ^ (x >> 3);
}
inline uint32_t ssig1(uint32_t x) {
  return std::rotr(x, 17) ^ std::rotr(x, 19) ^ (x >> 10);
}

/* One round; the caller rotates the names instead of moving eight words.
** The sums are ordered so that the longest term, bsig1(e), comes last. */
inline void round(uint32_t a, uint32_t b, uint32_t c, uint32_t &d, uint32_t e,
                  uint32_t f, uint32_t g, uint32_t &h, uint32_t kw) {
  uint32_t t1 = h + kw + (g ^ (e & (f ^ g)));
  t1 += bsig1(e);
  d += t1;
  h = t1 + ((a & b) | (c & (a | b))) + bsig0(a);
}

/* The schedule is kept as sixteen words, each rewritten as the rounds need
** it, rather than as all sixty-four. Unrolled, so every index is a
** constant. Inlined into each kernel, so that each is compiled for its own
** target. */
[[gnu::always_inline]] inline void blocks(uint32_t state[8],
                                          const unsigned char *data, size_t n) {
  for (; n > 0; n--, data += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; i++) w[i] = load_be32(data + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
#pragma GCC unroll 8
    for (int t = 0; t < 64; t += 8) {
      if (t >= 16)
#pragma GCC unroll 8
        for (int i = 0; i < 8; i++) {
          int j = (t + i) & 15;
          w[j] += ssig1(w[(j + 14) & 15]) + w[(j + 9) & 15] +
                  ssig0(w[(j + 1) & 15]);
        }
      const uint32_t *k = sha256_k + t;
      const uint32_t *x = w + (t & 15);
      round(a, b, c, d, e, f, g, h, k[0] + x[0]);
      round(h, a, b, c, d, e, f, g, k[1] + x[1]);
      round(g, h, a, b, c, d, e, f, k[2] + x[2]);
      round(f, g, h, a, b, c, d, e, k[3] + x[3]);
      round(e, f, g, h, a, b, c, d, k[4] + x[4]);
      round(d, e, f, g, h, a, b, c, k[5] + x[5]);
      round(c, d, e, f, g, h, a, b, k[6] + x[6]);
      round(b, c, d, e, f, g, h, a, k[7] + x[7]);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

}  // namespace

const uint32_t sha256_k[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1,
    0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3,
    0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
    0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147,
    0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
    0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
    0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
    0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

void sha256_kern_portable(uint32_t state[8], const unsigned char *data,
                          size_t n) {
  blocks(state, data, n);
}

#ifdef CKSUM_KERN_X86
/* The same code with BMI2's rorx, a rotation that keeps its source: 1.2
** times as fast on AMD Zen 3. */
__attribute__((target("bmi2"))) void sha256_kern_bmi2(uint32_t state[8],
                                                      const unsigned char *data,
                                                      size_t n) {
  blocks(state, data, n);
}
#endif

void sha256_transform_blocks(uint32_t state[8], const unsigned char *data,
                             size_t n) {
  if (n > 0) sha256_kern()(state, data, n);
}

void sha256_init(sha256_ctx *ctx) {
  memcpy(ctx->state, kInit, sizeof kInit);
  ctx->count = 0;
}

void sha256_update(sha256_ctx *ctx, const unsigned char *data, uint32_t len) {
  if (len == 0) return;  // data may then be null, which memcpy must not see
  size_t index = size_t(ctx->count & 63);
  ctx->count += len;
  size_t part = 64 - index;
  size_t i = 0;
  if (len >= part) {
    if (index != 0) {
      memcpy(ctx->buffer + index, data, part);
      sha256_transform_blocks(ctx->state, ctx->buffer, 1);
      i = part;
    }
    size_t whole = (len - i) / 64;
    sha256_transform_blocks(ctx->state, data + i, whole);
    i += whole * 64;
    index = 0;
  }
  if (len > i) memcpy(ctx->buffer + index, data + i, len - i);
}

/* The padding goes into a copy, so the context is left as it is. */
void sha256_final(const sha256_ctx *ctx, unsigned char result[32]) {
  uint32_t st[8];
  memcpy(st, ctx->state, sizeof st);
  unsigned char tail[128] = {};
  size_t index = size_t(ctx->count & 63);
  memcpy(tail, ctx->buffer, index);
  tail[index] = 0x80;
  size_t end = index < 56 ? 64 : 128;
  uint64_t bits = ctx->count << 3;
  for (int i = 0; i < 8; i++)
    tail[end - 1 - i] = (unsigned char)(bits >> (8 * i));
  sha256_transform_blocks(st, tail, end / 64);
  for (int i = 0; i < 8; i++) store_be32(result + 4 * i, st[i]);
}

int sha256_tostr(char *out, const unsigned char result[32]) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 32; i++) {
    out[2 * i] = kHex[result[i] >> 4];
    out[2 * i + 1] = kHex[result[i] & 0xF];
  }
  out[64] = '\0';
  return 64;
}
