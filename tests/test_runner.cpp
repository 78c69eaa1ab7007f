// test_runner.cpp: the package queries against stand-in rpm and dpkg-query
// programs that a real one never is: one that never ends, one that closes its output and
// lives on, one that leaves a child holding the pipe; the search on PATH
// with entries that name the current directory; the deadline element; and
// cancellation while the query waits. Every case is bounded in time, and
// no process the query started may be left running afterwards.
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "software/ssGen/ssgen_int.h"
#include "ssinv/scan.h"
#include "ssinv/ssgen.h"
#include "support/cfglist.h"
#include "support/host_run.h"
#include "support/rpmdb.h"

namespace {

using clk = std::chrono::steady_clock;

int g_count;
int count_cb(ssgen_natv_key *) { return ++g_count, 0; }

// A process counts as running unless it is gone or a zombie.
bool running(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.empty()) return false;
  size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
}

std::vector<pid_t> pids_in(const std::string &file) {
  std::vector<pid_t> v;
  std::ifstream in(file);
  for (long p; in >> p;) v.push_back(static_cast<pid_t>(p));
  return v;
}

// A stand-in query program (rpm unless named) in dir/bin running body
// after it noted its pid (and the pids its body writes) in dir/pids; PATH
// is dir/bin while it lives.
class ScriptRpm {
 public:
  explicit ScriptRpm(const std::string &body, const std::string &prog = "rpm") {
    mkdir(dir_.file("bin").c_str(), 0755);
    pids_ = dir_.file("pids");
    const std::string file = dir_.file("bin/" + prog);
    rpmt::write_file(file, "#!/bin/sh\n" + (prog == "rpm" ? rpmt::kRpmEval : "") + "echo $$ >> " + pids_ + "\n" + body + "\n");
    chmod(file.c_str(), 0755);
    path_.emplace("PATH", dir_.file("bin") + ":/usr/bin:/bin");
  }
  const std::string &pids() const { return pids_; }
  std::string dir() const { return dir_.path(); }

 private:
  rpmt::TempDir dir_;
  std::string pids_;
  std::optional<rpmt::EnvVar> path_;
};

// The two package sources: the program a stand-in replaces, the scan, the
// "Package Manager" value, and one record of the program's output as
// printf writes it.
struct Source {
  const char *name;
  const char *prog;
  int (*scan)(ssgen_natv_cb);
  const char *elem;  // null: rpm without the element
  const char *record;
};

const Source kSources[] = {
    {"rpm", "rpm", ssgen_natv_scan_a, nullptr, " a\\t s\\t v\\t 1-1\\n\\n"},
    {"dpkg", "dpkg-query", ssgen_dpkg_scan_a, "dpkg", "installed\\n a\\t s\\t v\\t 1-1\\n\\n"},
};

// body with every @ replaced by the source's record.
std::string with_record(const std::string &body, const Source &src) {
  std::string out;
  for (char c : body) out += c == '@' ? std::string(src.record) : std::string(1, c);
  return out;
}

struct HangCase {
  const char *what;
  std::string body;  // @ for a record
  uint32_t timeout;  // seconds given to the query
  double bound;      // seconds the call may take at most
  int records;       // handed over before the end
};

void PrintTo(const HangCase &c, std::ostream *os) { *os << c.what; }
void PrintTo(const Source &s, std::ostream *os) { *os << s.name; }

class Hang : public testing::TestWithParam<std::tuple<Source, HangCase>> {
 protected:
  void SetUp() override {
    g_count = 0;
    ssgen_stat_reset();
  }
  void TearDown() override { ssgen_natv_tmo_set(SSGEN_NATV_TMO_DEF); }
};

TEST_P(Hang, QueryEndsAndLeavesNothingRunning) {
  const auto &[src, c] = GetParam();
  ScriptRpm rpm(with_record(c.body, src), src.prog);
  ssgen_natv_tmo_set(c.timeout);
  int fds = tio::open_fds();
  const auto t0 = clk::now();
  EXPECT_EQ(src.scan(count_cb), 1);
  const double took = std::chrono::duration<double>(clk::now() - t0).count();
  EXPECT_LT(took, c.bound);
  EXPECT_EQ(g_count, c.records);
  EXPECT_EQ(ssgen_stat_get(SSGEN_ST_NATV_KILLED), 1u);
  EXPECT_EQ(tio::open_fds(), fds);
  std::vector<pid_t> pids = pids_in(rpm.pids());
  ASSERT_FALSE(pids.empty());
  // The group's members are killed before the call returns; the kernel
  // may take a moment to tear a killed process down.
  for (pid_t p : pids) {
    for (int i = 0; i < 100 && running(p); i++) usleep(10000);
    EXPECT_FALSE(running(p)) << c.what << ": pid " << p << " still runs";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, Hang,
    testing::Combine(
        testing::ValuesIn(kSources),
        testing::Values(HangCase{"never_ends", "printf '@'\nexec sleep 1000", 1, 10, 1},
                        HangCase{"closes_output_lives_on", "printf '@'\nexec >&-\nexec sleep 1000",
                                 600, 10, 1},
                        HangCase{"child_keeps_the_pipe",
                                 "sleep 1000 &\necho $! >> \"$(dirname \"$0\")/../pids\"\n"
                                 "printf '@'\nexit 0",
                                 600, 10, 1},
                        HangCase{"ignores_sigterm_never_ends",
                                 "trap '' TERM HUP INT\nexec sleep 1000", 1, 10, 0})),
    [](const auto &i) {
      return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).what;
    });

