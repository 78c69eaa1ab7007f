// filescan_util.h: helpers for the file scan tests: temporary trees below
// the build directory, and independent sums of files and time formatting
// (strftime) to cross-check the library's values.
#ifndef SSINV_TEST_FILESCAN_UTIL_H
#define SSINV_TEST_FILESCAN_UTIL_H

#include <sys/stat.h>
#include <time.h>

#include <string>

#include "support/fileio.h"

namespace fsu {

#ifdef SSINV_BINARY_DIR
// Below the build directory, so that trees lie on its (real) file system.
inline std::string tmp_base() { return SSINV_BINARY_DIR "/tmp"; }
#endif

// A fresh directory below base, removed with its contents.
class TempTree {
 public:
  TempTree(const std::string &tag, const std::string &base);
  TempTree(const TempTree &) = delete;
  TempTree &operator=(const TempTree &) = delete;
  // Root path, ending with "/".
  const std::string &root() const { return root_; }
  // Path below the root; parent directories are made as needed.
  std::string file(const std::string &rel, const std::string &data);
  std::string dir(const std::string &rel);

 private:
  tio::TempDir dir_;
  std::string root_;
};

using tio::crc32_hex;
using tio::md5_hex;
std::string md5_file(const std::string &path);
std::string crc32_file(const std::string &path, size_t limit = ~size_t(0));
using tio::read_file;
// "%Y-%m-%d-%H.%M.%S.000000" in local time via localtime/strftime.
std::string time_text(time_t t);
std::string perm_text(mode_t m);
// Gives every regular file below root an access time after its change
// time (an hour ahead), so that reading it does not move the access time
// under relatime and a row's times stay comparable with a later lstat.
void settle_times(const std::string &root);
// Type number of the file system holding path.
bool fs_accepted(const std::string &path);

}  // namespace fsu

#endif
