// reliab_seam.cpp: see reliab_seam.h.
#include "support/reliab_seam.h"

#include <errno.h>
#include <stdio.h>
#include <sys/mman.h>

#include "common/sys/sssys.h"

namespace {

// Replaces the entries of ss_sys with wrappers that count each call by kind and then either report
// a failure or pass the call on to the default table. The wrappers capture nothing, as plain
// function pointers require, so the counters and the armed kind, number and flag live here at file
// level and are shared by them all. seam_arm sets this state and installs the wrappers, trip
// decides each call, and seam_disarm puts the defaults back. The state has no locking.
int calls[SC_COUNT];
// SC_COUNT is no kind of call, so nothing can match it while unarmed.
SysCall armed = SC_COUNT;
int fail_at;
bool tripped;

// Counts the call; true when this one is to fail.
bool trip(SysCall c) {
  // The increment comes first, so each kind is counted even though only the armed one can fail.
  // Armed with SC_OPEN and 2, the first open counts 1 and passes, the second counts 2 and fails,
  // the third counts 3 and passes. A count is at least 1 here, so fail_at 0 never matches.
  if (++calls[c] != fail_at || c != armed) return false;
  tripped = true;
  return true;
}

// A stream whose read failed carries the error indicator, as a real one.
void set_error(FILE *fp) { fp->_flags |= _IO_ERR_SEEN; }

// Wrappers must forward to this table: a call through ss_sys would land in the wrapper again and
// recurse without end.
const ss_sys_table &def = ss_sys_default;

}  // namespace

const char *sys_call_name(SysCall c) {
  // Built from the same list as the enum, so the order agrees and c can index it. c must be below
  // SC_COUNT.
  static const char *const names[SC_COUNT] = {
#define SEAM_CALL_NAME(id, name) #name,
      SEAM_CALLS(SEAM_CALL_NAME)
#undef SEAM_CALL_NAME
  };
  return names[c];
}

