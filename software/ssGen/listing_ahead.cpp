/*
** listing_ahead.cpp: directories listed ahead for the walker (listing_ahead.h).
** A fixed set of records, each free, queued, at work on a worker, done or
** failed, or called off while queued; per level of the walk, the records
** given out for it in the order of its entries, and how far its block has
** been looked through. A record refers to its parent by the walker's own
** descriptor, so the walker settles every record of a level (calls off
** one still queued, waits for one at work) before it closes that level.
** A job is not bound to a record: there is one for each record queued, and
** each takes the queued one the walker will reach first.
** Threads: the walker does everything but the job; a worker moves a record
** from queued to at work to done or failed.
** Order: records and levels, the job, the walker's side, entry points.
*/
#include "software/ssGen/listing_ahead.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <new>

#include "software/ssGen/fd_budget.h"
#include "software/ssGen/fs_types.h"
#include "software/ssGen/walk_rules.h"
#include "software/ssGen/worker_pool.h"

namespace {

constexpr int kRecs =
    std::max(ssgen_fd_row_of(ssgen_fd_use::dirs_listed).most,
             ssgen_fd_row_of(ssgen_fd_use::dirs_listed_bare).most);
/* A directory of many subdirectories leaves listings for its neighbours. */
constexpr int kPerDirShare = 4;
constexpr int kPerDirMost = kRecs / kPerDirShare;
constexpr int kLevels = SSGEN_WALK_LEVELS;

enum rs : int { r_free, r_queued, r_busy, r_done, r_failed, r_off };

struct rec {
  std::atomic<int> state{r_free};
  /* Which a worker lists first: the deepest level's, then the earliest;
  ** read by workers while the walker may refill the record. */
  std::atomic<int> level{0};
  std::atomic<uint64_t> seq{0};
  const char *at; /* its entry in the parent's block (walker's) */
  int pfd;        /* the walker's descriptor of the parent */
  uint32_t plen;
  size_t nlen;
  int err;
  ssgen_fs_memo memo;
  ss_dir *spare = nullptr; /* the reader it fills, the walker's when free */
  list_ahead_dir got;
  char name[SSGEN_NAME_MAX + 1];
  char path[SSGEN_DIR_MAX + 1 + SSGEN_NAME_MAX + 2];
};

/* A level of the walk: its directory and the records given out for its
** entries, oldest first. */
struct level {
  int fd = -1;
  uint32_t plen = 0;
  dev_t dev = 0;
  const char *scan = nullptr, *end = nullptr; /* block not looked through */
  rec *ring[kPerDirMost];
  int head = 0, count = 0;

  rec *first() const { return ring[head]; }
  rec *pop_first() {
    rec *r = ring[head];
    head = (head + 1) % kPerDirMost;
    count--;
    return r;
  }
  void push(rec *r) {
    ring[(head + count) % kPerDirMost] = r;
    count++;
  }
};

std::atomic<uint64_t> taken{0};

/* Whether the seam's entries the walker reads directories through are the
** defaults: a test that swapped one must see the walker call it. */
bool seam_plain() {
  const ss_sys_table &s = ss_sys, &d = ss_sys_default;
  return s.openat == d.openat && s.close == d.close && s.fstat == d.fstat &&
         s.fstatat == d.fstatat && s.fstatfs == d.fstatfs &&
         s.fdopendir == d.fdopendir && s.readdir == d.readdir &&
         s.closedir == d.closedir && s.malloc == d.malloc;
}

}  // namespace

struct list_ahead {
  wpool *pool;
  ssgen_dir_filter flt;
  const ssgen_fs_set *fs;
  const char *path; /* the walker's */
  ssgen_fd_limiter fds{ssgen_fd_use::dirs_listed};
  int per_dir = 1; /* listings held at most for one directory */
  std::atomic<int> inflight{0}; /* jobs, at least one per record queued */
  uint64_t seq = 0;
  bool closed = false;
  int top = -1;
  rec recs[kRecs];
  level lv[kLevels];
};

