// The scan filters against a context record prepared as the run prepares
// it: exclude patterns per directory path, file masks with and without
// "Mask Type" "Include", the "Exec" test on the modes of real files, and
// the sort order of the run's tables.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "software/ssInv/ssfil_int.h"
#include "support/fileio.h"
#include "support/lists_ctx.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kExec = 0x02;
constexpr uint32_t kInclude = 0x04;

int dir_ok(const std::string &path) {
  struct stat st {};
  return ssinv_dir_query(path.c_str(), (uint32_t)path.size(), &st);
}

int file_ok(const std::string &name, mode_t mode) {
  struct stat st {};
  st.st_mode = S_IFREG | mode;
  return ssinv_fil_query(name.c_str(), (uint32_t)name.size(), &st);
}

struct DirCase {
  const char *what;
  Texts edir;
  std::string drive;
  std::vector<std::pair<std::string, int>> paths;
};

TEST(ScanFilterDir, Table) {
  const DirCase cases[] = {
      {"no exclude", {}, "", {{"/", 1}, {"/usr/", 1}, {"/a/b/c/", 1}}},
      {"exclude /usr",
       {"/usr"},
       "",
       {{"/usr/", 0}, {"/usr2/", 1}, {"/opt/usr/", 1}, {"/usr/lib/", 1}, {"/", 1}}},
      {"exclude */usr",
       {"*/usr"},
       "",
       {{"/usr/", 0},
        {"/opt/usr/", 0},
        {"/a/b/usr/", 0},
        {"/usr2/", 1},
        {"/usr/lib/", 1},
        {"/xusr/", 1}}},
      {"exclude the root", {"/"}, "", {{"/", 0}, {"/usr/", 1}}},
      {"exclude /usr/*", {"/usr/*"}, "", {{"/usr/", 0}, {"/usr/lib/", 1}}},
      {"several, first match wins",
       {"/opt", "*/tmp", "/srv/"},
       "",
       {{"/opt/", 0}, {"/var/tmp/", 0}, {"/srv/", 0}, {"/var/", 1}}},
      {"drive prefix skipped",
       {"C:/usr", "*/tmp"},
       "C:",
       {{"C:/usr/", 0}, {"C:/opt/", 1}, {"C:/x/tmp/", 0}, {"C:/", 1}}},
      {"other drive's exclude ignored", {"D:/usr"}, "C:", {{"C:/usr/", 1}}},
  };
  for (const DirCase &c : cases) {
    SCOPED_TRACE(c.what);
    ListsCtx ctx(0, 0, {}, c.edir, {}, c.drive);
    ASSERT_TRUE(ctx.ok);
    for (const auto &[path, want] : c.paths) {
      SCOPED_TRACE(path);
      EXPECT_EQ(want, dir_ok(path));
    }
  }
}

// Masks apply to files only: a directory named like a mask is entered.
TEST(ScanFilterDir, MasksDoNotTouchDirectories) {
  ListsCtx ctx(0, kInclude, {}, {}, {"usr", "*"});
  ASSERT_TRUE(ctx.ok);
  EXPECT_EQ(1, dir_ok("/usr/"));
}

struct FileCase {
  uint32_t opt;
  Texts masks;
  const char *name;
  mode_t mode;
  int want;
};

