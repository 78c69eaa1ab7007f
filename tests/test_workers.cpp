// test_workers.cpp: the file scan with worker threads taking the files'
// status, reading their sums and reading directories ahead. Reports and
// counters those of the scan without workers at every count, on a generated
// tree of mixed sizes and depths and on /usr; a tree churned during scans;
// cancellation at random moments; failed reads, closes, status calls, opens
// and thread creations judged by outcome (status, reports, descriptors and
// threads left); an excluded tree never read ahead; directories listed
// ahead, swapped by an unprivileged user meanwhile, and failures of the
// walker's directory calls; malformed counts; names whole, cut and invalid
// in a UTF-8 and a Latin-1 locale. Built under ThreadSanitizer as well.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/sys/sssys.h"
#include "software/ssGen/listing_ahead.h"
#include "ssinv/ssinv.h"
#include "support/cfglist.h"
#include "support/fileio.h"
#include "support/reliab_util.h"
#include "support/locales.h"
#include "support/same_text.h"

namespace {

using tio::TempDir;

struct Result {
  int rc;
  ssinv_scan_stats st;
  std::string report;
};

Result scan(const std::string &root, const std::string &out, const std::string &workers,
            const std::vector<std::string> &sums = {"Quick", "Crc32", "Md5"}) {
  CfgList cfg;
  cfg.elem("File Scan").elem("Basic").elem("Include Directory", root);
  for (const std::string &s : sums) cfg.elem(s);
  if (!workers.empty()) cfg.elem("Worker Threads", workers);
  cfg.elem("File Out", out);
  Result r;
  r.rc = ssInvRunScan(cfg.get());
  ssinv_get_scan_stats(&r.st, sizeof r.st);
  r.report = tio::read_file(out);
  unlink(out.c_str());
  return r;
}

// Folders three deep, files from empty to a few block reads long, around
// the quick sum's and the read buffers' edges.
void make_tree(const std::string &root) {
  const size_t sizes[] = {0, 1, 511, 512, 513, 4096, 65535, 65536, 65537, 200000, 1 << 20};
  unsigned seed = 1;
  for (int a = 0; a < 4; a++) {
    std::string da = root + "/d" + std::to_string(a);
    mkdir(da.c_str(), 0755);
    for (int b = 0; b < 3; b++) {
      std::string db = da + "/e" + std::to_string(b);
      mkdir(db.c_str(), 0755);
      for (size_t i = 0; i < std::size(sizes); i++, seed++)
        tio::write_file(db + "/f" + std::to_string(i),
                        tio::noise(sizes[(i + a + b) % std::size(sizes)], seed));
    }
    for (int i = 0; i < 20; i++, seed++)
      tio::write_file(da + "/s" + std::to_string(i), tio::noise(seed % 3000, seed));
    // Entries that are passed over, among the files.
    symlink("s0", (da + "/l0").c_str());
    symlink("e0", (da + "/l1").c_str());
    mkfifo((da + "/p0").c_str(), 0644);
  }
}

// Every counter but the workers' own.
void expect_same_counts(const ssinv_scan_stats &a, const ssinv_scan_stats &b,
                        const std::string &what) {
#define SAME_COUNT(ID, field, text)                  \
  if (std::string_view(#field).rfind("workers", 0) != 0) { \
    EXPECT_EQ(a.field, b.field) << #field << " " << what;  \
  }
  SSINV_SCAN_STATS(SAME_COUNT)
#undef SAME_COUNT
}

int threads_now() {
  int n = 0;
  DIR *d = opendir("/proc/self/task");
  if (d == nullptr) return -1;
  while (struct dirent *e = readdir(d))
    if (e->d_name[0] != '.') n++;
  closedir(d);
  return n;
}

// The threads of this process once those that were joined have left: a
// joined thread may still be listed for a moment while the kernel ends it.
int threads_settled(int want) {
  int n = threads_now();
  for (int i = 0; i < 200 && n > want; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    n = threads_now();
  }
  return n;
}

class Workers : public ::testing::Test {
 protected:
  void SetUp() override {
    make_tree(tree_.path());
    plain_ = scan(tree_.path(), out(), "");
    ASSERT_EQ(plain_.rc, 0);
    ASSERT_GT(plain_.st.files_reported, 100u);
  }
  void TearDown() override { ss_sys = ss_sys_default; }
  std::string out() const { return dir_.file("files.mif"); }
  // Adds n files of over 9 MiB, long enough to be hashed ahead, and waits
  // until they have not changed for 2 s, as that asks; the scan without
  // workers of the tree then.
  Result with_long_files(int n, unsigned seed) {
    for (int i = 0; i < n; i++)
      tio::write_file(tree_.path() + "/d" + std::to_string(i) + "/long",
                      tio::noise((9 << 20) + i, seed + i));
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    return scan(tree_.path(), out(), "");
  }

  TempDir tree_{"ssinv-wrk-tree"}, dir_{"ssinv-wrk-out"};
  Result plain_;
};

TEST_F(Workers, ReportsAreThoseOfTheScanWithoutWorkersAtEveryCount) {
  EXPECT_EQ(plain_.st.workers, 0u);
  const struct {
    const char *count;
    uint64_t started;
  } cases[] = {{"0", 0}, {"1", 1}, {"2", 2}, {"8", 8}, {"64", 32}};
  for (const auto &c : cases) {
    for (const std::vector<std::string> &sums :
         {std::vector<std::string>{"Quick", "Crc32", "Md5"}, {"Md5"}, {"Crc32"}, {"Quick"}}) {
      Result base = scan(tree_.path(), out(), "", sums);
      Result r = scan(tree_.path(), out(), c.count, sums);
      ASSERT_EQ(r.rc, 0) << c.count;
      EXPECT_SAME_TEXT(r.report, base.report) << c.count << " " << sums[0];
      EXPECT_EQ(r.st.workers, c.started) << c.count;
      EXPECT_EQ(r.st.workers_failed, 0u);
      expect_same_counts(r.st, base.st, std::string(c.count) + " " + sums[0]);
    }
  }
}

// On two CPUs one worker and the walk's thread spin while they wait, more
// block at once: the report and counters those of the scan without
// workers either way, each count in a child bound to two of our CPUs.
TEST_F(Workers, TwoCpusGiveTheReportOfTheScanWithoutWorkers) {
  cpu_set_t mine, two;
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  CPU_ZERO(&two);
  for (int c = 0; c < CPU_SETSIZE && CPU_COUNT(&two) < 2; c++)
    if (CPU_ISSET(c, &mine)) CPU_SET(c, &two);
  for (const char *n : {"1", "2", "8"}) {
    for (const std::vector<std::string> &sums :
         {std::vector<std::string>{"Quick", "Crc32", "Md5"}, {}}) {
      const Result base = scan(tree_.path(), out(), "", sums);
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        if (sched_setaffinity(0, sizeof two, &two) != 0) _exit(2);
        const Result r = scan(tree_.path(), out(), n, sums);
        EXPECT_EQ(r.rc, 0);
        EXPECT_SAME_TEXT(r.report, base.report);
        EXPECT_EQ(r.st.workers, std::stoul(n));
        expect_same_counts(r.st, base.st, n);
        _exit(HasFailure() ? 1 : 0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << n << " workers, " << sums.size() << " sums, status " << status;
    }
  }
}

// Without checksums the workers take the files' status: the same report
// and counters, links and FIFOs passed over as without them.
TEST_F(Workers, MetadataScanTheSameWithWorkers) {
  Result base = scan(tree_.path(), out(), "", {});
  ASSERT_EQ(base.st.links_skipped, 8u);
  ASSERT_EQ(base.st.special_skipped, 4u);
  for (const char *n : {"1", "2", "8", "64"}) {
    Result r = scan(tree_.path(), out(), n, {});
    ASSERT_EQ(r.rc, 0);
    EXPECT_SAME_TEXT(r.report, base.report) << n;
    EXPECT_GT(r.st.workers, 0u);
    expect_same_counts(r.st, base.st, n);
  }
}

TEST_F(Workers, MalformedCountsFailTheRunBeforeAnyReport) {
  for (const char *v : {"-1", "257", "1000000000000", "8 ", " 8", "+8", "0x10", "eight"}) {
    Result r = scan(tree_.path(), out(), v);
    EXPECT_EQ(r.rc, 1) << '"' << v << '"';
    EXPECT_EQ(access(out().c_str(), F_OK), -1) << v;
  }
  EXPECT_EQ(scan(tree_.path(), out(), "256").rc, 0);
}

std::atomic<int> fail_at{0}, calls{0};

ssize_t failing_read(int fd, void *b, size_t n) {
  if (++calls == fail_at) return errno = EIO, -1;
  return ss_sys_default.read(fd, b, n);
}
int failing_close(int fd) {
  int rc = ss_sys_default.close(fd);
  if (++calls == fail_at) return errno = EIO, -1;
  return rc;
}
int failing_create(pthread_t *t, const pthread_attr_t *a, void *(*fn)(void *), void *arg) {
  if (++calls >= fail_at) return EAGAIN;
  return ss_sys_default.thread_create(t, a, fn, arg);
}

// A failed read leaves one file's sums empty and the run sound; a failed
// close fails the run and discards the report; either way nothing stays.
TEST_F(Workers, FailuresEndAsWithoutWorkers) {
  const int fds = tio::open_fds(), tasks = threads_now();
  std::mt19937 rng(7);
  for (int round = 0; round < 12; round++) {
    const bool reads = round % 2 == 0;
    calls = 0;
    fail_at = 1 + static_cast<int>(rng() % 100);
    ss_sys = ss_sys_default;
    if (reads)
      ss_sys.read = failing_read;
    else
      ss_sys.close = failing_close;
    Result r = scan(tree_.path(), out(), round % 4 < 2 ? "8" : "3");
    ss_sys = ss_sys_default;
    if (reads) {
      EXPECT_EQ(r.rc, 0) << round;
      EXPECT_EQ(r.st.cksum_unreadable, 1u) << round;
      EXPECT_EQ(r.st.files_reported, plain_.st.files_reported);
    } else {
      EXPECT_EQ(r.rc, 1) << round;
      EXPECT_EQ(r.st.fil_out_fate, uint64_t(SSINV_REPORT_DISCARDED)) << round;
      EXPECT_SAME_TEXT(r.report, "") << round;
    }
    EXPECT_EQ(tio::open_fds(), fds) << round;
    EXPECT_EQ(threads_settled(tasks), tasks) << round;
  }
}

// Failures tied to the files of one name, so that they hit the same files
// whichever thread and order the calls come in; off_main: only on the
// workers' threads.
const char *fail_name = "";
int fail_errno = 0;
bool fail_off_main = false;
bool named(const char *path) {
  return strcmp(path, fail_name) == 0 && (!fail_off_main || gettid() != getpid());
}
int failing_openat(int dirfd, const char *path, int flags, mode_t mode) {
  if (named(path)) return errno = fail_errno, -1;
  return ss_sys_default.openat(dirfd, path, flags, mode);
}
int failing_fstatat(int dirfd, const char *path, struct stat *st, int flags) {
  if (named(path)) return errno = fail_errno, -1;
  return ss_sys_default.fstatat(dirfd, path, st, flags);
}

// A file whose status cannot be taken (gone, or refused), that cannot be
// opened, or that a worker finds no descriptor for: with workers, the run
// ends exactly as without them.
TEST_F(Workers, FailuresOfSomeFilesEndAsWithoutWorkers) {
  const int fds = tio::open_fds(), tasks = threads_now();
  const struct {
    bool stat;
    int err;
    bool off_main;
    int rc;
  } cases[] = {{true, ENOENT, false, 0},  {true, EACCES, false, 0},
               {false, EACCES, false, 0}, {false, ENOENT, false, 0},
               {false, EMFILE, true, 0},  {false, ENFILE, true, 0},
               {false, EMFILE, false, 1}};
  for (const auto &c : cases) {
    Result r[2];
    for (int i = 0; i < 2; i++) {
      ss_sys = ss_sys_default;
      if (c.stat)
        ss_sys.fstatat = failing_fstatat;
      else
        ss_sys.openat = failing_openat;
      fail_name = "f3";  // one in each folder three deep
      fail_errno = c.err;
      fail_off_main = c.off_main;
      r[i] = scan(tree_.path(), out(), i == 0 ? "" : "8");
      ss_sys = ss_sys_default;
    }
    const std::string what = std::string(c.stat ? "status " : "open ") + strerror(c.err);
    EXPECT_EQ(r[1].rc, c.rc) << what;
    EXPECT_EQ(r[1].rc, r[0].rc) << what;
    EXPECT_SAME_TEXT(r[1].report, r[0].report) << what;
    if (c.rc == 0) expect_same_counts(r[1].st, r[0].st, what);
    if (c.off_main) {
      EXPECT_SAME_TEXT(r[1].report, plain_.report) << what;
    }
    EXPECT_EQ(tio::open_fds(), fds) << what;
    EXPECT_EQ(threads_settled(tasks), tasks) << what;
  }
}

// A page cache that seems cold (reads that would wait) or that cannot say
// (no such reads): the files are announced to the kernel, or simply read,
// and the report is the same, with workers and without.
std::atomic<int> nowait_calls{0}, advised{0};
int nowait_errno = EAGAIN;
ssize_t cold_nowait(int fd, void *b, size_t n) {
  if (nowait_calls++ % 2 == 0) return errno = nowait_errno, -1;
  return ss_sys_default.read_nowait(fd, b, n);
}
int counted_fadvise(int fd, off_t off, off_t len, int advice) {
  advised++;
  return ss_sys_default.fadvise(fd, off, len, advice);
}

TEST_F(Workers, ColdOrSilentCachesKeepTheReport) {
  for (int err : {EAGAIN, EOPNOTSUPP}) {
    for (const char *n : {"", "8"}) {
      nowait_calls = advised = 0;
      nowait_errno = err;
      ss_sys.read_nowait = cold_nowait;
      ss_sys.fadvise = counted_fadvise;
      Result r = scan(tree_.path(), out(), n);
      ss_sys = ss_sys_default;
      const std::string what = std::string(strerror(err)) + " workers " + n;
      ASSERT_EQ(r.rc, 0) << what;
      EXPECT_SAME_TEXT(r.report, plain_.report) << what;
      EXPECT_GT(nowait_calls.load(), 0) << what;
      if (err == EAGAIN) {
        EXPECT_GT(advised.load(), 0) << what;
      } else {
        // Given up at the first answer, but by workers already asking.
        EXPECT_LE(nowait_calls.load(), *n ? 16 : 1) << what;
      }
    }
  }
}

TEST_F(Workers, ThreadsThatCannotBeCreatedLeaveFewer) {
  for (int n : {1, 3, 9}) {
    calls = 0;
    fail_at = n;
    ss_sys.thread_create = failing_create;
    Result r = scan(tree_.path(), out(), "8");
    ss_sys = ss_sys_default;
    ASSERT_EQ(r.rc, 0);
    EXPECT_SAME_TEXT(r.report, plain_.report);
    EXPECT_EQ(r.st.workers, uint64_t(std::min(n - 1, 8))) << n;
    EXPECT_EQ(r.st.workers_failed, uint64_t(8 - std::min(n - 1, 8))) << n;
  }
}

// Scans of tree cancelled at random moments: a report finished before the
// request is kept whole (that of plain), never a part; no descriptor or
// thread is left.
void expect_cancellations_leave_nothing(const std::string &tree, const std::string &out,
                                        const std::string &plain, int max_delay_us) {
  const int fds = tio::open_fds(), tasks = threads_now();
  std::mt19937 rng(11);
  for (int round = 0; round < 20; round++) {
    const int delay_us = static_cast<int>(rng() % max_delay_us);
    std::atomic<bool> done{false};
    std::thread canceller([&] {
      wait_for_walk(done, std::chrono::microseconds(200));
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
      ssinv_cancel_scan();
    });
    Result r = scan(tree, out, round % 2 ? "8" : "2");
    done = true;
    canceller.join();
    if (r.rc != 0) {
      EXPECT_EQ(r.st.scan_cancelled, 1u) << round;
    }
    if (r.rc == 0 || !r.report.empty()) {
      EXPECT_SAME_TEXT(r.report, plain) << round;
    }
    EXPECT_EQ(tio::open_fds(), fds) << round;
    EXPECT_EQ(threads_settled(tasks), tasks) << round;
  }
}

TEST_F(Workers, CancellationAtRandomMomentsLeavesNothing) {
  expect_cancellations_leave_nothing(tree_.path(), out(), plain_.report, 20000);
}

// Long files are hashed ahead while the walk goes on (once they have not
// changed for 2 s): cancelled meanwhile, the same.
TEST_F(Workers, CancellationWhileLongFilesAreHashedAheadLeavesNothing) {
  const Result plain = with_long_files(4, 900);
  ASSERT_EQ(plain.rc, 0);
  expect_cancellations_leave_nothing(tree_.path(), out(), plain.report, 60000);
}

// Few descriptors left: the window holds fewer files open, the workers
// wait for them, and the report is that of the scan without workers. A
// host with many descriptors of its own open leaves the window a share of
// its limit far above what is free; with over a thousand, long files are
// also looked for and hashed ahead, which takes descriptors too.
TEST_F(Workers, FewDescriptorsBindTheFilesInFlight) {
  const Result plain = with_long_files(2, 700);
  ASSERT_EQ(plain.rc, 0);
  struct rlimit lim;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  for (int host_fds : {0, 200, 1020}) {
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < rlim_t(host_fds + 64)) continue;
    for (int spare : {6, 12, 40, 150}) {
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        struct rlimit rl = lim;
        rl.rlim_cur = static_cast<rlim_t>(host_fds + 64);
        setrlimit(RLIMIT_NOFILE, &rl);
        for (int i = 0; i < host_fds; i++) dup(0);
        rl.rlim_cur = static_cast<rlim_t>(tio::open_fds() + spare);
        setrlimit(RLIMIT_NOFILE, &rl);
        for (int round = 0; round < 5; round++) {
          Result r = scan(tree_.path(), out(), "8");
          if (r.rc != 0 || r.report != plain.report || r.st.workers != 8) {
            fprintf(stderr, "round %d: rc %d, workers %u, report %s\n", round, r.rc,
                    static_cast<unsigned>(r.st.workers),
                    r.report == plain.report ? "the same" : "different");
            _exit(1);
          }
        }
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << "spare " << spare << ", host's own " << host_fds;
    }
  }
}

// Files rewritten, replaced by links and FIFOs, while scans with workers
// run: no link followed, no FIFO opened, and every sum in a report is that
// of one of the contents the file ever had (or empty).
TEST_F(Workers, ChurnedTreeGivesOnlySumsOfContentThatExisted) {
  const std::string hot = tree_.path() + "/hot";
  mkdir(hot.c_str(), 0755);
  const std::string versions[] = {tio::noise(70000, 1001), tio::noise(70000, 1002),
                                  tio::noise(10, 1003)};
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    for (unsigned i = 0; !stop && i < 200000; i++) {
      std::string f = hot + "/c" + std::to_string(i % 8);
      std::string tmp = f + ".t";
      unlink(tmp.c_str());
      switch (i % 5) {
        case 3:
          symlink("/etc/shadow", tmp.c_str());
          break;
        case 4:
          mkfifo(tmp.c_str(), 0644);
          break;
        default:
          tio::write_file(tmp, versions[i % 3]);
      }
      rename(tmp.c_str(), f.c_str());
    }
  });
  // A file caught between its creation and its write is empty.
  std::vector<std::string> sums{tio::md5_hex("")};
  for (const std::string &v : versions) sums.push_back(tio::md5_hex(v));
  for (int round = 0; round < 6; round++) {
    Result r = scan(tree_.path(), out(), "8", {"Md5"});
    EXPECT_EQ(r.rc, 0);
    // Rows of hot/ end in the MD5 field: empty when the file changed.
    size_t at = 0;
    int rows = 0;
    while ((at = r.report.find("/hot/\",\"c", at)) != std::string::npos) {
      size_t end = r.report.find("\"}", at);
      ASSERT_NE(end, std::string::npos);
      size_t start = r.report.rfind('"', end - 1) + 1;
      std::string md5 = r.report.substr(start, end - start);
      at = end;
      rows++;
      bool known = md5.empty() || std::find(sums.begin(), sums.end(), md5) != sums.end();
      EXPECT_TRUE(known) << md5;
    }
    EXPECT_GT(rows, 0);
  }
  stop = true;
  churn.join();
}