namespace {

/* ---- The job ---------------------------------------------------------- */

bool list_one(list_ahead &a, rec &r) {
  uint32_t dlen;
  int err = 0;
  int fd = ssgen_dir_open_ahead(a.flt, a.fs, &r.memo, r.pfd, r.path, r.plen,
                                r.name, r.nlen, &dlen, &err, &r.got.st);
  r.err = fd == SSGEN_AHEAD_FAILED ? err : 0;
  if (fd < 0) return false;
  if (ss_dir_read_first(r.spare, fd) != 0) {
    r.err = errno;
    close(fd);
    return false;
  }
  r.got.fd = fd;
  r.got.dir = r.spare;
  return true;
}

/* The queued record the walker will reach first: in depth-first order,
** that of the deepest level, and there the earliest. */
rec *next_queued(list_ahead &a) {
  rec *best = nullptr;
  int best_level = -1;
  uint64_t best_seq = 0;
  for (rec &r : a.recs) {
    if (r.state.load() != r_queued) continue;
    const int l = r.level.load(std::memory_order_relaxed);
    const uint64_t q = r.seq.load(std::memory_order_relaxed);
    if (l > best_level || (l == best_level && q < best_seq)) {
      best = &r;
      best_level = l;
      best_seq = q;
    }
  }
  return best;
}

/* Not bound to a record: each lists the one the walker needs soonest of
** those still queued, so the order of the queue does not matter. */
void list_job(void *arg, unsigned char *) {
  list_ahead &a = *static_cast<list_ahead *>(arg);
  for (rec *r; (r = next_queued(a)) != nullptr;) {
    int s = r_queued;
    if (!r->state.compare_exchange_strong(s, r_busy)) continue;
    r->state.store(list_one(a, *r) ? r_done : r_failed);
    r->state.notify_all();
    break;
  }
  a.inflight.fetch_sub(1);
}

/* ---- The walker's side ------------------------------------------------ */

/* Waits for r to settle: r_done, r_failed, or r_off when it was still
** queued (no worker will then take it). */
int settle(rec &r) {
  int s = r_queued;
  if (r.state.compare_exchange_strong(s, r_off)) return r_off;
  while (s == r_busy) {
    r.state.wait(r_busy);
    s = r.state.load();
  }
  return s;
}

/* r is the walker's again: freed, its listing closed unless kept (its
** reader is then the walker's). */
void finish(list_ahead &a, rec &r, int s, bool kept) {
  if (s == r_done && kept) r.spare = nullptr;
  if (s == r_done && !kept) ss_sys.close(r.got.fd);
  if (s == r_failed && ssgen_err_no_fds(r.err)) a.fds.shrink();
  r.state.store(r_free);
  a.fds.release();
}

void drop_first(list_ahead &a, level &l) {
  rec &r = *l.pop_first();
  finish(a, r, settle(r), false);
}

void drop_level(list_ahead &a, level &l) {
  while (l.count > 0) drop_first(a, l);
}

rec *free_rec(list_ahead &a) {
  for (rec &r : a.recs)
    if (r.state.load(std::memory_order_acquire) == r_free) return &r;
  return nullptr;
}

/* The entry de of level t, a directory the walker would open: r set to
** list it. False when the walker would not open it. */
bool fill(list_ahead &a, const level &l, const struct dirent *de, rec &r) {
  size_t nlen;
  if (de->d_type != DT_DIR || !ssgen_entry_named(de->d_name, &nlen))
    return false;
  memcpy(r.name, de->d_name, nlen + 1);
  ssgen_fix_name(r.name);
  if (!ssgen_entry_named(r.name, &r.nlen) ||
      ssgen_dir_by_name(l.plen, r.name, r.nlen) != SSGEN_ST_COUNT)
    return false;
  r.at = reinterpret_cast<const char *>(de);
  r.pfd = l.fd;
  r.plen = l.plen;
  r.memo = ssgen_fs_memo{true, l.dev, SSGEN_ST_COUNT};
  memcpy(r.path, a.path, l.plen);
  return true;
}

/* Gives out the next directories of level t; false when no record, no
** descriptor or no room in the queue is left. */
bool top_up_level(list_ahead &a, level &l) {
  while (l.count < a.per_dir && l.scan < l.end) {
    const auto *de = reinterpret_cast<const struct dirent *>(l.scan);
    rec *r = free_rec(a);
    if (r == nullptr) return false;
    if (!fill(a, l, de, *r)) {
      l.scan += de->d_reclen;
      continue;
    }
    if (r->spare == nullptr && (r->spare = ss_dir_make()) == nullptr)
      return false;
    if (!a.fds.acquire()) return false;
    r->level.store(static_cast<int>(&l - a.lv), std::memory_order_relaxed);
    r->seq.store(++a.seq, std::memory_order_relaxed);
    r->state.store(r_queued);
    a.inflight.fetch_add(1);
    if (!wpool_submit_soon(a.pool, list_job, &a)) {
      a.inflight.fetch_sub(1);
      int s = r_queued;
      if (r->state.compare_exchange_strong(s, r_free)) {
        a.fds.release();
        return false;
      }
      /* The job of one called off took it meanwhile. */
      l.push(r);
      l.scan += de->d_reclen;
      return false;
    }
    l.push(r);
    l.scan += de->d_reclen;
  }
  return true;
}

/* The deepest levels first: the walker meets theirs soonest. Below the
** deepest level the walker holds, a directory would only be offered. */
void top_up(list_ahead &a) {
  if (a.closed) return;
  for (int t = a.top < kLevels - 1 ? a.top : kLevels - 2; t >= 0; t--)
    if (!top_up_level(a, a.lv[t])) return;
}

bool idle(void *p) {
  return static_cast<list_ahead *>(p)->inflight.load() == 0;
}

}  // namespace

