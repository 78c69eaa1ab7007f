/*
** cksum_kern.h: the CPU-specific kernels of the checksum engines and the one
** table that picks them. Each family (the CRC-32 register update, the MD5
** lanes' block step, the SHA-256 block step, the SHA-256 lanes' block step)
** has a portable kernel, which is the reference, and kernels for x86-64
** features; the best one the CPU runs is chosen on first use and kept. The
** test binary forces any kernel it wants through cksum_kern_force.
** Internal: nothing here is exported.
*/
#ifndef SSINV_CKSUM_KERN_H
#define SSINV_CKSUM_KERN_H

#include <stddef.h>
#include <stdint.h>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define CKSUM_KERN_X86 1
#endif

/* Lanes of the multi-message MD5 engine: two AVX2 registers of 32-bit words. */
constexpr int MD5X_LANES = 16;
/* Lanes of the multi-message SHA-256 engine: one AVX-512 register, or two
** AVX2 ones, of 32-bit words. */
constexpr int SHA256X_LANES = 16;

/* The register after len more bytes (reflected, no pre or post complement);
** any length, any alignment. */
using crc32_kern_fn = uint32_t (*)(uint32_t reg, const unsigned char *data,
                                   size_t len);

/* n blocks of 64 bytes into the chaining words of each lane in mask, lane l's
** blocks read from ptr[l] on. state[w][l] is word w of lane l. Every ptr[l]
** has n blocks readable; words of lanes outside mask may be overwritten. */
using md5x_kern_fn = void (*)(uint32_t state[4][MD5X_LANES],
                              const unsigned char *const ptr[MD5X_LANES],
                              unsigned mask, size_t n);

/* n blocks of 64 bytes at data into the eight chaining words; n may be 0. */
using sha256_kern_fn = void (*)(uint32_t state[8], const unsigned char *data,
                                size_t n);

/* As md5x_kern_fn, for the eight words of SHA-256: state[w][l]. */
using sha256x_kern_fn = void (*)(uint32_t state[8][SHA256X_LANES],
                                 const unsigned char *const ptr[SHA256X_LANES],
                                 unsigned mask, size_t n);

/* Rows of the table, in order of preference within a family. The SHA-NI
** lanes come last: on AMD Zen 3 they give 2.2 times the AVX2 lanes. */
enum cksum_kern_id {
  CKSUM_KERN_CRC32_PORTABLE,   /* slicing by 16 */
  CKSUM_KERN_CRC32_PCLMUL,     /* folding, 128-bit carry-less multiply */
  CKSUM_KERN_CRC32_VPCLMUL,    /* folding, 256-bit carry-less multiply */
  CKSUM_KERN_CRC32_VPCLMUL512, /* folding, 512-bit carry-less multiply */
  CKSUM_KERN_MD5X_PORTABLE,    /* one lane after the other, scalar */
  CKSUM_KERN_MD5X_AVX2,        /* two groups of eight lanes in AVX2 registers */
  CKSUM_KERN_MD5X_AVX512,      /* sixteen lanes in one AVX-512 register */
  CKSUM_KERN_SHA256_PORTABLE,  /* scalar */
  CKSUM_KERN_SHA256_BMI2,      /* scalar, rotations by rorx */
  CKSUM_KERN_SHA256_SHANI,     /* the SHA extensions: sha256rnds2, msg1, msg2 */
  CKSUM_KERN_SHA256X_PORTABLE, /* one lane after the other, scalar */
  CKSUM_KERN_SHA256X_AVX2,     /* groups of eight lanes in AVX2 registers */
  CKSUM_KERN_SHA256X_AVX512,   /* sixteen lanes in one AVX-512 register */
  CKSUM_KERN_SHA256X_SHANI,    /* two lanes at a time, interleaved, SHA-NI */
  CKSUM_KERN_COUNT
};

crc32_kern_fn crc32_kern();
md5x_kern_fn md5x_kern();
sha256_kern_fn sha256_kern();
sha256x_kern_fn sha256x_kern();

/* True when the kernel is built in and this CPU runs it. */
bool cksum_kern_have(cksum_kern_id id);
/* The kernel's short name, e.g. "pclmul"; null for an id outside the table. */
const char *cksum_kern_name(cksum_kern_id id);
/* The kernel in use for id's family. */
cksum_kern_id cksum_kern_used(cksum_kern_id id);

/* Test seam: makes id its family's kernel until cksum_kern_reset. False, and
** nothing changed, when the CPU cannot run it. Not for concurrent use. */
bool cksum_kern_force(cksum_kern_id id);
void cksum_kern_reset();

/* The kernels, for the table and the tests' direct cross-checks. */
uint32_t crc32_kern_portable(uint32_t reg, const unsigned char *data,
                             size_t len);
void md5x_kern_portable(uint32_t state[4][MD5X_LANES],
                        const unsigned char *const ptr[MD5X_LANES],
                        unsigned mask, size_t n);
void sha256_kern_portable(uint32_t state[8], const unsigned char *data,
                          size_t n);
void sha256x_kern_portable(uint32_t state[8][SHA256X_LANES],
                           const unsigned char *const ptr[SHA256X_LANES],
                           unsigned mask, size_t n);
#ifdef CKSUM_KERN_X86
uint32_t crc32_kern_pclmul(uint32_t reg, const unsigned char *data, size_t len);
uint32_t crc32_kern_vpclmul(uint32_t reg, const unsigned char *data,
                            size_t len);
uint32_t crc32_kern_vpclmul512(uint32_t reg, const unsigned char *data,
                               size_t len);
void md5x_kern_avx2(uint32_t state[4][MD5X_LANES],
                    const unsigned char *const ptr[MD5X_LANES], unsigned mask,
                    size_t n);
void md5x_kern_avx512(uint32_t state[4][MD5X_LANES],
                      const unsigned char *const ptr[MD5X_LANES],
                      unsigned mask, size_t n);
void sha256_kern_bmi2(uint32_t state[8], const unsigned char *data, size_t n);
void sha256_kern_shani(uint32_t state[8], const unsigned char *data, size_t n);
void sha256x_kern_avx2(uint32_t state[8][SHA256X_LANES],
                       const unsigned char *const ptr[SHA256X_LANES],
                       unsigned mask, size_t n);
void sha256x_kern_avx512(uint32_t state[8][SHA256X_LANES],
                         const unsigned char *const ptr[SHA256X_LANES],
                         unsigned mask, size_t n);
void sha256x_kern_shani(uint32_t state[8][SHA256X_LANES],
                        const unsigned char *const ptr[SHA256X_LANES],
                        unsigned mask, size_t n);
#endif

#endif
