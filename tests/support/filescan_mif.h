// filescan_mif.h: a report as the file scan tests look at it: its whole
// text and the rows of its one group, read with the product's MIF reader.
#ifndef SSINV_TEST_FILESCAN_MIF_H
#define SSINV_TEST_FILESCAN_MIF_H

#include <string>
#include <vector>

namespace fsu {

struct Report {
  bool ok = false;    // the file exists and the MIF reader accepted it
  std::string error;  // the reader's complaint when not ok
  std::string text;   // the whole file
  std::string group;  // name of the one group
  std::vector<std::vector<std::string>> rows;
};

Report mif_read(const std::string &path);

}  // namespace fsu

#endif
