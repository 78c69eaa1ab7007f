/*
** test_cli_admin.cpp: the ssinv command as an administrator meets it:
** mistakes in a configuration told with their place and a suggestion,
** --strict, paths taken from the current directory, runs that could give
** no output refused, honest exit status when output fails, JSON of a
** failed check, reasons from errno, bounded memory on endless input, and
** --verbose. Most cases are rows of a table: a command line run in a
** folder that is not /, its exit status and the words expected on
** standard error and standard output. Order: fixture and runner, the
** configuration's warnings, the table, cases that need another user, a
** closed pipe or a memory limit.
*/
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/fileio.h"
#include "support/host_run.h"

namespace {

// A tree to scan, a folder to run in and one for reports.
class Admin : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *d : {"work", "tree", "tree/sub", "tree/skip", "out"})
      ASSERT_EQ(mkdir((t / d).c_str(), 0755), 0) << d;
    tio::write_file(t / "tree/a.txt", "a");
    tio::write_file(t / "tree/sub/b.txt", "bb");
    ASSERT_EQ(symlink("a.txt", (t / "tree/lnk").c_str()), 0);
    ASSERT_EQ(mkfifo((t / "tree/fifo").c_str(), 0644), 0);
  }

  // "@" in a text stands for the test's folder.
  std::string at(std::string s) const {
    for (size_t p; (p = s.find('@')) != std::string::npos;) s.replace(p, 1, t.path());
    return s;
  }

  // Runs ssinv with args from cwd (relative to the folder); wrap, when
  // given, is a shell text around "$@" (the command line), taken as it is.
  HostResult run(const std::vector<std::string> &args, const std::string &cwd = "work",
                 const std::string &wrap = "") const {
    std::vector<std::string> argv;
    if (!wrap.empty()) argv = {"sh", "-c", wrap, "sh"};
    argv.push_back(host_ssinv());
    for (const std::string &a : args) argv.push_back(at(a));
    return host_run(argv, {t / cwd, {}});
  }

  tio::TempDir t;
};

bool has(const std::string &text, const std::string &word) {
  return text.find(word) != std::string::npos;
}

// --- mistakes in a configuration file ------------------------------------

struct ConfigLine {
  const char *line;    /* one line of the file, at its place in the table */
  const char *warning; /* what is said about it ("" for nothing), after
                          "FILE:LINE:COLUMN: warning: " */
  int column;
};

TEST_F(Admin, ConfigMistakesAreToldWithPlaceAndSuggestion) {
  const std::vector<ConfigLine> lines = {
      {"  <e Name=\"MD5\"/>",
       "unknown element \"MD5\", which the library ignores; did you "
       "mean \"Md5\"?",
       6},
      {"  <e Name=\"Exclude Directroy\" Value=\"/x\"/>",
       "unknown element \"Exclude Directroy\", which the library ignores; did you mean "
       "\"Exclude Directory\"?",
       6},
      {"  <e name=\"Basic\"/>",
       "the first attribute is \"name\", not \"Name\", so the library ignores this element "
       "(attribute names are case-sensitive)",
       6},
      {"  <e Name=\"Filter Type\" Value=\"Exclude\"/>",
       "unknown element \"Filter Type\", which the library ignores; the library's element "
       "is spelled \"Filter Tye\", without the p",
       6},
      {"  <e Name=\"Basic\" Value=\"yes\"/>",
       "\"Basic\" is read by its presence alone; \"Value\"=\"yes\" is ignored", 19},
      {"  <e Name=\"Sig In\" Value=\"rel.txt\"/>",
       "the value \"rel.txt\" of \"Sig In\" is relative", 20},
      {"  <e Name=\"Mask Type\" value=\"Include\"/>",
       "attribute \"value\" where \"Mask Type\" needs \"Value\": the library refuses the "
       "whole list",
       23},
      {"  <e Name=\"Mask Type\" Value=\"Include\"  Extra='1'/>", "attribute \"Extra\" is ignored",
       40},
      {"  <e Name=\"Frobnicate\"/>",
       "unknown element \"Frobnicate\", which the library "
       "ignores\n",
       6},
      {"  <e/>", "an element without attributes is ignored", 3},
      {"  <e Name=\"Md5\"/><e Name=\"Exclude Directory\" Value=\"*/tmp\"/>", "", 0},
  };
  std::string text = "<ssinv>\n";
  for (const ConfigLine &l : lines) text += std::string(l.line) + "\n";
  tio::write_file(t / "c.xml", text + "</ssinv>\n");

  HostResult warned = run({"scan", "--config", "../c.xml", "--print-config"});
  EXPECT_EQ(warned.status, 0) << warned.err;
  EXPECT_TRUE(has(warned.out, "<elem Name=\"MD5\" />")) << "the list is still passed as written";
  size_t said = 0;
  for (size_t i = 0; i < lines.size(); i++) {
    if (!*lines[i].warning) continue;
    said++;
    const std::string where = t / "c.xml:" + std::to_string(i + 2) + ":" +
                              std::to_string(lines[i].column) + ": warning: ";
    EXPECT_TRUE(has(warned.err, where + lines[i].warning))
        << lines[i].line << "\nwant: " << where + lines[i].warning << "\n"
        << warned.err;
  }
  // One line per mistake, and none about the last line.
  EXPECT_EQ(static_cast<size_t>(std::count(warned.err.begin(), warned.err.end(), '\n')), said)
      << warned.err;

  HostResult strict = run({"scan", "--strict", "--config", "../c.xml", "--print-config"});
  EXPECT_EQ(strict.status, 2);
  EXPECT_TRUE(strict.out.empty()) << strict.out;
  EXPECT_TRUE(has(strict.err, t / "c.xml:2:6: error: unknown element \"MD5\"")) << strict.err;
  EXPECT_FALSE(has(strict.err, "warning:")) << strict.err;
}

