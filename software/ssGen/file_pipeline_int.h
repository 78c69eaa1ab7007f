/*
** file_pipeline_int.h: the records of the window of files in flight
** (file_pipeline.h), shared by the window itself (file_pipeline.cpp) and its
** readers (pipeline_jobs.cpp): the limits, the slots of the ring, the
** directories held for workers, the lane reader, and what each side calls of
** the other. Each field says whose it is: the walker's (the thread that calls
** the window), a reader's (a worker's, or the walker's own without workers),
** or shared and atomic. Internal to the window.
*/
#ifndef SSINV_FILE_PIPELINE_INT_H
#define SSINV_FILE_PIPELINE_INT_H

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <type_traits>

#include "common/cksum/md5x.h"
#include "common/sys/sssys.h"
#include "software/ssGen/checksum_cache.h"
#include "software/ssGen/fd_budget.h"
#include "software/ssGen/file_pipeline.h"
#include "software/ssGen/ssgen_int.h"
#include "software/ssGen/worker_pool.h"

namespace fwin_int {

/* The ring, alone: files behind a long one at the head are hashed in the
** other lanes until it fills (bench/README.md). */
constexpr int kSlots = 2048;
constexpr int kWrkSlots = 8192; /* with workers: a large file at the head
                                   holds the ring while one worker hashes it */
/* The entries' paths, in walk order in a ring of bytes of their own. */
constexpr size_t kArena = 256 * 1024, kWrkArena = 1024 * 1024;
constexpr int kDirsHeld = ssgen_fd_row_of(ssgen_fd_use::worker_dirs).most;
/* Directories workers may need: the walker's open ones and those held. */
constexpr int kDirRefs = SSGEN_WALK_LEVELS + kDirsHeld;
/* Files handed to a worker as one job: fewer wake-ups and lock turns for
** the walker; a status alone is a short job. */
constexpr int kBatchSums = 4, kBatchStat = 16;
constexpr int kLanes = MD5X_LANES;
/* A worker's lanes, refilled from the jobs that follow its own: twice a
** job's files, in blocks of WPOOL_BUF / kWrkLanes. */
constexpr int kWrkLanes = 8;
constexpr size_t kLaneBuf = 64 * 1024;
/* Files open and waiting for a lane have their leases asked at most this
** often, so that a writer waits that long and a round at most, not until
** a lane frees; asked every fourth round instead, they cost a one-thread
** scan of /usr/share 6% (bench/README.md). */
constexpr int64_t kLeaseAskNs = 2000000;
constexpr uint64_t kAdviseMax = 8u << 20; /* announced of one file */
constexpr unsigned kProbeEvery = 16;
constexpr size_t kPathCap = 1024 + 256 + 1;
constexpr size_t kNameCap = 257;
constexpr uint32_t kCksmFlags =
    SSGEN_FLAG_Q32 | SSGEN_FLAG_C32 | SSGEN_FLAG_MD5 | SSGEN_FLAG_SHA256;
static_assert(kLaneBuf * kBatchSums <= WPOOL_BUF);
static_assert(kWrkLanes <= kLanes && WPOOL_BUF % kWrkLanes == 0);

/* A slot's state. The walker admits a slot in one of them; a slot in
** reading is a reader's until the reader stores its end (retry, done or
** fatal) last, and the walker's again from then on; the walker hands the
** head back once it is in any state but reading.
** skip: an entry passed over (skip_id, counted and told at hand-back);
** note: a counter to move (skip_id); none: nothing to tell (a worker
** found an entry that is not one to report); filtered: the file filter
** refused it; reading: queued for a reader or being read; retry: a worker
** found no descriptor free, the walker opens it; done: complete, its
** callback due; fatal: its end stops the walk. */
enum class sl : uint8_t {
  skip, note, none, filtered, reading, retry, done, fatal
};

/* A directory workers open files in, by its descriptor. The walker's but
** for users, which workers lower; the walker closes it once it is done
** with it (dir set) and no worker uses it any more. */
struct dref {
  int fd = -1;
  ss_dir *dir = nullptr;
  std::atomic<int> users{0};
};

/* One entry in flight. The walker fills it at admission; while its state
** is reading, only its reader touches it (but path, plen and nlen, which
** no one changes then); after, the walker again. */
struct slot {
  std::atomic<sl> state; /* a reader's end: stored last */
  fwin *owner;
  ssgen_stat_id skip_id;
  bool advised; /* the kernel was told it will be read */
  bool note_due; /* read to its end: the cache is told at hand-back */
  bool stat_due; /* a worker takes the status and asks the filter */
  bool reserved; /* holds one of the window's fds until its end */
  bool vals_made; /* its reader made the host's values (vals_of) */
  dref *ref;     /* its directory, while a worker needs it; or null */
  slot *next_job; /* the next file of its job, or waiting for a lane */
  /* The checksum cache's entry whose sums it took, kept for the next
  ** cache at hand-back; and where its reader looks for it first, which
  ** the reader of the file before it in its job may set. */
  const ssgen_cc_entry *cached;
  uint32_t cc_at;
  uint32_t plen, nlen;
  struct stat st;
  ssgen_cksm_job job;
  char q32[9], c32[9], md5[33], sha256[65];
  char *path;     /* in the window's arena */
  uint32_t bytes; /* of the arena it holds, with a gap skipped before it */
};

/* Whether the page cache holds the files read, for every lane reader: a
** file's first read only takes what the cache holds, and one that would
** wait says it is cold; files are then announced to the kernel before
** they are read, but for one in kProbeEvery, whose full first read
** unannounced says the cache is warm again. Any thread. */
struct cache_probe {
  std::atomic<bool> cold{false}, nowait{true};
  std::atomic<unsigned> seq{0};

