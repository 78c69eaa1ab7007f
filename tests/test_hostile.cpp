// test_hostile.cpp: file scans under conditions a hostile user or a harsh
// system makes: a 15 TB sparse file, files changed by another thread while
// they are hashed, FIFOs and oversized files as lists, a huge list of short
// lines, and too few descriptors or too little memory. Each case is
// bounded in time, and none may end with 0 while the report lacks a file
// of the tree or holds sums of content that never existed.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include <iostream>

#include "common/sys/sssys.h"
#include "software/ssGen/ssgen_int.h"
#include "software/ssInv/ssio_int.h"
#include "ssinv/scan.h"
#include "support/cfglist.h"
#include "support/host_run.h"
#include "support/reliab_util.h"
#include "support/walker_tree.h"

namespace {

using clk = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

double seconds_since(clk::time_point t0) {
  return std::chrono::duration<double>(clk::now() - t0).count();
}

ssinv_scan_stats stats() {
  ssinv_scan_stats st;
  ssinv_get_scan_stats(&st, sizeof st);
  return st;
}

std::map<std::string, FileRow> rows_of(const std::string &mif) {
  std::vector<FileRow> rows;
  std::string why;
  std::map<std::string, FileRow> m;
  if (!read_file_rows(mif, &rows, &why)) return m;
  for (const FileRow &r : rows) m[r.name] = r;
  return m;
}

// ---- the 15 TB sparse file ---------------------------------------------------

class Sparse : public testing::Test {
 protected:
  void SetUp() override {
    int fd = open((tree_ / "huge").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    if (ftruncate(fd, off_t(15) << 40) != 0) {
      close(fd);
      GTEST_SKIP() << "this file system takes no 15 TB file: " << strerror(errno);
    }
    close(fd);
    tio::write_file(tree_ / "small", "small");
  }
  tio::TempDir tree_{"sparse"}, out_{"sparse-out"};
};

// Only cancellation ends the hashing of 15 TB of zeros in a test's time.
TEST_F(Sparse, CancelledFromAnotherThreadEndsWithoutReport) {
  CfgList cfg;
  scan_config(cfg, tree_.path(), out_.path());
  std::thread canceller([] {
    // Until the reading has begun: a request before the call is dropped.
    for (int i = 0;
         i < 2000 && stats().bytes_checksummed == 0 && ssgen_stat_get(SSGEN_ST_FILES_SEEN) == 0;
         i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ssinv_cancel_scan();
  });
  const auto t0 = clk::now();
  EXPECT_EQ(ssInvRunScan(cfg.get()), 1);
  const double took = seconds_since(t0);
  canceller.join();
  EXPECT_LT(took, 30.0);
  EXPECT_EQ(access((out_ / "f.mif").c_str(), F_OK), -1);
  EXPECT_EQ(stats().scan_cancelled, 1u);
}

TEST_F(Sparse, LimitLeavesTheWholeFileSumsEmpty) {
  CfgList cfg;
  scan_config(cfg, tree_.path(), out_.path());
  cfg.elem("Checksum Limit", "1048576");
  const auto t0 = clk::now();
  ASSERT_EQ(ssInvRunScan(cfg.get()), 0);
  EXPECT_LT(seconds_since(t0), 30.0);
  auto rows = rows_of(out_ / "f.mif");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows["huge"].size, std::to_string(15ull << 40));
  const std::string zeros(1024, '\0');
  char q32[9];
  snprintf(q32, sizeof q32, "%08lx",
           crc32(0, reinterpret_cast<const Bytef *>(zeros.data()), uInt(zeros.size())));
  EXPECT_EQ(rows["huge"].q32, q32);
  EXPECT_EQ(rows["huge"].c32, "");
  EXPECT_EQ(rows["huge"].md5, "");
  EXPECT_EQ(rows["small"].md5, walker_test::md5_hex("small"));
  EXPECT_EQ(stats().cksum_limited, 1u);
}

// ---- files changed while they are hashed -------------------------------------

// A second thread changes the file while the reader is between its reads:
// the reader's second read waits for the change to be done, or, where the
// reader holds the file's read lease, for the writer to wait on it (the
// change is then done once the reader gives the lease back).
struct Changer {
  std::mutex mu;
  std::condition_variable cv;
  bool go = false, done = false;
  std::atomic<bool> finished{false};
  std::function<void()> change;
  std::thread th;

