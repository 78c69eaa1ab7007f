/*
** test_cli_stream.cpp: "ssinv convert" on a report too big to hold. A file
** list of 200 000 rows, written by the library's own report writer, is
** converted in bounded memory (the child's peak resident size from wait4);
** a fault found after rows were written leaves no half-written output
** file, and says so when the rows went to standard output. Order: the
** child runner, the large report, the tests.
*/
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "ssinv/ssio.h"
#include "support/fileio.h"
#include "support/host_run.h"
#include "support/reports_util.h"

namespace {

struct Child {
  int status = -1;
  long max_rss_kb = 0;
  std::string out, err;
};

// Runs ssinv with standard output and error in files of dir, and returns
// its exit status and peak resident size. The kernel carries a process's
// high-water mark across fork and exec, so the figure is at least this
// test's own: the test keeps its memory small (no report is read whole).
Child run_ssinv(const std::string &dir, const std::vector<std::string> &args) {
  const std::string out = dir + "/child.out", err = dir + "/child.err";
  std::vector<std::string> argv = {host_ssinv()};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(127);
    // Under AddressSanitizer freed blocks wait in a quarantine that would
    // otherwise grow to 256 MiB whatever the program keeps.
    setenv("ASAN_OPTIONS", "quarantine_size_mb=4:thread_local_quarantine_size_kb=64", 1);
    std::vector<char *> cargv;
    for (std::string &a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    execv(cargv[0], cargv.data());
    _exit(127);
  }
  Child c;
  struct rusage ru {};
  if (pid < 0 || wait4(pid, &c.status, 0, &ru) != pid) return c;
  c.status = WIFEXITED(c.status) ? WEXITSTATUS(c.status) : 128 + WTERMSIG(c.status);
  c.max_rss_kb = ru.ru_maxrss;
  c.out = tio::read_file(out).substr(0, 1 << 16);
  c.err = tio::read_file(err);
  return c;
}

off_t size_of(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Newlines in a file, counted a block at a time.
long lines_of(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY);
  long n = 0;
  char buf[1 << 16];
  for (ssize_t got; fd >= 0 && (got = read(fd, buf, sizeof buf)) > 0;)
    n += std::count(buf, buf + got, '\n');
  if (fd >= 0) close(fd);
  return n;
}

std::string tail_of(const std::string &path, size_t n) {
  const std::string all = tio::read_file(path);  // only small outputs
  return all.substr(all.size() > n ? all.size() - n : 0);
}

constexpr long kRows = 200000;
constexpr long kMiB = 1024;  // ru_maxrss is in KiB

// One large file list for all the tests of this file, written once.
class LargeReport : public ::testing::Test {
 protected:
  // Written by a child process, so that what writing costs (the
  // sanitizers' quarantine above all) never raises this process's peak.
  static void SetUpTestSuite() {
    dir_ = new tio::TempDir;
    report_ = dir_->file("orvfscan.mif");
    const pid_t pid = fork();
    if (pid == 0) _exit(write_report() ? 0 : 1);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  static bool write_report() {
    ReportsConfig cfg(*dir_, 0xFF, 2);
    if (ssio_file_init() != 0) return false;
    for (long i = 0; i < kRows; i++)
      if (!write_row(i)) return false;
    return ssio_file_rstr() == 0;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // Values of many lengths, some needing MIF and CSV escapes.
  static bool write_row(long i) {
    const std::string n = std::to_string(i), pid = "pid" + n, fid = "fid" + n, hkey = "hk" + n,
                      dir_path = "/srv/data/dir" + std::to_string(i % 997) + "/sub, \"" +
                                 std::string(i % 61, 'x') + "\"/",
                      name = "file" + n + (i % 7 ? ".txt" : "\tw\\ith\n.bin"),
                      size = std::to_string(i * 37), t1 = "2024-01-02 03:04:05",
                      perm = "-rw-r--r--";
    std::string owner = "own", group = "grp", q32 = "0000000a", c32 = "0000000b",
                md5 = "00112233445566778899aabbccddeeff", e1 = "en", e2 = "0409";
    ssgen_file_secr secr{owner.data(), group.data()};
    ssgen_file_head head{owner.data(), owner.data(), owner.data(), owner.data(),
                         owner.data(), e1.data(),    e2.data()};
    ssgen_file_cksm ck{q32.data(), c32.data(), md5.data(), nullptr};
    return ssio_file_outp(0x0B, 0x0B, pid.c_str(), fid.c_str(), hkey.c_str(), dir_path.c_str(),
                          name.c_str(), size.c_str(), t1.c_str(), t1.c_str(), t1.c_str(),
                          perm.c_str(), &secr, &head, &ck) == 0;
  }

  // A copy of the report to damage, made without reading it into memory.
  std::string damaged_copy() {
    const std::string path = tmp_ / "bad.mif";
    const std::string cmd = "cp " + host_quote(report_) + " " + host_quote(path);
    EXPECT_EQ(system(cmd.c_str()), 0);
    return path;
  }

  static tio::TempDir *dir_;
  static std::string report_;
  tio::TempDir tmp_;
};

tio::TempDir *LargeReport::dir_ = nullptr;
std::string LargeReport::report_;

TEST_F(LargeReport, ConvertsInMemoryIndependentOfItsSize) {
  // Held whole, the report would take several times its size.
  ASSERT_GT(size_of(report_), 48 * 1024 * 1024);
  struct rusage self {};
  getrusage(RUSAGE_SELF, &self);
  ASSERT_LT(self.ru_maxrss, 48 * kMiB) << "the test itself is too big to bound its child";
  for (const char *to : {"csv", "json"}) {
    SCOPED_TRACE(to);
    const std::string out = tmp_ / (std::string("rows.") + to);
    Child c = run_ssinv(tmp_.path(), {"convert", report_, "--to", to, "--output", out});
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_LT(c.max_rss_kb, 64 * kMiB);
    RecordProperty(std::string("peak_kib_") + to, static_cast<int>(c.max_rss_kb));
    // Every row is there: CSV adds the header record; a record with a line
    // feed in its name holds two of them.
    const long with_lf = (kRows + 6) / 7;
    EXPECT_EQ(lines_of(out), std::string(to) == "csv" ? kRows + 1 + with_lf : kRows);
    EXPECT_GT(size_of(out), 32 * 1024 * 1024);
  }
}

// Counted independently: the number of the report's last line.
long last_line(const std::string &path) { return lines_of(path); }

TEST_F(LargeReport, FaultInTheLastLineRemovesThePartialOutputFile) {
  struct Case {
    const char *what, *message;
    long back; /* bytes from the end to overwrite with a space, 0: cut the last byte */
  };
  const Case cases[] = {
      {"the last row without its closing brace", "expected \"}\"",
       static_cast<long>(std::string("}\n\tEND TABLE\nEND COMPONENT\n").size())},
      {"the trailer without its line end", "last line has no line end", 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const std::string bad = damaged_copy();
    long line = last_line(bad);
    if (k.back == 0) {
      ASSERT_EQ(truncate(bad.c_str(), size_of(bad) - 1), 0);
    } else {
      const int fd = open(bad.c_str(), O_WRONLY);
      ASSERT_EQ(pwrite(fd, " ", 1, size_of(bad) - k.back), 1);
      close(fd);
      line -= 2;  // the row comes before "\tEND TABLE" and the trailer
    }
    for (const char *to : {"csv", "json"}) {
      const std::string out = tmp_ / "rows.out";
      Child c = run_ssinv(tmp_.path(), {"convert", bad, "--to", to, "--output", out});
      EXPECT_EQ(c.status, 2) << c.err;
      EXPECT_NE(c.err.find(bad + ":" + std::to_string(line) + ": "), std::string::npos) << c.err;
      EXPECT_NE(c.err.find(k.message), std::string::npos) << c.err;
      EXPECT_NE(c.err.find(out + ": left as it was"), std::string::npos) << c.err;
      EXPECT_FALSE(tio::file_exists(out)) << to;
      EXPECT_LT(c.max_rss_kb, 64 * kMiB);
    }
  }
}

TEST_F(LargeReport, FaultAfterRowsOnStandardOutputIsAnnounced) {
  const std::string bad = damaged_copy();
  ASSERT_EQ(truncate(bad.c_str(), size_of(bad) - 1), 0);
  Child c = run_ssinv(tmp_.path(), {"convert", bad, "--to", "csv"});
  EXPECT_EQ(c.status, 2);
  EXPECT_EQ(c.out.substr(0, 10), "Path_Id,Fi");
  EXPECT_NE(c.err.find("standard output: incomplete"), std::string::npos) << c.err;
}

// Only a regular file is written: a device is refused before any row.
TEST_F(LargeReport, DeviceAsOutputIsRefusedWithStatusOne) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  Child c = run_ssinv(tmp_.path(), {"convert", report_, "--to", "json", "--output", "/dev/full"});
  EXPECT_EQ(c.status, 1);
  EXPECT_NE(c.err.find("/dev/full: exists and is not a regular file"), std::string::npos) << c.err;
  EXPECT_TRUE(tio::file_exists("/dev/full"));
}

TEST(ConvertStream, EarlyFaultLeavesAnExistingOutputAsItWas) {
  tio::TempDir t;
  tio::write_file(t / "bad.mif", "START COMPONENT\nNAME = nonsense\n");
  tio::write_file(t / "out.csv", "kept\n");
  HostResult r =
      host_run({host_ssinv(), "convert", t / "bad.mif", "--to", "csv", "--output", t / "out.csv"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(t / "bad.mif" + ":2: "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("removed"), std::string::npos) << r.err;
  EXPECT_EQ(tio::read_file(t / "out.csv"), "kept\n");
}

TEST_F(LargeReport, OutputOntoTheReportItselfIsRefused) {
  const std::string copy = damaged_copy();  // undamaged: a copy to risk
  const off_t before = size_of(copy);
  symlink(copy.c_str(), (tmp_ / "link.csv").c_str());
  for (const std::string &out : {copy, tmp_ / "link.csv"}) {
    HostResult r = host_run({host_ssinv(), "convert", copy, "--to", "csv", "--output", out});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("would overwrite the report"), std::string::npos) << r.err;
    EXPECT_EQ(size_of(copy), before);
  }
  EXPECT_EQ(tail_of(copy, 14), "END COMPONENT\n");
}

}  // namespace
