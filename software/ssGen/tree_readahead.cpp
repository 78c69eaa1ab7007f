/*
** tree_readahead.cpp: the walk's reading ahead (tree_readahead.h). Both kinds
** of job share the walk's workers, one count of jobs in flight and one stop,
** and list a directory by the same rules; each kind has a fixed set of
** records. Directories read ahead: the walker fills a free record with a
** descriptor of its own for the directory entered (opened anew, so that the
** worker's reading moves nothing of the walker's) and submits it. Long files:
** the first lister lists the start directory and each hands the
** subdirectories it meets to a free lister, else lists them itself, so that
** several workers share the tree; a long file found is opened and claims one
** of the entries, and another worker hashes it. The window looks an entry up
** by inode when it has opened such a file, waiting for one still being
** hashed. The calls bypass the system seam on purpose: a failure only means
** less is read ahead, never a different result.
** Threads: the walker enters, stops and closes; workers run the jobs; the
** window's readers (walker or workers) take entries. A record is a job's
** from its claim to its end; an entry's state is under the mutex.
** Order: what both kinds share, directories, long files (hashing, listing),
** the entry points.
*/
#include "software/ssGen/tree_readahead.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>

#include "common/sys/sssys.h"
#include "software/ssGen/checksum_cache.h"
#include "software/ssGen/fd_budget.h"
#include "software/ssGen/fs_types.h"
#include "software/ssGen/walk_rules.h"
#include "software/ssGen/worker_pool.h"
#include "ssinv/cksum.h"

namespace {

/* ---- What both kinds share -------------------------------------------- */

/* The jobs of both kinds in flight, and the one stop. */
struct ahead_jobs {
  const ssinv_run_context *ctx = nullptr; /* the walk's: its cancel flag */
  wpool *pool = nullptr;
  std::atomic<int> inflight{0};
  std::atomic<bool> closing{false};

