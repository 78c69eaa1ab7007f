/*
** scan.h: the entry point, and the counters of the last call that a host
** may show to explain what was not scanned.
*/
#ifndef SSINV_SCAN_H
#define SSINV_SCAN_H

#include <stddef.h>
#include <stdint.h>

#include "ssinv/export.h"

#ifdef __cplusplus
class XmlElemAttrsList;
#else
typedef struct XmlElemAttrsList XmlElemAttrsList;
#endif

/* The counters of the last ssInvRunScan call, reset when a call starts:
** X(ID, field, what it counts). The order is the struct's layout, which
** hosts compile in: counters are only ever appended. */
#define SSINV_SCAN_STATS(X)                                                    \
  X(DIRS_ENTERED, dirs_entered, "directories entered")                         \
  X(DIRS_EXCLUDED, dirs_excluded, "directories refused by an exclude pattern") \
  X(DIRS_FSTYPE, dirs_fstype,                                                  \
    "directories passed over: not a local disk file system (network, "         \
    "memory, pseudo, CD, FAT)")                                                \
  X(DIRS_AUTOMOUNT, dirs_automount,                                            \
    "directories passed over: automounter tree")                               \
  X(DIRS_DEPTH, dirs_depth,                                                    \
    "directories passed over: more than 128 levels below the start")           \
  X(DIRS_PATHLEN, dirs_pathlen,                                                \
    "directories passed over: path longer than 1024 bytes")                    \
  X(DIRS_UNREADABLE, dirs_unreadable, "directories that could not be opened")  \
  X(FILES_SEEN, files_seen, "regular files met")                               \
  X(FILES_FILTERED, files_filtered, "files refused by the file masks or Exec") \
  X(FILES_REPORTED, files_reported, "files handed to the reports")             \
  X(LINKS_SKIPPED, links_skipped,                                              \
    "symbolic links passed over (never followed)")                             \
  X(SPECIAL_SKIPPED, special_skipped,                                          \
    "devices, pipes and sockets passed over")                                  \
  X(ENTRIES_VANISHED, entries_vanished,                                        \
    "entries gone or changed during the walk")                                 \
  X(CKSUM_UNREADABLE, cksum_unreadable,                                        \
    "files whose checksums could not be read (left empty)")                    \
  X(BYTES_CHECKSUMMED, bytes_checksummed,                                      \
    "bytes read for whole-file checksums")                                     \
  X(PACKAGES_REPORTED, packages_reported, "packages reported")                 \
  X(FIL_OUT_ROWS, fil_out_rows, "file list report: rows written")              \
  X(FIL_OUT_FATE, fil_out_fate,                                                \
    "file list report: outcome (0 untouched, 1 written, 2 discarded, 3 not "   \
    "created)")                                                                \
  X(SIG_OUT_ROWS, sig_out_rows, "signature report: rows written")              \
  X(SIG_OUT_FATE, sig_out_fate,                                                \
    "signature report: outcome (0 untouched, 1 written, 2 discarded, 3 not "   \
    "created)")                                                                \
  X(HDR_OUT_ROWS, hdr_out_rows, "header report: rows written")                 \
  X(HDR_OUT_FATE, hdr_out_fate,                                                \
    "header report: outcome (0 untouched, 1 written, 2 discarded, 3 not "      \
    "created)")                                                                \
  X(NTV_OUT_ROWS, ntv_out_rows, "package report: rows written")                \
  X(NTV_OUT_FATE, ntv_out_fate,                                                \
    "package report: outcome (0 untouched, 1 written, 2 discarded, 3 not "     \
    "created)")                                                                \
  X(CKSUM_CHANGED, cksum_changed,                                              \
    "files that changed while their checksums were read (left empty)")         \
  X(CKSUM_LIMITED, cksum_limited,                                              \
    "files above the checksum limit (whole-file sums left empty)")             \
  X(NATV_KILLED, natv_killed,                                                  \
    "package queries stopped: past their deadline, output closed early, "      \
    "or cancelled")                                                            \
  X(SCAN_CANCELLED, scan_cancelled, "calls stopped by a cancellation request") \
  X(CKSUM_FILES_READ, cksum_files_read,                                        \
    "files opened to read their checksums")                                    \
  X(CACHE_HITS, cache_hits,                                                    \
    "files whose checksums came from the checksum cache (not opened)")         \
  X(CACHE_MISSING, cache_missing,                                              \
    "checksum cache: files it holds no entry for")                             \
  X(CACHE_STALE, cache_stale,                                                  \
    "checksum cache: entries refused, status differs (device, inode, size, "   \
    "modification or change time)")                                            \
  X(CACHE_RACY, cache_racy,                                                    \
    "checksum cache: entries refused, file changed less than 2 s before its "  \
    "sums were taken")                                                         \
  X(CACHE_LACKING, cache_lacking,                                              \
    "checksum cache: entries refused, a sum asked for is not held")            \
  X(CACHE_IN_STATE, cache_in_state,                                            \
    "checksum cache read: 0 not used, 1 used, 2 absent, 3 not a regular "      \
    "file, 4 not owned by the running user, 5 writable by others, 6 other "    \
    "version, 7 damaged, 8 could not be read")                                 \
  X(CACHE_OUT_ROWS, cache_out_rows, "checksum cache: entries written")         \
  X(CACHE_OUT_FATE, cache_out_fate,                                            \
    "checksum cache written: 0 untouched, 1 written, 3 could not be written "  \
    "(the previous one is left as it was)")                                    \
  X(PACKAGES_PASSED, packages_passed,                                          \
    "packages passed over: not installed (configuration files left, "          \
    "unpacked, half installed or half configured)")                            \
  X(WORKERS, workers, "worker threads of the file scan")                       \
  X(WORKERS_FAILED, workers_failed,                                            \
    "worker threads asked for that could not be created")                      \
  X(NO_RESOURCES, no_resources,                                                \
    "calls stopped for want of descriptors or memory")                         \
  X(NTV_REASON, ntv_reason,                                                    \
    "native scan: why it failed (0 it did not, 1 no program, 2 no package "    \
    "database, 3 query failed, 4 timed out, 5 cancelled)")                     \
  X(WORKERS_CAPPED, workers_capped,                                            \
    "worker threads asked for above the cap (not started)")                    \
  X(DIRS_SNAPSHOT, dirs_snapshot,                                              \
    "directories passed over: read-only Btrfs snapshot")                       \
  X(CKSUM_UNLEASED, cksum_unleased,                                            \
    "files whose sums were read without a read lease (kept, not cached)")     \
  X(CHK_OUT_ROWS, chk_out_rows, "package check report: rows written")          \
  X(CHK_OUT_FATE, chk_out_fate,                                                \
    "package check report: outcome (0 untouched, 1 written, 2 discarded, 3 "   \
    "not created)")                                                            \
  X(CHK_FILES, chk_files,                                                      \
    "package check: packaged files whose digest was compared")                 \
  X(CHK_CHANGED, chk_changed, "package check: packaged files changed")         \
  X(CHK_CONF_CHANGED, chk_conf_changed,                                        \
    "package check: configuration files changed")                              \
  X(CHK_MISSING, chk_missing, "package check: packaged files missing")         \
  X(CHK_UNOWNED, chk_unowned,                                                  \
    "package check: files no package lists, in packaged directories")         \
  X(CHK_NOT_FILE, chk_not_file,                                                \
    "package check: packaged files found as another type")                     \
  X(CHK_NOT_CHECKED, chk_not_checked,                                          \
    "package check: packaged files that could not be judged")                  \
  X(CHK_PKGS_UNREADABLE, chk_pkgs_unreadable,                                  \
    "package check: packages whose file records could not be read (whole or "  \
    "in part)")

