/*
** ssrepl.cpp: new files beside a final name and their placing (see
** ssrepl.h). Order: file identities and names, the final name's state and
** removal, the temporary name and its creation, the placing.
*/
#include "common/sys/ssrepl.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>

#include "common/sys/sssys.h"

namespace {

// ".", the final name (cut), ".", six letters: within a name's limit.
constexpr std::size_t tmp_base_max = NAME_MAX - 8;
constexpr int tmp_tries = 64;
constexpr int dir_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// Only a new file of our own, never through a link, and not inherited by
// the rpm child of the package query.
constexpr int tmp_flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
// What the library writes describes files other users may not see.
constexpr mode_t tmp_mode = 0600;

uint64_t mix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Without the kernel's randomness the names are guessable, but the
// creation stays exclusive: a planted name only costs a retry.
uint64_t tmp_seed() {
  uint64_t v = 0;
  if (ss_sys.getrandom(&v, sizeof v, GRND_NONBLOCK) == sizeof v) return v;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return mix64(uint64_t(ts.tv_nsec) ^ (uint64_t(ts.tv_sec) << 20) ^
               (uint64_t(getpid()) << 40));
}

void tmp_name(const char *base, char (&tmp)[NAME_MAX + 1], uint64_t bits) {
  static constexpr char letters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::size_t n = strnlen(base, tmp_base_max);
  char *p = tmp;
  *p++ = '.';
  memcpy(p, base, n);
  p += n;
  *p++ = '.';
  for (int i = 0; i < 6; i++, bits /= 62) *p++ = letters[bits % 62];
  *p = '\0';
}

// Made by this open: a regular file of one link that only its owner may
// read (a umask can only take bits away).
bool tmp_check(int fd, struct stat *st) {
  return ss_sys.fstat(fd, st) == 0 && S_ISREG(st->st_mode) &&
         st->st_nlink == 1 && (st->st_mode & 077) == 0;
}

}  // namespace

ss_file_id ss_id_of(const struct stat &st) {
  return {true, st.st_dev, st.st_ino};
}

bool ss_same_id(const ss_file_id &a, const struct stat &st) {
  return a.known && a.dev == st.st_dev && a.ino == st.st_ino;
}

bool ss_name_split(const char *path, char (&dir)[PATH_MAX], const char **base) {
  const char *slash = strrchr(path, '/');
  *base = slash ? slash + 1 : path;
  if (**base == '\0') return false;
  std::size_t n = !slash ? 0 : slash == path ? 1 : std::size_t(slash - path);
  if (n >= sizeof dir) return false;
  if (n == 0) {
    memcpy(dir, ".", 2);
    return true;
  }
  memcpy(dir, path, n);
  dir[n] = '\0';
  return true;
}

int ss_repl_dir(const char *dir) { return ss_sys.open_dir(dir, dir_flags); }

int ss_final_state(int dirfd, const char *base, struct stat *st) {
  if (ss_sys.fstatat(dirfd, base, st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? 0 : -1;
  return S_ISREG(st->st_mode) ? 1 : -1;
}

int ss_unlink_reg(int dirfd, const char *name, const ss_file_id *want) {
  struct stat st;
  if (ss_sys.fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? 0 : 1;
  if (!S_ISREG(st.st_mode) || (want && !ss_same_id(*want, st))) return 0;
  return ss_sys.unlinkat(dirfd, name, 0) == 0 ? 0 : 1;
}

int ss_tmp_create(int dirfd, const char *base, char (&tmp)[NAME_MAX + 1],
                  struct stat *st) {
  const uint64_t seed = tmp_seed();
  int fd = -1;
  for (int i = 0; i < tmp_tries; i++) {
    tmp_name(base, tmp, mix64(seed + uint64_t(i)));
    fd = ss_sys.create(dirfd, tmp, tmp_flags, tmp_mode);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) return -1;
  if (tmp_check(fd, st)) return fd;
  ss_sys.close(fd);
  ss_unlink_reg(dirfd, tmp, nullptr);
  return -1;
}

int ss_tmp_place(int dirfd, const char *tmp, const char *base) {
  struct stat st;
  if (ss_final_state(dirfd, base, &st) < 0) return 1;
  if (ss_sys.renameat(dirfd, tmp, dirfd, base) != 0) return 1;
  return ss_sys.fsync(dirfd) == 0 ? 0 : 1;
}
