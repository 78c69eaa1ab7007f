/*
** query_runner.h: module-local interface of the program runner, the one way the
** package sources run a query program: no shell, its output through a
** pipe, its own process group, a deadline, waits that notice cancellation,
** and nothing of it left running when the runner is done. Not exported.
*/
#ifndef SSINV_QUERY_RUNNER_H
#define SSINV_QUERY_RUNNER_H

#include <stdint.h>
#include <sys/types.h>

struct ssinv_run_context;

/* One running program. All-zero after _rstr or _abrt but for stopped. */
struct ssgen_prun {
  pid_t pid;           /* also its process group */
  int fd;              /* read end of its standard output */
  int64_t deadline_ms; /* on the monotonic clock */
  int64_t exited_ms;   /* when it was first seen gone, else 0 */
  uint64_t out_bytes;  /* of output read so far */
  uint32_t stopped;    /* why the runner stopped it (SSINV_NTV_*), else 0 */
  ssinv_run_context *run; /* whose cancellation stops it and counts it */
};

/* The most output one program may write (bytes). */
constexpr uint64_t SSGEN_PRUN_OUT_MAX = 256ull << 20;

/* Starts the program at path with argv (argv[0] its name), standard input
** from /dev/null, standard output into the pipe, standard error shared,
** signals at their defaults, in a process group of its own, its address
** space bounded by run's natv_mem (RLIMIT_AS, set before exec), to be
** done within secs seconds. 0, or 1 with nothing started. */
int ssgen_prun_init(ssinv_run_context &run, ssgen_prun *r, const char *path, char *const argv[],
                    uint32_t secs);

/* At most n bytes of its output: the count, 0 at the end of the output,
** -1 when the deadline passed, the call was cancelled, the read failed or
** the program has gone while something it left keeps the pipe open; the
** program's group is then killed and reaped, and stopped tells why
** (SSINV_NTV_TIMED_OUT, _CANCELLED or _FAILED). Waits in polls of at most
** 50 ms. More than SSGEN_PRUN_OUT_MAX bytes of output stop it as failed.
*/
ssize_t ssgen_prun_read(ssgen_prun *r, void *buf, size_t n);

/* After the end of the output: waits (within the deadline and a short
** grace) for the program to exit, kills what is left of its group and
** reaps it. 0 only when it exited with status 0 in time. */
int ssgen_prun_rstr(ssgen_prun *r);

/* Kills the program's group at once and reaps it; harmless after _rstr. */
void ssgen_prun_abrt(ssgen_prun *r);

#endif
