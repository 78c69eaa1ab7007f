/*
** sha256x.cpp: the multi-message SHA-256 engine (sha256x.h): SHA-256's
** words, byte order and kernels for the lane bookkeeping of lanes_impl.h,
** its portable kernel, and the calls.
*/
#include "common/cksum/sha256x.h"

#include "common/cksum/cksum_int.h"
#include "common/cksum/cksum_kern.h"
#include "common/cksum/lanes_impl.h"

namespace {

// Plugs SHA-256 into the shared lane engine, which gets its starting words, byte order and kernels
// from this struct. The calls below forward to that engine, and all state stays in the caller's
// context. The portable kernel hashes the chosen lanes one after another.
struct sha256_algo {
  using ctx = sha256x_ctx;
  static constexpr int kWords = 8;
  static constexpr int kLanes = SHA256X_LANES;
  static constexpr bool kBigEndian = true;
  static constexpr uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372,
                                        0xa54ff53a, 0x510e527f, 0x9b05688c,
                                        0x1f83d9ab, 0x5be0cd19};
  static void one(uint32_t *st, const unsigned char *p, size_t n) {
    sha256_transform_blocks(st, p, n);
  }
  static sha256x_kern_fn kern() { return sha256x_kern(); }
};

using eng = cksum_lanes::engine<sha256_algo>;

}  // namespace

// The state words take 8 * 16 * 4 = 512 of these bytes; the lane records take the rest.
static_assert(sizeof(sha256x_ctx) == 3072, "the size sha256x.h states");

void sha256x_kern_portable(uint32_t state[8][SHA256X_LANES],
                           const unsigned char *const ptr[SHA256X_LANES],
                           unsigned mask, size_t n) {
  for (int l = 0; l < SHA256X_LANES; l++) {
    // A lane with a clear bit keeps its state and its pointer is not read: mask 0x5 hashes lanes 0
    // and 2.
    if (!(mask >> l & 1)) continue;
    uint32_t st[8];
    // A lane's words lie a row apart in state, but the single-stream kernel needs them adjacent,
    // hence the copy out and back.
    for (int w = 0; w < 8; w++) st[w] = state[w][l];
    sha256_kern_portable(st, ptr[l], n);
    for (int w = 0; w < 8; w++) state[w][l] = st[w];
  }
}

void sha256x_init(sha256x_ctx *x) { eng::init(x); }
void sha256x_open(sha256x_ctx *x, int lane) { eng::open(x, lane); }
void sha256x_feed(sha256x_ctx *x, int lane, const void *data, size_t len) {
  eng::feed(x, lane, data, len);
}
void sha256x_close(sha256x_ctx *x, int lane) { eng::close(x, lane); }
unsigned sha256x_run(sha256x_ctx *x) { return eng::run(x); }
void sha256x_digest(sha256x_ctx *x, int lane, unsigned char out[32]) {
  eng::digest(x, lane, out);
}
// A lane in neither this mask nor the done one is open.
unsigned sha256x_idle(const sha256x_ctx *x) { return eng::idle(x); }
unsigned sha256x_done(const sha256x_ctx *x) { return eng::done(x); }
