/*
** dirs_ahead.cpp: directories read ahead by the workers (dirs_ahead.h). A fixed
** set of job records; the walker fills a free one with a descriptor of its own
** for the directory entered (opened anew, so that the worker's reading moves
** nothing of the walker's) and submits it. The reads bypass the system seam on
** purpose: a failure only means less is read ahead, never a different result.
** Order: the records, the reading, the walker's side.
*/
#include "software/ssGen/dirs_ahead.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <new>

#include "common/sys/sssys.h"
#include "software/ssGen/fd_budget.h"
#include "software/ssGen/fs_types.h"
#include "software/ssGen/tree_readahead.h"

namespace {

constexpr int kJobs = 8;
constexpr int kAhead = 6; /* levels below the directory entered */
/* A directory read faster than this came from the caches: reading ahead
** would only compete with the walker, so it pauses, but for every
** kProbeEvery-th directory entered, which tells when they go cold. */
constexpr int64_t kWarmNs = 30000;
constexpr unsigned kProbeEvery = 32;
/* Its memo from the directory entered on. */
struct djob : ssgen_ahead_dir {
  dwarm *owner;
  uint64_t dirs; /* directories read */
};

}  // namespace

struct dwarm {
  ssgen_ahead ahead;
  ssgen_dir_filter flt;
  const ssgen_fs_set *fs;
  std::atomic<bool> cold{true};
  unsigned seq = 0; /* directories entered, on the walker's thread */
  djob jobs[kJobs];
};

namespace {

void warm_dir(djob &j, int fd, uint32_t plen, int levels);

/* The subdirectory name of dfd (whose path is the job's first plen
** bytes), read only where the walker would enter it. */
void warm_subdir(djob &j, int dfd, uint32_t plen, const char *name,
                 size_t nlen, int levels) {
  uint32_t len;
  int err = 0;
  int fd = ssgen_dir_open_ahead(j.owner->flt, j.owner->fs, &j.memo, dfd,
                                j.path, plen, name, nlen, &len, &err);
  if (fd >= 0) return warm_dir(j, fd, len, levels);
  if (fd == SSGEN_AHEAD_FAILED) j.owner->ahead.failed(err);
}

/* The entries of the open directory fd (consumed) and, levels deep, of
** its subdirectories. */
void warm_dir(djob &j, int fd, uint32_t plen, int levels) {
  DIR *dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return;
  }
  j.dirs++;
  ssgen_ahead_list(
      j.owner->ahead, dir, levels,
      [&](int dfd, const char *name, size_t nlen, int below) {
        warm_subdir(j, dfd, plen, name, nlen, below);
      },
      [](int, const char *, size_t) {});
  closedir(dir);
}

int64_t now_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void run_job(void *arg, unsigned char *) {
  djob &j = *static_cast<djob *>(arg);
  dwarm &d = *j.owner;
  j.dirs = 0;
  int64_t t0 = now_ns();
  warm_dir(j, j.fd, j.plen, j.levels);
  int64_t spent = now_ns() - t0;
  if (j.dirs >= 4)
    d.cold.store(spent > kWarmNs * static_cast<int64_t>(j.dirs));
  j.release();
  d.ahead.ended();
}

}  // namespace

dwarm *dwarm_open(wpool *pool, ssgen_dir_filter flt, const ssgen_fs_set *fs) {
  if (pool == nullptr || !ssgen_fd_spare(ssgen_fd_use::dir_ahead))
    return nullptr;
  void *mem = ss_sys.malloc(sizeof(dwarm));
  if (mem == nullptr) return nullptr;
  dwarm *d = new (mem) dwarm;
  d->ahead.pool = pool;
  d->flt = flt;
  d->fs = fs;
  for (djob &j : d->jobs) j.owner = d;
  return d;
}

void dwarm_stop(dwarm *d) {
  if (d == nullptr) return;
  d->ahead.stop();
}

void dwarm_close(dwarm *d) {
  if (d == nullptr) return;
  dwarm_stop(d);
  d->~dwarm();
  ss_sys.free(d);
}

void dwarm_enter(dwarm *d, int fd, const char *path, uint32_t plen,
                 int deeper) {
  if (d == nullptr || d->ahead.closing.load() || deeper <= 0) return;
  if (!d->cold.load() && ++d->seq % kProbeEvery != 0) return;
  djob *j = nullptr;
  for (djob &c : d->jobs)
    if (!c.busy.load()) {
      j = &c;
      break;
    }
  struct stat st;
  if (j == nullptr || plen > SSGEN_DIR_MAX + 1 || fstat(fd, &st) != 0) return;
  int own = ssgen_ahead_reopen(fd);
  if (own < 0) return;
  if (!j->claim(own, std::min(deeper, kAhead), path, plen)) {
    close(own);
    return;
  }
  /* The walk has entered it: so its device. */
  j->memo = ssgen_fs_memo{true, st.st_dev, SSGEN_ST_COUNT};
  if (!d->ahead.submit(run_job, j)) {
    close(j->fd);
    j->release();
  }
}
