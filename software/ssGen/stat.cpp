/*
** stat.cpp: the counters of the running scan call, kept so that a host can
** tell its user why something was not scanned without the library ever
** writing a message. The order of the counters is that of ssinv_scan_stats.
*/
#include "software/ssGen/ssgen_int.h"

std::atomic<uint64_t> ssgen_stats[SSGEN_ST_COUNT];

void ssgen_stat_reset() {
  for (auto &c : ssgen_stats) c.store(0, std::memory_order_relaxed);
}

void ssgen_stat_copy(ssinv_scan_stats *out) {
  static_assert(sizeof(ssinv_scan_stats) == SSGEN_ST_COUNT * sizeof(uint64_t));
  uint64_t *dst = reinterpret_cast<uint64_t *>(out);
  for (int i = 0; i < SSGEN_ST_COUNT; i++)
    dst[i] = ssgen_stats[i].load(std::memory_order_relaxed);
}
