// reliab_util.h: what the reliability tests share: scratch trees, counting
// open descriptors, a scan configuration for a tree, reading the file-list
// report into rows, and an independent listing of a tree (find, stat,
// OpenSSL MD5, zlib CRC-32) to compare it with.
#ifndef SSINV_TEST_RELIAB_UTIL_H
#define SSINV_TEST_RELIAB_UTIL_H

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "support/cfglist.h"

// A scratch directory below /tmp (an accepted file system here), removed
// with everything in it, whatever its modes, when the object goes.
class ScratchDir {
 public:
  explicit ScratchDir(const char *tag = "reliab");
  ~ScratchDir();
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Creates (or replaces) a file with the given bytes.
void put_file(const std::string &path, const std::string &bytes);

// Open descriptors of this process, from /proc/self/fd.
int open_fds();

// The lists of the data mask for a full file scan.
extern const std::vector<std::string> kFullData;  // Basic, Quick, Crc32, Md5

// A file scan of one include directory with the reports in outdir
// (f.mif, s.mif, h.mif, n.mif) and the given data elements.
void scan_config(CfgList &cfg, const std::string &include, const std::string &outdir,
                 const std::vector<std::string> &data = kFullData);

// One row of the file-list report, by its column names.
struct FileRow {
  std::string dir, name, size, owner, group, c32, q32, md5;
  std::string full() const { return dir + name; }
};

// Reads the file-list report; false (with why) when it is missing or not
// a well-formed report.
bool read_file_rows(const std::string &mif, std::vector<FileRow> *rows, std::string *why);

// What an independent listing says about one regular file.
struct TrueFile {
  struct stat st;
  std::string owner, group, c32, q32, md5;
};

// Every regular file below root (find -type f), keyed by its full path,
// with stat values and, when sums is set, the three checksums.
std::map<std::string, TrueFile> list_tree(const std::string &root, bool sums = true);

#endif
