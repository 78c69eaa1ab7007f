/*
** md5x.cpp: the lane context of the multi-message MD5 engine (md5x.h) and
** its portable kernel. The file holds the lane phases and the preparation
** that gives each lane its next whole block (from its partial-block buffer,
** its padded tail, or straight from the caller's bytes), then the run loop
** that hashes those blocks with the chosen kernel, then the lane calls.
*/
#include "common/cksum/md5x.h"

#include <assert.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <bit>

#include "common/cksum/cksum_int.h"

namespace {

enum md5x_phase : uint8_t {
  PH_IDLE,
  PH_OPEN,     // taking bytes
  PH_CLOSING,  // taking no more; bytes may still be pending
  PH_FINAL,    // the padded tail is in buf
  PH_DONE,
};

constexpr uint32_t kInit[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

bool taking(const md5x_lane &ln) {
  return ln.phase == PH_OPEN || ln.phase == PH_CLOSING;
}

bool needy(const md5x_lane &ln) {
  return (ln.phase == PH_OPEN && ln.left == 0 && ln.ready == 0) ||
         ln.phase == PH_DONE;
}

unsigned needy_mask(const md5x_ctx *x) {
  unsigned m = 0;
  for (int l = 0; l < MD5X_LANES; l++) m |= needy(x->lane[l]) ? 1u << l : 0;
  return m;
}

/* The padding and the bit count after the fill bytes of buf. */
void pad_tail(md5x_lane &ln) {
  size_t end = ln.fill < 56 ? 64 : 128;
  memset(ln.buf + ln.fill, 0, end - ln.fill);
  ln.buf[ln.fill] = 0x80;
  uint64_t bits = ln.total << 3;
  for (int i = 0; i < 8; i++)
    ln.buf[end - 8 + i] = (unsigned char)(bits >> (8 * i));
  ln.ready = (uint8_t)(end / 64);
  ln.bpos = 0;
  ln.fill = 0;
  ln.phase = PH_FINAL;
}

/* Leaves the lane with a whole block in buf, or at least one whole block of
** pending bytes with buf empty, or nothing pending (then hungry, padded or
** done). Bytes short of a block are copied, so the caller's are free. */
void prepare(md5x_lane &ln) {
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
const unsigned char *next_block(const md5x_lane &ln, size_t &avail) {
  if (ln.ready > 0) {
    avail = 1;  // buffered blocks are taken one step at a time
    return ln.buf + 64 * ln.bpos;
  }
  avail = taking(ln) ? ln.left / 64 : 0;
  return avail > 0 ? ln.data : nullptr;
}

void advance(md5x_lane &ln, size_t n) {
  if (ln.ready > 0) {
    ln.ready--;
    ln.bpos++;
  } else {
    ln.data += 64 * n;
    ln.left -= 64 * n;
  }
}

void hash_one_lane(md5x_ctx *x, int l, const unsigned char *p, size_t n) {
  uint32_t st[4];
  for (int w = 0; w < 4; w++) st[w] = x->state[w][l];
  md5_transform_blocks(st, p, n);
  for (int w = 0; w < 4; w++) x->state[w][l] = st[w];
}

/* The lanes of mask are packed into the lowest ones for the kernel, so
** that eight or fewer take one register group, not two; the kernel may
** overwrite the lanes past them. */
void hash_lanes(md5x_ctx *x, const unsigned char *const ptr[MD5X_LANES],
                unsigned mask, size_t n) {
  alignas(32) uint32_t st[4][MD5X_LANES] = {};
  const unsigned char *p[MD5X_LANES];
  int from[MD5X_LANES];
  int k = 0;
  for (int l = 0; l < MD5X_LANES; l++) {
    if (!(mask >> l & 1)) continue;
    from[k] = l;
    p[k] = ptr[l];
    for (int w = 0; w < 4; w++) st[w][k] = x->state[w][l];
    k++;
  }
  for (int j = k; j < MD5X_LANES; j++) p[j] = p[0];  // readable for n blocks
  md5x_kern()(st, p, (1u << k) - 1, n);
  for (int j = 0; j < k; j++)
    for (int w = 0; w < 4; w++) x->state[w][from[j]] = st[w][j];
}

}  // namespace

static_assert(sizeof(md5x_ctx) == 2816, "the size md5x.h states");

void md5x_kern_portable(uint32_t state[4][MD5X_LANES],
                        const unsigned char *const ptr[MD5X_LANES],
                        unsigned mask, size_t n) {
  for (int l = 0; l < MD5X_LANES; l++) {
    if (!(mask >> l & 1)) continue;
    uint32_t st[4];
    for (int w = 0; w < 4; w++) st[w] = state[w][l];
    md5_transform_blocks(st, ptr[l], n);
    for (int w = 0; w < 4; w++) state[w][l] = st[w];
  }
}

void md5x_init(md5x_ctx *x) {
  memset(x, 0, sizeof *x);
  for (auto &ln : x->lane) ln.phase = PH_IDLE;
}

void md5x_open(md5x_ctx *x, int lane) {
  md5x_lane &ln = x->lane[lane];
  assert(ln.phase == PH_IDLE);
  for (int w = 0; w < 4; w++) x->state[w][lane] = kInit[w];
  ln.data = nullptr;
  ln.left = 0;
  ln.total = 0;
  ln.fill = ln.ready = ln.bpos = 0;
  ln.phase = PH_OPEN;
}

void md5x_feed(md5x_ctx *x, int lane, const void *data, size_t len) {
  md5x_lane &ln = x->lane[lane];
  assert(ln.phase == PH_OPEN && ln.left == 0);
  ln.data = static_cast<const unsigned char *>(data);
  ln.left = len;
  ln.total += len;
}

// A second close would pad the message twice; it is ignored instead.
void md5x_close(md5x_ctx *x, int lane) {
  if (x->lane[lane].phase == PH_OPEN) x->lane[lane].phase = PH_CLOSING;
}

unsigned md5x_run(md5x_ctx *x) {
  const unsigned before = needy_mask(x);
  for (;;) {
    const unsigned char *ptr[MD5X_LANES] = {};
    unsigned mask = 0;
    size_t n = SIZE_MAX;
    for (int l = 0; l < MD5X_LANES; l++) {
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
    for (int l = 0; l < MD5X_LANES; l++)
      if (mask >> l & 1) advance(x->lane[l], n);
  }
}

void md5x_digest(md5x_ctx *x, int lane, unsigned char out[16]) {
  assert(x->lane[lane].phase == PH_DONE);
  for (int i = 0; i < 16; i++)
    out[i] = (unsigned char)(x->state[i / 4][lane] >> (8 * (i % 4)));
  x->lane[lane].phase = PH_IDLE;
}

unsigned md5x_idle(const md5x_ctx *x) {
  unsigned m = 0;
  for (int l = 0; l < MD5X_LANES; l++)
    m |= x->lane[l].phase == PH_IDLE ? 1u << l : 0;
  return m;
}

unsigned md5x_done(const md5x_ctx *x) {
  unsigned m = 0;
  for (int l = 0; l < MD5X_LANES; l++)
    m |= x->lane[l].phase == PH_DONE ? 1u << l : 0;
  return m;
}
