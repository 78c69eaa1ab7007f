/*
** md5x_avx2.cpp: the AVX2 kernel of the multi-message MD5 engine: eight
** lanes, word w of every lane in one 256-bit register. Each block's sixteen
** words are gathered by two 8x8 transposes of the lanes' rows, then the 64
** steps of RFC 1321 run on all lanes at once. The file holds the transpose,
** the four step kinds and the kernel; every function carries the target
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

/* Rows r[l] (eight words of lane l) into columns w[i] (word i of every lane). */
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

MD5X_TGT inline void load_block(const unsigned char *const ptr[8], size_t off, v8 x[16]) {
  for (int half = 0; half < 2; half++) {
    v8 r[8];
    for (int l = 0; l < 8; l++)
      r[l] = _mm256_loadu_si256(reinterpret_cast<const v8 *>(ptr[l] + off + 32 * half));
    transpose(r, x + 8 * half);
  }
}

/* As the scalar steps: the message word and constant first, the part of
** the round function that waits for b last. */
template <int S>
MD5X_TGT inline void step_f(v8 &a, v8 b, v8 c, v8 d, v8 x, uint32_t t) {
  a = add(a, add(x, _mm256_set1_epi32(int(t))));
  a = add(a, _mm256_xor_si256(d, _mm256_and_si256(b, _mm256_xor_si256(c, d))));
  a = add(rotl<S>(a), b);
}

template <int S>
MD5X_TGT inline void step_g(v8 &a, v8 b, v8 c, v8 d, v8 x, uint32_t t) {
  a = add(a, add(x, _mm256_set1_epi32(int(t))));
  a = add(a, _mm256_andnot_si256(d, c));
  a = add(a, _mm256_and_si256(b, d));
  a = add(rotl<S>(a), b);
}

template <int S>
MD5X_TGT inline void step_h(v8 &a, v8 b, v8 c, v8 d, v8 x, uint32_t t) {
  a = add(a, add(x, _mm256_set1_epi32(int(t))));
  a = add(a, _mm256_xor_si256(b, _mm256_xor_si256(c, d)));
  a = add(rotl<S>(a), b);
}

template <int S>
MD5X_TGT inline void step_i(v8 &a, v8 b, v8 c, v8 d, v8 x, uint32_t t) {
  const v8 ones = _mm256_set1_epi32(-1);
  a = add(a, add(x, _mm256_set1_epi32(int(t))));
  a = add(a, _mm256_xor_si256(c, _mm256_or_si256(b, _mm256_xor_si256(d, ones))));
  a = add(rotl<S>(a), b);
}

