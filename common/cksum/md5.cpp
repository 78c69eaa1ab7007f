/*
** md5.cpp: the MD5 engine of RFC 1321 behind the checksum dispatcher. The
** file holds the padding block and the little-endian conversions, then the
** four round steps and the block transform, then start, feed, finish and
** text. Input words and the digest are converted byte by byte, so every
** host gives the same digest.
*/
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <bit>

#include "common/cksum/cksum_int.h"
#include "ssinv/cksum.h"

namespace {

constexpr unsigned char PADDING[64] = {0x80};

void encode(unsigned char *bytes, const uint32_t *words, unsigned int length) {
  for (unsigned int i = 0, j = 0; j < length; i++, j += 4) {
    bytes[j] = (unsigned char)(words[i] & 0xFF);
    bytes[j + 1] = (unsigned char)((words[i] >> 8) & 0xFF);
    bytes[j + 2] = (unsigned char)((words[i] >> 16) & 0xFF);
    bytes[j + 3] = (unsigned char)((words[i] >> 24) & 0xFF);
  }
}

inline uint32_t load_le32(const unsigned char *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
         uint32_t(p[3]) << 24;
}

/* Word by word through load_le32: the compiler then sees a plain copy on
** little-endian hosts (written as one loop over bytes, it vectorises the
** byte shuffling instead). */
void decode(uint32_t *words, const unsigned char *bytes, unsigned int length) {
  for (unsigned int i = 0, j = 0; j < length; i++, j += 4)
    words[i] = load_le32(bytes + j);
}

/* Each step adds the message word and constant first and the round function
** last, with as much of the function as possible computed without b (the
** previous step's result): that keeps the chain from step to step short.
** G is added in two terms, which never share a set bit, so adding them is
** or-ing them, and c & ~d need not wait for b. */
inline void step_f(uint32_t &a, uint32_t b, uint32_t c, uint32_t d, uint32_t x,
                   int s, uint32_t t) {
  a += x + t;
  a += d ^ (b & (c ^ d));
  a = std::rotl(a, s) + b;
}

inline void step_g(uint32_t &a, uint32_t b, uint32_t c, uint32_t d, uint32_t x,
                   int s, uint32_t t) {
  a += x + t;
  a += c & ~d;
  a += b & d;
  a = std::rotl(a, s) + b;
}

inline void step_h(uint32_t &a, uint32_t b, uint32_t c, uint32_t d, uint32_t x,
                   int s, uint32_t t) {
  a += x + t;
  a += b ^ (c ^ d);
  a = std::rotl(a, s) + b;
}

inline void step_i(uint32_t &a, uint32_t b, uint32_t c, uint32_t d, uint32_t x,
                   int s, uint32_t t) {
  a += x + t;
  a += c ^ (b | ~d);
  a = std::rotl(a, s) + b;
}

}  // namespace

