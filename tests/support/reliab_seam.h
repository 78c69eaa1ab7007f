// reliab_seam.h: makes the n-th call of one kind of system service fail,
// through the library's seam table. Failing closes still close (as the
// system's do), so a failure injected there leaks nothing by itself; a
// failing kill still kills and a failing wait is an interrupted one, so
// that no child outlives a test.
#ifndef SSINV_TEST_RELIAB_SEAM_H
#define SSINV_TEST_RELIAB_SEAM_H

// Each kind with the seam entry it wraps; the enum and the names come from
// this one list.
#define SEAM_CALLS(X)                                                                             \
  X(MALLOC, malloc)                                                                               \
  X(REALLOC, realloc) X(MMAP, mmap) X(MREMAP, mremap) X(OPEN, open) X(OPENAT, openat)             \
      X(CLOSE, close) X(FSTAT, fstat) X(FSTATAT, fstatat) X(STAT, stat) X(FSTATFS, fstatfs)       \
          X(FDOPENDIR, fdopendir) X(READDIR, readdir) X(CLOSEDIR, closedir) X(FOPEN, fopen)       \
              X(FDOPEN, fdopen) X(FREAD, fread) X(FCLOSE, fclose) X(FFLUSH, fflush)               \
                  X(OPEN_DIR, open_dir) X(CREATE, create) X(FSYNC, fsync) X(RENAMEAT, renameat)   \
                      X(UNLINKAT, unlinkat) X(GETRANDOM, getrandom) X(READ, read)                 \
                          X(READ_NOWAIT, read_nowait) X(FADVISE, fadvise) X(FACCESSAT, faccessat) \
                              X(PIPE2, pipe2) X(SPAWN, spawn) X(POLL, poll)           \
                                  X(KILL, kill) X(WAITID, waitid) X(OPENAT2, openat2)

enum SysCall {
#define SEAM_CALL_ID(id, name) SC_##id,
  SEAM_CALLS(SEAM_CALL_ID)
#undef SEAM_CALL_ID
      SC_COUNT
};

const char *sys_call_name(SysCall c);

// Installs counting wrappers for every kind; the n-th call (from 1) of
// kind c fails. n 0 counts without failing.
void seam_arm(SysCall c, int n);
// Whether the armed failure has happened since seam_arm.
bool seam_tripped();
// Calls of kind c since seam_arm.
int seam_calls(SysCall c);
// Back to the library's defaults.
void seam_disarm();

#endif
