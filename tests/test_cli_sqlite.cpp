/*
** test_cli_sqlite.cpp: "ssinv convert --to sqlite", the database read back
** through the SQLite library. A file list of a real tree (times in a zone
** with summer time, checked against stat), package reports written by the
** library, appends of a second scan and of another kind, and failures: a
** malformed report, an append that does not fit, a conversion killed half
** way (no database left; an append left as it was). Order: SQLite helpers,
** the tree, the tests, the large report for the killed conversions.
*/
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <string>
#include <tuple>
#include <thread>
#include <vector>

#include "mifread.h"
#include "ssinv/ssio.h"
#include "support/fileio.h"
#include "support/host_run.h"
#include "support/reports_util.h"
#include "support/walker_tree.h"

namespace {

// A connection that closes itself.
class Db {
 public:
  /* Read-write only to roll back what a killed writer left. */
  explicit Db(const std::string &path, bool write = false) {
    // Neither mode has SQLITE_OPEN_CREATE, so a missing database is an error and is not created by
    // the check itself.
    ok_ = sqlite3_open_v2(path.c_str(), &h_, write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY,
                          nullptr) == SQLITE_OK;
  }
  ~Db() { sqlite3_close_v2(h_); }
  bool ok() const { return ok_; }
  // Every row of a query, each value as text ("NULL" for null).
  std::vector<std::vector<std::string>> rows(const std::string &sql) {
    std::vector<std::vector<std::string>> out;
    sqlite3_stmt *s = nullptr;
    // On failure s stays null and there is nothing to finalize; the caller sees no rows as well as
    // the reported failure.
    if (sqlite3_prepare_v2(h_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(h_);
      return out;
    }
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(s); i++) {
        const unsigned char *t = sqlite3_column_text(s, i);
        // The length comes from SQLite, so a value with a NUL byte inside is kept whole. It is
        // asked for after sqlite3_column_text, because it then counts the bytes of that text form.
        row.push_back(t ? std::string(reinterpret_cast<const char *>(t), sqlite3_column_bytes(s, i))
                        : "NULL");
      }
      out.push_back(row);
    }
    sqlite3_finalize(s);
    return out;
  }
  // First value of the first row, or "" when there is none. A count from a table that does not
  // exist therefore gives "" and not "0".
  std::string one(const std::string &sql) {
    auto r = rows(sql);
    return r.empty() || r[0].empty() ? "" : r[0][0];
  }

 private:
  sqlite3 *h_ = nullptr;
  bool ok_ = false;
};

HostResult convert(std::vector<std::string> args, std::vector<std::string> env = {}) {
  args.insert(args.begin(), {host_ssinv(), "convert"});
  return host_run(args, {"", env});
}

// Zurich has summer time; the command and the scan both run in it.
const std::string zone = "TZ=Europe/Zurich";

// Four files with fixed contents and times in a temporary folder. The report folders and databases
// go beside root, in t, so they are not part of what is scanned.
struct Tree {
  tio::TempDir t;
  std::string root = t / "tree/";
  // The times are in UTC: winter.txt is 05:00 on 1 January, 06:00 in Zurich; summer.txt is 00:07
  // on 1 July, 02:07 in Zurich. One fixed offset for both would put one of them an hour out.
  std::vector<std::pair<std::string, time_t>> files = {
      {"winter.txt", 1704067200 + 3600 * 5}, /* 2024-01-01 */
      {"summer.txt", 1719792000 + 60 * 7},   /* 2024-07-01 */
      {"dup-a.txt", 1709251200},             /* same content as dup-b */
      {"dup-b.txt", 1709251200},
  };
  Tree() {
    mkdir(root.c_str(), 0755);
    for (const auto &[name, mtime] : files) {
      // The other files hold their own name, so the two dup files are the only pair with equal
      // checksums.
      tio::write_file(root + name, name.starts_with("dup") ? "same bytes" : name);
      const struct timespec ts[2] = {{mtime, 0}, {mtime, 0}};
      // Set after the write, which would otherwise put the current time back.
      utimensat(AT_FDCWD, (root + name).c_str(), ts, 0);
    }
  }
  std::string scan(const std::string &out) {
    mkdir(out.c_str(), 0755);
    HostResult r = host_run({host_ssinv(), "scan", "--include", root, "--basic", "--md5", "--crc32",
                             "--quick", "--out-dir", out},
                            {"", {zone}});
    EXPECT_EQ(r.status, 0) << r.err;
    return out + "/orvfscan.mif";
  }
};

