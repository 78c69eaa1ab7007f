// test_rpm.cpp: the package query and the package report against the real
// rpm, over a private database of small packages built for the purpose.
// The library's fixed command finds that database through a temporary
// HOME; the expected values come from rpm itself, queried with a format of
// our own and an explicit --dbpath, and the keys from OpenSSL's MD5.
#include <locale.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "software/ssGen/ssgen_int.h"
#include "software/ssInv/ssio_int.h"
#include "ssinv/scan.h"
#include "ssinv/ssgen.h"
#include "ssinv/ssio.h"
#include "mifread.h"
#include "support/cfglist.h"
#include "support/rpmdb.h"
#include "support/same_text.h"

namespace {

using rpmt::Package;
using rpmt::ReportRow;

// The prefix "natvtest-" is 9 characters, so 64 - 9 = 55 letters bring this name to exactly the 64
// that expected_row still keeps; kName65 has one letter more and turns into an empty text.
const std::string kName64 = "natvtest-" + std::string(64 - 9, 'l');
const std::string kName65 = "natvtest-" + std::string(65 - 9, 'l');

// The entries sit on the edges of the checks: quotes, backslashes, multi-byte text, a missing
// vendor and sizes at a limit, such as 120 letters plus the 8 of "-exactly" for a summary of 128.
// The twins differ in name alone, which KeysLeaveOutTheName depends on.
std::vector<Package> test_packages() {
  return {
      {"natvtest-quote", "Says \"hello\" twice", "The \"Quoted\" Vendor", "1.0", "1"},
      {"natvtest-backslash", "A back\\slash and C:\\path", "Vendor \\ Back", "2.1", "3"},
      {"natvtest-utf8", "Caf\xc3\xa9 cr\xc3\xa8me \xe2\x82\xac", "Soci\xc3\xa9t\xc3\xa9", "0.9",
       "1"},
      {"natvtest-novendor", "No vendor at all", "", "4.0", "2", false},
      {kName64, "Name of exactly 64 characters", "Limits", "1", "1"},
      {kName65, "Name of 65 characters", "Limits", "1", "1"},
      {"natvtest-sum128", std::string(120, 's') + "-exactly", "Limits", "1", "1"},
      {"natvtest-sum129", std::string(121, 's') + "-over-by1", "Limits", "1", "1"},
      {"natvtest-twin-a", "Twin package", "Twins Inc.", "3.3", "7"},
      {"natvtest-twin-b", "Twin package", "Twins Inc.", "3.3", "7"},
  };
}

// What the query must hand over for a package of the database: values over
// their column's size become empty texts.
ReportRow expected_row(const Package &p) {
  // Sizes are counted in bytes, so an accented letter in UTF-8 counts as two. A value over the
  // limit is dropped whole, not cut short.
  auto fit = [](const std::string &s, size_t limit) { return s.size() > limit ? "" : s; };
  ReportRow r;
  // The fields cross over here: the package's name becomes the row's pkid, and its summary becomes
  // the row's name.
  r.pkid = fit(p.name, 64);
  r.name = fit(p.summary, 128);
  r.publ = fit(p.vendor, 128);
  // The limit applies to the joined text, hyphen included: "1.0" and "1" give "1.0-1".
  r.vers = fit(p.version + "-" + p.release, 64);
  // Computed after the fitting, so an oversized summary enters the key as an empty text. The pkid
  // takes no part.
  r.key = rpmt::key_of(r.name, r.publ, r.vers);
  return r;
}

class RealRpm : public testing::Test {
 protected:
  // Runs once for each suite, so RealRpmReport, which inherits it, fills the same static members
  // anew. The directory must exist before the two databases are placed in it, while the package
  // files come from a cache outside it.
  static void SetUpTestSuite() {
    files_ = rpmt::build_packages(test_packages(), std::string(SSINV_BINARY_DIR) + "/rpmcache");
    dir_ = new rpmt::TempDir;
    db_ = rpmt::make_private_db(dir_->file("full"), files_);
    empty_ = rpmt::make_private_db(dir_->file("empty"), {});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // This state outlives a test, so it is reset here even when a failed ASSERT ended the test
  // early.
  void TearDown() override {
    ssio_rstr(nullptr);
    ssio_cfg().dat = 0;
  }

  // Keeps the order in which query_db lists the packages. The tests compare by index, so the
  // library has to hand them over in the same order.
  static std::vector<ReportRow> expected_rows() {
    std::vector<ReportRow> rows;
    for (const auto &p : rpmt::query_db(db_.db)) rows.push_back(expected_row(p));
    return rows;
  }

  static std::vector<std::string> files_;
  static rpmt::TempDir *dir_;
  static rpmt::PrivateDb db_, empty_;
};

std::vector<std::string> RealRpm::files_;
rpmt::TempDir *RealRpm::dir_;
rpmt::PrivateDb RealRpm::db_, RealRpm::empty_;

// The callback receives only the key and no context pointer, so the rows gather in a global that
// each test must clear before its scan.
std::vector<ReportRow> g_rows;

// Copies the texts into strings in ReportRow's field order; the leading key stays empty because
// the query supplies none.
int collect(ssgen_natv_key *k) {
  g_rows.push_back({"", k->pkid, k->name, k->path, k->publ, k->vers});
  return 0;
}

TEST_F(RealRpm, DatabaseHoldsTheTestPackages) {
  auto pkgs = rpmt::query_db(db_.db);
  ASSERT_EQ(pkgs.size(), test_packages().size());
  // Starts false, so the test also fails if the package without a vendor is absent altogether.
  bool saw_none = false;
  for (const auto &p : pkgs) {
    if (p.name == "natvtest-novendor") saw_none = p.vendor == "(none)";
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(p.name.rfind("natvtest-", 0), 0u) << p.name;
  }
  EXPECT_TRUE(saw_none) << "rpm no longer prints (none) for a missing vendor";
}

TEST_F(RealRpm, QueryHandsOverEveryPackage) {
  rpmt::EnvVar home("HOME", db_.home);
  g_rows.clear();
  ASSERT_EQ(ssgen_natv_scan_a(collect), 0);
  auto want = expected_rows();
  // Must be an ASSERT: with fewer rows than expected the loop below would index past the end of
  // g_rows.
  ASSERT_EQ(g_rows.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    SCOPED_TRACE(want[i].pkid);
    EXPECT_EQ(g_rows[i].pkid, want[i].pkid);
    EXPECT_EQ(g_rows[i].name, want[i].name);
    EXPECT_EQ(g_rows[i].path, "");
    EXPECT_EQ(g_rows[i].publ, want[i].publ);
    EXPECT_EQ(g_rows[i].vers, want[i].vers);
  }
}

TEST_F(RealRpm, EmptyDatabaseGivesNoPackage) {
  rpmt::EnvVar home("HOME", empty_.home);
  g_rows.clear();
  EXPECT_EQ(ssgen_natv_scan_a(collect), 0);
  EXPECT_TRUE(g_rows.empty());
}

// ---- the package report ----------------------------------------------------

// The rows of a report's package group, read with the MIF reader.
std::vector<ReportRow> rows_of(const MifReport &rep, const char *group) {
  // A missing group or column gives no rows instead of a failure here, so callers notice it
  // through their own checks on the rows.
  const MifGroup *g = rep.group(group);
  std::vector<ReportRow> rows;
  if (g == nullptr) return rows;
  // Columns are found by name, so their order in the report does not matter; the order of this
  // array must match ReportRow's fields.
  int c[6] = {g->column("Entry_Key"),  g->column("Entry_PkId"), g->column("Entry_Name"),
              g->column("Entry_Path"), g->column("Entry_Publ"), g->column("Entry_Vers")};
  for (int i : c)
    if (i < 0) return rows;
  for (const auto &r : g->rows)
    rows.push_back({r[c[0]], r[c[1]], r[c[2]], r[c[3]], r[c[4]], r[c[5]]});
  return rows;
}

class RealRpmReport : public RealRpm {
 protected:
  void SetUp() override {
    // A new directory for each test, so a report left by an earlier one cannot be mistaken for
    // this run's.
    out_ = std::make_unique<rpmt::TempDir>();
    report_ = out_->file("orvrscan.mif");
  }
  // Runs the library's entry point with the native scan and our report name.
  int run_scan(const rpmt::PrivateDb &db, const char *locale = "C.UTF-8") {
    // Both variables stay set until the function returns, which covers the whole scan.
    rpmt::EnvVar home("HOME", db.home);
    rpmt::EnvVar lc("LC_ALL", locale);
    CfgList cfg;
    cfg.elem("Native Scan").elem("Native Out", report_);
    return ssInvRunScan(cfg.get());
  }

