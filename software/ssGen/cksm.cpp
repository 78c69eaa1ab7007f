/*
** cksm.cpp: the checksums of one file (CRC-32 of the first 1024 bytes,
** CRC-32 and MD5 of the whole file) from a single open stream, read once
** for all of them. A file is only read once its open descriptor shows a
** regular file (and, for the walker, the very file it examined), so a pipe
** or device put in its place is never read and never blocks the scan; its
** access time is left alone where the kernel allows. Order: opening,
** reading, the two entry points.
*/
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "common/sys/sssys.h"
#include "software/ssGen/ssgen_int.h"
#include "common/cksum/cksum_int.h"
#include "ssinv/cksum.h"

namespace {

constexpr uint32_t kQuickLimit = 1024;
/* Non-blocking, so that opening a pipe or device cannot wait. */
constexpr int kFileOpen = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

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

/* One pass feeds all requested sums: the file is read once instead of
** once per sum, with the texts separate passes would give. */
bool read_sums(uint32_t flags, ssgen_file_cksm *rec, FILE *fp) {
  char *q32 = (flags & SSGEN_FLAG_Q32) ? rec->q32 : nullptr;
  char *c32 = (flags & SSGEN_FLAG_C32) ? rec->c32 : nullptr;
  char *md5 = (flags & SSGEN_FLAG_MD5) ? rec->md5 : nullptr;
  int want = (q32 ? CKSUM_MULTI_Q32 : 0) | (c32 ? CKSUM_MULTI_C32 : 0) |
             (md5 ? CKSUM_MULTI_MD5 : 0);
  int done = cksum_filep_multi(fp, kQuickLimit, q32, c32, md5);
  if (done != want) ssgen_stat_add(SSGEN_ST_CKSUM_UNREADABLE);
  return (done & (CKSUM_MULTI_C32 | CKSUM_MULTI_MD5)) != 0;
}

/* Reads the sums from the open fd (consumed) if it is a regular file and,
** when want is given, the same file as want. 1 only if closing failed. */
int sums_of_fd(uint32_t flags, ssgen_file_cksm *rec, int fd,
               const struct stat *want) {
  struct stat st;
  bool same = ss_sys.fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              (!want || (st.st_dev == want->st_dev && st.st_ino == want->st_ino));
  FILE *fp = same ? ss_sys.fdopen(fd, "rb") : nullptr;
  if (!fp) {
    ss_sys.close(fd);
    if (!same && want) ssgen_stat_add(SSGEN_ST_ENTRIES_VANISHED);
    ssgen_stat_add(SSGEN_ST_CKSUM_UNREADABLE);
    return 0;
  }
  if (read_sums(flags, rec, fp))
    ssgen_stat_add(SSGEN_ST_BYTES_CHECKSUMMED, static_cast<uint64_t>(st.st_size));
  return ss_sys.fclose(fp) != 0;
}

void count_open_failure(int err) {
  if (err == ENOENT || err == ELOOP) ssgen_stat_add(SSGEN_ST_ENTRIES_VANISHED);
  ssgen_stat_add(SSGEN_ST_CKSUM_UNREADABLE);
}

}  // namespace

int ssgen_get_cksm_at(uint32_t flags, ssgen_file_cksm *rec, int dirfd,
                      const char *name, const struct stat *st) {
  clear_texts(flags, rec);
  int fd = open_noatime(
      [&](int of) { return ss_sys.openat(dirfd, name, of, 0); });
  if (fd < 0) {
    count_open_failure(errno);
    return 0;
  }
  return sums_of_fd(flags, rec, fd, st);
}

extern "C" SSINV_API int ssgen_get_cksm(uint32_t flags, ssgen_file_cksm *rec,
                                        const char *path) {
  clear_texts(flags, rec);
  int fd = open_noatime([&](int of) { return ss_sys.open(path, of, 0); });
  if (fd < 0) {
    ssgen_stat_add(SSGEN_ST_CKSUM_UNREADABLE);
    return 0;
  }
  return sums_of_fd(flags, rec, fd, nullptr);
}
