/*
** sha256x.cpp: the lane context of the multi-message SHA-256 engine
** (sha256x.h) and its portable kernel. The lane bookkeeping is md5x.cpp's;
** what differs is SHA-256's: eight words, a big-endian bit count and digest.
*The file holds the lane phases and the preparation
** that gives each lane its next whole block (from its partial-block buffer,
** its padded tail, or straight from the caller's bytes), then the run loop
** that hashes those blocks with the chosen kernel, then the lane calls.
*/
#include "common/cksum/sha256x.h"

#include <assert.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <bit>

#include "common/cksum/cksum_int.h"
#include "common/cksum/cksum_kern.h"

namespace {

enum sha256x_phase : uint8_t {
  PH_IDLE,
  PH_OPEN,     // taking bytes
  PH_CLOSING,  // taking no more; bytes may still be pending
  PH_FINAL,    // the padded tail is in buf
  PH_DONE,
};

constexpr uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

bool taking(const sha256x_lane &ln) {
  return ln.phase == PH_OPEN || ln.phase == PH_CLOSING;
}

bool needy(const sha256x_lane &ln) {
  return (ln.phase == PH_OPEN && ln.left == 0 && ln.ready == 0) ||
         ln.phase == PH_DONE;
}

unsigned needy_mask(const sha256x_ctx *x) {
  unsigned m = 0;
  for (int l = 0; l < SHA256X_LANES; l++) m |= needy(x->lane[l]) ? 1u << l : 0;
  return m;
}

/* The padding and the bit count after the fill bytes of buf. */
void pad_tail(sha256x_lane &ln) {
  size_t end = ln.fill < 56 ? 64 : 128;
  memset(ln.buf + ln.fill, 0, end - ln.fill);
  ln.buf[ln.fill] = 0x80;
  uint64_t bits = ln.total << 3;
  for (int i = 0; i < 8; i++)
    ln.buf[end - 1 - i] = (unsigned char)(bits >> (8 * i));
  ln.ready = (uint8_t)(end / 64);
  ln.bpos = 0;
  ln.fill = 0;
  ln.phase = PH_FINAL;
}

/* Leaves the lane with a whole block in buf, or at least one whole block of
** pending bytes with buf empty, or nothing pending (then hungry, padded or
** done). Bytes short of a block are copied, so the caller's are free. */
void prepare(sha256x_lane &ln) {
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
    if (ln.ready == 0 && ln.left == 0 && ln.phase == PH_CLOSING) pad_tail(ln);
  }
  if (ln.phase == PH_FINAL && ln.ready == 0) ln.phase = PH_DONE;
}

/* The lane's next block, with how many follow it contiguously (0: none). */
const unsigned char *next_block(const sha256x_lane &ln, size_t &avail) {
  if (ln.ready > 0) {
    avail = 1;  // buffered blocks are taken one step at a time
    return ln.buf + 64 * ln.bpos;
  }
  avail = taking(ln) ? ln.left / 64 : 0;
  return avail > 0 ? ln.data : nullptr;
}

void advance(sha256x_lane &ln, size_t n) {
  if (ln.ready > 0) {
    ln.ready--;
    ln.bpos++;
  } else {
    ln.data += 64 * n;
    ln.left -= 64 * n;
  }
}

void hash_one_lane(sha256x_ctx *x, int l, const unsigned char *p, size_t n) {
  uint32_t st[8];
  for (int w = 0; w < 8; w++) st[w] = x->state[w][l];
  sha256_transform_blocks(st, p, n);
  for (int w = 0; w < 8; w++) x->state[w][l] = st[w];
}

/* The lanes of mask are packed into the lowest ones for the kernel, so
** that eight or fewer take one register group, not two; the kernel may
** overwrite the lanes past them. */
void hash_lanes(sha256x_ctx *x, const unsigned char *const ptr[SHA256X_LANES],
                unsigned mask, size_t n) {
  alignas(64) uint32_t st[8][SHA256X_LANES] = {};
  const unsigned char *p[SHA256X_LANES];
  int from[SHA256X_LANES];
  int k = 0;
  for (int l = 0; l < SHA256X_LANES; l++) {
    if (!(mask >> l & 1)) continue;
    from[k] = l;
    p[k] = ptr[l];
    for (int w = 0; w < 8; w++) st[w][k] = x->state[w][l];
    k++;
  }
  for (int j = k; j < SHA256X_LANES; j++) p[j] = p[0];  // readable for n blocks
  sha256x_kern()(st, p, (1u << k) - 1, n);
  for (int j = 0; j < k; j++)
    for (int w = 0; w < 8; w++) x->state[w][from[j]] = st[w][j];
}

}  // namespace

