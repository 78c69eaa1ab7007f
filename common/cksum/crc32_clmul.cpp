/*
** crc32_clmul.cpp: CRC-32 kernels that fold the message with carry-less
** multiplication, PCLMULQDQ on 128-bit registers and VPCLMULQDQ on 256-bit
** and 512-bit ones. Several accumulators each take every n-th 16-byte piece; a piece is
** folded onto the one a fixed distance later by two 64x33-bit products with
** constants x^k mod P. What is left, 16 bytes that have the message's
** remainder, goes through the portable kernel with the tail. The file holds
** the constants, then the 128-bit kernel, then the 256-bit one, then the
** 512-bit one. Each kernel
** carries its own target attribute, so the library still builds for the
** x86-64 baseline and runs them only where the dispatch table allows.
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

constexpr uint32_t kPoly = 0xEDB88320u;

/* x^n mod P with the register's bit order (bit 31 is x^0): each step is a
** multiplication by x, the shift of a CRC by one bit. */
constexpr uint32_t xpow_mod(unsigned n) {
  uint32_t r = 0x80000000u;
  for (unsigned i = 0; i < n; i++) r = (r & 1) ? (r >> 1) ^ kPoly : r >> 1;
  return r;
}

/* Folding a 128-bit piece over d bits: its first eight bytes stand for
** x^(d+64) times themselves, the last eight for x^d. A reflected 64x33-bit
** product comes out 32 powers short of the 128-bit piece's order, hence
** x^(d+32) and x^(d-32); reflected 33-bit values, so shifted left by one. */
struct fold_k {
  uint64_t first, last;
};
constexpr fold_k fold_consts(unsigned d) {
  return {uint64_t(xpow_mod(d + 32)) << 1, uint64_t(xpow_mod(d - 32)) << 1};
}

constexpr fold_k k128 = fold_consts(128);    // next piece
constexpr fold_k k256 = fold_consts(256);    // next 256-bit lane pair
constexpr fold_k k512 = fold_consts(512);    // 4 accumulators of 16 bytes
constexpr fold_k k1024 = fold_consts(1024);  // 4 accumulators of 32 bytes
constexpr fold_k k2048 = fold_consts(2048);  // 4 accumulators of 64 bytes

// The values published with the method, as a check of the derivation.
static_assert(k128.first == 0x1751997d0 && k128.last == 0x0ccaa009e);
static_assert(k512.first == 0x154442bd4 && k512.last == 0x1c6e41596);

#define CRC_TGT_CLMUL __attribute__((target("pclmul,sse4.1")))
#define CRC_TGT_VPCLMUL __attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1")))
#define CRC_TGT_VPCLMUL512 \
  __attribute__((target("avx512f,avx2,vpclmulqdq,pclmul,sse4.1")))

CRC_TGT_CLMUL inline __m128i kvec(fold_k k) {
  return _mm_set_epi64x((long long)k.last, (long long)k.first);
}

CRC_TGT_CLMUL inline __m128i load16(const unsigned char *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

CRC_TGT_CLMUL inline __m128i fold16(__m128i x, __m128i k, __m128i next) {
  __m128i a = _mm_clmulepi64_si128(x, k, 0x00);
  __m128i b = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(a, b), next);
}

/* The whole 16-byte pieces left, then the remainder's bytes and the tail. */
CRC_TGT_CLMUL uint32_t finish16(__m128i x, const unsigned char *p, size_t len) {
  const __m128i k = kvec(k128);
  for (; len >= 16; p += 16, len -= 16) x = fold16(x, k, load16(p));
  alignas(16) unsigned char rest[16];
  _mm_store_si128(reinterpret_cast<__m128i *>(rest), x);
  return crc32_kern_portable(crc32_kern_portable(0, rest, 16), p, len);
}

CRC_TGT_VPCLMUL inline __m256i kvec256(fold_k k) {
  return _mm256_set_epi64x((long long)k.last, (long long)k.first,
                           (long long)k.last, (long long)k.first);
}

CRC_TGT_VPCLMUL inline __m256i load32(const unsigned char *p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

CRC_TGT_VPCLMUL inline __m256i fold32(__m256i x, __m256i k, __m256i next) {
  __m256i a = _mm256_clmulepi64_epi128(x, k, 0x00);
  __m256i b = _mm256_clmulepi64_epi128(x, k, 0x11);
  return _mm256_xor_si256(_mm256_xor_si256(a, b), next);
}

CRC_TGT_VPCLMUL512 inline __m512i kvec512(fold_k k) {
  return _mm512_broadcast_i32x4(kvec(k));
}

CRC_TGT_VPCLMUL512 inline __m512i load64(const unsigned char *p) {
  return _mm512_loadu_si512(p);
}

CRC_TGT_VPCLMUL512 inline __m512i fold64(__m512i x, __m512i k, __m512i next) {
  __m512i a = _mm512_clmulepi64_epi128(x, k, 0x00);
  __m512i b = _mm512_clmulepi64_epi128(x, k, 0x11);
  return _mm512_ternarylogic_epi64(a, b, next, 0x96);
}

}  // namespace

