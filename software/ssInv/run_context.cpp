/*
** run_context.cpp: the standing context, the one pointer to the current
** context and the switch between them around an ssInvRunScan call.
*/
#include "software/ssInv/run_context.h"

#include <sched.h>

namespace {

ssinv_run_context standing;

/* Host threads and signal handlers inside ssinv_run_visit: a call's
** context must outlive them. */
std::atomic<int> visitors{0};

}  // namespace

std::atomic<ssinv_run_context *> ssinv_run_current{&standing};

ssinv_run_scope::ssinv_run_scope(ssinv_run_context &run) : run_(run) {
  run.skip_cb = standing.skip_cb;
  run.skip_host = standing.skip_host;
  ssinv_run_current.store(&run);
}

ssinv_run_scope::~ssinv_run_scope() {
  for (int i = 0; i < SSINV_STAT_END; i++)
    standing.stats[i].store(run_.stats[i].load(std::memory_order_relaxed),
                            std::memory_order_relaxed);
  ssinv_run_current.store(&standing);
  // A visitor that counted itself in before the store may hold run_; one
  // after it finds the standing context.
  while (visitors.load() != 0) sched_yield();
}

void ssinv_run_visit(void (*fn)(ssinv_run_context &, void *), void *arg) {
  visitors.fetch_add(1);
  fn(*ssinv_run_current.load(), arg);
  visitors.fetch_sub(1);
}
