// Nothing lost: a tree of a few thousand entries of every kind is scanned
// in full ("Basic", "Quick", "Crc32", "Md5") and the file-list report is
// compared with an independent listing of the same tree (find -type f,
// lstat, OpenSSL MD5, zlib CRC-32): every regular file exactly once, every
// value equal, and nothing else reported.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <map>
#include <random>

#include "ssinv/ssinv.h"
#include "support/cfglist.h"
#include "support/reliab_util.h"

namespace {

// Names that need escaping or are otherwise unusual.
const char *const kOddNames[] = {"plain.txt", "with space", "quote\"d",    "back\\slash",
                                 "tab\there", "new\nline",  "caf\xc3\xa9", "hi\xff\xfe",
                                 ".hidden",   "-dash",      "x*y",         "\x01\x1f"};

// Sizes around the quick checksum's 1024 bytes and the readers' blocks.
const size_t kSizes[] = {0, 1, 1023, 1024, 1025, 4096, 65537, 200000};

struct TreeBuilder {
  std::mt19937 rng{12345};
  int files = 0;

  std::string bytes(size_t n) {
    std::string s(n, '\0');
    for (char &c : s) c = static_cast<char>(rng());
    return s;
  }

  void build(const std::string &root) {
    for (int d = 0; d < 40; d++) {
      std::string dir = root + "/d" + std::to_string(d);
      ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
      std::string sub = dir + "/sub";
      ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
      ASSERT_EQ(mkdir((sub + "/deeper").c_str(), 0755), 0);
      for (int f = 0; f < 60; f++) {
        const std::string &in = f % 3 == 0 ? dir : f % 3 == 1 ? sub : sub + "/deeper";
        size_t size = f < 8 ? kSizes[f] : rng() % 3000;
        tio::write_file(in + "/f" + std::to_string(f), bytes(size));
        files++;
      }
      tio::write_file(dir + "/" + kOddNames[d % 12], bytes(d * 37));
      files++;
      // Entries that are never reported: links, a pipe, a socket, a device.
      ASSERT_EQ(symlink("f0", (dir + "/link_to_file").c_str()), 0);
      ASSERT_EQ(symlink("sub", (dir + "/link_to_dir").c_str()), 0);
      ASSERT_EQ(symlink("/etc", (dir + "/link_out").c_str()), 0);
      ASSERT_EQ(symlink("missing", (dir + "/dangling").c_str()), 0);
      ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
      if (d == 0) {
        ASSERT_EQ(mknod((dir + "/null_dev").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        make_socket(dir + "/sock");
      }
      // A second name of the same file is a file of its own.
      ASSERT_EQ(link((dir + "/f0").c_str(), (sub + "/hardlink").c_str()), 0);
      files++;
      ASSERT_EQ(mkdir((dir + "/empty").c_str(), 0755), 0);
    }
  }

  void make_socket(const std::string &path) {
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    close(s);
  }
};

TEST(NothingLost, FullScanMatchesIndependentListing) {
  tio::TempDir tree("lost"), out("lost-out");
  TreeBuilder b;
  b.build(tree.path());
  ASSERT_GT(b.files, 2000);

  CfgList cfg;
  scan_config(cfg, tree.path(), out.path());
  ASSERT_EQ(ssInvRunScan(cfg.get()), 0);

  std::vector<FileRow> rows;
  std::string why;
  ASSERT_TRUE(read_file_rows(out / "f.mif", &rows, &why)) << why;
  auto truth = list_tree(tree.path());
  ASSERT_EQ(truth.size(), static_cast<size_t>(b.files));

  std::map<std::string, int> seen;
  for (const FileRow &r : rows) {
    std::string p = r.full();
    EXPECT_EQ(++seen[p], 1) << "reported twice: " << p;
    auto it = truth.find(p);
    if (it == truth.end()) {
      ADD_FAILURE() << "reported but not a regular file: " << p;
      continue;
    }
    const TrueFile &t = it->second;
    EXPECT_EQ(r.size, std::to_string(t.st.st_size)) << p;
    EXPECT_EQ(r.md5, t.md5) << p;
    EXPECT_EQ(r.c32, t.c32) << p;
    EXPECT_EQ(r.q32, t.q32) << p;
    EXPECT_EQ(r.owner, t.owner) << p;
    EXPECT_EQ(r.group, t.group) << p;
  }
  for (const auto &[p, t] : truth) EXPECT_EQ(seen.count(p), 1u) << "lost: " << p;
}

}  // namespace