/* What became of a report, in its _fate counter. UNTOUCHED: the run never
** tried to create it, so whatever had its name is as it was. WRITTEN: the
** complete report is in place. DISCARDED: created, then removed with the
** report it was to replace. NOT_CREATED: it could not be created (its name
** is not a regular file, the folder refused it, or another report of the
** run has the same name); its name is as it was. */
enum {
  SSINV_REPORT_UNTOUCHED = 0,
  SSINV_REPORT_WRITTEN = 1,
  SSINV_REPORT_DISCARDED = 2,
  SSINV_REPORT_NOT_CREATED = 3
};

/* A counter's index, SSINV_STAT_ID; also the reason the walk passed an
** entry over. */
typedef enum ssinv_stat_id {
#define SSINV_STAT_ENUM(id, field, text) SSINV_STAT_##id,
  SSINV_SCAN_STATS(SSINV_STAT_ENUM)
#undef SSINV_STAT_ENUM
      SSINV_STAT_END
} ssinv_stat_id;

/* Told of each directory and file the walk passes over: its path, the
** counter that counts it (SSINV_STAT_*) and the host's pointer. */
typedef void (*ssinv_skip_cb)(const char *path, uint32_t reason, void *host);

/* What the run made of the checksum cache it was given, in cache_in_state.
** UNUSED: none was named, or the file scan asked for no sums. USED: its
** entries were consulted. ABSENT: no file had its name (a first run).
** The others name why it was ignored, every sum then being read: a link,
** folder or device at its name (NOT_REGULAR), a file owned by another
** user (NOT_OWNED) or that others may write (WRITABLE), a file of another
** format version (VERSION), one whose size or checksum is wrong (DAMAGED),
** one that could not be opened or read (UNREADABLE). Whether the new cache
** was put in place is told in cache_out_fate by SSINV_REPORT_WRITTEN or
** SSINV_REPORT_NOT_CREATED. */
enum {
  SSINV_CACHE_UNUSED = 0,
  SSINV_CACHE_USED = 1,
  SSINV_CACHE_ABSENT = 2,
  SSINV_CACHE_NOT_REGULAR = 3,
  SSINV_CACHE_NOT_OWNED = 4,
  SSINV_CACHE_WRITABLE = 5,
  SSINV_CACHE_VERSION = 6,
  SSINV_CACHE_DAMAGED = 7,
  SSINV_CACHE_UNREADABLE = 8
};

