/*
** cksum.cpp: the checksum dispatcher, the one way the system computes a
** CRC-32 (number 0), MD5 (number 1) or SHA-256 (number 2) over memory,
** files and streams, with
** the result as lower-case hex text in the caller's buffer. The file holds
** the per-algorithm tables, the call's engine state, the stream readers and
** the reader of a named file, then the exported operations: memory, files,
** streams, table queries. Nothing is kept between calls; the heap holds
** only a named file's read buffer, and the thread its read lease names
** when it is read on the process's first thread (sslease.h).
*/
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "common/cksum/cksum_int.h"
#include "common/cksum/sum_read.h"
#include "common/sys/sslease.h"
#include "common/sys/sssys.h"
#include "ssinv/cksum.h"

namespace {

union cksum_ctx {
  crc32_ctx crc32;
  md5_ctx md5;
  sha256_ctx sha256;
};

/* The binary result: a CRC-32 word, an MD5 or a SHA-256 digest. */
union cksum_res {
  uint32_t crc32;
  unsigned char md5[16];
  unsigned char sha256[32];
};

constexpr size_t kAlgos = 3;
constexpr size_t kReadSize = 8192;
constexpr unsigned int kMaxPairs = 65535;

using init_fn = void (*)(cksum_ctx &);
using update_fn = void (*)(cksum_ctx &, const unsigned char *, uint32_t);
using final_fn = void (*)(cksum_ctx &, cksum_res &);
using tostr_fn = int (*)(char *, const cksum_res &);

constexpr std::array<const char *, kAlgos> name = {"CRC32", "MD5", "SHA256"};
constexpr std::array<uint16_t, kAlgos> rsize = {8, 32, 64};

constexpr std::array<init_fn, kAlgos> init = {
    [](cksum_ctx &c) { crc32_init(&c.crc32); },
    [](cksum_ctx &c) { md5_init(&c.md5); },
    [](cksum_ctx &c) { sha256_init(&c.sha256); }};
constexpr std::array<update_fn, kAlgos> update = {
    [](cksum_ctx &c, const unsigned char *p, uint32_t n) {
      crc32_update(&c.crc32, p, n);
    },
    [](cksum_ctx &c, const unsigned char *p, uint32_t n) {
      md5_update(&c.md5, p, n);
    },
    [](cksum_ctx &c, const unsigned char *p, uint32_t n) {
      sha256_update(&c.sha256, p, n);
    }};
constexpr std::array<final_fn, kAlgos> final = {
    [](cksum_ctx &c, cksum_res &r) { crc32_final(&c.crc32, &r.crc32); },
    [](cksum_ctx &c, cksum_res &r) { md5_final(&c.md5, r.md5); },
    [](cksum_ctx &c, cksum_res &r) { sha256_final(&c.sha256, r.sha256); }};
constexpr std::array<tostr_fn, kAlgos> tostr = {
    [](char *out, const cksum_res &r) { return crc32_tostr(out, &r.crc32); },
    [](char *out, const cksum_res &r) { return md5_tostr(out, r.md5); },
    [](char *out, const cksum_res &r) { return sha256_tostr(out, r.sha256); }};

/* Numbers outside the tables would index past them; callers get null. */
bool known(int num) { return num >= 0 && size_t(num) < kAlgos; }

/* One call's running checksum: started when made, text written by finish. */
class engine {
 public:
  explicit engine(int num) : num_(num) { init[num_](ctx_); }
  void feed(const void *data, uint32_t len) {
    update[num_](ctx_, static_cast<const unsigned char *>(data), len);
  }
  char *finish(char *out) {
    cksum_res res;
    final[num_](ctx_, res);
    tostr[num_](out, res);
    return out;
  }

