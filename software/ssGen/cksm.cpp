/*
** cksm.cpp: the checksums of one file (CRC-32 of the first 1024 bytes,
** CRC-32 and MD5 of the whole file) from a single open descriptor, read
** once for all of them, straight into a large buffer. A file is only read
** once its open descriptor shows a regular file (and, for the walker, the
** very file it examined), and never past the size that descriptor showed,
** so a pipe, a device or a file that keeps growing cannot hold the scan;
** the sums are kept only when the status after reading matches the one
** before. Access times are left alone where the kernel allows. Order: the
** limit, opening, the status tests, reading, the two entry points.
*/
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

#include "common/sys/sssys.h"
#include "software/ssGen/ssgen_int.h"
#include "ssinv/cksum.h"

namespace {

constexpr uint32_t kQuickLimit = 1024;
/* Non-blocking, so that opening a pipe or device cannot wait. */
constexpr int kFileOpen = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
constexpr uint32_t kWhole = SSGEN_FLAG_C32 | SSGEN_FLAG_MD5;

uint64_t cksm_limit = SSGEN_CKSM_NO_LIMIT;

/* O_NOATIME is refused with EPERM unless we own the file or are
** privileged; then the file is read the ordinary way. */
template <class Open>
int open_noatime(Open open_fn) {
  int fd = open_fn(kFileOpen | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = open_fn(kFileOpen);
  return fd;
}

void clear_texts(uint32_t flags, ssgen_file_cksm *rec) {
  if (flags & SSGEN_FLAG_Q32) rec->q32[0] = '\0';
  if (flags & SSGEN_FLAG_C32) rec->c32[0] = '\0';
  if (flags & SSGEN_FLAG_MD5) rec->md5[0] = '\0';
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

/* The running sums of one read; each is fed only where it was asked. */
struct file_sums {
  uint32_t flags;
  crc32_ctx quick, crc;
  md5_ctx md5;
  uint64_t done = 0;

  explicit file_sums(uint32_t fl) : flags(fl) {
    crc32_init(&quick);
    crc32_init(&crc);
    md5_init(&md5);
  }
  void feed(const unsigned char *p, uint32_t n) {
    if ((flags & SSGEN_FLAG_Q32) && done < kQuickLimit)
      crc32_update(&quick, p, std::min<uint32_t>(n, uint32_t(kQuickLimit - done)));
    if (flags & SSGEN_FLAG_C32) crc32_update(&crc, p, n);
    if (flags & SSGEN_FLAG_MD5) md5_update(&md5, p, n);
    done += n;
  }
  void quick_text(char *out) {
    uint32_t r;
    crc32_final(&quick, &r);
    crc32_tostr(out, &r);
  }
  void whole_texts(ssgen_file_cksm *rec) {
    if (flags & SSGEN_FLAG_C32) {
      uint32_t r;
      crc32_final(&crc, &r);
      crc32_tostr(rec->c32, &r);
    }
    if (flags & SSGEN_FLAG_MD5) {
      unsigned char d[16];
      md5_final(&md5, d);
      md5_tostr(rec->md5, d);
    }
  }
};

enum class rd { ok, failed, cancelled };

/* Reads exactly want bytes (fewer only when the file shrank) into s. */
rd read_upto(int fd, file_sums &s, uint64_t want, unsigned char *buf) {
  while (s.done < want) {
    if (ssgen_cncl_get()) return rd::cancelled;
    size_t n = static_cast<size_t>(std::min<uint64_t>(want - s.done, SSGEN_CKSM_BUF));
    ssize_t got = ss_sys.read(fd, buf, n);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return rd::failed;
    if (got == 0) break;
    s.feed(buf, static_cast<uint32_t>(got));
  }
  return rd::ok;
}

/* The sums of the open regular file fd whose status is before. 1 only
** when the call was cancelled. */
int sums_of_reg(uint32_t flags, ssgen_file_cksm *rec, int fd,
                const struct stat &before, unsigned char *buf) {
  const uint64_t size = static_cast<uint64_t>(before.st_size);
  bool whole = (flags & kWhole) != 0;
  if (whole && size > cksm_limit) {
    ssgen_stat_add(SSGEN_ST_CKSUM_LIMITED);
    whole = false;
    flags &= ~kWhole;
  }
  file_sums s(flags);
  uint64_t want = whole ? size : std::min<uint64_t>(size, kQuickLimit);
  if (!(flags & (SSGEN_FLAG_Q32 | kWhole))) want = 0;
  rd r = read_upto(fd, s, want, buf);
  if (r == rd::cancelled) return 1;
  struct stat after;
  bool kept = r == rd::ok && ss_sys.fstat(fd, &after) == 0 &&
              same_version(before, after) && s.done == want;
  if (r == rd::ok && !kept) {
    ssgen_stat_add(SSGEN_ST_CKSUM_CHANGED);
    return 0;
  }
  bool quick = (flags & SSGEN_FLAG_Q32) && s.done >= std::min<uint64_t>(size, kQuickLimit);
  if (quick) s.quick_text(rec->q32);
  if (!kept) {
    ssgen_stat_add(SSGEN_ST_CKSUM_UNREADABLE);
    return 0;
  }
  if (whole) {
    s.whole_texts(rec);
    ssgen_stat_add(SSGEN_ST_BYTES_CHECKSUMMED, size);
  }
  return 0;
}

/* Reads the sums from the open fd (consumed) if it is a regular file and,
** when want is given, the same version of the same file as want. 1 when
** closing failed or the call was cancelled. */
int sums_of_fd(uint32_t flags, ssgen_file_cksm *rec, int fd,
               const struct stat *want, unsigned char *buf) {
  struct stat st;
  bool ok = ss_sys.fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  bool same = ok && (!want || (st.st_dev == want->st_dev && st.st_ino == want->st_ino));
  int r = 0;
  if (!same) {
    if (want) ssgen_stat_add(SSGEN_ST_ENTRIES_VANISHED);
    ssgen_stat_add(SSGEN_ST_CKSUM_UNREADABLE);
  } else if (want && !same_version(*want, st)) {
    ssgen_stat_add(SSGEN_ST_CKSUM_CHANGED);
  } else {
    r = sums_of_reg(flags, rec, fd, st, buf);
    if (r != 0) clear_texts(flags, rec);
  }
  return (ss_sys.close(fd) != 0) ? 1 : r;
}

/* sums_of_fd with a buffer of its own for the call. */
int sums_of_fd_alloc(uint32_t flags, ssgen_file_cksm *rec, int fd,
                     const struct stat *want) {
  unsigned char *buf = static_cast<unsigned char *>(ss_sys.malloc(SSGEN_CKSM_BUF));
  if (buf == nullptr) {
    ss_sys.close(fd);
    ssgen_stat_add(SSGEN_ST_CKSUM_UNREADABLE);
    return 1;
  }
  int r = sums_of_fd(flags, rec, fd, want, buf);
  ss_sys.free(buf);
  return r;
}

/* 1 when the failure to open means the system ran out of resources. */
int open_failure(int err, bool walking) {
  if (walking && (err == ENOENT || err == ELOOP))
    ssgen_stat_add(SSGEN_ST_ENTRIES_VANISHED);
  ssgen_stat_add(SSGEN_ST_CKSUM_UNREADABLE);
  return ssgen_err_fatal(err) ? 1 : 0;
}

}  // namespace

void ssgen_cksm_lim_set(uint64_t bytes) { cksm_limit = bytes; }
uint64_t ssgen_cksm_lim_get() { return cksm_limit; }

int ssgen_get_cksm_at(uint32_t flags, ssgen_file_cksm *rec, int dirfd,
                      const char *name, const struct stat *st, unsigned char *buf) {
  clear_texts(flags, rec);
  int fd = open_noatime(
      [&](int of) { return ss_sys.openat(dirfd, name, of, 0); });
  if (fd < 0) return open_failure(errno, true);
  if (buf == nullptr) return sums_of_fd_alloc(flags, rec, fd, st);
  return sums_of_fd(flags, rec, fd, st, buf);
}

extern "C" int ssgen_get_cksm(uint32_t flags, ssgen_file_cksm *rec,
                                        const char *path) {
  clear_texts(flags, rec);
  int fd = open_noatime([&](int of) { return ss_sys.open(path, of, 0); });
  if (fd < 0) return open_failure(errno, false);
  return sums_of_fd_alloc(flags, rec, fd, nullptr);
}
