/*
** sssys.cpp: the default entries of the system-service table. Each entry
** is the plain system call; the wrappers exist only
** where the system's own signature is variadic or a macro, and for the
** directory reader, which reads entries straight from the descriptor: the
** C library's makes three more calls for each directory opened.
*/
#include "common/sys/sssys.h"

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <linux/openat2.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int sys_open(const char *path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}
int sys_openat(int dirfd, const char *path, int flags, mode_t mode) {
  return ::openat(dirfd, path, flags, mode);
}
int sys_openat2(int dirfd, const char *path, int flags,
                unsigned long long resolve) {
  struct open_how how = {};
  how.flags = static_cast<unsigned long long>(flags);
  how.resolve = resolve;
  return static_cast<int>(::syscall(SYS_openat2, dirfd, path, &how, sizeof how));
}
/* The child of a vfork shares the parent's memory until it execs: it only
** makes system calls, and tells why exec failed through *err. */
[[noreturn]] void spawn_child(const char *path, char *const argv[],
                              char *const envp[], const ss_spawn_opts *o,
                              volatile int *err) {
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; s++) sigaction(s, &dfl, nullptr);
  struct rlimit lim;
  bool ok = setpgid(0, 0) == 0 && dup2(o->out, STDOUT_FILENO) == STDOUT_FILENO &&
            fcntl(STDOUT_FILENO, F_SETFD, 0) == 0;
  int in = ok ? open("/dev/null", O_RDONLY | O_CLOEXEC) : -1;
  ok = in >= 0 && (in == STDIN_FILENO ? fcntl(in, F_SETFD, 0) == 0
                                      : dup2(in, STDIN_FILENO) == STDIN_FILENO);
  if (ok && getrlimit(RLIMIT_AS, &lim) == 0) {
    // Lowered only: raising the hard bound is not the child's to do.
    if (lim.rlim_max > o->as_bytes) lim.rlim_max = o->as_bytes;
    lim.rlim_cur = lim.rlim_max;
    ok = setrlimit(RLIMIT_AS, &lim) == 0;
  }
  sigset_t none;
  sigemptyset(&none);
  if (ok && sigprocmask(SIG_SETMASK, &none, nullptr) == 0) execve(path, argv, envp);
  *err = errno != 0 ? errno : EINVAL;
  _exit(127);
}

// All signals are blocked around the vfork, so that no handler of the
// host's runs in the child on the parent's memory.
int sys_spawn(pid_t *pid, const char *path, char *const argv[],
              char *const envp[], const ss_spawn_opts *o) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  volatile int err = 0;
  pid_t child = vfork();
  if (child == 0) spawn_child(path, argv, envp, o, &err);
  int saved = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (child < 0) return saved;
  if (err != 0) {
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return err;
  }
  *pid = child;
  return 0;
}

int sys_open_dir(const char *path, int flags) { return ::open(path, flags); }
void *sys_mremap(void *old, size_t old_n, size_t n, int flags) {
  return ::mremap(old, old_n, n, flags);
}
int sys_fcntl(int fd, int cmd, void *arg) { return ::fcntl(fd, cmd, arg); }
ssize_t sys_read_nowait(int fd, void *buf, size_t n) {
  struct iovec v = {buf, n};
  return ::preadv2(fd, &v, 1, -1, RWF_NOWAIT);
}

}  // namespace

/* The kernel's records are the C library's struct dirent, as its own
** reader hands them out. */
static_assert(offsetof(struct dirent, d_reclen) == 16 &&
              offsetof(struct dirent, d_type) == 18 &&
              offsetof(struct dirent, d_name) == 19);

struct ss_dir {
  int fd;
  size_t pos, len;
  bool end; /* the kernel has told the end */
  alignas(8) char buf[32768];
};

int ss_dirfd(const ss_dir *d) { return d->fd; }

namespace {
/* Room for a few of the longest records the kernel hands out. */
constexpr size_t kDirRoom = 4 * (offsetof(struct dirent, d_name) + 256 + 8);
}  // namespace

