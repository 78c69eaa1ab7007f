/*
** long_files_ahead.cpp: long files hashed ahead of the walk
** (long_files_ahead.h). A fixed set of listing records: the first lists the
** start directory and each hands the subdirectories it meets to a free record,
** else lists them itself, so that several workers share the tree. A long file
** found is opened and claims one of the entries, and another worker hashes it.
** The window looks an entry up by inode when it has opened such a file, waiting
** for one still being hashed. Like the directories read ahead, these calls
** bypass the system seam: a failure only means a file is read in its turn.
** Order: the records, listing, hashing, the entry points.
*/
#include "software/ssGen/long_files_ahead.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>

#include "common/sys/sssys.h"
#include "software/ssGen/fd_budget.h"
#include "software/ssGen/checksum_cache.h"
#include "software/ssGen/fs_types.h"
#include "software/ssGen/tree_readahead.h"
#include "ssinv/cksum.h"

namespace {

constexpr int kListers = 6;
/* With fewer, listing ahead takes the time of reading: it only pays when
** most workers are free to read (bench/README.md). */
constexpr int kWorkersWanted = 6;
/* Files hashed ahead and not yet taken, each open until hashed. A tree
** with more long files than entries gets only the first ones the listing
** meets hashed ahead (bench/README.md). */
constexpr int kEntries = 128;
constexpr int kLevels = 16; /* below the start; deeper ones are not listed */
/* Its memo from the start's device on. */
struct lister : ssgen_ahead_dir {
  fbig *owner;
};

/* queued: waiting for a worker; dropped: the window opened the file first
** and reads it itself. */
enum class es : uint8_t { free, queued, hashing, done, dropped };

/* A long file: its inode from its claim on, its sums once done. */
struct entry {
  fbig *owner;
  es state = es::free;
  int fd = -1; /* open until hashed */
  struct stat before;
  ssgen_cksm_job job; /* its tally is never applied */
  unsigned char md5[16];
};

/* Of the running walk, or the last one. */
std::atomic<uint64_t> hashed{0}, taken{0};

}  // namespace

struct fbig {
  ssgen_ahead ahead;
  ssgen_dir_filter dir_flt;
  ssgen_fil_filter fil_flt;
  uint32_t flags;
  const ssgen_fs_set *fs;
  int64_t since; /* before any status is taken */
  std::mutex mu; /* the entries' states */
  std::condition_variable settled;
  ss_lease_owner lease; /* named by workers only, so never one started */
  lister listers[kListers];
  entry entries[kEntries];
};

