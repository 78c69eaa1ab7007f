// test_pkgcheck.cpp: the package check report ("Package Check", "Check
// Out"). A private root gets small .deb packages from the real dpkg, a
// merged /usr of its own links and a diversion by dpkg-divert; then one
// finding of each kind is planted (a file changed with its size and
// modification time kept, one removed, one replaced by a link, a changed
// configuration file, a changed diverted file, a file no package lists in
// a packaged directory and one in a directory no package uses). Each
// finding must appear exactly once with its digests (against OpenSSL),
// with and without workers and the checksum cache, and the files dpkg
// --verify --root flags must be exactly those the report calls changed,
// missing or not a file. The file list of a scan with the check equals
// the one without it. The command: ssinv verify of the root (its lines,
// JSON, exit statuses with and without --strict), scan --package-check
// and the checks table of convert --to sqlite; and ssinv verify of this
// machine against dpkg --verify, file for file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ssinv/scan.h"
#include "ssinv/ssinv.h"
#include "support/cfglist.h"
#include "support/debpkg.h"
#include "support/filescan_mif.h"
#include "support/fileio.h"
#include "support/host_run.h"
#include "support/json_strict.h"
#include "support/rpmdb.h"

namespace {

using rpmt::run_command;
using rpmt::shell_quote;
using tio::TempDir;
using tio::write_file;

// A row as "state|inside path|package|want|got|algo".
using Rows = std::vector<std::string>;

class PkgCheckRoot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    debs_ = new TempDir("pkgc-debs");
    top_ = new TempDir("pkgc-root");
    root_ = new debt::PrivateRoot(top_->path());
    const std::string all = "all";
    std::vector<debt::Deb> debs = {
        {"pkgc-tools", "1", all, "tools", "T <t@example.org>", "", true, false, "", "",
         {{"/usr/bin/pkgc-mod", "original content A\n"},
          {"/usr/bin/pkgc-rm", "removed later\n"},
          {"/usr/bin/pkgc-link", "becomes a link\n"},
          {"/usr/bin/pkgc-divme", "diverted file\n"},
          {"/usr/share/pkgc/data", "data\n"},
          {"/bin/pkgc-old", "through /bin\n"}}},
        {"pkgc-div", "1", all, "diverter", "T <t@example.org>", "", false, false, "", "",
         {{"/usr/share/pkgc-div/x", "x\n"}}},
    };
    std::vector<std::string> files;
    for (const auto &d : debs) files.push_back(debt::build_deb(d, debs_->path()));
    const std::string r = root_->root();
    run_command("mkdir -p " + shell_quote(r + "/usr/bin"));
    symlink("usr/bin", (r + "/bin").c_str());
    ASSERT_EQ(root_->dpkg("--install", {files[0]}), 0);
    int st = 0;
    run_command("env -u DPKG_ADMINDIR dpkg-divert --root=" + shell_quote(r) +
                    " --package pkgc-div --divert /usr/bin/pkgc-divme.distrib --rename "
                    "/usr/bin/pkgc-divme >/dev/null 2>&1",
                &st);
    ASSERT_EQ(st, 0);
    ASSERT_EQ(root_->dpkg("--install", {files[1]}), 0);
    plant(r);
    // Past the checksum cache's racy window, so that a cache keeps them.
    usleep(2100 * 1000);
  }
  static void TearDownTestSuite() {
    delete root_;
    delete top_;
    delete debs_;
  }

  // Same size, other bytes, the modification time put back.
  static void keep_time_write(const std::string &path, const std::string &text) {
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    write_file(path, text);
    struct timespec ts[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, 0), 0);
  }

  static void plant(const std::string &r) {
    keep_time_write(r + "/usr/bin/pkgc-mod", "original content B\n");
    ASSERT_EQ(unlink((r + "/usr/bin/pkgc-rm").c_str()), 0);
    ASSERT_EQ(unlink((r + "/usr/bin/pkgc-link").c_str()), 0);
    ASSERT_EQ(symlink("pkgc-mod", (r + "/usr/bin/pkgc-link").c_str()), 0);
    write_file(r + "/etc/pkgc-tools.conf", "setting changed\n");
    keep_time_write(r + "/usr/bin/pkgc-divme.distrib", "diverted FILE\n");
    write_file(r + "/usr/share/pkgc/stray", "nobody's\n");
    run_command("mkdir -p " + shell_quote(r + "/opt/unpackaged"));
    write_file(r + "/opt/unpackaged/stray", "nobody's either\n");
  }

  // A run over the whole root; 0 when it succeeded.
  int run(const std::string &out, const std::vector<std::pair<std::string, std::string>> &more = {}) {
    rpmt::EnvVar lc("LC_ALL", "C.UTF-8");
    CfgList cfg;
    cfg.elem("File Scan")
        .elem("Package Check")
        .elem("Package Manager", "dpkg")
        .elem("Package Root", root_->root())
        .elem("Include Directory", root_->root())
        .elem("Check Out", out + "/orvkscan.mif")
        .elem("File Out", out + "/orvfscan.mif");
    for (const auto &[n, v] : more) v.empty() ? cfg.elem(n) : cfg.elem(n, v);
    return ssInvRunScan(cfg.get());
  }

  // The check report's rows, paths inside the root (the report's own, or
  // the host's with the root in front: strip).
  Rows rows(const std::string &out, bool strip = true) {
    fsu::Report rep = fsu::mif_read(out + "/orvkscan.mif");
    EXPECT_TRUE(rep.ok) << rep.error;
    EXPECT_EQ(rep.group, "ORV_Software_Checks");
    Rows got;
    for (const auto &row : rep.rows) {
      EXPECT_EQ(row.size(), 8u);
      if (row.size() != 8) continue;
      std::string dir = strip ? row[1].substr(root_->root().size()) : row[1];
      got.push_back(row[4] + "|" + dir + row[2] + "|" + row[3] + "|" + row[5] + "|" + row[6] +
                    "|" + row[7]);
    }
    std::sort(got.begin(), got.end());
    return got;
  }

  static Rows expected() {
    const std::string md5 = "md5";
    auto m = [](const std::string &s) { return tio::md5_hex(s); };
    Rows want = {
        "changed|/usr/bin/pkgc-mod|pkgc-tools|" + m("original content A\n") + "|" +
            m("original content B\n") + "|md5",
        "changed|/usr/bin/pkgc-divme.distrib|pkgc-tools|" + m("diverted file\n") + "|" +
            m("diverted FILE\n") + "|md5",
        "config changed|/etc/pkgc-tools.conf|pkgc-tools|" + m("setting\n") + "|" +
            m("setting changed\n") + "|md5",
        "missing|/usr/bin/pkgc-rm|pkgc-tools|" + m("removed later\n") + "||md5",
        "not a file|/usr/bin/pkgc-link|pkgc-tools|" + m("becomes a link\n") + "||md5",
        "unowned|/usr/share/pkgc/stray||||",
    };
    std::sort(want.begin(), want.end());
    return want;
  }

  static void expect_rows(const Rows &got, const Rows &want) {
    EXPECT_EQ(got.size(), want.size());
    for (size_t i = 0, shown = 0; i < std::max(got.size(), want.size()) && shown < 10; i++) {
      const std::string g = i < got.size() ? got[i] : "(none)";
      const std::string w = i < want.size() ? want[i] : "(none)";
      if (g != w) {
        ADD_FAILURE() << "row " << i << "\n  got:  " << g << "\n  want: " << w;
        shown++;
      }
    }
  }

  static TempDir *debs_, *top_;
  static debt::PrivateRoot *root_;
};