// A tree deeper than the walk goes, a few files at every level: the
// workers hold every level's directory at once, and the reports and
// counters are those of the scan without them.
TEST(WorkersDeep, EveryLevelHeldAtOnceGivesTheSameReport) {
  TempDir t("ssinv-wrk-deep"), o("ssinv-wrk-deep-out");
  std::string d = t.path();
  for (int level = 0; level < 140; level++) {
    d += "/d";
    ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    for (int i = 0; i < 3; i++)
      tio::write_file(d + "/f" + std::to_string(i), tio::noise(size_t(level) * 100 + i, level));
  }
  for (const std::vector<std::string> &sums :
       {std::vector<std::string>{}, std::vector<std::string>{"Quick", "Crc32", "Md5"}}) {
    Result base = scan(t.path(), o / "f.mif", "", sums);
    ASSERT_EQ(base.rc, 0);
    ASSERT_GT(base.st.dirs_depth, 0u);
    Result r = scan(t.path(), o / "f.mif", "8", sums);
    ASSERT_EQ(r.rc, 0);
    EXPECT_SAME_TEXT(r.report, base.report) << sums.size();
    expect_same_counts(r.st, base.st, std::to_string(sums.size()));
  }
}

// Directories read ahead are only those the walk enters: an excluded one
// is never read, which its access time shows (a read sets one that old).
TEST(WorkersReadAhead, AnExcludedTreeIsNeverRead) {
  TempDir t("ssinv-wrk-excl"), o("ssinv-wrk-excl-out");
  const std::vector<std::string> dirs = {"keep", "keep/skip", "a", "a/b", "a/b/skip",
                                         "a/b/skip/c"};
  for (const std::string &d : dirs) {
    mkdir((t / d).c_str(), 0755);
    tio::write_file(t / (d + "/f"), "x");
  }
  const struct timespec old[2] = {{946684800, 0}, {0, UTIME_OMIT}};  // 2000-01-01
  for (const std::string &d : dirs) utimensat(AT_FDCWD, (t / d).c_str(), old, 0);
  CfgList cfg;
  cfg.elem("File Scan").elem("Basic").elem("Include Directory", t.path());
  cfg.elem("Exclude Directory", "*/skip").elem("Worker Threads", "8");
  cfg.elem("File Out", o / "f.mif");
  ASSERT_EQ(ssInvRunScan(cfg.get()), 0);
  EXPECT_EQ(tio::read_file(o / "f.mif").find("/skip/"), std::string::npos);
  auto atime = [&](const std::string &d) {
    struct stat st;
    return stat((t / d).c_str(), &st) == 0 ? st.st_atim.tv_sec : -1;
  };
  if (atime("keep") == old[0].tv_sec) GTEST_SKIP() << "reads keep no access time here";
  for (const char *d : {"keep/skip", "a/b/skip", "a/b/skip/c"})
    EXPECT_EQ(atime(d), old[0].tv_sec) << d;
}

