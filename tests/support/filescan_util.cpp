// filescan_util.cpp: see filescan_util.h.
#include "support/filescan_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "ssinv/scan.h"

namespace fsu {

namespace {

// Builds file trees for scan tests and computes expected checksums, times and permission texts
// separately from the scanner. TempTree creates missing parent folders as files are added, and
// settle_times is meant to run once the tree is filled, since files added later keep their own
// times.
void make_parents(const std::string &path) {
  for (size_t p = path.find('/', 1); p != std::string::npos; p = path.find('/', p + 1))
    mkdir(path.substr(0, p).c_str(), 0755);
}

int settle_entry(const char *path, const struct stat *st, int type, struct FTW *) {
  if (type != FTW_F || !S_ISREG(st->st_mode)) return 0;
  time_t now = time(nullptr);
  // Access time first, then modification time. The call itself sets the change time to now, so the
  // access time stays later than both.
  struct timespec ts[2] = {{now + 3600, 0}, {now - 7200, 0}};
  utimensat(AT_FDCWD, path, ts, AT_SYMLINK_NOFOLLOW);
  return 0;
}

}  // namespace

void settle_times(const std::string &root) { nftw(root.c_str(), settle_entry, 32, FTW_PHYS); }

// root_ is built from dir_, so dir_ must stay declared first. The final slash lets relative paths
// be appended directly.
TempTree::TempTree(const std::string &tag, const std::string &base)
    : dir_(tag, base), root_(dir_.path() + "/") {}

std::string TempTree::file(const std::string &rel, const std::string &data) {
  std::string path = root_ + rel;
  make_parents(path);
  std::ofstream(path, std::ios::binary) << data;
  return path;
}

std::string TempTree::dir(const std::string &rel) {
  std::string path = root_ + rel;
  // The added slash makes the last component count as a parent, so it is created too.
  make_parents(path + "/");
  return path;
}

std::string md5_file(const std::string &path) { return md5_hex(read_file(path)); }

std::string crc32_file(const std::string &path, size_t limit) {
  std::string d = read_file(path);
  // With limit 4, a 10-byte file is summed over its first 4 bytes; a shorter file is summed whole.
  if (d.size() > limit) d.resize(limit);
  return crc32_hex(d);
}

std::string time_text(time_t t) {
  struct tm *tm = localtime(&t);
  char buf[64];
  strftime(buf, sizeof buf, "%Y-%m-%d-%H.%M.%S.000000", tm);
  return buf;
}

std::string perm_text(mode_t m) {
  std::string s;
  const char *l = "rwxrwxrwx";
  // Bit 0400 is the owner's read permission and each step moves one bit right: 0644 gives
  // "rw-r--r--".
  for (int i = 0; i < 9; i++) s += (m & (0400 >> i)) ? l[i] : '-';
  return s;
}

bool fs_accepted(const std::string &path) {
  struct statfs sf;
  if (statfs(path.c_str(), &sf) != 0) return false;
  uint32_t magic;
  int kind;
  // The first table entry with this magic decides; a type not listed, like a failed statfs, counts
  // as not accepted.
  for (uint32_t i = 0; ssinv_fs_type(i, &magic, &kind) != nullptr; i++)
    if (magic == static_cast<uint32_t>(sf.f_type)) return kind == SSINV_FS_LOCAL;
  return false;
}

}  // namespace fsu
