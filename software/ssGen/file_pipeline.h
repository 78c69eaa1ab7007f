/*
** file_pipeline.h: the walker's window of files in flight for a checksum scan.
** The walker hands each regular file it examined (after asking the file filter)
** and each entry it passed over while files are in flight; the window opens the
** files ahead, reads and hashes several at once (MD5 in lanes, CRC-32 by the
** fast kernels), and hands every entry back to the walker's callbacks strictly
** in the order it was given, counting each one only then. Reads that would wait
** for the device make the window announce the files it holds to the kernel.
** Internal.
*/
#ifndef SSINV_FILE_PIPELINE_H
#define SSINV_FILE_PIPELINE_H

#include <stdint.h>
#include <sys/stat.h>

#include "common/sys/sssys.h"
#include "software/ssGen/ssgen_int.h"

struct fwin;
struct tree_ahead;

/* What the window calls back with, in walk order. */
struct fwin_host {
  ssinv_run_context *run; /* the walk's: every count and cancel check */
  ssgen_file_cb file_cb;
  uint32_t flags;        /* the walker's flags */
  ssgen_file_head *head; /* the header record every callback gets */
  /* With workers, for entries whose status a worker takes (fwin_entry);
  ** it must only answer. */
  ssgen_fil_filter fil_flt;
  /* With workers: long files whose sums may have been taken ahead. */
  tree_ahead *ahead;
  /* With workers: the host's values of each file, made by its reader. */
  const ssgen_file_vals *vals = nullptr;
};

struct wpool;

/* With pool, the files are read and hashed by its workers. Null when out
** of memory. */
fwin *fwin_open(const fwin_host &host, wpool *pool);
/* Drops what is still in flight (no callback, nothing counted), frees. */
void fwin_close(fwin *w);

/* The file name (nlen bytes, the tail of path, whose directory part is
** plen bytes) in dirfd, whose status is st; accepted is the file filter's
** answer. Its callback runs when every earlier entry's has. 1 when the walk
** must stop: a callback or a lookup stopped it, it ran out of resources,
** or the call was cancelled. */
int fwin_file(fwin *w, int dirfd, const char *path, uint32_t plen,
              uint32_t nlen, const struct stat *st, bool accepted);
/* With workers only: the directory entry name (as for fwin_file), which
** said it is a regular file; a worker takes its status and asks the
** filter, with the walker's rules for what is not a regular file, a name
** gone and the run's own reports. 1 as above. */
int fwin_entry(fwin *w, int dirfd, const char *path, uint32_t plen,
               uint32_t nlen);
/* The walker is done with dir; with workers, it stays open until the
** entries given from it are handed back. Consumed. 1 as above. */
int fwin_dir_done(fwin *w, ss_dir *dir);
/* Whether fwin_entry may be used: workers, and a filter that only
** answers. */
bool fwin_defers(const fwin *w);
/* An entry passed over for id while files are in flight. 1 as above. */
int fwin_skip(fwin *w, ssgen_stat_id id, const char *path);
/* A counter moved for something done while files are in flight (a
** directory entered). 1 as above. */
int fwin_note(fwin *w, ssgen_stat_id id);
/* True when nothing is in flight: the walker may then act directly. */
bool fwin_empty(const fwin *w);
/* Every entry in flight handed back, and the directories kept for them
** closed. 1 as above. */
int fwin_drain(fwin *w);
/* True when files in flight, or directories kept for them, hold
** descriptors that draining gives back. */
bool fwin_holds(const fwin *w);

#endif