void ss_dir_block(const ss_dir *d, const char **begin, const char **end) {
  *begin = d->buf;
  *end = d->buf + d->len;
}

ss_dir *ss_dir_make() {
  auto *d = static_cast<ss_dir *>(::malloc(sizeof(ss_dir)));
  if (d == nullptr) return errno = ENOMEM, nullptr;
  d->fd = -1;
  d->pos = d->len = 0;
  d->end = false;
  return d;
}

/* Reads on while the block has room for more, so that a small directory
** comes with its end told. */
int ss_dir_read_first(ss_dir *d, int fd) {
  d->fd = -1;
  d->pos = d->len = 0;
  d->end = false;
  while (!d->end && sizeof d->buf - d->len >= kDirRoom) {
    ssize_t n = ::getdents64(fd, d->buf + d->len, sizeof d->buf - d->len);
    if (n < 0) return -1;
    d->end = n == 0;
    d->len += static_cast<size_t>(n);
  }
  d->fd = fd;
  return 0;
}

void ss_dir_free(ss_dir *d) { ::free(d); }

namespace {

ss_dir *dir_open(int fd) {
  auto *d = static_cast<ss_dir *>(::malloc(sizeof(ss_dir)));
  if (d == nullptr) return errno = ENOMEM, nullptr;
  d->fd = fd;
  d->pos = d->len = 0;
  d->end = false;
  return d;
}

/* Null at the end (errno untouched) or on failure (errno set). A
** directory removed while open answers ENOENT: its entries are gone, so
** that is its end, as the C library's reader has it. */
struct dirent *dir_read(ss_dir *d) {
  if (d->pos >= d->len) {
    if (d->end) return nullptr;
    const int err = errno;
    ssize_t n = ::getdents64(d->fd, d->buf, sizeof d->buf);
    if (n < 0 && errno == ENOENT) errno = err, n = 0;
    if (n <= 0) return nullptr;
    d->len = static_cast<size_t>(n);
    d->pos = 0;
  }
  auto *de = reinterpret_cast<struct dirent *>(d->buf + d->pos);
  d->pos += de->d_reclen;
  return de;
}

int dir_close(ss_dir *d) {
  int r = ::close(d->fd);
  ::free(d);
  return r;
}

}  // namespace

// By name: C++ refuses designators out of the struct's order, so a moved
// field cannot silently take another's default.
const ss_sys_table ss_sys_default = {
    .malloc = ::malloc,
    .realloc = ::realloc,
    .free = ::free,
    .mmap = ::mmap,
    .mremap = sys_mremap,
    .munmap = ::munmap,
    .open = sys_open,
    .openat = sys_openat,
    .close = ::close,
    .fstat = ::fstat,
    .fstatat = ::fstatat,
    .stat = ::stat,
    .fstatfs = ::fstatfs,
    .fdopendir = dir_open,
    .readdir = dir_read,
    .closedir = dir_close,
    .fopen = ::fopen,
    .fdopen = ::fdopen,
    .fread = ::fread,
    .fclose = ::fclose,
    .fflush = ::fflush,
    .open_dir = sys_open_dir,
    .create = sys_openat,
    .fsync = ::fsync,
    .renameat = ::renameat,
    .unlinkat = ::unlinkat,
    .getrandom = ::getrandom,
    .read = ::read,
    .read_nowait = sys_read_nowait,
    .fadvise = ::posix_fadvise,
    .fcntl = sys_fcntl,
    .faccessat = ::faccessat,
    .pipe2 = ::pipe2,
    .spawn = sys_spawn,
    .poll = ::poll,
    .kill = ::kill,
    .waitid = ::waitid,
    .thread_create = ::pthread_create,
    .openat2 = sys_openat2,
};

ss_sys_table ss_sys = ss_sys_default;

void ss_sys_reset() { ss_sys = ss_sys_default; }
