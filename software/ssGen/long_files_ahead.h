/*
** long_files_ahead.h: long files hashed ahead of the walk. One MD5 cannot be
** split, so a long file the walk reaches late would be read alone at the end
** while every other worker idles. With workers, a walk whose filters only
** answer and no checksum cache, a few workers list the tree from the start (the
** walk's own rules, walk_rules.h, each directory opened relative to its parent
** with O_NOFOLLOW, fewer levels) and take the sums of the long regular files
** they find. When the window reaches such a file and has it open, it takes
** those sums instead of reading it, but only for the very inode in the very
** version it opened, and only when the file had not changed for a while before
** they were taken. A file hashed ahead that the walk never reaches, or reaches
** changed, only costs the time spent: nothing of it is counted or reported.
** Internal.
*/
#ifndef SSINV_LONG_FILES_AHEAD_H
#define SSINV_LONG_FILES_AHEAD_H

#include <stdint.h>
#include <sys/stat.h>

#include "software/ssGen/ssgen_int.h"

struct fbig;
struct wpool;

/* Files at least this long are hashed ahead. */
constexpr off_t FBIG_MIN = 8 << 20;

/* Null when nothing is worth hashing ahead: too few workers, no MD5
** asked, a checksum cache, or too few descriptors to spare. fs as for
** the walk. */
struct ssgen_fs_set;
fbig *fbig_open(wpool *pool, ssgen_dir_filter dir_flt, ssgen_fil_filter fil_flt,
                uint32_t flags, const ssgen_fs_set *fs);
/* The walk starts in the directory fd, whose path (plen bytes, ending
** with "/") is path. */
void fbig_start(fbig *b, int fd, const char *path, uint32_t plen);
/* Nothing more is listed or hashed; waits for the jobs in flight, which
** stop early and give their descriptors back. True when it was still at
** work, and so may have given some back. Null: false. */
bool fbig_stop(fbig *b);
/* fbig_stop, then frees. Null: nothing. */
void fbig_close(fbig *b);

/* For the file open in j (begun, for the walk's flags): true when its sums
** were taken ahead, j then as if every byte had been read and md5 its
** digest. Waits for a file still being hashed. Null: false. */
bool fbig_take(fbig *b, ssgen_cksm_job *j, unsigned char md5[16]);

/* For tests: files hashed ahead, and those the window took, in the walk
** running or the last one. */
struct fbig_counts {
  uint64_t hashed, taken;
};
fbig_counts fbig_counts_now();

#endif