namespace {

bool same_inode(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/* ---- Hashing ---------------------------------------------------------- */

/* Every byte the walk would read, with the status unchanged after and the
** lease held throughout. */
bool hash_all(fbig &b, entry &e, unsigned char *buf) {
  ssgen_cksm_job &j = e.job;
  md5_ctx md5;
  md5_init(&md5);
  if (ssgen_cksm_read(
          &j, buf, WPOOL_BUF, &md5,
          [](int fd, void *p, size_t n) { return read(fd, p, n); },
          [&] { return b.ahead.stopping(); }) != 0 ||
      j.done < j.want)
    return false;
  md5_final(&md5, e.md5);
  struct stat after;
  return fstat(e.fd, &after) == 0 && ssgen_cksm_same(&e.before, &after) &&
         ssgen_cksm_vouched(&j);
}

/* Whether the entry is still wanted; it is then being hashed. */
bool begin_hash(fbig &b, entry &e) {
  std::lock_guard<std::mutex> g(b.mu);
  if (e.state == es::queued) e.state = es::hashing;
  return e.state == es::hashing;
}

void hash_job(void *arg, unsigned char *buf) {
  entry &e = *static_cast<entry *>(arg);
  fbig &b = *e.owner;
  bool ok = begin_hash(b, e) && hash_all(b, e, buf);
  close(e.fd);
  e.fd = -1;
  if (ok) hashed++;
  {
    std::lock_guard<std::mutex> g(b.mu);
    e.state = ok ? es::done : es::free;
  }
  b.settled.notify_all();
  b.ahead.ended();
}

/* A free entry for the file, none when the file has one already (met
** under another name) or all are taken. */
entry *claim(fbig &b, const struct stat &st) {
  std::lock_guard<std::mutex> g(b.mu);
  entry *free_one = nullptr;
  for (entry &e : b.entries) {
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

void unclaim(fbig &b, entry &e) {
  std::lock_guard<std::mutex> g(b.mu);
  e.state = es::free;
}

/* The file is open as fd, the one whose status st was taken; its sums
** would be those the walk asks for, and no writer has it (one read
** without a lease is left to the walk). */
bool fit_to_hash(fbig &b, int fd, const struct stat &st, ssgen_cksm_job *j) {
  struct stat now;
  if (fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) ||
      !ssgen_cksm_same(&st, &now))
    return false;
  ssgen_cksm_prime(j, b.flags, &now);
  j->fd = fd;
  return (j->flags & SSGEN_FLAG_MD5) != 0 && ssgen_cksm_lease(j, b.lease) &&
         ssgen_cksm_vouched(j);
}

/* A regular file listed in dfd: hashed ahead when it is long, settled
** for a while, one the walk would read, and an entry is free. */
void offer_file(fbig &b, int dfd, const char *name, size_t nlen,
                unsigned char *buf) {
  struct stat st;
  if (fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      ssgen_entry_of(st, false).act != ssgen_entry_do::report ||
      st.st_size < FBIG_MIN || !ssgen_ccache_calm(&st, b.since) ||
      !b.fil_flt(name, static_cast<uint32_t>(nlen), &st))
    return;
  entry *e = claim(b, st);
  if (e == nullptr) return;
  e->fd = ssgen_cksm_open_ahead(dfd, name);
  if (e->fd < 0) b.ahead.failed(errno);
  e->job = ssgen_cksm_job{};
  if (e->fd < 0 || !fit_to_hash(b, e->fd, st, &e->job)) {
    if (e->fd >= 0) close(e->fd);
    e->fd = -1;
    return unclaim(b, *e);
  }
  b.ahead.run(hash_job, e, buf);
}

/* ---- Listing ---------------------------------------------------------- */

void list_dir(lister &l, int fd, uint32_t plen, int levels, unsigned char *buf);

void list_job(void *arg, unsigned char *buf) {
  lister &l = *static_cast<lister *>(arg);
  fbig &b = *l.owner;
  list_dir(l, l.fd, l.plen, l.levels, buf);
  l.release();
  b.ahead.ended();
}

/* A free record lists the directory fd (consumed when true) on another
** worker. */
bool hand_off(fbig &b, int fd, const char *path, uint32_t plen, int levels) {
  for (lister &l : b.listers) {
    if (!l.claim(fd, levels, path, plen)) continue;
    if (b.ahead.submit(list_job, &l)) return true;
    l.release();
    return false;
  }
  return false;
}

/* The subdirectory name of dfd (whose path is the record's first plen
** bytes), listed only where the walk would enter it. */
void offer_subdir(lister &l, int dfd, uint32_t plen, const char *name,
                  size_t nlen, int levels, unsigned char *buf) {
  fbig &b = *l.owner;
  uint32_t len;
  int err = 0;
  int fd = ssgen_dir_open_ahead(b.dir_flt, b.fs, &l.memo, dfd, l.path, plen,
                                name, nlen, &len, &err);
  if (fd == SSGEN_AHEAD_FAILED) return b.ahead.failed(err);
  if (fd < 0) return;
  if (!hand_off(b, fd, l.path, len, levels)) list_dir(l, fd, len, levels, buf);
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
  fbig &b = *l.owner;
  ssgen_ahead_list(
      b.ahead, dir, levels,
      [&](int dfd, const char *name, size_t nlen, int below) {
        offer_subdir(l, dfd, plen, name, nlen, below, buf);
      },
      [&](int dfd, const char *name, size_t nlen) {
        offer_file(b, dfd, name, nlen, buf);
      });
  closedir(dir);
}

}  // namespace

fbig *fbig_open(wpool *pool, ssgen_dir_filter dir_flt, ssgen_fil_filter fil_flt,
                uint32_t flags, const ssgen_fs_set *fs) {
  hashed.store(0);
  taken.store(0);
  if (pool == nullptr || wpool_threads(pool) < kWorkersWanted ||
      !(flags & SSGEN_FLAG_MD5) || ssgen_ccache_on() ||
      !ssgen_fd_spare(ssgen_fd_use::long_files))
    return nullptr;
  void *mem = ss_sys.malloc(sizeof(fbig));
  if (mem == nullptr) return nullptr;
  fbig *b = new (mem) fbig;
  b->ahead.pool = pool;
  b->dir_flt = dir_flt;
  b->fil_flt = fil_flt;
  b->flags = flags;
  b->fs = fs;
  b->since = ssgen_ccache_now();
  for (lister &l : b->listers) l.owner = b;
  for (entry &e : b->entries) e.owner = b;
  return b;
}

void fbig_start(fbig *b, int fd, const char *path, uint32_t plen) {
  struct stat st;
  if (b == nullptr || plen > SSGEN_DIR_MAX + 1 || fstat(fd, &st) != 0) return;
  /* The walk has entered it: so its device. */
  for (lister &l : b->listers)
    l.memo = ssgen_fs_memo{true, st.st_dev, SSGEN_ST_COUNT};
  int own = ssgen_ahead_reopen(fd);
  if (own < 0) return;
  if (!hand_off(*b, own, path, plen, kLevels)) close(own);
}

bool fbig_stop(fbig *b) {
  if (b == nullptr) return false;
  return b->ahead.stop();
}

void fbig_close(fbig *b) {
  if (b == nullptr) return;
  fbig_stop(b);
  b->~fbig();
  ss_sys.free(b);
}

bool fbig_take(fbig *b, ssgen_cksm_job *j, unsigned char md5[16]) {
  if (b == nullptr || j->before.st_size < FBIG_MIN) return false;
  std::unique_lock<std::mutex> g(b->mu);
  entry *e = nullptr;
  for (entry &c : b->entries)
    if (c.state != es::free && same_inode(c.before, j->before)) e = &c;
  if (e == nullptr) return false;
  /* One not begun is left: waiting could hold the only free worker. */
  if (e->state == es::queued) {
    e->state = es::dropped;
    return false;
  }
  const struct stat key = e->before;
  b->settled.wait(g, [&] {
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

fbig_counts fbig_counts_now() {
  return fbig_counts{hashed.load(), taken.load()};
}