// Sets LC_ALL, which the run takes up, for a scope.
class EnvLocale {
 public:
  explicit EnvLocale(const char *name) {
    const char *old = getenv("LC_ALL");
    had_ = old != nullptr;
    if (had_) saved_ = old;
    setenv("LC_ALL", name, 1);
  }
  ~EnvLocale() {
    if (had_)
      setenv("LC_ALL", saved_.c_str(), 1);
    else
      unsetenv("LC_ALL");
  }

 private:
  bool had_;
  std::string saved_;
};

// Names whole, cut and invalid in UTF-8 (and Latin-1 text) in folders
// named so too, with times that need the slow text, three equal times,
// set-id bits and mode bits that differ: the values each worker makes for
// its files, and the escaping of the rows, as without workers in a UTF-8
// and a Latin-1 locale.
void make_named_tree(const std::string &root) {
  const char *names[] = {"\xe6\x97\xa5\xe6\x9c\xac", "caf\xc3\xa9", "a\xe6\x97",
                         "\xff\xfe\x80", "\xe9t\xe9", "q\"b\\s\x01", "plain"};
  const mode_t modes[] = {0644, 04755, 02711, 01777, 0400};
  const time_t times[] = {0, 1700000000, 253402300800 + 86400, -86400 * 400, 1000000000};
  int k = 0;
  for (const char *d : names) {
    std::string dir = root + "/" + d;
    mkdir(dir.c_str(), 0755);
    for (int i = 0; i < 60; i++, k++) {
      std::string f = dir + "/" + names[(i + k) % std::size(names)] + std::to_string(i);
      tio::write_file(f, tio::noise(static_cast<size_t>(k % 700), static_cast<unsigned>(k)));
      chmod(f.c_str(), modes[k % std::size(modes)]);
      struct timespec ts[2] = {{times[k % std::size(times)], 0},
                               {times[(k + 1) % std::size(times)], 0}};
      // Now, which the change time takes too: three equal times.
      if (k % 7 == 0) ts[0].tv_nsec = ts[1].tv_nsec = UTIME_NOW;
      utimensat(AT_FDCWD, f.c_str(), ts, 0);
    }
  }
}