/* ---- Entry points ----------------------------------------------------- */

list_ahead *list_ahead_open(wpool *pool, ssgen_dir_filter dir_flt,
                            const ssgen_fs_set *fs, const char *path,
                            bool sums) {
  taken.store(0);
  /* Workers that read files are busy enough with fewer listings. */
  const ssgen_fd_use use =
      sums ? ssgen_fd_use::dirs_listed : ssgen_fd_use::dirs_listed_bare;
  if (pool == nullptr || (sums && wpool_threads(pool) < LIST_AHEAD_READERS) ||
      !ssgen_fd_spare(use) || !seam_plain())
    return nullptr;
  void *mem = ss_sys.malloc(sizeof(list_ahead));
  if (mem == nullptr) return nullptr;
  list_ahead *a = new (mem) list_ahead;
  a->pool = pool;
  a->flt = dir_flt;
  a->fs = fs;
  a->path = path;
  a->fds.budget_for(use);
  a->per_dir = std::clamp(a->fds.cap() / kPerDirShare, 1, kPerDirMost);
  return a;
}

void list_ahead_close(list_ahead *a) {
  if (a == nullptr) return;
  list_ahead_stop(a);
  for (rec &r : a->recs) ss_dir_free(r.spare);
  a->~list_ahead();
  ss_sys.free(a);
}

void list_ahead_enter(list_ahead *a, int t, int fd, uint32_t plen, dev_t dev) {
  if (a == nullptr) return;
  level &l = a->lv[t];
  l.fd = fd;
  l.plen = plen;
  l.dev = dev;
  l.scan = l.end = nullptr;
  a->top = t;
}

void list_ahead_read(list_ahead *a, int t, const ss_dir *dir,
                     const struct dirent *de) {
  if (a == nullptr || a->closed) return;
  level &l = a->lv[t];
  const char *at = reinterpret_cast<const char *>(de);
  const char *begin, *end;
  ss_dir_block(dir, &begin, &end);
  const char *next = at + de->d_reclen;
  if (at == begin) {
    /* A block read anew: the last one's entries are all behind. */
    drop_level(*a, l);
    l.scan = next;
    l.end = end;
    return top_up(*a);
  }
  bool freed = l.count > 0 && l.first()->at < at;
  while (l.count > 0 && l.first()->at < at) drop_first(*a, l);
  if (l.scan < next) l.scan = next;
  if (freed) top_up(*a);
}

bool list_ahead_take(list_ahead *a, int t, const struct dirent *de,
                     list_ahead_dir *got) {
  if (a == nullptr) return false;
  level &l = a->lv[t];
  if (l.count == 0 || l.first()->at != reinterpret_cast<const char *>(de))
    return false;
  rec &r = *l.pop_first();
  const int s = settle(r);
  if (s == r_done) {
    *got = r.got;
    taken.fetch_add(1, std::memory_order_relaxed);
  }
  finish(*a, r, s, true);
  top_up(*a);
  return s == r_done;
}

void list_ahead_leave(list_ahead *a, int t) {
  if (a == nullptr) return;
  level &l = a->lv[t];
  drop_level(*a, l);
  l.scan = l.end = nullptr;
  a->top = t - 1;
  top_up(*a);
}

bool list_ahead_stop(list_ahead *a) {
  if (a == nullptr) return false;
  bool held = a->inflight.load() > 0;
  a->closed = true;
  for (int t = 0; t <= a->top; t++) {
    held = held || a->lv[t].count > 0;
    drop_level(*a, a->lv[t]);
  }
  wpool_wait(a->pool, idle, a);
  return held;
}

uint64_t list_ahead_taken_now() { return taken.load(); }
