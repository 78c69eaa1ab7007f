// test_cli_sha256.cpp: `ssinv scan --sha256` and the column File_SHA256
// through the command: against sha256sum, in convert's CSV, JSON and
// SQLite, in diff, and appended into a database made before the column.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "support/fileio.h"
#include "support/host_run.h"

namespace {

// Runs the ssinv command end to end and checks its SHA-256 column against the sha256sum tool. The
// fixture writes four files, has sha256sum hash them into want_, and offers scan(), which scans
// that tree into a named folder and returns the path of the report. The tests hand those paths to
// convert and diff, then search the text output or read the database back through query(). want_
// is filled once per test, before the body runs, so it keeps the old sum when a test rewrites a
// file.
HostResult ssinv(std::vector<std::string> args) {
  args.insert(args.begin(), host_ssinv());
  return host_run(args);
}

// name: SHA-256 as sha256sum gives it.
std::map<std::string, std::string> sha256sum(const std::string &dir,
                                             const std::vector<std::string> &names) {
  std::vector<std::string> argv = {"sha256sum"};
  for (const std::string &n : names) argv.push_back(dir + "/" + n);
  HostResult r = host_run(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::string> out;
  for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1) {
    const std::string line = r.out.substr(at, nl - at);
    // A line is 64 hex digits, a separator and the path, so the key is what follows the last
    // slash. Names must hold no backslash or newline: sha256sum escapes those and starts the line
    // with a backslash, which would shift the digits by one.
    out[line.substr(line.rfind('/') + 1)] = line.substr(0, 64);
  }
  return out;
}

// Query results as text, NULL as "NULL".
std::vector<std::vector<std::string>> query(const std::string &db, const std::string &sql) {
  sqlite3 *h = nullptr;
  std::vector<std::vector<std::string>> out;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << db << ": " << sqlite3_errmsg(h);
    // SQLite normally hands back a handle even when opening fails, so the message can be read from
    // it and it still has to be closed.
    sqlite3_close(h);
    return out;
  }
  sqlite3_stmt *s = nullptr;
  if (sqlite3_prepare_v2(h, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(h);
  // After a failed prepare s is still null: the loop is skipped and finalizing null does nothing,
  // so the caller gets an empty result besides the failure.
  while (s && sqlite3_step(s) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(s); i++) {
      const unsigned char *t = sqlite3_column_text(s, i);
      row.push_back(t ? reinterpret_cast<const char *>(t) : "NULL");
    }
    out.push_back(row);
  }
  sqlite3_finalize(s);
  sqlite3_close(h);
  return out;
}

class CliSha256 : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir(tree_.c_str(), 0755);
    for (const auto &[name, bytes] : files_) tio::write_file(tree_ + "/" + name, bytes);
    want_ = sha256sum(tree_, names());
    // A fatal failure in SetUp keeps the test body from running, so no test compares against a
    // missing sum.
    ASSERT_EQ(want_.size(), files_.size());
  }
  std::vector<std::string> names() const {
    std::vector<std::string> v;
    for (const auto &f : files_) v.push_back(f.first);
    return v;
  }
  // A scan of the tree into folder out (made here); its file list.
  std::string scan(const std::string &out, std::vector<std::string> extra) {
    mkdir((t_ / out).c_str(), 0755);
    std::vector<std::string> args = {"scan", "--basic", "--include", tree_ + "/", "--out-dir",
                                     t_ / out, "--threads", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    HostResult r = ssinv(args);
    // EXPECT, because ASSERT returns without a value and does not compile in a function that
    // returns a string. After a failed scan the caller still gets the path.
    EXPECT_EQ(r.status, 0) << r.err;
    return t_ / out + "/orvfscan.mif";
  }

  // Declared before tree_, whose initializer uses it; members are built in the order of
  // declaration.
  tio::TempDir t_;
  std::string tree_ = t_ / "tree";
  // Lengths 0, 1, 64 and 70000. SHA-256 works on blocks of 64 bytes, so "block" fills one exactly
  // and its padding needs a second.
  std::map<std::string, std::string> files_ = {
      {"empty", ""}, {"one", "1"}, {"block", std::string(64, 'b')}, {"long", std::string(70000, 'l')}};
  std::map<std::string, std::string> want_;
};

