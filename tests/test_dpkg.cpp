// test_dpkg.cpp: the dpkg package query and the package source elements.
// Small .deb packages built here are installed by the real dpkg into a
// private root (every state dpkg has that a test can reach); the library
// finds that database through dpkg's own DPKG_ADMINDIR or the "Package
// Root" element, and every row is compared with dpkg-query's answer to a
// format of our own, the keys with OpenSSL's MD5. Also: the machine's own
// database read only, the rpm query under a root, stand-ins for what the
// real programs cannot produce, and the command's --packages and --root.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/sys/sssys.h"
#include "software/ssGen/ssgen_int.h"
#include "software/ssInv/ssio_int.h"
#include "ssinv/scan.h"
#include "ssinv/ssconf.h"
#include "ssinv/ssgen.h"
#include "ssinv/ssio.h"
#include "support/cfglist.h"
#include "support/debpkg.h"
#include "support/host_run.h"
#include "support/rpmdb.h"
#include "support/same_text.h"

namespace {

using rpmt::ReportRow;

// The prefix "dpkgtest-" is 9 bytes, so 55 letters bring this name to exactly 64, the longest
// package id that still reaches a row.
const std::string kName64 = "dpkgtest-" + std::string(64 - 9, 'l');
// One byte past the limit: 9 + 56 = 65. The package id of this row is expected to be empty, not
// cut to 64.
const std::string kName65 = "dpkgtest-" + std::string(65 - 9, 'l');
// dpkgtest-trig-a names this directory as its trigger and dpkgtest-trig-b puts a file in it, which
// is how the two trigger states come about.
const char kTrigDir[] = "/usr/share/dpkgtest-trig";

// These nine packages go in with one dpkg call. The synopsis of dpkgtest-sum129 is 120 + 9 = 129
// bytes, one over the limit of 128 that expected_rows applies. The two dpkgtest-ma entries differ
// only in architecture, so their ids need the ":arch" suffix to stay apart. A change in the number
// of entries also changes the total of 12 that DatabaseHoldsEveryState expects.
std::vector<debt::Deb> installed_debs() {
  const std::string all = "all";
  return {
      {"dpkgtest-quote", "1.0-1", all,
       "Says \"hello\" with a back\\slash, caf\xc3\xa9 cr\xc3\xa8me \xe2\x82\xac",
       "J\xc3\xb6rg \xc3\x9c"
       "bel <joerg@example.org>"},
      {"dpkgtest-epoch", "1:2.0-3", all, "Version with an epoch", "Epoch <e@example.org>"},
      {kName64, "1", all, "Name of exactly 64 characters", "Limits <l@example.org>"},
      {kName65, "1", all, "Name of 65 characters", "Limits <l@example.org>"},
      {"dpkgtest-sum129", "1", all, std::string(120, 's') + "-over-by1", "Limits <l@example.org>"},
      {"dpkgtest-ma", "3.3-7", debt::native_arch(), "Installed for two architectures",
       "Twins <t@example.org>", "same"},
      {"dpkgtest-ma", "3.3-7", debt::foreign_arch(), "Installed for two architectures",
       "Twins <t@example.org>", "same"},
      {"dpkgtest-rc", "1", all, "Removed, configuration left", "R <r@example.org>", "", true},
      {"dpkgtest-trig-a", "1", all, "Waits for its trigger", "T <t@example.org>", "", false, false,
       kTrigDir},
  };
}

// The fixture: one private root holding every state, built once.
class DpkgRoot : public testing::Test {
 protected:
  // GoogleTest calls this once for each suite, so the suites of the derived fixtures build their
  // own root again. The steps depend on their order: the foreign architecture is registered before
  // its package is installed, and dpkgtest-trig-a is in place before dpkgtest-trig-b activates its
  // trigger. A failed ASSERT leaves the function early, with empty_ not yet made.
  static void SetUpTestSuite() {
    dir_ = new rpmt::TempDir;
    // A root whose name a shell would split and expand: it must reach
    // dpkg-query as one word.
    const std::string root = dir_->file("root 'q' $(x) \"d\"");
    mkdir(root.c_str(), 0755);
    root_ = new debt::PrivateRoot(root);
    root_->add_arch(debt::foreign_arch());
    std::vector<std::string> files;
    for (const debt::Deb &d : installed_debs()) files.push_back(debt::build_deb(d, dir_->path()));
    ASSERT_EQ(root_->dpkg("-i", files), 0);
    // Removing without purging keeps the configuration files, which leaves the package in the
    // state config-files.
    ASSERT_EQ(root_->dpkg("--remove dpkgtest-rc"), 0);
    const std::string all = "all";
    // Its trigger is left pending in dpkgtest-trig-a, and this one awaits it.
    debt::Deb b{"dpkgtest-trig-b", "1", all, "Activates a trigger", "T <t@example.org>"};
    b.file_in = kTrigDir;
    // With --no-triggers dpkg does not run the trigger in this call, so dpkgtest-trig-a stays
    // triggers-pending and dpkgtest-trig-b triggers-awaited. Without the option both would end up
    // plainly installed.
    ASSERT_EQ(root_->dpkg("--no-triggers -i", {debt::build_deb(b, dir_->path())}), 0);
    debt::Deb hc{"dpkgtest-halfconf", "1", all, "Its postinst fails", "H <h@example.org>"};
    hc.failing_postinst = true;
    // dpkg has to fail here: the failing postinst stops the configuration and leaves the package
    // half-configured.
    ASSERT_NE(root_->dpkg("-i", {debt::build_deb(hc, dir_->path())}), 0);
    debt::Deb up{"dpkgtest-unpacked", "1", all, "Only unpacked", "U <u@example.org>"};
    ASSERT_EQ(root_->dpkg("--unpack", {debt::build_deb(up, dir_->path())}), 0);
    // A second database with no package in it. Tests name it where an empty answer is wanted, or
    // where it must lose against the "Package Root" element.
    empty_ = new debt::PrivateRoot(dir_->file("empty"));
  }
  // Both roots lie inside dir_, so they are deleted before the folder that holds them.
  static void TearDownTestSuite() {
    delete root_;
    delete empty_;
    delete dir_;
  }
  // Runs after each test of this fixture and also of DpkgReport and BadElements, which override
  // only SetUp.
  void TearDown() override {
    ssio_rstr(nullptr);
    ss_sys_reset();
  }