  bool stopping() const {
    return closing.load(std::memory_order_relaxed) || ssgen_cncl_get(*ctx);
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
    return static_cast<ahead_jobs *>(p)->inflight.load() == 0;
  }
};

/* A directory a job lists, and those below it: free, or a job's from its
** claim to its end. */
struct ahead_dir {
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
int reopen(int fd) {
  return openat(fd, ".", O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
}

/* The entries of the open directory dir the walk looks at, until the
** read-ahead stops: subdir(dfd, name, nlen, levels) for a subdirectory
** while levels remain (levels then one fewer), file(dfd, name, nlen) for
** an entry listed as a regular file or as nothing in particular. */
template <class Subdir, class File>
void list_entries(const ahead_jobs &a, DIR *dir, int levels, Subdir subdir,
                  File file) {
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

/* ---- Directories ------------------------------------------------------ */

constexpr int kWarmJobs = 8;
constexpr int kWarmLevels = 6; /* below the directory entered */
/* A directory read faster than this came from the caches: reading ahead
** would only compete with the walker, so it pauses, but for every
** kWarmProbeEvery-th directory entered, which tells when they go cold. */
constexpr int64_t kWarmNs = 30000;
constexpr unsigned kWarmProbeEvery = 32;

/* Its memo from the directory entered on. */
struct warm_job : ahead_dir {
  tree_ahead *owner;
  uint64_t dirs; /* directories read */
};

/* ---- Long files ------------------------------------------------------- */

constexpr int kListers = 6;
/* With fewer, listing ahead takes the time of reading: it only pays when
** most workers are free to read (bench/README.md). */
constexpr int kWorkersWanted = 4;
/* Files hashed ahead and not yet taken, each open until hashed. A tree
** with more long files than entries gets only the first ones the listing
** meets hashed ahead (bench/README.md). */
constexpr int kEntries = 128;
constexpr int kListLevels = 16; /* below the start; deeper ones are not listed */

/* Its memo from the start's device on. */
struct lister : ahead_dir {
  tree_ahead *owner;
};

/* queued: waiting for a worker; dropped: the window opened the file first
** and reads it itself. */
enum class es : uint8_t { free, queued, hashing, done, dropped };

/* A long file: its inode from its claim on, its sums once done. */
struct entry {
  tree_ahead *owner;
  es state = es::free;
  int fd = -1; /* open until hashed */
  struct stat before;
  ssgen_cksm_job job; /* its tally is never applied */
  unsigned char md5[16];
};

/* Of the running walk, or the last one. */
std::atomic<uint64_t> hashed{0}, taken{0};

}  // namespace

struct tree_ahead {
  ahead_jobs jobs;
  ssgen_dir_filter dir_flt;
  ssgen_fil_filter fil_flt;
  uint32_t flags;
  const ssgen_fs_set *fs;
  bool warms = false;  /* directories are read ahead */
  bool hashes = false; /* long files are hashed ahead */
  /* Directories: whether the caches seemed cold at the last job's end. */
  std::atomic<bool> cold{true};
  unsigned seq = 0; /* directories entered, on the walker's thread */
  warm_job warm[kWarmJobs];
  /* Long files. */
  int64_t since; /* before any status is taken */
  std::mutex mu; /* the entries' states */
  std::condition_variable settled;
  ss_lease_owner lease; /* named by workers only, so never one started */
  lister listers[kListers];
  entry entries[kEntries];
};

namespace {

/* ---- Directories read ahead ------------------------------------------- */

void warm_dir(warm_job &j, int fd, uint32_t plen, int levels);

/* The subdirectory name of dfd (whose path is the job's first plen
** bytes), read only where the walker would enter it. */
void warm_subdir(warm_job &j, int dfd, uint32_t plen, const char *name,
                 size_t nlen, int levels) {
  tree_ahead &a = *j.owner;
  uint32_t len;
  int err = 0;
  int fd = ssgen_dir_open_ahead(a.dir_flt, a.fs, &j.memo, dfd, j.path, plen,
                                name, nlen, &len, &err);
  if (fd >= 0) return warm_dir(j, fd, len, levels);
  if (fd == SSGEN_AHEAD_FAILED) a.jobs.failed(err);
}

/* The entries of the open directory fd (consumed) and, levels deep, of
** its subdirectories. */
void warm_dir(warm_job &j, int fd, uint32_t plen, int levels) {
  DIR *dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return;
  }
  j.dirs++;
  list_entries(
      j.owner->jobs, dir, levels,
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

void warm_job_run(void *arg, unsigned char *) {
  warm_job &j = *static_cast<warm_job *>(arg);
  tree_ahead &a = *j.owner;
  j.dirs = 0;
  int64_t t0 = now_ns();
  warm_dir(j, j.fd, j.plen, j.levels);
  int64_t spent = now_ns() - t0;
  if (j.dirs >= 4)
    a.cold.store(spent > kWarmNs * static_cast<int64_t>(j.dirs));
  j.release();
  a.jobs.ended();
}

/* The walk entered fd: a free job reads below it. */
void warm_below(tree_ahead &a, int fd, const char *path, uint32_t plen,
                int deeper) {
  if (!a.cold.load() && ++a.seq % kWarmProbeEvery != 0) return;
  warm_job *j = nullptr;
  for (warm_job &c : a.warm)
    if (!c.busy.load()) {
      j = &c;
      break;
    }
  struct stat st;
  if (j == nullptr || fstat(fd, &st) != 0) return;
  int own = reopen(fd);
  if (own < 0) return;
  if (!j->claim(own, std::min(deeper, kWarmLevels), path, plen)) {
    close(own);
    return;
  }
  /* The walk has entered it: so its device. */
  j->memo = ssgen_fs_memo{true, st.st_dev, SSGEN_ST_COUNT};
  if (!a.jobs.submit(warm_job_run, j)) {
    close(j->fd);
    j->release();
  }
}

/* ---- Long files: hashing ---------------------------------------------- */

bool same_inode(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/* Every byte the walk would read, with the status unchanged after and the
** lease held throughout. */
bool hash_all(tree_ahead &a, entry &e, unsigned char *buf) {
  ssgen_cksm_job &j = e.job;
  md5_ctx md5;
  md5_init(&md5);
  if (ssgen_cksm_read(
          &j, buf, WPOOL_BUF, &md5,
          [](int fd, void *p, size_t n) { return read(fd, p, n); },
          [&] { return a.jobs.stopping(); }) != 0 ||
      j.done < j.want)
    return false;
  md5_final(&md5, e.md5);
  struct stat after;
  return fstat(e.fd, &after) == 0 && ssgen_cksm_same(&e.before, &after) &&
         ssgen_cksm_vouched(&j);
}

/* Whether the entry is still wanted; it is then being hashed. */
bool begin_hash(tree_ahead &a, entry &e) {
  std::lock_guard<std::mutex> g(a.mu);
  if (e.state == es::queued) e.state = es::hashing;
  return e.state == es::hashing;
}

void hash_job(void *arg, unsigned char *buf) {
  entry &e = *static_cast<entry *>(arg);
  tree_ahead &a = *e.owner;
  bool ok = begin_hash(a, e) && hash_all(a, e, buf);
  close(e.fd);
  e.fd = -1;
  if (ok) hashed++;
  {
    std::lock_guard<std::mutex> g(a.mu);
    e.state = ok ? es::done : es::free;
  }
  a.settled.notify_all();
  a.jobs.ended();
}

/* A free entry for the file, none when the file has one already (met
** under another name) or all are taken. */
entry *claim(tree_ahead &a, const struct stat &st) {
  std::lock_guard<std::mutex> g(a.mu);
  entry *free_one = nullptr;
  for (entry &e : a.entries) {
    if (e.state == es::free) {
      if (free_one == nullptr) free_one = &e;
    } else if (same_inode(e.before, st)) {
      return nullptr;
    }
  }
  if (free_one != nullptr) {
    free_one->state = es::queued;
    free_one->before = st;
  }
  return free_one;
}

void unclaim(tree_ahead &a, entry &e) {
  std::lock_guard<std::mutex> g(a.mu);
  e.state = es::free;
}

/* The file is open as fd, the one whose status st was taken; its sums
** would be those the walk asks for, and no writer has it (one read
** without a lease is left to the walk). */
bool fit_to_hash(tree_ahead &a, int fd, const struct stat &st,
                 ssgen_cksm_job *j) {
  struct stat now;
  if (fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) ||
      !ssgen_cksm_same(&st, &now))
    return false;
  ssgen_cksm_prime(*a.jobs.ctx, j, a.flags, &now);
  j->fd = fd;
  return (j->flags & SSGEN_FLAG_MD5) != 0 && ssgen_cksm_lease(j, a.lease) &&
         ssgen_cksm_vouched(j);
}

/* Whether the walk takes the file's sums from the checksum cache; path
** is its own, of plen bytes. */
bool cached(const tree_ahead &a, const char *path, size_t plen,
            const struct stat &st) {
  if (!ssgen_ccache_on()) return false;
  uint32_t at = 0;
  ssgen_stat_id why;
  return ssgen_ccache_look(*a.jobs.ctx, a.flags, path, plen, &st, &at,
                           nullptr, &why) != nullptr;
}

/* A regular file listed in dfd, whose path is l's first plen bytes: hashed
** ahead when it is long, settled for a while, one the walk would read and
** not take from the cache, and an entry is free. */
void offer_file(lister &l, int dfd, uint32_t plen, const char *name,
                size_t nlen, unsigned char *buf) {
  tree_ahead &a = *l.owner;
  struct stat st;
  if (fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      ssgen_entry_of(st, false).act != ssgen_entry_do::report ||
      st.st_size < TREE_AHEAD_LONG || !ssgen_ccache_calm(&st, a.since) ||
      !a.fil_flt(name, static_cast<uint32_t>(nlen), &st))
    return;
  memcpy(l.path + plen, name, nlen + 1);
  if (cached(a, l.path, plen + nlen, st)) return;
  entry *e = claim(a, st);
  if (e == nullptr) return;
  e->fd = ssgen_cksm_open_ahead(dfd, name);
  if (e->fd < 0) a.jobs.failed(errno);
  e->job = ssgen_cksm_job{};
  if (e->fd < 0 || !fit_to_hash(a, e->fd, st, &e->job)) {
    if (e->fd >= 0) close(e->fd);
    e->fd = -1;
    return unclaim(a, *e);
  }
  a.jobs.run(hash_job, e, buf);
}

/* ---- Long files: listing ---------------------------------------------- */

void list_dir(lister &l, int fd, uint32_t plen, int levels, unsigned char *buf);

void list_job(void *arg, unsigned char *buf) {
  lister &l = *static_cast<lister *>(arg);
  tree_ahead &a = *l.owner;
  list_dir(l, l.fd, l.plen, l.levels, buf);
  l.release();
  a.jobs.ended();
}

/* A free record lists the directory fd (consumed when true) on another
** worker. */
bool hand_off(tree_ahead &a, int fd, const char *path, uint32_t plen,
              int levels) {
  for (lister &l : a.listers) {
    if (!l.claim(fd, levels, path, plen)) continue;
    if (a.jobs.submit(list_job, &l)) return true;
    l.release();
    return false;
  }
  return false;
}

/* The subdirectory name of dfd (whose path is the record's first plen
** bytes), listed only where the walk would enter it. */
void offer_subdir(lister &l, int dfd, uint32_t plen, const char *name,
                  size_t nlen, int levels, unsigned char *buf) {
  tree_ahead &a = *l.owner;
  uint32_t len;
  int err = 0;
  int fd = ssgen_dir_open_ahead(a.dir_flt, a.fs, &l.memo, dfd, l.path, plen,
                                name, nlen, &len, &err);
  if (fd == SSGEN_AHEAD_FAILED) return a.jobs.failed(err);
  if (fd < 0) return;
  if (!hand_off(a, fd, l.path, len, levels)) list_dir(l, fd, len, levels, buf);
}

/* The entries of the open directory fd (consumed) and, levels deep, of
** its subdirectories. */
void list_dir(lister &l, int fd, uint32_t plen, int levels,
              unsigned char *buf) {
  DIR *dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return;
  }
  tree_ahead &a = *l.owner;
  list_entries(
      a.jobs, dir, levels,
      [&](int dfd, const char *name, size_t nlen, int below) {
        offer_subdir(l, dfd, plen, name, nlen, below, buf);
      },
      [&](int dfd, const char *name, size_t nlen) {
        offer_file(l, dfd, plen, name, nlen, buf);
      });
  closedir(dir);
}

/* The walk starts in fd: the listers start there. */
void list_from(tree_ahead &a, int fd, const char *path, uint32_t plen) {
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  /* The walk has entered it: so its device. */
  for (lister &l : a.listers)
    l.memo = ssgen_fs_memo{true, st.st_dev, SSGEN_ST_COUNT};
  int own = reopen(fd);
  if (own < 0) return;
  if (!hand_off(a, own, path, plen, kListLevels)) close(own);
}

}  // namespace

/* ---- Entry points ----------------------------------------------------- */

tree_ahead *tree_ahead_open(const ssinv_run_context &run, wpool *pool,
                            ssgen_dir_filter dir_flt, ssgen_fil_filter fil_flt,
                            uint32_t flags, const ssgen_fs_set *fs) {
  hashed.store(0);
  taken.store(0);
  if (pool == nullptr) return nullptr;
  const bool warms = ssgen_fd_spare(ssgen_fd_use::dir_ahead);
  const bool hashes = wpool_threads(pool) >= kWorkersWanted &&
                      (flags & SSGEN_FLAG_MD5) &&
                      ssgen_fd_spare(ssgen_fd_use::long_files);
  if (!warms && !hashes) return nullptr;
  void *mem = ss_sys.malloc(sizeof(tree_ahead));
  if (mem == nullptr) return nullptr;
  tree_ahead *a = new (mem) tree_ahead;
  a->jobs.ctx = &run;
  a->jobs.pool = pool;
  a->dir_flt = dir_flt;
  a->fil_flt = fil_flt;
  a->flags = flags;
  a->fs = fs;
  a->warms = warms;
  a->hashes = hashes;
  a->since = ssgen_ccache_now();
  for (warm_job &j : a->warm) j.owner = a;
  for (lister &l : a->listers) l.owner = a;
  for (entry &e : a->entries) e.owner = a;
  return a;
}

void tree_ahead_enter(tree_ahead *a, int fd, const char *path, uint32_t plen,
                      int deeper, bool start) {
  if (a == nullptr || a->jobs.closing.load() || plen > SSGEN_DIR_MAX + 1)
    return;
  if (a->warms && deeper > 0) warm_below(*a, fd, path, plen, deeper);
  if (a->hashes && start) list_from(*a, fd, path, plen);
}

bool tree_ahead_stop(tree_ahead *a) {
  if (a == nullptr) return false;
  return a->jobs.stop();
}

void tree_ahead_close(tree_ahead *a) {
  if (a == nullptr) return;
  tree_ahead_stop(a);
  a->~tree_ahead();
  ss_sys.free(a);
}

bool tree_ahead_take(tree_ahead *a, ssgen_cksm_job *j, unsigned char md5[16]) {
  if (a == nullptr || !a->hashes || j->before.st_size < TREE_AHEAD_LONG)
    return false;
  std::unique_lock<std::mutex> g(a->mu);
  entry *e = nullptr;
  for (entry &c : a->entries)
    if (c.state != es::free && same_inode(c.before, j->before)) e = &c;
  if (e == nullptr) return false;
  /* One not begun is left: waiting could hold the only free worker. */
  if (e->state == es::queued) {
    e->state = es::dropped;
    return false;
  }
  const struct stat key = e->before;
  a->settled.wait(g, [&] {
    return e->state != es::hashing || !same_inode(e->before, key);
  });
  if (e->state != es::done || !same_inode(e->before, key)) return false;
  e->state = es::free;
  const ssgen_cksm_job &h = e->job;
  if (!ssgen_cksm_same(&e->before, &j->before) || h.flags != j->flags ||
      h.want != j->want)
    return false;
  j->q_reg = h.q_reg;
  j->c_reg = h.c_reg;
  j->sha256 = h.sha256;
  j->done = h.done;
  memcpy(md5, e->md5, 16);
  taken++;
  return true;
}

tree_ahead_counts tree_ahead_counts_now() {
  return tree_ahead_counts{hashed.load(), taken.load()};
}