  std::unique_ptr<rpmt::TempDir> out_;
  std::string report_;
};

TEST_F(RealRpmReport, RowsMatchTheDatabaseOneForOne) {
  ASSERT_EQ(run_scan(db_), 0);
  auto want = expected_rows();
  std::string text = rpmt::read_file(report_);
  // Compares the whole text first; the reader below then checks the same rows field by field.
  EXPECT_SAME_TEXT(text, rpmt::report_text(want));

  MifReport rep;
  std::string why;
  ASSERT_TRUE(mif_read_text(text, rep, why)) << why;
  ASSERT_EQ(rep.groups.size(), 2u);
  EXPECT_EQ(rep.component, "Orvane Inventory Registry Scan MIF");
  ASSERT_NE(rep.group("ORV_AppPath_Registry_Entries"), nullptr);
  EXPECT_TRUE(rep.group("ORV_AppPath_Registry_Entries")->rows.empty());
  auto got = rows_of(rep, "ORV_Registry_Entries");
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    SCOPED_TRACE(want[i].pkid);
    EXPECT_EQ(got[i].key, want[i].key);
    EXPECT_EQ(got[i].pkid, want[i].pkid);
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_EQ(got[i].path, "");
    EXPECT_EQ(got[i].publ, want[i].publ);
    EXPECT_EQ(got[i].vers, want[i].vers);
  }
  ssinv_scan_stats st;
  ssinv_get_scan_stats(&st, sizeof st);
  EXPECT_EQ(st.packages_reported, want.size());
}

TEST_F(RealRpmReport, KeysLeaveOutTheName) {
  ASSERT_EQ(run_scan(db_), 0);
  MifReport rep;
  std::string why;
  ASSERT_TRUE(mif_read_file(report_, rep, why)) << why;
  std::map<std::string, ReportRow> by_pkid;
  for (const auto &r : rows_of(rep, "ORV_Registry_Entries")) by_pkid[r.pkid] = r;
  // Checked before the lookups below, since operator[] inserts a blank row for a missing pkid and
  // two blank rows would have equal keys.
  ASSERT_TRUE(by_pkid.count("natvtest-twin-a") && by_pkid.count("natvtest-twin-b"));
  EXPECT_EQ(by_pkid["natvtest-twin-a"].key, by_pkid["natvtest-twin-b"].key);
  EXPECT_NE(by_pkid["natvtest-twin-a"].key, by_pkid["natvtest-quote"].key);
  // The 65-character name is dropped from its row but not from the report.
  ASSERT_TRUE(by_pkid.count(""));
  EXPECT_EQ(by_pkid[""].name, "Name of 65 characters");
  EXPECT_TRUE(by_pkid.count(kName64));
  // A summary over its column's size leaves the key's first value empty.
  EXPECT_EQ(by_pkid["natvtest-sum129"].name, "");
  EXPECT_EQ(by_pkid["natvtest-sum129"].key, rpmt::key_of("", "Limits", "1-1"));
  EXPECT_EQ(by_pkid["natvtest-novendor"].publ, "(none)");
}

TEST_F(RealRpmReport, EscapesQuotesAndBackslashes) {
  ASSERT_EQ(run_scan(db_), 0);
  std::string text = rpmt::read_file(report_);
  EXPECT_NE(text.find("\"Says \\\"hello\\\" twice\""), std::string::npos);
  EXPECT_NE(text.find("\"A back\\\\slash and C:\\\\path\""), std::string::npos);
  EXPECT_NE(text.find("\"Caf\xc3\xa9 cr\xc3\xa8me \xe2\x82\xac\""), std::string::npos);
}

std::string latin1_to_utf8(const std::string &s) {
  std::string out;
  // The unsigned type matters: as a negative char, a byte such as 0xe9 would pass the test below
  // 0x80 and be copied unchanged.
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // The top two bits go into the lead byte and the low six into the next: 0xc3 becomes 0xc3
      // 0x83. Text already in UTF-8 is therefore encoded a second time, as the Latin-1 test needs.
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

// In a Latin-1 locale rpm's bytes are Latin-1 text to the library: the
// rows keep them as they are, the keys take their UTF-8 forms.
TEST_F(RealRpmReport, KeysTakeTheUtf8FormsOfTheLocalesText) {
  const char *locale = "en_US.ISO-8859-1";
  locale_t probe = newlocale(LC_CTYPE_MASK, locale, nullptr);
  if (probe == nullptr) GTEST_SKIP() << locale << " is not installed (scripts/setup.sh makes it)";
  freelocale(probe);
  ASSERT_EQ(run_scan(db_, locale), 0);
  // These rows hold rpm's own bytes; only their keys are replaced below.
  auto want = expected_rows();
  for (auto &r : want)
    r.key = rpmt::key_of(latin1_to_utf8(r.name), latin1_to_utf8(r.publ), latin1_to_utf8(r.vers));
  EXPECT_SAME_TEXT(rpmt::read_file(report_), rpmt::report_text(want));
}

TEST_F(RealRpmReport, EmptyDatabaseGivesEmptyTables) {
  ASSERT_EQ(run_scan(empty_), 0);
  EXPECT_SAME_TEXT(rpmt::read_file(report_), rpmt::report_text({}));
}

TEST_F(RealRpmReport, RunWithoutTheEntryPoint) {
  rpmt::EnvVar home("HOME", db_.home);
  CfgList cfg;
  cfg.elem("Native Scan").elem("Native Out", report_);
  // Takes the steps one by one in place of ssInvRunScan: set up from the configuration, obtain
  // dat, then scan with it. The report must come out the same.
  ASSERT_EQ(ssio_init(cfg.get()), 0);
  uint32_t dat = 0;
  ASSERT_EQ(ssio_set_dat(&dat), 0);
  EXPECT_EQ(ssinv_natv_scan(dat, 0), 0);
  EXPECT_SAME_TEXT(rpmt::read_file(report_), rpmt::report_text(expected_rows()));
}

}  // namespace
