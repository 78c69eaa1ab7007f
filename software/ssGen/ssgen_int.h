/*
** ssgen_int.h: module-local interface of the platform scanners: the
** package record handlers, the checksum lookup the walker uses on an entry
** it has already examined, and the run's counters. Not exported.
*/
#ifndef SSINV_SSGEN_INT_H
#define SSINV_SSGEN_INT_H

#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>

#include "ssinv/scan.h"
#include "ssinv/ssgen.h"

/* Reads one record from fp and hands it to cb (nscn). */
int ssgen_natv_key_handler(FILE *fp, ssgen_natv_cb cb);
int ssgen_ptch_key_handler(FILE *fp, ssgen_natv_cb cb);

/* Checksums of the entry name in the directory dirfd, but only if it is
** still the regular file st describes (same device and inode); anything
** else gets empty texts. Result as ssgen_get_cksm. */
int ssgen_get_cksm_at(uint32_t flags, ssgen_file_cksm *rec, int dirfd,
                      const char *name, const struct stat *st);

/* While a walk runs, ssgen_get_secr remembers the last user and group
** name it looked up; _init starts that with nothing remembered, _rstr ends
** it, so calls outside a walk always ask the databases. */
void ssgen_secr_init();
void ssgen_secr_rstr();

/* Counters of the running call. One writer (the scan's thread); a host
** thread may read them while a scan runs. */
enum ssgen_stat_id {
  SSGEN_ST_DIRS_ENTERED,
  SSGEN_ST_DIRS_EXCLUDED,
  SSGEN_ST_DIRS_FSTYPE,
  SSGEN_ST_DIRS_AUTOMOUNT,
  SSGEN_ST_DIRS_DEPTH,
  SSGEN_ST_DIRS_PATHLEN,
  SSGEN_ST_DIRS_UNREADABLE,
  SSGEN_ST_FILES_SEEN,
  SSGEN_ST_FILES_FILTERED,
  SSGEN_ST_FILES_REPORTED,
  SSGEN_ST_LINKS_SKIPPED,
  SSGEN_ST_SPECIAL_SKIPPED,
  SSGEN_ST_ENTRIES_VANISHED,
  SSGEN_ST_CKSUM_UNREADABLE,
  SSGEN_ST_BYTES_CHECKSUMMED,
  SSGEN_ST_PACKAGES_REPORTED,
  SSGEN_ST_COUNT
};

extern std::atomic<uint64_t> ssgen_stats[SSGEN_ST_COUNT];

/* Single writer: a plain load and store, no locked instruction. */
inline void ssgen_stat_add(ssgen_stat_id id, uint64_t n = 1) {
  ssgen_stats[id].store(ssgen_stats[id].load(std::memory_order_relaxed) + n,
                        std::memory_order_relaxed);
}
void ssgen_stat_reset();
void ssgen_stat_copy(ssinv_scan_stats *out);

#endif
