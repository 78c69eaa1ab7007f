// reports_util.h: helpers for the report tests: a temporary folder that
// removes itself, whole-file reading, and a guard that restores the report
// module's configuration names, masks and streams after a test.
#ifndef SSINV_TEST_REPORTS_UTIL_H
#define SSINV_TEST_REPORTS_UTIL_H

#include <stdint.h>

#include <string>

class ReportsTmpDir {
 public:
  ReportsTmpDir();
  ~ReportsTmpDir();
  ReportsTmpDir(const ReportsTmpDir &) = delete;
  ReportsTmpDir &operator=(const ReportsTmpDir &) = delete;
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Whole file as bytes; empty when it cannot be read.
void reports_write(const std::string &path, const std::string &text);

// Points the four report names into dir and sets mask and version; on
// destruction discards any report still open, then puts ss_sys, the names,
// the mask and the version back.
class ReportsConfig {
 public:
  ReportsConfig(const ReportsTmpDir &dir, uint32_t dat, uint32_t version);
  ~ReportsConfig();
  ReportsConfig(const ReportsConfig &) = delete;
  ReportsConfig &operator=(const ReportsConfig &) = delete;
  std::string fil, sig, hdr, ntv;

 private:
  const char *saved_[4];
  uint32_t saved_dat_, saved_version_;
};

#endif