  // What the query must hand over for each installed package, in order.
  static std::vector<ReportRow> expected_rows() {
    // A value over its limit is dropped whole and not shortened. The limit counts bytes, so an
    // accented letter in UTF-8 takes two of them.
    auto fit = [](const std::string &s, size_t limit) { return s.size() > limit ? "" : s; };
    std::vector<ReportRow> rows;
    for (const debt::Listed &p : debt::query_root(root_->root())) {
      // Nine of the twelve packages pass this test: those plainly installed and the two with
      // triggers outstanding.
      if (!p.installed()) continue;
      ReportRow r;
      r.pkid = fit(p.pkid(), 64);
      r.name = fit(p.synopsis, 128);
      r.publ = fit(p.maintainer, 128);
      r.vers = fit(p.version, 64);
      // The key is computed from the fitted values, so it has to come after them: for
      // dpkgtest-sum129 it covers an empty name. The package id takes no part in it.
      r.key = rpmt::key_of(r.name, r.publ, r.vers);
      rows.push_back(r);
    }
    return rows;
  }

  // Static, because SetUpTestSuite fills these before any test object exists. Each suite that uses
  // the fixture sets them anew after the one before has deleted its own.
  static rpmt::TempDir *dir_;
  static debt::PrivateRoot *root_, *empty_;
};

rpmt::TempDir *DpkgRoot::dir_;
debt::PrivateRoot *DpkgRoot::root_, *DpkgRoot::empty_;

// Filled by collect, which is a plain function and has no other place to put its rows. The rows
// outlive a test, so each test that reads them clears them before its scan.
std::vector<ReportRow> g_rows;

// The callback handed to the scans. The first member of the row is the key, which is left empty
// here and which expect_rows does not compare.
int collect(ssgen_natv_key *k) {
  g_rows.push_back({"", k->pkid, k->name, k->path, k->publ, k->vers});
  return 0;
}

TEST_F(DpkgRoot, DatabaseHoldsEveryState) {
  std::map<std::string, std::string> state;
  // The id of a package installed for several architectures carries its architecture, so the two
  // dpkgtest-ma entries do not overwrite each other in the map.
  for (const debt::Listed &p : debt::query_root(root_->root())) state[p.pkid()] = p.state;
  const std::string ma = "dpkgtest-ma:";
  EXPECT_EQ(state[ma + debt::native_arch()], "installed");
  EXPECT_EQ(state[ma + debt::foreign_arch()], "installed");
  EXPECT_EQ(state["dpkgtest-rc"], "config-files");
  EXPECT_EQ(state["dpkgtest-trig-a"], "triggers-pending");
  EXPECT_EQ(state["dpkgtest-trig-b"], "triggers-awaited");
  EXPECT_EQ(state["dpkgtest-halfconf"], "half-configured");
  EXPECT_EQ(state["dpkgtest-unpacked"], "unpacked");
  EXPECT_EQ(state["dpkgtest-epoch"], "installed");
  // Nine packages from installed_debs and the three that the fixture adds one by one. Looking up a
  // missing name above would insert it with an empty state, so such a loss shows in the failed
  // state check and not in this count.
  EXPECT_EQ(state.size(), 12u);
}

// Compares row by row, so the order counts too. The size check is an ASSERT because the loop
// indexes both vectors. It leaves only this helper, and the calling test goes on.
void expect_rows(const std::vector<ReportRow> &got, const std::vector<ReportRow> &want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    SCOPED_TRACE(want[i].pkid);
    EXPECT_EQ(got[i].pkid, want[i].pkid);
    EXPECT_EQ(got[i].name, want[i].name);
    // The expected path is a constant: the dpkg query has no value for it.
    EXPECT_EQ(got[i].path, "");
    EXPECT_EQ(got[i].publ, want[i].publ);
    EXPECT_EQ(got[i].vers, want[i].vers);
  }
}

TEST_F(DpkgRoot, QueryThroughDpkgsOwnAdmindir) {
  // No root is set here, so the variable is what leads dpkg-query to the private database.
  rpmt::EnvVar admin("DPKG_ADMINDIR", root_->admindir());
  g_rows.clear();
  ASSERT_EQ(ssgen_dpkg_scan_a(collect), 0);
  expect_rows(g_rows, expected_rows());
}

TEST_F(DpkgRoot, EmptyDatabaseGivesNoPackage) {
  rpmt::EnvVar admin("DPKG_ADMINDIR", empty_->admindir());
  g_rows.clear();
  // An empty database is a success with no rows, unlike a missing dpkg-query, for which
  // NoDpkgQueryOnPath expects 1.
  EXPECT_EQ(ssgen_dpkg_scan_a(collect), 0);
  EXPECT_TRUE(g_rows.empty());
}

// ---- the package report ----------------------------------------------------

