/*
** sssys.cpp: the default entries of the system-service table. Each entry
** is the plain system call (or our code-set layer); the wrappers exist only
** where the system's own signature is variadic or a macro.
*/
#include "common/sys/sssys.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "ucx/ucx.h"

namespace {

int sys_open(const char *path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}
int sys_openat(int dirfd, const char *path, int flags, mode_t mode) {
  return ::openat(dirfd, path, flags, mode);
}

}  // namespace

const ss_sys_table ss_sys_default = {
    ::malloc,   ::realloc, ::free,      sys_open,       sys_openat,
    ::close,    ::fstat,   ::fstatat,   ::stat,         ::fstatfs,
    ::statfs,   ::fdopendir, ::readdir, ::closedir,     ::fopen,
    ::fdopen,   ::fread,   ::fclose,    ::remove,       ::popen,
    ::pclose,   ucx_os_cs_name, ucx_cs_new, ucx_get_def_cs, ucx_set_def_cs,
    ucx_cs_free, ucx_uninit,
};

ss_sys_table ss_sys = ss_sys_default;

void ss_sys_reset() { ss_sys = ss_sys_default; }
