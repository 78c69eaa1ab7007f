/*
** file_pipeline.cpp: the window of files in flight (file_pipeline.h). A ring of
** slots in walk order: entries passed over, files the filter refused, and files
** handed to a reader. The head of the ring is handed back as soon as it is
** complete. Without workers, the walker opens each file to read, begins it
** and hands it to the window's own lane reader (pipeline_jobs.cpp), which
** reads up to kLanes files side by side on the walker's thread, one round for
** each step of the window. With workers (a wpool), the walker's thread hands
** back; files go to the workers a few to a job: a worker opens and checks
** them (for an entry given by name only, it first takes its status, asks the
** filter and the checksum cache) and reads them in its own lane reader.
** Whoever looks a file up in the cache, what it took from there or read is
** told to the next cache at hand-back, in walk order. Either
** way a file's first read asks the page cache alone, and once it is cold
** files are announced to the kernel before they are read. The descriptors
** readers hold are counted by the window's limiter (fd_budget.h: fewer once
** the process runs short; with workers a reservation lasts from the walker's
** hand-over to the worker's close); a directory the walker is done with stays
** open until no worker needs it to open a file (as many as the budget
** allows), and the ring is longer (kWrkSlots). A long file whose sums were
** taken ahead (tree_readahead.h) is opened and checked, not read.
** Memory: kSlots slots of at most 704 bytes (a SHA-256 state each; 1.4
** MiB), kArena bytes of paths and kLanes * kLaneBuf bytes of buffers (1 MiB,
** 64 KiB a lane); with workers, kWrkSlots slots and kWrkArena bytes, the
** host's values of each slot (ssgen_file_vals: 72 bytes each for the file
** scan, 576 KiB), and their buffers (worker_pool.h: 32 KiB a lane, 256 KiB
** a worker).
** The records and limits are in file_pipeline_int.h, the readers in
** pipeline_jobs.cpp. Order: slots, handing out, handing back, the entry
** points.
*/
#include "software/ssGen/file_pipeline.h"
#include "software/ssGen/file_pipeline_int.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <type_traits>

#include "common/cksum/md5x.h"
#include "common/sys/sssys.h"
#include "software/ssGen/checksum_cache.h"
#include "software/ssGen/tree_readahead.h"
#include "software/ssGen/file_delivery.h"
#include "software/ssGen/worker_pool.h"
#include "ssinv/cksum.h"

using namespace fwin_int;