void seam_arm(SysCall c, int n) {
  // Arming again starts from zero, so n counts from this call and not from an earlier arming.
  for (int &k : calls) k = 0;
  armed = c;
  fail_at = n;
  tripped = false;
  ss_sys.malloc = [](size_t n) -> void * {
    // The comma sets errno first and yields the null as the result, in one statement.
    if (trip(SC_MALLOC)) return errno = ENOMEM, nullptr;
    return def.malloc(n);
  };
  ss_sys.realloc = [](void *p, size_t n) -> void * {
    if (trip(SC_REALLOC)) return errno = ENOMEM, nullptr;
    return def.realloc(p, n);
  };
  ss_sys.mmap = [](void *a, size_t n, int p, int f, int fd, off_t o) {
    // mmap reports failure as MAP_FAILED, which is not null; a caller testing for null would miss
    // it.
    if (trip(SC_MMAP)) return errno = ENOMEM, MAP_FAILED;
    return def.mmap(a, n, p, f, fd, o);
  };
  ss_sys.mremap = [](void *a, size_t o, size_t n, int f) {
    if (trip(SC_MREMAP)) return errno = ENOMEM, MAP_FAILED;
    return def.mremap(a, o, n, f);
  };
  ss_sys.open = [](const char *p, int f, mode_t m) {
    if (trip(SC_OPEN)) return errno = EMFILE, -1;
    return def.open(p, f, m);
  };
  ss_sys.openat = [](int d, const char *p, int f, mode_t m) {
    if (trip(SC_OPENAT)) return errno = EMFILE, -1;
    return def.openat(d, p, f, m);
  };
  ss_sys.close = [](int fd) {
    // The real close runs first and errno is set after it, so the caller sees EIO whatever the
    // close itself left there.
    int r = def.close(fd);
    if (trip(SC_CLOSE)) return errno = EIO, -1;
    return r;
  };
  ss_sys.fstat = [](int fd, struct stat *st) {
    if (trip(SC_FSTAT)) return errno = EIO, -1;
    return def.fstat(fd, st);
  };
  ss_sys.fstatat = [](int d, const char *p, struct stat *st, int f) {
    if (trip(SC_FSTATAT)) return errno = EIO, -1;
    return def.fstatat(d, p, st, f);
  };
  ss_sys.stat = [](const char *p, struct stat *st) {
    if (trip(SC_STAT)) return errno = EIO, -1;
    return def.stat(p, st);
  };
  ss_sys.fstatfs = [](int fd, struct statfs *sf) {
    if (trip(SC_FSTATFS)) return errno = EIO, -1;
    return def.fstatfs(fd, sf);
  };
  ss_sys.fdopendir = [](int fd) -> ss_dir * {
    if (trip(SC_FDOPENDIR)) return errno = ENOMEM, nullptr;
    return def.fdopendir(fd);
  };
  ss_sys.readdir = [](ss_dir *d) -> struct dirent * {
    // readdir returns null at the end of a folder too; only a nonzero errno tells the two apart.
    if (trip(SC_READDIR)) return errno = EIO, nullptr;
    return def.readdir(d);
  };
  ss_sys.closedir = [](ss_dir *d) {
    int r = def.closedir(d);
    if (trip(SC_CLOSEDIR)) return errno = EIO, -1;
    return r;
  };
  ss_sys.fopen = [](const char *p, const char *m) -> FILE * {
    if (trip(SC_FOPEN)) return errno = EMFILE, nullptr;
    return def.fopen(p, m);
  };
  ss_sys.fdopen = [](int fd, const char *m) -> FILE * {
    if (trip(SC_FDOPEN)) return errno = ENOMEM, nullptr;
    return def.fdopen(fd, m);
  };
  ss_sys.fread = [](void *b, size_t s, size_t n, FILE *fp) -> size_t {
    // A count of 0 can also mean end of file, so the stream needs its error indicator for ferror
    // to report the failure. Nothing is read, and the position stays where it was.
    if (!trip(SC_FREAD)) return def.fread(b, s, n, fp);
    set_error(fp);
    errno = EIO;
    return 0;
  };
  ss_sys.fclose = [](FILE *fp) {
    // The stream is gone even when EOF is returned, so the caller must not touch or close it
    // again.
    int r = def.fclose(fp);
    if (trip(SC_FCLOSE)) return errno = EIO, EOF;
    return r;
  };
  ss_sys.fflush = [](FILE *fp) {
    if (trip(SC_FFLUSH)) return errno = EIO, EOF;
    return def.fflush(fp);
  };
  ss_sys.read = [](int fd, void *b, size_t n) -> ssize_t {
    if (trip(SC_READ)) return errno = EIO, -1;
    return def.read(fd, b, n);
  };
  ss_sys.read_nowait = [](int fd, void *b, size_t n) -> ssize_t {
    if (trip(SC_READ_NOWAIT)) return errno = EIO, -1;
    return def.read_nowait(fd, b, n);
  };
  ss_sys.fadvise = [](int fd, off_t o, off_t l, int a) {
    // Like posix_fadvise, this entry returns the error number itself and leaves errno alone; -1
    // would be the wrong form here.
    if (trip(SC_FADVISE)) return EIO;
    return def.fadvise(fd, o, l, a);
  };
  ss_sys.faccessat = [](int d, const char *p, int m, int f) {
    if (trip(SC_FACCESSAT)) return errno = EIO, -1;
    return def.faccessat(d, p, m, f);
  };
  ss_sys.pipe2 = [](int fds[2], int f) {
    if (trip(SC_PIPE2)) return errno = EMFILE, -1;
    return def.pipe2(fds, f);
  };
  ss_sys.spawn = [](pid_t *pid, const char *path, char *const argv[], char *const envp[],
                    const ss_spawn_opts *o) {
    // The error number is the result, as with posix_spawn. No child is started and *pid is not
    // written.
    if (trip(SC_SPAWN)) return EAGAIN;
    return def.spawn(pid, path, argv, envp, o);
  };
  ss_sys.poll = [](struct pollfd *fds, nfds_t n, int ms) {
    if (trip(SC_POLL)) return errno = ENOMEM, -1;
    return def.poll(fds, n, ms);
  };
  ss_sys.kill = [](pid_t pid, int sig) {
    int r = def.kill(pid, sig);
    if (trip(SC_KILL)) return errno = EPERM, -1;
    return r;
  };
  ss_sys.open_dir = [](const char *p, int f) {
    if (trip(SC_OPEN_DIR)) return errno = EMFILE, -1;
    return def.open_dir(p, f);
  };
  ss_sys.create = [](int d, const char *p, int f, mode_t m) {
    if (trip(SC_CREATE)) return errno = ENOSPC, -1;
    return def.create(d, p, f, m);
  };
  ss_sys.fsync = [](int fd) {
    if (trip(SC_FSYNC)) return errno = EIO, -1;
    return def.fsync(fd);
  };
  ss_sys.renameat = [](int od, const char *o, int nd, const char *n) {
    if (trip(SC_RENAMEAT)) return errno = EIO, -1;
    return def.renameat(od, o, nd, n);
  };
  ss_sys.unlinkat = [](int d, const char *p, int f) {
    if (trip(SC_UNLINKAT)) return errno = EIO, -1;
    return def.unlinkat(d, p, f);
  };
  ss_sys.getrandom = [](void *b, size_t n, unsigned f) -> ssize_t {
    if (trip(SC_GETRANDOM)) return errno = EAGAIN, -1;
    return def.getrandom(b, n, f);
  };
  ss_sys.waitid = [](idtype_t t, id_t id, siginfo_t *si, int o) {
    // Returns before any waiting, so the child is still there to be reaped. A caller that repeats
    // the wait gets the real one, since only the n-th call fails.
    if (trip(SC_WAITID)) return errno = EINTR, -1;
    return def.waitid(t, id, si, o);
  };
  ss_sys.openat2 = [](int d, const char *p, int f, unsigned long long r) {
    // ENOSYS is the answer of a kernel without openat2, so this drives a caller's way round the
    // missing call.
    if (trip(SC_OPENAT2)) return errno = ENOSYS, -1;
    return def.openat2(d, p, f, r);
  };
}

bool seam_tripped() { return tripped; }

int seam_calls(SysCall c) { return calls[c]; }

void seam_disarm() {
  ss_sys_reset();
  // The counters and the tripped flag are kept, so a test can still ask for them after disarming;
  // the next seam_arm clears them.
  armed = SC_COUNT;
}
