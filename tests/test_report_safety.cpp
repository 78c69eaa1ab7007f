// Reports written as root where others can write: an unprivileged attacker
// (uid 65534) plants links, files, hard links and FIFOs under the report's
// name, in a sticky world-writable folder and in a folder of its own; the
// test plants a device node. The scan must never write through a name it
// did not create, remove anything that is not a regular file, hang, leave
// a torn report at a final name, make a report readable by others, or say
// 0 for a run whose reports are not all complete. Then: discards, one name
// for two reports, the run's own files in its walk, two runs at once, runs
// killed at random moments, and owner names that need escaping.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/sys/sssys.h"
#include "mifread.h"
#include "software/ssInv/ssio_int.h"
#include "ssinv/ssinv.h"
#include "ssinv/ssio.h"
#include "support/cfglist.h"
#include "support/fileio.h"
#include "support/reliab_util.h"
#include "support/report_files.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uid_t kNobody = 65534;
constexpr auto kRunLimit = std::chrono::seconds(20);
const std::string kVictimText = "the victim's own bytes\n";

// A fresh folder under the system temp dir that another user can enter.
struct OpenDir {
  tio::TempDir dir{"ssinv-safe"};
  std::string path = dir.path();
  explicit OpenDir(mode_t mode, uid_t owner = 0) {
    chown(path.c_str(), owner, owner);
    chmod(path.c_str(), mode);
  }
  std::string operator/(const std::string &n) const { return dir / n; }
};

using tio::as_attacker;

struct RunResult {
  int status = -1;  // the library's result; -1 when the run did not end
  bool hung = false;
  ssinv_scan_stats stats{};
};

// One full run in a child (the library is not reentrant and a hang must
// not hang the test), given a time limit; the counters come back by pipe.
RunResult run_child(CfgList &cfg, std::chrono::seconds limit = kRunLimit) {
  int p[2];
  if (pipe(p) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    int r = ssInvRunScan(cfg.get());
    ssinv_scan_stats st;
    ssinv_get_scan_stats(&st, sizeof st);
    ssize_t w = write(p[1], &st, sizeof st);
    _exit(w == sizeof st ? r : 98);
  }
  close(p[1]);
  RunResult res;
  const auto end = Clock::now() + limit;
  int st = 0;
  while (waitpid(pid, &st, WNOHANG) == 0) {
    if (Clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      res.hung = true;
      close(p[0]);
      return res;
    }
    usleep(2000);
  }
  if (read(p[0], &res.stats, sizeof res.stats) != sizeof res.stats) res.stats = {};
  close(p[0]);
  res.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return res;
}

// A small tree to scan, apart from the report folders.
struct Tree {
  tio::TempDir dir{"safe-tree"};
  Tree() {
    tio::write_file(dir / "a", "alpha\n");
    tio::write_file(dir / "b", std::string(5000, 'b'));
    mkdir((dir / "sub").c_str(), 0755);
    tio::write_file(dir / "sub/c", "c");
  }
};

void file_list_config(CfgList &cfg, const std::string &include, const std::string &out) {
  cfg.elem("File Scan").elem("Basic").elem("Md5").elem("Owner");
  cfg.elem("Include Directory", include);
  cfg.elem("File Out", out);
}

// Whether text is a complete file-list report of n rows.
::testing::AssertionResult complete_text(const std::string &text, size_t n) {
  MifReport rep;
  std::string why;
  if (!mif_read_text(text, rep, why)) return ::testing::AssertionFailure() << why;
  const MifGroup *g = rep.group("ORV_Software_Files");
  if (g == nullptr || g->rows.size() != n)
    return ::testing::AssertionFailure() << (g ? g->rows.size() : 0) << " rows";
  return ::testing::AssertionSuccess();
}

// Whether path holds a complete file-list report of n rows.
::testing::AssertionResult complete(const std::string &path, size_t n) {
  MifReport rep;
  std::string why;
  if (!mif_read_file(path, rep, why)) return ::testing::AssertionFailure() << path << ": " << why;
  const MifGroup *g = rep.group("ORV_Software_Files");
  if (g == nullptr || g->rows.size() != n)
    return ::testing::AssertionFailure() << path << ": " << (g ? g->rows.size() : 0) << " rows";
  return ::testing::AssertionSuccess();
}

mode_t mode_of(const std::string &p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0 ? st.st_mode : 0;
}

/* ---- Attacks ------------------------------------------------------------ */

enum class Where { Sticky, AttackerOwned };

