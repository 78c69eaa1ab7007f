/*
** sha256x_avx512.cpp: the AVX-512 kernel of the multi-message SHA-256
** engine: all sixteen lanes, word w of every lane in one 512-bit register,
** with the rotations and the three-input functions (ch, maj, the xors) one
** instruction each. A block's words are gathered from the lanes' addresses
** eight lanes at a time and put in big-endian order with two rotations and
** a bitwise select, so the kernel needs AVX-512F only. The file holds the
** operations the shared rounds (sha256x_simd.h) use, then the kernel; every
** function carries the target attribute, so the library still builds for
** the x86-64 baseline.
*/
#include "common/cksum/cksum_kern.h"

#ifdef CKSUM_KERN_X86

// GCC 12's AVX-512 headers start some values from an undefined register,
// which -Wmaybe-uninitialized takes for a read of an unset variable.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#define SHA256X_TGT __attribute__((target("avx512f")))
#include "common/cksum/sha256x_simd.h"

namespace {

struct avx512 {
  using v = __m512i;
  SHA256X_TGT static v add(v a, v b) { return _mm512_add_epi32(a, b); }
  // Truth tables of a ^ b ^ c, a ? b : c and the majority.
  SHA256X_TGT static v xor3(v a, v b, v c) {
    return _mm512_ternarylogic_epi32(a, b, c, 0x96);
  }
  SHA256X_TGT static v ch(v e, v f, v g) {
    return _mm512_ternarylogic_epi32(e, f, g, 0xCA);
  }
  SHA256X_TGT static v maj(v a, v b, v c) {
    return _mm512_ternarylogic_epi32(a, b, c, 0xE8);
  }
  template <int N>
  SHA256X_TGT static v ror(v a) {
    return _mm512_ror_epi32(a, N);
  }
  template <int N>
  SHA256X_TGT static v shr(v a) {
    return _mm512_srli_epi32(a, N);
  }
  SHA256X_TGT static v set1(uint32_t k) { return _mm512_set1_epi32(int(k)); }
  SHA256X_TGT static v load(const uint32_t *p) { return _mm512_loadu_si512(p); }
  SHA256X_TGT static void store(uint32_t *p, v a) { _mm512_storeu_si512(p, a); }

  /* Byte order reversed in each word: bytes 3 and 1 come from rotating
  ** right by 8, bytes 2 and 0 from rotating left by 8. */
  SHA256X_TGT static v bswap(v a) {
    return _mm512_ternarylogic_epi32(_mm512_set1_epi32(int(0xFF00FF00u)),
                                     _mm512_ror_epi32(a, 8),
                                     _mm512_rol_epi32(a, 8), 0xCA);
  }

  /* Word i of lane l is 4 i bytes past ptr[l]: the gathers take the lanes'
  ** addresses as 64-bit indices from address 0. */
  SHA256X_TGT static void load_words(const unsigned char *const *ptr,
                                     size_t off, v x[16]) {
    __m512i lo = _mm512_loadu_si512(ptr);
    __m512i hi = _mm512_loadu_si512(ptr + 8);
    const __m512i at = _mm512_set1_epi64((long long)off);
    lo = _mm512_add_epi64(lo, at);
    hi = _mm512_add_epi64(hi, at);
    for (int i = 0; i < 16; i++) {
      __m256i a =
          _mm512_i64gather_epi32(lo, (const void *)(uintptr_t)(4 * i), 1);
      __m256i b =
          _mm512_i64gather_epi32(hi, (const void *)(uintptr_t)(4 * i), 1);
      x[i] = bswap(_mm512_inserti64x4(_mm512_castsi256_si512(a), b, 1));
    }
  }
};

}  // namespace

SHA256X_TGT void sha256x_kern_avx512(
    uint32_t state[8][SHA256X_LANES],
    const unsigned char *const ptr[SHA256X_LANES], unsigned, size_t n) {
  static_assert(SHA256X_LANES == 16, "one register of sixteen lanes");
  sha256x_simd::blocks<avx512>(state, ptr, 0, n);
}

#endif
