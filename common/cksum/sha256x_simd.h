/*
** sha256x_simd.h: the SHA-256 rounds and schedule of the lane kernels,
** written once for any register width. A kernel's file defines SHA256X_TGT
** (its target attribute) and an operations struct V (the vector type v,
** add, the three-input xor, ch, maj, rotations and shifts, set1, and
** load_words for a block's sixteen big-endian words of every lane), then
** includes this, so the AVX2 kernel, which this project's machines run,
** checks the same code the AVX-512 one runs.
*/
#ifndef SSINV_SHA256X_SIMD_H
#define SSINV_SHA256X_SIMD_H

#include <stddef.h>
#include <stdint.h>

#include "common/cksum/cksum_int.h"

namespace sha256x_simd {

template <class V>
SHA256X_TGT inline typename V::v bsig0(typename V::v a) {
  return V::xor3(V::template ror<2>(a), V::template ror<13>(a),
                 V::template ror<22>(a));
}
template <class V>
SHA256X_TGT inline typename V::v bsig1(typename V::v e) {
  return V::xor3(V::template ror<6>(e), V::template ror<11>(e),
                 V::template ror<25>(e));
}
template <class V>
SHA256X_TGT inline typename V::v ssig0(typename V::v x) {
  return V::xor3(V::template ror<7>(x), V::template ror<18>(x),
                 V::template shr<3>(x));
}
template <class V>
SHA256X_TGT inline typename V::v ssig1(typename V::v x) {
  return V::xor3(V::template ror<17>(x), V::template ror<19>(x),
                 V::template shr<10>(x));
}

/* One round on every lane; the caller rotates the names. */
template <class V>
SHA256X_TGT inline void round(typename V::v a, typename V::v b, typename V::v c,
                              typename V::v &d, typename V::v e,
                              typename V::v f, typename V::v g,
                              typename V::v &h, typename V::v kw) {
  typename V::v t1 = V::add(V::add(h, kw), V::add(bsig1<V>(e), V::ch(e, f, g)));
  d = V::add(d, t1);
  h = V::add(t1, V::add(bsig0<V>(a), V::maj(a, b, c)));
}

/* n blocks for the lanes whose words start at state[w] + first, each
** lane's blocks read from ptr[first + l] on. */
template <class V>
SHA256X_TGT void blocks(uint32_t (*state)[16], const unsigned char *const *ptr,
                        int first, size_t n) {
  using v = typename V::v;
  v s[8];
  for (int w = 0; w < 8; w++) s[w] = V::load(state[w] + first);
  for (size_t off = 0; n > 0; n--, off += 64) {
    v x[16];
    V::load_words(ptr + first, off, x);
    v a = s[0], b = s[1], c = s[2], d = s[3];
    v e = s[4], f = s[5], g = s[6], h = s[7];
    for (int t = 0; t < 64; t += 8) {
      if (t >= 16)
        for (int i = 0; i < 8; i++) {
          int j = (t + i) & 15;
          x[j] = V::add(
              V::add(x[j], x[(j + 9) & 15]),
              V::add(ssig1<V>(x[(j + 14) & 15]), ssig0<V>(x[(j + 1) & 15])));
        }
      const v *y = x + (t & 15);
      const uint32_t *k = sha256_k + t;
      round<V>(a, b, c, d, e, f, g, h, V::add(y[0], V::set1(k[0])));
      round<V>(h, a, b, c, d, e, f, g, V::add(y[1], V::set1(k[1])));
      round<V>(g, h, a, b, c, d, e, f, V::add(y[2], V::set1(k[2])));
      round<V>(f, g, h, a, b, c, d, e, V::add(y[3], V::set1(k[3])));
      round<V>(e, f, g, h, a, b, c, d, V::add(y[4], V::set1(k[4])));
      round<V>(d, e, f, g, h, a, b, c, V::add(y[5], V::set1(k[5])));
      round<V>(c, d, e, f, g, h, a, b, V::add(y[6], V::set1(k[6])));
      round<V>(b, c, d, e, f, g, h, a, V::add(y[7], V::set1(k[7])));
    }
    s[0] = V::add(s[0], a);
    s[1] = V::add(s[1], b);
    s[2] = V::add(s[2], c);
    s[3] = V::add(s[3], d);
    s[4] = V::add(s[4], e);
    s[5] = V::add(s[5], f);
    s[6] = V::add(s[6], g);
    s[7] = V::add(s[7], h);
  }
  for (int w = 0; w < 8; w++) V::store(state[w] + first, s[w]);
}

}  // namespace sha256x_simd

#endif
