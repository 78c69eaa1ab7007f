// test_cli_hostile.cpp: the ssinv command stopped by SIGINT (typed on a
// pseudo-terminal), SIGTERM and SIGHUP at random moments of a scan that
// only a signal ends; a FIFO named as --config; and the new options.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fileio.h"
#include "support/host_run.h"

namespace {

using clk = std::chrono::steady_clock;

struct PtyRun {
  int status = -1;  // exit status, 128 + signal when killed
  std::string tty;  // everything written to the terminal
};

// Starts the command on a new pseudo-terminal; act(pid, master) is called
// after delay_ms, once the progress line shows that the scan (and so the
// command's handlers) is under way; the run is bounded by 30 s.
PtyRun run_on_pty(const std::vector<std::string> &args, int delay_ms, void (*act)(pid_t, int)) {
  PtyRun r;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    std::vector<char *> argv;
    std::string prog = host_ssinv();
    argv.push_back(prog.data());
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(prog.c_str(), argv.data());
    _exit(127);
  }
  const auto t0 = clk::now();
  bool acted = false;
  int status = 0;
  for (;;) {
    const double ms = std::chrono::duration<double, std::milli>(clk::now() - t0).count();
    if (!acted && ms >= delay_ms && r.tty.find("scanning") != std::string::npos) {
      act(pid, master);
      acted = true;
    }
    if (ms > 30000) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the command did not end";
      break;
    }
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 10) > 0) {
      char buf[4096];
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) r.tty.append(buf, size_t(n));
    }
    if (waitpid(pid, &status, WNOHANG) == pid) break;
  }
  for (;;) {  // what is left on the terminal
    struct pollfd p = {master, POLLIN, 0};
    char buf[4096];
    ssize_t n = poll(&p, 1, 50) > 0 ? read(master, buf, sizeof buf) : 0;
    if (n <= 0) break;
    r.tty.append(buf, size_t(n));
  }
  close(master);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

