/*
** scan.h: the entry point, the two scans it runs, and the counters of the
** last call that a host may show to explain what was not scanned.
*/
#ifndef SSINV_SCAN_H
#define SSINV_SCAN_H

#include <stdint.h>

#include "ssinv/export.h"

#ifdef __cplusplus
class XmlElemAttrsList;
#else
typedef struct XmlElemAttrsList XmlElemAttrsList;
#endif

/* Counters of the last ssInvRunScan call, reset when a call starts. */
typedef struct ssinv_scan_stats {
  uint64_t dirs_entered;      /* directories opened and read */
  uint64_t dirs_excluded;     /* refused by an exclude pattern */
  uint64_t dirs_fstype;       /* passed over: file-system type not accepted */
  uint64_t dirs_automount;    /* passed over: automounter tree */
  uint64_t dirs_depth;        /* passed over: 128 levels below the start */
  uint64_t dirs_pathlen;      /* passed over: path longer than 1024 bytes */
  uint64_t dirs_unreadable;   /* could not be opened */
  uint64_t files_seen;        /* regular files met */
  uint64_t files_filtered;    /* refused by the file filter (masks, Exec) */
  uint64_t files_reported;    /* handed to the per-file output */
  uint64_t links_skipped;     /* symbolic links passed over */
  uint64_t special_skipped;   /* devices, pipes, sockets passed over */
  uint64_t entries_vanished;  /* gone or changed during the walk */
  uint64_t cksum_unreadable;  /* files whose checksums could not be read */
  uint64_t bytes_checksummed; /* bytes read for whole-file checksums */
  uint64_t packages_reported; /* package rows handed to the report */
} ssinv_scan_stats;

SSINV_EXTERN_C_BEGIN

/* Runs the scans the configuration asks for and writes their reports.
** 0 on success, 1 on failure. Not reentrant: one call per process at a
** time. The list is only read (its cursors move). */
SSINV_API int ssInvRunScan(XmlElemAttrsList *list);

/* The two scans, for a host that drives the stages itself; each opens,
** fills and finishes (or discards) its own reports. 0 or 1. */
SSINV_API int ssinv_file_scan(uint32_t dat, uint32_t opt);
SSINV_API int ssinv_natv_scan(uint32_t dat, uint32_t opt);

/* Copies the counters of the last (or running) call into *out. Safe to
** call from another thread while a scan runs; values are then approximate. */
SSINV_API void ssinv_get_scan_stats(ssinv_scan_stats *out);

SSINV_EXTERN_C_END

#endif
