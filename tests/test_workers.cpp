// test_workers.cpp: the file scan with worker threads reading the sums.
// Reports byte for byte those of the scan without workers at every count,
// on a generated tree of mixed sizes and depths and on /usr; a tree churned
// during scans; cancellation at random moments; failed reads, closes and
// thread creations judged by outcome (status, reports, descriptors and
// threads left); malformed counts. Built under ThreadSanitizer as well.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/sys/sssys.h"
#include "ssinv/ssinv.h"
#include "support/cfglist.h"
#include "support/fileio.h"
#include "support/reliab_util.h"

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
  }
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
      EXPECT_EQ(r.report, base.report) << c.count << " " << sums[0];
      EXPECT_EQ(r.st.workers, c.started) << c.count;
      EXPECT_EQ(r.st.workers_failed, 0u);
      EXPECT_EQ(r.st.files_reported, base.st.files_reported);
      EXPECT_EQ(r.st.bytes_checksummed, base.st.bytes_checksummed);
      EXPECT_EQ(r.st.cksum_files_read, base.st.cksum_files_read);
    }
  }
}

// Without checksums the workers take the files' status: the same report.
TEST_F(Workers, MetadataScanTheSameWithWorkers) {
  Result base = scan(tree_.path(), out(), "", {});
  Result r = scan(tree_.path(), out(), "8", {});
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.report, base.report);
  EXPECT_EQ(r.st.workers, 8u);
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
      EXPECT_EQ(r.report, "") << round;
    }
    EXPECT_EQ(tio::open_fds(), fds) << round;
    EXPECT_EQ(threads_settled(tasks), tasks) << round;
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
    EXPECT_EQ(r.report, plain_.report);
    EXPECT_EQ(r.st.workers, uint64_t(std::min(n - 1, 8))) << n;
    EXPECT_EQ(r.st.workers_failed, uint64_t(8 - std::min(n - 1, 8))) << n;
  }
}

TEST_F(Workers, CancellationAtRandomMomentsLeavesNothing) {
  const int fds = tio::open_fds(), tasks = threads_now();
  std::mt19937 rng(11);
  for (int round = 0; round < 20; round++) {
    const int delay_us = static_cast<int>(rng() % 20000);
    std::atomic<bool> done{false};
    std::thread canceller([&] {
      wait_for_walk(done, std::chrono::microseconds(200));
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
      ssinv_cancel_scan();
    });
    Result r = scan(tree_.path(), out(), round % 2 ? "8" : "2");
    done = true;
    canceller.join();
    // A report finished before the request is kept, whole; never a part.
    if (r.rc != 0) {
      EXPECT_EQ(r.st.scan_cancelled, 1u) << round;
    }
    if (r.rc == 0 || !r.report.empty()) {
      EXPECT_EQ(r.report, plain_.report) << round;
    }
    EXPECT_EQ(tio::open_fds(), fds) << round;
    EXPECT_EQ(threads_settled(tasks), tasks) << round;
  }
}

// Few descriptors left: the window holds fewer files open, the workers
// wait for them, and the report is that of the scan without workers.
TEST_F(Workers, FewDescriptorsBindTheFilesInFlight) {
  for (int spare : {6, 12}) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      struct rlimit rl;
      getrlimit(RLIMIT_NOFILE, &rl);
      rl.rlim_cur = static_cast<rlim_t>(tio::open_fds() + spare);
      setrlimit(RLIMIT_NOFILE, &rl);
      Result r = scan(tree_.path(), out(), "8");
      _exit(r.rc == 0 && r.report == plain_.report && r.st.workers == 8 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << spare;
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

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST(WorkersUsr, UsrGivesTheReportOfTheScanWithoutWorkers) {
  TempDir dir("ssinv-wrk-usr");
  Result base = scan("/usr", dir.file("a.mif"), "");
  ASSERT_EQ(base.rc, 0);
  for (const char *n : {"2", "8"}) {
    Result r = scan("/usr", dir.file("b.mif"), n);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.report, base.report) << n;
  }
}
#endif

}  // namespace