TEST(WorkersNames, MultibyteNamesGiveTheReportOfTheScanWithoutWorkersInEachLocale) {
  std::string why;
  if (!ensure_locale("en_US.ISO-8859-1", "en_US", "ISO-8859-1", &why)) GTEST_SKIP() << why;
  TempDir tree("ssinv-wrk-names"), dir("ssinv-wrk-names-out");
  make_named_tree(tree.path());
  for (const char *loc : {"C.UTF-8", "en_US.ISO-8859-1"}) {
    EnvLocale env(loc);
    for (const std::vector<std::string> &sums :
         {std::vector<std::string>{"Quick", "Crc32", "Md5"}, {"Md5", "Sha256", "Mode Bits"}}) {
      Result base = scan(tree.path(), dir.file("a.mif"), "0", sums);
      ASSERT_EQ(base.rc, 0) << loc;
      ASSERT_GE(base.st.files_reported, 420u) << loc;
      for (const char *n : {"1", "8", "14", "64"}) {
        Result r = scan(tree.path(), dir.file("b.mif"), n, sums);
        ASSERT_EQ(r.rc, 0) << loc << " " << n;
        EXPECT_SAME_TEXT(r.report, base.report) << loc << " " << n << " " << sums[0];
        expect_same_counts(r.st, base.st, std::string(loc) + " " + n);
      }
    }
  }
}