class DpkgReport : public DpkgRoot {
 protected:
  void SetUp() override {
    // A fresh folder for each test, so a report found there comes from that test alone.
    out_ = std::make_unique<rpmt::TempDir>();
    report_ = out_->file("orvrscan.mif");
  }
  // Appends the package scan and its output path to the caller's list before running it, so a list
  // should go through here once. The locale is set for the length of the run, since the expected
  // texts are UTF-8.
  int run(CfgList &cfg) {
    rpmt::EnvVar lc("LC_ALL", "C.UTF-8");
    cfg.elem("Native Scan").elem("Native Out", report_);
    return ssInvRunScan(cfg.get());
  }
  std::unique_ptr<rpmt::TempDir> out_;
  std::string report_;
};

TEST_F(DpkgReport, RowsMatchTheDatabaseThroughTheRootElement) {
  // The root wins over an admin directory the environment names.
  rpmt::EnvVar admin("DPKG_ADMINDIR", empty_->admindir());
  CfgList cfg;
  cfg.elem("Package Manager", "dpkg").elem("Package Root", root_->root());
  ASSERT_EQ(run(cfg), 0);
  const std::vector<ReportRow> want = expected_rows();
  EXPECT_SAME_TEXT(rpmt::read_file(report_), rpmt::report_text(want));
  ssinv_scan_stats st;
  ssinv_get_scan_stats(&st, sizeof st);
  // Listed and passed-over packages are counted apart: 9 and 3 make up the 12 in the database.
  EXPECT_EQ(st.packages_reported, want.size());
  EXPECT_EQ(st.packages_passed, 3u);  // config-files, half-configured, unpacked
  EXPECT_EQ(ssgen_natv_root(), nullptr) << "the root outlived the run";
}

TEST_F(DpkgReport, RowsMatchTheDatabaseThroughDpkgAdmindir) {
  // The counterpart of the test before: with no root element, the directory from the environment
  // is used and must give the same report.
  rpmt::EnvVar admin("DPKG_ADMINDIR", root_->admindir());
  CfgList cfg;
  cfg.elem("Package Manager", "dpkg");
  ASSERT_EQ(run(cfg), 0);
  EXPECT_SAME_TEXT(rpmt::read_file(report_), rpmt::report_text(expected_rows()));
}

TEST_F(DpkgReport, ValuesAsTheReportHoldsThem) {
  CfgList cfg;
  cfg.elem("Package Manager", "dpkg").elem("Package Root", root_->root());
  ASSERT_EQ(run(cfg), 0);
  const std::string text = rpmt::read_file(report_);
  // In the report a quote is written as \" and a backslash is doubled, and the C++ literal escapes
  // both once more. Bytes above 0x7F stand as they are.
  EXPECT_NE(text.find("\"Says \\\"hello\\\" with a back\\\\slash, caf\xc3\xa9 cr\xc3\xa8me "
                      "\xe2\x82\xac\""),
            std::string::npos);
  // The literal is split after \x9c because a hex escape takes in every hex digit that follows,
  // and the "be" of "bel" would be read as part of it.
  EXPECT_NE(text.find("\"J\xc3\xb6rg \xc3\x9c"
                      "bel <joerg@example.org>\""),
            std::string::npos);
  // Shows the order of the fields after the key: package id, name, an empty path, publisher,
  // version. The epoch "1:" stays part of the version.
  EXPECT_NE(text.find("\"dpkgtest-epoch\",\"Version with an epoch\",\"\",\"Epoch "
                      "<e@example.org>\",\"1:2.0-3\""),
            std::string::npos);
  // The quotes on both sides make this match the whole 64-byte id, not the beginning of the
  // 65-byte one.
  EXPECT_NE(text.find("\"" + kName64 + "\""), std::string::npos);
  EXPECT_EQ(text.find(kName65), std::string::npos);
  // The package with the 65-byte name still has its row: only the id is empty, and the synopsis
  // follows it.
  EXPECT_NE(text.find("\"\",\"Name of 65 characters\""), std::string::npos);
  for (const std::string &a : {debt::native_arch(), debt::foreign_arch()})
    EXPECT_NE(text.find("\"dpkgtest-ma:" + a + "\""), std::string::npos) << a;
  // These three are in the database but not in an installed state, so no part of their names may
  // appear in the report.
  for (const char *gone : {"dpkgtest-rc", "dpkgtest-halfconf", "dpkgtest-unpacked"})
    EXPECT_EQ(text.find(gone), std::string::npos) << gone;
  EXPECT_EQ(text.find("-over-by1"), std::string::npos);
}

// Read only: the machine's own database, as dpkg-query lists it.
TEST_F(DpkgReport, MachinesOwnDatabase) {
  rpmt::EnvVar admin("DPKG_ADMINDIR", std::nullopt);
  std::vector<std::string> want;
  size_t others = 0;
  // Counts what the report must list and what it must pass over, using dpkg-query's own answer for
  // the same database.
  for (const debt::Listed &p : debt::query_root("")) {
    if (p.installed())
      want.push_back(p.pkid());
    else
      others++;
  }
  if (want.empty()) GTEST_SKIP() << "this machine's dpkg lists no installed package";
  CfgList cfg;
  cfg.elem("Package Manager", "dpkg");
  ASSERT_EQ(run(cfg), 0);
  std::vector<std::string> got;
  const std::string text = rpmt::read_file(report_);
  // Picks the package id out of each row. A row opens with two tabs, a brace and the quoted key.
  // The first "," after that ends the key, and three characters further the id begins, running to
  // the next quote. From {"K","bash","..."} this takes bash. The at++ steps off the match, or the
  // same row would be found forever.
  for (size_t at = 0; (at = text.find("\t\t{\"", at)) != std::string::npos; at++) {
    const size_t b = text.find("\",\"", at) + 3;
    got.push_back(text.substr(b, text.find('"', b) - b));
  }
  // Both sides are sorted, so this test compares which packages are listed and how often, but not
  // their order.
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  // Names over 64 characters come out empty; Debian has none so long.
  EXPECT_EQ(got, want);
  ssinv_scan_stats st;
  ssinv_get_scan_stats(&st, sizeof st);
  EXPECT_EQ(st.packages_passed, others);
}

