/*
** cksm.cpp: the checksums of one file (CRC-32 of the first 1024 bytes,
** CRC-32, MD5 and SHA-256 of the whole file) from a single open descriptor, read
** once for all of them, straight into a large buffer. A file is only read
** once its open descriptor shows a regular file (and, for the walker, the
** very file it examined), and never past the size that descriptor showed,
** so a pipe, a device or a file that keeps growing cannot hold the scan;
** the sums are kept only when the status after reading matches the one
** before and the file's read lease (sslease.h) held throughout. Access
** times are left alone where the kernel allows. Order: the limit,
** opening, the status tests, the stages (which the walker's window of
** files in flight also drives), one file read in one go, the two entry
** points.
*/
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

#include "common/cksum/cksum_int.h"
#include "common/cksum/cksum_kern.h"
#include "common/sys/sssys.h"
#include "software/ssGen/ssgen_int.h"
#include "ssinv/cksum.h"

namespace {

constexpr uint32_t kQuickLimit = 1024;
/* Non-blocking, so that opening a pipe or device cannot wait. */
constexpr int kFileOpen = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
constexpr uint32_t kWhole =
    SSGEN_FLAG_C32 | SSGEN_FLAG_MD5 | SSGEN_FLAG_SHA256;

/* O_NOATIME is refused with EPERM unless we own the file or are
** privileged; then the file is read the ordinary way. */
template <class Open>
int open_noatime(Open open_fn) {
  int fd = open_fn(kFileOpen | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = open_fn(kFileOpen);
  return fd;
}

bool same_time(const struct timespec &a, const struct timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

/* Same content as far as the status can tell: a rewrite within one tick
** of the file system's clock is the one change this cannot see. */
bool same_version(const struct stat &a, const struct stat &b) {
  return a.st_size == b.st_size && same_time(a.st_mtim, b.st_mtim) &&
         same_time(a.st_ctim, b.st_ctim);
}

enum class rd { ok, failed, cancelled };

/* Reads the job's bytes (fewer only when the file shrank) through buf,
** feeding md5 when it is given. */
rd read_all(const ssinv_run_context &run, ssgen_cksm_job &j, md5_ctx *md5,
            unsigned char *buf) {
  bool cancelled = false;
  int r = ssgen_cksm_read(
      &j, buf, SSGEN_CKSM_BUF, md5,
      [](int fd, void *b, size_t n) { return ss_sys.read(fd, b, n); },
      [&] { return cancelled = ssgen_cncl_get(run); });
  if (cancelled) return rd::cancelled;
  return r == 0 ? rd::ok : rd::failed;
}

/* The sums of fd (consumed) for the entry st, null for any regular file,
** read in one go. 1 when closing failed or the call was cancelled. */
int sums_of_fd(ssinv_run_context &run, uint32_t flags, ssgen_file_cksm *rec,
               int fd, const struct stat *st, unsigned char *buf) {
  ssgen_cksm_job j;
  ss_lease_owner owner;
  if (ssgen_cksm_begin(run, &j, flags, fd, st, owner)) {
    md5_ctx md5;
    md5_init(&md5);
    rd r = read_all(run, j, (j.flags & SSGEN_FLAG_MD5) ? &md5 : nullptr, buf);
    if (r == rd::cancelled) {
      j.tally.apply(run);
      ssgen_cksm_close(&j);
      return 1;
    }
    unsigned char d[16];
    md5_final(&md5, d);
    ssgen_cksm_finish(&j, rec, r == rd::ok, d);
  }
  j.tally.apply(run);
  return ssgen_cksm_close(&j);
}

/* sums_of_fd with a buffer of its own for the call. */
int sums_of_fd_alloc(ssinv_run_context &run, uint32_t flags,
                     ssgen_file_cksm *rec, int fd, const struct stat *want) {
  unsigned char *buf =
      static_cast<unsigned char *>(ss_sys.malloc(SSGEN_CKSM_BUF));
  if (buf == nullptr) {
    ss_sys.close(fd);
    ssgen_stat_add(run, SSGEN_ST_CKSUM_UNREADABLE);
    return 1;
  }
  int r = sums_of_fd(run, flags, rec, fd, want, buf);
  ss_sys.free(buf);
  return r;
}

/* 1 when the failure to open means the system ran out of resources. */
int open_failure(ssinv_run_context &run, int err, bool walking) {
  if (!walking) {
    ssgen_stat_add(run, SSGEN_ST_CKSUM_UNREADABLE);
    return ssgen_err_fatal(err) ? 1 : 0;
  }
  ssgen_tally t;
  bool fatal = ssgen_cksm_open_failed(err, &t);
  t.apply(run);
  return fatal ? 1 : 0;
}

}  // namespace

void ssgen_cksm_clear(uint32_t flags, ssgen_file_cksm *rec) {
  if (flags & SSGEN_FLAG_Q32) rec->q32[0] = '\0';
  if (flags & SSGEN_FLAG_C32) rec->c32[0] = '\0';
  if (flags & SSGEN_FLAG_MD5) rec->md5[0] = '\0';
  if (flags & SSGEN_FLAG_SHA256) rec->sha256[0] = '\0';
}

int ssgen_cksm_open(int dirfd, const char *name) {
  return open_noatime(
      [&](int of) { return ss_sys.openat(dirfd, name, of, 0); });
}

int ssgen_cksm_open_ahead(int dirfd, const char *name) {
  return open_noatime([&](int of) { return ::openat(dirfd, name, of); });
}

bool ssgen_cksm_open_failed(int err, ssgen_tally *t) {
  if (err == ENOENT || err == ELOOP) t->add(SSGEN_ST_ENTRIES_VANISHED);
  t->add(SSGEN_ST_CKSUM_UNREADABLE);
  if (ssgen_err_fatal(err)) t->add(SSGEN_ST_NO_RESOURCES);
  return ssgen_err_fatal(err);
}

bool ssgen_cksm_begin(const ssinv_run_context &run, ssgen_cksm_job *j,
                      uint32_t flags, int fd, const struct stat *want,
                      ss_lease_owner &owner) {
  j->fd = fd;
  j->flags = flags;
  struct stat &st = j->before;
  bool ok = ss_sys.fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  bool same =
      ok && (!want || (st.st_dev == want->st_dev && st.st_ino == want->st_ino));
  if (!same) {
    if (want) j->tally.add(SSGEN_ST_ENTRIES_VANISHED);
    j->tally.add(SSGEN_ST_CKSUM_UNREADABLE);
    return false;
  }
  if (want && !same_version(*want, st)) {
    j->tally.add(SSGEN_ST_CKSUM_CHANGED);
    return false;
  }
  ssgen_cksm_prime(run, j, flags, &st);
  return ssgen_cksm_lease(j, owner);
}

bool ssgen_cksm_lease(ssgen_cksm_job *j, ss_lease_owner &owner) {
  j->lease = ss_lease_take(j->fd, owner);
  if (j->lease == ss_lease::lost) j->tally.add(SSGEN_ST_CKSUM_CHANGED);
  if (j->lease == ss_lease::none) j->tally.add(SSGEN_ST_CKSUM_UNLEASED);
  return j->lease != ss_lease::lost;
}

void ssgen_cksm_prime(const ssinv_run_context &run, ssgen_cksm_job *j,
                      uint32_t flags, const struct stat *st) {
  j->flags = flags;
  const uint64_t size = static_cast<uint64_t>(st->st_size);
  if ((flags & kWhole) && size > run.cksm_limit) {
    j->tally.add(SSGEN_ST_CKSUM_LIMITED);
    j->flags &= ~kWhole;
  }
  if (j->flags & kWhole)
    j->want = size;
  else if (j->flags & SSGEN_FLAG_Q32)
    j->want = std::min<uint64_t>(size, kQuickLimit);
  j->done = 0;
  j->q_reg = j->c_reg = 0xFFFFFFFFu;
  if (j->flags & SSGEN_FLAG_SHA256) sha256_init(&j->sha256);
}

bool ssgen_cksm_same(const struct stat *a, const struct stat *b) {
  return a->st_dev == b->st_dev && a->st_ino == b->st_ino &&
         same_version(*a, *b);
}

void ssgen_cksm_feed(ssgen_cksm_job *j, const unsigned char *p, size_t n) {
  if ((j->flags & SSGEN_FLAG_Q32) && j->done < kQuickLimit)
    j->q_reg =
        crc32_kern()(j->q_reg, p, std::min<uint64_t>(n, kQuickLimit - j->done));
  if (j->flags & SSGEN_FLAG_C32) j->c_reg = crc32_kern()(j->c_reg, p, n);
  if (j->flags & SSGEN_FLAG_SHA256)
    sha256_update(&j->sha256, p, static_cast<uint32_t>(n));
}

void ssgen_cksm_finish(ssgen_cksm_job *j, ssgen_file_cksm *rec, bool read_ok,
                       const unsigned char md5[16]) {
  const uint64_t size = static_cast<uint64_t>(j->before.st_size);
  /* A lease held to the last block let no writer in: only a file read
  ** without one has its status asked again. */
  struct stat after;
  bool kept = read_ok && j->done == j->want &&
              (j->lease == ss_lease::held ||
               (ss_sys.fstat(j->fd, &after) == 0 &&
                same_version(j->before, after)));
  if (j->lease == ss_lease::lost || (read_ok && !kept)) {
    j->tally.add(SSGEN_ST_CKSUM_CHANGED);
    return;
  }
  if ((j->flags & SSGEN_FLAG_Q32) &&
      j->done >= std::min<uint64_t>(size, kQuickLimit)) {
    uint32_t r = ~j->q_reg;
    crc32_tostr(rec->q32, &r);
  }
  if (!kept) {
    j->tally.add(SSGEN_ST_CKSUM_UNREADABLE);
    return;
  }
  if (!(j->flags & kWhole)) return;
  if (j->flags & SSGEN_FLAG_C32) {
    uint32_t r = ~j->c_reg;
    crc32_tostr(rec->c32, &r);
  }
  if (j->flags & SSGEN_FLAG_MD5) md5_tostr(rec->md5, md5);
  if (j->flags & SSGEN_FLAG_SHA256) {
    unsigned char d[32];
    sha256_final(&j->sha256, d);
    sha256_tostr(rec->sha256, d);
  }
  j->tally.bytes = size;
}

int ssgen_cksm_close(ssgen_cksm_job *j) {
  int fd = j->fd;
  j->fd = -1;
  return fd >= 0 && ss_sys.close(fd) != 0 ? 1 : 0;
}

int ssgen_get_cksm_at(ssinv_run_context &run, uint32_t flags,
                      ssgen_file_cksm *rec, int dirfd, const char *name,
                      const struct stat *st) {
  ssgen_cksm_clear(flags, rec);
  int fd = ssgen_cksm_open(dirfd, name);
  if (fd < 0) return open_failure(run, errno, true);
  return sums_of_fd_alloc(run, flags, rec, fd, st);
}

extern "C" int ssgen_get_cksm(uint32_t flags, ssgen_file_cksm *rec,
                              const char *path) {
  // A lower-level entry: the current context's counters and limit.
  ssinv_run_context &run = ssinv_run_cur();
  ssgen_cksm_clear(flags, rec);
  int fd = open_noatime([&](int of) { return ss_sys.open(path, of, 0); });
  if (fd < 0) return open_failure(run, errno, false);
  return sums_of_fd_alloc(run, flags, rec, fd, nullptr);
}
