/*
** test_cli_scan.cpp: real scans through the ssinv command: a fixture tree
** whose summary counts (files, directories, bytes, and what was passed
** over: a link, a FIFO, an excluded directory, a directory on another
** file-system type) must match the tree, the text and JSON summaries, and
** a failed native scan. Order: helpers, the fixture, the tests.
*/
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "support/host_run.h"
#include "support/rpmdb.h"
#include "support/fileio.h"
#include "support/same_text.h"

namespace {

constexpr long tmpfs_magic = 0x01021994;

// A JSON string literal of plain or UTF-8 text.
std::string json_text(const std::string &s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The number after "key": in a flat JSON text (first occurrence).
long long json_number(const std::string &json, const std::string &key) {
  const std::string tag = "\"" + key + "\":";
  const size_t at = json.find(tag);
  if (at == std::string::npos) return -1;
  const size_t v = at + tag.size();
  if (v >= json.size() || !isdigit(static_cast<unsigned char>(json[v]))) return -1;
  return std::stoll(json.substr(v));
}

struct Fixture {
  tio::TempDir t;
  std::string root, out;
  uint64_t bytes = 0;

  Fixture() : root(t / "root"), out(t / "out") {
    mkdir(root.c_str(), 0755);
    mkdir(out.c_str(), 0755);
    mkdir((root + "/sub").c_str(), 0755);
    mkdir((root + "/excl").c_str(), 0755);
    mkdir((root + "/mnt").c_str(), 0755);
    file("a.txt", "hello");
    file("b.bin", std::string(2000, 'b'));
    file("sub/c.txt", "abc");
    tio::write_file(root + "/excl/d.txt", "not walked");
    symlink("a.txt", (root + "/link").c_str());
    mkfifo((root + "/fifo").c_str(), 0644);
  }
  void file(const std::string &name, const std::string &text) {
    tio::write_file(root + "/" + name, text);
    bytes += text.size();
  }
  std::vector<std::string> scan_args() const {
    return {host_ssinv(),   "scan",    "--include", root,        "--exclude",
            root + "/excl", "--basic", "--md5",     "--out-dir", out};
  }
};

std::string shell_line(const std::vector<std::string> &args) {
  std::string s;
  for (const std::string &a : args) s += host_quote(a) + " ";
  return s;
}

// Runs the scan with a tmpfs mounted on root/mnt in a mount namespace of
// its own, so that nothing stays mounted whatever happens. False when this
// machine does not let the test mount.
bool scan_with_tmpfs(const Fixture &f, std::vector<std::string> args, HostResult &r) {
  const std::string mnt = host_quote(f.root + "/mnt");
  HostResult probe = host_run({"unshare", "-m", "sh", "-c", "mount -t tmpfs none " + mnt});
  if (probe.status != 0) return false;
  r = host_run({"unshare", "-m", "sh", "-c",
                "mount -t tmpfs none " + mnt + " && echo e > " + mnt + "/e.txt && exec " +
                    shell_line(args)});
  return true;
}

TEST(CliScan, SummaryCountsMatchTheTree) {
  Fixture f;
  std::vector<std::string> args = f.scan_args();
  args.push_back("--json");
  HostResult r;
  const bool mounted = scan_with_tmpfs(f, args, r);
  if (!mounted) r = host_run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  EXPECT_EQ(json_number(r.out, "ok"), -1);  // a boolean, not a number
  EXPECT_EQ(r.out.rfind("{\"ok\":true,", 0), 0u) << r.out;
  EXPECT_EQ(json_number(r.out, "files"), 3);
  EXPECT_EQ(json_number(r.out, "directories"), 2);  // root and sub
  EXPECT_EQ(json_number(r.out, "dirs_entered"), 2);
  EXPECT_EQ(json_number(r.out, "dirs_excluded"), 1);
  if (mounted) {
    EXPECT_EQ(json_number(r.out, "dirs_fstype"), 1);
  }
  EXPECT_EQ(json_number(r.out, "files_seen"), 3);
  EXPECT_EQ(json_number(r.out, "files_filtered"), 0);
  EXPECT_EQ(json_number(r.out, "files_reported"), 3);
  EXPECT_EQ(json_number(r.out, "links_skipped"), 1);
  EXPECT_EQ(json_number(r.out, "special_skipped"), 1);
  EXPECT_EQ(json_number(r.out, "entries_vanished"), 0);
  EXPECT_EQ(json_number(r.out, "cksum_unreadable"), 0);
  EXPECT_EQ(json_number(r.out, "bytes_checksummed"), static_cast<long long>(f.bytes));
  EXPECT_EQ(json_number(r.out, "packages_reported"), 0);
  EXPECT_NE(r.out.find("{\"report\":\"file list\",\"path\":\"" + f.out +
                       "/orvfscan.mif\",\"state\":\"written\",\"rows\":3}"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line";
  EXPECT_EQ(host_list(f.out), (std::vector<std::string>{"orvfscan.mif", "orvhscan.txt"}));
  if (!mounted) GTEST_SKIP() << "no tmpfs could be mounted: the file-system type count is untested";
}

// Without a mount of its own, a directory of another type can still be had
// where /dev/shm is a tmpfs: as a start directory it is passed over too.
// A checksum cache that is one of the command's configuration files, by
// the configuration's own text, another text of it, or another name of
// that file (from --cache or the file's "Checksum Cache"), is refused
// before the scan; the configuration stays as it was.
TEST(CliScan, CacheNamedAsAConfigurationFileIsRefused) {
  Fixture f;
  const std::string conf = f.t / "conf.xml", other = f.t / "other.xml";
  const std::string body = "<ssinv><elem Name=\"File Scan\" /><elem Name=\"Basic\" />"
                           "<elem Name=\"Md5\" /><elem Name=\"Include Directory\" Value=\"" +
                           f.root + "\" /></ssinv>\n";
  struct Case {
    std::string cache, in_file;  // --cache, or the second file's element
  };
  const std::vector<Case> cases = {
      {conf, ""}, {f.t.path() + "/./conf.xml", ""}, {f.t.path() + "//conf.xml", ""},
      {f.t / "hard-link", ""}, {"", conf}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cache + c.in_file);
    tio::write_file(conf, body);
    unlink((f.t / "hard-link").c_str());
    ASSERT_EQ(link(conf.c_str(), (f.t / "hard-link").c_str()), 0);
    tio::write_file(other, "<ssinv><elem Name=\"Checksum Cache\" Value=\"" + c.in_file +
                               "\" /></ssinv>\n");
    std::vector<std::string> args = {host_ssinv(), "scan", "--config", conf, "--out-dir", f.out};
    if (!c.in_file.empty()) args.insert(args.begin() + 4, {"--config", other});
    if (!c.cache.empty()) args.insert(args.end(), {"--cache", c.cache});
    HostResult r = host_run(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("is the configuration file"), std::string::npos) << r.err;
    EXPECT_EQ(tio::read_file(conf), body);
  }
  tio::write_file(conf, body);
  HostResult ok = host_run({host_ssinv(), "scan", "--config", conf, "--out-dir", f.out,
                            "--cache", f.t / "sums.cache"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(tio::read_file(conf), body);
}

TEST(CliScan, StartDirectoryOnMemoryFileSystemIsPassedOver) {
  struct statfs sf;
  if (statfs("/dev/shm", &sf) != 0 || sf.f_type != tmpfs_magic)
    GTEST_SKIP() << "/dev/shm is not a tmpfs here";
  tio::TempDir shm("ssinv-host", "/dev/shm");
  tio::write_file(shm / "x", "x");
  tio::TempDir out;
  HostResult r =
      host_run({host_ssinv(), "scan", "--include", shm.path(), "--out-dir", out.path(), "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json_number(r.out, "dirs_fstype"), 1) << r.out;
  EXPECT_EQ(json_number(r.out, "dirs_entered"), 0) << r.out;
  EXPECT_EQ(json_number(r.out, "files"), 0) << r.out;
}

// An include directory on a tmpfs of its own: the command warns, naming the
// directory, its type and the option that walks it; --strict makes that an
// error and the exit status that of failed work; --fs tmpfs walks it; a
// type no scan walks is refused before the run. The cases share one mount.
TEST(CliScan, IncludeDirectoryOnAnotherTypeIsToldWithTheOptionThatWalksIt) {
  Fixture f;
  const std::string mnt = f.root + "/mnt";
  const std::string warned = "include directory '" + mnt +
                             "/' is on tmpfs, which this scan does not walk; --fs tmpfs walks it\n";
  const struct {
    std::vector<std::string> extra;
    int status;
    std::string err;
    long long files;
  } cases[] = {
      {{}, 0, "ssinv: warning: " + warned, 0},
      {{"--strict"}, 1, "ssinv: error: " + warned, 0},
      {{"--fs", "tmpfs", "--strict"}, 0, "", 1},
      {{"--fs", "overlay"}, 0, "ssinv: warning: " + warned, 0},
      {{"--fs", "proc"}, 2,
       "ssinv: \"File System\" 'proc' names no file-system type a scan can walk (see --fs in "
       "ssinv scan --help)\n",
       -1},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = {host_ssinv(), "scan",     "--include", mnt,   "--file-scan",
                                     "--basic",    "--out-dir", f.out,      "--json"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    SCOPED_TRACE(shell_line(c.extra));
    HostResult r = host_run({"unshare", "-m", "sh", "-c",
                             "mount -t tmpfs none " + host_quote(mnt) + " || exit 99; echo e > " +
                                 host_quote(mnt + "/e.txt") + " && exec " + shell_line(args)});
    if (r.status == 99) GTEST_SKIP() << "no tmpfs could be mounted here";
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.err) << r.err;
    EXPECT_EQ(json_number(r.out, "files"), c.files) << r.out;
  }
}

// The summary says how many workers read the sums; --threads 0 starts none
// and leaves the report as it was.
TEST(CliScan, SummaryTellsTheWorkersUsed) {
  Fixture f;
  std::vector<std::string> args = f.scan_args();
  args.insert(args.end(), {"--threads", "3"});
  HostResult r = host_run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Checksums read by 3 worker threads\n"), std::string::npos) << r.out;
  const std::string with = tio::read_file(f.out + "/orvfscan.mif");
  args.back() = "0";
  r = host_run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("worker threads\n"), std::string::npos) << r.out;
  EXPECT_SAME_TEXT(tio::read_file(f.out + "/orvfscan.mif"), with);
}

// Up to 256 are accepted, at most 32 started: the rest is counted and the
// command says so, from --threads and from the element alike.
TEST(CliScan, WorkersAboveTheCapStartTheCapAndWarn) {
  Fixture f;
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{"--threads", "100"}, 100}, {{"--elem", "Worker Threads=256"}, 256}};
  for (const auto &[extra, asked] : cases) {
    std::vector<std::string> args = f.scan_args();
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("--json");
    HostResult r = host_run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json_number(r.out, "workers") + json_number(r.out, "workers_failed"), 32) << r.out;
    EXPECT_EQ(json_number(r.out, "workers_capped"), asked - 32) << r.out;
    EXPECT_NE(r.err.find("ssinv: warning: " + std::to_string(asked) +
                         " worker threads asked for; at most 32 are started\n"),
              std::string::npos)
        << r.err;
  }
  std::vector<std::string> args = f.scan_args();
  args.insert(args.end(), {"--threads", "32", "--json"});
  HostResult r = host_run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json_number(r.out, "workers_capped"), 0) << r.out;
  EXPECT_EQ(r.err, "");
}

// Nothing is mounted here, so root, sub and mnt are entered.
TEST(CliScan, TextSummaryNamesReportsAndCounts) {
  Fixture f;
  std::vector<std::string> args = f.scan_args();
  args.push_back("--stats");
  HostResult r = host_run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  file list    " + f.out + "/orvfscan.mif  3 rows\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Scanned 3 files in 3 directories, 2.0 KiB checksummed, in "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\nCounts\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("            0  packages reported\n"), std::string::npos) << r.out;
  for (const char *line :
       {"3  directories entered\n", "1  directories refused by an exclude pattern\n",
        "1  symbolic links passed over (never followed)\n",
        "1  devices, pipes and sockets passed over\n", "3  regular files met\n",
        "3  files handed to the reports\n", "2008  bytes read for whole-file checksums\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
}

size_t lines_of(const std::string &s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

// By default: the reports, the work asked for and the time, and only the
// reasons that are not zero; nothing of work not asked for.
TEST(CliScan, TextSummaryTellsOnlyWhatWasPassedOver) {
  Fixture f;
  HostResult r = host_run(f.scan_args());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string want = "Reports\n  file list    " + f.out +
                           "/orvfscan.mif  3 rows\nScanned 3 files in 3 directories, 2.0 KiB "
                           "checksummed, in ";
  EXPECT_EQ(r.out.rfind(want, 0), 0u) << r.out;
  const size_t over = r.out.find("\nPassed over or left out\n");
  ASSERT_NE(over, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(over + 25),
            "             1  directories refused by an exclude pattern\n"
            "             1  symbolic links passed over (never followed)\n"
            "             1  devices, pipes and sockets passed over\n")
      << r.out;
  for (const char *no : {"Counts", "packages", " 0  ", "directories entered"})
    EXPECT_EQ(r.out.find(no), std::string::npos) << no << "\n" << r.out;

  // No checksums: no bytes checksummed and no workers that read them.
  HostResult b = host_run({host_ssinv(), "scan", "--include", f.root + "/sub", "--basic",
                           "--threads", "2", "--out-dir", f.out});
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(lines_of(b.out), 3u) << b.out;
  EXPECT_NE(b.out.find("\nScanned 1 files in 1 directories, in "), std::string::npos) << b.out;
  for (const char *no : {"checksummed", "worker", "packages", "Passed over"})
    EXPECT_EQ(b.out.find(no), std::string::npos) << no << "\n" << b.out;

  // The package scan alone: its packages, no files.
  tio::write_file(f.t / "rpm", "#!/bin/sh\n" + rpmt::kRpmEval + "exit 0\n");
  chmod((f.t / "rpm").c_str(), 0755);
  HostResult n = host_run({host_ssinv(), "scan", "--native", "--packages", "rpm", "--out-dir", f.out},
                          {"", {"PATH=" + f.t.path() + ":/usr/bin:/bin"}});
  ASSERT_EQ(n.status, 0) << n.err;
  EXPECT_NE(n.out.find("\nScanned 0 packages from rpm, in "), std::string::npos) << n.out;
  EXPECT_EQ(n.out.find("files"), std::string::npos) << n.out;
  EXPECT_EQ(lines_of(n.out), 3u) << n.out;
}

TEST(CliScan, RelativeNamesAreRelativeToTheCurrentFolder) {
  Fixture f;
  HostResult r = host_run({host_ssinv(), "scan", "--include", "root", "--file-out", "out/f.mif"},
                          {f.t.path(), {}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(tio::file_exists(f.out + "/f.mif"));
  EXPECT_NE(r.out.find(f.out + "/f.mif  "), std::string::npos) << r.out;
}

// The library removes the package report when rpm fails; the command says
// so and exits 1.
TEST(CliScan, FailedNativeScanNamesTheRemovedReport) {
  Fixture f;
  tio::write_file(f.t / "rpm", "#!/bin/sh\n" + rpmt::kRpmEval + "exit 3\n");
  chmod((f.t / "rpm").c_str(), 0755);
  HostResult r =
      host_run({host_ssinv(), "scan", "--native", "--packages", "rpm", "--out-dir", f.out},
               {"", {"PATH=" + f.t.path() + ":/usr/bin:/bin"}});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("ssinv: the scan failed\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("packages " + f.out + "/orvrscan.mif: removed"), std::string::npos) << r.err;
  EXPECT_TRUE(host_list(f.out).empty());
}

// Under a descriptor limit too low for the walk, the failure says why;
// above it, the scan succeeds. The limits rise until one does.
TEST(CliScan, RunOutOfDescriptorsSaysSo) {
  if (tio::kSanitized) GTEST_SKIP() << "the sanitizers' own checks need descriptors";
  Fixture f;
  int failed = 0;
  bool done = false;
  for (int n = 4; n <= 64 && !done; n++) {
    const std::string cmd = "ulimit -n " + std::to_string(n) + " && exec " +
                            host_quote(host_ssinv()) + " scan --threads 0 --include " +
                            host_quote(f.root) + " --out-dir " + host_quote(f.out);
    HostResult r = host_run({"/bin/sh", "-c", cmd});
    if (r.status == 0) {
      done = true;
      continue;
    }
    if (r.status == 127) continue;  // too few even to load the program
    ASSERT_EQ(r.status, 1) << n << ": " << r.err;
    EXPECT_NE(r.err.find("ran out of file descriptors or memory"), std::string::npos)
        << n << ": " << r.err;
    failed++;
  }
  EXPECT_TRUE(done);
  EXPECT_GT(failed, 0);
}

// A package query that takes a second: the progress line is drawn a few
// times a second meanwhile.
TEST(CliScan, ProgressIsRedrawnWhileTheScanRuns) {
  Fixture f;
  tio::write_file(f.t / "rpm", "#!/bin/sh\n" + rpmt::kRpmEval + "sleep 1\nexit 0\n");
  chmod((f.t / "rpm").c_str(), 0755);
  const std::string cmd = "PATH=" + host_quote(f.t.path()) + ":/usr/bin:/bin " +
                          host_quote(host_ssinv()) + " scan --native --packages rpm --out-dir " +
                          host_quote(f.out) + " >/dev/null";
  HostResult tty = host_run({"script", "-qec", cmd, "/dev/null"});
  ASSERT_EQ(tty.status, 0) << tty.err;
  size_t draws = 0;
  for (size_t at = 0; (at = tty.out.find("scanning: ", at)) != std::string::npos; at++) draws++;
  EXPECT_GE(draws, 3u) << tty.out;
  EXPECT_LE(draws, 12u) << tty.out;
}

// A real package report from a private RPM database: the summary counts
// the packages, and the converted report holds what rpm itself lists.
TEST(CliScan, PackageReportFromAPrivateDatabaseConverts) {
  const std::vector<rpmt::Package> pkgs = {
      {"clitest-quote", "Says \"hello\", twice", "The \"Quoted\" Vendor", "1.0", "1"},
      {"clitest-backslash", "A back\\slash", "Vendor \\ Back", "2.1", "3"},
      {"clitest-utf8", "Caf\xc3\xa9 cr\xc3\xa8me", "Soci\xc3\xa9t\xc3\xa9", "0.9", "1"},
  };
  const std::vector<std::string> files =
      rpmt::build_packages(pkgs, std::string(SSINV_BINARY_DIR) + "/rpmcache-host");
  ASSERT_EQ(files.size(), pkgs.size());
  tio::TempDir t;
  const rpmt::PrivateDb db = rpmt::make_private_db(t / "db", files);
  const std::vector<rpmt::Package> listed = rpmt::query_db(db.db);
  ASSERT_EQ(listed.size(), pkgs.size());
  mkdir((t / "out").c_str(), 0755);

  HostResult r = host_run(
      {host_ssinv(), "scan", "--native", "--packages", "rpm", "--out-dir", t / "out", "--json"},
      {"", {"HOME=" + db.home}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json_number(r.out, "packages_reported"), 3) << r.out;
  EXPECT_NE(r.out.find("\"state\":\"written\",\"rows\":3}"), std::string::npos) << r.out;

  HostResult j = host_run({host_ssinv(), "convert", t / "out/orvrscan.mif", "--to", "json"});
  ASSERT_EQ(j.status, 0) << j.err;
  for (const rpmt::Package &p : listed) {
    const std::string vers = p.version + "-" + p.release;
    const std::string row = "{\"Entry_Key\":\"" + rpmt::key_of(p.summary, p.vendor, vers) +
                            "\",\"Entry_PkId\":" + json_text(p.name) +
                            ",\"Entry_Name\":" + json_text(p.summary) +
                            ",\"Entry_Path\":\"\",\"Entry_Publ\":" + json_text(p.vendor) +
                            ",\"Entry_Vers\":" + json_text(vers) + ",\"host\":{";
    EXPECT_NE(j.out.find(row), std::string::npos) << row << j.out;
  }
}

}  // namespace
