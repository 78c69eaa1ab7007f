// reliab_util.h: what the reliability tests share besides the toolbox
// (fileio.h): a scan configuration for a tree, reading the file-list
// report into rows, and an independent listing of a tree (find, stat,
// OpenSSL MD5, zlib CRC-32) to compare it with.
#ifndef SSINV_TEST_RELIAB_UTIL_H
#define SSINV_TEST_RELIAB_UTIL_H

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "support/cfglist.h"
#include "support/fileio.h"

// The lists of the data mask for a full file scan.
extern const std::vector<std::string> kFullData;  // Basic, Quick, Crc32, Md5

// A file scan of one include directory with the reports in outdir
// (f.mif, s.mif, h.mif, n.mif) and the given data elements.
void scan_config(CfgList &cfg, const std::string &include, const std::string &outdir,
                 const std::vector<std::string> &data = kFullData);

// Until the ssInvRunScan call running on another thread has seen a file,
// done is set, or 2000 steps have passed: a cancellation asked before the
// walk begins is dropped with the call's start.
void wait_for_walk(const std::atomic<bool> &done, std::chrono::microseconds step);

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