// --- the table of command lines ------------------------------------------

struct Case {
  const char *what;
  std::vector<std::string> args;
  int status;
  std::vector<std::string> err; /* words expected on standard error */
  std::vector<std::string> out; /* ... and on standard output */
  std::string wrap = "";        /* shell text around "$@", see run() */
  std::vector<std::string> not_err = {};
};

TEST_F(Admin, CommandLinesGiveTheirStatusAndWords) {
  tio::write_file(t / "c.xml", "<c><e Name=\"File Scan\"/><e Name=\"Basic\"/></c>\n");
  const std::vector<Case> cases = {
      // --elem: the place is the argument itself
      {"--elem with an unknown name",
       {"scan", "--print-config", "--elem", "MD5"},
       0,
       {"--elem 'MD5': warning: unknown element \"MD5\"", "did you mean \"Md5\"?"},
       {"MD5"}},
      {"--elem Name=Value=More",
       {"scan", "--print-config", "--elem", "Mask Type=Include=x"},
       0,
       {"--elem 'Mask Type=Include=x': warning: the value is \"Include=x\": only the first "
        "\"=\" separates name and value"},
       {"Value=\"Include=x\""}},
      {"--elem with a relative path",
       {"scan", "--print-config", "--elem", "File Out=r.mif"},
       0,
       {"warning: the value \"r.mif\" of \"File Out\" is relative"},
       {"Value=\"r.mif\""}},
      {"--strict with --json",
       {"scan", "--strict", "--json", "--elem", "Basicc"},
       2,
       {"--elem 'Basicc': error: unknown element \"Basicc\""},
       {"{\"ok\":false,\"errors\":[\"--elem 'Basicc': error: unknown element",
        "did you mean "
        "\\\"Basic\\\"?"}},

      // paths mean what the shell means, from @/work
      {"relative include, exclude, lists and report",
       {"scan", "--print-config", "--include", "..", "--include", "../tree/./sub/..", "--exclude",
        "../tree/skip/", "--exclude", "*/skip", "--sig-in", "s.txt", "--filter-in", "./f.txt",
        "--file-out", "r.mif", "--match"},
       0,
       {},
       {"Name=\"Include Directory\" Value=\"@\"", "Name=\"Include Directory\" Value=\"@/tree\"",
        "Value=\"@/tree/skip/\"", "Value=\"*/skip\"", "Name=\"Sig In\" Value=\"@/work/s.txt\"",
        "Name=\"Filter In\" Value=\"@/work/f.txt\"", "Name=\"File Out\" Value=\"@/work/r.mif\""},
       "",
       {"warning"}},
      {"report names stay relative to --out-dir",
       {"scan", "--print-config", "--out-dir", "../out", "--file-out", "sub/../r.mif"},
       0,
       {},
       {"Name=\"File Out\" Value=\"@/out/r.mif\"",
        "Name=\"Sig Out\" Value=\"@/out/orvsscan.mif\""}},
      {"a relative --config",
       {"scan", "--print-config", "--config", "../c.xml"},
       0,
       {},
       {"Name=\"File Scan\"", "Name=\"Basic\""}},
      {"--include .. scans the parent by its own name",
       {"scan", "--include", "../tree", "--out-dir", "."},
       0,
       {},
       {"file list    @/work/orvfscan.mif  2 rows"}},

      // nothing that cannot give output runs
      {"--md5 without --basic",
       {"scan", "--md5", "--include", "@/tree"},
       2,
       {"--md5 without --basic reads files for checksums that no report row holds", "add --basic"},
       {}},
      {"--quick among other reports",
       {"scan", "--quick", "--match", "--include", "@/tree"},
       2,
       {"--quick without --basic"},
       {}},
      {"a checksum asked through --elem alone",
       {"scan", "--print-config", "--elem", "File Scan", "--elem", "Crc32"},
       0,
       {"warning: the list asks for checksums without \"Basic\""},
       {"Crc32"}},

      // honest status and output
      {"JSON of a failed check",
       {"scan", "--json", "--include", "@/nope", "--out-dir", "@/out"},
       2,
       {"include directory '@/nope' does not exist"},
       {"{\"ok\":false,\"errors\":[\"include directory '@/nope' does not exist\"]"}},
      {"JSON of bad usage",
       {"scan", "--json", "--mask-type", "maybe"},
       2,
       {"--mask-type takes include or exclude"},
       {"{\"ok\":false,\"errors\":[\"--mask-type"}},
      {"summary to a full disk",
       {"scan", "--include", "@/tree", "--out-dir", "@/out"},
       1,
       {"standard output could not be written: no space left on device"},
       {},
       "exec \"$@\" > /dev/full"},
      {"JSON to a full disk",
       {"scan", "--json", "--include", "@/tree", "--out-dir", "@/out"},
       1,
       {"standard output could not be written: no space left on device"},
       {},
       "exec \"$@\" > /dev/full"},
      {"--print-config to a full disk",
       {"scan", "--print-config"},
       1,
       {"standard output could not be written"},
       {},
       "exec \"$@\" > /dev/full"},
      {"convert tells its exit statuses",
       {"convert", "--help"},
       0,
       {},
       {"Exit status: 0 success, 1 the output could not be written", "2 a malformed"}},

      // reasons
      {"a report name that is a directory",
       {"scan", "--include", "@/tree", "--file-out", "@/out"},
       2,
       {"file list report '@/out': is a directory"},
       {}},
      {"a report in /proc",
       {"scan", "--include", "@/tree", "--file-out", "/proc/ssinv.mif"},
       2,
       {"file list report '/proc/ssinv.mif' cannot be created: "},
       {}},
      {"--config names a directory",
       {"scan", "--config", "/etc"},
       2,
       {"/etc: cannot be read: is a directory"},
       {}},
      {"--config names a device",
       {"scan", "--config", "/dev/null"},
       2,
       {"/dev/null: cannot be read: not a regular file"},
       {}},
      {"--config that is missing",
       {"scan", "--config", "gone.xml"},
       2,
       {"@/work/gone.xml: cannot be read: no such file or directory"},
       {}},
      {"a signature list that is a directory",
       {"scan", "--match", "--sig-in", "@/tree", "--include", "@/tree", "--out-dir", "@/out"},
       2,
       {"'@/tree': is a directory"},
       {}},

      // what the walk passed over
      {"--verbose",
       {"scan", "--verbose", "--include", "@/tree", "--exclude", "@/tree/skip", "--out-dir",
        "@/out"},
       0,
       {"ssinv: passed over @/tree/lnk: symbolic links passed over (never followed) "
        "[links_skipped]",
        "ssinv: passed over @/tree/fifo: devices, pipes and sockets passed over [special_skipped]",
        "ssinv: passed over @/tree/skip/: directories refused by an exclude pattern "
        "[dirs_excluded]"},
       {"2 rows"}},
      {"no --verbose",
       {"scan", "--include", "@/tree", "--exclude", "@/tree/skip", "--out-dir", "@/out"},
       0,
       {},
       {"2 rows"},
       "",
       {"passed over @"}},
      {"help names the new options", {"scan", "--help"}, 0, {}, {"--strict", "--verbose"}},
  };
  for (const Case &c : cases) {
    HostResult r = run(c.args, "work", c.wrap);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
    for (const std::string &w : c.err)
      EXPECT_TRUE(has(r.err, at(w))) << c.what << ": want on stderr: " << at(w) << "\n" << r.err;
    for (const std::string &w : c.out)
      EXPECT_TRUE(has(r.out, at(w))) << c.what << ": want on stdout: " << at(w) << "\n" << r.out;
    for (const std::string &w : c.not_err)
      EXPECT_FALSE(has(r.err, at(w))) << c.what << ": not on stderr: " << at(w) << "\n" << r.err;
    if (c.status == 2 && c.out.empty()) {
      EXPECT_TRUE(r.out.empty()) << c.what << ": a refused run writes nothing\n" << r.out;
    }
  }
  // The walk of ".." went by the cleaned name: no "/../" in any row.
  const std::string report = tio::read_file(t / "work/orvfscan.mif");
  EXPECT_TRUE(has(report, t / "tree/sub/")) << report;
  EXPECT_FALSE(has(report, "/../")) << report;
}