class Attack : public ::testing::TestWithParam<Where> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run an attacker";
    if (GetParam() == Where::Sticky)
      shared_ = std::make_unique<OpenDir>(01777);
    else
      shared_ = std::make_unique<OpenDir>(0755, kNobody);
    victim_dir_ = std::make_unique<OpenDir>(0755);
    victim_ = *victim_dir_ / "victim";
    tio::write_file(victim_, kVictimText);
    chmod(victim_.c_str(), 0644);
    final_ = *shared_ / "orvfscan.mif";
  }
  // Whatever happened, the victim is as it was and no temporary file is
  // left behind.
  void TearDown() override {
    if (!shared_) return;
    EXPECT_EQ(tio::read_file(victim_), kVictimText);
    EXPECT_EQ(mode_of(victim_) & 07777, 0644u);
    EXPECT_EQ(report_tmps(shared_->path), std::vector<std::string>{});
  }
  RunResult scan() {
    CfgList cfg;
    file_list_config(cfg, tree_.dir.path(), final_);
    RunResult r = run_child(cfg);
    EXPECT_FALSE(r.hung) << "the run did not end";
    return r;
  }
  // A refused name: the run fails, the name is left as it was.
  void expect_refused(const RunResult &r) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.stats.fil_out_fate, uint64_t(SSINV_REPORT_NOT_CREATED));
    EXPECT_EQ(r.stats.files_seen, 0u);  // refused before the walk
  }
  void expect_report(const RunResult &r) {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.stats.fil_out_fate, uint64_t(SSINV_REPORT_WRITTEN));
    EXPECT_EQ(r.stats.fil_out_rows, 3u);
    EXPECT_TRUE(complete(final_, 3));
    struct stat st;
    ASSERT_EQ(lstat(final_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
  }

  Tree tree_;
  std::unique_ptr<OpenDir> shared_, victim_dir_;
  std::string victim_, final_;
};

TEST_P(Attack, PlantedLinkIsRefusedAndKept) {
  ASSERT_EQ(as_attacker([&] { return symlink(victim_.c_str(), final_.c_str()); }), 0);
  expect_refused(scan());
  EXPECT_TRUE(S_ISLNK(mode_of(final_)));
}

TEST_P(Attack, DanglingLinkIsRefusedToo) {
  std::string target = *victim_dir_ / "would-be-created";
  ASSERT_EQ(as_attacker([&] { return symlink(target.c_str(), final_.c_str()); }), 0);
  expect_refused(scan());
  EXPECT_FALSE(fs::exists(target));
}

TEST_P(Attack, FilePlantedFirstIsReplacedNotWrittenInto) {
  // The attacker keeps its file open to rewrite the inventory afterwards.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(90);
    int fd = open(final_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd < 0) _exit(91);
    if (write(fds[1], "x", 1) != 1) _exit(92);
    char c;
    close(fds[1]);
    pause();  // killed by the test
    (void)c;
    _exit(0);
  }
  close(fds[1]);
  char c;
  ASSERT_EQ(read(fds[0], &c, 1), 1);
  close(fds[0]);
  struct stat planted;
  ASSERT_EQ(lstat(final_.c_str(), &planted), 0);
  expect_report(scan());
  struct stat now;
  ASSERT_EQ(lstat(final_.c_str(), &now), 0);
  EXPECT_NE(now.st_ino, planted.st_ino);
  // Neither readable nor writable for the attacker.
  EXPECT_EQ(
      as_attacker([&] { return open(final_.c_str(), O_RDONLY) < 0 && errno == EACCES ? 0 : 1; }),
      0);
  EXPECT_EQ(
      as_attacker([&] { return open(final_.c_str(), O_WRONLY) < 0 && errno == EACCES ? 0 : 1; }),
      0);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

