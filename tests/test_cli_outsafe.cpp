/*
** test_cli_outsafe.cpp: what "ssinv convert" writes and reads, attacked as
** root by an unprivileged user (uid 65534) in folders of the test's own:
** names planted at --output (links, a FIFO, the attacker's own file), a
** folder anyone may rearrange, a database, its folder or its journal of
** the attacker's, two appends at once; and inputs: a FIFO without a
** writer, integers JSON and SQLite cannot hold as numbers. Every run of
** the command is bounded by timeout(1). Order: helpers, output files,
** SQLite, inputs.
*/
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/fileio.h"
#include "support/host_run.h"
#include "support/json_strict.h"

namespace {

using namespace std::string_literals;

constexpr uid_t kNobody = 65534;

// The command, killed when it takes longer than a hang would.
HostResult ssinv(const std::vector<std::string> &args) {
  std::vector<std::string> argv = {"timeout", "-s", "KILL", "60", host_ssinv()};
  argv.insert(argv.end(), args.begin(), args.end());
  return host_run(argv);
}

using tio::as_attacker;

std::string folder(const tio::TempDir &t, const std::string &name, mode_t mode,
                   uid_t owner = 0) {
  const std::string d = t / name;
  mkdir(d.c_str(), 0700);
  chown(d.c_str(), owner, owner);
  chmod(d.c_str(), mode);
  return d;
}

// A small tree scanned as root, and folders the attacker may use.
struct Setting {
  tio::TempDir t{"ssinv-outsafe"};
  std::string report, shared, open;
  Setting() {
    chmod(t.path().c_str(), 0755);
    const std::string tree = folder(t, "tree", 0700);
    tio::write_file(tree + "/secret.txt", "root's own\n");
    tio::write_file(tree + "/b.txt", "b\n");
    const std::string r = folder(t, "r", 0700);
    HostResult s = ssinv({"scan", "--include", tree + "/", "--basic", "--out-dir", r});
    EXPECT_EQ(s.status, 0) << s.err;
    report = r + "/orvfscan.mif";
    shared = folder(t, "shared", 01777);
    open = folder(t, "open", 0777);
  }
};

std::string dirname_of(const std::string &p) { return p.substr(0, p.rfind('/')); }

bool is_link(const std::string &p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// --- Output files.

TEST(OutputSafety, NamesPlantedAtTheOutputAreRefusedAndNothingIsWritten) {
  Setting s;
  const std::string victim = s.t / "victim";
  struct Case {
    const char *what;
    std::string out;
    std::function<int()> plant; /* run as the attacker */
    const char *message;
  };
  const std::string out = s.shared + "/out";
  const Case cases[] = {
      {"a link to a root-only file", out,
       [&] { return symlink(victim.c_str(), out.c_str()); }, "is a symbolic link"},
      {"a dangling link", out,
       [&] { return symlink((s.t / "made").c_str(), out.c_str()); }, "is a symbolic link"},
      {"a FIFO", out, [&] { return mkfifo(out.c_str(), 0666); }, "not a regular file"},
      {"the attacker's own file", out,
       [&] {
         const int fd = open(out.c_str(), O_CREAT | O_WRONLY, 0666);
         fchmod(fd, 0666);
         return fd < 0 || write(fd, "nobody's\n", 9) != 9 || close(fd) != 0;
       },
       "belongs to uid 65534"},
      {"a folder anyone may rearrange", s.open + "/out", [] { return 0; },
       "writable by others without the sticky bit"},
  };
  for (const char *to : {"csv", "json"}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(to) + ": " + c.what);
      tio::write_file(victim, "root's secret\n");
      chmod(victim.c_str(), 0600);
      ASSERT_EQ(as_attacker(c.plant), 0);
      const std::vector<std::string> before = host_list(dirname_of(c.out));
      HostResult r = ssinv({"convert", s.report, "--to", to, "--output", c.out});
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find(c.out + ": "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_EQ(tio::read_file(victim), "root's secret\n");
      EXPECT_FALSE(tio::file_exists(s.t / "made"));
      EXPECT_EQ(host_list(dirname_of(c.out)), before);
      if (std::string(c.what) == "the attacker's own file") {
        EXPECT_EQ(tio::read_file(out), "nobody's\n");
      }
      unlink(c.out.c_str());
    }
  }
}

TEST(OutputSafety, OutputIsANewFileOfTheUsersOwnPlacedByRename) {
  Setting s;
  const std::string out = s.shared + "/rows.csv", other = s.t / "hardlink";
  tio::write_file(out, "old bytes\n");
  chmod(out.c_str(), 0644);
  ASSERT_EQ(link(out.c_str(), other.c_str()), 0);
  HostResult r = ssinv({"convert", s.report, "--to", "csv", "--output", out});
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(lstat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_NE(tio::read_file(out).find("secret.txt"), std::string::npos);
  // The old file was replaced, not written through.
  EXPECT_EQ(tio::read_file(other), "old bytes\n");
  EXPECT_EQ(host_list(s.shared), std::vector<std::string>{"rows.csv"});
}

// --- SQLite.

// One value of a query, as text; "" when there is none.
std::string query(const std::string &db, const std::string &sql) {
  sqlite3 *h = nullptr;
  std::string v;
  sqlite3_stmt *st = nullptr;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
    v = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(h);
  return v;
}

// Leaves a hot journal beside db: a transaction that changed every row of
// "files", its pages spilled to the file, then the process gone.
int hot_journal(const std::string &db) {
  const pid_t pid = fork();
  if (pid == 0) {
    sqlite3 *h = nullptr;
    if (sqlite3_open(db.c_str(), &h) != SQLITE_OK) _exit(1);
    const char *sql =
        "PRAGMA journal_mode=DELETE; PRAGMA cache_size=1; BEGIN; "
        "UPDATE files SET File_Name = 'forged'; UPDATE report SET component = 'forged';";
    if (sqlite3_exec(h, sql, nullptr, nullptr, nullptr) != SQLITE_OK) _exit(2);
    _exit(access((db + "-journal").c_str(), F_OK) == 0 ? 0 : 3);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 99;
}

TEST(SqliteAppendSafety, DatabasesAndJournalsOfOthersAreRefusedAndRootsStaysByteForByte) {
  Setting s;
  const std::string priv = folder(s.t, "priv", 0700);
  const std::string theirs = folder(s.t, "theirs", 0755, kNobody);
  const std::string victim = priv + "/inv.db", db = s.shared + "/inv.db";
  ASSERT_EQ(ssinv({"convert", s.report, "--to", "sqlite", "--output", victim}).status, 0);
  struct Case {
    const char *what;
    std::string db;
    std::function<void()> plant;
    const char *message;
  };
  const Case cases[] = {
      {"the attacker's link to a root-only database", db,
       [&] { as_attacker([&] { return symlink(victim.c_str(), db.c_str()); }); },
       "is a symbolic link"},
      {"a database of the attacker's", db,
       [&] {
         ssinv({"convert", s.report, "--to", "sqlite", "--output", db});
         chown(db.c_str(), kNobody, kNobody);
       },
       "belongs to uid 65534"},
      {"root's database in the attacker's folder", theirs + "/inv.db",
       [&] {
         ssinv({"convert", s.report, "--to", "sqlite", "--output", theirs + "/inv.db"});
         chown(theirs.c_str(), kNobody, kNobody);
       },
       "belongs to uid 65534"},
      {"a hot journal the attacker planted beside root's database", db,
       [&] {
         // Made from a database of the attacker's own with root's schema.
         const std::string forged = s.shared + "/forged.db";
         ssinv({"convert", s.report, "--to", "sqlite", "--output", forged});
         chown(forged.c_str(), kNobody, kNobody);
         ASSERT_EQ(as_attacker([&] { return hot_journal(forged); }), 0);
         ASSERT_EQ(as_attacker([&] {
                     return rename((forged + "-journal").c_str(), (db + "-journal").c_str());
                   }),
                   0);
         unlink(forged.c_str());
         ssinv({"convert", s.report, "--to", "sqlite", "--output", db});
       },
       "inv.db-journal: belongs to uid 65534"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    const std::string target = is_link(c.db) ? victim : c.db;
    const std::string bytes = tio::read_file(target), vbytes = tio::read_file(victim);
    const std::vector<std::string> listed = host_list(dirname_of(c.db));
    HostResult r = ssinv({"convert", s.report, "--to", "sqlite", "--output", c.db, "--append"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("left as it was"), std::string::npos) << r.err;
    // Compared whole, not handed to EXPECT_EQ: a database is no text to diff.
    EXPECT_TRUE(tio::read_file(target) == bytes) << target << " changed";
    EXPECT_TRUE(tio::read_file(victim) == vbytes) << victim << " changed";
    EXPECT_EQ(host_list(dirname_of(c.db)), listed);
    for (const std::string &n : listed) unlink((dirname_of(c.db) + "/" + n).c_str());
  }
}


// The user's own hot journal is recovered by SQLite before the append.
TEST(SqliteAppendSafety, TheUsersOwnHotJournalIsRecoveredFirst) {
  Setting s;
  const std::string db = folder(s.t, "priv", 0700) + "/inv.db";
  ASSERT_EQ(ssinv({"convert", s.report, "--to", "sqlite", "--output", db}).status, 0);
  const std::string rows = query(db, "SELECT count(*) FROM files");
  ASSERT_EQ(hot_journal(db), 0);
  HostResult r = ssinv({"convert", s.report, "--to", "sqlite", "--output", db, "--append"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(tio::file_exists(db + "-journal"));
  EXPECT_EQ(query(db, "SELECT count(*) FROM report"), "2");
  EXPECT_EQ(query(db, "SELECT count(*) FROM files WHERE File_Name = 'forged'"), "0");
  EXPECT_EQ(query(db, "SELECT count(*) FROM files"), std::to_string(2 * std::stoi(rows)));
}

TEST(SqliteAppendSafety, AppendsAtOnceAllKeepTheirRows) {
  Setting s;
  const std::string db = folder(s.t, "priv", 0700) + "/inv.db";
  ASSERT_EQ(ssinv({"convert", s.report, "--to", "sqlite", "--output", db}).status, 0);
  const int rows = std::stoi(query(db, "SELECT count(*) FROM files"));
  constexpr int kAppends = 6;
  std::vector<HostResult> got(kAppends);
  std::vector<std::thread> runs;
  for (int i = 0; i < kAppends; i++)
    runs.emplace_back([&, i] {
      got[i] = ssinv({"convert", s.report, "--to", "sqlite", "--output", db, "--append"});
    });
  for (std::thread &t : runs) t.join();
  for (const HostResult &r : got) EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(query(db, "SELECT count(*) FROM report"), std::to_string(1 + kAppends));
  EXPECT_EQ(query(db, "SELECT count(*) FROM files"), std::to_string(rows * (1 + kAppends)));
  EXPECT_EQ(query(db, "SELECT count(DISTINCT scan) FROM files"), std::to_string(1 + kAppends));
  EXPECT_EQ(host_list(dirname_of(db)), std::vector<std::string>{"inv.db"});
}

// --- Inputs.

TEST(InputSafety, AFifoWithoutAWriterIsRefusedAtOnce) {
  Setting s;
  const std::string fifo = s.t / "fifo.mif";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::vector<std::string>> runs = {
      {"convert", fifo, "--to", "csv"},
      {"convert", fifo, "--to", "sqlite", "--output", s.t / "f.db"},
      {"diff", fifo, s.report},
      {"diff", s.report, fifo},
  };
  for (const auto &args : runs) {
    SCOPED_TRACE(args[0] + " " + args[2]);
    HostResult r = ssinv(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(fifo + ": not a regular file"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(tio::file_exists(s.t / "f.db"));
}

// Sizes a forged report may hold: above 64 bits, with leading zeros.
TEST(InputSafety, IntegersWithoutAJsonOrSqliteNumberKeepTheReportsText) {
  Setting s;
  std::string text = tio::read_file(s.report);
  const std::string huge = "18446744073709551616";
  for (const auto &[from, to] : {std::pair<std::string, std::string>{"\"b.txt\",2,", "\"b.txt\"," + huge + ","},
                                 {"\"secret.txt\",11,", "\"secret.txt\",0011,"}}) {
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  }
  const std::string odd = s.t / "odd.mif";
  tio::write_file(odd, text);

  HostResult j = ssinv({"convert", odd, "--to", "json"});
  ASSERT_EQ(j.status, 0) << j.err;
  std::vector<tjson::Value> rows;
  std::string why;
  ASSERT_TRUE(tjson::parse_lines(j.out, rows, &why)) << why << "\n" << j.out.substr(0, 2000);
  std::map<std::string, const tjson::Value *> size;
  for (const tjson::Value &v : rows) size[v.str("File_Name")] = v.get("File_Size");
  ASSERT_TRUE(size["b.txt"] && size["secret.txt"]);
  EXPECT_EQ(size["b.txt"]->type, tjson::Value::string);
  EXPECT_EQ(size["b.txt"]->text, huge);
  EXPECT_EQ(size["secret.txt"]->type, tjson::Value::string);
  EXPECT_EQ(size["secret.txt"]->text, "0011");

  const std::string db = s.t / "odd.db";
  HostResult q = ssinv({"convert", odd, "--to", "sqlite", "--output", db});
  ASSERT_EQ(q.status, 0) << q.err;
  EXPECT_EQ(query(db, "SELECT typeof(File_Size) || ' ' || CAST(File_Size AS TEXT) FROM files "
                      "WHERE File_Name = 'b.txt'"),
            "blob " + huge);
  EXPECT_EQ(query(db, "SELECT typeof(File_Size) || ' ' || File_Size FROM files "
                      "WHERE File_Name = 'secret.txt'"),
            "integer 11");
}

// A NUL cuts a value or a list entry where the library reads it: the
// command refuses the file, naming the line and why.
TEST(InputSafety, ANulInAListOrTheConfigurationIsRefusedWithItsLine) {
  Setting s;
  const std::string out = folder(s.t, "out", 0700), tree = s.t / "tree/";
  auto file = [&](const std::string &name, const std::string &text) {
    tio::write_file(s.t / name, text);
    return s.t / name;
  };
  const std::string sigs = file("sigs.txt", "a\nb\nc\0d\n"s);
  const std::string filter = file("filter.txt", "/x\n/y\0z\n"s);
  const std::string conf = "<ssinv>\n<elem Name=\"File Scan\"/>\n<elem Name=\"Include Directory\" ";
  const std::string ref = file("ref.xml", conf + "Value=\"/tmp/a&#0;b\"/>\n</ssinv>\n");
  const std::string hex = file("hex.xml", conf + "\n Value=\"/tmp/a&#x000;b\"/>\n</ssinv>\n");
  const std::string raw = file("raw.xml", conf + "Value=\"/tmp/a\0b\"/>\n</ssinv>\n"s);
  const std::vector<std::string> scan = {"scan", "--basic", "--include", tree, "--out-dir", out};
  struct Case {
    std::vector<std::string> extra;
    std::string where, why;
  };
  const Case cases[] = {
      {{"--match", "--sig-in", sigs}, sigs + ":3: ", "a NUL byte"},
      {{"--filter", "--filter-in", filter}, filter + ":2: ", "a NUL byte"},
      {{"--config", ref, "--print-config"}, ref + ":3:", "\"&#0;\" stands for NUL"},
      {{"--config", hex, "--print-config"}, hex + ":4:", "\"&#x000;\" stands for NUL"},
      {{"--config", raw, "--print-config"}, raw + ":3:", "a NUL byte"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = scan;
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    SCOPED_TRACE(c.where);
    HostResult r = ssinv(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.where), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(host_list(out).empty());
  }
}

}  // namespace