MD5X_TGT inline void rounds(v8 &a, v8 &b, v8 &c, v8 &d, const v8 x[16]) {
  step_f<7>(a, b, c, d, x[0], 0xd76aa478);
  step_f<12>(d, a, b, c, x[1], 0xe8c7b756);
  step_f<17>(c, d, a, b, x[2], 0x242070db);
  step_f<22>(b, c, d, a, x[3], 0xc1bdceee);
  step_f<7>(a, b, c, d, x[4], 0xf57c0faf);
  step_f<12>(d, a, b, c, x[5], 0x4787c62a);
  step_f<17>(c, d, a, b, x[6], 0xa8304613);
  step_f<22>(b, c, d, a, x[7], 0xfd469501);
  step_f<7>(a, b, c, d, x[8], 0x698098d8);
  step_f<12>(d, a, b, c, x[9], 0x8b44f7af);
  step_f<17>(c, d, a, b, x[10], 0xffff5bb1);
  step_f<22>(b, c, d, a, x[11], 0x895cd7be);
  step_f<7>(a, b, c, d, x[12], 0x6b901122);
  step_f<12>(d, a, b, c, x[13], 0xfd987193);
  step_f<17>(c, d, a, b, x[14], 0xa679438e);
  step_f<22>(b, c, d, a, x[15], 0x49b40821);

  step_g<5>(a, b, c, d, x[1], 0xf61e2562);
  step_g<9>(d, a, b, c, x[6], 0xc040b340);
  step_g<14>(c, d, a, b, x[11], 0x265e5a51);
  step_g<20>(b, c, d, a, x[0], 0xe9b6c7aa);
  step_g<5>(a, b, c, d, x[5], 0xd62f105d);
  step_g<9>(d, a, b, c, x[10], 0x02441453);
  step_g<14>(c, d, a, b, x[15], 0xd8a1e681);
  step_g<20>(b, c, d, a, x[4], 0xe7d3fbc8);
  step_g<5>(a, b, c, d, x[9], 0x21e1cde6);
  step_g<9>(d, a, b, c, x[14], 0xc33707d6);
  step_g<14>(c, d, a, b, x[3], 0xf4d50d87);
  step_g<20>(b, c, d, a, x[8], 0x455a14ed);
  step_g<5>(a, b, c, d, x[13], 0xa9e3e905);
  step_g<9>(d, a, b, c, x[2], 0xfcefa3f8);
  step_g<14>(c, d, a, b, x[7], 0x676f02d9);
  step_g<20>(b, c, d, a, x[12], 0x8d2a4c8a);

  step_h<4>(a, b, c, d, x[5], 0xfffa3942);
  step_h<11>(d, a, b, c, x[8], 0x8771f681);
  step_h<16>(c, d, a, b, x[11], 0x6d9d6122);
  step_h<23>(b, c, d, a, x[14], 0xfde5380c);
  step_h<4>(a, b, c, d, x[1], 0xa4beea44);
  step_h<11>(d, a, b, c, x[4], 0x4bdecfa9);
  step_h<16>(c, d, a, b, x[7], 0xf6bb4b60);
  step_h<23>(b, c, d, a, x[10], 0xbebfbc70);
  step_h<4>(a, b, c, d, x[13], 0x289b7ec6);
  step_h<11>(d, a, b, c, x[0], 0xeaa127fa);
  step_h<16>(c, d, a, b, x[3], 0xd4ef3085);
  step_h<23>(b, c, d, a, x[6], 0x04881d05);
  step_h<4>(a, b, c, d, x[9], 0xd9d4d039);
  step_h<11>(d, a, b, c, x[12], 0xe6db99e5);
  step_h<16>(c, d, a, b, x[15], 0x1fa27cf8);
  step_h<23>(b, c, d, a, x[2], 0xc4ac5665);

  step_i<6>(a, b, c, d, x[0], 0xf4292244);
  step_i<10>(d, a, b, c, x[7], 0x432aff97);
  step_i<15>(c, d, a, b, x[14], 0xab9423a7);
  step_i<21>(b, c, d, a, x[5], 0xfc93a039);
  step_i<6>(a, b, c, d, x[12], 0x655b59c3);
  step_i<10>(d, a, b, c, x[3], 0x8f0ccc92);
  step_i<15>(c, d, a, b, x[10], 0xffeff47d);
  step_i<21>(b, c, d, a, x[1], 0x85845dd1);
  step_i<6>(a, b, c, d, x[8], 0x6fa87e4f);
  step_i<10>(d, a, b, c, x[15], 0xfe2ce6e0);
  step_i<15>(c, d, a, b, x[6], 0xa3014314);
  step_i<21>(b, c, d, a, x[13], 0x4e0811a1);
  step_i<6>(a, b, c, d, x[4], 0xf7537e82);
  step_i<10>(d, a, b, c, x[11], 0xbd3af235);
  step_i<15>(c, d, a, b, x[2], 0x2ad7d2bb);
  step_i<21>(b, c, d, a, x[9], 0xeb86d391);
}

}  // namespace

MD5X_TGT void md5x_kern_avx2(uint32_t state[4][MD5X_LANES],
                             const unsigned char *const ptr[MD5X_LANES],
                             unsigned /*mask*/, size_t n) {
  static_assert(MD5X_LANES == 8, "one register of lanes");
  v8 *st = reinterpret_cast<v8 *>(state);
  v8 sa = _mm256_loadu_si256(st), sb = _mm256_loadu_si256(st + 1);
  v8 sc = _mm256_loadu_si256(st + 2), sd = _mm256_loadu_si256(st + 3);
  for (size_t off = 0; n > 0; n--, off += 64) {
    v8 x[16];
    load_block(ptr, off, x);
    v8 a = sa, b = sb, c = sc, d = sd;
    rounds(a, b, c, d, x);
    sa = add(sa, a);
    sb = add(sb, b);
    sc = add(sc, c);
    sd = add(sd, d);
  }
  _mm256_storeu_si256(st, sa);
  _mm256_storeu_si256(st + 1, sb);
  _mm256_storeu_si256(st + 2, sc);
  _mm256_storeu_si256(st + 3, sd);
}

#endif