// A query that ends in time is not touched, and its children that end on
// their own do not count as killed.
TEST(Runner, QueryInTimeSucceeds) {
  for (const Source &src : kSources) {
    g_count = 0;
    ssgen_stat_reset();
    ScriptRpm rpm(with_record("printf '@@'\nexit 0", src), src.prog);
    EXPECT_EQ(src.scan(count_cb), 0) << src.name;
    EXPECT_EQ(g_count, 2) << src.name;
    EXPECT_EQ(ssgen_stat_get(SSGEN_ST_NATV_KILLED), 0u) << src.name;
  }
}

// ---- the search on PATH ----------------------------------------------------

class Search : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    // A planted rpm in the current directory and in a relative folder.
    mkdir(tmp_.file("bin").c_str(), 0755);
    mkdir(tmp_.file("rel").c_str(), 0755);
    for (const char *f : {"rpm", "rel/rpm", "bin/rpm"}) {
      rpmt::write_file(tmp_.file(f), "#!/bin/sh\nexit 0\n");
      chmod(tmp_.file(f).c_str(), 0755);
    }
    ASSERT_EQ(chdir(tmp_.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(cwd_), 0); }
  std::string find(const char *name = "rpm") {
    char out[PATH_MAX];
    return ssgen_find_prog(name, out, sizeof out) == 0 ? out : "";
  }
  rpmt::TempDir tmp_;
  char cwd_[PATH_MAX];
};

TEST_F(Search, EntriesNamingTheCurrentDirectoryArePassedOver) {
  const std::string bin = tmp_.file("bin");
  struct Case {
    std::string path, want;
  };
  const Case cases[] = {
      {"", ""},
      {":", ""},
      {".", ""},
      {"rel", ""},
      {"./rel:rel", ""},
      {":" + bin, bin + "/rpm"},
      {"rel::" + bin + ":", bin + "/rpm"},
      {bin + "::", bin + "/rpm"},
      {tmp_.file("none") + ":" + bin, bin + "/rpm"},
  };
  for (const Case &c : cases) {
    rpmt::EnvVar path("PATH", c.path);
    EXPECT_EQ(find(), c.want) << "PATH=" << c.path;
  }
}

TEST_F(Search, NotExecutableOrNotAFileIsPassedOver) {
  mkdir(tmp_.file("d1").c_str(), 0755);
  mkdir(tmp_.file("d1/rpm").c_str(), 0755);
  mkdir(tmp_.file("d2").c_str(), 0755);
  rpmt::write_file(tmp_.file("d2/rpm"), "x");
  chmod(tmp_.file("d2/rpm").c_str(), 0644);
  rpmt::EnvVar path("PATH", tmp_.file("d1") + ":" + tmp_.file("d2") + ":" + tmp_.file("bin"));
  EXPECT_EQ(find(), tmp_.file("bin") + "/rpm");
  EXPECT_EQ(find("bin/rpm"), "");
  EXPECT_EQ(find(""), "");
}

TEST_F(Search, UnsetPathUsesTheSystemDefault) {
  rpmt::EnvVar path("PATH", std::nullopt);
  std::string got = find("sh");
  EXPECT_TRUE(got == "/bin/sh" || got == "/usr/bin/sh") << got;
}

TEST_F(Search, ResultThatDoesNotFitIsNotFound) {
  rpmt::EnvVar path("PATH", tmp_.file("bin"));
  char small[8];
  EXPECT_EQ(ssgen_find_prog("rpm", small, sizeof small), 1);
}

