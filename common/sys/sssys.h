/*
** sssys.h: the table of system services the library calls for the file
** system, the pipe and the allocator. The library only ever uses the
** defaults; the test binary swaps entries by name to make the n-th call
** fail and puts everything back with ss_sys_reset(). Internal: nothing here
** is exported from the shared library.
*/
#ifndef SSINV_SSSYS_H
#define SSINV_SSSYS_H

#include <dirent.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

struct ss_sys_table {
  /* allocator */
  void *(*malloc)(size_t n);
  void *(*realloc)(void *p, size_t n);
  void (*free)(void *p);
  /* descriptors and status */
  int (*open)(const char *path, int flags, mode_t mode);
  int (*openat)(int dirfd, const char *path, int flags, mode_t mode);
  int (*close)(int fd);
  int (*fstat)(int fd, struct stat *st);
  int (*fstatat)(int dirfd, const char *path, struct stat *st, int flags);
  int (*stat)(const char *path, struct stat *st);
  int (*fstatfs)(int fd, struct statfs *sf);
  /* directories */
  DIR *(*fdopendir)(int fd);
  struct dirent *(*readdir)(DIR *d);
  int (*closedir)(DIR *d);
  /* streams */
  FILE *(*fopen)(const char *path, const char *mode);
  FILE *(*fdopen)(int fd, const char *mode);
  size_t (*fread)(void *buf, size_t size, size_t n, FILE *fp);
  int (*fclose)(FILE *fp);
  int (*fflush)(FILE *fp);
  FILE *(*popen)(const char *cmd, const char *mode);
  int (*pclose)(FILE *fp);
  /* report files: a directory to work in, a new file beside the final
  ** name, and putting it in place; apart from the walker's opens so that a
  ** test can fail one without the other */
  int (*open_dir)(const char *path, int flags);
  int (*create)(int dirfd, const char *name, int flags, mode_t mode);
  int (*fsync)(int fd);
  int (*renameat)(int olddirfd, const char *oldname, int newdirfd,
                  const char *newname);
  int (*unlinkat)(int dirfd, const char *name, int flags);
  ssize_t (*getrandom)(void *buf, size_t n, unsigned flags);
};

extern "C++" {
extern ss_sys_table ss_sys;
/* The defaults, for a test that wraps one entry and calls through. */
extern const ss_sys_table ss_sys_default;
void ss_sys_reset();
}

#endif
