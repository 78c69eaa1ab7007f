// test_same_text.cpp: the tests' comparison of long texts: a difference
// shows where it is and stays short however long the texts are; and two
// scans of a tree with a file read between them differ in its access time
// only, which the masked rows leave out.
#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ssinv/ssinv.h"
#include "support/cfglist.h"
#include "support/filescan_util.h"
#include "support/same_text.h"

namespace {

std::string numbered_lines(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += "row " + std::to_string(i) + "\n";
  return s;
}

struct Case {
  const char *what;
  std::string a, b;
  std::vector<std::string> shown;  // in the message, in this order
};

TEST(SameText, ADifferenceIsShownByItsLineAndBounded) {
  std::string many = numbered_lines(100000), other = many;
  for (size_t at = 0; (at = other.find("row 9", at)) != std::string::npos; at++) other[at] = 'R';
  std::string ctl = "ok\nbad\x01\x7f\n";
  const std::vector<Case> cases = {
      {"one line", "a\nb\nc\n", "a\nB\nc\n", {"line 2:", "x: b", "y: B"}},
      {"a line more", "a\n", "a\nb\n", {"line 2:", "x: (no such line)", "y: b"}},
      {"control bytes", "ok\nbad\n", ctl, {"line 2:", "y: bad\\x01\\x7f"}},
      {"many", many, other, {"line 10:", "x: row 9", "y: Row 9", "line 91:", "more differing"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const ::testing::AssertionResult r = ttext::same_text("x", "y", c.a, c.b);
    ASSERT_FALSE(r);
    const std::string m = r.message();
    size_t at = 0;
    for (const std::string &s : c.shown) {
      at = m.find(s, at);
      EXPECT_NE(at, std::string::npos) << s << " in\n" << m;
    }
    EXPECT_LT(m.size(), 2000u) << m;
  }
  EXPECT_TRUE(ttext::same_text("x", "y", many, many));
}

TEST(SameText, AReadFileDiffersInItsAccessTimeOnly) {
  if (!fsu::fs_accepted(fsu::tmp_base()))
    GTEST_SKIP() << "build folder not on an accepted file system";
  fsu::TempTree tree("sametree", fsu::tmp_base()), out("sameout", fsu::tmp_base());
  tree.file("read", "read me");
  tree.file("kept", "kept");
  // An access time older than the modification time: relatime moves it.
  const struct timespec old[2] = {{946684800, 0}, {UTIME_OMIT, UTIME_OMIT}};
  ASSERT_EQ(utimensat(AT_FDCWD, (tree.root() + "read").c_str(), old, 0), 0);
  auto scan = [&](const std::string &name) {
    CfgList cfg;
    cfg.elem("File Scan").elem("Basic").elem("Md5").elem("Include Directory", tree.root());
    cfg.elem("File Out", out.root() + name);
    EXPECT_EQ(ssInvRunScan(cfg.get()), 0);
    return tio::read_file(out.root() + name);
  };
  const std::string before = scan("a.mif");
  EXPECT_EQ(tio::read_file(tree.root() + "read"), "read me");
  const std::string after = scan("b.mif");
  if (before == after) GTEST_SKIP() << "reading keeps no access time here";
  EXPECT_FALSE(ttext::same_text("before", "after", before, after));
  EXPECT_SAME_TEXT(ttext::rows_without(before, "File_A_Time"),
                   ttext::rows_without(after, "File_A_Time"));
  EXPECT_NE(ttext::rows_without(before, "File_A_Time").find("\tread\t"), std::string::npos);
}

}  // namespace
