/*
** md5x.cpp: the multi-message MD5 engine (md5x.h): MD5's words, byte order
** and kernels for the lane bookkeeping of lanes_impl.h, its portable
** kernel, and the calls.
*/
#include "common/cksum/md5x.h"

#include "common/cksum/cksum_int.h"
#include "common/cksum/lanes_impl.h"

namespace {

// Plugs MD5 into the shared lane engine, to which the md5x calls below forward. On each pass of
// its loop, engine::run hashes through one() when a single lane has a block, and through the
// kernel from kern() when several do, so both must advance the state identically.
struct md5_algo {
  using ctx = md5x_ctx;
  static constexpr int kWords = 4;
  static constexpr int kLanes = MD5X_LANES;
  static constexpr bool kBigEndian = false;
  static constexpr uint32_t kInit[4] = {0x67452301, 0xefcdab89, 0x98badcfe,
                                        0x10325476};
  static void one(uint32_t *st, const unsigned char *p, size_t n) {
    md5_transform_blocks(st, p, n);
  }
  static md5x_kern_fn kern() { return md5x_kern(); }
};

using eng = cksum_lanes::engine<md5_algo>;

}  // namespace

// With 16 lanes and 8-byte pointers: 4 * 16 * 4 = 256 bytes of state, plus 16 lanes of 156 bytes,
// each padded to 160 for alignment, 2560.
static_assert(sizeof(md5x_ctx) == 2816, "the size md5x.h states");

void md5x_kern_portable(uint32_t state[4][MD5X_LANES],
                        const unsigned char *const ptr[MD5X_LANES],
                        unsigned mask, size_t n) {
  for (int l = 0; l < MD5X_LANES; l++) {
    if (!(mask >> l & 1)) continue;
    // A lane's four words lie MD5X_LANES entries apart in state, while the scalar transform needs
    // them adjacent.
    uint32_t st[4];
    for (int w = 0; w < 4; w++) st[w] = state[w][l];
    md5_transform_blocks(st, ptr[l], n);
    for (int w = 0; w < 4; w++) state[w][l] = st[w];
  }
}

void md5x_init(md5x_ctx *x) { eng::init(x); }
void md5x_open(md5x_ctx *x, int lane) { eng::open(x, lane); }
void md5x_feed(md5x_ctx *x, int lane, const void *data, size_t len) {
  eng::feed(x, lane, data, len);
}
void md5x_close(md5x_ctx *x, int lane) { eng::close(x, lane); }
unsigned md5x_run(md5x_ctx *x) { return eng::run(x); }
void md5x_digest(md5x_ctx *x, int lane, unsigned char out[16]) {
  eng::digest(x, lane, out);
}
unsigned md5x_idle(const md5x_ctx *x) { return eng::idle(x); }
unsigned md5x_done(const md5x_ctx *x) { return eng::done(x); }