  explicit Changer(std::function<void()> c) : change(std::move(c)) {
    th = std::thread([this] {
      std::unique_lock<std::mutex> lk(mu);
      cv.wait(lk, [this] { return go; });
      change();
      done = true;
      finished = true;
      cv.notify_all();
    });
  }
  ~Changer() {
    {
      std::lock_guard<std::mutex> lk(mu);
      go = true;
    }
    cv.notify_all();
    th.join();
  }
  void wait_change(int fd) {
    {
      std::lock_guard<std::mutex> lk(mu);
      go = true;
    }
    cv.notify_all();
    // Not under the lock: the change holds it while it waits on the lease.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!finished.load() && std::chrono::steady_clock::now() < until) {
      if (fcntl(fd, F_GETLEASE) == F_UNLCK) return;  // a break is pending
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

Changer *g_changer;
int g_reads;

ssize_t read_then_change(int fd, void *b, size_t n) {
  if (++g_reads == 2 && g_changer) g_changer->wait_change(fd);
  return ss_sys_default.read(fd, b, n);
}

struct ChangeCase {
  const char *what;
  void (*change)(const std::string &path);
};

constexpr size_t kBig = 3 * SSGEN_CKSM_BUF + 1000;

class ChangedWhileRead : public testing::TestWithParam<ChangeCase> {};

TEST_P(ChangedWhileRead, SumsAreEmptyAndCounted) {
  tio::TempDir tree("changed"), out("changed-out");
  const std::string path = tree / "f";
  tio::write_file(path, std::string(kBig, 'a'));
  // An old modification time, so that a rewrite within the clock's tick
  // still shows.
  const struct timespec old[2] = {{978307200, 0}, {978307200, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
  tio::write_file(tree / "g", "other");
  CfgList cfg;
  scan_config(cfg, tree.path(), out.path());
  Changer ch([&] { GetParam().change(path); });
  g_changer = &ch;
  g_reads = 0;
  ss_sys.read = read_then_change;
  int r = ssInvRunScan(cfg.get());
  ss_sys_reset();
  g_changer = nullptr;
  ASSERT_EQ(r, 0);
  auto rows = rows_of(out / "f.mif");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows["f"].size, std::to_string(kBig));  // the walk's value
  EXPECT_EQ(rows["f"].md5, "");
  EXPECT_EQ(rows["f"].c32, "");
  EXPECT_EQ(rows["f"].q32, "");
  EXPECT_FALSE(rows["g"].md5.empty());
  EXPECT_EQ(stats().cksum_changed, 1u);
}

INSTANTIATE_TEST_SUITE_P(Changes, ChangedWhileRead,
                         testing::Values(ChangeCase{"grown",
                                                    [](const std::string &p) {
                                                      int fd = open(p.c_str(), O_WRONLY | O_APPEND);
                                                      ASSERT_EQ(write(fd, "more", 4), 4);
                                                      close(fd);
                                                    }},
                                         ChangeCase{"truncated",
                                                    [](const std::string &p) {
                                                      ASSERT_EQ(truncate(p.c_str(), 100), 0);
                                                    }},
                                         ChangeCase{"rewritten",
                                                    [](const std::string &p) {
                                                      int fd = open(p.c_str(), O_WRONLY);
                                                      std::string b(kBig, 'b');
                                                      ASSERT_EQ(pwrite(fd, b.data(), b.size(), 0),
                                                                ssize_t(b.size()));
                                                      close(fd);
                                                    }}),
                         [](const auto &i) { return std::string(i.param.what); });

// ---- lists that could block or swallow memory --------------------------------

class Lists : public testing::Test {
 protected:
  void SetUp() override {
    tio::write_file(tree_ / "a", "a");
    ASSERT_EQ(mkfifo((aux_ / "fifo").c_str(), 0644), 0);
  }
  int run(const std::vector<std::pair<std::string, std::string>> &extra) {
    CfgList cfg;
    scan_config(cfg, tree_.path(), out_.path(), {"Basic", "Match", "Filter"});
    for (const auto &[n, v] : extra) cfg.elem(n, v);
    return ssInvRunScan(cfg.get());
  }
  tio::TempDir tree_{"lists"}, out_{"lists-out"}, aux_{"lists-aux"};
};

TEST_F(Lists, FifoAsEitherListFailsAtOnce) {
  tio::write_file(aux_ / "ok.txt", "x\n");
  walker_test::hang_guard guard(20);
  for (auto [sig, flt] : {std::pair{"fifo", "ok.txt"}, std::pair{"ok.txt", "fifo"}}) {
    const auto t0 = clk::now();
    EXPECT_EQ(run({{"Sig In", aux_ / sig}, {"Filter In", aux_ / flt}}), 1) << sig << flt;
    EXPECT_LT(seconds_since(t0), 5.0);
    EXPECT_EQ(access((out_ / "f.mif").c_str(), F_OK), -1);
  }
}

// A FIFO planted under the default name in the current directory.
TEST_F(Lists, FifoUnderTheDefaultNameFailsAtOnce) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(mkfifo((aux_ / "swsigs.txt").c_str(), 0644), 0);
  tio::write_file(aux_ / "filter.txt", "a\n");
  ASSERT_EQ(chdir(aux_.path().c_str()), 0);
  walker_test::hang_guard guard(20);
  int r = run({});
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(r, 1);
}

int g_list_reads;
TEST_F(Lists, ListAboveTheBoundIsRefusedBeforeReading) {
  const std::string big = aux_ / "big.txt";
  int fd = open(big.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, off_t(SSIO_TXT_MAX) + 1), 0);
  close(fd);
  g_list_reads = 0;
  ss_sys.read = [](int f, void *b, size_t n) {
    ++g_list_reads;
    return ss_sys_default.read(f, b, n);
  };
  char *out = nullptr;
  EXPECT_EQ(ssio_txt_slst(&out, big.c_str()), 1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(g_list_reads, 0);
  ss_sys_reset();
  EXPECT_EQ(run({{"Sig In", big}, {"Filter In", big}}), 1);
  EXPECT_EQ(access((out_ / "f.mif").c_str(), F_OK), -1);
}

// About 200 MB of the shortest lines the lists can hold: the peak stays
// within a small multiple of the list (the text, its pointer table and the
// two-byte seen flags: 1 + 8/4 + 2/4 = 3.5 times for lines of four bytes).
TEST_F(Lists, HugeSignatureListStaysWithinItsMultiple) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' allocator changes every figure";
  const std::string sigs = aux_ / "sigs.txt";
  constexpr size_t kLines = 50u << 20;  // 200 MiB of "xyz\n"
  {
    std::string block;
    block.reserve(1 << 22);
    FILE *f = fopen(sigs.c_str(), "w");
    ASSERT_NE(f, nullptr);
    for (size_t i = 0; i < kLines; i++) {
      const char t[] = "0123456789abcdefghijklmnopqrstuv";
      block += t[i % 32];
      block += t[(i / 32) % 32];
      block += t[(i / 1024) % 32];
      block += '\n';
      if (block.size() >= (1 << 22)) {
        fwrite(block.data(), 1, block.size(), f);
        block.clear();
      }
    }
    fwrite(block.data(), 1, block.size(), f);
    fclose(f);
  }
  const double size = double(kLines) * 4;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    struct rusage before;
    getrusage(RUSAGE_SELF, &before);
    CfgList cfg;
    scan_config(cfg, tree_.path(), out_.path(), {"Basic", "Match"});
    cfg.elem("Sig In", sigs);
    int r = ssInvRunScan(cfg.get());
    struct rusage after;
    getrusage(RUSAGE_SELF, &after);
    double grew = double(after.ru_maxrss - before.ru_maxrss) * 1024;
    printf("list of %.0f MB: peak grew by %.0f MB (%.2f times the list)\n", size / 1e6, grew / 1e6,
           grew / size);
    fflush(stdout);
    _exit(r != 0 ? 10 : grew > 4.0 * size ? 11 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: the scan failed, 11: above 4 times the list";
}

// ---- too few descriptors, too little memory ----------------------------------

// A tree of n files in nested folders, so that the walk holds many
// descriptors at once.
void make_tree(const tio::TempDir &d, int n) {
  std::string dir = d.path();
  for (int i = 0; i < n; i++) {
    if (i % 3 == 0) {
      dir += "/d" + std::to_string(i);
      mkdir(dir.c_str(), 0755);
    }
    tio::write_file(dir + "/f" + std::to_string(i),
                    std::string(size_t(i) * 97, char('a' + i % 26)));
  }
}

// One run under the limit, in a child (rlimit) or as the command under
// the shell's ulimit (command); its status, or -1 when it did not exit.
int run_limited(int resource, rlim_t limit, const tio::TempDir &tree, const tio::TempDir &out) {
  unlink((out / "f.mif").c_str());
  if (resource == RLIMIT_AS) {
    // A fresh process: a forked one would live on the heap it inherited.
    std::string cmd = "ulimit -v " + std::to_string(limit >> 10) + "; exec " +
                      host_quote(SSINV_BINARY_DIR "/tools/ssinv/ssinv") +
                      " --md5 --quick --crc32 --basic --include " + host_quote(tree.path()) +
                      " --file-out " + host_quote(out / "f.mif") + " >/dev/null 2>&1";
    HostResult r = host_run({"/bin/sh", "-c", cmd});
    return r.status;
  }
  pid_t pid = fork();
  if (pid == 0) {
    alarm(60);
    // The limits are the run's own: nothing the harness left open counts.
    closefrom(3);
    CfgList cfg;
    scan_config(cfg, tree.path(), out.path());
    struct rlimit rl = {limit, limit};
    if (setrlimit(resource, &rl) != 0) _exit(99);
    int rc = ssInvRunScan(cfg.get());
    // A run that failed for want of descriptors says so (97 when not).
    ssinv_scan_stats st{};
    ssinv_get_scan_stats(&st, sizeof st);
    _exit(rc != 0 && resource == RLIMIT_NOFILE && st.no_resources == 0 ? 97 : rc);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

void sweep(int resource, const std::vector<rlim_t> &limits, int files) {
  tio::TempDir tree("sweep"), out("sweep-out");
  make_tree(tree, files);
  auto truth = list_tree(tree.path());
  int ok = 0, failed = 0;
  for (rlim_t l : limits) {
    int r = run_limited(resource, l, tree, out);
    std::vector<FileRow> rows;
    std::string why;
    if (r == 0) {
      ASSERT_TRUE(read_file_rows(out / "f.mif", &rows, &why)) << l << ": " << why;
      EXPECT_EQ(rows.size(), size_t(files)) << "limit " << l << ": a short report with 0";
      for (const FileRow &row : rows) {
        auto it = truth.find(row.full());
        ASSERT_NE(it, truth.end()) << row.full();
        EXPECT_EQ(row.md5, it->second.md5) << row.full();
      }
      ok++;
    } else {
      // A failed run keeps no report. The library fails with 1; the
      // command may also die before or after it, where memory ran out
      // in its own code.
      EXPECT_EQ(access((out / "f.mif").c_str(), F_OK), -1) << "limit " << l;
      if (resource == RLIMIT_NOFILE) {
        EXPECT_EQ(r, 1) << "limit " << l;
      }
      failed++;
    }
  }
  EXPECT_GT(ok, 0);
  EXPECT_GT(failed, 0);
  std::cout << "limits that succeeded: " << ok << ", failed: " << failed << "\n";
}

TEST(Resources, DescriptorSweep) {
  std::vector<rlim_t> limits;
  for (rlim_t n = 4; n <= 40; n++) limits.push_back(n);
  sweep(RLIMIT_NOFILE, limits, 30);
}

// Many files in one folder, and folders among them: the files opened
// ahead must give way to the descriptors left, to a file or to a folder
// met meanwhile, so that every limit at which a lone file can still be
// opened gives the whole report.
TEST(Resources, FilesAheadGiveWayToTheDescriptorsLeft) {
  tio::TempDir tree("ahead"), out("ahead-out");
  for (int i = 0; i < 80; i++)
    tio::write_file(tree.path() + "/f" + std::to_string(i), std::string(size_t(i) * 331, 'x'));
  for (int d = 0; d < 6; d++) {
    std::string sub = tree.path() + "/d" + std::to_string(d);
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    for (int i = 0; i < 5; i++) tio::write_file(sub + "/g" + std::to_string(i), std::string(700, 'y'));
  }
  auto truth = list_tree(tree.path());
  rlim_t lowest = 0;
  for (rlim_t l = 4; l <= 80; l++) {
    int r = run_limited(RLIMIT_NOFILE, l, tree, out);
    if (r != 0 && lowest == 0) continue;
    if (lowest == 0) lowest = l;
    ASSERT_EQ(r, 0) << "limit " << l << " failed above " << lowest;
    std::vector<FileRow> rows;
    std::string why;
    ASSERT_TRUE(read_file_rows(out / "f.mif", &rows, &why)) << l << ": " << why;
    ASSERT_EQ(rows.size(), truth.size()) << "limit " << l;
    for (const FileRow &row : rows) EXPECT_EQ(row.md5, truth.at(row.full()).md5) << l;
  }
  EXPECT_GT(lowest, 0u);
}

TEST(Resources, MemorySweep) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve shadow memory";
  std::vector<rlim_t> limits;
  for (rlim_t mb = 4; mb <= 40; mb += 1) limits.push_back(mb << 20);
  sweep(RLIMIT_AS, limits, 100);
}

}  // namespace