class Interrupted : public testing::Test {
 protected:
  void SetUp() override {
    mkdir((tmp_ / "tree").c_str(), 0755);
    mkdir((tmp_ / "out").c_str(), 0755);
    int fd = open((tmp_ / "tree/huge").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    if (ftruncate(fd, off_t(15) << 40) != 0) GTEST_SKIP() << "no 15 TB file here";
    close(fd);
    for (int i = 0; i < 200; i++) {
      std::string d = tmp_ / ("tree/d" + std::to_string(i % 10));
      mkdir(d.c_str(), 0755);
      FILE *f = fopen((d + "/f" + std::to_string(i)).c_str(), "w");
      fputs("content", f);
      fclose(f);
    }
  }
  std::vector<std::string> args() {
    // An empty signature list: the signature report is opened too.
    FILE *f = fopen((tmp_ / "sigs.txt").c_str(), "w");
    fclose(f);
    return {"--md5",     "--basic",     "--match",   "--sig-in",  tmp_ / "sigs.txt",
            "--include", tmp_ / "tree", "--out-dir", tmp_ / "out"};
  }
  tio::TempDir tmp_;
};

struct SignalCase {
  const char *what;
  void (*act)(pid_t, int);
  int status;
};

TEST_F(Interrupted, EachSignalAtRandomMomentsEndsWithItsStatus) {
  std::vector<std::string> a = args();
  const SignalCase cases[] = {
      {"SIGINT typed", [](pid_t, int m) { ASSERT_EQ(write(m, "\x03", 1), 1); }, 130},
      {"SIGTERM", [](pid_t p, int) { kill(p, SIGTERM); }, 143},
      {"SIGHUP", [](pid_t p, int) { kill(p, SIGHUP); }, 129},
  };
  std::mt19937 rng(12345);
  for (const SignalCase &c : cases) {
    for (int round = 0; round < 3; round++) {
      const int delay = 50 + int(rng() % 700);
      SCOPED_TRACE(std::string(c.what) + " after " + std::to_string(delay) + " ms");
      const auto t0 = clk::now();
      PtyRun r = run_on_pty(a, delay, c.act);
      EXPECT_LT(std::chrono::duration<double>(clk::now() - t0).count(), 20.0);
      EXPECT_EQ(r.status, c.status) << r.tty;
      // No report at any final name and no temporary file either.
      EXPECT_TRUE(host_list(tmp_ / "out").empty()) << r.tty;
      EXPECT_NE(r.tty.find("stopped by"), std::string::npos) << r.tty;
      for (const char *rep : {"orvfscan.mif", "orvsscan.mif"})
        EXPECT_NE(r.tty.find(rep), std::string::npos) << rep << "\n" << r.tty;
    }
  }
}

// Whether sig is still pending for p: two signals pending together are
// delivered lowest number first, so the second must wait for the first.
bool signal_pending(pid_t p, int sig) {
  std::ifstream in("/proc/" + std::to_string(p) + "/status");
  const unsigned long long bit = 1ull << (sig - 1);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
      if (std::stoull(line.substr(7), nullptr, 16) & bit) return true;
  return false;
}

// A second signal ends the command at once, with the first one's status,
// whatever the library is doing.
TEST_F(Interrupted, SecondSignalEndsAtOnce) {
  const auto t0 = clk::now();
  PtyRun r = run_on_pty(args(), 300, [](pid_t p, int) {
    kill(p, SIGTERM);
    const auto until = clk::now() + std::chrono::seconds(5);
    while (signal_pending(p, SIGTERM) && clk::now() < until) usleep(1000);
    kill(p, SIGHUP);
  });
  EXPECT_LT(std::chrono::duration<double>(clk::now() - t0).count(), 20.0);
  EXPECT_EQ(r.status, 143) << r.tty;
}

TEST(HostileCli, FifoAsConfigFailsAtOnce) {
  tio::TempDir tmp;
  ASSERT_EQ(mkfifo((tmp / "c.xml").c_str(), 0644), 0);
  const auto t0 = clk::now();
  HostResult r = host_run({host_ssinv(), "--config", tmp / "c.xml", "--print-config"});
  EXPECT_LT(std::chrono::duration<double>(clk::now() - t0).count(), 10.0);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
}

TEST(HostileCli, FifoAsListFailsTheCheck) {
  tio::TempDir tmp;
  ASSERT_EQ(mkfifo((tmp / "sigs").c_str(), 0644), 0);
  HostResult r = host_run({host_ssinv(), "--match", "--sig-in", tmp / "sigs", "--include",
                           tmp.path(), "--out-dir", tmp.path()});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
}

TEST(HostileCli, NewOptionsBecomeElements) {
  struct Case {
    std::vector<std::string> args;
    std::string want;  // in the printed configuration, or in the error
    int status;
  };
  const Case cases[] = {
      {{"--max-checksum-size", "4K"}, "Name=\"Checksum Limit\" Value=\"4096\"", 0},
      {{"--max-checksum-size=2g"}, "Value=\"2147483648\"", 0},
      {{"--max-checksum-size", "15T"}, "Value=\"16492674416640\"", 0},
      {{"--max-checksum-size", "100"}, "Value=\"100\"", 0},
      {{"--max-checksum-size", "1.5M"}, "byte count", 2},
      {{"--max-checksum-size", "-1"}, "byte count", 2},
      {{"--max-checksum-size", "5X"}, "byte count", 2},
      {{"--max-checksum-size", "99999999999999999999"}, "byte count", 2},
      {{"--package-timeout", "30"}, "Name=\"Package Timeout\" Value=\"30\"", 0},
      {{"--package-timeout", "0"}, "seconds", 2},
      {{"--package-timeout", "5s"}, "seconds", 2},
      {{"--package-timeout", "4294967296"}, "seconds", 2},
  };
  for (const Case &c : cases) {
    std::vector<std::string> argv = {host_ssinv(), "scan", "--print-config"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    HostResult r = host_run(argv);
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << r.err;
    EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.want), std::string::npos) << c.args[0] << "\n"
                                                                               << r.out << r.err;
  }
}

// Bytes a terminal would obey, outside the escapes the command writes: C0
// controls but the line ends, DEL, any byte that is not well-formed UTF-8
// (so no lone 0x80-0x9F), C1 controls as UTF-8 and bidirectional controls.
std::string first_terminal_control(const std::string &text) {
  const auto *p = reinterpret_cast<const unsigned char *>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned c = p[i];
    size_t len = c < 0x80 ? 1 : c >= 0xC2 && c < 0xE0 ? 2 : c >= 0xE0 && c < 0xF0 ? 3
                           : c >= 0xF0 && c < 0xF5 ? 4 : 0;
    const std::string at = "at byte " + std::to_string(i);
    if ((c < 0x20 && c != '\n') || c == 0x7F) return at + ": control";
    if (len == 0 || i + len > n) return at + ": not UTF-8";
    for (size_t k = 1; k < len; k++)
      if ((p[i + k] & 0xC0) != 0x80) return at + ": not UTF-8";
    const unsigned b = len > 1 ? p[i + 1] : 0, d = len > 2 ? p[i + 2] : 0;
    if (len == 2 && ((c == 0xC2 && b < 0xA0) || (c == 0xD8 && b == 0x9C))) return at + ": C1/ALM";
    if (len == 3 && c == 0xE2 && b == 0x80 && (d == 0x8E || d == 0x8F || (d >= 0xAA && d <= 0xAE)))
      return at + ": bidi";
    if (len == 3 && c == 0xE2 && b == 0x81 && d >= 0xA6 && d <= 0xA9) return at + ": bidi";
    i += len;
  }
  return "";
}

