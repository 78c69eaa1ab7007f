/*
** cancel_flag.cpp: the cancellation request of the running scan call. One word
** of the run's context, set from a signal handler or another thread and read
** between the steps of the walk, the file reads and the package query's
** waits. A request is only taken while a call runs, so a stale one cannot
** stop the next call.
*/
#include <atomic>

#include "software/ssGen/ssgen_int.h"

/* Lock-free, so that a signal handler may touch it. */
static_assert(std::atomic<int>::is_always_lock_free);

void ssgen_cncl_init() { ssinv_run_cur().cancel.store(SSINV_RUN_GOING); }

void ssgen_cncl_post() {
  ssinv_run_visit(
      [](ssinv_run_context &run, void *) {
        int want = SSINV_RUN_GOING;
        run.cancel.compare_exchange_strong(want, SSINV_RUN_CANCELLED);
      },
      nullptr);
}
