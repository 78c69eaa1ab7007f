/*
** md5x.h: MD5 of several independent messages at once, one message per lane,
** hashed in SIMD lanes where the CPU has them (see cksum_kern.h). Each lane
** is opened, fed its message's bytes in pieces of any size, closed, and its
** digest taken, independently of the others, so a caller keeps every lane
** busy by refilling whichever lane md5x_run hands back. The context is flat:
** sizeof(md5x_ctx) bytes (2816 with 16 lanes), no heap, no thread; the bytes
** fed are borrowed, not copied, except for a partial block per lane.
** Digests are those of md5_init / md5_update / md5_final on the same bytes.
** Internal: nothing here is exported.
**
** A lane is idle, open, or done. Calls on a lane in another state than the
** one named below are a caller's bug (checked by assertion in debug builds).
*/
#ifndef SSINV_MD5X_H
#define SSINV_MD5X_H

#include <stddef.h>
#include <stdint.h>

#include "common/cksum/cksum_kern.h"
#include "common/cksum/lanes.h"

struct md5x_ctx {
  alignas(32) uint32_t state[4][MD5X_LANES];  // word w of lane l: [w][l]
  cksum_lane lane[MD5X_LANES];
};

/* All lanes idle. */
void md5x_init(md5x_ctx *x);

/* Idle lane: starts a new, empty message in it. */
void md5x_open(md5x_ctx *x, int lane);

/* Open lane that has no bytes pending (just opened, or handed back by
** md5x_run as hungry): len more bytes of its message. The bytes must stay
** readable and unchanged until md5x_run hands the lane back. */
void md5x_feed(md5x_ctx *x, int lane, const void *data, size_t len);

/* Open lane: its message ends after the bytes already fed (pending or not).
** The lane is done once md5x_run has hashed them and the padding. On a lane
** already closed, nothing. */
void md5x_close(md5x_ctx *x, int lane);

/* Hashes the lanes' pending bytes, all lanes together, and returns as soon
** as a lane comes to need the caller that did not at the call, or when no
** lane can go on. The result has a bit (1 << lane) set for each lane that
** needs the caller: open and hungry (every byte fed is taken, and the
** caller's buffer is free again: feed or close it), or done. Lanes left
** hungry do not stop the others; a single lane with work runs the scalar
** engine. */
unsigned md5x_run(md5x_ctx *x);

/* Done lane: its 16-byte digest; the lane becomes idle. */
void md5x_digest(md5x_ctx *x, int lane, unsigned char out[16]);

/* Lanes in each state, as masks of (1 << lane). */
unsigned md5x_idle(const md5x_ctx *x);
unsigned md5x_done(const md5x_ctx *x);

#endif
