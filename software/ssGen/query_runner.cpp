/*
** query_runner.cpp: the program runner of the package sources, and the search
** for a program on PATH that it and the command share. A query program is
** started without a shell, so nothing in its name or arguments is ever
** interpreted, in a process group of its own, so that it and everything it
** starts can be stopped together; every wait is a poll of at most 50 ms,
** between which the deadline and the cancellation request are looked at.
** Order: clock and group helpers, the search, start, reading, the ends.
*/
#include "software/ssGen/query_runner.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "common/sys/sssys.h"
#include "software/ssGen/ssgen_int.h"
#include "ssinv/ssgen.h"

extern char **environ;

namespace {

constexpr int kSlice = 50; /* ms: how soon a wait notices anything */
/* ms: how long a program may live on after its output ended, or a pipe
** stay open after the program ended. */
constexpr int64_t kGrace = 2000;

int64_t now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

/* Whether the program has ended, leaving it unreaped, so that its id
** still names its group and cannot be taken by another process. */
bool has_ended(const ssgen_prun *r) {
  siginfo_t si;
  si.si_pid = 0;
  int rc = ss_sys.waitid(P_PID, id_t(r->pid), &si, WEXITED | WNOHANG | WNOWAIT);
  return (rc == 0 && si.si_pid == r->pid) || (rc != 0 && errno == ECHILD);
}

/* Kills what is left of the group, reaps the program; its exit status, or
** -1 when it did not exit on its own with one. */
int end_group(ssgen_prun *r) {
  int status = -1;
  if (r->pid > 0) {
    ss_sys.kill(-r->pid, SIGKILL);
    siginfo_t si;
    int rc;
    do {
      rc = ss_sys.waitid(P_PID, id_t(r->pid), &si, WEXITED);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0 && si.si_code == CLD_EXITED) status = si.si_status;
  }
  if (r->fd >= 0) ss_sys.close(r->fd);
  *r = ssgen_prun{0, -1, 0, 0, 0, r->stopped, r->run};
  return status;
}

/* Stops the program for a reason the caller is told of by -1. */
ssize_t stop(ssgen_prun *r, uint32_t why) {
  ssgen_stat_add(*r->run, SSGEN_ST_NATV_KILLED);
  end_group(r);
  r->stopped = why;
  return -1;
}

/* Why a wait must end now, else 0. */
uint32_t must_stop(const ssgen_prun *r, int64_t now) {
  if (ssgen_cncl_get(*r->run)) return SSINV_NTV_CANCELLED;
  return now >= r->deadline_ms ? SSINV_NTV_TIMED_OUT : 0;
}

bool is_exec(const char *path) {
  struct stat st;
  return ss_sys.stat(path, &st) == 0 && S_ISREG(st.st_mode) &&
         ss_sys.faccessat(AT_FDCWD, path, X_OK, AT_EACCESS) == 0;
}

/* dir/name into out when it fits; false otherwise. */
bool join(char *out, size_t size, const char *dir, size_t dlen,
          const char *name) {
  size_t nlen = strlen(name);
  if (dlen + 1 + nlen + 1 > size) return false;
  memcpy(out, dir, dlen);
  out[dlen] = '/';
  memcpy(out + dlen + 1, name, nlen + 1);
  return true;
}

}  // namespace

extern "C" int ssgen_find_prog(const char *name, char *path, size_t size) {
  if (name == nullptr || path == nullptr || name[0] == '\0' ||
      strchr(name, '/'))
    return 1;
  char def[256];
  const char *list = getenv("PATH");
  if (list == nullptr) {
    size_t n = confstr(_CS_PATH, def, sizeof def);
    if (n == 0 || n > sizeof def) return 1;
    list = def;
  }
  for (const char *p = list;; p++) {
    const char *end = strchrnul(p, ':');
    // An empty or relative entry names the current directory, where
    // anyone may have put a program of that name.
    if (*p == '/' && join(path, size, p, size_t(end - p), name) &&
        is_exec(path))
      return 0;
    if (*end == '\0') return 1;
    p = end;
  }
}

int ssgen_prun_init(ssinv_run_context &run, ssgen_prun *r, const char *path, char *const argv[],
                    uint32_t secs) {
  *r = ssgen_prun{0, -1, 0, 0, 0, 0, &run};
  int fds[2];
  if (ss_sys.pipe2(fds, O_CLOEXEC) != 0) return 1;
  // A host that ignores SIGPIPE or blocks signals must not hand that on:
  // the query would then outlive a closed pipe.
  const ss_spawn_opts opts = {fds[1], run.natv_mem};
  pid_t pid = -1;
  int rc = ss_sys.spawn(&pid, path, argv, environ, &opts);
  ss_sys.close(fds[1]);
  if (rc != 0) {
    ss_sys.close(fds[0]);
    return 1;
  }
  r->pid = pid;
  r->fd = fds[0];
  r->deadline_ms = now_ms() + int64_t(secs) * 1000;
  return 0;
}

ssize_t ssgen_prun_read(ssgen_prun *r, void *buf, size_t n) {
  if (r->fd < 0) return -1;
  for (;;) {
    int64_t now = now_ms();
    if (uint32_t why = must_stop(r, now)) return stop(r, why);
    if (r->exited_ms != 0 && now - r->exited_ms >= kGrace)
      return stop(r, SSINV_NTV_FAILED);
    struct pollfd p = {r->fd, POLLIN, 0};
    int wait = int(std::min<int64_t>(kSlice, r->deadline_ms - now));
    int rc = ss_sys.poll(&p, 1, wait);
    if (rc < 0 && errno != EINTR) return stop(r, SSINV_NTV_FAILED);
    if (rc == 0 && r->exited_ms == 0 && has_ended(r)) r->exited_ms = now_ms();
    if (rc <= 0) continue;
    ssize_t got = ss_sys.read(r->fd, buf, n);
    // Past the bound the output is no package list anyone keeps.
    if (got > 0 && (r->out_bytes += uint64_t(got)) > SSGEN_PRUN_OUT_MAX)
      return stop(r, SSINV_NTV_FAILED);
    if (got >= 0) return got;
    if (errno != EINTR && errno != EAGAIN) return stop(r, SSINV_NTV_FAILED);
  }
}

int ssgen_prun_rstr(ssgen_prun *r) {
  if (r->pid <= 0) return 1;
  int64_t until = std::min(r->deadline_ms, now_ms() + kGrace);
  // The output usually ends as the program exits: the first naps are
  // short so that a query is not made to wait a whole slice for it.
  long nap_ns = 20 * 1000;
  while (!has_ended(r)) {
    int64_t now = now_ms();
    if (uint32_t why = must_stop(r, now)) return stop(r, why), 1;
    if (now >= until) return stop(r, SSINV_NTV_FAILED), 1;
    struct timespec nap = {0, nap_ns};
    nanosleep(&nap, nullptr);
    nap_ns = std::min(nap_ns * 2, 10L * 1000000);
  }
  return end_group(r) == 0 ? 0 : 1;
}

void ssgen_prun_abrt(ssgen_prun *r) { end_group(r); }
