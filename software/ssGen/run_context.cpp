/*
** run_context.cpp: the standing context, the one pointer to the current
** context and the switch between them around an ssInvRunScan call; and
** the counters of the reports' outcomes.
*/
#include "software/ssGen/run_context.h"

#include <sched.h>

namespace {

ssinv_run_context standing;

/* Host threads and signal handlers inside ssinv_run_visit: a call's
** context must outlive them. */
std::atomic<int> visitors{0};

}  // namespace

std::atomic<ssinv_run_context *> ssinv_run_current{&standing};

ssinv_run_scope::ssinv_run_scope(ssinv_run_context &run, ssinv_run_tail tail)
    : run_(run), tail_(tail) {
  run.skip_cb = standing.skip_cb;
  run.skip_host = standing.skip_host;
  ssinv_run_current.store(&run);
}

ssinv_run_scope::~ssinv_run_scope() {
  for (int i = 0; i < SSINV_STAT_END; i++) {
    uint64_t v = run_.stats[i].load(std::memory_order_relaxed);
    if (tail_ == ssinv_run_tail::add)
      standing.stats[i].fetch_add(v, std::memory_order_relaxed);
    else
      standing.stats[i].store(v, std::memory_order_relaxed);
  }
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

namespace {

// The public list's numbers, which index the counters.
struct rpt_counters {
  ssinv_stat_id rows, fate;
};
constexpr rpt_counters rpt_counter[SSIO_RPT_COUNT] = {
    {SSINV_STAT_FIL_OUT_ROWS, SSINV_STAT_FIL_OUT_FATE},
    {SSINV_STAT_SIG_OUT_ROWS, SSINV_STAT_SIG_OUT_FATE},
    {SSINV_STAT_HDR_OUT_ROWS, SSINV_STAT_HDR_OUT_FATE},
    {SSINV_STAT_NTV_OUT_ROWS, SSINV_STAT_NTV_OUT_FATE},
    {SSINV_STAT_CHK_OUT_ROWS, SSINV_STAT_CHK_OUT_FATE},
};

}  // namespace

void ssinv_run_record_reports(ssinv_run_context &run, unsigned first,
                              unsigned last) {
  ssio_config &cfg = run.cfg;
  for (unsigned i = first; i <= last; i++) {
    run.stats[rpt_counter[i].rows].store(cfg.rpt[i].rows,
                                         std::memory_order_relaxed);
    run.stats[rpt_counter[i].fate].store(cfg.rpt[i].fate,
                                         std::memory_order_relaxed);
  }
  run.stats[SSINV_STAT_NO_RESOURCES].fetch_add(cfg.rpt_starved,
                                               std::memory_order_relaxed);
  cfg.rpt_starved = 0;
}
