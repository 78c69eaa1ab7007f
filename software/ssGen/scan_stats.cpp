/*
** scan_stats.cpp: the counters of the running scan call, kept so that a host
** can tell its user why something was not scanned without the library ever
** writing a message, and the host's callback that names each entry passed over.
** Both live in the run's context; the driver copies the counters out field
** by field.
*/
#include <errno.h>

#include "software/ssGen/ssgen_int.h"

// Both enums come from the one list, so a reason is the counter's index.
static_assert(static_cast<int>(SSGEN_ST_COUNT) ==
              static_cast<int>(SSINV_STAT_END));

void ssgen_stat_reset() {
  for (auto &c : ssinv_run_cur().stats) c.store(0, std::memory_order_relaxed);
}

// The walk runs on the caller's thread, so the callback does too.
void ssgen_stat_skip(ssinv_run_context &run, ssgen_stat_id id,
                     const char *path) {
  ssgen_stat_add(run, id);
  if (run.skip_cb == nullptr) return;
  /* The walker still decides on errno after counting. */
  int err = errno;
  run.skip_cb(path, static_cast<uint32_t>(id), run.skip_host);
  errno = err;
}

extern "C" void ssinv_set_skip_cb(ssinv_skip_cb cb, void *host) {
  ssinv_run_context &run = ssinv_run_cur();
  run.skip_cb = cb;
  run.skip_host = host;
}