TEST(ScanFilterFile, Table) {
  const FileCase cases[] = {
      // no masks
      {0, {}, "libc.so", 0644, 1},
      {kInclude, {}, "libc.so", 0644, 0},
      // masks that select ("Mask Type" "Include")
      {kInclude, {"*.so"}, "libc.so", 0644, 1},
      {kInclude, {"*.so"}, "libc.so.6", 0644, 0},
      {kInclude, {"lib*"}, "libc.so", 0644, 1},
      {kInclude, {"*conf*"}, "resolv.conf", 0644, 1},
      {kInclude, {"README"}, "README", 0644, 1},
      {kInclude, {"README"}, "README.md", 0644, 0},
      {kInclude, {"a*c"}, "a*c", 0644, 1},
      {kInclude, {"a*c"}, "abc", 0644, 0},
      {kInclude, {"*"}, "anything", 0644, 1},
      {kInclude, {"*.txt", "*.so"}, "libc.so", 0644, 1},
      // masks that reject (any other "Mask Type", or none)
      {0, {"*.so"}, "libc.so", 0644, 0},
      {0, {"*.so"}, "libc.so.6", 0644, 1},
      {0x08, {"*.so"}, "libc.so", 0644, 0},
      {0, {"*"}, "x", 0644, 0},
      // "Exec": one of the three execute bits is enough
      {kExec, {}, "f", 0644, 0},
      {kExec, {}, "f", 0744, 1},
      {kExec, {}, "f", 0654, 1},
      {kExec, {}, "f", 0645, 1},
      {kExec | kInclude, {"*"}, "f", 0644, 0},
      {kExec | kInclude, {"*"}, "f", 0755, 1},
      {kExec, {"*.so"}, "libc.so", 0755, 0},
      {kExec | kInclude, {"*.so"}, "ls", 0755, 0},
  };
  for (const FileCase &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " opt " + std::to_string(c.opt) + " mode " +
                 std::to_string(c.mode));
    ListsCtx ctx(0, c.opt, {}, {}, c.masks);
    ASSERT_TRUE(ctx.ok);
    EXPECT_EQ(c.want, file_ok(c.name, c.mode));
  }
}

// The "Exec" test on the status of real files, taken without following
// links, as the walker hands it over.
TEST(ScanFilterFile, ExecOnRealModes) {
  tio::TempDir tmp("ssinv_filters");
  fs::path dir = tmp.path();
  const struct {
    mode_t mode;
    int want;
  } files[] = {{0644, 0}, {0744, 1}, {0654, 1}, {0645, 1}, {0600, 0}, {0111, 1}};
  ListsCtx ctx(0, kExec, {}, {}, {});
  ASSERT_TRUE(ctx.ok);
  for (const auto &f : files) {
    char name[16];
    snprintf(name, sizeof name, "m%04o", (unsigned)f.mode);
    fs::path p = dir / name;
    std::ofstream(p) << "x";
    ASSERT_EQ(0, chmod(p.c_str(), f.mode));
    struct stat st;
    ASSERT_EQ(0, lstat(p.c_str(), &st));
    SCOPED_TRACE(name);
    EXPECT_EQ(f.want, ssinv_fil_query(name, (uint32_t)strlen(name), &st));
  }
}

// The ends-with test takes the name's length from the walker.
TEST(ScanFilterFile, UsesTheGivenLength) {
  ListsCtx ctx(0, kInclude, {}, {}, {"*.so"});
  ASSERT_TRUE(ctx.ok);
  struct stat st {};
  st.st_mode = S_IFREG | 0644;
  EXPECT_EQ(1, ssinv_fil_query("libc.so", 7, &st));
  EXPECT_EQ(0, ssinv_fil_query("libc.so", 6, &st));
}

TEST(ScanFilterOrder, SortAndSearchLikeTheRun) {
  std::vector<std::string> texts = {"b", "B", "a", "\xe9t\xe9", "A", "ab", "", "a\x7f", "a\x80"};
  std::vector<const char *> tbl;
  for (const std::string &t : texts) tbl.push_back(t.c_str());
  qsort(tbl.data(), tbl.size(), sizeof(char *), ssinv_pstrcmp);
  std::vector<std::string> want = texts;
  std::sort(want.begin(), want.end());  // unsigned byte order
  std::vector<std::string> got(tbl.begin(), tbl.end());
  EXPECT_EQ(want, got);
  for (const std::string &t : texts) {
    const char *key = t.c_str();
    auto hit = (const char **)bsearch(&key, tbl.data(), tbl.size(), sizeof(char *), ssinv_pstrcmp);
    ASSERT_NE(nullptr, hit);
    EXPECT_EQ(t, *hit);
  }
  const char *absent = "zz";
  EXPECT_EQ(nullptr, bsearch(&absent, tbl.data(), tbl.size(), sizeof(char *), ssinv_pstrcmp));
  const char *up = "Z", *low = "a";
  EXPECT_LT(ssinv_pstrcmp(&up, &low), 0);
}

}  // namespace