namespace {

slot &nth(fwin &w, int i) { return w.slots[(w.first + i) % w.cap]; }

/* The bytes after the last path are used first; a path never wraps, and
** one that does not fit there starts over at the beginning. */
bool arena_wraps(const fwin &w, size_t n) { return w.a_tail + n > w.a_cap; }

/* The bytes left unused at the end when n bytes start over; none when the
** last path ended at the very end. */
size_t arena_gap(const fwin &w, size_t n) {
  return arena_wraps(w, n) ? w.a_cap - w.a_tail : 0;
}

bool arena_fits(fwin &w, size_t n) {
  if (w.a_used == 0) w.a_tail = 0;
  return w.a_used + arena_gap(w, n) + n <= w.a_cap;
}

/* Room for n more bytes, known to fit. */
char *arena_take(fwin &w, size_t n, uint32_t *bytes) {
  size_t gap = arena_gap(w, n);
  size_t at = arena_wraps(w, n) ? 0 : w.a_tail;
  w.a_used += gap + n;
  w.a_tail = at + n;
  *bytes = static_cast<uint32_t>(gap + n);
  return w.arena + at;
}

slot &admit(fwin &w, sl state, const char *path, size_t len) {
  int idx = (w.first + w.count++) % w.cap;
  slot &s = w.slots[idx];
  s.path = arena_take(w, len + 1, &s.bytes);
  s.state = state;
  s.owner = &w;
  s.advised = false;
  s.note_due = s.stat_due = s.reserved = s.vals_made = false;
  s.cached = nullptr;
  s.cc_at = 0;
  s.job = ssgen_cksm_job{};
  s.q32[0] = s.c32[0] = s.md5[0] = s.sha256[0] = '\0';
  memcpy(s.path, path, len);
  s.path[len] = '\0';
  return s;
}

/* The record of dirfd, one of the walker's open directories, made at the
** first file given from it; a free one is always there (kDirRefs). */
dref &ref_of(fwin &w, int dirfd) {
  dref *last = &w.drefs[w.dref_last];
  if (last->fd == dirfd && last->dir == nullptr) return *last;
  int free_at = -1;
  for (int i = 0; i < kDirRefs; i++) {
    dref &d = w.drefs[i];
    if (d.fd == dirfd && d.dir == nullptr) return w.drefs[w.dref_last = i];
    if (d.fd < 0 && free_at < 0) free_at = i;
  }
  dref &d = w.drefs[w.dref_last = free_at];
  d.fd = dirfd;
  return d;
}

void to_worker(fwin &w, slot &s, int dirfd, bool stat_due, bool reserved) {
  s.ref = &ref_of(w, dirfd);
  s.ref->users.fetch_add(1, std::memory_order_relaxed);
  s.stat_due = stat_due;
  s.reserved = reserved;
  s.next_job = nullptr;
  s.state = sl::reading;
  w.inflight++;
  (w.pend_tail != nullptr ? w.pend_tail->next_job : w.pend) = &s;
  w.pend_tail = &s;
  if (++w.pend_n == w.batch) flush(w);
}

/* Every wait for the workers first hands them the job being gathered. */
void wait_for(fwin &w, bool (*ready)(void *)) {
  flush(w);
  wpool_wait(w.pool, ready, &w);
}

sl state_of(const slot &s) { return s.state.load(); }

bool head_ready(void *p) {
  fwin &w = *static_cast<fwin *>(p);
  return w.count == 0 || state_of(nth(w, 0)) != sl::reading;
}

/* Waiting for a descriptor, a file behind a long one at the head may do. */
bool fd_or_head_ready(void *p) {
  fwin &w = *static_cast<fwin *>(p);
  return !w.fds.full() || head_ready(p);
}

bool none_inflight(void *p) {
  return static_cast<fwin *>(p)->inflight.load() == 0;
}

bool fewer_fds(void *p) {
  fwin &w = *static_cast<fwin *>(p);
  return w.fds.held() < w.fd_wait;
}

/* The directories the walker is done with and no worker needs. */
void close_unused(fwin &w) {
  if (w.dirs.held() == 0) return;
  for (dref &d : w.drefs) {
    if (d.dir == nullptr || d.users.load(std::memory_order_acquire) != 0)
      continue;
    ss_sys.closedir(d.dir);
    d.dir = nullptr;
    d.fd = -1;
    w.dirs.release();
  }
}

/* Out of descriptors with no file of the window's open: directories held
** for files behind the head may be given back once their workers are done
** with them. True when one was closed. */
bool dirs_given_back(fwin &w) {
  if (w.dirs.held() == 0) return false;
  const int before = w.dirs.held();
  wait_for(w, none_inflight);
  close_unused(w);
  w.dirs.shrink(0);
  return w.dirs.held() < before;
}

void keep_spare(fwin &w) {
  if (w.spare < 0 && w.pool != nullptr)
    w.spare = ss_sys.openat(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
}

bool spare_given_back(fwin &w) {
  if (w.spare < 0) return false;
  ss_sys.close(w.spare);
  w.spare = -1;
  return true;
}

/* Out of descriptors, with nothing of the window's own to wait for. */
bool room_made(fwin &w) { return dirs_given_back(w) || spare_given_back(w); }

/* Out of descriptors on the walker's thread: stops the hashing ahead of
** long files, or waits for a file of the window's own to close, or else
** gives back what is held for files behind the head, or the spare. False
** when nothing is left to give. */
bool fd_room_made(fwin &w) {
  if (w.pool == nullptr) return false;
  if (tree_ahead_stop(w.host.ahead)) return true;
  int held = w.fds.held();
  if (held == 0) return room_made(w);
  w.fds.shrink();
  w.fd_wait = held;
  wait_for(w, fewer_fds);
  return true;
}

/* A worker found the process out of descriptors: the head's file is
** opened and read here once there is room. With none, the failure is the
** file's. */
void reopen(fwin &w, slot &s) {
  for (;;) {
    int fd = open_in_dir(s);
    int err = errno;
    if (fd < 0 && ssgen_err_no_fds(err) && fd_room_made(w)) continue;
    release(s);
    if (fd >= 0) {
      w.fds.add();
      s.state = wrk_begin(w, s, fd);
      if (s.state == sl::reading) s.state = wrk_read(w, s, w.buf);
      w.fds.release();
      keep_spare(w);
      return;
    }
    bool fatal = ssgen_cksm_open_failed(err, &s.job.tally);
    s.state = fatal ? sl::fatal : sl::done;
    return;
  }
}

/* The owner's and group's names: the user database may need a descriptor
** the files in flight hold. */
int names_of(fwin &w, const slot &s) {
  bool waited = false;
  for (;;) {
    int err = ssgen_secr_names(*w.host.run, w.host.flags, &w.secr, &s.st);
    if (ssgen_err_no_fds(err) && fd_room_made(w)) {
      waited = true;
      continue;
    }
    ssgen_note_starved(*w.host.run, err);
    if (waited) keep_spare(w);
    return err != 0 ? 1 : 0;
  }
}

/* The callback of a complete file, after its counters, as the walker
** would have made it. */
int hand_back(fwin &w, slot &s) {
  memcpy(w.name, s.path + s.plen, s.nlen + 1);
  ssgen_delivery d{w.host.run, w.host.file_cb, w.host.flags, &w.secr,
                   w.host.head};
  ssgen_file_cksm rec = rec_of(s);
  w.host.run->file_vals = s.vals_made ? vals_of(w, s) : nullptr;
  int r = ssgen_deliver(
      d, s.path, s.plen, w.name, s.nlen, &s.st, &rec,
      [&] { return s.state != sl::filtered; }, [&] { return names_of(w, s); },
      [&] {
        s.job.tally.apply(*w.host.run);
        return s.state != sl::fatal;
      });
  w.host.run->file_vals = nullptr;
  return r;
}

int retire(fwin &w) {
  while (w.count > 0 && !w.stop) {
    slot &s = nth(w, 0);
    sl st = state_of(s);
    if (st == sl::reading) break;
    /* A reader may have left the file unread for a cancellation. */
    if (ssgen_cncl_get(*w.host.run)) return w.stop = 1;
    if (st == sl::retry) {
      reopen(w, s);
      st = state_of(s);
    }
    if (s.note_due && st == sl::done && ssgen_cksm_vouched(&s.job)) {
      ssgen_file_cksm rec = rec_of(s);
      ssgen_ccache_note(w.host.flags, s.path, s.plen + s.nlen, &s.st, &rec);
    }
    if (s.cached != nullptr) ssgen_ccache_keep(w.host.flags, s.cached);
    if (st == sl::skip)
      ssgen_stat_skip(*w.host.run, s.skip_id, s.path);
    else if (st == sl::note)
      ssgen_stat_add(*w.host.run, s.skip_id);
    else if (st != sl::none)
      w.stop = hand_back(w, s);
    if (w.stop) break;
    w.a_used -= s.bytes;
    w.first = (w.first + 1) % w.cap;
    w.count--;
  }
  return w.stop;
}

/* One round: lanes handed out, read, hashed; complete entries handed
** back. Each round moves the oldest open file on; with workers, it waits
** for the oldest, or for what ready says is enough. */
int step(fwin &w, bool (*ready)(void *) = head_ready) {
  if (w.stop) return 1;
  if (ssgen_cncl_get(*w.host.run)) return w.stop = 1;
  if (w.pool != nullptr) {
    wait_for(w, ready);
    return retire(w);
  }
  lanes_step(w);
  return retire(w);
}

/* A slot and n bytes of arena free. */
int make_room(fwin &w, size_t n) {
  while (w.count == w.cap || !arena_fits(w, n))
    if (step(w)) return 1;
  return w.stop;
}

/* Until the window may hold one more descriptor. */
int wait_fd_room(fwin &w) {
  while (w.fds.full())
    if (step(w, fd_or_head_ready)) return 1;
  return 0;
}

/* One of the window's descriptors for a worker to open. */
int reserve_fd(fwin &w) {
  if (wait_fd_room(w)) return 1;
  w.fds.acquire();
  return 0;
}

/* Opens name in dirfd into *fd, or -1 and why in *err. Out of
** descriptors while the window holds some, it holds fewer from then on
** and waits for one of its own to close. 1 when the walk must stop
** meanwhile. */
int open_file(fwin &w, int dirfd, const char *name, int *fd, int *err) {
  for (;;) {
    if (wait_fd_room(w)) return 1;
    *fd = ssgen_cksm_open(dirfd, name);
    *err = *fd < 0 ? errno : 0;
    if (*fd >= 0 || !ssgen_err_no_fds(*err) || w.fds.held() == 0) return 0;
    w.fds.shrink();
  }
}

/* Without workers: the file open as fd is begun here and read by the
** window's own lanes, as a worker would read it. */
void start_read(fwin &w, slot &s, int fd) {
  w.fds.add();
  w.inflight++;
  s.reserved = true;
  s.ref = nullptr;
  s.state = sl::reading;
  sl st = wrk_begin(w, s, fd);
  if (st != sl::reading) return wrk_end(w, s, st);
  if (w.cache.announce()) advise(s);
  lanes_take(w, s);
}

}  // namespace

fwin *fwin_open(const fwin_host &host, wpool *pool) {
  void *mem = ss_sys.malloc(sizeof(fwin));
  if (mem == nullptr) return nullptr;
  fwin *w = new (mem) fwin;
  w->host = host;
  w->pool = pool;
  if (pool != nullptr) {
    w->cap = kWrkSlots;
    w->a_cap = kWrkArena;
    /* Files looked up in a cache take no lane: a job holds more. */
    w->batch = (host.flags & kCksmFlags) && !ssgen_ccache_has_old()
                   ? kBatchSums
                   : kBatchStat;
    w->fds.budget_for(ssgen_fd_use::worker_files);
    w->dirs.budget_for(ssgen_fd_use::worker_dirs);
  }
  void *ring = ss_sys.malloc(sizeof(slot) * static_cast<size_t>(w->cap));
  w->arena = static_cast<char *>(ss_sys.malloc(w->a_cap));
  /* The lanes' buffers, or one for a file the workers' queue refused. */
  w->buf = static_cast<unsigned char *>(
      ss_sys.malloc(pool != nullptr ? WPOOL_BUF : kLanes * kLaneBuf));
  if (pool != nullptr && host.vals != nullptr)
    w->vals = static_cast<char *>(
        ss_sys.malloc(host.vals->size * static_cast<size_t>(w->cap)));
  if (ring != nullptr) w->slots = new (ring) slot[w->cap];
  if (ring == nullptr || w->buf == nullptr || w->arena == nullptr ||
      (pool != nullptr && host.vals != nullptr && w->vals == nullptr)) {
    ss_sys.free(ring);
    w->slots = nullptr;
    fwin_close(w);
    return nullptr;
  }
  md5x_init(&w->lanes.x);
  w->lanes.buf = w->buf;
  w->lanes.width = kLanes;
  keep_spare(*w);
  return w;
}

void fwin_close(fwin *w) {
  if (w == nullptr) return;
  if (w->pool != nullptr) {
    w->closing.store(true);
    wait_for(*w, none_inflight);
  }
  if (w->slots != nullptr) {
    for (int i = 0; i < w->count; i++) ssgen_cksm_close(&nth(*w, i).job);
    ss_sys.free(w->slots);  // slots hold nothing to destroy
  }
  for (dref &d : w->drefs)
    if (d.dir != nullptr) ss_sys.closedir(d.dir);
  if (w->spare >= 0) ss_sys.close(w->spare);
  ss_sys.free(w->buf);
  ss_sys.free(w->arena);
  ss_sys.free(w->vals);
  w->~fwin();
  ss_sys.free(w);
}

int fwin_file(fwin *w, int dirfd, const char *path, uint32_t plen,
              uint32_t nlen, const struct stat *st, bool accepted) {
  if (make_room(*w, plen + nlen + 1)) return 1;
  /* The cache is asked first: a file it holds is never opened. */
  char q32[9] = "", c32[9] = "", md5[33] = "", sha256[65] = "";
  ssgen_file_cksm cached{q32, c32, md5, sha256};
  const ssgen_cc_entry *hit =
      accepted ? ssgen_ccache_find(*w->host.run, w->host.flags, path,
                                   plen + nlen, st, &cached)
               : nullptr;
  bool reads = accepted && !hit && (w->host.flags & kCksmFlags);
  int fd = -1, err = 0;
  if (reads) {
    ssgen_stat_add(*w->host.run, SSGEN_ST_CKSUM_FILES_READ);
    if (w->pool != nullptr ? reserve_fd(*w)
                           : open_file(*w, dirfd, path + plen, &fd, &err))
      return 1;
  }
  slot &s = admit(*w, accepted ? sl::done : sl::filtered, path, plen + nlen);
  s.plen = plen;
  s.nlen = nlen;
  s.st = *st;
  if (hit) {
    s.cached = hit;
    memcpy(s.q32, q32, sizeof q32);
    memcpy(s.c32, c32, sizeof c32);
    memcpy(s.md5, md5, sizeof md5);
    memcpy(s.sha256, sha256, sizeof sha256);
  } else if (reads && w->pool != nullptr)
    to_worker(*w, s, dirfd, false, true);
  else if (reads && fd >= 0)
    start_read(*w, s, fd);
  else if (reads && ssgen_cksm_open_failed(err, &s.job.tally))
    s.state = sl::fatal;
  return retire(*w);
}

int fwin_entry(fwin *w, int dirfd, const char *path, uint32_t plen,
               uint32_t nlen) {
  if (make_room(*w, plen + nlen + 1)) return 1;
  bool reads = (w->host.flags & kCksmFlags) != 0;
  if (reads && reserve_fd(*w)) return 1;
  slot &s = admit(*w, sl::reading, path, plen + nlen);
  s.plen = plen;
  s.nlen = nlen;
  to_worker(*w, s, dirfd, true, reads);
  return retire(*w);
}

/* A file waiting at the head for the walker to open it holds its
** directory: the head is handed back too. */
bool dir_unused_or_head_ready(void *p) {
  for (const dref &d : static_cast<fwin *>(p)->drefs)
    if (d.dir != nullptr && d.users.load() == 0) return true;
  return head_ready(p);
}

int fwin_dir_done(fwin *w, ss_dir *dir) {
  int fd = ss_dirfd(dir);
  dref *d = nullptr;
  for (dref &r : w->drefs)
    if (r.fd == fd && r.dir == nullptr) d = &r;
  if (d != nullptr && d->users.load(std::memory_order_acquire) == 0) {
    d->fd = -1;
    d = nullptr;
  }
  if (d == nullptr) {
    ss_sys.closedir(dir);
    return 0;
  }
  d->dir = dir;  // the window's now, closed at the latest by fwin_close
  w->dirs.add();
  close_unused(*w);
  while (w->dirs.held() > w->dirs.cap()) {
    if (step(*w, dir_unused_or_head_ready)) return 1;
    close_unused(*w);
  }
  return 0;
}

bool fwin_defers(const fwin *w) {
  return w->pool != nullptr && w->host.fil_flt != nullptr;
}

int fwin_skip(fwin *w, ssgen_stat_id id, const char *path) {
  size_t len = strnlen(path, kPathCap - 1);
  if (make_room(*w, len + 1)) return 1;
  slot &s = admit(*w, sl::skip, path, len);
  s.skip_id = id;
  return retire(*w);
}

int fwin_note(fwin *w, ssgen_stat_id id) {
  if (make_room(*w, 1)) return 1;
  admit(*w, sl::note, "", 0).skip_id = id;
  return retire(*w);
}

bool fwin_empty(const fwin *w) { return w->count == 0; }

int fwin_drain(fwin *w) {
  while (w->count > 0)
    if (step(*w)) return 1;
  close_unused(*w);
  keep_spare(*w);
  return w->stop;
}

bool fwin_holds(const fwin *w) { return w->count > 0 || w->dirs.held() > 0; }