// ---- the elements ----------------------------------------------------------

struct ElemCase {
  // Describes the case and also gives the test its name, so it has to stay unique within the table
  // once the other characters are replaced.
  const char *what;
  std::vector<std::pair<std::string, std::string>> elems;  // second "" with '-': no Value
};

class BadElements : public DpkgReport, public testing::WithParamInterface<ElemCase> {};

// Nothing is opened, the file list included, and a report there stays.
TEST_P(BadElements, FailTheRunBeforeAnyReport) {
  // The variable names a good database, so a run that ignored the bad element would succeed and
  // replace the report.
  rpmt::EnvVar admin("DPKG_ADMINDIR", root_->admindir());
  rpmt::write_file(report_, "kept");
  const std::string file_list = out_->file("orvfscan.mif");
  CfgList cfg;
  for (const auto &[name, value] : GetParam().elems) {
    // Two values are markers. "-" writes an element whose attribute is spelled "Valu", so it has
    // no Value. "@" becomes the path of a plain file in the test's own folder, which does not
    // exist yet when the parameter table is built.
    if (value == "-")
      cfg.raw({{"Name", name}, {"Valu", "dpkg"}});
    else
      cfg.elem(name, value == "@" ? out_->file("file") : value);
  }
  // Gives the "@" case an existing path that is not a directory, which separates it from the case
  // of a missing root.
  rpmt::write_file(out_->file("file"), "");
  // A valid file scan is asked for as well. That its list is missing afterwards shows that the bad
  // package element stopped the whole run, not just the package scan.
  cfg.elem("File Scan").elem("Basic").elem("Include Directory", out_->path());
  cfg.elem("File Out", file_list);
  EXPECT_EQ(run(cfg), 1);
  EXPECT_EQ(rpmt::read_file(report_), "kept");
  EXPECT_FALSE(rpmt::file_exists(file_list));
}

INSTANTIATE_TEST_SUITE_P(
    Packages, BadElements,
    testing::Values(ElemCase{"unknown source", {{"Package Manager", "apt"}}},
                    ElemCase{"source in capitals", {{"Package Manager", "DPKG"}}},
                    ElemCase{"empty source", {{"Package Manager", ""}}},
                    ElemCase{"malformed source", {{"Package Manager", "-"}}},
                    ElemCase{"missing root", {{"Package Root", "/nonexistent/root"}}},
                    ElemCase{"root that is a file", {{"Package Root", "@"}}},
                    ElemCase{"relative root", {{"Package Root", "var"}}},
                    ElemCase{"empty root", {{"Package Root", ""}}},
                    ElemCase{"malformed root", {{"Package Root", "-"}}},
                    ElemCase{"good source, bad root",
                             {{"Package Manager", "dpkg"}, {"Package Root", "rel"}}}),
    [](const testing::TestParamInfo<ElemCase> &i) {
      std::string n;
      // GoogleTest does not accept blanks or punctuation in a test name, so each such character
      // becomes an underscore: "good source, bad root" gives good_source__bad_root.
      for (const char *p = i.param.what; *p; p++) n += isalnum(*p) ? *p : '_';
      return n;
    });

// With no element the source is rpm and the root null. Of two "Package Manager" elements the first
// counts, and the bad second one does no harm. On failure both answers go back to the defaults: a
// valid dpkg with a missing root still gives rpm and null.
TEST_F(DpkgReport, HostAsksForTheSourceAndRoot) {
  const struct {
    std::vector<std::pair<std::string, std::string>> elems;
    int rc;
    const char *src;
    const char *root;
  } cases[] = {
      {{}, 0, "rpm", nullptr},
      {{{"Package Manager", "rpm"}}, 0, "rpm", nullptr},
      {{{"Package Manager", "dpkg"}, {"Package Root", "/"}}, 0, "dpkg", "/"},
      {{{"Package Manager", "dpkg"}, {"Package Manager", "apt"}}, 0, "dpkg", nullptr},
      {{{"Package Manager", "yum"}}, 1, "rpm", nullptr},
      {{{"Package Manager", "dpkg"}, {"Package Root", "/nonexistent"}}, 1, "rpm", nullptr},
  };
  for (const auto &c : cases) {
    CfgList cfg;
    for (const auto &[n, v] : c.elems) cfg.elem(n, v);
    ASSERT_EQ(ssio_init(cfg.get()), 0);
    // Neither "x" is an expected answer, so a pointer that the call left unset would show, also in
    // the cases that return 1.
    const char *src = "x", *root = "x";
    EXPECT_EQ(ssio_get_pkgs(&src, &root), c.rc);
    EXPECT_STREQ(src, c.src);
    EXPECT_STREQ(root, c.root);
    // Comes after the comparisons, so the strings are read while the configuration is still
    // loaded. Each ssio_init in the loop gets its own ssio_rstr.
    ssio_rstr(cfg.get());
  }
}

// ---- rpm under a root --------------------------------------------------------

