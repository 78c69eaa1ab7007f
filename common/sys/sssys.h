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
#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <sys/wait.h>

/* A directory being read: its entries from the descriptor it was made
** from, which closing it closes. */
struct ss_dir;
int ss_dirfd(const ss_dir *d);
/* The records of the block the last entry d handed out came from, as the
** kernel gave them: for a reader that looks ahead of the entries. */
void ss_dir_block(const ss_dir *d, const char **begin, const char **end);
/* Outside the table, for a worker listing a directory ahead of the walk:
** a reader made (and freed) on the walker's thread, holding no descriptor
** yet; then, on the worker, fd's entries read into it in the order the
** table's readdir would read them, as far as its buffer holds (to the end
** for most directories: it then asks the kernel no more). 0, or -1 with
** errno when reading failed (d then holds no descriptor). Once it holds fd
** it is closed by the table's closedir. */
ss_dir *ss_dir_make();
int ss_dir_read_first(ss_dir *d, int fd);
void ss_dir_free(ss_dir *d);

/* How a query program is started: out becomes its standard output,
** standard input is /dev/null, it leads a process group of its own with
** every signal at its default and none blocked, and its address space is
** bounded by as_bytes (RLIMIT_AS, set in the child before exec). */
struct ss_spawn_opts {
  int out;
  unsigned long long as_bytes;
};

struct ss_sys_table {
  /* allocator */
  void *(*malloc)(size_t n);
  void *(*realloc)(void *p, size_t n);
  void (*free)(void *p);
  /* page mappings: the checksum cache's tables, which grow without a copy */
  void *(*mmap)(void *addr, size_t n, int prot, int flags, int fd, off_t off);
  void *(*mremap)(void *old, size_t old_n, size_t n, int flags);
  int (*munmap)(void *p, size_t n);
  /* descriptors and status */
  int (*open)(const char *path, int flags, mode_t mode);
  int (*openat)(int dirfd, const char *path, int flags, mode_t mode);
  int (*close)(int fd);
  int (*fstat)(int fd, struct stat *st);
  int (*fstatat)(int dirfd, const char *path, struct stat *st, int flags);
  int (*stat)(const char *path, struct stat *st);
  int (*fstatfs)(int fd, struct statfs *sf);
  /* directories */
  ss_dir *(*fdopendir)(int fd);
  struct dirent *(*readdir)(ss_dir *d);
  int (*closedir)(ss_dir *d);
  /* streams */
  FILE *(*fopen)(const char *path, const char *mode);
  FILE *(*fdopen)(int fd, const char *mode);
  size_t (*fread)(void *buf, size_t size, size_t n, FILE *fp);
  int (*fclose)(FILE *fp);
  int (*fflush)(FILE *fp);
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
  /* plain reads */
  ssize_t (*read)(int fd, void *buf, size_t n);
  /* a read at the file's offset that fails with EAGAIN rather than wait
  ** for the device, and the hint that a range will be read soon */
  ssize_t (*read_nowait)(int fd, void *buf, size_t n);
  int (*fadvise)(int fd, off_t off, off_t len, int advice);
  /* the read leases on files read for their sums (sslease.h): arg is the
  ** value or the pointer the command takes */
  int (*fcntl)(int fd, int cmd, void *arg);
  /* programs run for a query, and the search for them */
  int (*faccessat)(int dirfd, const char *path, int mode, int flags);
  int (*pipe2)(int fds[2], int flags);
  /* 0 with the child's id in *pid, else an errno value (see ss_spawn) */
  int (*spawn)(pid_t *pid, const char *path, char *const argv[],
               char *const envp[], const struct ss_spawn_opts *opts);
  int (*poll)(struct pollfd *fds, nfds_t n, int timeout_ms);
  int (*kill)(pid_t pid, int sig);
  int (*waitid)(idtype_t type, id_t id, siginfo_t *info, int options);
  /* the file scan's workers */
  int (*thread_create)(pthread_t *t, const pthread_attr_t *attr,
                       void *(*fn)(void *), void *arg);
  /* a name below dirfd resolved as if dirfd were the root (openat2 with
  ** RESOLVE_IN_ROOT and the resolve flags given): a package database in an
  ** image's root */
  int (*openat2)(int dirfd, const char *path, int flags, unsigned long long resolve);
};

extern "C++" {
extern ss_sys_table ss_sys;
/* The defaults, for a test that wraps one entry and calls through. */
extern const ss_sys_table ss_sys_default;
void ss_sys_reset();
}

#endif
