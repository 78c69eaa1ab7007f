/*
** worker_pool.h: the worker threads of one walk, started only when the run asks
** for workers (ssgen_wrk_get) and joined before the walk returns. Jobs wait
** in two bounded queues (the one the walk will soon wait for taken first)
** and run in any order on any worker; each worker has
** a read buffer of its own. A wake-up costs the submitting thread more than
** a small job, so idle workers spin a little before they sleep (unless the
** workers and the walk's thread outnumber the CPUs the process may use:
** there a spinner only keeps the thread it waits for off its CPU) and a
** sleeper is woken only for jobs that those spinning do not take. Signals
** stay with the host's threads. Internal.
*/
#ifndef SSINV_WORKER_POOL_H
#define SSINV_WORKER_POOL_H

#include <stddef.h>

#include "ssinv/scan.h"

struct wpool;
struct ssinv_run_context;

constexpr int WPOOL_MAX = SSINV_WORKERS_MAX; /* threads at most */
constexpr int WPOOL_QUEUE = 64;          /* jobs waiting at most */
constexpr size_t WPOOL_BUF = 256 * 1024; /* each worker's buffer */

/* A job: run on a worker with that worker's buffer. */
typedef void (*wpool_fn)(void *arg, unsigned char *buf);

/* As many of want workers (at most WPOOL_MAX) as can be started; the
** counters of run say how many, how many could not be and how many were
** asked above the cap. Null when none. */
wpool *wpool_open(ssinv_run_context &run, unsigned want);
/* Joins the workers; every job submitted must have ended. Null: nothing. */
void wpool_close(wpool *p);

/* The workers started. */
int wpool_threads(const wpool *p);
/* Queues the job; false when the queue is full (the job did not run). */
bool wpool_submit(wpool *p, wpool_fn fn, void *arg);
/* The same, for a short job the walk's thread will soon wait for: taken
** before any queued by wpool_submit, in the order given. */
bool wpool_submit_soon(wpool *p, wpool_fn fn, void *arg);
/* On a worker, within a job: the next job waiting in the queue, taken off
** it, when it is one of fn's; null otherwise. */
void *wpool_take_more(wpool *p, wpool_fn fn);
/* Until ready(arg) holds; ready is asked on this thread and must turn true
** through the stores of jobs that end (jobs end soon after a cancellation). */
void wpool_wait(wpool *p, bool (*ready)(void *), void *arg);

#endif
