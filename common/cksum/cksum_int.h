/*
** cksum_int.h: module-local interface of the checksum engines, for the
** dispatcher and the tests. Not exported from the shared library.
*/
#ifndef SSINV_CKSUM_INT_H
#define SSINV_CKSUM_INT_H

#include <stdint.h>

#include "ssinv/cksum.h"

/* The plain one-lookup-per-byte CRC-32 update; crc32_update gives the same
** register and uses this for what is left after its 16-byte slices. */
void crc32_update_bytewise(crc32_ctx *ctx, const unsigned char *data,
                           uint32_t len);

/* The MD5 compression of one 64-byte block into the four chaining words. */
void md5_transform(uint32_t state[4], const unsigned char block[64]);

#endif
