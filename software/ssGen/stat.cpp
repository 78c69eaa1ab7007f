/*
** stat.cpp: the counters of the running scan call, kept so that a host can
** tell its user why something was not scanned without the library ever
** writing a message. The driver copies them out field by field.
*/
#include "software/ssGen/ssgen_int.h"

std::atomic<uint64_t> ssgen_stats[SSGEN_ST_COUNT];

void ssgen_stat_reset() {
  for (auto &c : ssgen_stats) c.store(0, std::memory_order_relaxed);
}
