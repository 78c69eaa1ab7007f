/*
** sha256x_avx2.cpp: the AVX2 kernel of the multi-message SHA-256 engine:
** groups of eight lanes, word w of a group's lanes in one 256-bit register,
** one group after the other (a group's rounds already keep the vector units
** busy; two would not fit the sixteen registers). A block's sixteen words
** are gathered by two 8x8 transposes of the lanes' rows and put in
** big-endian order by a byte shuffle. The file holds the operations the
** shared rounds (sha256x_simd.h) use, then the kernel; every function
** carries the target attribute, so the library still builds for the x86-64
** baseline.
*/
#include "common/cksum/cksum_kern.h"

#ifdef CKSUM_KERN_X86

#include <immintrin.h>

#define SHA256X_TGT __attribute__((target("avx2")))
#include "common/cksum/sha256x_simd.h"

namespace {

struct avx2 {
  using v = __m256i;
  SHA256X_TGT static v add(v a, v b) { return _mm256_add_epi32(a, b); }
  SHA256X_TGT static v xor3(v a, v b, v c) {
    return _mm256_xor_si256(a, _mm256_xor_si256(b, c));
  }
  SHA256X_TGT static v ch(v e, v f, v g) {
    return _mm256_xor_si256(g, _mm256_and_si256(e, _mm256_xor_si256(f, g)));
  }
  SHA256X_TGT static v maj(v a, v b, v c) {
    return _mm256_or_si256(_mm256_and_si256(a, b),
                           _mm256_and_si256(c, _mm256_or_si256(a, b)));
  }
  template <int N>
  SHA256X_TGT static v ror(v a) {
    return _mm256_or_si256(_mm256_srli_epi32(a, N),
                           _mm256_slli_epi32(a, 32 - N));
  }
  template <int N>
  SHA256X_TGT static v shr(v a) {
    return _mm256_srli_epi32(a, N);
  }
  SHA256X_TGT static v set1(uint32_t k) { return _mm256_set1_epi32(int(k)); }
  SHA256X_TGT static v load(const uint32_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const v *>(p));
  }
  SHA256X_TGT static void store(uint32_t *p, v a) {
    _mm256_storeu_si256(reinterpret_cast<v *>(p), a);
  }

  /* Rows r[l] (eight words of lane l) into columns w[i] (word i of every
  ** lane). */
  SHA256X_TGT static void transpose(const v r[8], v w[8]) {
    v t[8], u[8];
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

  SHA256X_TGT static void load_words(const unsigned char *const *ptr,
                                     size_t off, v x[16]) {
    const v swap =
        _mm256_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL,
                          0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    for (int half = 0; half < 2; half++) {
      v r[8];
      for (int l = 0; l < 8; l++)
        r[l] = _mm256_shuffle_epi8(
            _mm256_loadu_si256(
                reinterpret_cast<const v *>(ptr[l] + off + 32 * half)),
            swap);
      transpose(r, x + 8 * half);
    }
  }
};

}  // namespace

SHA256X_TGT void sha256x_kern_avx2(
    uint32_t state[8][SHA256X_LANES],
    const unsigned char *const ptr[SHA256X_LANES], unsigned mask, size_t n) {
  static_assert(SHA256X_LANES == 16, "two registers of eight lanes");
  for (int g = 0; g < 2; g++)
    if (mask >> (8 * g) & 0xFF)
      sha256x_simd::blocks<avx2>(state, ptr, 8 * g, n);
}

#endif