TEST(ConvertSqlite, FileListRowsTypesEpochsIndexesAndTheReportRow) {
  Tree tree;
  const std::string report = tree.scan(tree.t / "r");
  MifReport rep;
  std::string err;
  ASSERT_TRUE(mif_read_file(report, rep, err)) << err;
  // Taken before the command starts, as the lower bound for the "converted" time checked at the
  // end.
  const time_t before = time(nullptr);
  HostResult r = convert({report, "--to", "sqlite", "--output", tree.t / "inv.db"}, {zone});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  struct stat st;
  ASSERT_EQ(stat((tree.t / "inv.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The whole folder is listed, so a journal or temporary file left beside the database would show
  // up here.
  EXPECT_EQ(host_list(tree.t.path()), (std::vector<std::string>{"inv.db", "r", "tree"}));

  Db db(tree.t / "inv.db");
  ASSERT_TRUE(db.ok());
  const MifGroup &g = rep.groups.at(0);
  ASSERT_EQ(db.one("SELECT count(*) FROM files"), std::to_string(g.rows.size()));
  // Every value as the reader sees it, in the same order.
  std::string cols;
  // Builds a quoted list such as "A", "B" from the report's own attributes, so the query asks for
  // the columns in the report's order.
  for (const MifAttr &a : g.attrs) cols += (cols.empty() ? "\"" : ", \"") + a.name + "\"";
  EXPECT_EQ(db.rows("SELECT " + cols + " FROM files ORDER BY rowid"), g.rows);
  // With DISTINCT the result is the single word "integer" only if no row stores the size as
  // another type.
  EXPECT_EQ(db.one("SELECT group_concat(DISTINCT typeof(File_Size)) FROM files"), "integer");
  EXPECT_EQ(db.one("SELECT group_concat(DISTINCT typeof(scan)) FROM files"), "integer");
  for (const auto &[name, mtime] : tree.files) {
    // The report must be converted in the zone it was scanned in: summer.txt has to come back as
    // 1719792420, with two hours taken off its local time, and winter.txt as 1704085200, with one.
    EXPECT_EQ(db.one("SELECT File_M_Time_epoch FROM files WHERE File_Name = '" + name + "'"),
              std::to_string(mtime))
        << name;
    // Only the type is checked, as reading a file for its checksums may move its access time.
    EXPECT_EQ(
        db.one("SELECT typeof(File_A_Time_epoch) FROM files WHERE File_Name = '" + name + "'"),
        "integer");
  }
  // What the README's query for duplicates finds.
  EXPECT_EQ(db.rows("SELECT File_MD5, count(*) FROM files GROUP BY File_MD5 HAVING count(*) > 1"),
            (std::vector<std::vector<std::string>>{{walker_test::md5_hex("same bytes"), "2"}}));
  const auto idx = db.rows(
      "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'files' ORDER BY name");
  EXPECT_EQ(idx, (std::vector<std::vector<std::string>>{{"files_File_C32"},
                                                        {"files_File_MD5"},
                                                        {"files_File_Name"},
                                                        {"files_File_Path"},
                                                        {"files_File_Q32"},
                                                        {"files_scan"}}));
  const auto rep_row = db.rows("SELECT id, component, source, source_mtime, converted FROM report");
  ASSERT_EQ(rep_row.size(), 1u);
  EXPECT_EQ(rep_row[0][0], "1");
  EXPECT_EQ(rep_row[0][1], "Orvane Inventory File Scan MIF");
  EXPECT_EQ(rep_row[0][2], report);
  ASSERT_EQ(stat(report.c_str(), &st), 0);
  // source_mtime is the modification time of the report file, not of any file listed in it.
  EXPECT_EQ(rep_row[0][3], std::to_string(st.st_mtime));
  EXPECT_GE(std::stoll(rep_row[0][4]), before);
  EXPECT_LE(std::stoll(rep_row[0][4]), time(nullptr));
  EXPECT_EQ(db.one("SELECT count(*) FROM files WHERE scan <> 1"), "0");
}

// Both groups of the package report: "packages" and "packages_b".
TEST(ConvertSqlite, PackageReportGivesTwoTables) {
  tio::TempDir dir;
  {
    ReportsConfig cfg(dir, 0x80, 2);
    ASSERT_EQ(ssio_natv_init(), 0);
    const char *names[] = {"bash", "kernel", "kernel"};
    const char *vers[] = {"5.2-1", "6.1-1", "6.2-1"};
    for (int i = 0; i < 3; i++) {
      // Mutable strings, because the record takes char pointers; they must outlive the call below.
      // The comma and quotes in the name check that the text reaches the database unchanged.
      std::string pkid = names[i], name = "Summary, \"quoted\"", path, publ = "Vendor", v = vers[i];
      ssgen_natv_key rec{pkid.data(), name.data(), path.data(), publ.data(), v.data()};
      ASSERT_EQ(ssio_natv_outp_a(0x80, 0x80, "key", &rec), 0);
    }
    ASSERT_EQ(ssio_natv_grp_delimit(), 0);
    ASSERT_EQ(ssio_natv_rstr(), 0);
  }
  HostResult r =
      convert({dir.file("orvrscan.mif"), "--to", "sqlite", "--output", dir.file("p.db")});
  ASSERT_EQ(r.status, 0) << r.err;
  Db db(dir.file("p.db"));
  EXPECT_EQ(db.one("SELECT count(*) FROM packages"), "3");
  // The second group has no rows, yet its table must exist: a missing table would give "" here.
  EXPECT_EQ(db.one("SELECT count(*) FROM packages_b"), "0");
  EXPECT_EQ(db.rows("SELECT Entry_PkId, count(*) FROM packages GROUP BY Entry_PkId ORDER BY 1"),
            (std::vector<std::vector<std::string>>{{"bash", "1"}, {"kernel", "2"}}));
  EXPECT_EQ(db.one("SELECT Entry_Name FROM packages LIMIT 1"), "Summary, \"quoted\"");
  EXPECT_EQ(db.one("SELECT count(*) FROM sqlite_master WHERE name = 'packages_Entry_PkId'"), "1");
  EXPECT_EQ(db.one("SELECT component FROM report"), "Orvane Inventory Registry Scan MIF");
}

// "Every setuid file" asked of the database of a scan with --mode-bits:
// SQL's LIKE ignores case for ASCII, so '%s%' takes s and S, just the files
// find(1) gives for -perm -4000 -o -perm -2000.
TEST(ConvertSqlite, ModeBitsAnswerWhichFilesAreSetId) {
  tio::TempDir t;
  const std::string root = t / "tree/";
  mkdir(root.c_str(), 0755);
  mkdir((root + "sub").c_str(), 03777);  // a directory is never a row
  // Eight settings of the setuid, setgid and sticky bits times five of the execute bits make 40
  // files. For example 04000 with 0111 gives mode 04755 and the name sub/m4755.
  for (mode_t special = 0; special <= 07000; special += 01000)
    for (mode_t x : {0, 0111, 0100, 0010, 0001}) {
      char name[24];
      snprintf(name, sizeof name, "sub/m%04o", static_cast<unsigned>(special | 0644 | x));
      tio::write_file(root + name, name);
      // chmod is not subject to the umask, so the file gets exactly the mode in its name.
      ASSERT_EQ(chmod((root + name).c_str(), special | 0644 | x), 0) << name;
    }
  mkdir((t / "r").c_str(), 0755);
  HostResult s = host_run({host_ssinv(), "scan", "--mode-bits", "--include", root, "--out-dir",
                           t / "r"});
  ASSERT_EQ(s.status, 0) << s.err;
  HostResult c = convert({t / "r/orvfscan.mif", "--to", "sqlite", "--output", t / "inv.db"});
  ASSERT_EQ(c.status, 0) << c.err;
  // find supplies the expected list. Sorting in the C locale is by bytes, as SQLite's default
  // ORDER BY is, so the two texts can be compared directly.
  HostResult f = host_run({"sh", "-c",
                           "find " + host_quote(root) +
                               " -type f \\( -perm -4000 -o -perm -2000 \\) | LC_ALL=C sort"});
  ASSERT_EQ(f.status, 0) << f.err;
  Db db(t / "inv.db");
  ASSERT_TRUE(db.ok());
  std::string got;
  for (const auto &row : db.rows("SELECT File_Path || File_Name FROM files WHERE File_Perms LIKE "
                                 "'%s%' ORDER BY 1"))
    got += row[0] + "\n";
  EXPECT_EQ(got, f.out);
  // Six of the eight special settings hold setuid or setgid, and six times five is 30. The others,
  // none and sticky alone, show no s or S.
  EXPECT_EQ(std::count(f.out.begin(), f.out.end(), '\n'), 30);
  EXPECT_EQ(db.one("SELECT count(*) FROM files"), "40");
}

TEST(ConvertSqlite, AppendAddsScansThatSqlCanCompare) {
  Tree tree;
  const std::string first = tree.scan(tree.t / "r1");
  // One file goes and another comes, so both scans have four rows and only the names tell them
  // apart.
  unlink((tree.root + "winter.txt").c_str());
  tio::write_file(tree.root + "spring.txt", "new");
  const std::string second = tree.scan(tree.t / "r2");
  const std::string db_path = tree.t / "inv.db";
  // There is no database yet: --append must then create one, with this report as scan 1.
  ASSERT_EQ(convert({first, "--to", "sqlite", "--output", db_path, "--append"}, {zone}).status, 0);
  HostResult r = convert({second, "--to", "sqlite", "--output", db_path, "--append"}, {zone});
  ASSERT_EQ(r.status, 0) << r.err;
  Db db(db_path);
  EXPECT_EQ(db.rows("SELECT scan, count(*) FROM files GROUP BY scan"),
            (std::vector<std::vector<std::string>>{{"1", "4"}, {"2", "4"}}));
  // Finds the files of scan 2 with no row of the same path and name in scan 1, which is just the
  // added one.
  EXPECT_EQ(
      db.rows(
          "SELECT n.File_Name FROM files n WHERE n.scan = 2 AND NOT EXISTS (SELECT 1 FROM "
          "files o WHERE o.scan = 1 AND o.File_Path = n.File_Path AND o.File_Name = n.File_Name)"),
      (std::vector<std::vector<std::string>>{{"spring.txt"}}));
  EXPECT_EQ(db.rows("SELECT id, source FROM report ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"1", first}, {"2", second}}));
}

TEST(ConvertSqlite, AppendOfAnotherKindAndAReplacedDatabase) {
  Tree tree;
  const std::string files = tree.scan(tree.t / "r");
  tio::TempDir dir;
  {
    ReportsConfig cfg(dir, 0x80, 2);
    ASSERT_EQ(ssio_natv_init(), 0);
    std::string pkid = "bash", name = "Shell", path, publ = "Vendor", v = "5.2-1";
    ssgen_natv_key rec{pkid.data(), name.data(), path.data(), publ.data(), v.data()};
    ASSERT_EQ(ssio_natv_outp_a(0x80, 0x80, "key", &rec), 0);
    ASSERT_EQ(ssio_natv_grp_delimit(), 0);
    ASSERT_EQ(ssio_natv_rstr(), 0);
  }
  const std::string db_path = tree.t / "inv.db";
  ASSERT_EQ(convert({files, "--to", "sqlite", "--output", db_path}).status, 0);
  ASSERT_EQ(
      convert({dir.file("orvrscan.mif"), "--to", "sqlite", "--output", db_path, "--append"}).status,
      0);
  {
    Db db(db_path);
    // Scans are numbered across the whole database, so the first package report gets 2 after the
    // file list's 1.
    EXPECT_EQ(db.one("SELECT scan FROM packages"), "2");
    EXPECT_EQ(db.one("SELECT count(*) FROM files"), "4");
  }
  // Without --append the database is replaced.
  ASSERT_EQ(convert({dir.file("orvrscan.mif"), "--to", "sqlite", "--output", db_path}).status, 0);
  Db db(db_path);
  // The table from the earlier file list must be gone, which shows that the new database was not
  // built on top of the old one.
  EXPECT_EQ(db.one("SELECT count(*) FROM sqlite_master WHERE name = 'files'"), "0");
  EXPECT_EQ(db.one("SELECT count(*) FROM report"), "1");
}

TEST(ConvertSqlite, FailuresLeaveNoDatabaseOrTheOldOneAsItWas) {
  Tree tree;
  const std::string report = tree.scan(tree.t / "r");
  std::string bad = tio::read_file(report);
  // Takes the closing brace off the last row that ends this way, so the fault comes late in the
  // report, after earlier rows could be read.
  const size_t at = bad.rfind("\"}\n");
  ASSERT_NE(at, std::string::npos);
  bad.replace(at, 3, "\"\n");
  tio::write_file(tree.t / "bad.mif", bad);
  // Line numbers start at 1, so the row's line is one more than the line feeds before it.
  const std::string line = std::to_string(1 + std::count(bad.begin(), bad.begin() + at, '\n'));

  // A new database: none is left, nor a temporary file.
  HostResult r = convert({tree.t / "bad.mif", "--to", "sqlite", "--output", tree.t / "new.db"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(tree.t / "bad.mif:" + line + ": "), std::string::npos) << r.err;
  EXPECT_EQ(host_list(tree.t.path()), (std::vector<std::string>{"bad.mif", "r", "tree"}));

  // An existing database: the failed append is undone.
  const std::string db_path = tree.t / "inv.db";
  ASSERT_EQ(convert({report, "--to", "sqlite", "--output", db_path}).status, 0);
  const std::string bytes = tio::read_file(db_path);
  r = convert({tree.t / "bad.mif", "--to", "sqlite", "--output", db_path, "--append"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("left as it was"), std::string::npos) << r.err;
  // Compared byte by byte, since a rollback that left the rows right could still have changed the
  // file.
  EXPECT_EQ(tio::read_file(db_path), bytes);

  // A table of the same name with other columns does not fit.
  {
    sqlite3 *h = nullptr;
    ASSERT_EQ(sqlite3_open(db_path.c_str(), &h), SQLITE_OK);
    // Takes the table name that a package report needs, but with a single foreign column.
    ASSERT_EQ(sqlite3_exec(h, "CREATE TABLE packages (x)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(h);
  }
  tio::TempDir dir;
  {
    ReportsConfig cfg(dir, 0x80, 2);
    ASSERT_EQ(ssio_natv_init(), 0);
    // The report has no rows, so the refusal has to come from comparing columns and not from a
    // failed insert.
    ASSERT_EQ(ssio_natv_grp_delimit(), 0);
    ASSERT_EQ(ssio_natv_rstr(), 0);
  }
  r = convert({dir.file("orvrscan.mif"), "--to", "sqlite", "--output", db_path, "--append"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("table \"packages\" has other columns"), std::string::npos) << r.err;
  // Still only the first conversion: neither of the two failed appends left a row in report.
  EXPECT_EQ(Db(db_path).one("SELECT count(*) FROM report"), "1");

  // Not a database, no folder to write in, usage.
  tio::write_file(tree.t / "text.db", "not a database\n");
  // Arguments, exit status and a part of the message. The folder that does not exist gives 1; the
  // wrong usage and the file that is no database give 2.
  const std::vector<std::tuple<std::vector<std::string>, int, std::string>> cases = {
      {{report, "--to", "sqlite", "--output", tree.t / "text.db", "--append"},
       2,
       "is not an SQLite database"},
      {{report, "--to", "sqlite", "--output", tree.t / "no/such.db"}, 1, tree.t / "no/such.db"},
      {{report, "--to", "sqlite"}, 2, "--to sqlite needs --output FILE.db"},
      {{report, "--to", "sqlite", "--output", "-"}, 2, "--to sqlite needs --output FILE.db"},
      {{report, "--to", "csv", "--append"}, 2, "--append goes with --to sqlite"},
      {{report, "--to", "sqlite", "--output", report}, 2, "would overwrite the report"},
  };
  for (const auto &[args, status, msg] : cases) {
    HostResult c = convert(args);
    EXPECT_EQ(c.status, status) << msg;
    EXPECT_NE(c.err.find(msg), std::string::npos) << msg << ": " << c.err;
  }
  // The refused append must not have touched the file it was pointed at.
  EXPECT_EQ(tio::read_file(tree.t / "text.db"), "not a database\n");
}

// --- Killed half way: a report large enough to take a while.

class KilledConversion : public ::testing::Test {
 protected:
  // Runs once for all tests of the class, as the report is costly to make. It is written in a
  // forked child, so the state of the report library does not stay in the test process.
  static void SetUpTestSuite() {
    dir_ = new tio::TempDir;
    const pid_t pid = fork();
    // _exit leaves the child without running the exit handlers or flushing the buffers it
    // inherited from the test process.
    if (pid == 0) _exit(write_report() ? 0 : 1);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static bool write_report() {
    ReportsConfig cfg(*dir_, 0x01, 2);
    if (ssio_file_init() != 0) return false;
    std::string owner = "own", group = "grp", q32 = "0000000a", c32 = "0000000b",
                md5 = "00112233445566778899aabbccddeeff", e;
    ssgen_file_secr secr{owner.data(), group.data()};
    ssgen_file_head head{e.data(), e.data(), e.data(), e.data(), e.data(), e.data(), e.data()};
    ssgen_file_cksm ck{q32.data(), c32.data(), md5.data(), nullptr};
    // 300000 rows spread over 997 folders; row 1000, for example, goes into /srv/d3/.
    for (long i = 0; i < 300000; i++) {
      const std::string dir = "/srv/d" + std::to_string(i % 997) + "/",
                        name = tio::numbered("f", i), t1 = "2024-01-02-03.04.05.000000";
      if (ssio_file_outp(0x01, 0x01, "pid", "fid", "hk", dir.c_str(), name.c_str(), "12",
                         t1.c_str(), t1.c_str(), t1.c_str(), "rw-r--r--", &secr, &head, &ck) != 0)
        return false;
    }
    return ssio_file_rstr() == 0;
  }

  // Starts a conversion, waits until its database (new, or the copy an
  // append fills) has grown past a few pages (the rows are going in), then
  // sends sig. The child's status.
  int convert_and_kill(const std::vector<std::string> &extra, const std::string &watch, int sig) {
    std::vector<std::string> argv = {host_ssinv(), "convert", dir_->file("orvfscan.mif"), "--to",
                                     "sqlite"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const pid_t pid = fork();
    if (pid == 0) {
      std::vector<char *> a;
      // execv wants a null-terminated array of char pointers. They point into the child's own copy
      // of argv, which lives until the program is replaced.
      for (std::string &s : argv) a.push_back(s.data());
      a.push_back(nullptr);
      execv(a[0], a.data());
      // Reached only if execv fails. No database then grows, and the parent reports it when its 60
      // seconds are up.
      _exit(127);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool grown = false;
    while (!grown && std::chrono::steady_clock::now() < until) {
      for (const std::string &n : host_list(t_.path())) {
        // The database is written in a folder of its own beside the name.
        struct stat st;
        std::string p = t_ / n;
        // A folder stands for the database being written inside it, so the size is taken from its
        // "db" file; a plain file is measured itself.
        if (stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) p += "/db";
        // The watched text ".inv.db." does not occur in "inv.db", so a finished database is not
        // taken for the one in progress. More than 262144 bytes counts as grown.
        if (n.find(watch) != std::string::npos && stat(p.c_str(), &st) == 0 &&
            st.st_size > 256 * 1024)
          grown = true;
      }
      if (!grown) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(grown) << "the conversion never got going";
    // Sent even when nothing grew, so the wait below cannot hang on a running conversion. Until
    // waitpid collects the child its pid is not reused, so the signal cannot reach another
    // process.
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    // The shell's convention: a child ended by SIGTERM gives 128 + 15 = 143, by SIGKILL 137; one
    // that exits by itself gives its own status.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  }

  // The large report is shared by the tests and only read by them; t_ is new for each test, so a
  // temporary file left by one is not seen by the next.
  static tio::TempDir *dir_;
  tio::TempDir t_;
};

tio::TempDir *KilledConversion::dir_ = nullptr;

TEST_F(KilledConversion, TerminatedNewDatabaseLeavesNothing) {
  const int st = convert_and_kill({"--output", t_ / "inv.db"}, ".inv.db.", SIGTERM);
  EXPECT_EQ(st, 128 + SIGTERM);
  // The message is evaluated only when the check fails, so at(0) is not called on an empty list.
  EXPECT_TRUE(host_list(t_.path()).empty()) << host_list(t_.path()).at(0);
}

// SIGKILL cannot be caught: the temporary file stays, never the database.
TEST_F(KilledConversion, KilledNewDatabaseNeverAppearsUnderItsName) {
  const int st = convert_and_kill({"--output", t_ / "inv.db"}, ".inv.db.", SIGKILL);
  EXPECT_EQ(st, 128 + SIGKILL);
  EXPECT_FALSE(tio::file_exists(t_ / "inv.db"));
}

TEST_F(KilledConversion, KilledAppendLeavesTheDatabaseAsItWas) {
  tio::TempDir small;
  {
    // A report without rows gives a small database with one report row and an empty files table,
    // so anything a killed append leaked would show in the counts.
    ReportsConfig cfg(small, 0x01, 2);
    ASSERT_EQ(ssio_file_init(), 0);
    ASSERT_EQ(ssio_file_rstr(), 0);
  }
  const std::string db_path = t_ / "inv.db";
  ASSERT_EQ(convert({small.file("orvfscan.mif"), "--to", "sqlite", "--output", db_path}).status, 0);
  const std::string bytes = tio::read_file(db_path);
  // SIGTERM has to come first. SIGKILL leaves its temporary copy behind, and in a second round
  // that copy would match the watched name at once, so the signal would be sent before the new
  // conversion had written anything.
  for (int sig : {SIGTERM, SIGKILL}) {
    const int st = convert_and_kill({"--output", db_path, "--append"}, ".inv.db.", sig);
    EXPECT_EQ(st, 128 + sig);
    // The rows went into a copy: the database is byte for byte as it was.
    EXPECT_TRUE(tio::read_file(db_path) == bytes) << sig;
    Db db(db_path, true);
    EXPECT_EQ(db.one("SELECT count(*) FROM report"), "1") << sig;
    EXPECT_EQ(db.one("SELECT count(*) FROM files"), "0") << sig;
  }
}

}  // namespace