TEST_P(Attack, HardLinkToTheVictimIsReplacedNotWrittenInto) {
  int made = as_attacker([&] { return link(victim_.c_str(), final_.c_str()) == 0 ? 0 : errno; });
  if (made == EPERM) {
    // fs.protected_hardlinks keeps the attacker from linking a file it
    // does not own; the same entry made by root stands in for a kernel that
    // allows it.
    RecordProperty("hardlink", "refused to uid 65534 by fs.protected_hardlinks; made by root");
    ASSERT_EQ(link(victim_.c_str(), final_.c_str()), 0);
  } else {
    ASSERT_EQ(made, 0);
  }
  expect_report(scan());
  struct stat st;
  ASSERT_EQ(stat(victim_.c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);  // the report took the name, not the file
}

TEST_P(Attack, FifoIsRefusedWithoutWaiting) {
  ASSERT_EQ(as_attacker([&] { return mkfifo(final_.c_str(), 0666); }), 0);
  const auto t0 = Clock::now();
  expect_refused(scan());
  EXPECT_LT(Clock::now() - t0, kRunLimit);
  EXPECT_TRUE(S_ISFIFO(mode_of(final_)));
}

TEST_P(Attack, DeviceNodeIsRefusedAndStays) {
  // A node of the test's own, with the numbers of the full device.
  if (mknod(final_.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
    GTEST_SKIP() << "mknod refused here: " << strerror(errno);
  expect_refused(scan());
  struct stat st;
  ASSERT_EQ(lstat(final_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(st.st_rdev, makedev(1, 7));
}

TEST_P(Attack, DirectoryIsRefusedAndStays) {
  ASSERT_EQ(as_attacker([&] { return mkdir(final_.c_str(), 0777); }), 0);
  expect_refused(scan());
  EXPECT_TRUE(S_ISDIR(mode_of(final_)));
}

// The agent deletes the old report before each run while the attacker
// plants the link again and again.
TEST_P(Attack, LinkSwappedInWhileScansRun) {
  const auto end = Clock::now() + std::chrono::seconds(3);
  pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(90);
    std::string side = final_ + ".planted";
    while (Clock::now() < end + std::chrono::seconds(1)) {
      symlink(victim_.c_str(), side.c_str());
      rename(side.c_str(), final_.c_str());  // fails on a root report in a sticky folder
      symlink(victim_.c_str(), final_.c_str());
    }
    _exit(0);
  }
  int runs = 0, written = 0;
  while (Clock::now() < end && runs < 200) {
    unlink(final_.c_str());
    RunResult r = scan();
    runs++;
    ASSERT_TRUE(r.status == 0 || r.status == 1);
    if (r.status == 0) {
      written++;
      EXPECT_EQ(r.stats.fil_out_fate, uint64_t(SSINV_REPORT_WRITTEN));
    }
    EXPECT_EQ(tio::read_file(victim_), kVictimText) << "run " << runs;
    // A root-owned regular file at the name is always a complete, private
    // report. It is looked at through one descriptor taken without
    // following a link: the attacker may swap the name meanwhile.
    int fd = open(final_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0) {
      std::string text;
      char buf[4096];
      for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
      EXPECT_TRUE(complete_text(text, 3)) << "run " << runs;
      EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    if (fd >= 0) close(fd);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  RecordProperty("runs", std::to_string(runs) + ", written " + std::to_string(written));
  EXPECT_GT(runs, 0);
}

INSTANTIATE_TEST_SUITE_P(Folders, Attack, ::testing::Values(Where::Sticky, Where::AttackerOwned),
                         [](const auto &info) {
                           return info.param == Where::Sticky ? "StickyWorldWritable"
                                                              : "OwnedByAttacker";
                         });

/* ---- Modes -------------------------------------------------------------- */

TEST(ReportMode, PrivateWhateverTheUmask) {
  Tree tree;
  tio::TempDir out("safe-mode");
  for (mode_t um : {mode_t(0), mode_t(022), mode_t(077)}) {
    CfgList cfg;
    scan_config(cfg, tree.dir.path(), out.path(), {"Basic", "Match"});
    tio::write_file(out / "sigs", "");
    cfg.elem("Sig In", out / "sigs");
    mode_t old = umask(um);
    RunResult r = run_child(cfg);
    umask(old);
    ASSERT_EQ(r.status, 0) << um;
    for (const char *n : {"f.mif", "s.mif"})
      EXPECT_EQ(mode_of(out / n) & 07777, 0600u) << n << " umask " << um;
  }
}

/* ---- Discards ----------------------------------------------------------- */

class Discard : public ::testing::Test {
 protected:
  void TearDown() override { ss_sys_reset(); }
  // A run that fails after its report was created: the n-th sync fails
  // after hook ran.
  int failing_run(void (*hook)()) {
    g_hook = hook;
    ss_sys.fsync = [](int) {
      if (g_hook) g_hook();
      return errno = EIO, -1;
    };
    CfgList cfg;
    file_list_config(cfg, tree_.dir.path(), final_);
    int r = ssInvRunScan(cfg.get());
    ss_sys_reset();
    return r;
  }
  static inline void (*g_hook)() = nullptr;
  static inline std::string final_, victim_;

  Tree tree_;
  tio::TempDir out_{"safe-discard"};
  void SetUp() override {
    final_ = out_ / "r.mif";
    victim_ = out_ / "victim";
    tio::write_file(victim_, kVictimText);
    tio::write_file(final_, "the previous report\n");
  }
};

TEST_F(Discard, FailedRunRemovesThePreviousReport) {
  EXPECT_EQ(failing_run(nullptr), 1);
  EXPECT_FALSE(tio::file_exists(final_));
  EXPECT_EQ(report_tmps(out_.path()), std::vector<std::string>{});
  ssinv_scan_stats st;
  ssinv_get_scan_stats(&st, sizeof st);
  EXPECT_EQ(st.fil_out_fate, uint64_t(SSINV_REPORT_DISCARDED));
}

TEST_F(Discard, AReportAnotherRunPutThereMeanwhileStays) {
  EXPECT_EQ(failing_run([] {
              tio::write_file(final_ + ".other", "another run's report\n");
              rename((final_ + ".other").c_str(), final_.c_str());
            }),
            1);
  EXPECT_EQ(tio::read_file(final_), "another run's report\n");
  EXPECT_EQ(report_tmps(out_.path()), std::vector<std::string>{});
}

TEST_F(Discard, ALinkSwappedInMeanwhileIsNotFollowedNorRemoved) {
  EXPECT_EQ(failing_run([] {
              unlink(final_.c_str());
              symlink(victim_.c_str(), final_.c_str());
            }),
            1);
  EXPECT_TRUE(S_ISLNK(mode_of(final_)));
  EXPECT_EQ(tio::read_file(victim_), kVictimText);
}

TEST_F(Discard, AReportNeverCreatedLeavesTheNameAlone) {
  ss_sys.create = [](int, const char *, int, mode_t) { return errno = ENOSPC, -1; };
  CfgList cfg;
  file_list_config(cfg, tree_.dir.path(), final_);
  EXPECT_EQ(ssInvRunScan(cfg.get()), 1);
  ss_sys_reset();
  EXPECT_EQ(tio::read_file(final_), "the previous report\n");
  ssinv_scan_stats st;
  ssinv_get_scan_stats(&st, sizeof st);
  EXPECT_EQ(st.fil_out_fate, uint64_t(SSINV_REPORT_NOT_CREATED));
}

// The rename got through but the folder's sync did not: the run fails, so
// its report does not stay as if it were the result.
TEST_F(Discard, RenamedButNotSyncedIsRemoved) {
  static int syncs;
  syncs = 0;
  ss_sys.fsync = [](int fd) { return ++syncs == 2 ? (errno = EIO, -1) : ss_sys_default.fsync(fd); };
  CfgList cfg;
  file_list_config(cfg, tree_.dir.path(), final_);
  EXPECT_EQ(ssInvRunScan(cfg.get()), 1);
  EXPECT_EQ(syncs, 2);
  EXPECT_FALSE(tio::file_exists(final_));
  EXPECT_EQ(report_tmps(out_.path()), std::vector<std::string>{});
}

// Only the finished file is ever at the final name: the previous report
// stays whole while the scan runs.
TEST_F(Discard, PreviousReportStaysWholeWhileTheScanRuns) {
  g_hook = nullptr;
  static std::string seen;
  seen.clear();
  ss_sys.fsync = [](int fd) {
    if (seen.empty()) seen = tio::read_file(final_);
    return ss_sys_default.fsync(fd);
  };
  CfgList cfg;
  file_list_config(cfg, tree_.dir.path(), final_);
  EXPECT_EQ(ssInvRunScan(cfg.get()), 0);
  EXPECT_EQ(seen, "the previous report\n");
  EXPECT_TRUE(complete(final_, 3));
}

/* ---- One name, two reports ---------------------------------------------- */

TEST(SameName, TwoReportsOfOneRunAreAConfigurationError) {
  Tree tree;
  tio::TempDir out("safe-same");
  ASSERT_EQ(symlink(out.path().c_str(), (out / "via").c_str()), 0);
  struct Case {
    const char *what, *second_elem;
    std::string second;
  } cases[] = {
      {"same text", "Sig Out", out / "x.mif"},
      {"dot in the folder", "Sig Out", out / "./x.mif"},
      {"folder through a link", "Header Out", out / "via/x.mif"},
      {"package report", "Native Out",
       out / ("../" + fs::path(out.path()).filename().string() + "/x.mif")},
  };
  for (const Case &c : cases) {
    CfgList cfg;
    cfg.elem("File Scan").elem("Basic").elem("Match").elem("Header").elem("Native Scan");
    cfg.elem("Include Directory", tree.dir.path());
    cfg.elem("File Out", out / "x.mif");
    cfg.elem(c.second_elem, c.second);
    ssinv_scan_stats st;
    ASSERT_EQ(ssInvRunScan(cfg.get()), 1) << c.what;
    ssinv_get_scan_stats(&st, sizeof st);
    EXPECT_EQ(st.fil_out_fate, uint64_t(SSINV_REPORT_NOT_CREATED)) << c.what;
    EXPECT_EQ(st.dirs_entered, 0u) << c.what;
    EXPECT_EQ(st.packages_reported, 0u) << c.what;
    EXPECT_FALSE(tio::file_exists(out / "x.mif")) << c.what;
    EXPECT_EQ(report_tmps(out.path()), std::vector<std::string>{}) << c.what;
  }
  // Different names in one folder are fine.
  CfgList cfg;
  cfg.elem("File Scan").elem("Basic").elem("Match");
  cfg.elem("Include Directory", tree.dir.path());
  cfg.elem("File Out", out / "x.mif");
  cfg.elem("Sig Out", out / "via/y.mif");
  tio::write_file(out / "sigs", "");
  cfg.elem("Sig In", out / "sigs");
  EXPECT_EQ(ssInvRunScan(cfg.get()), 0);
}

/* ---- The run's own files ------------------------------------------------- */

TEST(OwnFiles, AScanOfItsOwnFolderListsNoneOfItsReports) {
  tio::TempDir dir("safe-own");
  tio::write_file(dir / "data", "data\n");
  CfgList cfg;
  scan_config(cfg, dir.path(), dir.path(), {"Basic", "Md5"});
  // The first run lists its own folder, with no report there before it.
  ASSERT_EQ(ssInvRunScan(cfg.get()), 0);
  for (int run = 0; run < 2; run++) {
    // A scan of / lists its half-written report no more than the one it
    // replaces.
    ASSERT_EQ(ssInvRunScan(cfg.get()), 0);
    std::vector<FileRow> rows;
    std::string why;
    ASSERT_TRUE(read_file_rows(dir / "f.mif", &rows, &why)) << why;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "data");
  }
  // Outside a run the walker lists the reports like any file.
  tio::write_file(dir / "other", "");
  ASSERT_EQ(ssInvRunScan(cfg.get()), 0);
  std::vector<FileRow> rows;
  std::string why;
  ASSERT_TRUE(read_file_rows(dir / "f.mif", &rows, &why)) << why;
  EXPECT_EQ(rows.size(), 2u);
}

/* ---- Two runs at once, runs killed ----------------------------------------- */

TEST(Concurrent, TwoRunsIntoOneFolderBothComplete) {
  Tree tree;
  for (int i = 0; i < 300; i++)
    tio::write_file(tree.dir / ("sub/f" + std::to_string(i)), std::string(i, 'x'));
  tio::TempDir out("safe-two");
  for (int round = 0; round < 5; round++) {
    std::vector<pid_t> kids;
    for (int k = 0; k < 2; k++) {
      pid_t pid = fork();
      if (pid == 0) {
        CfgList cfg;
        file_list_config(cfg, tree.dir.path(), out / "f.mif");
        int r = ssInvRunScan(cfg.get());
        ssinv_scan_stats st;
        ssinv_get_scan_stats(&st, sizeof st);
        _exit(r == 0 && st.fil_out_fate == SSINV_REPORT_WRITTEN && st.fil_out_rows == 303 ? 0 : 1);
      }
      kids.push_back(pid);
    }
    for (pid_t pid : kids) {
      int st = 0;
      waitpid(pid, &st, 0);
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "round " << round;
    }
    EXPECT_TRUE(complete(out / "f.mif", 303)) << "round " << round;
    EXPECT_EQ(report_tmps(out.path()), std::vector<std::string>{});
  }
}

TEST(Killed, FinalNameHoldsTheOldOrTheNewReport) {
  Tree tree;
  for (int i = 0; i < 2000; i++) tio::write_file(tree.dir / ("sub/f" + std::to_string(i)), "v");
  tio::TempDir out("safe-kill");
  CfgList cfg;
  file_list_config(cfg, tree.dir.path(), out / "f.mif");
  ASSERT_EQ(run_child(cfg).status, 0);
  // The time of a whole run, so that the kills land anywhere in it.
  const auto t0 = Clock::now();
  ASSERT_EQ(run_child(cfg).status, 0);
  const long us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
  std::mt19937 rng(12345);
  std::uniform_int_distribution<long> when(0, us + us / 4);
  for (int i = 0; i < 40; i++) {
    pid_t pid = fork();
    if (pid == 0) _exit(ssInvRunScan(cfg.get()));
    usleep(static_cast<useconds_t>(when(rng)));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_TRUE(complete(out / "f.mif", 2003)) << "kill " << i;
    EXPECT_EQ(mode_of(out / "f.mif") & 07777, 0600u);
    // What a killed run leaves is only ever a hidden temporary file.
    for (const std::string &t : report_tmps(out.path())) unlink(t.c_str());
  }
}

/* ---- Owner and group names ------------------------------------------------- */

struct NameCase {
  const char *name;
  bool escaped;  // false: written byte for byte
};

TEST(OwnerNames, EscapedAndReadBack) {
  tio::TempDir out("safe-names");
  const NameCase cases[] = {
      {"ev\"il", true}, {"back\\slash", true},     {"ctl\x01name", true},
      {"\"\\\"", true}, {"plain_user-1.x", false}, {"caf\xc3\xa9", false},
  };
  for (const NameCase &c : cases) {
    CfgList cfg;
    cfg.elem("Basic").elem("Owner");
    cfg.elem("File Out", out / "f.mif");
    ASSERT_EQ(ssio_init(cfg.get()), 0);
    uint32_t dat;
    ASSERT_EQ(ssio_set_dat(&dat), 0);
    ASSERT_EQ(ssio_file_init(), 0);
    char e[] = "";
    ssgen_file_secr secr{const_cast<char *>(c.name), const_cast<char *>(c.name)};
    ssgen_file_head head{e, e, e, e, e, e, e};
    ssgen_file_cksm ck{e, e, e, nullptr};
    const char *id = "0123456789abcdef0123456789abcdef";
    ASSERT_EQ(ssio_file_outp(0xff, 0xff, id, id, id, "/d/", "n", "1", "t", "t", "t", "rw-r--r--",
                             &secr, &head, &ck),
              0);
    ASSERT_EQ(ssio_file_rstr(), 0);
    ssio_rstr(cfg.get());
    std::vector<FileRow> rows;
    std::string why;
    ASSERT_TRUE(read_file_rows(out / "f.mif", &rows, &why)) << c.name << ": " << why;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].owner, c.name);
    EXPECT_EQ(rows[0].group, c.name);
    std::string raw = tio::read_file(out / "f.mif");
    EXPECT_EQ(raw.find(std::string("\"") + c.name + "\",\"" + c.name + "\"") != std::string::npos,
              !c.escaped)
        << c.name;
  }
}

// The name comes from a private user and group database: files of our own
// bound over the system's, in a mount namespace of a child.
TEST(OwnerNames, FromAPrivateUserDatabase) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  tio::TempDir dir("safe-nss");
  mkdir((dir / "tree").c_str(), 0755);
  tio::write_file(dir / "tree/owned", "x");
  ASSERT_EQ(chown((dir / "tree/owned").c_str(), 4242, 4242), 0);
  const std::string user = "ev\"il\\user", group = "gr\"p\\x";
  tio::write_file(dir / "passwd",
                  tio::read_file("/etc/passwd") + user + ":x:4242:4242::/:/bin/false\n");
  tio::write_file(dir / "group", tio::read_file("/etc/group") + group + ":x:4242:\n");
  pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0) _exit(77);
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
    if (mount((dir / "passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0) _exit(77);
    if (mount((dir / "group").c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0) _exit(77);
    CfgList cfg;
    cfg.elem("File Scan").elem("Basic").elem("Owner").elem("Group");
    cfg.elem("Include Directory", dir / "tree");
    cfg.elem("File Out", dir / "f.mif");
    _exit(ssInvRunScan(cfg.get()));
  }
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  if (WEXITSTATUS(st) == 77) GTEST_SKIP() << "no private mount namespace here";
  ASSERT_EQ(WEXITSTATUS(st), 0);
  std::vector<FileRow> rows;
  std::string why;
  ASSERT_TRUE(read_file_rows(dir / "f.mif", &rows, &why)) << why;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].owner, user);
  EXPECT_EQ(rows[0].group, group);
}

}  // namespace
