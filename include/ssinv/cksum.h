/*
** cksum.h: CRC-32 (algorithm 0), MD5 (algorithm 1) and SHA-256 (algorithm
** 2) over memory blocks, files and streams, as lower-case hex text in a
** buffer the caller supplies (cksum_rsize(n) + 1 bytes: 9, 33 and 65; 65 is
** enough for all). Producing operations return that buffer, or null on
** failure with the buffer untouched.
*/
#ifndef SSINV_CKSUM_H
#define SSINV_CKSUM_H

#include <stdint.h>
#include <stdio.h>

#include "ssinv/export.h"

typedef struct crc32_ctx {
  uint32_t crc;
} crc32_ctx;

typedef struct md5_ctx {
  uint32_t state[4];
  uint32_t count[2];
  unsigned char buffer[64];
} md5_ctx;

SSINV_EXTERN_C_BEGIN

/* Checksum of len bytes at data. Null only for an unknown num. */
SSINV_API char *cksum_mem_simple(int num, char *out, const void *data,
                                 uint32_t len);
/* count pairs of (const void *, uint32_t) follow, fed as one message.
** Null for an unknown num or a count above 65535. */
SSINV_API char *cksum_mem(int num, char *out, unsigned int count, ...);
/* The whole file at path (or at most its first limit bytes), opened
** read-only and closed again. Null when it cannot be opened or read. A
** regular file is read up to the size it has when opened, and under a read
** lease where one can be had (the caller owns the file or has CAP_LEASE):
** null too when it is open for writing or mapped shared-writable, or
** opened to write while it is read, and, read without a lease, when it
** came out shorter or its status (size, modification and change times)
** differs after reading: content nobody can vouch for. The lease's break
** never signals the process. Anything else is read to its end. */
SSINV_API char *cksum_file(int num, char *out, const char *path);
SSINV_API char *cksum_file_quick(int num, char *out, const char *path,
                                 uint32_t limit);
/* From the stream's position to its end (or at most limit bytes); the
** stream is left after the last byte read, never closed. Null for a null
** stream or when its error indicator is set after reading. */
SSINV_API char *cksum_filep(int num, char *out, FILE *fp);
SSINV_API char *cksum_filep_quick(int num, char *out, FILE *fp, uint32_t limit);
/* Characters of num's result text without the NUL (0 for an unknown num),
** and the largest of them. */
SSINV_API uint16_t cksum_rsize(int num);
SSINV_API uint16_t cksum_rsize_max(void);
/* num's name ("CRC32", "MD5", "SHA256"), a constant string; null for an unknown num. */
SSINV_API const char *cksum_name(int num);
/* The number whose name is text (case counts), or -1. */
SSINV_API int16_t cksum_num(const char *text);

/* The engines behind the dispatcher: start, feed (any split of the input
** gives the same result), finish into the binary result (the context is
** left as it is), and text (lower-case hex with its NUL; returns the
** number of characters, 8 or 32). */
SSINV_API void crc32_init(crc32_ctx *ctx);
SSINV_API void crc32_update(crc32_ctx *ctx, const unsigned char *data,
                            uint32_t len);
SSINV_API void crc32_final(crc32_ctx *ctx, uint32_t *result);
SSINV_API int crc32_tostr(char *out, const uint32_t *result);

SSINV_API void md5_init(md5_ctx *ctx);
SSINV_API void md5_update(md5_ctx *ctx, const unsigned char *data,
                          uint32_t len);
SSINV_API void md5_final(md5_ctx *ctx, unsigned char result[16]);
SSINV_API int md5_tostr(char *out, const unsigned char result[16]);

SSINV_EXTERN_C_END

#endif
