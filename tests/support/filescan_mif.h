// filescan_mif.h: a small reader of the rows of a MIF report for the file
// scan tests: every "\t\t{...}" line split into its fields, escapes undone.
#ifndef SSINV_TEST_FILESCAN_MIF_H
#define SSINV_TEST_FILESCAN_MIF_H

#include <string>
#include <vector>

namespace fsu {

struct MifReport {
  bool ok = false;     // the file exists and every row parsed
  std::string text;    // the whole file
  std::vector<std::vector<std::string>> rows;
};

MifReport mif_read(const std::string &path);

}  // namespace fsu

#endif