TEST_F(CliSha256, ScanConvertCarryTheColumn) {
  const std::string mif = scan("a", {"--sha256"});
  HostResult csv = ssinv({"convert", mif, "--to", "csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  const std::string head = csv.out.substr(0, csv.out.find('\n'));
  // The header is cut at the line feed, so the carriage return of the CSV line end is still there
  // and is part of the match.
  EXPECT_TRUE(head.ends_with(",File_MD5,File_SHA256\r")) << head;
  int seen = 0;
  for (size_t at = csv.out.find('\n') + 1, nl; (nl = csv.out.find('\n', at)) != std::string::npos;
       at = nl + 1) {
    const std::string line = csv.out.substr(at, nl - at - 1);  // less the CR
    // Fields are peeled off from the right: first the sum, then File_MD5, which is empty in this
    // scan. What remains still has a comma after the file name, so ",one," finds the row of "one".
    const std::string sha = line.substr(line.rfind(',') + 1);
    const std::string before = line.substr(0, line.rfind(','));
    const std::string name = before.substr(0, before.rfind(','));
    for (const auto &[n, s] : want_)
      if (name.find("," + n + ",") != std::string::npos) {
        EXPECT_EQ(sha, s) << n;
        seen++;
      }
  }
  // Without this count a loop that matched no row would pass with no sum compared.
  EXPECT_EQ(seen, 4);

  HostResult json = ssinv({"convert", mif, "--to", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  for (const auto &[n, s] : want_)
    EXPECT_NE(json.out.find("\"File_Name\":\"" + n + "\""), std::string::npos) << n;
  // Only --sha256 was asked for, so the MD5 is an empty string; the match also fixes that the two
  // keys are neighbours.
  for (const auto &[n, s] : want_)
    EXPECT_NE(json.out.find("\"File_MD5\":\"\",\"File_SHA256\":\"" + s + "\""), std::string::npos) << n;

  const std::string db = t_ / "a.db";
  HostResult sq = ssinv({"convert", mif, "--to", "sqlite", "--output", db});
  ASSERT_EQ(sq.status, 0) << sq.err;
  auto rows = query(db, "SELECT File_Name, File_SHA256 FROM files ORDER BY File_Name");
  ASSERT_EQ(rows.size(), 4u);
  // For a name that is not in the tree, want_[] would insert an empty string, and the comparison
  // fails as it should.
  for (const auto &r : rows) EXPECT_EQ(r[1], want_[r[0]]) << r[0];
  EXPECT_EQ(query(db, "SELECT count(*) FROM sqlite_master WHERE name = 'files_File_SHA256'")[0][0],
            "1");
}

TEST_F(CliSha256, WithoutBasicItIsRefusedAsTheOtherSums) {
  HostResult r = ssinv({"scan", "--sha256", "--include", tree_ + "/", "--out-dir", t_.path()});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--sha256 without --basic"), std::string::npos) << r.err;
  HostResult p = ssinv({"scan", "--basic", "--sha256", "--print-config"});
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_NE(p.out.find("Sha256"), std::string::npos) << p.out;
}

// A database made before the column gains it; rows of a report without it
// hold NULL there.
TEST_F(CliSha256, AppendIntoAnOlderDatabaseAddsTheColumn) {
  const std::string old_mif = scan("old", {"--md5"}), new_mif = scan("new", {"--md5", "--sha256"});
  const std::string db = t_ / "f.db";
  ASSERT_EQ(ssinv({"convert", old_mif, "--to", "sqlite", "--output", db}).status, 0);
  EXPECT_TRUE(query(db, "SELECT name FROM pragma_table_info('files') WHERE name = 'File_SHA256'")
                  .empty());
  HostResult a = ssinv({"convert", new_mif, "--to", "sqlite", "--output", db, "--append"});
  ASSERT_EQ(a.status, 0) << a.err;
  HostResult b = ssinv({"convert", old_mif, "--to", "sqlite", "--output", db, "--append"});
  ASSERT_EQ(b.status, 0) << b.err;
  auto rows = query(db, "SELECT scan, File_Name, File_SHA256, File_MD5 FROM files ORDER BY scan");
  // Three conversions of four files each.
  ASSERT_EQ(rows.size(), 12u);
  for (const auto &r : rows) {
    // Scan 2 is the only report made with --sha256; the rows of scan 1, written before the column
    // existed, and of scan 3, appended after it, both read as NULL.
    EXPECT_EQ(r[2], r[0] == "2" ? want_[r[1]] : "NULL") << r[0] << " " << r[1];
    EXPECT_EQ(r[3].size(), 32u);
  }
}

TEST_F(CliSha256, DiffComparesTheColumn) {
  const std::string a = scan("a", {"--sha256"});
  tio::write_file(tree_ + "/one", "2");  // same size
  const std::string b = scan("b", {"--sha256"});
  HostResult d = ssinv({"diff", a, b});
  // Here 1 means the reports differ; the 2 further down means they could not be compared.
  EXPECT_EQ(d.status, 1) << d.err;
  const std::string two = tio::sha256_hex("2");
  // want_ was filled before "one" was rewritten, so it supplies the old side of the change.
  EXPECT_NE(d.out.find("sha256 " + want_["one"] + " -> " + two), std::string::npos) << d.out;
  const std::string c = scan("c", {});
  HostResult mixed = ssinv({"diff", a, c});
  EXPECT_EQ(mixed.status, 2);
  EXPECT_NE(mixed.err.find("File_SHA256"), std::string::npos) << mixed.err;
}

}  // namespace
