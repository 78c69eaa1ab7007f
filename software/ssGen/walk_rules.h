/*
** walk_rules.h: what the walk makes of an entry and whether it enters a
** directory. The walker, its workers and the read-aheads ask here and
** decide nothing of their own, so that a read-ahead reads only what the
** walk will read and a worker reports only what the walker would. Each
** rule comes in stages, since the walker opens a directory between them
** and counts each refusal with the path it had then. Every stage but
** ssgen_dir_by_place only answers (it asks the kernel, never the host);
** ssgen_dir_by_place asks the directory filter, which is the host's
** unless the filters only answer. Internal.
*/
#ifndef SSINV_WALK_RULES_H
#define SSINV_WALK_RULES_H

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

#include "software/ssGen/ssgen_int.h"

/* Longer names are passed over without a word. */
constexpr size_t SSGEN_NAME_MAX = 256;
/* The longest path of a directory entered: its parent's path and name. */
constexpr uint32_t SSGEN_DIR_MAX = 1023;

/* What the walk does with an entry. */
enum class ssgen_entry_do : uint8_t {
  look,   /* its listed type says nothing yet: its status will */
  report, /* a regular file */
  enter,  /* a directory, subject to the directory rules */
  pass,   /* passed over and counted (why) */
  ignore, /* passed over unseen: one of the run's own reports */
};
struct ssgen_entry_rule {
  ssgen_entry_do act;
  ssgen_stat_id why; /* for pass */
};

/* Whether the walk looks at an entry of this name at all: not "." or
** "..", and at most SSGEN_NAME_MAX bytes, its length then in *nlen. */
bool ssgen_entry_named(const char *name, size_t *nlen);
/* By the type the directory listing gave: link and special entries are
** passed over without a status; look for any other. */
ssgen_entry_rule ssgen_entry_listed(unsigned char d_type);
/* By the entry's status. enterable: the asker can enter a directory (the
** walker); for a worker given a file by name, a directory there now is
** one the walk has gone past, so passed over as vanished. */
ssgen_entry_rule ssgen_entry_of(const struct stat &st, bool enterable);

/* Before a subdirectory of the directory at plen bytes is opened: what
** keeps the walk out by its name (an automounter's) or its path's length,
** or SSGEN_ST_COUNT. An automounter's directory must not even be opened. */
ssgen_stat_id ssgen_dir_by_name(uint32_t plen, const char *name, size_t nlen);
/* The same for the start directory, by its whole path. */
ssgen_stat_id ssgen_dir_start_by_name(const char *path);
/* Once open (its file system is asked in fs_types.h, ssgen_fs_verdict): the
** directory filter, on its path of dlen bytes ending with "/", then the
** walk's depth (deepest: it holds its last level) and whether it could be
** opened for reading. */
ssgen_stat_id ssgen_dir_by_place(ssgen_dir_filter flt, const char *path,
                                 uint32_t dlen, const struct stat &st,
                                 bool deepest, bool readable);

/* For a read-ahead of a walk whose filters only answer, past the system
** seam: every stage at once. The subdirectory name (nlen bytes) of the
** open directory dfd, whose path is the first plen bytes of path, opened
** relative to it with O_NOFOLLOW if the walk would enter it; path then
** has name and "/" appended, *dlen bytes, and *st (unless null) its
** status. The read-ahead keeps its own depth. SSGEN_AHEAD_SHUT when the
** walk would not enter it, _FAILED when it could not be opened (*err says
** why). */
struct ssgen_fs_memo;
struct ssgen_fs_set;
constexpr int SSGEN_AHEAD_SHUT = -1, SSGEN_AHEAD_FAILED = -2;
int ssgen_dir_open_ahead(ssgen_dir_filter flt, const ssgen_fs_set *fs,
                         ssgen_fs_memo *memo, int dfd, char *path,
                         uint32_t plen, const char *name, size_t nlen,
                         uint32_t *dlen, int *err,
                         struct stat *st = nullptr);

#endif