// "Facts In" gives some files other modes, owners and times: the values
// are then the walker's, as without workers.
TEST(WorkersNames, FactsGiveTheReportOfTheScanWithoutWorkers) {
  TempDir tree("ssinv-wrk-facts"), dir("ssinv-wrk-facts-out");
  make_named_tree(tree.path());
  std::string facts;
  for (int i = 0; i < 60; i += 3)
    facts += std::to_string(04711 + i) + " 1 2 " + std::to_string(-1000 * i) + " " +
             std::to_string(253402300800 + i) + " 7 " + tree.path() + "/plain/plain" +
             std::to_string(i) + '\0';
  tio::write_file(dir.file("facts"), facts);
  auto run = [&](const char *workers) {
    CfgList cfg;
    cfg.elem("File Scan").elem("Basic").elem("Include Directory", tree.path());
    cfg.elem("Md5").elem("Mode Bits").elem("Facts In", dir.file("facts"));
    cfg.elem("Worker Threads", workers).elem("File Out", dir.file("a.mif"));
    Result r;
    r.rc = ssInvRunScan(cfg.get());
    ssinv_get_scan_stats(&r.st, sizeof r.st);
    r.report = tio::read_file(dir.file("a.mif"));
    return r;
  };
  Result base = run("0");
  ASSERT_EQ(base.rc, 0);
  Result plain = scan(tree.path(), dir.file("b.mif"), "0", {"Md5", "Mode Bits"});
  ASSERT_EQ(plain.rc, 0);
  EXPECT_NE(base.report, plain.report) << "the facts are not applied";
  for (const char *n : {"1", "8", "14"}) {
    Result r = run(n);
    ASSERT_EQ(r.rc, 0) << n;
    EXPECT_SAME_TEXT(r.report, base.report) << n;
    expect_same_counts(r.st, base.st, n);
  }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A live tree: anything reading a file under /usr between the scans moves
// its access time, which the workers do not decide.
TEST(WorkersUsr, UsrGivesTheReportOfTheScanWithoutWorkers) {
  TempDir dir("ssinv-wrk-usr");
  Result base = scan("/usr", dir.file("a.mif"), "");
  ASSERT_EQ(base.rc, 0);
  const std::string want = ttext::rows_without(base.report, "File_A_Time");
  for (const char *n : {"2", "8"}) {
    Result r = scan("/usr", dir.file("b.mif"), n);
    ASSERT_EQ(r.rc, 0);
    EXPECT_SAME_TEXT(ttext::rows_without(r.report, "File_A_Time"), want) << n;
  }
}
#endif

// ---- Directories listed ahead ----

// Wide and narrow levels, and one directory whose entries take several
// blocks of the reader, so that later ones are met only as it reads on.
void make_wide_tree(const std::string &root) {
  for (int a = 0; a < 30; a++) {
    std::string da = root + "/w" + std::to_string(a);
    mkdir(da.c_str(), 0755);
    for (int b = 0; b < 8; b++) {
      std::string db = da + "/x" + std::to_string(b);
      mkdir(db.c_str(), 0755);
      tio::write_file(db + "/f", std::to_string(a * 8 + b));
      if (b == 3) symlink(".", (db + "/l").c_str());
    }
  }
  const std::string big = root + "/big";
  mkdir(big.c_str(), 0755);
  for (int i = 0; i < 1500; i++) {
    std::string d = big + "/directory-with-a-long-name-" + std::to_string(i);
    mkdir(d.c_str(), 0755);
    if (i % 7 == 0) tio::write_file(d + "/f", std::to_string(i));
  }
}

// The walker takes most directories from the workers (with sums, from
// enough of them), and the report and every counter are those of the scan
// without workers, at every count.
TEST(WorkersListAhead, DirectoriesTakenFromWorkersGiveTheSameReport) {
  TempDir t("ssinv-wrk-wide"), o("ssinv-wrk-wide-out");
  make_wide_tree(t.path());
  for (const std::vector<std::string> &sums :
       {std::vector<std::string>{}, std::vector<std::string>{"Quick", "Crc32", "Md5"}}) {
    Result base = scan(t.path(), o / "f.mif", "", sums);
    ASSERT_EQ(base.rc, 0);
    EXPECT_EQ(list_ahead_taken_now(), 0u);
    uint64_t taken = 0;
    for (const char *n : {"1", "8", "14", "64"}) {
      Result r = scan(t.path(), o / "f.mif", n, sums);
      ASSERT_EQ(r.rc, 0) << n;
      taken += list_ahead_taken_now();
      // A single worker that reads files is left to read them.
      if (!sums.empty() && std::string_view(n) == "1") {
        EXPECT_EQ(list_ahead_taken_now(), 0u);
      }
      EXPECT_SAME_TEXT(r.report, base.report) << n << " " << sums.size();
      expect_same_counts(r.st, base.st, std::string(n) + " " + std::to_string(sums.size()));
    }
    EXPECT_GT(taken, 100u) << sums.size();
  }
}

int dir_fails_at = 0, dir_calls = 0;
struct dirent *failing_readdir(ss_dir *d) {
  if (++dir_calls == dir_fails_at) return errno = EIO, nullptr;
  return ss_sys_default.readdir(d);
}
ss_dir *failing_fdopendir(int fd) {
  if (++dir_calls == dir_fails_at) return errno = ENOMEM, nullptr;
  return ss_sys_default.fdopendir(fd);
}

// A directory that cannot be opened or read, or whose status cannot be
// taken, failed through the seam: with workers the walker still makes the
// very call that fails, and the run ends as without them.
TEST(WorkersListAhead, DirectoryFailuresInTheSeamReachTheWalker) {
  TempDir t("ssinv-wrk-dfail"), o("ssinv-wrk-dfail-out");
  make_wide_tree(t.path());
  const struct {
    const char *what;
    void (*install)();
  } cases[] = {
      {"open refused", [] { ss_sys.openat = failing_openat, fail_name = "x3", fail_errno = EACCES; }},
      {"open out of descriptors",
       [] { ss_sys.openat = failing_openat, fail_name = "w7", fail_errno = EMFILE; }},
      {"status gone", [] { ss_sys.fstatat = failing_fstatat, fail_name = "x5", fail_errno = ENOENT; }},
      {"read fails", [] { ss_sys.readdir = failing_readdir, dir_fails_at = 200; }},
      {"reader not made", [] { ss_sys.fdopendir = failing_fdopendir, dir_fails_at = 40; }},
  };
  for (const auto &c : cases) {
    Result r[2];
    for (int i = 0; i < 2; i++) {
      ss_sys = ss_sys_default;
      fail_off_main = false;
      dir_calls = 0;
      c.install();
      r[i] = scan(t.path(), o / "f.mif", i == 0 ? "" : "8", {});
      ss_sys = ss_sys_default;
      if (i == 1) {
        EXPECT_EQ(list_ahead_taken_now(), 0u) << c.what;
      }
    }
    EXPECT_EQ(r[1].rc, r[0].rc) << c.what;
    EXPECT_SAME_TEXT(r[1].report, r[0].report) << c.what;
    // A walk that stops drops the files still in flight uncounted.
    if (r[0].rc == 0) expect_same_counts(r[1].st, r[0].st, c.what);
  }
  fail_name = "";
}

// Directories of an unprivileged user's, swapped while workers list them
// ahead of the walker: each in turn for a link to a directory outside the
// tree and for another directory of the tree, and back. Nothing outside
// is ever reported, and every scan completes.
TEST(WorkersListAhead, DirectoriesSwappedByAnotherUserAreNeverFollowedOut) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become uid 65534";
  TempDir t("ssinv-wrk-swap"), o("ssinv-wrk-swap-out");
  ASSERT_EQ(chmod(t.path().c_str(), 0755), 0);
  const std::string hot = t / "tree/hot", outside = t / "outside";
  ASSERT_EQ(mkdir((t / "tree").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  tio::write_file(outside + "/secret", "s");
  ASSERT_EQ(mkdir(hot.c_str(), 0755), 0);
  constexpr int kDirs = 64;
  for (int i = 0; i < kDirs; i++) {
    const std::string d = hot + "/s" + std::to_string(i);
    ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    tio::write_file(d + "/f", "x");
    ASSERT_EQ(chown(d.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(mkdir((hot + "/other").c_str(), 0755), 0);
  tio::write_file(hot + "/other/g", "y");
  for (const char *p : {"", "/other", "/other/g"})
    ASSERT_EQ(chown((hot + p).c_str(), 65534, 65534), 0);
  const pid_t attacker = fork();
  ASSERT_GE(attacker, 0);
  if (attacker == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(90);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const std::string park = hot + "/park", other = hot + "/other";
    for (unsigned i = 0; std::chrono::steady_clock::now() < end; i++) {
      const std::string d = hot + "/s" + std::to_string(i % kDirs);
      if (rename(d.c_str(), park.c_str()) != 0) continue;
      if (i % 2 == 0) {
        symlink(outside.c_str(), d.c_str());
        sched_yield();
        unlink(d.c_str());
      } else {
        rename(other.c_str(), d.c_str());
        sched_yield();
        rename(d.c_str(), other.c_str());
      }
      rename(park.c_str(), d.c_str());
    }
    _exit(0);
  }
  uint64_t taken = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  int round = 0;
  for (; round < 300 && std::chrono::steady_clock::now() < end; round++) {
    Result r = scan(t / "tree", o / "f.mif", "8", round % 3 == 0 ? std::vector<std::string>{"Md5"}
                                                                 : std::vector<std::string>{});
    taken += list_ahead_taken_now();
    ASSERT_EQ(r.rc, 0) << round;
    ASSERT_EQ(r.report.find("secret"), std::string::npos) << round;
    ASSERT_EQ(r.report.find("outside"), std::string::npos) << round;
    EXPECT_GE(r.st.files_reported, 1u) << round;
  }
  kill(attacker, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(attacker, &status, 0), attacker);
  EXPECT_GT(round, 10);
  EXPECT_GT(taken, 0u);
}

}  // namespace