// --- cases that need another user, a closed pipe or a memory limit --------

// An unprivileged user's mistakes root would never make.
TEST_F(Admin, UnreadableIncludeAndConfigAsNobody) {
  tio::TempDir shared;  // a fresh folder nobody may enter: the tree's may not be
  ASSERT_EQ(chmod(shared.path().c_str(), 0755), 0);
  const std::string out = shared / "out", locked = shared / "locked", conf = shared / "c.xml";
  ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
  ASSERT_EQ(chmod(out.c_str(), 0777), 0);
  ASSERT_EQ(mkdir(locked.c_str(), 0700), 0);
  tio::write_file(conf, "<c/>");
  ASSERT_EQ(chmod(conf.c_str(), 0600), 0);
  const std::vector<std::string> as = {"setpriv", "--reuid=65534", "--regid=65534",
                                       "--clear-groups"};
  std::vector<std::string> probe = as;
  probe.insert(probe.end(), {host_ssinv(), "--help"});
  if (host_run(probe).status != 0) GTEST_SKIP() << "nobody cannot run the built command here";

  struct Row {
    std::vector<std::string> args;
    std::vector<std::string> words;
  };
  const std::vector<Row> rows = {
      {{"scan", "--include", locked, "--out-dir", out},
       {"include directory '" + locked + "' cannot be read: permission denied"}},
      {{"scan", "--json", "--include", locked, "--out-dir", out},
       {"{\"ok\":false,\"errors\":[\"include directory '" + locked + "' cannot be read"}},
      {{"scan", "--config", conf}, {conf + ": cannot be read: permission denied"}},
  };
  for (const Row &row : rows) {
    std::vector<std::string> argv = as;
    argv.push_back(host_ssinv());
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    HostResult r = host_run(argv, {out, {}});
    EXPECT_EQ(r.status, 2) << row.args[2] << "\n" << r.err;
    for (const std::string &w : row.words)
      EXPECT_TRUE(has(r.err + r.out, w)) << w << "\n" << r.err << r.out;
  }
  EXPECT_TRUE(host_list(out).empty());
}

