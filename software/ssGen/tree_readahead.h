/*
** tree_readahead.h: the walk's reading ahead, on its workers, for a walk whose
** filters only answer. Two kinds of job list the tree ahead of the walker by
** the side-effect-free part of its rules (walk_rules.h: the entry's type,
** its name's length, the device and file-system type, the automounter, the
** run's exclude patterns), each directory opened relative to its parent with
** O_NOFOLLOW:
** - while the caches are cold, the directories below each one the walk
**   enters, a few levels deep, so that the walker's own status calls and
**   reads find the kernel's caches warm;
** - from the start, the long regular files, hashed ahead: one MD5 cannot be
**   split, so a long file the walk reaches late would be read alone at the
**   end while every other worker idles. When the window reaches such a file
**   and has it open, it takes those sums instead of reading it, but only for
**   the very inode in the very version it opened, and only when the file had
**   not changed for a while before they were taken.
** Reading ahead never counts anything, never calls the host and bypasses the
** system seam: what it does only saves time, and its failures only mean less
** is read ahead. The walker still reads and checks everything itself, in its
** own order, so nothing it reports changes. Internal.
*/
#ifndef SSINV_TREE_READAHEAD_H
#define SSINV_TREE_READAHEAD_H

#include <stdint.h>
#include <sys/stat.h>

#include "software/ssGen/ssgen_int.h"

struct tree_ahead;
struct wpool;
struct ssgen_fs_set;

/* Files at least this long are hashed ahead: shorter ones cost less in a
** worker's lanes than in one stream ahead (bench/README.md). */
constexpr off_t TREE_AHEAD_LONG = 16 << 20;

/* The walk's reading ahead on pool's workers, for run (which outlives
** it); fs as for the walk. Null
** when nothing is worth reading ahead: no pool, or too few descriptors to
** spare. Long files are hashed ahead only with enough workers and MD5
** asked, and only those the checksum cache has no sums of. */
tree_ahead *tree_ahead_open(const ssinv_run_context &run, wpool *pool,
                            ssgen_dir_filter dir_flt, ssgen_fil_filter fil_flt,
                            uint32_t flags, const ssgen_fs_set *fs);
/* The walk entered the directory fd, whose path (plen bytes, ending with
** "/") is path; deeper: how many levels it may still enter below it;
** start: the walk's start directory. Walker's thread. Null: nothing. */
void tree_ahead_enter(tree_ahead *a, int fd, const char *path, uint32_t plen,
                      int deeper, bool start);
/* Nothing more is read ahead; waits for the jobs in flight, which stop
** early and give their descriptors back. True when it was still at work,
** and so may have given some back. Null: false. */
bool tree_ahead_stop(tree_ahead *a);
/* tree_ahead_stop, then frees. Null: nothing. */
void tree_ahead_close(tree_ahead *a);

/* For the file open in j (begun, for the walk's flags): true when its sums
** were taken ahead, j then as if every byte had been read and md5 its
** digest. Waits for a file still being hashed. Any thread. Null: false. */
bool tree_ahead_take(tree_ahead *a, ssgen_cksm_job *j, unsigned char md5[16]);

/* For tests: files hashed ahead, and those the window took, in the walk
** running or the last one. */
struct tree_ahead_counts {
  uint64_t hashed, taken;
};
tree_ahead_counts tree_ahead_counts_now();

#endif