// The planted rpm and dpkg-query in the current directory are never run,
// by the queries or by the command, whose check and choice of source ask
// the same search.
TEST_F(Search, PlantedRpmInTheCurrentDirectoryIsNeverRun) {
  for (const Source &src : kSources) {
    rpmt::write_file(tmp_.file(src.prog), "#!/bin/sh\ntouch " + tmp_.file("ran") + "\nexit 0\n");
    chmod(tmp_.file(src.prog).c_str(), 0755);
    rpmt::EnvVar path("PATH", ":/nonexistent");
    g_count = 0;
    EXPECT_EQ(src.scan(count_cb), 1) << src.name;
  }
  HostResult r =
      host_run({SSINV_BINARY_DIR "/tools/ssinv/ssinv", "--native", "--out-dir", tmp_.path()},
               {tmp_.path(), {"PATH=:rel"}});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("rpm"), std::string::npos) << r.err;
  EXPECT_FALSE(rpmt::file_exists(tmp_.file("ran")));
}

// ---- the deadline element and cancellation ---------------------------------

class NativeRun : public testing::Test {
 protected:
  int run(CfgList &cfg, const Source &src = kSources[0]) {
    cfg.elem("Native Scan").elem("Native Out", out_.file("n.mif"));
    if (src.elem != nullptr) cfg.elem("Package Manager", src.elem);
    return ssInvRunScan(cfg.get());
  }
  rpmt::TempDir out_;
};

TEST_F(NativeRun, PackageTimeoutEndsTheQuery) {
  for (const Source &src : kSources) {
    ScriptRpm rpm("exec sleep 1000", src.prog);
    CfgList cfg;
    cfg.elem("Package Timeout", "1");
    const auto t0 = clk::now();
    EXPECT_EQ(run(cfg, src), 1) << src.name;
    EXPECT_LT(std::chrono::duration<double>(clk::now() - t0).count(), 10.0) << src.name;
    EXPECT_FALSE(rpmt::file_exists(out_.file("n.mif"))) << src.name;
    ssinv_scan_stats st;
    ssinv_get_scan_stats(&st, sizeof st);
    EXPECT_EQ(st.natv_killed, 1u) << src.name;
    EXPECT_EQ(st.scan_cancelled, 0u) << src.name;
  }
}

TEST_F(NativeRun, MalformedTimeoutFailsBeforeAnyReport) {
  ScriptRpm rpm("touch \"$(dirname \"$0\")/../ran\"\nexit 0");
  for (const char *v : {"", "0", "-1", "1.5", " 5", "5s", "99999999999"}) {
    CfgList cfg;
    cfg.elem("Package Timeout", v);
    EXPECT_EQ(run(cfg), 1) << v;
    EXPECT_FALSE(rpmt::file_exists(out_.file("n.mif"))) << v;
  }
  CfgList cfg;
  cfg.raw({{"Name", "Package Timeout"}, {"Secs", "5"}});
  EXPECT_EQ(run(cfg), 1);
  EXPECT_FALSE(rpmt::file_exists(rpm.dir() + "/ran"));
}

TEST_F(NativeRun, CancelFromAnotherThreadKillsTheQuery) {
  for (const Source &src : kSources) {
    ScriptRpm rpm("exec sleep 1000", src.prog);
    std::atomic<bool> done{false};
    std::thread canceller([&] {
      // Until the call is in its wait: a request made too early is dropped.
      for (int i = 0; i < 1000 && !done; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!pids_in(rpm.pids()).empty()) {
          ssinv_cancel_scan();
          return;
        }
      }
    });
    CfgList cfg;
    const auto t0 = clk::now();
    EXPECT_EQ(run(cfg, src), 1) << src.name;
    done = true;
    canceller.join();
    EXPECT_LT(std::chrono::duration<double>(clk::now() - t0).count(), 10.0) << src.name;
    EXPECT_FALSE(rpmt::file_exists(out_.file("n.mif"))) << src.name;
    ssinv_scan_stats st;
    ssinv_get_scan_stats(&st, sizeof st);
    EXPECT_EQ(st.scan_cancelled, 1u) << src.name;
    for (pid_t p : pids_in(rpm.pids())) {
      for (int i = 0; i < 100 && running(p); i++) usleep(10000);
      EXPECT_FALSE(running(p)) << src.name;
    }
  }
}

// A request while no call runs is dropped: the next call runs whole.
TEST_F(NativeRun, CancelOutsideACallIsDropped) {
  ScriptRpm rpm("printf ' a\\t s\\t v\\t 1-1\\n\\n'\nexit 0");
  ssinv_cancel_scan();
  CfgList cfg;
  EXPECT_EQ(run(cfg), 0);
  EXPECT_TRUE(rpmt::file_exists(out_.file("n.mif")));
}

}  // namespace