/* Why the native scan failed, in ntv_reason. NO_PROGRAM: the package
** program was not found. NO_DATABASE: no package database for the root
** ("auto" found none, or the one named has none). FAILED: the query
** exited with an error, its output could not be read, a database file to
** copy from below the root was larger than 1 GiB, or its report could not
** be written. TIMED_OUT: past its deadline. CANCELLED: stopped by
** ssinv_cancel_scan. */
enum {
  SSINV_NTV_NONE = 0,
  SSINV_NTV_NO_PROGRAM = 1,
  SSINV_NTV_NO_DATABASE = 2,
  SSINV_NTV_FAILED = 3,
  SSINV_NTV_TIMED_OUT = 4,
  SSINV_NTV_CANCELLED = 5
};

/* Worker threads started at most: a "Worker Threads" count above it (up to
** 256 is accepted) starts this many, the rest counted in workers_capped. */
#define SSINV_WORKERS_MAX 32

/* A file-system type's kind. LOCAL: a local disk, walked by every run.
** NAMED: walked when a "File System" element names it (memory, overlay,
** network, removable media). PSEUDO: never walked. */
enum { SSINV_FS_LOCAL = 0, SSINV_FS_NAMED = 1, SSINV_FS_PSEUDO = 2 };

typedef struct ssinv_scan_stats {
#define SSINV_STAT_FIELD(id, field, text) uint64_t field;
  SSINV_SCAN_STATS(SSINV_STAT_FIELD)
#undef SSINV_STAT_FIELD
} ssinv_scan_stats;

SSINV_EXTERN_C_BEGIN

/* Runs the scans the configuration asks for and writes their reports.
** 0 on success, 1 on failure. Not reentrant: one call per process at a
** time. The list is only read (its cursors move). Files are read for their
** sums under read leases, whose breaks the kernel tells by a signal to the
** open file's owner: the owner named is the process group of a thread of
** the library's own other than the process's first, which no process
** group can be, so no signal is ever sent to the host. A walk that reads
** files on the process's first thread starts, at the first, one thread
** that does nothing, every signal blocked, and ends it with the walk;
** workers name themselves. */
SSINV_API int ssInvRunScan(XmlElemAttrsList *list);

/* The package source a native scan of root (null: this system) takes
** when "Package Manager" is want ("rpm", "dpkg" or "auto"; null as when
** the element is absent): SSINV_NTV_NONE with *src "rpm" or "dpkg" (a
** constant), else the reason it would fail with *src null: NO_PROGRAM, or
** NO_DATABASE (for "auto": neither dpkg-query with a database that lists
** an installed package nor rpm with a database), FAILED for another want.
** "auto" runs dpkg-query's probe (below a root on a private copy of the
** database), as the scan does. Not while a scan runs; a null src is
** skipped. */
SSINV_API uint32_t ssinv_natv_pick(const char *want, const char *root,
                                   const char **src);

/* Copies the counters of the last (or running) call into *out, at most
** size bytes (pass sizeof *out), so a host built against an older, shorter
** struct still works. Safe to call from another thread while a scan runs;
** values are then approximate. */
SSINV_API void ssinv_get_scan_stats(ssinv_scan_stats *out, size_t size);

/* Sets the callback for the scans that follow (null, the default: none)
** with host handed back to it. It is called during the scan, on the thread
** that called it, so it may write without locks; it must not call into the
** library. Not while a scan runs. */
SSINV_API void ssinv_set_skip_cb(ssinv_skip_cb cb, void *host);

/* Asks the ssInvRunScan call in progress to stop: it ends within about
** 100 ms with 1, the report of the scan then running discarded, no later
** scan started. Dropped when no call runs. Safe from a signal handler and
** from any thread. */
SSINV_API void ssinv_cancel_scan(void);

/* The file-system types the library knows, by the number statfs reports
** (f_type). ssinv_fs_name: the name of type magic, or null for a type it
** does not know. ssinv_fs_type: the i-th type (from 0; null past the
** last), its number in *magic and its kind in *kind (SSINV_FS_*), each
** unless null. ssinv_fs_magic: 0 when "File System" takes name (ASCII
** letters in any case), its number then in *magic unless null; 1 for an
** unknown name or a pseudo file system. The texts are the library's and
** live as long as it is loaded. */
SSINV_API const char *ssinv_fs_name(uint32_t magic);
SSINV_API const char *ssinv_fs_type(uint32_t i, uint32_t *magic, int *kind);
SSINV_API int ssinv_fs_magic(const char *name, uint32_t *magic);

SSINV_EXTERN_C_END

/* The stages the entry point runs are the lower-level interface; they
** were declared here, so this header still brings them. */
#include "ssinv/stages.h"

#endif
