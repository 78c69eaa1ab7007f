/*
** lanes_impl.h: the lane bookkeeping of the multi-message engines, written
** once for MD5 and SHA-256 and included by md5x.cpp and sha256x.cpp. A is
** the algorithm: its context type (state[kWords][kLanes], lane[kLanes]),
** its words, lanes, initial words, byte order (of the bit count and the
** digest), its single-stream block function and its lane kernel. The file
** holds the lane phases and the preparation that gives each lane its next
** whole block (from its partial-block buffer, its padded tail, or straight
** from the caller's bytes), then the run loop that hashes those blocks with
** the chosen kernel, then the lane calls.
*/
#ifndef SSINV_LANES_IMPL_H
#define SSINV_LANES_IMPL_H

#include <assert.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <bit>

#include "common/cksum/lanes.h"

namespace cksum_lanes {

enum lane_phase : uint8_t {
  PH_IDLE,
  PH_OPEN,     // taking bytes
  PH_CLOSING,  // taking no more; bytes may still be pending
  PH_FINAL,    // the padded tail is in buf
  PH_DONE,
};

inline bool taking(const cksum_lane &ln) {
  return ln.phase == PH_OPEN || ln.phase == PH_CLOSING;
}

inline bool needy(const cksum_lane &ln) {
  return (ln.phase == PH_OPEN && ln.left == 0 && ln.ready == 0) ||
         ln.phase == PH_DONE;
}

/* The padding and the bit count after the fill bytes of buf. */
template <bool BigEndian>
void pad_tail(cksum_lane &ln) {
  size_t end = ln.fill < 56 ? 64 : 128;
  memset(ln.buf + ln.fill, 0, end - ln.fill);
  ln.buf[ln.fill] = 0x80;
  uint64_t bits = ln.total << 3;
  for (int i = 0; i < 8; i++)
    ln.buf[BigEndian ? end - 1 - i : end - 8 + i] =
        (unsigned char)(bits >> (8 * i));
  ln.ready = (uint8_t)(end / 64);
  ln.bpos = 0;
  ln.fill = 0;
  ln.phase = PH_FINAL;
}

/* Leaves the lane with a whole block in buf, or at least one whole block of
** pending bytes with buf empty, or nothing pending (then hungry, padded or
** done). Bytes short of a block are copied, so the caller's are free. */
template <bool BigEndian>
void prepare(cksum_lane &ln) {
  if (taking(ln) && ln.ready == 0) {
    if (ln.fill > 0 || ln.left < 64) {
      size_t take = std::min<size_t>(64 - ln.fill, ln.left);
      if (take > 0) memcpy(ln.buf + ln.fill, ln.data, take);
      ln.fill = (uint8_t)(ln.fill + take);
      ln.data += take;
      ln.left -= take;
      if (ln.fill == 64) {
        ln.ready = 1;
        ln.bpos = 0;
        ln.fill = 0;
      }
    }
    if (ln.ready == 0 && ln.left == 0 && ln.phase == PH_CLOSING)
      pad_tail<BigEndian>(ln);
  }
  if (ln.phase == PH_FINAL && ln.ready == 0) ln.phase = PH_DONE;
}

/* The lane's next block, with how many follow it contiguously (0: none). */
inline const unsigned char *next_block(const cksum_lane &ln, size_t &avail) {
  if (ln.ready > 0) {
    avail = 1;  // buffered blocks are taken one step at a time
    return ln.buf + 64 * ln.bpos;
  }
  avail = taking(ln) ? ln.left / 64 : 0;
  return avail > 0 ? ln.data : nullptr;
}

inline void advance(cksum_lane &ln, size_t n) {
  if (ln.ready > 0) {
    ln.ready--;
    ln.bpos++;
  } else {
    ln.data += 64 * n;
    ln.left -= 64 * n;
  }
}

template <class A>
struct engine {
  using ctx = typename A::ctx;
  static constexpr int W = A::kWords;
  static constexpr int L = A::kLanes;

  static unsigned mask_of(const ctx *x, bool (*pred)(const cksum_lane &)) {
    unsigned m = 0;
    for (int l = 0; l < L; l++) m |= pred(x->lane[l]) ? 1u << l : 0;
    return m;
  }

