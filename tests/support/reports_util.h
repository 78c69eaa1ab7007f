// reports_util.h: a guard for the report tests that restores the report
// module's configuration names, masks and streams after a test.
#ifndef SSINV_TEST_REPORTS_UTIL_H
#define SSINV_TEST_REPORTS_UTIL_H

#include <stdint.h>

#include <string>

#include "support/fileio.h"

// Points the four report names into dir and sets the data mask, the
// version and the option mask; on destruction discards any report still
// open, then puts ss_sys, the names, the masks and the version back.
class ReportsConfig {
 public:
  ReportsConfig(const tio::TempDir &dir, uint32_t dat, uint32_t version, uint32_t opt = 0);
  ~ReportsConfig();
  ReportsConfig(const ReportsConfig &) = delete;
  ReportsConfig &operator=(const ReportsConfig &) = delete;
  std::string fil, sig, hdr, ntv;

 private:
  const char *saved_[4];
  uint32_t saved_dat_, saved_version_, saved_opt_;
};

#endif