// nobody names files, links and FIFOs with terminal controls in a folder
// root scans; nothing of them reaches root's terminal as it is: not the
// --verbose lines, the summary, nor the text form of diff.
TEST(HostileCli, TerminalControlsInNamesAreEscaped) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become uid 65534";
  tio::TempDir t;
  ASSERT_EQ(chmod(t.path().c_str(), 0755), 0);
  const std::string drop = t / "drop";
  ASSERT_EQ(mkdir(drop.c_str(), 0755), 0);
  ASSERT_EQ(chown(drop.c_str(), 65534, 65534), 0);
  for (const char *d : {"out1", "out2"}) ASSERT_EQ(mkdir((t / d).c_str(), 0700), 0);
  // raw CSI, UTF-8 CSI, ST and OSC, RIGHT-TO-LEFT OVERRIDE, RLM, ALM, ESC.
  const std::string names =
      "'raw\\233x' 'c1\\302\\233\\302\\234\\302\\235x' 'bidi\\342\\200\\256txt' "
      "'lrm\\342\\200\\217x' 'alm\\330\\234x' 'isolate\\342\\201\\246x' 'esc\\033[31mred' "
      "'plain\\303\\251\\342\\200\\223x'";
  const std::string plant = "cd " + host_quote(drop) + " && for n in " + names +
                            "; do n=$(printf \"$n\"); : >\"$n\"; ln -s x \"$n-l\"; "
                            "mkfifo \"$n-p\"; done";
  const std::vector<std::string> as = {"setpriv", "--reuid=65534", "--regid=65534",
                                       "--clear-groups", "sh", "-c"};
  std::vector<std::string> argv = as;
  argv.push_back(plant);
  HostResult p = host_run(argv);
  ASSERT_EQ(p.status, 0) << p.err;
  ASSERT_EQ(host_list(drop).size(), 24u);

  HostResult one = host_run({host_ssinv(), "scan", "--verbose", "--basic", "--include", drop,
                             "--out-dir", t / "out1", "--file-out",
                             t / "out1/\xe2\x80\xae" "fim.mif"});
  ASSERT_EQ(one.status, 0) << one.err;
  // A second scan in which nobody's files changed name: diff has them all.
  argv = as;
  argv.push_back("cd " + host_quote(drop) + " && for f in *; do [ -f \"$f\" ] && [ ! -L \"$f\" ] && "
                 "mv \"$f\" \"$f.new\"; done; true");
  ASSERT_EQ(host_run(argv).status, 0);
  HostResult two = host_run({host_ssinv(), "scan", "--basic", "--include", drop, "--out-dir",
                             t / "out2"});
  ASSERT_EQ(two.status, 0) << two.err;
  HostResult diff = host_run({host_ssinv(), "diff", t / "out1/\xe2\x80\xae" "fim.mif",
                              t / "out2/orvfscan.mif"});
  ASSERT_EQ(diff.status, 1) << diff.err;

  for (const auto &[what, text] :
       {std::pair<const char *, std::string>{"--verbose", one.err}, {"summary", one.out},
        {"diff", diff.out}, {"diff's counts", diff.err}, {"second summary", two.out + two.err}})
    EXPECT_EQ(first_terminal_control(text), "") << what << "\n" << text;
  for (const char *esc : {"raw\\x9bx-l", "c1\\xc2\\x9b\\xc2\\x9c\\xc2\\x9dx-p",
                          "bidi\\xe2\\x80\\xaetxt-l", "lrm\\xe2\\x80\\x8fx-p", "alm\\xd8\\x9cx-l",
                          "isolate\\xe2\\x81\\xa6x-p", "esc\\x1b[31mred-l"})
    EXPECT_NE(one.err.find(esc), std::string::npos) << esc << "\n" << one.err;
  EXPECT_NE(one.out.find("/out1/\\xe2\\x80\\xaefim.mif  8 rows"), std::string::npos) << one.out;
  // Printable text beyond ASCII (an e acute, an en dash) stays as it is.
  EXPECT_NE(one.err.find("plain\xc3\xa9\xe2\x80\x93x-l"), std::string::npos) << one.err;
  for (const char *esc : {"raw\\233x", "c1\\302\\233\\302\\234\\302\\235x", "bidi\\342\\200\\256txt",
                          "lrm\\342\\200\\217x", "alm\\330\\234x", "isolate\\342\\201\\246x",
                          "esc\\033[31mred"})
    EXPECT_NE(diff.out.find(esc), std::string::npos) << esc << "\n" << diff.out;
}

}  // namespace