  static void hash_one_lane(ctx *x, int l, const unsigned char *p, size_t n) {
    uint32_t st[W];
    for (int w = 0; w < W; w++) st[w] = x->state[w][l];
    A::one(st, p, n);
    for (int w = 0; w < W; w++) x->state[w][l] = st[w];
  }

  /* The lanes of mask are packed into the lowest ones for the kernel, so
  ** that eight or fewer take one register group, not two; the kernel may
  ** overwrite the lanes past them. */
  static void hash_lanes(ctx *x, const unsigned char *const ptr[L],
                         unsigned mask, size_t n) {
    alignas(64) uint32_t st[W][L] = {};
    const unsigned char *p[L];
    int from[L];
    int k = 0;
    for (int l = 0; l < L; l++) {
      if (!(mask >> l & 1)) continue;
      from[k] = l;
      p[k] = ptr[l];
      for (int w = 0; w < W; w++) st[w][k] = x->state[w][l];
      k++;
    }
    for (int j = k; j < L; j++) p[j] = p[0];  // readable for n blocks
    A::kern()(st, p, (1u << k) - 1, n);
    for (int j = 0; j < k; j++)
      for (int w = 0; w < W; w++) x->state[w][from[j]] = st[w][j];
  }

  static void init(ctx *x) {
    memset(x, 0, sizeof *x);
    for (auto &ln : x->lane) ln.phase = PH_IDLE;
  }

  static void open(ctx *x, int lane) {
    cksum_lane &ln = x->lane[lane];
    assert(ln.phase == PH_IDLE);
    for (int w = 0; w < W; w++) x->state[w][lane] = A::kInit[w];
    ln.data = nullptr;
    ln.left = 0;
    ln.total = 0;
    ln.fill = ln.ready = ln.bpos = 0;
    ln.phase = PH_OPEN;
  }

  static void feed(ctx *x, int lane, const void *data, size_t len) {
    cksum_lane &ln = x->lane[lane];
    assert(ln.phase == PH_OPEN && ln.left == 0);
    ln.data = static_cast<const unsigned char *>(data);
    ln.left = len;
    ln.total += len;
  }

  // A second close would pad the message twice; it is ignored instead.
  static void close(ctx *x, int lane) {
    if (x->lane[lane].phase == PH_OPEN) x->lane[lane].phase = PH_CLOSING;
  }

  static unsigned run(ctx *x) {
    const unsigned before = mask_of(x, needy);
    for (;;) {
      const unsigned char *ptr[L] = {};
      unsigned mask = 0;
      size_t n = SIZE_MAX;
      for (int l = 0; l < L; l++) {
        prepare<A::kBigEndian>(x->lane[l]);
        size_t avail;
        ptr[l] = next_block(x->lane[l], avail);
        if (avail == 0) continue;
        mask |= 1u << l;
        n = std::min(n, avail);
      }
      unsigned now = mask_of(x, needy);
      if ((now & ~before) != 0 || mask == 0) return now;
      if (std::has_single_bit(mask)) {
        int l = std::countr_zero(mask);
        hash_one_lane(x, l, ptr[l], n);
      } else {
        hash_lanes(x, ptr, mask, n);
      }
      for (int l = 0; l < L; l++)
        if (mask >> l & 1) advance(x->lane[l], n);
    }
  }

  static void digest(ctx *x, int lane, unsigned char *out) {
    assert(x->lane[lane].phase == PH_DONE);
    for (int i = 0; i < 4 * W; i++) {
      int shift = A::kBigEndian ? 24 - 8 * (i % 4) : 8 * (i % 4);
      out[i] = (unsigned char)(x->state[i / 4][lane] >> shift);
    }
    x->lane[lane].phase = PH_IDLE;
  }

  static bool is_idle(const cksum_lane &ln) { return ln.phase == PH_IDLE; }
  static bool is_done(const cksum_lane &ln) { return ln.phase == PH_DONE; }
  static unsigned idle(const ctx *x) { return mask_of(x, is_idle); }
  static unsigned done(const ctx *x) { return mask_of(x, is_done); }
};

}  // namespace cksum_lanes

#endif