// With SIGPIPE ignored, as some service managers start programs, a write to
// a pipe nobody reads fails: the summary is lost and the status says so.
TEST_F(Admin, SummaryIntoAClosedPipeFails) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  const int errfd = open((t / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(errfd, 0);
  const std::string bin = host_ssinv(), tree = t / "tree", out = t / "out";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGPIPE, SIG_IGN);
    dup2(fds[1], 1);
    dup2(errfd, 2);
    execl(bin.c_str(), bin.c_str(), "scan", "--include", tree.c_str(), "--out-dir", out.c_str(),
          static_cast<char *>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  close(errfd);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st)) << st;
  EXPECT_EQ(WEXITSTATUS(st), 1);
  const std::string err = tio::read_file(t / "err.txt");
  EXPECT_TRUE(has(err, "standard output could not be written: broken pipe")) << err;
}

// The sanitizers reserve terabytes of shadow memory, which no small limit
// admits.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST_F(Admin, EndlessInputStopsWithAMessageUnderASmallMemoryLimit) {
  if (kSanitized) GTEST_SKIP() << "a memory limit and the sanitizers do not mix";
  // A sparse configuration of 4 GiB and one just over the bound; a report
  // of one endless line (a device is no report).
  for (const auto &[name, size] : {std::pair<const char *, off_t>{"huge.xml", off_t(4) << 30},
                                   {"big.xml", (off_t(16) << 20) + 1},
                                   {"zeros.mif", off_t(4) << 30}}) {
    const int fd = open((t / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
  }
  const std::vector<Case> cases = {
      {"a configuration of 4 GiB",
       {"scan", "--config", "@/huge.xml"},
       2,
       {"@/huge.xml: 4294967296 bytes, more than the 16 MiB a configuration file may hold"},
       {}},
      {"a configuration one byte over",
       {"scan", "--config", "@/big.xml"},
       2,
       {"more than the 16 MiB"},
       {}},
      {"convert of one endless line",
       {"convert", "@/zeros.mif", "--to", "csv"},
       2,
       {"@/zeros.mif:1: line longer than the 4194304 bytes any report line holds"},
       {}},
  };
  for (const Case &c : cases) {
    HostResult r = run(c.args, "work", "ulimit -v 200000 && exec \"$@\"");
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
    for (const std::string &w : c.err)
      EXPECT_TRUE(has(r.err, at(w))) << c.what << ": " << at(w) << "\n" << r.err;
    EXPECT_TRUE(r.out.empty()) << c.what;
  }
}

// --- scripts/scan.sh --------------------------------------------------------

// The real script in a copy of the source tree whose setup, cmake and
// ssinv are stand-ins: ssinv writes the arguments it got, one a line.
TEST(ScanScript, FolderOrOptionsAndItsOwnHelp) {
  tio::TempDir t;
  for (const char *d : {"top", "top/scripts", "top/build-release", "top/build-release/tools",
                        "top/build-release/tools/ssinv", "bin", "work"})
    ASSERT_EQ(mkdir((t / d).c_str(), 0755), 0) << d;
  tio::write_file(t / "top/scripts/scan.sh", tio::read_file(SSINV_SOURCE_DIR "/scripts/scan.sh"));
  tio::write_file(t / "top/scripts/setup.sh", "#!/bin/sh\necho setup >>\"$LOG\"\n");
  tio::write_file(t / "bin/cmake", "#!/bin/sh\nexit 0\n");
  tio::write_file(t / "top/build-release/tools/ssinv/ssinv",
                  "#!/bin/sh\nfor a; do echo \"$a\"; done >>\"$LOG\"\n");
  for (const char *f : {"top/scripts/scan.sh", "top/scripts/setup.sh", "bin/cmake",
                        "top/build-release/tools/ssinv/ssinv"})
    ASSERT_EQ(chmod((t / f).c_str(), 0755), 0) << f;
  struct ScriptCase {
    std::vector<std::string> args;
    std::string ran; /* the log: setup, then ssinv's arguments */
    const char *made;
  };
  const std::string dflt = t / "work/ssinv-reports";
  const std::vector<ScriptCase> cases = {
      {{}, "setup\nscan\n--out-dir\n" + dflt + "\n", "ssinv-reports"},
      {{"--md5", "--basic"}, "setup\nscan\n--out-dir\n" + dflt + "\n--md5\n--basic\n",
       "ssinv-reports"},
      {{"mine", "--md5", "--basic"}, "setup\nscan\n--out-dir\nmine\n--md5\n--basic\n", "mine"},
      {{"-x"}, "setup\nscan\n--out-dir\n" + dflt + "\n-x\n", "ssinv-reports"},
      {{"--help"}, "", nullptr},
      {{"mine", "-h"}, "", nullptr},
  };
  for (const ScriptCase &c : cases) {
    const std::string log = t / "log";
    unlink(log.c_str());
    rmdir((t / "work/ssinv-reports").c_str());
    rmdir((t / "work/mine").c_str());
    std::vector<std::string> argv = {t / "top/scripts/scan.sh"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    HostResult r = host_run(argv, {t / "work", {"PATH=" + t / "bin" + ":/usr/bin:/bin", "LOG=" + log}});
    std::string what;
    for (const std::string &a : c.args) what += a + " ";
    EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
    EXPECT_EQ(tio::file_exists(log) ? tio::read_file(log) : "", c.ran) << what;
    if (c.made) {
      EXPECT_TRUE(tio::file_exists(t / "work/" + c.made)) << what;
    } else {
      EXPECT_NE(r.out.find("Usage: scripts/scan.sh [FOLDER] [SCAN OPTION]..."), std::string::npos)
          << what << r.out;
      EXPECT_TRUE(host_list(t / "work").empty()) << what;
    }
  }
}

}  // namespace