  bool is_cold() const { return cold.load(std::memory_order_relaxed); }
  bool can_ask() const { return nowait.load(std::memory_order_relaxed); }
  /* Whether the next file (or job) is to be announced. */
  bool announce() {
    if (!is_cold()) return false;
    return (seq.fetch_add(1, std::memory_order_relaxed) + 1) % kProbeEvery !=
           0;
  }
  /* What a read of the cache alone gave: got bytes, or none (got -1),
  ** and then whether it would have waited, and whether the cache was
  ** warm until then. */
  struct answer {
    ssize_t got;
    bool waits, turned;
  };
  /* n bytes of fd into buf as far as the cache holds them. A kernel that
  ** cannot be asked so is never asked again. probing: the read of an
  ** unannounced file, whose full length says the cache is warm. */
  answer read_cached(int fd, void *buf, size_t n, bool probing) {
    answer a{ss_sys.read_nowait(fd, buf, n), false, false};
    if (a.got >= 0) {
      if (probing && static_cast<size_t>(a.got) == n)
        cold.store(false, std::memory_order_relaxed);
      return a;
    }
    int err = errno;
    a.waits = err == EAGAIN;
    if (a.waits)
      a.turned = !cold.exchange(true, std::memory_order_relaxed);
    else if (err == EOPNOTSUPP || err == EINVAL)
      nowait.store(false, std::memory_order_relaxed);
    return a;
  }
};

/* Open files read side by side, each through its own kLaneBuf bytes of
** buf, their MD5 in the lanes of one engine: a worker's for the files of
** its jobs, or the window's own without workers. A lane whose file ends
** takes the next file at once. Only the thread running it touches it. */
struct lane_reader {
  md5x_ctx x;
  unsigned char *buf = nullptr;
  int width = 0;       /* lanes used, at most kLanes */
  size_t block = kLaneBuf; /* each lane's part of buf */
  unsigned open = 0;   /* lanes holding a file */
  unsigned hungry = 0; /* of those, the ones to read a block for */
  int64_t asked_ns = 0; /* when the leases of files waiting were asked */
  slot *f[kLanes];
  bool ok[kLanes]; /* no read of the lane's file failed */
};

static_assert(std::is_trivially_destructible_v<slot>);
static_assert(sizeof(slot) <= 704, "the size the memory note states");

}  // namespace fwin_int

