// Permission cases as an unprivileged user: a child process drops to
// nobody/nogroup and runs the scan of a tree that root prepared, with
// unreadable files, unreadable and untraversable directories. The scan
// must end with 0, report what nobody may see (an unreadable file with
// empty sums) and nothing below what it may not enter. A report folder it
// may not write to, and a signature list it may not read, fail the run.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "ssinv/ssinv.h"
#include "support/cfglist.h"
#include "support/reliab_util.h"

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Runs the scan of cfg in a child that has dropped to nobody; the scan's
// result, or -1 when the privileges could not be dropped.
int scan_as_nobody(CfgList &cfg) {
  pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNogroup) != 0 || setuid(kNobody) != 0) _exit(100);
    _exit(ssInvRunScan(cfg.get()));
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -2;
  return WEXITSTATUS(status) == 100 ? -1 : WEXITSTATUS(status);
}

class Permissions : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to prepare the tree and drop to nobody";
    chmod(tree_.path().c_str(), 0755);
    chmod(out_.path().c_str(), 0777);
    const std::string &t = tree_.path();
    tio::write_file(t + "/open.txt", "anyone\n");
    tio::write_file(t + "/secret.txt", "root only\n");
    chmod((t + "/secret.txt").c_str(), 0600);
    make_dir("locked", 0700, "inside.txt");
    make_dir("listonly", 0744, "a.txt");
    make_dir("passonly", 0711, "b.txt");
    mkdir((t + "/open_dir").c_str(), 0755);
    make_dir("open_dir/deeper", 0755, "c.txt");
  }
  void make_dir(const std::string &rel, mode_t mode, const std::string &file) {
    std::string d = tree_ / rel;
    ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    tio::write_file(d + "/" + file, "hidden\n");
    ASSERT_EQ(chmod(d.c_str(), mode), 0);
  }

  tio::TempDir tree_{"perm"}, out_{"perm-out"};
};

TEST_F(Permissions, UnreadableEntriesAreSkippedNotFatal) {
  CfgList cfg;
  scan_config(cfg, tree_.path(), out_.path());
  int r = scan_as_nobody(cfg);
  if (r == -1) GTEST_SKIP() << "cannot drop privileges to nobody here";
  ASSERT_EQ(r, 0);
  std::vector<FileRow> rows;
  std::string why;
  ASSERT_TRUE(read_file_rows(out_ / "f.mif", &rows, &why)) << why;
  std::set<std::string> got;
  for (const FileRow &row : rows) {
    got.insert(row.full());
    EXPECT_EQ(row.owner, "root");
    if (row.name == "secret.txt") {
      EXPECT_EQ(row.md5, "") << "an unreadable file has empty sums";
      EXPECT_EQ(row.size, "10");
    } else {
      EXPECT_EQ(row.md5.size(), 32u) << row.full();
    }
  }
  std::set<std::string> want = {tree_ / "open.txt", tree_ / "secret.txt",
                                tree_ / "open_dir/deeper/c.txt"};
  EXPECT_EQ(got, want);
}

TEST_F(Permissions, UnwritableReportFolderFailsTheRun) {
  tio::TempDir closed("perm-closed");
  chmod(closed.path().c_str(), 0755);  // root's, not writable by nobody
  CfgList cfg;
  scan_config(cfg, tree_.path(), closed.path());
  int r = scan_as_nobody(cfg);
  if (r == -1) GTEST_SKIP() << "cannot drop privileges to nobody here";
  EXPECT_EQ(r, 1);
  EXPECT_NE(access((closed / "f.mif").c_str(), F_OK), 0);
}

TEST_F(Permissions, UnreadableSignatureListFailsAndRemovesReports) {
  tio::write_file(out_ / "sigs.txt", "0123\n");
  chmod((out_ / "sigs.txt").c_str(), 0600);
  CfgList cfg;
  scan_config(cfg, tree_.path(), out_.path(), {"Basic", "Match"});
  cfg.elem("Sig In", out_ / "sigs.txt");
  int r = scan_as_nobody(cfg);
  if (r == -1) GTEST_SKIP() << "cannot drop privileges to nobody here";
  EXPECT_EQ(r, 1);
  EXPECT_NE(access((out_ / "f.mif").c_str(), F_OK), 0);
  EXPECT_NE(access((out_ / "s.mif").c_str(), F_OK), 0);
}

}  // namespace