// rpm takes its database path from the macros and puts the root before
// it; the home's macros name the path rpm has on its own systems.
TEST(RpmRoot, RowsOfTheDatabaseBelowTheRoot) {
  const std::vector<rpmt::Package> pkgs = {
      {"roottest-a", "Under a root", "Root Vendor", "1.0", "1"},
      {"roottest-b", "Caf\xc3\xa9 \"q\"", "V", "2", "3"},
  };
  const std::vector<std::string> files =
      rpmt::build_packages(pkgs, std::string(SSINV_BINARY_DIR) + "/rpmcache-root");
  rpmt::TempDir t;
  const std::string root = t.file("rpm root 'q' $(x)");
  mkdir(root.c_str(), 0755);
  mkdir(t.file("home").c_str(), 0755);
  rpmt::write_file(t.file("home/.rpmmacros"), "%_dbpath /var/lib/rpm\n");
  // Set before the first rpm command, so that creating the database, installing into it and the
  // scan all read the same macro file.
  rpmt::EnvVar home("HOME", t.file("home"));
  int st = 0;
  const std::string r = rpmt::shell_quote(root);
  rpmt::run_command("rpm --root " + r + " --initdb 2>/dev/null", &st);
  ASSERT_EQ(st, 0);
  // --justdb records the packages without unpacking any files, and the other two options leave out
  // dependency checks and scripts. The database entries are all the test needs.
  std::string cmd = "rpm --root " + r + " -i --justdb --nodeps --noscripts";
  for (const std::string &f : files) cmd += " " + rpmt::shell_quote(f);
  rpmt::run_command(cmd + " 2>/dev/null", &st);
  ASSERT_EQ(st, 0);
  std::vector<ReportRow> want;
  // The expected rows are read by naming the database folder directly, so they do not depend on
  // how the library handles a root.
  for (const rpmt::Package &p : rpmt::query_db(root + "/var/lib/rpm")) {
    const std::string vers = p.version + "-" + p.release;
    // For rpm the package's name goes in as the id and its summary as the name. The version is
    // joined to the release, as in "1.0-1".
    want.push_back(
        {rpmt::key_of(p.summary, p.vendor, vers), p.name, p.summary, "", p.vendor, vers});
  }
  // Guards against an empty match: if both the install and the scan produced nothing, the reports
  // below would agree.
  ASSERT_EQ(want.size(), pkgs.size());

  const std::string report = t.file("orvrscan.mif");
  // The empty string leaves the "Package Manager" element out, which must give the same rows as
  // naming rpm.
  for (const char *src : {"rpm", ""}) {
    SCOPED_TRACE(src);
    rpmt::EnvVar lc("LC_ALL", "C.UTF-8");
    CfgList cfg;
    if (*src) cfg.elem("Package Manager", src);
    cfg.elem("Package Root", root).elem("Native Scan").elem("Native Out", report);
    ASSERT_EQ(ssInvRunScan(cfg.get()), 0);
    EXPECT_SAME_TEXT(rpmt::read_file(report), rpmt::report_text(want));
  }
  // Without the root the same home names a database that is not there.
  CfgList plain;
  plain.elem("Native Scan").elem("Native Out", report);
  // The result is not checked, only the report. The file still holds the matching rows from the
  // loop, so the last check needs this run to change it.
  ssInvRunScan(plain.get());
  EXPECT_NE(rpmt::read_file(report), rpmt::report_text(want));
}

// ---- stand-ins -------------------------------------------------------------

std::string rec(const std::string &state, const std::string &n, const std::string &s,
                const std::string &m, const std::string &v) {
  return state + "\n " + n + "\t " + s + "\t " + m + "\t " + v + "\n\n";
}

struct StandInCase {
  const char *what;
  std::string output;
  // The exit status the fake dpkg-query ends with, as opposed to result, which is what the scan
  // must return.
  int status;
  int result;
  // The ids handed to the callback, in order. They are checked for failing scans as well, since
  // rows read before the failure have already been delivered.
  std::vector<std::string> pkids;
  uint64_t passed;
};

class DpkgStandIn : public testing::TestWithParam<StandInCase> {
 protected:
  void SetUp() override {
    g_rows.clear();
    // The count of passed-over packages is read straight after the scan, so it has to start from
    // zero for each case.
    ssgen_stat_reset();
  }
};

TEST_P(DpkgStandIn, Records) {
  const StandInCase &c = GetParam();
  debt::FakeDpkgQuery q(c.output, c.status);
  EXPECT_EQ(ssgen_dpkg_scan_a(collect), c.result);
  std::vector<std::string> got;
  for (const ReportRow &r : g_rows) got.push_back(r.pkid);
  EXPECT_EQ(got, c.pkids);
  EXPECT_EQ(ssgen_stat_get(SSGEN_ST_PACKAGES_PASSED), c.passed);
}

// A record whose values take len bytes as rpm's query writes them (its
// state line apart).
std::string long_record(size_t len, const std::string &state = "installed") {
  // The head is 8 bytes and the tail 7, its newline included, so a length of 1,023 is padded with
  // 1,008 blanks inside the synopsis. The empty line that closes the record is not counted. A
  // length under 15 would make the unsigned subtraction wrap around.
  std::string head = " long\t s", tail = "\t m\t 1\n";
  return state + "\n" + head + std::string(len - head.size() - tail.size(), ' ') + tail + "\n";
}

