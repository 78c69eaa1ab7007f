/*
** pipeline_jobs.cpp: the readers of the window (file_pipeline.h,
** file_pipeline_int.h). The lane reader reads open files side by side, their
** MD5 in lanes, and a lane whose file ends takes the next one at once: on a
** worker, a file of the next job waiting; on the walker's thread without
** workers, the next file the window opened. A worker's job is a few files in
** walk order: it takes the status of each one given by name only (and takes
** its sums from the checksum cache when that holds them), opens and checks
** them, and reads them in its lanes, a long file too, block by block
** through its lane's part of the buffer. Files open and waiting for a lane have
** their leases asked every few milliseconds. A file ends by storing its state
** last, after which the slot is the walker's. Order: a block and a file's end,
** beginning and reading one file, the status and opening, the lane reader, the
** job, the hand-over.
*/
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <time.h>

#include "software/ssGen/checksum_cache.h"
#include "software/ssGen/tree_readahead.h"
#include "software/ssGen/file_pipeline_int.h"
#include "software/ssGen/walk_rules.h"
#include "ssinv/cksum.h"

namespace fwin_int {

namespace {

/* The files a reader holds that are not announced yet; without workers,
** also those waiting for a lane. */
void announce_held(fwin &w, lane_reader *r) {
  if (r == nullptr) return;
  for (int i = 0; i < r->width; i++)
    if ((r->open >> i & 1) && !r->f[i]->advised) advise(*r->f[i]);
  if (r != &w.lanes) return;
  for (slot *s = w.pend; s != nullptr; s = s->next_job)
    if (!s->advised) advise(*s);
}

/* A file's first read only takes what the page cache holds: one that
** would wait says the cache is cold, and the file, with the others its
** reader r holds when the cache turned, is announced to the kernel
** before it is read. -1 when the read is still to be made. */
ssize_t first_read(fwin &w, lane_reader *r, slot &s, unsigned char *buf,
                   size_t n) {
  if (!w.cache.can_ask()) return -1;
  cache_probe::answer a = w.cache.read_cached(s.job.fd, buf, n, !s.advised);
  if (a.got >= 0) return a.got;
  if (a.turned) announce_held(w, r);
  if (a.waits && !s.advised) advise(s);
  return -1;
}

void wrk_announce(fwin &w, slot *const *f, int n) {
  if (!w.cache.announce()) return;
  for (int i = 0; i < n; i++) advise(*f[i]);
}

/* A cancellation of the run or the window's close: files are left unread. */
bool wrk_stopping(const fwin &w) {
  return ssgen_cncl_get(*w.host.run) ||
         w.closing.load(std::memory_order_relaxed);
}

/* How a reader reads its file s: the first block asks the cache alone. */
auto file_read(fwin &w, lane_reader *r, slot &s) {
  return [&w, r, &s, first = s.job.done == 0](int fd, void *b,
                                               size_t n) mutable {
    ssize_t got = -1;
    if (first) got = first_read(w, r, s, static_cast<unsigned char *>(b), n);
    first = false;
    return got >= 0 ? got : ss_sys.read(fd, b, n);
  };
}

/* The next block of a reader's file into buf, as ssgen_get_cksm_at reads
** it: its length, 0 at the end, -1 when the read failed or the walk is
** stopping. */
ssize_t wrk_block(fwin &w, lane_reader *r, slot &s, unsigned char *buf) {
  if (wrk_stopping(w)) return -1;
  return ssgen_cksm_block(&s.job, buf, r->block, file_read(w, r, s));
}

sl wrk_finish(slot &s, bool ok, const unsigned char digest[16]) {
  ssgen_file_cksm rec = rec_of(s);
  ssgen_cksm_finish(&s.job, &rec, ok, digest);
  s.note_due = true;
  return ssgen_cksm_close(&s.job) ? sl::fatal : sl::done;
}

}  // namespace

/* Reading, or the file's end: not to be read, or hashed ahead. */
sl wrk_begin(fwin &w, slot &s, int fd) {
  if (!ssgen_cksm_begin(*w.host.run, &s.job, w.host.flags, fd, &s.st, w.lease))
    return ssgen_cksm_close(&s.job) ? sl::fatal : sl::done;
  unsigned char d[16];
  if (tree_ahead_take(w.host.ahead, &s.job, d)) return wrk_finish(s, true, d);
  return sl::reading;
}

/* One file read on its own. */
sl wrk_read(fwin &w, slot &s, unsigned char *buf) {
  md5_ctx md5;
  md5_init(&md5);
  int r = ssgen_cksm_read(&s.job, buf, kLaneBuf, md5_asked(w) ? &md5 : nullptr,
                          file_read(w, nullptr, s),
                          [&] { return wrk_stopping(w); });
  unsigned char d[16];
  md5_final(&md5, d);
  return wrk_finish(s, r == 0, d);
}

/* A file to report: its reader makes the host's values, off the walker's
** thread. */
void vals_make(fwin &w, slot &s, sl st) {
  if (w.vals == nullptr || st != sl::done) return;
  const ssgen_file_vals &v = *w.host.vals;
  s.vals_made = v.make(v.ctx, s.path, s.plen, s.nlen, &s.st, vals_of(w, s));
}

void wrk_end(fwin &w, slot &s, sl st) {
  vals_make(w, s, st);
  if (s.reserved) w.fds.release();
  s.state.store(st);  // the slot is the walker's from here on
  w.inflight--;
}

/* A worker's file, opened in its directory. */
int open_in_dir(const slot &s) {
  return ssgen_cksm_open(s.ref->fd, s.path + s.plen);
}

/* Done with the file's directory: the walker may close it. */
void release(slot &s) {
  s.ref->users.fetch_sub(1, std::memory_order_release);
  s.ref = nullptr;
}

namespace {

sl passed_over(slot &s, ssgen_stat_id id) {
  s.skip_id = id;
  return sl::skip;
}

/* The checksum cache's sums of a file whose status a worker took: then it
** is not read. The next file of its job is looked for just past its
** entry. */
bool wrk_cached(fwin &w, slot &s) {
  if (!ssgen_ccache_on()) return false;
  ssgen_file_cksm rec = rec_of(s);
  ssgen_stat_id why;
  s.cached = ssgen_ccache_look(*w.host.run, w.host.flags, s.path,
                               s.plen + s.nlen, &s.st, &s.cc_at, &rec, &why);
  if (why != SSGEN_ST_COUNT) s.job.tally.add(why);
  if (s.next_job != nullptr) s.next_job->cc_at = s.cc_at;
  return s.cached != nullptr;
}

/* An entry listed as a regular file, once its status is known: reading
** when it is one to read. */
sl wrk_stat(fwin &w, slot &s) {
  const char *name = s.path + s.plen;
  if (ss_sys.fstatat(s.ref->fd, name, &s.st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? passed_over(s, SSGEN_ST_ENTRIES_VANISHED)
                           : sl::none;
  /* It may have been replaced since it was listed. */
  ssgen_entry_rule r = ssgen_entry_of(s.st, false);
  if (r.act == ssgen_entry_do::pass) return passed_over(s, r.why);
  if (r.act != ssgen_entry_do::report) return sl::none;
  if (!w.host.fil_flt(name, s.nlen, &s.st)) return sl::filtered;
  if (!(w.host.flags & kCksmFlags) || wrk_cached(w, s)) return sl::done;
  s.job.tally.add(SSGEN_ST_CKSUM_FILES_READ);
  return sl::reading;
}

/* A file whose status is known and is to be read: reading once it is
** open and checked, or its end; its directory is kept for a retry only. */
sl wrk_open(fwin &w, slot &s) {
  int fd = open_in_dir(s);
  if (fd < 0 && ssgen_err_no_fds(errno)) return sl::retry;
  int err = errno;
  release(s);
  if (fd >= 0) return wrk_begin(w, s, fd);
  return ssgen_cksm_open_failed(err, &s.job.tally) ? sl::fatal : sl::done;
}

/* A file of a job: its status taken and opened; true when it is to be
** read, else it has ended. */
bool prepared(fwin &w, slot &s) {
  sl st = s.stat_due ? wrk_stat(w, s) : sl::reading;
  if (st != sl::reading)
    release(s);
  else
    st = wrk_open(w, s);
  if (st == sl::reading) return true;
  wrk_end(w, s, st);
  return false;
}

void wrk_job(void *arg, unsigned char *buf);

/* Files for the lanes as they free: the next job of the queue, long files
** too, each read in its lane block by block. A job holds kBatchStat
** files at most (kBatchSums with checksums and no old cache). */
struct refill {
  slot *next[kBatchStat];
  int n = 0, at = 0;
};

void take_more(fwin &w, refill &r) {
  if (wrk_stopping(w)) return;
  void *arg = wpool_take_more(w.pool, wrk_job);
  r.n = r.at = 0;
  for (slot *s = static_cast<slot *>(arg); s != nullptr;) {
    slot *next = s->next_job;
    if (prepared(w, *s)) r.next[r.n++] = s;
    s = next;
  }
  wrk_announce(w, r.next, r.n);
}

/* A lane that is free takes the next file; false when there is none. */
bool refilled(fwin &w, refill &r, slot *&lane) {
  if (r.at == r.n) take_more(w, r);
  if (r.at == r.n) return false;
  lane = r.next[r.at++];
  return true;
}

/* Every kLeaseAskNs at most, the files held open for r's lanes give back
** the leases writers wait for. */
template <class Each>
void ask_waiting(lane_reader &r, Each each) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const int64_t now = int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
  if (now - r.asked_ns < kLeaseAskNs) return;
  r.asked_ns = now;
  each([](slot &s) { ss_sum_lease_ask(s.job); });
}

/* The file s, open and begun, in the free lane i. */
void lanes_put(fwin &w, lane_reader &r, int i, slot *s) {
  r.f[i] = s;
  r.ok[i] = true;
  if (md5_asked(w)) md5x_open(&r.x, i);
  r.open |= 1u << i;
  r.hungry |= 1u << i;
}

/* One round of r: a block read for each hungry lane, one pass of the MD5
** engine, and each file whose bytes are all hashed ended; a lane that
** frees takes next(), a file to read or null, at once. */
template <class Next>
void lanes_round(fwin &w, lane_reader &r, Next next) {
  const bool md5 = md5_asked(w);
  unsigned ended = 0;
  for (int i = 0; i < r.width; i++) {
    if (!(r.hungry >> i & 1)) continue;
    slot &s = *r.f[i];
    unsigned char *b = r.buf + static_cast<size_t>(i) * r.block;
    ssize_t got = wrk_block(w, &r, s, b);
    if (got > 0 && md5) md5x_feed(&r.x, i, b, static_cast<size_t>(got));
    if (got > 0 && s.job.done < s.job.want) continue;
    r.ok[i] = got >= 0;
    if (md5)
      md5x_close(&r.x, i);
    else
      ended |= 1u << i;
  }
  unsigned back = r.open & ~ended, done = ended;
  if (md5) {
    back = md5x_run(&r.x);
    done = md5x_done(&r.x);
  }
  unsigned fresh = 0;
  bool more = true;
  for (int i = 0; i < r.width; i++) {
    const unsigned bit = 1u << i;
    if (done & bit) {
      unsigned char d[16] = {};
      if (md5) md5x_digest(&r.x, i, d);
      wrk_end(w, *r.f[i], wrk_finish(*r.f[i], r.ok[i], d));
      r.open &= ~bit;
    }
    if ((r.open & bit) || !more) continue;
    slot *s = next();
    if (!(more = s != nullptr)) continue;
    lanes_put(w, r, i, s);
    fresh |= bit;
  }
  r.hungry = (back & r.open) | fresh;
}

/* The open files of one job read side by side; on a worker (more), a lane
** that ends takes a file of the next job waiting, so that the lanes stay
** full. */
void wrk_read_lanes(fwin &w, slot *const *f, int n, unsigned char *buf,
                    bool more) {
  lane_reader r;
  md5x_init(&r.x);
  r.buf = buf;
  r.width = more ? kWrkLanes : kBatchSums;
  r.block = WPOOL_BUF / r.width;
  for (int i = 0; i < n; i++) lanes_put(w, r, i, f[i]);
  /* A lane that ends asks the window for more after its file has ended,
  ** maybe the window's last: held as one more in flight until then, so
  ** that the walker does not free it meanwhile. */
  if (more) w.inflight++;
  refill rf;
  while (r.open != 0) {
    lanes_round(w, r, [&]() -> slot * {
      slot *s = nullptr;
      return more && refilled(w, rf, s) ? s : nullptr;
    });
    ask_waiting(r, [&](auto ask) {
      for (int i = rf.at; i < rf.n; i++) ask(*rf.next[i]);
    });
  }
  if (more) w.inflight--;  // the window is not touched after this
}

void wrk_reads(fwin &w, slot *const *f, int n, unsigned char *buf,
               bool more) {
  wrk_announce(w, f, n);
  if (md5_asked(w)) return wrk_read_lanes(w, f, n, buf, more);
  for (int i = 0; i < n; i++) wrk_end(w, *f[i], wrk_read(w, *f[i], buf));
}

/* A job's files: first their status and opening, then the reads. The
** walker's thread, running a job the queue refused, takes no more: it has
** the walk to go on with. */
void run_job(slot *first, unsigned char *buf, bool more) {
  slot *reads[kBatchSums];
  int n = 0;
  fwin *w = nullptr;
  for (slot *s = first; s != nullptr;) {
    w = s->owner;
    slot *next = s->next_job;
    if (prepared(*w, *s)) reads[n++] = s;
    if (n == kBatchSums) {
      wrk_reads(*w, reads, n, buf, more);
      n = 0;
    }
    s = next;
  }
  if (n > 0) wrk_reads(*w, reads, n, buf, more);
}

void wrk_job(void *arg, unsigned char *buf) {
  run_job(static_cast<slot *>(arg), buf, true);
}

}  // namespace

void lanes_take(fwin &w, slot &s) {
  s.next_job = nullptr;
  (w.pend_tail != nullptr ? w.pend_tail->next_job : w.pend) = &s;
  w.pend_tail = &s;
}

void lanes_step(fwin &w) {
  lane_reader &r = w.lanes;
  auto next = [&]() -> slot * {
    slot *s = w.pend;
    if (s == nullptr) return nullptr;
    if ((w.pend = s->next_job) == nullptr) w.pend_tail = nullptr;
    return s;
  };
  for (int i = 0; i < r.width && w.pend != nullptr; i++)
    if (!(r.open >> i & 1)) lanes_put(w, r, i, next());
  if (r.open != 0) lanes_round(w, r, next);
  ask_waiting(r, [&](auto ask) {
    for (slot *s = w.pend; s != nullptr; s = s->next_job) ask(*s);
  });
}

/* A full queue leaves the job to this thread. */
void flush(fwin &w) {
  slot *first = w.pend;
  if (first == nullptr) return;
  w.pend = w.pend_tail = nullptr;
  w.pend_n = 0;
  if (!wpool_submit(w.pool, wrk_job, first)) run_job(first, w.buf, false);
}

}  // namespace fwin_int
