/*
** md5x_avx2.cpp: the AVX2 kernel of the multi-message MD5 engine: two
** groups of eight lanes, word w of a group's lanes in one 256-bit register.
** Each block's sixteen words are gathered by two 8x8 transposes of the
** lanes' rows, then the 64 steps of RFC 1321 run on all lanes at once, the
** two groups interleaved step by step: one group's chain of dependent steps
** leaves most of the vector units idle. The file holds the transpose, the
** four step kinds and the kernel; every function carries the target
** attribute, so the library still builds for the x86-64 baseline.
*/
#include "common/cksum/cksum_kern.h"

#ifdef CKSUM_KERN_X86

#include <immintrin.h>

namespace {

#define MD5X_TGT __attribute__((target("avx2")))

using v8 = __m256i;

MD5X_TGT inline v8 add(v8 a, v8 b) { return _mm256_add_epi32(a, b); }

template <int S>
MD5X_TGT inline v8 rotl(v8 a) {
  return _mm256_or_si256(_mm256_slli_epi32(a, S), _mm256_srli_epi32(a, 32 - S));
}

/* Rows r[l] (eight words of lane l) into columns w[i] (word i of every lane).
 */
MD5X_TGT inline void transpose(const v8 r[8], v8 w[8]) {
  v8 t[8], u[8];
  for (int i = 0; i < 8; i += 2) {
    t[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
    t[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
  }
  for (int i = 0; i < 8; i += 4) {
    u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
    u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
    u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
    u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
  }
  for (int i = 0; i < 4; i++) {
    w[i] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x20);
    w[i + 4] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x31);
  }
}

MD5X_TGT inline void load_block(const unsigned char *const *ptr, size_t off,
                                v8 x[16]) {
  for (int half = 0; half < 2; half++) {
    v8 r[8];
    for (int l = 0; l < 8; l++)
      r[l] = _mm256_loadu_si256(
          reinterpret_cast<const v8 *>(ptr[l] + off + 32 * half));
    transpose(r, x + 8 * half);
  }
}

/* As the scalar steps: the message word and constant first, the part of
** the round function that waits for b last. Each step runs on G groups of
** lanes in turn: their chains are independent, so they overlap. */
template <int G>
using grp = v8[G];
template <int G>
using words = v8[G][16];

enum kind { F, G_, H, I };

template <kind K>
MD5X_TGT inline v8 round_fn(v8 b, v8 c, v8 d) {
  if constexpr (K == F)
    return _mm256_xor_si256(d, _mm256_and_si256(b, _mm256_xor_si256(c, d)));
  if constexpr (K == G_)  // the two terms share no bit: or is add
    return _mm256_or_si256(_mm256_andnot_si256(d, c), _mm256_and_si256(b, d));
  if constexpr (K == H) return _mm256_xor_si256(b, _mm256_xor_si256(c, d));
  if constexpr (K == I)
    return _mm256_xor_si256(
        c, _mm256_or_si256(b, _mm256_xor_si256(d, _mm256_set1_epi32(-1))));
}

template <kind K, int S, int G>
MD5X_TGT inline void step(grp<G> &a, const grp<G> &b, const grp<G> &c,
                          const grp<G> &d, const words<G> &x, int k,
                          uint32_t t) {
  const v8 kt = _mm256_set1_epi32(int(t));
#pragma GCC unroll 2
  for (int g = 0; g < G; g++) {
    v8 s = add(a[g], add(x[g][k], kt));
    asm("" : "+x"(s));  // kept apart, or the compiler adds the function first
    s = add(s, round_fn<K>(b[g], c[g], d[g]));
    a[g] = add(rotl<S>(s), b[g]);
  }
}

template <int G>
MD5X_TGT inline void rounds(grp<G> &a, grp<G> &b, grp<G> &c, grp<G> &d,
                            const words<G> &x) {
  step<F, 7, G>(a, b, c, d, x, 0, 0xd76aa478);
  step<F, 12, G>(d, a, b, c, x, 1, 0xe8c7b756);
  step<F, 17, G>(c, d, a, b, x, 2, 0x242070db);
  step<F, 22, G>(b, c, d, a, x, 3, 0xc1bdceee);
  step<F, 7, G>(a, b, c, d, x, 4, 0xf57c0faf);
  step<F, 12, G>(d, a, b, c, x, 5, 0x4787c62a);
  step<F, 17, G>(c, d, a, b, x, 6, 0xa8304613);
  step<F, 22, G>(b, c, d, a, x, 7, 0xfd469501);
  step<F, 7, G>(a, b, c, d, x, 8, 0x698098d8);
  step<F, 12, G>(d, a, b, c, x, 9, 0x8b44f7af);
  step<F, 17, G>(c, d, a, b, x, 10, 0xffff5bb1);
  step<F, 22, G>(b, c, d, a, x, 11, 0x895cd7be);
  step<F, 7, G>(a, b, c, d, x, 12, 0x6b901122);
  step<F, 12, G>(d, a, b, c, x, 13, 0xfd987193);
  step<F, 17, G>(c, d, a, b, x, 14, 0xa679438e);
  step<F, 22, G>(b, c, d, a, x, 15, 0x49b40821);

  step<G_, 5, G>(a, b, c, d, x, 1, 0xf61e2562);
  step<G_, 9, G>(d, a, b, c, x, 6, 0xc040b340);
  step<G_, 14, G>(c, d, a, b, x, 11, 0x265e5a51);
  step<G_, 20, G>(b, c, d, a, x, 0, 0xe9b6c7aa);
  step<G_, 5, G>(a, b, c, d, x, 5, 0xd62f105d);
  step<G_, 9, G>(d, a, b, c, x, 10, 0x02441453);
  step<G_, 14, G>(c, d, a, b, x, 15, 0xd8a1e681);
  step<G_, 20, G>(b, c, d, a, x, 4, 0xe7d3fbc8);
  step<G_, 5, G>(a, b, c, d, x, 9, 0x21e1cde6);
  step<G_, 9, G>(d, a, b, c, x, 14, 0xc33707d6);
  step<G_, 14, G>(c, d, a, b, x, 3, 0xf4d50d87);
  step<G_, 20, G>(b, c, d, a, x, 8, 0x455a14ed);
  step<G_, 5, G>(a, b, c, d, x, 13, 0xa9e3e905);
  step<G_, 9, G>(d, a, b, c, x, 2, 0xfcefa3f8);
  step<G_, 14, G>(c, d, a, b, x, 7, 0x676f02d9);
  step<G_, 20, G>(b, c, d, a, x, 12, 0x8d2a4c8a);

  step<H, 4, G>(a, b, c, d, x, 5, 0xfffa3942);
  step<H, 11, G>(d, a, b, c, x, 8, 0x8771f681);
  step<H, 16, G>(c, d, a, b, x, 11, 0x6d9d6122);
  step<H, 23, G>(b, c, d, a, x, 14, 0xfde5380c);
  step<H, 4, G>(a, b, c, d, x, 1, 0xa4beea44);
  step<H, 11, G>(d, a, b, c, x, 4, 0x4bdecfa9);
  step<H, 16, G>(c, d, a, b, x, 7, 0xf6bb4b60);
  step<H, 23, G>(b, c, d, a, x, 10, 0xbebfbc70);
  step<H, 4, G>(a, b, c, d, x, 13, 0x289b7ec6);
  step<H, 11, G>(d, a, b, c, x, 0, 0xeaa127fa);
  step<H, 16, G>(c, d, a, b, x, 3, 0xd4ef3085);
  step<H, 23, G>(b, c, d, a, x, 6, 0x04881d05);
  step<H, 4, G>(a, b, c, d, x, 9, 0xd9d4d039);
  step<H, 11, G>(d, a, b, c, x, 12, 0xe6db99e5);
  step<H, 16, G>(c, d, a, b, x, 15, 0x1fa27cf8);
  step<H, 23, G>(b, c, d, a, x, 2, 0xc4ac5665);

  step<I, 6, G>(a, b, c, d, x, 0, 0xf4292244);
  step<I, 10, G>(d, a, b, c, x, 7, 0x432aff97);
  step<I, 15, G>(c, d, a, b, x, 14, 0xab9423a7);
  step<I, 21, G>(b, c, d, a, x, 5, 0xfc93a039);
  step<I, 6, G>(a, b, c, d, x, 12, 0x655b59c3);
  step<I, 10, G>(d, a, b, c, x, 3, 0x8f0ccc92);
  step<I, 15, G>(c, d, a, b, x, 10, 0xffeff47d);
  step<I, 21, G>(b, c, d, a, x, 1, 0x85845dd1);
  step<I, 6, G>(a, b, c, d, x, 8, 0x6fa87e4f);
  step<I, 10, G>(d, a, b, c, x, 15, 0xfe2ce6e0);
  step<I, 15, G>(c, d, a, b, x, 6, 0xa3014314);
  step<I, 21, G>(b, c, d, a, x, 13, 0x4e0811a1);
  step<I, 6, G>(a, b, c, d, x, 4, 0xf7537e82);
  step<I, 10, G>(d, a, b, c, x, 11, 0xbd3af235);
  step<I, 15, G>(c, d, a, b, x, 2, 0x2ad7d2bb);
  step<I, 21, G>(b, c, d, a, x, 9, 0xeb86d391);
}

/* n blocks for the G groups of lanes from first on. */
template <int G>
MD5X_TGT void run_groups(uint32_t state[4][MD5X_LANES],
                         const unsigned char *const ptr[MD5X_LANES], int first,
                         size_t n) {
  grp<G> s[4];
  for (int w = 0; w < 4; w++)
    for (int g = 0; g < G; g++)
      s[w][g] = _mm256_loadu_si256(
          reinterpret_cast<const v8 *>(&state[w][8 * (first + g)]));
  for (size_t off = 0; n > 0; n--, off += 64) {
    words<G> x;
    for (int g = 0; g < G; g++) load_block(ptr + 8 * (first + g), off, x[g]);
    grp<G> a, b, c, d;
    for (int g = 0; g < G; g++)
      a[g] = s[0][g], b[g] = s[1][g], c[g] = s[2][g], d[g] = s[3][g];
    rounds<G>(a, b, c, d, x);
    for (int g = 0; g < G; g++) {
      s[0][g] = add(s[0][g], a[g]);
      s[1][g] = add(s[1][g], b[g]);
      s[2][g] = add(s[2][g], c[g]);
      s[3][g] = add(s[3][g], d[g]);
    }
  }
  for (int w = 0; w < 4; w++)
    for (int g = 0; g < G; g++)
      _mm256_storeu_si256(reinterpret_cast<v8 *>(&state[w][8 * (first + g)]),
                          s[w][g]);
}

}  // namespace

/* Both groups interleaved when both have lanes to run, else the one. */
MD5X_TGT void md5x_kern_avx2(uint32_t state[4][MD5X_LANES],
                             const unsigned char *const ptr[MD5X_LANES],
                             unsigned mask, size_t n) {
  static_assert(MD5X_LANES == 16, "two registers of eight lanes");
  if ((mask & 0xFF00) == 0)
    run_groups<1>(state, ptr, 0, n);
  else if ((mask & 0xFF) == 0)
    run_groups<1>(state, ptr, 1, n);
  else
    run_groups<2>(state, ptr, 0, n);
}

#endif
