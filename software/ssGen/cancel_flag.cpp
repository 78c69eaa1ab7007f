/*
** cancel_flag.cpp: the cancellation request of the running scan call. One word,
** set from a signal handler or another thread and read between the steps
** of the walk, the file reads and the package query's waits. A request is
** only taken while a call runs, so a stale one cannot stop the next call.
*/
#include <atomic>

#include "software/ssGen/ssgen_int.h"

namespace {

enum : int { kIdle = 0, kRunning = 1, kCancelled = 2 };

/* Lock-free, so that a signal handler may touch it. */
std::atomic<int> state{kIdle};
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

void ssgen_cncl_init() { state.store(kRunning); }

void ssgen_cncl_rstr() { state.store(kIdle); }

void ssgen_cncl_post() {
  int want = kRunning;
  state.compare_exchange_strong(want, kCancelled);
}

bool ssgen_cncl_get() {
  return state.load(std::memory_order_relaxed) == kCancelled;
}