// A non-zero exit fails the scan although both rows were delivered. Over-long records are skipped
// without failing it and without counting as passed: of 1,024, 3,000 and 1,023 bytes only the last
// is listed. An unknown state ends the scan at that record, so "a" is delivered and "c" is not. A
// tab inside the synopsis gives more than four values and is accepted, while three values are an
// error.
INSTANTIATE_TEST_SUITE_P(
    Output, DpkgStandIn,
    testing::Values(
        StandInCase{"non-zero exit after good records",
                    rec("installed", "a", "s", "m", "1") + rec("installed", "b", "s", "m", "2"),
                    2,
                    1,
                    {"a", "b"},
                    0},
        StandInCase{"over-long record passed over whole",
                    rec("installed", "a", "s", "m", "1") + long_record(1024) + long_record(3000) +
                        long_record(1023) + rec("installed", "b", "s", "m", "2"),
                    0,
                    0,
                    {"a", "long", "b"},
                    0},
        StandInCase{
            "every state",
            rec("installed", "i", "s", "m", "1") + rec("triggers-awaited", "ta", "s", "m", "1") +
                rec("triggers-pending", "tp", "s", "m", "1") +
                rec("not-installed", "n", "s", "m", "1") + rec("config-files", "c", "s", "m", "1") +
                rec("half-installed", "hi", "s", "m", "1") + rec("unpacked", "u", "s", "m", "1") +
                rec("half-configured", "hc", "s", "m", "1"),
            0,
            0,
            {"i", "ta", "tp"},
            5},
        StandInCase{"a state dpkg does not have",
                    rec("installed", "a", "s", "m", "1") + rec("removed", "b", "s", "m", "1") +
                        rec("installed", "c", "s", "m", "1"),
                    0,
                    1,
                    {"a"},
                    0},
        StandInCase{"a record without its state line", " a\t s\t m\t 1\n\n", 0, 1, {}, 0},
        StandInCase{
            "tab inside a synopsis", "installed\n p\t one\ttwo\t m\t 1\n\n", 0, 0, {"p"}, 0},
        StandInCase{"fewer than four values", "installed\n a\t s\t m\n\n", 0, 1, {}, 0}),
    [](const testing::TestParamInfo<StandInCase> &i) {
      std::string n;
      // The same replacement as for the bad elements: the hyphen and the blanks of "non-zero exit"
      // turn into underscores.
      for (const char *p = i.param.what; *p; p++) n += isalnum(*p) ? *p : '_';
      return n;
    });

// The record limit is rpm's, whatever the installed state: values of
// 1,023 bytes are listed and of 1,024 passed over, as rpm's query does
// with the same record.
TEST(DpkgQuery, RecordLimitIsRpmsInEveryInstalledState) {
  // The state lines differ in length, "installed" having 9 letters and "triggers-awaited" 16. If
  // the state counted towards the limit, the cut-off would move from one state to the next.
  for (const char *state : {"installed", "triggers-awaited", "triggers-pending"}) {
    for (size_t len : {size_t(1023), size_t(1024)}) {
      SCOPED_TRACE(std::string(state) + " " + std::to_string(len));
      const std::string one = long_record(len, state);
      // The record "b" comes after the long one in both cases. Its arrival shows that the reader
      // finds the start of the next record after skipping one.
      const std::vector<std::string> want =
          len < 1024 ? std::vector<std::string>{"long", "b"} : std::vector<std::string>{"b"};
      for (bool dpkg : {true, false}) {
        g_rows.clear();
        if (dpkg) {
          debt::FakeDpkgQuery q(one + rec("installed", "b", "s", "m", "2"), 0);
          EXPECT_EQ(ssgen_dpkg_scan_a(collect), 0);
        } else {
          // rpm's output has no state line, so the first line is cut off and the second record is
          // written without one. What remains is the same values, byte for byte.
          rpmt::FakeRpm rpm(one.substr(one.find('\n') + 1) + " b\t s\t m\t 2\n\n", 0);
          EXPECT_EQ(ssgen_natv_scan_a(collect), 0);
        }
        std::vector<std::string> got;
        for (const ReportRow &r : g_rows) got.push_back(r.pkid);
        EXPECT_EQ(got, want) << (dpkg ? "dpkg" : "rpm");
      }
    }
  }
}

