/*
** checksum_cache.h: module-local interface of the checksum cache: the sums of
** the files one file scan read, kept with each file's status for the next
** scan, which takes them instead of reading a file whose status is
** unchanged. One cache per run, set up before the walks and finished after
** them; whoever takes a file's status (the walker, or a worker) looks it up
** before the file is opened, and the walker tells it, in walk order, what
** each file handed back was given: the entry found or the sums read. Not
** exported.
*/
#ifndef SSINV_CHECKSUM_CACHE_H
#define SSINV_CHECKSUM_CACHE_H

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

#include "ssinv/ssgen.h"

struct ssinv_run_context;
enum ssgen_stat_id : int;

/* The file: a header, then count entries in the walk order of the scan
** that wrote it, then an index of 1 << idx_bits slots (ssgen_cc_slot), all
** in the machine's byte order; version 2 has no index and its entries are
** sorted by (h0, h1). The sum is the CRC-32 of the header with the sum
** zeroed and of everything after it: the file is trusted only from the
** user's own hand, so it guards against accidents, not an adversary. */
#define SSGEN_CC_MAGIC "SSINVCC\n"
/* 1: no SHA-256; 2: sorted by path hash, no index */
constexpr uint32_t SSGEN_CC_VERSION = 3;
constexpr uint32_t SSGEN_CC_SORTED = 2;
struct ssgen_cc_head {
  char magic[8];
  uint32_t version;
  uint32_t entry_size;
  uint64_t count;
  uint32_t sum;
  uint32_t idx_bits; /* 0 in version 2 */
};
static_assert(sizeof(ssgen_cc_head) == 32);

/* Marks of the sums an entry holds. */
constexpr uint32_t SSGEN_CC_HELD_Q32 = 1, SSGEN_CC_HELD_C32 = 2,
                   SSGEN_CC_HELD_MD5 = 4, SSGEN_CC_HELD_SHA256 = 8;

struct ssgen_cc_entry {
  uint64_t h0, h1; /* 128-bit hash of the path: the sort key */
  uint64_t dev, ino;
  int64_t size, mtime, ctime; /* times in ns since the epoch */
  int64_t taken;              /* no later than status and sums were taken */
  uint32_t q32, c32;
  unsigned char md5[16];
  uint32_t held; /* SSGEN_CC_HELD_* */
  uint32_t pad;
  unsigned char sha256[32];
};
static_assert(sizeof(ssgen_cc_entry) == 128);

/* A slot of the index, open addressing by h0: the slot h0 & (slots - 1)
** or one of the next ones (linear probing, at most SSGEN_CC_PROBES) holds
** the entry's position + 1 and the high half of its h0; 0 is free. */
struct ssgen_cc_slot {
  uint32_t tag; /* h0 >> 32 */
  uint32_t at;
};
static_assert(sizeof(ssgen_cc_slot) == 8);
constexpr unsigned SSGEN_CC_PROBES = 256;

/* The file's sum over h (its own sum field not counted) and the bytes
** that follow it. */
uint32_t ssgen_ccache_sum(const ssgen_cc_head &h, const void *body,
                          size_t bytes);

/* The key entries hold for path (plen bytes). */
void ssgen_ccache_key(const char *path, size_t plen, uint64_t *h0,
                      uint64_t *h1);

/* Starts the run's cache with the file at path (null: no cache for this
** run), trusted only when it passes every check; the sums the walker is
** asked for are flags (SSGEN_FLAG_*: none leaves the cache unused). Never
** fails: an untrusted cache is only not consulted, which cache_in_state
** tells. */
void ssgen_ccache_init(const char *path, uint32_t flags);

/* Whether the run keeps a cache: then every file to be read is first
** looked up here. */
bool ssgen_ccache_on();
/* Whether an old cache is read: most files are then looked up, not read. */
bool ssgen_ccache_has_old();

/* The clock of the times sums are taken at, in ns. */
int64_t ssgen_ccache_now();
/* Whether sums taken at taken (ssgen_ccache_now) of the file whose status
** is st may stand for it later: a change shortly before may share its
** timestamp with a later one, which would then go unseen. */
bool ssgen_ccache_calm(const struct stat *st, int64_t taken);

/* The old entry that stands for this very file (path of plen bytes with
** status st) with every sum flags asks for, its texts then in rec (unless
** null); else null, rec untouched. *why is the counter the answer moves (hit, or why
** not), SSGEN_ST_COUNT for none. *at is where the entry is looked for
** first, then just past the one found: the next file in walk order is
** likely there (any value is safe). Any thread, while the walks run. */
const ssgen_cc_entry *ssgen_ccache_look(const ssinv_run_context &run,
                                        uint32_t flags, const char *path,
                                        size_t plen, const struct stat *st,
                                        uint32_t *at, ssgen_file_cksm *rec,
                                        ssgen_stat_id *why);

/* The same on the walker's thread, counting in run, with a cursor of its
** own. */
const ssgen_cc_entry *ssgen_ccache_find(ssinv_run_context &run, uint32_t flags,
                                        const char *path, size_t plen,
                                        const struct stat *st,
                                        ssgen_file_cksm *rec);

/* A file handed back with the sums of e (a lookup's answer): e goes into
** the next run's cache with only the sums flags asks for. The walker's
** thread, in walk order. */
void ssgen_ccache_keep(uint32_t flags, const ssgen_cc_entry *e);

/* Offers the sums just read from the file at path (status st, taken before
** the read) to the next run's cache. Sums left empty (unreadable, or
** changed while read) keep the file out of it. The walker's thread, in
** walk order. */
void ssgen_ccache_note(uint32_t flags, const char *path, size_t plen,
                       const struct stat *st, const ssgen_file_cksm *rec);

/* After a successful scan: the new cache replaces the old one (a cache
** that cannot be written leaves the old one and is told in
** cache_out_fate, never failing the scan). _abrt after a failed or
** cancelled scan: the old cache stays as it was. Both free everything. */
void ssgen_ccache_rstr();
void ssgen_ccache_abrt();

#endif
