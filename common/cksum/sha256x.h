/*
** sha256x.h: SHA-256 of several independent messages at once, one message
** per lane, hashed in SIMD lanes (or two at a time with SHA-NI) where the
** CPU has them (see cksum_kern.h). The calls are md5x.h's, one for one:
** each lane is opened, fed its message's bytes in pieces of any size,
** closed, and its digest taken, independently of the others, so a caller
** keeps every lane busy by refilling whichever lane sha256x_run hands back.
** The context is flat: sizeof(sha256x_ctx) bytes (3072 with 16 lanes), no
** heap, no thread; the bytes fed are borrowed, not copied, except for a
** partial block per lane. Digests are those of sha256_init /
** sha256_update / sha256_final on the same bytes.
** Internal: nothing here is exported.
**
** A lane is idle, open, or done. Calls on a lane in another state than the
** one named below are a caller's bug (checked by assertion in debug builds).
*/
#ifndef SSINV_SHA256X_H
#define SSINV_SHA256X_H

#include <stddef.h>
#include <stdint.h>

#include "common/cksum/cksum_kern.h"
#include "common/cksum/lanes.h"

struct sha256x_ctx {
  alignas(64) uint32_t state[8][SHA256X_LANES];  // word w of lane l: [w][l]
  cksum_lane lane[SHA256X_LANES];
};

/* All lanes idle. */
void sha256x_init(sha256x_ctx *x);

/* Idle lane: starts a new, empty message in it. */
void sha256x_open(sha256x_ctx *x, int lane);

/* Open lane that has no bytes pending (just opened, or handed back by
** sha256x_run as hungry): len more bytes of its message. The bytes must stay
** readable and unchanged until sha256x_run hands the lane back. */
void sha256x_feed(sha256x_ctx *x, int lane, const void *data, size_t len);

/* Open lane: its message ends after the bytes already fed (pending or not).
** The lane is done once sha256x_run has hashed them and the padding. On a lane
** already closed, nothing. */
void sha256x_close(sha256x_ctx *x, int lane);

/* Hashes the lanes' pending bytes, all lanes together, and returns as soon
** as a lane comes to need the caller that did not at the call, or when no
** lane can go on. The result has a bit (1 << lane) set for each lane that
** needs the caller: open and hungry (every byte fed is taken, and the
** caller's buffer is free again: feed or close it), or done. Lanes left
** hungry do not stop the others; a single lane with work runs the
** single-stream kernel (SHA-NI where the CPU has it). */
unsigned sha256x_run(sha256x_ctx *x);

/* Done lane: its 32-byte digest; the lane becomes idle. */
void sha256x_digest(sha256x_ctx *x, int lane, unsigned char out[32]);

/* Lanes in each state, as masks of (1 << lane). */
unsigned sha256x_idle(const sha256x_ctx *x);
unsigned sha256x_done(const sha256x_ctx *x);

#endif