// Below a root, the query reads a private copy of the root's database:
// its folder is one word, whatever the names hold, and is gone after.
TEST(DpkgQuery, FixedWordsAndTheCopyAsOneWord) {
  // The doubled backslashes reach dpkg-query as written, for it to turn into line ends and tabs.
  // The last \n is a real newline: the fake lists its arguments one to a line.
  const std::string fmt =
      "${db:Status-Status}\\n ${binary:Package}\\t ${binary:Summary}\\t ${Maintainer}\\t "
      "${Version}\\n\\n\n";
  debt::FakeDpkgQuery q("", 0);
  // With no root set, the query gets no --admindir and works on the database that dpkg-query finds
  // by itself.
  ASSERT_EQ(ssgen_dpkg_scan_a(collect), 0);
  EXPECT_EQ(q.args(), "-W\n-f\n" + fmt);
  rpmt::TempDir t;
  // Blanks, quotes and a command substitution in both names: a shell that saw them unquoted would
  // split or expand them.
  const std::string tmp = t.file("tmp 'q' $(x)");
  const std::string root = t.file("a b 'q' $(x) \"d\"");
  std::filesystem::create_directories(root + "/var/lib/dpkg");
  std::filesystem::create_directories(tmp);
  rpmt::write_file(root + "/var/lib/dpkg/status", "");
  rpmt::EnvVar tmpdir("TMPDIR", tmp);
  ssgen_natv_root_set(root.c_str());
  EXPECT_EQ(ssgen_dpkg_scan_a(collect), 0);
  // The root is global to the library, so it is taken back before the first ASSERT below, which
  // could leave the test early and hand the root on to later tests.
  ssgen_natv_root_set(nullptr);
  const std::string args = q.args();
  // The folder's name ends in a part the test cannot know, so only its beginning is compared. The
  // next check goes on from the newline that ends this argument, which also shows that the folder
  // came through as one word.
  const std::string head = "--admindir\n" + tmp + "/ssinv-pkgdb.";
  ASSERT_EQ(args.compare(0, head.size(), head), 0) << args;
  EXPECT_EQ(args.substr(args.find('\n', head.size())), "\n-W\n-f\n" + fmt);
  // The copy was made under TMPDIR, so an empty folder shows that the scan removed it before
  // returning.
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

TEST(DpkgQuery, NoDpkgQueryOnPath) {
  rpmt::TempDir empty;
  // The only folder on the path is empty, so the program cannot be started. That must be an error
  // and not pass for a database without packages.
  rpmt::EnvVar path("PATH", empty.path());
  EXPECT_EQ(ssgen_dpkg_scan_a(collect), 1);
}

TEST(DpkgQuery, RpmGetsTheCopyBeforeItsQuery) {
  rpmt::FakeRpm rpm("", 0);
  rpmt::TempDir t;
  // The root's name holds a blank, and the folder below it is where the rpm scan looks for a
  // database.
  const std::string root = t.file("x y");
  std::filesystem::create_directories(root + "/var/lib/rpm");
  std::filesystem::create_directories(t.file("tmp"));
  rpmt::write_file(root + "/var/lib/rpm/rpmdb.sqlite", "");
  rpmt::EnvVar tmpdir("TMPDIR", t.file("tmp"));
  ssgen_natv_root_set(root.c_str());
  EXPECT_EQ(ssgen_natv_scan_a(collect), 0);
  // Taken back before the ASSERT, for the same reason as in the dpkg test.
  ssgen_natv_root_set(nullptr);
  const std::string args = rpm.args();
  const std::string head = "--dbpath\n" + t.file("tmp") + "/ssinv-pkgdb.";
  ASSERT_EQ(args.compare(0, head.size(), head), 0) << args;
  // After the copy's folder come the arguments of the plain query, so a root adds --dbpath in
  // front and changes nothing else.
  EXPECT_EQ(args.substr(args.find('\n', head.size())),
            "\n-qa\n--qf\n %{NAME}\\t %{SUMMARY}\\t %{VENDOR}\\t %{VERSION}-%{RELEASE}\\n\\n\n");
}

// ---- the command -----------------------------------------------------------

long long json_number(const std::string &json, const std::string &key) {
  const std::string tag = "\"" + key + "\":";
  const size_t at = json.find(tag);
  if (at == std::string::npos) return -1;
  return std::stoll(json.substr(at + tag.size()));
}

TEST_F(DpkgRoot, CommandWithRootListsItsPackagesAndFiles) {
  tio::TempDir out;
  // No --packages is given, so the command has to find out by itself that this root belongs to
  // dpkg.
  HostResult r = host_run(
      {host_ssinv(), "scan", "--root", root_->root(), "--out-dir", out.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t n = expected_rows().size();
  EXPECT_NE(
      r.out.find(" " + std::to_string(n) + " packages from dpkg under " + root_->root() + ", in "),
      std::string::npos)
      << r.out;
  EXPECT_SAME_TEXT(rpmt::read_file(out / "orvrscan.mif"), rpmt::report_text(expected_rows()));
  // The file list walks the root, its paths as the root's system sees them.
  const std::string files = rpmt::read_file(out / "orvfscan.mif");
  // The path starts at /usr and not at the private root's own folder.
  EXPECT_NE(files.find("\"/usr/share/doc/dpkgtest-epoch/\""), std::string::npos);
  // The root's name contains quotes, which the report writes escaped. Searching for the unescaped
  // name would find nothing even if the root had leaked into the paths.
  EXPECT_EQ(files.find(rpmt::escape(root_->root())), std::string::npos);
}

TEST_F(DpkgRoot, CommandSummaryInJson) {
  tio::TempDir out;
  HostResult r = host_run({host_ssinv(), "scan", "--native", "--packages", "dpkg", "--root",
                           root_->root(), "--out-dir", out.path(), "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The text stops at the opening quote of the root's value, because this root has double quotes
  // in its name and would not stand there unchanged.
  EXPECT_NE(r.out.find("\"package_source\":\"dpkg\",\"package_root\":\""), std::string::npos)
      << r.out;
  EXPECT_EQ(json_number(r.out, "packages_passed"), 3) << r.out;
}

TEST(DpkgCommand, RootThatIsNoDirectoryIsToldBeforeTheScan) {
  tio::TempDir t;
  rpmt::write_file(t / "file", "");
  const struct {
    std::string root, message;
  } cases[] = {
      {t / "missing", "ssinv: root '" + t / "missing" + "' does not exist\n"},
      {t / "file", "ssinv: root '" + t / "file" + "' is not a directory\n"},
  };
  for (const auto &c : cases) {
    HostResult r =
        host_run({host_ssinv(), "scan", "--native", "--root", c.root, "--out-dir", t.path()});
    // Status 2 means the command refused its arguments. A scan that started and failed ends with
    // 1, as in AutoWithoutASourceSaysWhy.
    EXPECT_EQ(r.status, 2) << c.root;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  HostResult bad = host_run({host_ssinv(), "scan", "--packages", "apt"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--packages takes rpm, dpkg or auto, not 'apt'"), std::string::npos);
  // The file given as a root is still empty, so the refused command wrote nothing to it.
  EXPECT_EQ(rpmt::read_file(t / "file"), "");
}

// A relative root is made absolute from the current folder.
TEST_F(DpkgRoot, RelativeRootIsTakenFromTheCurrentFolder) {
  // The command runs in /tmp, so "x" must come out as /tmp/x. The test does not create that
  // folder, as --print-config only shows the configuration.
  HostResult r =
      host_run({host_ssinv(), "scan", "--print-config", "--native", "--root", "x"}, {"/tmp", {}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("<elem Name=\"System Root\" Value=\"/tmp/x\" />"), std::string::npos)
      << r.out;
}

// What auto picks: dpkg only where its database lists an installed package.
TEST(DpkgCommand, AutoPicksTheSourceThatListsPackages) {
  // A null dpkg_states means there is no dpkg-query at all, while an empty string installs one
  // that prints nothing. Both fall back to rpm, but by different ways. The first case has both
  // programs, and dpkg wins.
  const struct {
    const char *what;
    bool rpm;
    const char *dpkg_states;  // null: no dpkg-query
    const char *want;         // null: the package scan is left out
  } cases[] = {
      {"dpkg with an installed package", true, "config-files\ninstalled\n", "dpkg"},
      {"triggers pending count as installed", false, "triggers-pending\n", "dpkg"},
      {"dpkg with only removed packages", true, "config-files\n", "rpm"},
      {"dpkg with an empty database", true, "", "rpm"},
      {"no dpkg-query", true, nullptr, "rpm"},
      {"neither", false, nullptr, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    tio::TempDir bin;
    if (c.rpm) {
      rpmt::write_file(bin / "rpm", "#!/bin/sh\n" + rpmt::kRpmEval + "exit 0\n");
      chmod((bin / "rpm").c_str(), 0755);
    }
    if (c.dpkg_states) {
      rpmt::write_file(bin / "states", c.dpkg_states);
      rpmt::write_file(bin / "dpkg-query",
                       "#!/bin/sh\nexec /bin/cat " + rpmt::shell_quote(bin / "states") + "\n");
      chmod((bin / "dpkg-query").c_str(), 0755);
    }
    // The path is replaced, not extended, so the machine's own rpm and dpkg-query cannot influence
    // the choice.
    HostResult r = host_run({host_ssinv(), "scan", "--print-config"}, {"", {"PATH=" + bin.path()}});
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.want) {
      EXPECT_NE(r.out.find("<elem Name=\"Native Scan\" />"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find(std::string("<elem Name=\"Package Manager\" Value=\"") + c.want + "\""),
                std::string::npos)
          << r.out;
    } else {
      // Leaving the package scan out is not an error: the status above is still 0, and the reason
      // goes to the error output.
      EXPECT_EQ(r.out.find("Native Scan"), std::string::npos) << r.out;
      EXPECT_NE(r.err.find("the package scan is left out"), std::string::npos) << r.err;
    }
  }
}

// Where auto finds no source: the built-in inventory leaves the package
// scan out and says why; a configuration naming auto runs its file scan,
// fails, and says why the package scan failed; --native alone is refused.
TEST(DpkgCommand, AutoWithoutASourceSaysWhy) {
  tio::TempDir bin, tree, out;
  // An rpm with no database where its macros put it, no dpkg-query.
  rpmt::write_file(bin / "rpm", "#!/bin/sh\necho /nonexistent/rpmdb\n");
  chmod((bin / "rpm").c_str(), 0755);
  rpmt::write_file(tree / "a", "abc");
  const HostRunOpts env{"", {"PATH=" + bin.path()}};
  HostResult r = host_run({host_ssinv(), "scan", "--print-config"}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("Native Scan"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("no package database found: the package scan is left out"),
            std::string::npos)
      << r.err;
  rpmt::write_file(out / "conf.xml",
                   "<ssinv><elem Name=\"File Scan\" /><elem Name=\"Basic\" />"
                   "<elem Name=\"Include Directory\" Value=\"" + tree.path() +
                       "\" /><elem Name=\"Native Scan\" />"
                       "<elem Name=\"Package Manager\" Value=\"auto\" /></ssinv>");
  // Here the configuration itself asks for the package scan, so finding no source is a failure
  // with status 1. The file scan is still carried out, and its list is the only report written.
  r = host_run({host_ssinv(), "scan", "--config", out / "conf.xml", "--out-dir", out.path()}, env);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("ssinv: the package scan failed: no package database found"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(rpmt::file_exists(out / "orvfscan.mif"));
  EXPECT_FALSE(rpmt::file_exists(out / "orvrscan.mif"));
  // With nothing but the package scan asked for, there is no work left to do, so the command
  // refuses with 2 where the run above ended with 1.
  r = host_run({host_ssinv(), "scan", "--native", "--out-dir", out.path()}, env);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("the native scan finds no package source: no package database found"),
            std::string::npos)
      << r.err;
}

// As an unprivileged user, the machine's own database: one row per
// installed package.
TEST(DpkgCommand, UnprivilegedUserListsTheMachinesPackages) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become uid 65534";
  // Counted while still root, so the expected number does not depend on what uid 65534 may read.
  size_t want = 0;
  for (const debt::Listed &p : debt::query_root(""))
    if (p.installed()) want++;
  if (want == 0) GTEST_SKIP() << "this machine's dpkg lists no installed package";
  tio::TempDir out;
  // The folder was made by root. Without the new owner the command could not write its report
  // there.
  chown(out.path().c_str(), 65534, 65534);
  // Tries the same change of user on a harmless command first. A build folder that the user cannot
  // enter then skips the test instead of failing it.
  HostResult probe = host_run(
      {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "test", "-x", host_ssinv()});
  if (probe.status != 0) GTEST_SKIP() << "the build folder is closed to uid 65534";
  // The supplementary groups are cleared too, or root's groups could still open files that the
  // user may not read. HOME names a folder that does not exist, so nothing may depend on it.
  HostResult r = host_run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                           host_ssinv(), "scan", "--native", "--out-dir", out.path(), "--json"},
                          {"/", {"HOME=/nonexistent"}});
  ASSERT_EQ(r.status, 0) << r.err;
  // The cast makes both sides signed. If the number were missing, json_number would return -1 and
  // the comparison would fail.
  EXPECT_EQ(json_number(r.out, "packages_reported"), static_cast<long long>(want)) << r.out;
  EXPECT_NE(r.out.find("\"package_source\":\"dpkg\""), std::string::npos) << r.out;
}

}  // namespace
