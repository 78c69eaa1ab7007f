/*
** sssys.cpp: the default entries of the system-service table. Each entry
** is the plain system call; the wrappers exist only
** where the system's own signature is variadic or a macro.
*/
#include "common/sys/sssys.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

int sys_open(const char *path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}
int sys_openat(int dirfd, const char *path, int flags, mode_t mode) {
  return ::openat(dirfd, path, flags, mode);
}
int sys_open_dir(const char *path, int flags) { return ::open(path, flags); }
void *sys_mremap(void *old, size_t old_n, size_t n, int flags) {
  return ::mremap(old, old_n, n, flags);
}
ssize_t sys_read_nowait(int fd, void *buf, size_t n) {
  struct iovec v = {buf, n};
  return ::preadv2(fd, &v, 1, -1, RWF_NOWAIT);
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
    .fdopendir = ::fdopendir,
    .readdir = ::readdir,
    .closedir = ::closedir,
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
    .faccessat = ::faccessat,
    .pipe2 = ::pipe2,
    .posix_spawn = ::posix_spawn,
    .poll = ::poll,
    .kill = ::kill,
    .waitid = ::waitid,
    .thread_create = ::pthread_create,
};

ss_sys_table ss_sys = ss_sys_default;

void ss_sys_reset() { ss_sys = ss_sys_default; }
