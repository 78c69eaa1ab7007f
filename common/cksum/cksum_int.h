/*
** cksum_int.h: module-local interface of the checksum engines, for the
** dispatcher and the tests. Not exported from the shared library.
*/
#ifndef SSINV_CKSUM_INT_H
#define SSINV_CKSUM_INT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "ssinv/cksum.h"

/* The plain one-lookup-per-byte CRC-32 update; crc32_update gives the same
** register and uses this for what is left after its 16-byte slices. */
void crc32_update_bytewise(crc32_ctx *ctx, const unsigned char *data,
                           uint32_t len);

/* The MD5 compression of one 64-byte block into the four chaining words. */
void md5_transform(uint32_t state[4], const unsigned char block[64]);
/* The same for n consecutive blocks at data. */
void md5_transform_blocks(uint32_t state[4], const unsigned char *data,
                          size_t n);

/* The SHA-256 engine: start, feed (any split of the input gives the same
** result), finish into the 32-byte digest (the context is left as it is),
** and text (64 lower-case hex digits and the NUL; returns 64). */
struct sha256_ctx {
  uint32_t state[8];
  uint64_t count;  // bytes fed
  unsigned char buffer[64];
};
void sha256_init(sha256_ctx *ctx);
void sha256_update(sha256_ctx *ctx, const unsigned char *data, uint32_t len);
void sha256_final(const sha256_ctx *ctx, unsigned char result[32]);
int sha256_tostr(char *out, const unsigned char result[32]);

/* The 64 round constants, and n blocks at data into the eight chaining
** words through the kernel the dispatch table chose. */
extern const uint32_t sha256_k[64];
void sha256_transform_blocks(uint32_t state[8], const unsigned char *data,
                             size_t n);

/* In one pass over fp from its position: the CRC-32 of at most limit
** leading bytes into q32, the CRC-32 and the MD5 of the rest of the stream
** into c32 and md5, each only where its buffer is not null. The results are
** those of separate passes with a rewind between them: the leading sum is
** written as soon as its bytes are in, so a later read error leaves it, and
** a read error leaves the whole-stream texts untouched. Returns the
** CKSUM_MULTI_ bits of the texts written. */
enum { CKSUM_MULTI_Q32 = 1, CKSUM_MULTI_C32 = 2, CKSUM_MULTI_MD5 = 4 };
int cksum_filep_multi(FILE *fp, uint32_t limit, char *q32, char *c32,
                      char *md5);

#endif
