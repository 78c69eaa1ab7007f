// Extreme trees: 200 levels deep, paths beyond 1024 bytes, names of 255
// bytes, names holding every byte from 0x01 to 0xFF, 100,000 files in one
// directory, a sparse file of 5 GiB, and list files near 4 GiB. Each is
// compared with what the limits of the walk say must be reported.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <map>
#include <set>

#include "ssinv/ssinv.h"
#include "support/cfglist.h"
#include "support/reliab_util.h"

namespace {

using tio::kSanitized;

std::map<std::string, FileRow> scan_rows(const std::string &tree, const std::string &out,
                                         const std::vector<std::string> &data = kFullData) {
  CfgList cfg;
  scan_config(cfg, tree, out, data);
  EXPECT_EQ(ssInvRunScan(cfg.get()), 0);
  std::vector<FileRow> rows;
  std::string why;
  EXPECT_TRUE(read_file_rows(out + "/f.mif", &rows, &why)) << why;
  std::map<std::string, FileRow> byp;
  for (const FileRow &r : rows)
    EXPECT_TRUE(byp.emplace(r.full(), r).second) << "twice: " << r.full();
  return byp;
}

std::set<std::string> keys(const std::map<std::string, FileRow> &m) {
  std::set<std::string> s;
  for (const auto &kv : m) s.insert(kv.first);
  return s;
}

TEST(Extreme, TwoHundredLevelsDeep) {
  tio::TempDir tree("deep"), out("deep-out");
  std::string dir = tree.path();
  std::set<std::string> want;
  for (int level = 0; level <= 200; level++) {
    if (level > 0) {
      dir += "/d";
      ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    }
    tio::write_file(dir + "/f" + std::to_string(level), "level");
    // The start is level 0; directories of level 127 are read, none deeper.
    if (level <= 127) want.insert(dir + "/f" + std::to_string(level));
  }
  EXPECT_EQ(keys(scan_rows(tree.path(), out.path())), want);
}

TEST(Extreme, PathsBeyond1024Bytes) {
  tio::TempDir tree("long"), out("long-out");
  std::string dir = tree.path();
  std::set<std::string> want = {dir + "/x"};
  tio::write_file(dir + "/x", "x");
  for (int level = 1; level <= 6; level++) {
    dir += "/" + std::string(250, static_cast<char>('A' + level));
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    tio::write_file(dir + "/x", "x");
    // A directory path of up to 1024 bytes, its "/" included, is entered;
    // its file's full path may then go beyond 1024 bytes.
    std::string name(255, 'y');
    tio::write_file(dir + "/" + name, "y");
    if (dir.size() + 1 <= 1024) {
      want.insert(dir + "/x");
      want.insert(dir + "/" + name);
    }
  }
  ASSERT_GT(dir.size(), 1024u);
  EXPECT_EQ(keys(scan_rows(tree.path(), out.path())), want);

  // An include directory longer than 1024 bytes is skipped; the run succeeds.
  tio::TempDir out2("long-out2");
  auto rows = scan_rows(dir, out2.path());
  EXPECT_TRUE(rows.empty());
}

TEST(Extreme, NamesOf255Bytes) {
  tio::TempDir tree("n255"), out("n255-out");
  // Plain, all to be escaped as two bytes, all to be escaped as four.
  const std::string names[] = {std::string(255, 'n'), std::string(255, '"'), std::string(255, '\\'),
                               std::string(255, '\x01'), std::string(254, '\x1f') + "z"};
  for (const std::string &n : names) tio::write_file(tree / n, n);
  auto truth = list_tree(tree.path());
  auto rows = scan_rows(tree.path(), out.path());
  ASSERT_EQ(rows.size(), 5u);
  for (const auto &[p, t] : truth) {
    ASSERT_EQ(rows.count(p), 1u) << p.size();
    EXPECT_EQ(rows[p].md5, t.md5);
    EXPECT_EQ(rows[p].name.size(), 255u);
  }
}

class EveryByte : public ::testing::TestWithParam<const char *> {};

TEST_P(EveryByte, NamesRoundTripThroughTheReport) {
  const char *saved = getenv("LC_ALL");
  std::string keep = saved ? saved : "";
  setenv("LC_ALL", GetParam(), 1);
  tio::TempDir tree("bytes"), out("bytes-out");
  std::string all;
  for (int b = 1; b <= 0xff; b++)
    if (b != '/') all.push_back(static_cast<char>(b));
  ASSERT_EQ(all.size(), 254u);
  tio::write_file(tree / all, "every byte");
  // A directory of that name too, and one file per byte.
  std::string dname = "D";
  dname.append(all, 0, 200);
  ASSERT_EQ(mkdir((tree / dname).c_str(), 0755), 0);
  tio::write_file(tree / dname + "/inner", "inner");
  for (char c : all)
    if (c != '.') tio::write_file(tree / std::string(1, c), std::string(1, c));
  auto truth = list_tree(tree.path());
  auto rows = scan_rows(tree.path(), out.path());
  if (saved)
    setenv("LC_ALL", keep.c_str(), 1);
  else
    unsetenv("LC_ALL");
  EXPECT_EQ(keys(rows).size(), truth.size());
  for (const auto &[p, t] : truth) {
    auto it = rows.find(p);
    ASSERT_NE(it, rows.end()) << "lost a name in " << GetParam();
    EXPECT_EQ(it->second.md5, t.md5);
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, EveryByte, ::testing::Values("C", "C.UTF-8"),
                         [](const auto &info) { return info.index == 0 ? "C" : "Utf8"; });

TEST(Extreme, ManyFilesInOneDirectory) {
  // The full figure where the build is fast; fewer under the sanitizers.
  const int n = kSanitized ? 20000 : 100000;
  tio::TempDir tree("many"), out("many-out");
  int dfd = open(tree.path().c_str(), O_DIRECTORY | O_RDONLY);
  ASSERT_GE(dfd, 0);
  for (int i = 0; i < n; i++) {
    int fd = openat(dfd, ("file" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  close(dfd);
  auto rows = scan_rows(tree.path(), out.path(), {"Basic", "Quick"});
  ASSERT_EQ(rows.size(), static_cast<size_t>(n));
  for (int i = 0; i < n; i += 997) EXPECT_EQ(rows.count(tree / ("file" + std::to_string(i))), 1u);
}

TEST(Extreme, SparseFileOf5GiB) {
  const off_t size = 5LL << 30;
  tio::TempDir tree("sparse"), out("sparse-out");
  int fd = open((tree / "big").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  if (ftruncate(fd, size) != 0) {
    close(fd);
    GTEST_SKIP() << "this file system cannot hold a sparse file of 5 GiB";
  }
  ASSERT_EQ(pwrite(fd, "tail", 4, size - 4), 4);
  close(fd);
  // Whole-file sums read all 5 GiB: only where the build is fast.
  std::vector<std::string> data = {"Basic", "Quick"};
  if (!kSanitized) data.insert(data.end(), {"Crc32", "Md5"});
  auto rows = scan_rows(tree.path(), out.path(), data);
  ASSERT_EQ(rows.size(), 1u);
  const FileRow &r = rows.begin()->second;
  EXPECT_EQ(r.size, "5368709120");
  std::vector<unsigned char> zeros(1 << 20, 0);
  char q[9];
  snprintf(q, sizeof q, "%08lx", crc32(crc32(0, Z_NULL, 0), zeros.data(), 1024));
  EXPECT_EQ(r.q32, q);
  if (kSanitized) return;
  auto truth = list_tree(tree.path());
  EXPECT_EQ(r.c32, truth.begin()->second.c32);
  EXPECT_EQ(r.md5, truth.begin()->second.md5);
}

TEST(Extreme, ListFilesNear4GiB) {
  tio::TempDir tree("biglist"), out("biglist-out");
  tio::write_file(tree / "a", "a");
  // Sizes whose capacity (size + 2) would wrap in 32 bits, and a larger one.
  for (off_t size : {(off_t)0xFFFFFFFEu, (off_t)0xFFFFFFFFu, (off_t)0x100000005LL}) {
    std::string list = out / "sigs.txt";
    int fd = open(list.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
    CfgList cfg;
    scan_config(cfg, tree.path(), out.path(), {"Basic", "Match"});
    cfg.elem("Sig In", list);
    EXPECT_EQ(ssInvRunScan(cfg.get()), 1) << size;
    EXPECT_NE(access((out / "f.mif").c_str(), F_OK), 0);
  }
}

}  // namespace
