/*
** listing_ahead.h: the subdirectories the walk is about to enter, opened and
** listed on its workers ahead of it, for a walk whose filters only answer.
** As the walker reads a block of a directory's entries, the directories
** listed in it are given to workers in order: each is opened relative to
** the very descriptor the walker holds for its parent (O_NOFOLLOW,
** O_DIRECTORY, the walker's flags), its status taken from that descriptor
** and its first block of entries read, as the system seam's reader reads
** it. When the walker reaches the entry it takes the descriptor, the
** status and the reader instead of opening and reading it, and decides
** everything as before on exactly those. Whatever a worker could not do,
** or has not begun, the walker does itself, so its failures are reported
** as without workers. Workers only open what the walk rules let them
** (walk_rules.h, ssgen_dir_open_ahead), so an automounter's directory is
** never touched. Nothing is listed ahead when a test has swapped an entry
** of the seam the walker reads directories through, so that the failures
** it injects reach the walker.
** Bounds: at most the dirs_listed row of fd_budget.h (32 descriptors,
** fewer with a low limit, none below 256) listings held at once, or its
** dirs_listed_bare row (64) in a walk whose workers read no files; each
** one reader of 32 KiB and a record of about 1.3 KiB, so about 1.1 MiB or
** 2.2 MiB; and at most a quarter of them in one directory. Walker's thread
** only.
** Internal.
*/
#ifndef SSINV_LISTING_AHEAD_H
#define SSINV_LISTING_AHEAD_H

#include <dirent.h>
#include <stdint.h>
#include <sys/stat.h>

#include "common/sys/sssys.h"
#include "software/ssGen/ssgen_int.h"

struct list_ahead;
struct wpool;
struct ssgen_fs_set;

/* With fewer workers reading files, they and not the walker are what a
** checksum scan waits for, and listings taken first only delay the reads
** (bench/README.md). */
constexpr int LIST_AHEAD_READERS = 6;

/* A directory listed ahead: its descriptor, its status taken from it, and
** its reader with the first block read (consuming fd). */
struct list_ahead_dir {
  int fd;
  ss_dir *dir;
  struct stat st;
};

/* For a walk on pool's workers whose directory paths are prefixes of path
** (the walker's own buffer); dir_flt and fs as for the walk; sums: the
** workers also read files for their sums. Null when nothing is listed
** ahead: no pool, fewer than LIST_AHEAD_READERS workers that also read,
** too few descriptors to spare, or the seam swapped. */
list_ahead *list_ahead_open(wpool *pool, ssgen_dir_filter dir_flt,
                            const ssgen_fs_set *fs, const char *path,
                            bool sums);
/* list_ahead_stop, then frees. Null: nothing. */
void list_ahead_close(list_ahead *a);

/* The walker entered the directory fd at level t (its path the first plen
** bytes of the walker's, its device dev). Null: nothing. */
void list_ahead_enter(list_ahead *a, int t, int fd, uint32_t plen, dev_t dev);
/* The walker read de from dir, the directory at level t. */
void list_ahead_read(list_ahead *a, int t, const ss_dir *dir,
                     const struct dirent *de);
/* For de, the entry of level t the walker is at: true, *got filled, when
** it was listed ahead. Waits for a worker still at it. */
bool list_ahead_take(list_ahead *a, int t, const struct dirent *de,
                     list_ahead_dir *got);
/* The walker leaves level t: what was listed ahead in it is closed. */
void list_ahead_leave(list_ahead *a, int t);
/* Nothing more is listed ahead, and what was is closed. True when
** something was held or in flight. Null: false. */
bool list_ahead_stop(list_ahead *a);

/* For tests: directories the walker took from a worker, in the walk
** running or the last one. */
uint64_t list_ahead_taken_now();

#endif