/* The register goes into the first four bytes: a CRC from register r over a
** message is the CRC from 0 over the message with r added to its start. */
CRC_TGT_CLMUL uint32_t crc32_kern_pclmul(uint32_t reg, const unsigned char *p,
                                         size_t len) {
  if (len < 64) return crc32_kern_portable(reg, p, len);
  const __m128i k = kvec(k512);
  __m128i a0 = _mm_xor_si128(load16(p), _mm_cvtsi32_si128(int(reg)));
  __m128i a1 = load16(p + 16), a2 = load16(p + 32), a3 = load16(p + 48);
  for (p += 64, len -= 64; len >= 64; p += 64, len -= 64) {
    a0 = fold16(a0, k, load16(p));
    a1 = fold16(a1, k, load16(p + 16));
    a2 = fold16(a2, k, load16(p + 32));
    a3 = fold16(a3, k, load16(p + 48));
  }
  const __m128i k1 = kvec(k128);
  __m128i x = fold16(fold16(fold16(a0, k1, a1), k1, a2), k1, a3);
  return finish16(x, p, len);
}

CRC_TGT_VPCLMUL uint32_t crc32_kern_vpclmul(uint32_t reg,
                                            const unsigned char *p,
                                            size_t len) {
  if (len < 256) return crc32_kern_pclmul(reg, p, len);
  const __m256i k = kvec256(k1024);
  __m256i a0 = _mm256_xor_si256(
      load32(p), _mm256_set_epi32(0, 0, 0, 0, 0, 0, 0, int(reg)));
  __m256i a1 = load32(p + 32), a2 = load32(p + 64), a3 = load32(p + 96);
  for (p += 128, len -= 128; len >= 128; p += 128, len -= 128) {
    a0 = fold32(a0, k, load32(p));
    a1 = fold32(a1, k, load32(p + 32));
    a2 = fold32(a2, k, load32(p + 64));
    a3 = fold32(a3, k, load32(p + 96));
  }
  const __m256i k1 = kvec256(k256);
  __m256i y = fold32(fold32(fold32(a0, k1, a1), k1, a2), k1, a3);
  for (; len >= 32; p += 32, len -= 32) y = fold32(y, k1, load32(p));
  // The register's two halves are consecutive 16-byte pieces.
  __m128i x = fold16(_mm256_castsi256_si128(y), kvec(k128),
                     _mm256_extracti128_si256(y, 1));
  return finish16(x, p, len);
}

/* As the 256-bit kernel, four accumulators of 64 bytes; the folded
** register's two halves then go on as the 256-bit kernel's. */
CRC_TGT_VPCLMUL512 uint32_t crc32_kern_vpclmul512(uint32_t reg,
                                                  const unsigned char *p,
                                                  size_t len) {
  if (len < 512) return crc32_kern_vpclmul(reg, p, len);
  const __m512i k = kvec512(k2048);
  __m512i a0 = _mm512_xor_si512(
      load64(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(int(reg))));
  __m512i a1 = load64(p + 64), a2 = load64(p + 128), a3 = load64(p + 192);
  for (p += 256, len -= 256; len >= 256; p += 256, len -= 256) {
    a0 = fold64(a0, k, load64(p));
    a1 = fold64(a1, k, load64(p + 64));
    a2 = fold64(a2, k, load64(p + 128));
    a3 = fold64(a3, k, load64(p + 192));
  }
  const __m512i k1 = kvec512(k512);
  __m512i z = fold64(fold64(fold64(a0, k1, a1), k1, a2), k1, a3);
  for (; len >= 64; p += 64, len -= 64) z = fold64(z, k1, load64(p));
  const __m256i k2 = kvec256(k256);
  __m256i y = fold32(_mm512_castsi512_si256(z), k2,
                     _mm512_extracti64x4_epi64(z, 1));
  for (; len >= 32; p += 32, len -= 32) y = fold32(y, k2, load32(p));
  __m128i x = fold16(_mm256_castsi256_si128(y), kvec(k128),
                     _mm256_extracti128_si256(y, 1));
  return finish16(x, p, len);
}

#endif