 private:
  int num_;
  cksum_ctx ctx_;
};

/* Feeds the stream to its end; false when its error indicator is set. */
bool feed_stream(engine &e, FILE *fp) {
  unsigned char buf[kReadSize];
  size_t got;
  while ((got = ss_sys.fread(buf, 1, sizeof buf, fp)) > 0)
    e.feed(buf, uint32_t(got));
  return !ferror(fp);
}

/* As feed_stream, but stops after limit bytes. */
bool feed_stream_quick(engine &e, FILE *fp, uint32_t limit) {
  unsigned char buf[kReadSize];
  for (uint32_t left = limit; left != 0;) {
    size_t want = std::min<uint32_t>(left, sizeof buf);
    size_t got = ss_sys.fread(buf, 1, want, fp);
    if (got == 0) break;
    e.feed(buf, uint32_t(got));
    left -= uint32_t(got);
  }
  return !ferror(fp);
}

bool same_time(const struct timespec &a, const struct timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

/* As the file scan judges it: a rewrite within one tick of the file
** system's clock is the one change the status cannot show. */
bool same_version(const struct stat &a, const struct stat &b) {
  return a.st_size == b.st_size && same_time(a.st_mtim, b.st_mtim) &&
         same_time(a.st_ctim, b.st_ctim);
}

/* A file opened by its path, read through one heap buffer. A regular file
** is read under its read lease (sslease.h), checked after every read, and
** never past the size it had when opened, so one that keeps growing cannot
** hold the caller; its bytes count only when all of them came and the
** file did not change meanwhile: the lease held throughout, or without
** one, the same status after as before. Anything else is read to its end. */
class path_reader {
 public:
  explicit path_reader(int fd) {
    span_.fd = fd;
    // A file of size 0 is read to its end: pseudo files (/proc, /sys)
    // state no size, and a truly empty one gives nothing either way.
    regular_ = ss_sys.fstat(fd, &before_) == 0 &&
               S_ISREG(before_.st_mode) && before_.st_size > 0;
    if (regular_) span_.lease = ss_lease_take(fd, owner_);
  }
  ~path_reader() { ss_sys.free(buf_); }
  path_reader(const path_reader &) = delete;
  path_reader &operator=(const path_reader &) = delete;

  /* At most limit bytes into e; false when they cannot be vouched for. */
  bool feed(engine &e, uint64_t limit) {
    if (span_.lease == ss_lease::lost) return false;
    buf_ = static_cast<unsigned char *>(ss_sys.malloc(kFileBuf + kAlign));
    if (buf_ == nullptr) return false;
    unsigned char *at = buf_ + (kAlign - uintptr_t(buf_) % kAlign) % kAlign;
    const uint64_t want =
        regular_ ? std::min<uint64_t>(limit, uint64_t(before_.st_size)) : limit;
    span_.want = want;
    int r = ss_sum_read(
        span_, at, kFileBuf,
        [](int fd, void *b, size_t n) { return ss_sys.read(fd, b, n); },
        [&e](const unsigned char *p, size_t n) { e.feed(p, uint32_t(n)); },
        [] { return false; });
    if (r != 0 || span_.lease == ss_lease::lost) return false;
    return !regular_ || (span_.done == want && unchanged());
  }

 private:
  static constexpr size_t kFileBuf = size_t(1) << 20;
  /* The kernel copies into a buffer at a cache line's start much faster
  ** (bench/README.md); malloc's large blocks start 16 bytes in. */
  static constexpr size_t kAlign = 64;

  bool unchanged() {
    struct stat after;
    return span_.lease == ss_lease::held ||
           (ss_sys.fstat(span_.fd, &after) == 0 &&
            same_version(before_, after));
  }

  ss_sum_span span_;
  bool regular_ = false;
  struct stat before_ {};
  unsigned char *buf_ = nullptr;
  ss_lease_owner owner_;
};

/* The checksum of at most limit bytes of the file at path; the file is
** closed before the text is written. */
char *cksum_path(int num, char *out, const char *path, uint64_t limit) {
  if (!known(num)) return nullptr;
  int fd = ss_sys.open(path, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  engine e(num);
  bool ok;
  {
    path_reader r(fd);
    ok = r.feed(e, limit);
  }
  ss_sys.close(fd);
  return ok ? e.finish(out) : nullptr;
}

}  // namespace

extern "C" char *cksum_mem_simple(int num, char *out, const void *data,
                                  uint32_t len) {
  if (!known(num)) return nullptr;
  engine e(num);
  e.feed(data, len);
  return e.finish(out);
}

extern "C" char *cksum_mem(int num, char *out, unsigned int count, ...) {
  if (!known(num) || count > kMaxPairs) return nullptr;
  engine e(num);
  va_list ap;
  va_start(ap, count);
  for (uint16_t i = 0; i < count; i++) {
    const void *data = va_arg(ap, const void *);
    uint32_t len = va_arg(ap, uint32_t);
    e.feed(data, len);
  }
  va_end(ap);
  return e.finish(out);
}

extern "C" char *cksum_file(int num, char *out, const char *path) {
  return cksum_path(num, out, path, UINT64_MAX);
}

extern "C" char *cksum_file_quick(int num, char *out, const char *path,
                                  uint32_t limit) {
  return cksum_path(num, out, path, limit);
}

extern "C" char *cksum_filep(int num, char *out, FILE *fp) {
  if (!known(num) || fp == nullptr) return nullptr;
  engine e(num);
  return feed_stream(e, fp) ? e.finish(out) : nullptr;
}

extern "C" char *cksum_filep_quick(int num, char *out, FILE *fp,
                                   uint32_t limit) {
  if (!known(num) || fp == nullptr) return nullptr;
  engine e(num);
  return feed_stream_quick(e, fp, limit) ? e.finish(out) : nullptr;
}

int cksum_filep_multi(FILE *fp, uint32_t limit, char *q32, char *c32,
                      char *md5) {
  if (fp == nullptr) return 0;
  engine quick(0), crc(0), sum(1);
  const bool whole = c32 != nullptr || md5 != nullptr;
  uint32_t left = q32 != nullptr ? limit : 0;
  int done = 0;
  unsigned char buf[kReadSize];
  for (;;) {
    if (q32 != nullptr && left == 0 && !(done & CKSUM_MULTI_Q32)) {
      quick.finish(q32);
      done |= CKSUM_MULTI_Q32;
    }
    if (!whole && left == 0) break;
    size_t want = whole ? sizeof buf : std::min<uint32_t>(left, sizeof buf);
    size_t got = ss_sys.fread(buf, 1, want, fp);
    if (got == 0) break;
    uint32_t lead = std::min<uint32_t>(left, uint32_t(got));
    if (lead != 0) quick.feed(buf, lead);
    left -= lead;
    if (c32 != nullptr) crc.feed(buf, uint32_t(got));
    if (md5 != nullptr) sum.feed(buf, uint32_t(got));
  }
  if (ferror(fp)) return done;
  if (q32 != nullptr && !(done & CKSUM_MULTI_Q32)) {
    quick.finish(q32);
    done |= CKSUM_MULTI_Q32;
  }
  if (c32 != nullptr) done |= crc.finish(c32) ? CKSUM_MULTI_C32 : 0;
  if (md5 != nullptr) done |= sum.finish(md5) ? CKSUM_MULTI_MD5 : 0;
  return done;
}

extern "C" uint16_t cksum_rsize(int num) { return known(num) ? rsize[num] : 0; }

extern "C" uint16_t cksum_rsize_max(void) {
  static constexpr uint16_t kMax =
      *std::max_element(rsize.begin(), rsize.end());
  return kMax;
}

extern "C" const char *cksum_name(int num) {
  return known(num) ? name[num] : nullptr;
}

extern "C" int16_t cksum_num(const char *text) {
  if (text == nullptr) return -1;
  for (size_t i = 0; i < kAlgos; i++)
    if (strcmp(text, name[i]) == 0) return int16_t(i);
  return -1;
}
