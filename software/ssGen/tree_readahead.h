/*
** tree_readahead.h: what both read-aheads of a walk share, the directories
** read ahead (dirs_ahead.h) and the long files hashed ahead
** (long_files_ahead.h): their workers, the jobs in flight, the stop, and the
** listing of a directory by the walk's side-effect-free rules (walk_rules.h). A
** read-ahead never counts anything nor calls the host, and bypasses the system
** seam: its failures only mean less is read ahead. Internal.
*/
#ifndef SSINV_TREE_READAHEAD_H
#define SSINV_TREE_READAHEAD_H

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include <atomic>

#include "software/ssGen/fs_types.h"
#include "software/ssGen/ssgen_int.h"
#include "software/ssGen/walk_rules.h"
#include "software/ssGen/worker_pool.h"

struct ssgen_ahead {
  wpool *pool = nullptr;
  std::atomic<int> inflight{0};
  std::atomic<bool> closing{false};

  bool stopping() const {
    return closing.load(std::memory_order_relaxed) || ssgen_cncl_get();
  }
  /* An open that failed for want of descriptors: the walk needs them
  ** more, so nothing more is read ahead. */
  void failed(int err) {
    if (ssgen_err_no_fds(err)) closing.store(true);
  }
  /* The job on a worker; false when the queue is full (it did not run). */
  bool submit(wpool_fn fn, void *arg) {
    inflight++;
    if (wpool_submit(pool, fn, arg)) return true;
    inflight--;
    return false;
  }
  /* The job on a worker, or here with buf when the queue is full. */
  void run(wpool_fn fn, void *arg, unsigned char *buf) {
    inflight++;
    if (!wpool_submit(pool, fn, arg)) fn(arg, buf);
  }
  /* Every job ends with this, last. */
  void ended() { inflight.fetch_sub(1); }
  /* Nothing more is read ahead; waits for the jobs in flight, which stop
  ** early. True when it was still at work. */
  bool stop() {
    bool held = !closing.exchange(true) || inflight.load() > 0;
    wpool_wait(pool, idle, this);
    return held;
  }

 private:
  static bool idle(void *p) {
    return static_cast<ssgen_ahead *>(p)->inflight.load() == 0;
  }
};

/* A directory a job lists, and those below it: free, or a job's from its
** claim to its end. */
struct ssgen_ahead_dir {
  std::atomic<bool> busy{false};
  int fd;
  int levels; /* of subdirectories below it */
  uint32_t plen;
  ssgen_fs_memo memo;
  char path[SSGEN_DIR_MAX + 1 + SSGEN_NAME_MAX + 2];

  /* Takes the record when it is free, for the directory fd whose path is
  ** the first plen bytes of p. */
  bool claim(int dfd, int below, const char *p, uint32_t pl) {
    bool idle = false;
    if (!busy.compare_exchange_strong(idle, true)) return false;
    fd = dfd;
    levels = below;
    plen = pl;
    memcpy(path, p, pl);
    path[pl] = '\0';
    return true;
  }
  void release() { busy.store(false); }
};

/* A descriptor of the read-ahead's own for the walker's open directory
** fd, so that its reading moves nothing of the walker's; -1 when none. */
inline int ssgen_ahead_reopen(int fd) {
  return openat(fd, ".", O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
}

/* The entries of the open directory dir the walk looks at, until the
** read-ahead stops: subdir(dfd, name, nlen, levels) for a subdirectory
** while levels remain (levels then one fewer), file(dfd, name, nlen) for
** an entry listed as a regular file or as nothing in particular. */
template <class Subdir, class File>
void ssgen_ahead_list(const ssgen_ahead &a, DIR *dir, int levels,
                      Subdir subdir, File file) {
  for (struct dirent *de; !a.stopping() && (de = readdir(dir));) {
    const char *name = de->d_name;
    size_t nlen;
    if (!ssgen_entry_named(name, &nlen)) continue;
    if (de->d_type == DT_DIR && levels > 0)
      subdir(dirfd(dir), name, nlen, levels - 1);
    else if (de->d_type == DT_REG || de->d_type == DT_UNKNOWN)
      file(dirfd(dir), name, nlen);
  }
}

#endif