/* The window. Walker's: everything but what says otherwise. */
struct fwin {
  fwin_host host;
  int first = 0, count = 0; /* the ring */
  /* The files open or reserved for a reader; readers release. */
  ssgen_fd_limiter fds{ssgen_fd_use::window_files};
  int fd_wait = 0; /* waiting for fewer than this many */
  fwin_int::dref drefs[fwin_int::kDirRefs];
  int dref_last = 0;
  ssgen_fd_limiter dirs{ssgen_fd_use::worker_dirs}; /* kept in drefs */
  /* Kept back with workers: the walker may have taken every other
  ** descriptor for directories below the files still in the window. */
  int spare = -1;
  fwin_int::cache_probe cache; /* every reader's, atomic */
  int stop = 0;
  /* The lanes' buffers without workers; with them, the buffer of a job
  ** the workers' queue refused. */
  unsigned char *buf = nullptr;
  char owner[33], group[33], name[fwin_int::kNameCap];
  ssgen_file_secr secr{owner, group};
  /* Without workers, the reader of the files, on the walker's thread. */
  fwin_int::lane_reader lanes;
  fwin_int::slot *slots = nullptr;
  int cap = fwin_int::kSlots; /* of the ring */
  char *arena = nullptr;
  size_t a_cap = fwin_int::kArena, a_tail = 0, a_used = 0;
  /* The files handed to a reader and not yet ended; readers lower it. */
  std::atomic<int> inflight{0};
  /* With workers, the job being gathered; without, the files open and
  ** waiting for a lane of the window's reader. */
  fwin_int::slot *pend = nullptr, *pend_tail = nullptr;
  int pend_n = 0, batch = fwin_int::kBatchSums;
  wpool *pool = nullptr;
  std::atomic<bool> closing{false}; /* read by workers */
  ss_lease_owner lease; /* of the files read, on any thread */
  /* With workers and host.vals: each slot's values, at its index. */
  char *vals = nullptr;
};

namespace fwin_int {

inline bool md5_asked(const fwin &w) {
  return (w.host.flags & SSGEN_FLAG_MD5) != 0;
}
inline char *vals_of(fwin &w, const slot &s) {
  return w.vals + static_cast<size_t>(&s - w.slots) * w.host.vals->size;
}
inline ssgen_file_cksm rec_of(slot &s) {
  return ssgen_file_cksm{s.q32, s.c32, s.md5, s.sha256};
}
/* The kernel is told the file's next bytes will be read. */
inline void advise(slot &s) {
  uint64_t left = s.job.want - s.job.done;
  ss_sys.fadvise(s.job.fd, static_cast<off_t>(s.job.done),
                 static_cast<off_t>(std::min(left, kAdviseMax)),
                 POSIX_FADV_WILLNEED);
  s.advised = true;
}

/* The readers' side (pipeline_jobs.cpp). */
/* The job being gathered goes to the workers, or runs on this thread when
** their queue is full. */
void flush(fwin &w);
/* A worker's file, opened in its directory. */
int open_in_dir(const slot &s);
/* Done with the file's directory: the walker may close it. */
void release(slot &s);
/* The file open as fd begun: reading, or its end (not to be read, or
** hashed ahead). */
sl wrk_begin(fwin &w, slot &s, int fd);
/* One file read on its own. */
sl wrk_read(fwin &w, slot &s, unsigned char *buf);
/* The file's end, as st: the slot is the walker's from here on. */
void wrk_end(fwin &w, slot &s, sl st);
/* Without workers: the file, open and begun, waits for a lane of the
** window's reader. */
void lanes_take(fwin &w, slot &s);
/* Without workers: one round of the window's reader. */
void lanes_step(fwin &w);

}  // namespace fwin_int

#endif