/* n blocks straight from the caller's bytes; the chaining words stay in
** registers from block to block. */
void md5_transform_blocks(uint32_t state[4], const unsigned char *data,
                          size_t n) {
  uint32_t sa = state[0], sb = state[1], sc = state[2], sd = state[3];
  for (; n > 0; n--, data += 64) {
    uint32_t a = sa, b = sb, c = sc, d = sd;
    uint32_t x[16];
    decode(x, data, 64);

    step_f(a, b, c, d, x[0], 7, 0xd76aa478);
    step_f(d, a, b, c, x[1], 12, 0xe8c7b756);
    step_f(c, d, a, b, x[2], 17, 0x242070db);
    step_f(b, c, d, a, x[3], 22, 0xc1bdceee);
    step_f(a, b, c, d, x[4], 7, 0xf57c0faf);
    step_f(d, a, b, c, x[5], 12, 0x4787c62a);
    step_f(c, d, a, b, x[6], 17, 0xa8304613);
    step_f(b, c, d, a, x[7], 22, 0xfd469501);
    step_f(a, b, c, d, x[8], 7, 0x698098d8);
    step_f(d, a, b, c, x[9], 12, 0x8b44f7af);
    step_f(c, d, a, b, x[10], 17, 0xffff5bb1);
    step_f(b, c, d, a, x[11], 22, 0x895cd7be);
    step_f(a, b, c, d, x[12], 7, 0x6b901122);
    step_f(d, a, b, c, x[13], 12, 0xfd987193);
    step_f(c, d, a, b, x[14], 17, 0xa679438e);
    step_f(b, c, d, a, x[15], 22, 0x49b40821);

    step_g(a, b, c, d, x[1], 5, 0xf61e2562);
    step_g(d, a, b, c, x[6], 9, 0xc040b340);
    step_g(c, d, a, b, x[11], 14, 0x265e5a51);
    step_g(b, c, d, a, x[0], 20, 0xe9b6c7aa);
    step_g(a, b, c, d, x[5], 5, 0xd62f105d);
    step_g(d, a, b, c, x[10], 9, 0x02441453);
    step_g(c, d, a, b, x[15], 14, 0xd8a1e681);
    step_g(b, c, d, a, x[4], 20, 0xe7d3fbc8);
    step_g(a, b, c, d, x[9], 5, 0x21e1cde6);
    step_g(d, a, b, c, x[14], 9, 0xc33707d6);
    step_g(c, d, a, b, x[3], 14, 0xf4d50d87);
    step_g(b, c, d, a, x[8], 20, 0x455a14ed);
    step_g(a, b, c, d, x[13], 5, 0xa9e3e905);
    step_g(d, a, b, c, x[2], 9, 0xfcefa3f8);
    step_g(c, d, a, b, x[7], 14, 0x676f02d9);
    step_g(b, c, d, a, x[12], 20, 0x8d2a4c8a);

    step_h(a, b, c, d, x[5], 4, 0xfffa3942);
    step_h(d, a, b, c, x[8], 11, 0x8771f681);
    step_h(c, d, a, b, x[11], 16, 0x6d9d6122);
    step_h(b, c, d, a, x[14], 23, 0xfde5380c);
    step_h(a, b, c, d, x[1], 4, 0xa4beea44);
    step_h(d, a, b, c, x[4], 11, 0x4bdecfa9);
    step_h(c, d, a, b, x[7], 16, 0xf6bb4b60);
    step_h(b, c, d, a, x[10], 23, 0xbebfbc70);
    step_h(a, b, c, d, x[13], 4, 0x289b7ec6);
    step_h(d, a, b, c, x[0], 11, 0xeaa127fa);
    step_h(c, d, a, b, x[3], 16, 0xd4ef3085);
    step_h(b, c, d, a, x[6], 23, 0x04881d05);
    step_h(a, b, c, d, x[9], 4, 0xd9d4d039);
    step_h(d, a, b, c, x[12], 11, 0xe6db99e5);
    step_h(c, d, a, b, x[15], 16, 0x1fa27cf8);
    step_h(b, c, d, a, x[2], 23, 0xc4ac5665);

    step_i(a, b, c, d, x[0], 6, 0xf4292244);
    step_i(d, a, b, c, x[7], 10, 0x432aff97);
    step_i(c, d, a, b, x[14], 15, 0xab9423a7);
    step_i(b, c, d, a, x[5], 21, 0xfc93a039);
    step_i(a, b, c, d, x[12], 6, 0x655b59c3);
    step_i(d, a, b, c, x[3], 10, 0x8f0ccc92);
    step_i(c, d, a, b, x[10], 15, 0xffeff47d);
    step_i(b, c, d, a, x[1], 21, 0x85845dd1);
    step_i(a, b, c, d, x[8], 6, 0x6fa87e4f);
    step_i(d, a, b, c, x[15], 10, 0xfe2ce6e0);
    step_i(c, d, a, b, x[6], 15, 0xa3014314);
    step_i(b, c, d, a, x[13], 21, 0x4e0811a1);
    step_i(a, b, c, d, x[4], 6, 0xf7537e82);
    step_i(d, a, b, c, x[11], 10, 0xbd3af235);
    step_i(c, d, a, b, x[2], 15, 0x2ad7d2bb);
    step_i(b, c, d, a, x[9], 21, 0xeb86d391);

    sa += a;
    sb += b;
    sc += c;
    sd += d;
  }
  state[0] = sa;
  state[1] = sb;
  state[2] = sc;
  state[3] = sd;
}

void md5_transform(uint32_t state[4], const unsigned char block[64]) {
  md5_transform_blocks(state, block, 1);
}

extern "C" void md5_init(md5_ctx *ctx) {
  ctx->count[0] = ctx->count[1] = 0;
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
}

extern "C" void md5_update(md5_ctx *ctx, const unsigned char *data,
                           uint32_t len) {
  if (len == 0) return;  // data may then be null, which memcpy must not see
  uint32_t index = (ctx->count[0] >> 3) & 0x3F;
  uint32_t bits = len << 3;
  ctx->count[0] += bits;
  if (ctx->count[0] < bits) ctx->count[1]++;
  ctx->count[1] += len >> 29;

  uint32_t part = 64 - index;
  uint32_t i = 0;
  if (len >= part) {
    memcpy(&ctx->buffer[index], data, part);
    md5_transform(ctx->state, ctx->buffer);
    uint32_t whole = (len - part) / 64;
    md5_transform_blocks(ctx->state, data + part, whole);
    i = part + whole * 64;
    index = 0;
  }
  if (len > i) memcpy(&ctx->buffer[index], data + i, len - i);
}

extern "C" void md5_final(md5_ctx *ctx, unsigned char result[16]) {
  unsigned char bits[8];
  encode(bits, ctx->count, 8);
  uint32_t index = (ctx->count[0] >> 3) & 0x3F;
  uint32_t pad = index < 56 ? 56 - index : 120 - index;
  md5_update(ctx, PADDING, pad);
  md5_update(ctx, bits, 8);
  encode(result, ctx->state, 16);
}

extern "C" int md5_tostr(char *out, const unsigned char result[16]) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; i++) {
    out[2 * i] = kHex[result[i] >> 4];
    out[2 * i + 1] = kHex[result[i] & 0xF];
  }
  out[32] = '\0';
  return 32;
}
