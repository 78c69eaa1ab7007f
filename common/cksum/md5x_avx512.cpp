/*
** md5x_avx512.cpp: the AVX-512 kernel of the multi-message MD5 engine: all
** sixteen lanes, word w of every lane in one 512-bit register. Each
** block's sixteen words come from one 64-byte load per lane and a 16x16
** transpose; the round functions are one vpternlogd each and the rotations
** one vprold. The file holds the transpose, the step and the kernel; every
** function carries the target attribute, so the library still builds for
** the x86-64 baseline and needs AVX-512F only.
*/
#include "common/cksum/cksum_kern.h"

#ifdef CKSUM_KERN_X86

// GCC 12's AVX-512 headers start some values from an undefined register,
// which -Wmaybe-uninitialized takes for a read of an unset variable.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

namespace {

#define MD5X_TGT __attribute__((target("avx512f")))

using v16 = __m512i;

MD5X_TGT inline v16 add(v16 a, v16 b) { return _mm512_add_epi32(a, b); }

/* Rows r[l] (the block of lane l) into columns w[i] (word i of every
** lane): pairs of words, then quads, then 128-bit pieces across registers. */
MD5X_TGT inline void transpose(const v16 r[16], v16 w[16]) {
  v16 t[16], u[16];
  for (int i = 0; i < 16; i += 2) {
    t[i] = _mm512_unpacklo_epi32(r[i], r[i + 1]);
    t[i + 1] = _mm512_unpackhi_epi32(r[i], r[i + 1]);
  }
  // u[4k + j], piece c: word 4c + j of lanes 4k to 4k + 3.
  for (int i = 0; i < 16; i += 4) {
    u[i] = _mm512_unpacklo_epi64(t[i], t[i + 2]);
    u[i + 1] = _mm512_unpackhi_epi64(t[i], t[i + 2]);
    u[i + 2] = _mm512_unpacklo_epi64(t[i + 1], t[i + 3]);
    u[i + 3] = _mm512_unpackhi_epi64(t[i + 1], t[i + 3]);
  }
  for (int j = 0; j < 4; j++) {
    v16 a = _mm512_shuffle_i32x4(u[j], u[4 + j], 0x44);
    v16 b = _mm512_shuffle_i32x4(u[j], u[4 + j], 0xEE);
    v16 c = _mm512_shuffle_i32x4(u[8 + j], u[12 + j], 0x44);
    v16 d = _mm512_shuffle_i32x4(u[8 + j], u[12 + j], 0xEE);
    w[j] = _mm512_shuffle_i32x4(a, c, 0x88);
    w[4 + j] = _mm512_shuffle_i32x4(a, c, 0xDD);
    w[8 + j] = _mm512_shuffle_i32x4(b, d, 0x88);
    w[12 + j] = _mm512_shuffle_i32x4(b, d, 0xDD);
  }
}

MD5X_TGT inline void load_block(const unsigned char *const *ptr, size_t off,
                                v16 x[16]) {
  v16 r[16];
  for (int l = 0; l < 16; l++) r[l] = _mm512_loadu_si512(ptr[l] + off);
  transpose(r, x);
}

/* Truth tables of F (b ? c : d), G (d ? b : c), H (b ^ c ^ d) and
** I (c ^ (b | ~d)), indexed by b, c, d as bits 2, 1, 0. */
enum kind : int { F = 0xCA, G = 0xE4, H = 0x96, I = 0x39 };

template <kind K, int S>
MD5X_TGT inline void step(v16 &a, v16 b, v16 c, v16 d, const v16 x[16], int k,
                          uint32_t t) {
  v16 s = add(a, add(x[k], _mm512_set1_epi32(int(t))));
  s = add(s, _mm512_ternarylogic_epi32(b, c, d, K));
  a = add(_mm512_rol_epi32(s, S), b);
}

MD5X_TGT inline void rounds(v16 &a, v16 &b, v16 &c, v16 &d, const v16 x[16]) {
  step<F, 7>(a, b, c, d, x, 0, 0xd76aa478);
  step<F, 12>(d, a, b, c, x, 1, 0xe8c7b756);
  step<F, 17>(c, d, a, b, x, 2, 0x242070db);
  step<F, 22>(b, c, d, a, x, 3, 0xc1bdceee);
  step<F, 7>(a, b, c, d, x, 4, 0xf57c0faf);
  step<F, 12>(d, a, b, c, x, 5, 0x4787c62a);
  step<F, 17>(c, d, a, b, x, 6, 0xa8304613);
  step<F, 22>(b, c, d, a, x, 7, 0xfd469501);
  step<F, 7>(a, b, c, d, x, 8, 0x698098d8);
  step<F, 12>(d, a, b, c, x, 9, 0x8b44f7af);
  step<F, 17>(c, d, a, b, x, 10, 0xffff5bb1);
  step<F, 22>(b, c, d, a, x, 11, 0x895cd7be);
  step<F, 7>(a, b, c, d, x, 12, 0x6b901122);
  step<F, 12>(d, a, b, c, x, 13, 0xfd987193);
  step<F, 17>(c, d, a, b, x, 14, 0xa679438e);
  step<F, 22>(b, c, d, a, x, 15, 0x49b40821);

  step<G, 5>(a, b, c, d, x, 1, 0xf61e2562);
  step<G, 9>(d, a, b, c, x, 6, 0xc040b340);
  step<G, 14>(c, d, a, b, x, 11, 0x265e5a51);
  step<G, 20>(b, c, d, a, x, 0, 0xe9b6c7aa);
  step<G, 5>(a, b, c, d, x, 5, 0xd62f105d);
  step<G, 9>(d, a, b, c, x, 10, 0x02441453);
  step<G, 14>(c, d, a, b, x, 15, 0xd8a1e681);
  step<G, 20>(b, c, d, a, x, 4, 0xe7d3fbc8);
  step<G, 5>(a, b, c, d, x, 9, 0x21e1cde6);
  step<G, 9>(d, a, b, c, x, 14, 0xc33707d6);
  step<G, 14>(c, d, a, b, x, 3, 0xf4d50d87);
  step<G, 20>(b, c, d, a, x, 8, 0x455a14ed);
  step<G, 5>(a, b, c, d, x, 13, 0xa9e3e905);
  step<G, 9>(d, a, b, c, x, 2, 0xfcefa3f8);
  step<G, 14>(c, d, a, b, x, 7, 0x676f02d9);
  step<G, 20>(b, c, d, a, x, 12, 0x8d2a4c8a);

  step<H, 4>(a, b, c, d, x, 5, 0xfffa3942);
  step<H, 11>(d, a, b, c, x, 8, 0x8771f681);
  step<H, 16>(c, d, a, b, x, 11, 0x6d9d6122);
  step<H, 23>(b, c, d, a, x, 14, 0xfde5380c);
  step<H, 4>(a, b, c, d, x, 1, 0xa4beea44);
  step<H, 11>(d, a, b, c, x, 4, 0x4bdecfa9);
  step<H, 16>(c, d, a, b, x, 7, 0xf6bb4b60);
  step<H, 23>(b, c, d, a, x, 10, 0xbebfbc70);
  step<H, 4>(a, b, c, d, x, 13, 0x289b7ec6);
  step<H, 11>(d, a, b, c, x, 0, 0xeaa127fa);
  step<H, 16>(c, d, a, b, x, 3, 0xd4ef3085);
  step<H, 23>(b, c, d, a, x, 6, 0x04881d05);
  step<H, 4>(a, b, c, d, x, 9, 0xd9d4d039);
  step<H, 11>(d, a, b, c, x, 12, 0xe6db99e5);
  step<H, 16>(c, d, a, b, x, 15, 0x1fa27cf8);
  step<H, 23>(b, c, d, a, x, 2, 0xc4ac5665);

  step<I, 6>(a, b, c, d, x, 0, 0xf4292244);
  step<I, 10>(d, a, b, c, x, 7, 0x432aff97);
  step<I, 15>(c, d, a, b, x, 14, 0xab9423a7);
  step<I, 21>(b, c, d, a, x, 5, 0xfc93a039);
  step<I, 6>(a, b, c, d, x, 12, 0x655b59c3);
  step<I, 10>(d, a, b, c, x, 3, 0x8f0ccc92);
  step<I, 15>(c, d, a, b, x, 10, 0xffeff47d);
  step<I, 21>(b, c, d, a, x, 1, 0x85845dd1);
  step<I, 6>(a, b, c, d, x, 8, 0x6fa87e4f);
  step<I, 10>(d, a, b, c, x, 15, 0xfe2ce6e0);
  step<I, 15>(c, d, a, b, x, 6, 0xa3014314);
  step<I, 21>(b, c, d, a, x, 13, 0x4e0811a1);
  step<I, 6>(a, b, c, d, x, 4, 0xf7537e82);
  step<I, 10>(d, a, b, c, x, 11, 0xbd3af235);
  step<I, 15>(c, d, a, b, x, 2, 0x2ad7d2bb);
  step<I, 21>(b, c, d, a, x, 9, 0xeb86d391);
}

}  // namespace

/* Lanes outside mask run too (their pointers are readable): one register
** costs the same for one lane as for sixteen. */
MD5X_TGT void md5x_kern_avx512(uint32_t state[4][MD5X_LANES],
                               const unsigned char *const ptr[MD5X_LANES],
                               unsigned, size_t n) {
  static_assert(MD5X_LANES == 16, "one register of sixteen lanes");
  v16 s[4];
  for (int w = 0; w < 4; w++) s[w] = _mm512_loadu_si512(state[w]);
  for (size_t off = 0; n > 0; n--, off += 64) {
    v16 x[16];
    load_block(ptr, off, x);
    v16 a = s[0], b = s[1], c = s[2], d = s[3];
    rounds(a, b, c, d, x);
    s[0] = add(s[0], a);
    s[1] = add(s[1], b);
    s[2] = add(s[2], c);
    s[3] = add(s[3], d);
  }
  for (int w = 0; w < 4; w++) _mm512_storeu_si512(state[w], s[w]);
}

#endif
