/*
** sha256_ni.cpp: SHA-256 kernels on the x86 SHA extensions. sha256rnds2
** does two rounds on the state held as the pairs ABEF and CDGH, and
** sha256msg1/msg2 extend the schedule four words at a time. One stream is
** bound by the latency of sha256rnds2, so the lanes' kernel runs two
** messages side by side, their instructions interleaved (1.8 times one
** stream's throughput on AMD Zen 3). The file holds
** the state's conversion to and from the pair layout, the sixteen
** four-round groups as one template for S streams, then the two kernels;
** each carries the target attribute, so the library still builds for the
** x86-64 baseline and runs them only where the dispatch table allows.
*/
#include "common/cksum/cksum_int.h"
#include "common/cksum/cksum_kern.h"

#ifdef CKSUM_KERN_X86

#include <immintrin.h>

#include <utility>

namespace {

#define SHA_TGT __attribute__((target("sha,ssse3,sse4.1")))

/* Words 0..7 (A..H) into ABEF and CDGH, as sha256rnds2 wants them. */
SHA_TGT inline void to_pairs(const uint32_t *st, __m128i &abef, __m128i &cdgh) {
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i *>(st));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i *>(st + 4));
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  abef = _mm_alignr_epi8(cdab, efgh, 8);
  cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
}

SHA_TGT inline void from_pairs(__m128i abef, __m128i cdgh, uint32_t *st) {
  __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  __m128i dcba = _mm_blend_epi16(feba, dchg, 0xF0);
  __m128i hgfe = _mm_alignr_epi8(dchg, feba, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(st), dcba);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(st + 4), hgfe);
}

template <int S>
struct streams {
  __m128i abef[S], cdgh[S];
  __m128i m[S][4];  // the schedule's last sixteen words, four to a register
};

/* Rounds 4g to 4g+3 for every stream: words of group g (loaded for the
** first four groups, computed for the others), then the schedule's next
** steps, which later groups need. */
template <int G, int S>
SHA_TGT inline void group(streams<S> &s, const unsigned char *const *p,
                          size_t off) {
  const __m128i k =
      _mm_loadu_si128(reinterpret_cast<const __m128i *>(sha256_k + 4 * G));
  const __m128i swap =
      _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  for (int i = 0; i < S; i++) {
    __m128i *m = s.m[i];
    if constexpr (G < 4)
      m[G] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(
                                  p[i] + off + 16 * G)),
                              swap);
    __m128i kw = _mm_add_epi32(m[G % 4], k);
    s.cdgh[i] = _mm_sha256rnds2_epu32(s.cdgh[i], s.abef[i], kw);
    if constexpr (G >= 3 && G <= 14) {
      __m128i t = _mm_alignr_epi8(m[G % 4], m[(G + 3) % 4], 4);
      m[(G + 1) % 4] =
          _mm_sha256msg2_epu32(_mm_add_epi32(m[(G + 1) % 4], t), m[G % 4]);
    }
    s.abef[i] = _mm_sha256rnds2_epu32(s.abef[i], s.cdgh[i],
                                      _mm_shuffle_epi32(kw, 0x0E));
    if constexpr (G >= 1 && G <= 12)
      m[(G + 3) % 4] = _mm_sha256msg1_epu32(m[(G + 3) % 4], m[G % 4]);
  }
}

template <int S, int... G>
SHA_TGT inline void block(streams<S> &s, const unsigned char *const *p,
                          size_t off, std::integer_sequence<int, G...>) {
  (group<G, S>(s, p, off), ...);
}

/* n blocks of each of S streams, stream i's state at st[i]. */
template <int S>
SHA_TGT void run(uint32_t *const st[S], const unsigned char *const p[S],
                 size_t n) {
  streams<S> s;
  for (int i = 0; i < S; i++) to_pairs(st[i], s.abef[i], s.cdgh[i]);
  for (size_t off = 0; n > 0; n--, off += 64) {
    __m128i abef0[S], cdgh0[S];
    for (int i = 0; i < S; i++) abef0[i] = s.abef[i], cdgh0[i] = s.cdgh[i];
    block<S>(s, p, off, std::make_integer_sequence<int, 16>());
    for (int i = 0; i < S; i++) {
      s.abef[i] = _mm_add_epi32(s.abef[i], abef0[i]);
      s.cdgh[i] = _mm_add_epi32(s.cdgh[i], cdgh0[i]);
    }
  }
  for (int i = 0; i < S; i++) from_pairs(s.abef[i], s.cdgh[i], st[i]);
}

/* Streams interleaved: two fill the sixteen xmm registers; three or four
** spill and measured slower than two on AMD Zen 3. */
constexpr int kWidth = 2;

/* The first k streams of st and p, W at a time, the rest fewer. */
template <int W>
SHA_TGT void run_some(uint32_t *const *st, const unsigned char *const *p, int k,
                      size_t n) {
  if constexpr (W > 0) {
    for (; k >= W; k -= W, st += W, p += W) run<W>(st, p, n);
    if (k > 0) run_some<W - 1>(st, p, k, n);
  }
}

}  // namespace

SHA_TGT void sha256_kern_shani(uint32_t state[8], const unsigned char *data,
                               size_t n) {
  uint32_t *const st[1] = {state};
  const unsigned char *const p[1] = {data};
  run<1>(st, p, n);
}

/* Lanes in groups, through a scratch copy of their words: the lanes' state
** is laid out word by word, the kernel's stream by stream. */
SHA_TGT void sha256x_kern_shani(uint32_t state[8][SHA256X_LANES],
                                const unsigned char *const ptr[SHA256X_LANES],
                                unsigned mask, size_t n) {
  uint32_t words[SHA256X_LANES][8];
  uint32_t *st[SHA256X_LANES];
  const unsigned char *p[SHA256X_LANES];
  int lane[SHA256X_LANES];
  int k = 0;
  for (int l = 0; l < SHA256X_LANES; l++) {
    if (!(mask >> l & 1)) continue;
    for (int w = 0; w < 8; w++) words[k][w] = state[w][l];
    st[k] = words[k];
    p[k] = ptr[l];
    lane[k++] = l;
  }
  run_some<kWidth>(st, p, k, n);
  for (int j = 0; j < k; j++)
    for (int w = 0; w < 8; w++) state[w][lane[j]] = words[j][w];
}

#endif
