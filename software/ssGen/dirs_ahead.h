/*
** dirs_ahead.h: directories read ahead by the workers of a walk whose directory
** filter only answers, while the caches are cold. When the walk enters a
** directory, a worker reads the subdirectories the walk will enter below
** it, a few levels deep (the walk's own rules, walk_rules.h, each
** opened relative to its parent with O_NOFOLLOW), so that the walker's
** own status calls and reads of them find the kernel's
** caches warm. It only warms caches: the walker still reads and checks
** everything itself, in its own order, so nothing it reports changes.
** Internal.
*/
#ifndef SSINV_DIRS_AHEAD_H
#define SSINV_DIRS_AHEAD_H

#include <stdint.h>

#include "software/ssGen/ssgen_int.h"

struct dwarm;
struct wpool;

/* fs: the types the run names (fs_types.h). Null without a pool, memory, or
** descriptors to spare: nothing is read ahead. */
struct ssgen_fs_set;
dwarm *dwarm_open(wpool *pool, ssgen_dir_filter flt, const ssgen_fs_set *fs);
/* Nothing more is read ahead; waits for the jobs in flight, which stop
** early and give their descriptors back. */
void dwarm_stop(dwarm *d);
/* dwarm_stop, then frees. Null: nothing. */
void dwarm_close(dwarm *d);

/* The walk entered the directory fd, whose path (plen bytes, ending with
** "/") is path; deeper: how many levels the walk may still enter below
** it. */
void dwarm_enter(dwarm *d, int fd, const char *path, uint32_t plen,
                 int deeper);

#endif