TempDir *PkgCheckRoot::debs_ = nullptr;
TempDir *PkgCheckRoot::top_ = nullptr;
debt::PrivateRoot *PkgCheckRoot::root_ = nullptr;

TEST_F(PkgCheckRoot, EachPlantedFindingOnceWithItsDigests) {
  struct {
    const char *what;
    std::vector<std::pair<std::string, std::string>> more;
  } cases[] = {
      {"no workers", {{"Worker Threads", "0"}}},
      {"workers", {{"Worker Threads", "4"}}},
      {"workers and the file list's own MD5", {{"Worker Threads", "3"}, {"Md5", ""}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir out("pkgc-out");
    ASSERT_EQ(run(out.path(), c.more), 0);
    expect_rows(rows(out.path()), expected());
    ssinv_scan_stats st;
    ssinv_get_scan_stats(&st, sizeof st);
    EXPECT_EQ(st.chk_out_fate, uint64_t(SSINV_REPORT_WRITTEN));
    EXPECT_EQ(st.chk_out_rows, 6u);
    EXPECT_EQ(st.chk_changed, 2u);
    EXPECT_EQ(st.chk_conf_changed, 1u);
    EXPECT_EQ(st.chk_missing, 1u);
    EXPECT_EQ(st.chk_not_file, 1u);
    EXPECT_EQ(st.chk_unowned, 1u);
    EXPECT_EQ(st.chk_not_checked, 0u);
    EXPECT_EQ(st.chk_pkgs_unreadable, 0u);
    // Every regular packaged file but the missing one and the link: the
    // doc files, the data, /bin's file, the diverter's, and the four read.
    EXPECT_EQ(st.chk_files, 8u);
  }
}

// Under a "System Root" the walk names paths inside the root: the same
// findings, with the paths the system gives itself.
TEST_F(PkgCheckRoot, UnderASystemRootThePathsAreTheSystemsOwn) {
  TempDir out("pkgc-sys");
  rpmt::EnvVar lc("LC_ALL", "C.UTF-8");
  CfgList cfg;
  cfg.elem("File Scan")
      .elem("Package Check")
      .elem("Package Manager", "dpkg")
      .elem("System Root", root_->root())
      .elem("Check Out", out.file("orvkscan.mif"));
  ASSERT_EQ(ssInvRunScan(cfg.get()), 0);
  expect_rows(rows(out.path(), false), expected());
}

TEST_F(PkgCheckRoot, TheCacheGivesTheSameFindings) {
  TempDir out("pkgc-out"), cache("pkgc-cache");
  const std::vector<std::pair<std::string, std::string>> more = {
      {"Checksum Cache", cache.file("sums.cache")}};
  ASSERT_EQ(run(out.path(), more), 0);
  ASSERT_EQ(run(out.path(), more), 0);
  ssinv_scan_stats st;
  ssinv_get_scan_stats(&st, sizeof st);
  EXPECT_GT(st.cache_hits, 0u);
  expect_rows(rows(out.path()), expected());
}

TEST_F(PkgCheckRoot, DpkgVerifyFlagsTheSameFiles) {
  TempDir out("pkgc-out");
  ASSERT_EQ(run(out.path()), 0);
  std::set<std::string> ours;
  for (const std::string &r : rows(out.path())) {
    std::string state = r.substr(0, r.find('|'));
    std::string path = r.substr(state.size() + 1, r.find('|', state.size() + 1) - state.size() - 1);
    if (state != "unowned") ours.insert(path);
  }
  int st = 0;
  std::istringstream in(run_command(
      "env -u DPKG_ADMINDIR dpkg --verify --root=" + shell_quote(root_->root()) + " 2>&1", &st));
  std::set<std::string> theirs;
  for (std::string line; std::getline(in, line);) {
    size_t slash = line.find(" /");
    ASSERT_NE(slash, std::string::npos) << line;
    theirs.insert(line.substr(slash + 1));
  }
  // dpkg (1.21) finds a diverted file at its new name, and says when it
  // is missing there, but looks its digest up under that name, where the
  // package recorded none: it never flags a changed diverted file.
  EXPECT_EQ(ours.erase("/usr/bin/pkgc-divme.distrib"), 1u);
  EXPECT_EQ(ours, theirs);
}

TEST_F(PkgCheckRoot, ExcludedAndMaskedFilesAreNotFindings) {
  TempDir out("pkgc-out");
  // /usr/bin excluded: its findings go; a mask keeping only *.conf holds
  // back every other file the walk meets, which then is not checked.
  ASSERT_EQ(run(out.path(), {{"Exclude Directory", root_->root() + "/usr/bin"},
                             {"File Mask", "*.conf"},
                             {"Mask Type", "Include"}}),
            0);
  Rows got = rows(out.path());
  size_t not_checked = 0;
  for (const std::string &r : got) {
    EXPECT_EQ(r.find("/usr/bin/"), std::string::npos) << r;
    not_checked += r.rfind("not checked|", 0) == 0;
  }
  const Rows want = expected();
  auto conf = std::find_if(want.begin(), want.end(),
                           [](const std::string &r) { return r.rfind("config", 0) == 0; });
  ASSERT_NE(conf, want.end());
  EXPECT_NE(std::find(got.begin(), got.end(), *conf), got.end()) << *conf;
  // The two doc files and the two data files: packaged, regular, held
  // back by the mask; the stray file is held back too, so no row.
  EXPECT_EQ(not_checked, 4u);
  EXPECT_EQ(got.size(), 5u);
}

TEST_F(PkgCheckRoot, TheFileListIsTheSameWithTheCheck) {
  TempDir a("pkgc-a"), b("pkgc-b");
  ASSERT_EQ(run(a.path(), {{"Basic", ""}}), 0);
  rpmt::EnvVar lc("LC_ALL", "C.UTF-8");
  CfgList cfg;
  cfg.elem("File Scan")
      .elem("Basic")
      .elem("Include Directory", root_->root())
      .elem("File Out", b.file("orvfscan.mif"));
  ASSERT_EQ(ssInvRunScan(cfg.get()), 0);
  fsu::Report ra = fsu::mif_read(a.file("orvfscan.mif")), rb = fsu::mif_read(b.file("orvfscan.mif"));
  ASSERT_TRUE(ra.ok && rb.ok);
  EXPECT_EQ(ra.text.substr(0, ra.text.find("START TABLE")),
            rb.text.substr(0, rb.text.find("START TABLE")));
  ASSERT_EQ(ra.rows.size(), rb.rows.size());
  for (size_t i = 0; i < ra.rows.size(); i++) {
    // The check reads the files, which may move their access times.
    ra.rows[i][5] = rb.rows[i][5] = "";
    if (ra.rows[i] != rb.rows[i]) {
      ADD_FAILURE() << "row " << i << " differs: " << ra.rows[i][2] << ra.rows[i][3];
      break;
    }
  }
}

// A hostile root: a packaged directory replaced by an absolute link to
// /etc (where the host has a file of the packaged name), and a list that
// names paths with "..", a relative one and one over the path limit. The
// link is resolved inside the root: the packaged file is missing there,
// not the host's; the bad lines are counted, the package is told as one
// whose records could not all be read, and nothing of the host is named.
TEST(PkgCheckHostile, LinksAndListsLeadNothingOutOfTheRoot) {
  TempDir debs("pkgc-hdebs"), top("pkgc-hroot"), out("pkgc-hout");
  debt::PrivateRoot root(top.path());
  const std::string deb = debt::build_deb(
      {"pkgc-host", "1", "all", "h", "T <t@example.org>", "", false, false, "", "",
       {{"/usr/share/pkgc-h/passwd", "not the host's\n"}}},
      debs.path());
  ASSERT_EQ(root.dpkg("--install", {deb}), 0);
  const std::string r = top.path();
  run_command("rm -rf " + shell_quote(r + "/usr/share/pkgc-h"));
  ASSERT_EQ(symlink("/etc", (r + "/usr/share/pkgc-h").c_str()), 0);
  const std::string list = root.admindir() + "/info/pkgc-host.list";
  write_file(list, tio::read_file(list) + "/usr/../../etc/shadow\netc/relative\n/" +
                       std::string(1500, 'x') + "\n");
  rpmt::EnvVar lc("LC_ALL", "C.UTF-8");
  CfgList cfg;
  cfg.elem("File Scan")
      .elem("Package Check")
      .elem("Package Manager", "dpkg")
      .elem("Package Root", r)
      .elem("Include Directory", r)
      .elem("Check Out", out.file("orvkscan.mif"));
  ASSERT_EQ(ssInvRunScan(cfg.get()), 0);
  ssinv_scan_stats st;
  ssinv_get_scan_stats(&st, sizeof st);
  EXPECT_EQ(st.chk_pkgs_unreadable, 1u);
  EXPECT_EQ(st.chk_missing, 1u);
  fsu::Report rep = fsu::mif_read(out.file("orvkscan.mif"));
  ASSERT_TRUE(rep.ok) << rep.error;
  ASSERT_EQ(rep.rows.size(), 1u);
  EXPECT_EQ(rep.rows[0][1], r + "/usr/share/pkgc-h/");
  EXPECT_EQ(rep.rows[0][2], "passwd");
  EXPECT_EQ(rep.rows[0][4], "missing");
}

// ---- the command -------------------------------------------------------

// "package\tstate\tpath" lines, sorted.
std::vector<std::string> lines_of(const std::string &out) {
  std::vector<std::string> v;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  std::sort(v.begin(), v.end());
  return v;
}

TEST_F(PkgCheckRoot, VerifyListsEachFindingAndSaysSoInItsStatus) {
  HostResult r = host_run({host_ssinv(), "verify", "--root", root_->root()});
  EXPECT_EQ(r.status, 1) << r.err;
  std::vector<std::string> want = {
      "-\tunowned\t/usr/share/pkgc/stray",
      "pkgc-tools\tchanged\t/usr/bin/pkgc-divme.distrib",
      "pkgc-tools\tchanged\t/usr/bin/pkgc-mod",
      "pkgc-tools\tconfig changed\t/etc/pkgc-tools.conf",
      "pkgc-tools\tmissing\t/usr/bin/pkgc-rm",
      "pkgc-tools\tnot a file\t/usr/bin/pkgc-link",
  };
  std::sort(want.begin(), want.end());
  EXPECT_EQ(lines_of(r.out), want);
  EXPECT_NE(r.err.find("8 packaged files checked: 2 changed, 1 config changed, 1 missing, 1 "
                       "not a file, 1 unowned, 0 not checked"),
            std::string::npos)
      << r.err;
  HostResult j = host_run({host_ssinv(), "verify", "--root", root_->root(), "--json"});
  EXPECT_EQ(j.status, 1);
  std::string why;
  tjson::Value v;
  EXPECT_TRUE(tjson::parse(j.out, v, &why)) << why << "\n" << j.out;
  EXPECT_NE(j.out.find("{\"package\":\"pkgc-tools\",\"state\":\"changed\",\"path\":\"/usr/bin/"
                       "pkgc-mod\",\"want\":\"" + tio::md5_hex("original content A\n") +
                       "\",\"got\":\"" + tio::md5_hex("original content B\n") +
                       "\",\"algo\":\"md5\"}"),
            std::string::npos)
      << j.out;
}

TEST(PkgCheckCommand, ExitStatusByWhatWasFound) {
  // A root whose only findings are an unowned file and a changed
  // configuration file: 0, and 1 under --strict; no database: 2.
  TempDir debs("pkgc-debs2"), top("pkgc-root2");
  debt::PrivateRoot root(top.path());
  const std::string deb = debt::build_deb(
      {"pkgc-quiet", "1", "all", "q", "T <t@example.org>", "", true, false, "", "", {}}, debs.path());
  ASSERT_EQ(root.dpkg("--install", {deb}), 0);
  write_file(top.path() + "/etc/pkgc-quiet.conf", "mine now\n");
  write_file(top.path() + "/etc/stray", "x\n");
  HostResult r = host_run({host_ssinv(), "verify", "--root", top.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_of(r.out).size(), 2u) << r.out;
  EXPECT_EQ(host_run({host_ssinv(), "verify", "--root", top.path(), "--strict"}).status, 1);
  TempDir empty("pkgc-none");
  HostResult n = host_run({host_ssinv(), "verify", "--root", empty.path()});
  EXPECT_EQ(n.status, 2);
  EXPECT_NE(n.err.find("no dpkg or rpm database"), std::string::npos) << n.err;
  EXPECT_EQ(host_run({host_ssinv(), "verify", "--bogus"}).status, 2);
  EXPECT_EQ(host_run({host_ssinv(), "verify", "--root", top.path(), "--image", "x"}).status, 2);
}

// An image whose dpkg database holds the status alone (no file lists):
// the image is read into its temporary root and checked there, and since
// no package's records could be read, nothing was checked: 2, said so.
TEST(PkgCheckCommand, AnImageWithoutFileListsIsNoCheck) {
  TempDir dir("pkgc-img");
  int st = 0;
  run_command("python3 " SSINV_SOURCE_DIR "/tests/support/mkimage.py oci-dir " +
                  shell_quote(dir.file("img")) + " base >/dev/null",
              &st);
  ASSERT_EQ(st, 0);
  HostResult r = host_run({host_ssinv(), "verify", "--image", dir.file("img")});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("no package's file records could be read"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(PkgCheckRoot, ScanWithThePackageCheckAndItsSqliteTable) {
  TempDir out("pkgc-scan");
  // --root names the system: its files and packages, paths inside it.
  HostResult r = host_run(
      {host_ssinv(), "scan", "--package-check", "--root", root_->root(), "--out-dir", out.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(tio::file_exists(out.file("orvfscan.mif"))) << "the file list stays";
  expect_rows(rows(out.path(), false), expected());
  HostResult c = host_run({host_ssinv(), "convert", out.file("orvkscan.mif"), "--to", "sqlite",
                           "--output", out.file("c.db")});
  ASSERT_EQ(c.status, 0) << c.err;
  HostResult q = host_run({"sqlite3", out.file("c.db"),
                           "select Check_State, File_Name from checks order by File_Name"});
  ASSERT_EQ(q.status, 0) << q.err;
  EXPECT_EQ(q.out,
            "changed|pkgc-divme.distrib\nnot a file|pkgc-link\nchanged|pkgc-mod\nmissing|pkgc-rm\n"
            "config changed|pkgc-tools.conf\nunowned|stray\n");
}

// This machine's own database, read only. Packages installed meanwhile
// would move both answers: the comparison is left unjudged then. Of dpkg's
// findings only those about regular files with a recorded digest are
// ours (dpkg also says a packaged directory or link is missing).
TEST(PkgCheckMachine, VerifyAgreesWithDpkgVerifyFileForFile) {
  if (access("/var/lib/dpkg/status", R_OK) != 0) GTEST_SKIP() << "no dpkg database";
  struct stat before, after;
  ASSERT_EQ(stat("/var/lib/dpkg/status", &before), 0);
  HostResult ours = host_run({host_ssinv(), "verify"});
  ASSERT_NE(ours.status, 2) << ours.err;
  HostResult theirs = host_run({"dpkg", "--verify"});
  ASSERT_EQ(stat("/var/lib/dpkg/status", &after), 0);
  if (before.st_mtim.tv_sec != after.st_mtim.tv_sec || before.st_mtim.tv_nsec != after.st_mtim.tv_nsec)
    GTEST_SKIP() << "packages changed while the test ran";
  std::set<std::string> digests;
  {
    std::istringstream in(run_command("cat /var/lib/dpkg/info/*.md5sums 2>/dev/null"));
    for (std::string l; std::getline(in, l);)
      if (l.size() > 34) digests.insert("/" + l.substr(34));
  }
  auto conffiles = run_command("dpkg-query -W -f '${Conffiles}\n' 2>/dev/null");
  std::istringstream cin(conffiles);
  for (std::string l; std::getline(cin, l);)
    if (l.size() > 1 && l[0] == ' ') digests.insert(l.substr(1, l.rfind(' ') - 1));
  std::set<std::string> a, b;
  std::istringstream oin(ours.out);
  for (std::string l; std::getline(oin, l);) {
    const std::string state = l.substr(l.find('\t') + 1, l.rfind('\t') - l.find('\t') - 1);
    if (state != "unowned") a.insert(l.substr(l.rfind('\t') + 1));
  }
  std::istringstream tin(theirs.out);
  for (std::string l; std::getline(tin, l);) {
    size_t at = l.find(" /");
    if (at == std::string::npos) continue;
    const std::string path = l.substr(at + 1);
    if (digests.count(path)) b.insert(path);
  }
  std::vector<std::string> only_ours, only_theirs;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(only_ours));
  std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(only_theirs));
  // Through the root's /bin -> usr/bin, a path ours names at /usr/bin may
  // be dpkg's /bin one: the same file.
  auto real = [](const std::string &p) {
    std::error_code ec;
    auto parent = std::filesystem::weakly_canonical(std::filesystem::path(p).parent_path(), ec);
    return parent.string() + "/" + std::filesystem::path(p).filename().string();
  };
  std::set<std::string> ra;
  for (const auto &p : only_ours) ra.insert(real(p));
  std::vector<std::string> left;
  for (const auto &p : only_theirs)
    if (!ra.erase(real(p))) left.push_back("dpkg only: " + p);
  for (const auto &p : ra) left.push_back("ssinv only: " + p);
  for (size_t i = 0; i < left.size() && i < 20; i++) ADD_FAILURE() << left[i];
  EXPECT_TRUE(left.empty()) << left.size() << " differences";
}

}  // namespace
