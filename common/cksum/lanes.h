/*
** lanes.h: one lane of the multi-message engines (md5x.h, sha256x.h): the
** message bytes it borrows, its partial block and its phase. Both engines
** hash 64-byte blocks with a 64-bit bit count after the padding, so the
** lane is the same for both; what it means is in lanes_impl.h.
** Internal: nothing here is exported.
*/
#ifndef SSINV_LANES_H
#define SSINV_LANES_H

#include <stddef.h>
#include <stdint.h>

struct cksum_lane {
  const unsigned char *data;  // borrowed bytes not yet hashed
  size_t left;                // their number
  uint64_t total;             // bytes of the message fed so far
  unsigned char buf[128];     // a partial block; at the end, the padded tail
  uint8_t fill;               // bytes of the partial block in buf
  uint8_t ready;              // whole blocks in buf waiting, from bpos on
  uint8_t bpos;               // block of buf hashed next
  uint8_t phase;              // lane_phase (lanes_impl.h)
};

#endif