static_assert(sizeof(sha256x_ctx) == 3072, "the size sha256x.h states");

void sha256x_kern_portable(uint32_t state[8][SHA256X_LANES],
                           const unsigned char *const ptr[SHA256X_LANES],
                           unsigned mask, size_t n) {
  for (int l = 0; l < SHA256X_LANES; l++) {
    if (!(mask >> l & 1)) continue;
    uint32_t st[8];
    for (int w = 0; w < 8; w++) st[w] = state[w][l];
    sha256_kern_portable(st, ptr[l], n);
    for (int w = 0; w < 8; w++) state[w][l] = st[w];
  }
}

void sha256x_init(sha256x_ctx *x) {
  memset(x, 0, sizeof *x);
  for (auto &ln : x->lane) ln.phase = PH_IDLE;
}

void sha256x_open(sha256x_ctx *x, int lane) {
  sha256x_lane &ln = x->lane[lane];
  assert(ln.phase == PH_IDLE);
  for (int w = 0; w < 8; w++) x->state[w][lane] = kInit[w];
  ln.data = nullptr;
  ln.left = 0;
  ln.total = 0;
  ln.fill = ln.ready = ln.bpos = 0;
  ln.phase = PH_OPEN;
}

void sha256x_feed(sha256x_ctx *x, int lane, const void *data, size_t len) {
  sha256x_lane &ln = x->lane[lane];
  assert(ln.phase == PH_OPEN && ln.left == 0);
  ln.data = static_cast<const unsigned char *>(data);
  ln.left = len;
  ln.total += len;
}

// A second close would pad the message twice; it is ignored instead.
void sha256x_close(sha256x_ctx *x, int lane) {
  if (x->lane[lane].phase == PH_OPEN) x->lane[lane].phase = PH_CLOSING;
}

unsigned sha256x_run(sha256x_ctx *x) {
  const unsigned before = needy_mask(x);
  for (;;) {
    const unsigned char *ptr[SHA256X_LANES] = {};
    unsigned mask = 0;
    size_t n = SIZE_MAX;
    for (int l = 0; l < SHA256X_LANES; l++) {
      prepare(x->lane[l]);
      size_t avail;
      ptr[l] = next_block(x->lane[l], avail);
      if (avail == 0) continue;
      mask |= 1u << l;
      n = std::min(n, avail);
    }
    unsigned now = needy_mask(x);
    if ((now & ~before) != 0 || mask == 0) return now;
    if (std::has_single_bit(mask)) {
      int l = std::countr_zero(mask);
      hash_one_lane(x, l, ptr[l], n);
    } else {
      hash_lanes(x, ptr, mask, n);
    }
    for (int l = 0; l < SHA256X_LANES; l++)
      if (mask >> l & 1) advance(x->lane[l], n);
  }
}

void sha256x_digest(sha256x_ctx *x, int lane, unsigned char out[32]) {
  assert(x->lane[lane].phase == PH_DONE);
  for (int i = 0; i < 32; i++)
    out[i] = (unsigned char)(x->state[i / 4][lane] >> (24 - 8 * (i % 4)));
  x->lane[lane].phase = PH_IDLE;
}

unsigned sha256x_idle(const sha256x_ctx *x) {
  unsigned m = 0;
  for (int l = 0; l < SHA256X_LANES; l++)
    m |= x->lane[l].phase == PH_IDLE ? 1u << l : 0;
  return m;
}

unsigned sha256x_done(const sha256x_ctx *x) {
  unsigned m = 0;
  for (int l = 0; l < SHA256X_LANES; l++)
    m |= x->lane[l].phase == PH_DONE ? 1u << l : 0;
  return m;
}
