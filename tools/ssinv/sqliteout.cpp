/*
** sqliteout.cpp: the SQLite converter. Rows go in through one prepared
** statement per table inside one transaction; indexes are built after the
** rows. Order: SQLite handles, the tables and their columns, the report
** times as Unix times, the visitor that fills the tables, the temporary
** file and its removal on a signal, the entry point.
*/
#include "sqliteout.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "jsonout.h"
#include "mifconv.h"
#include "mifread.h"

namespace ssinv_tool {

namespace {

struct Db {
  sqlite3 *h = nullptr;
  ~Db() { sqlite3_close_v2(h); }
  std::string error() const { return h ? sqlite3_errmsg(h) : "out of memory"; }
};

struct Stmt {
  sqlite3_stmt *s = nullptr;
  ~Stmt() { sqlite3_finalize(s); }
};

bool exec(Db &db, const std::string &sql, std::string &err) {
  if (sqlite3_exec(db.h, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  err = db.error();
  return false;
}

constexpr struct {
  const char *group, *table;
} tables[] = {
    {"ORV_Software_Files", "files"},
    {"ORV_Signature_Keys", "signatures"},
    {"ORV_Header_Data", "headers"},
    {"ORV_Registry_Entries", "packages"},
    {"ORV_AppPath_Registry_Entries", "packages_b"},
};

// Paths, names, checksums and package names are what queries look up.
constexpr const char *indexed[] = {"scan",     "File_Path", "File_Name", "File_C32",
                                   "File_Q32", "File_MD5",  "Entry_PkId"};

const char *table_of(const std::string &group) {
  for (const auto &t : tables)
    if (group == t.group) return t.table;
  return nullptr;
}

// Names the reader lets through hold no double quote.
std::string ident(std::string_view name) {
  // Built piece by piece: "x" + string trips a false -Wrestrict in g++ 12.
  std::string s(1, '"');
  s += name;
  s += '"';
  return s;
}

// SQLite's TEXT is UTF-8: a value that is not is kept as a BLOB of its
// bytes, which typeof() tells apart and no reader decodes into another name.
int bind_string(sqlite3_stmt *s, int i, std::string_view v) {
  const int n = static_cast<int>(v.size());
  return utf8_valid(v) ? sqlite3_bind_text(s, i, v.data(), n, SQLITE_STATIC)
                       : sqlite3_bind_blob(s, i, v.data(), n, SQLITE_STATIC);
}

bool is_time(const MifAttr &a) { return !a.integer && a.name.ends_with("_Time"); }

struct ColumnDef {
  std::string name, type;
  int attr;   /* value of this attribute, -1 the scan */
  bool epoch; /* the attribute's time as a Unix time */
};

std::vector<ColumnDef> columns_of(const MifGroup &g) {
  std::vector<ColumnDef> cols = {{"scan", "INTEGER", -1, false}};
  for (size_t i = 0; i < g.attrs.size(); i++) {
    const MifAttr &a = g.attrs[i];
    cols.push_back({a.name, a.integer ? "INTEGER" : "TEXT", static_cast<int>(i), false});
    if (is_time(a)) cols.push_back({a.name + "_epoch", "INTEGER", static_cast<int>(i), true});
  }
  return cols;
}

// The reports' times are local without a zone: they are read in this
// process's zone, as the scan wrote them in its own. mktime looks at the
// zone file on every call; localtime_r does not, so a time is found from
// its civil seconds less the offset last seen and checked with localtime_r,
// and only a time that fails the check (a change of offset, or a time that
// does not exist or exists twice) goes to mktime.
class LocalTimes {
 public:
  bool epoch(std::string_view t, long long &out);

 private:
  long offset_ = 0; /* seconds east of UTC, last seen */
};

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
long long days_from_civil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

bool same_fields(const struct tm &a, const struct tm &b) {
  return a.tm_sec == b.tm_sec && a.tm_min == b.tm_min && a.tm_hour == b.tm_hour &&
         a.tm_mday == b.tm_mday && a.tm_mon == b.tm_mon && a.tm_year == b.tm_year;
}

bool LocalTimes::epoch(std::string_view t, long long &out) {
  constexpr std::string_view form = "dddd-dd-dd-dd.dd.dd.dddddd";
  if (t.size() != form.size()) return false;
  for (size_t i = 0; i < form.size(); i++)
    if (form[i] == 'd' ? t[i] < '0' || t[i] > '9' : t[i] != form[i]) return false;
  auto num = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; i++) v = v * 10 + (t[i] - '0');
    return v;
  };
  struct tm want {};
  want.tm_year = num(0, 4) - 1900;
  want.tm_mon = num(5, 2) - 1;
  want.tm_mday = num(8, 2);
  want.tm_hour = num(11, 2);
  want.tm_min = num(14, 2);
  want.tm_sec = num(17, 2);
  want.tm_isdst = -1;
  if (want.tm_mon > 11 || want.tm_mday < 1 || want.tm_mday > 31 || want.tm_hour > 23 ||
      want.tm_min > 59 || want.tm_sec > 60)
    return false;
  const long long civil =
      days_from_civil(want.tm_year + 1900, want.tm_mon + 1, want.tm_mday) * 86400 +
      want.tm_hour * 3600 + want.tm_min * 60 + want.tm_sec;
  for (int tries = 0; tries < 2; tries++) {
    const time_t guess = static_cast<time_t>(civil - offset_);
    struct tm back {};
    if (!localtime_r(&guess, &back)) break;
    if (same_fields(back, want)) {
      out = guess;
      return true;
    }
    offset_ = back.tm_gmtoff;
  }
  errno = 0;
  const time_t v = mktime(&want);
  if (v == static_cast<time_t>(-1) && errno != 0) return false;
  out = v;
  return true;
}

// Fills the tables as the reader hands on groups and rows. refusal: the
// report does not fit (exit 2); failure: SQLite could not write (exit 1).
class Filler : public MifVisitor {
 public:
  Filler(Db &db, std::string source, long long mtime)
      : db_(db), source_(std::move(source)), mtime_(mtime) {}
  bool component(const std::string &name) override;
  bool group(const MifGroup &g) override;
  bool row(const MifGroup &g, std::vector<std::string> &values) override;
  bool indexes();
  std::string refusal, failure;

 private:
  bool fail() { return failure = db_.error(), false; }
  bool fits(const std::string &table, const std::vector<ColumnDef> &cols);
  bool create(const std::string &table, const std::vector<ColumnDef> &cols);
  bool drop_indexes(const std::string &table, const std::vector<ColumnDef> &cols);
  bool prepare(const std::string &table, const std::vector<ColumnDef> &cols);
  bool bind(int i, const ColumnDef &c, const std::string &v);

  Db &db_;
  std::string source_;
  long long mtime_;
  sqlite3_int64 scan_ = 0;
  Stmt insert_;
  LocalTimes times_;
  std::vector<ColumnDef> cols_;
  std::vector<std::string> made_;  /* tables of this report */
  std::vector<std::string> names_; /* their column names */
};

bool Filler::component(const std::string &name) {
  std::string err;
  if (!exec(db_,
            "CREATE TABLE IF NOT EXISTS report (id INTEGER PRIMARY KEY, component TEXT NOT NULL, "
            "source TEXT NOT NULL, source_mtime INTEGER, converted INTEGER NOT NULL)",
            err))
    return failure = err, false;
  Stmt s;
  if (sqlite3_prepare_v2(db_.h,
                         "INSERT INTO report (component, source, source_mtime, converted) "
                         "VALUES (?, ?, ?, ?)",
                         -1, &s.s, nullptr) != SQLITE_OK)
    return refusal = "the database's table \"report\" does not fit: " + db_.error(), false;
  bind_string(s.s, 1, name);
  bind_string(s.s, 2, source_);
  sqlite3_bind_int64(s.s, 3, mtime_);
  sqlite3_bind_int64(s.s, 4, static_cast<sqlite3_int64>(time(nullptr)));
  if (sqlite3_step(s.s) != SQLITE_DONE) return fail();
  scan_ = sqlite3_last_insert_rowid(db_.h);
  return true;
}

// An existing table must have exactly the columns this report gives.
bool Filler::fits(const std::string &table, const std::vector<ColumnDef> &cols) {
  Stmt s;
  const std::string sql = "PRAGMA table_info(" + ident(table) + ")";
  if (sqlite3_prepare_v2(db_.h, sql.c_str(), -1, &s.s, nullptr) != SQLITE_OK) return fail();
  size_t n = 0;
  bool same = true;
  int rc;
  while ((rc = sqlite3_step(s.s)) == SQLITE_ROW) {
    const char *name = reinterpret_cast<const char *>(sqlite3_column_text(s.s, 1));
    const char *type = reinterpret_cast<const char *>(sqlite3_column_text(s.s, 2));
    if (n >= cols.size() || !name || !type || cols[n].name != name || cols[n].type != type)
      same = false;
    n++;
  }
  if (rc != SQLITE_DONE) return fail();
  if (n == 0) return create(table, cols);
  if (same && n == cols.size()) return drop_indexes(table, cols);
  refusal = "the database's table \"" + table + "\" has other columns than this report gives";
  return false;
}

// Rows of random paths and checksums go into an index a page apart each:
// building the indexes again after the rows costs less than keeping them.
// Inside the transaction, so a failed append keeps them.
bool Filler::drop_indexes(const std::string &table, const std::vector<ColumnDef> &cols) {
  std::string err;
  for (const ColumnDef &c : cols)
    for (const char *want : indexed)
      if (c.name == want && !exec(db_, "DROP INDEX IF EXISTS " + ident(table + "_" + c.name), err))
        return failure = err, false;
  return true;
}

bool Filler::create(const std::string &table, const std::vector<ColumnDef> &cols) {
  std::string sql = "CREATE TABLE " + ident(table) + " (";
  for (size_t i = 0; i < cols.size(); i++) {
    if (i) sql += ", ";
    sql += ident(cols[i].name) + " " + cols[i].type;
    if (i == 0) sql += " NOT NULL REFERENCES report(id)";
  }
  std::string err;
  if (exec(db_, sql + ")", err)) return true;
  return failure = err, false;
}

bool Filler::prepare(const std::string &table, const std::vector<ColumnDef> &cols) {
  std::string sql = "INSERT INTO " + ident(table) + " VALUES (";
  for (size_t i = 0; i < cols.size(); i++) sql += i ? ", ?" : "?";
  sqlite3_finalize(insert_.s);
  insert_.s = nullptr;
  if (sqlite3_prepare_v2(db_.h, (sql + ")").c_str(), -1, &insert_.s, nullptr) != SQLITE_OK)
    return fail();
  // Bindings outlive sqlite3_reset: the scan is bound once per table.
  sqlite3_bind_int64(insert_.s, 1, scan_);
  return true;
}

bool Filler::group(const MifGroup &g) {
  const char *table = table_of(g.name);
  if (!table) return refusal = "group \"" + g.name + "\" is not one of the reports' groups", false;
  for (const std::string &t : made_)
    if (t == table) return refusal = "group \"" + g.name + "\" occurs twice", false;
  cols_ = columns_of(g);
  if (!fits(table, cols_) || !prepare(table, cols_)) return false;
  made_.push_back(table);
  return true;
}

bool Filler::bind(int i, const ColumnDef &c, const std::string &v) {
  long long n;
  if (c.epoch) {
    return (times_.epoch(v, n) ? sqlite3_bind_int64(insert_.s, i, n)
                               : sqlite3_bind_null(insert_.s, i)) == SQLITE_OK;
  }
  if (c.type == "INTEGER") {
    // The reader let through only digits; one too long for 64 bits stays text.
    char *end = nullptr;
    errno = 0;
    n = strtoll(v.c_str(), &end, 10);
    if (errno == 0 && *end == '\0') return sqlite3_bind_int64(insert_.s, i, n) == SQLITE_OK;
  }
  return bind_string(insert_.s, i, v) == SQLITE_OK;
}

bool Filler::row(const MifGroup &, std::vector<std::string> &values) {
  for (size_t i = 1; i < cols_.size(); i++)
    if (!bind(static_cast<int>(i + 1), cols_[i], values[cols_[i].attr])) return fail();
  if (sqlite3_step(insert_.s) != SQLITE_DONE) return fail();
  return sqlite3_reset(insert_.s) == SQLITE_OK || fail();
}

bool Filler::indexes() {
  sqlite3_finalize(insert_.s);
  insert_.s = nullptr;
  std::string err;
  for (const std::string &t : made_) {
    Stmt s;
    const std::string info = "PRAGMA table_info(" + ident(t) + ")";
    if (sqlite3_prepare_v2(db_.h, info.c_str(), -1, &s.s, nullptr) != SQLITE_OK) return fail();
    std::vector<std::string> names;
    while (sqlite3_step(s.s) == SQLITE_ROW)
      names.push_back(reinterpret_cast<const char *>(sqlite3_column_text(s.s, 1)));
    for (const std::string &c : names)
      for (const char *want : indexed)
        if (c == want && !exec(db_,
                               "CREATE INDEX IF NOT EXISTS " + ident(t + "_" + c) + " ON " +
                                   ident(t) + " (" + ident(c) + ")",
                               err))
          return failure = err, false;
  }
  return true;
}

// --- The temporary file of a new database.

// Read by the signal handler: it removes a half-written database.
char pending[4096];

extern "C" void drop_pending(int sig) {
  if (pending[0]) unlink(pending);
  signal(sig, SIG_DFL);
  raise(sig);
}

constexpr int fatal_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXFSZ};

class Pending {
 public:
  /* A new empty file beside db, mode 0600, removed again unless kept. */
  bool make(const std::string &db, std::string &err);
  ~Pending();
  const std::string &path() const { return path_; }
  /* Flushes the finished file to disk and renames it to db. */
  bool keep(const std::string &db, std::string &err);

 private:
  std::string path_;
  struct sigaction saved_[std::size(fatal_signals)];
  bool armed_ = false;
};

std::string dir_of(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool Pending::make(const std::string &db, std::string &err) {
  const size_t slash = db.rfind('/');
  const std::string base = slash == std::string::npos ? db : db.substr(slash + 1);
  std::string tmpl = dir_of(db) + "/." + base + ".XXXXXX";
  if (tmpl.size() >= sizeof pending) return err = db + ": name too long", false;
  const int fd = mkstemp(tmpl.data());
  if (fd < 0) return err = db + ": cannot create a file beside it: " + strerror(errno), false;
  close(fd);
  path_ = tmpl;
  memcpy(pending, tmpl.c_str(), tmpl.size() + 1);
  struct sigaction sa {};
  sa.sa_handler = drop_pending;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < std::size(fatal_signals); i++)
    sigaction(fatal_signals[i], &sa, &saved_[i]);
  armed_ = true;
  return true;
}

Pending::~Pending() {
  if (!armed_) return;
  for (size_t i = 0; i < std::size(fatal_signals); i++)
    sigaction(fatal_signals[i], &saved_[i], nullptr);
  if (pending[0]) unlink(pending);
  pending[0] = '\0';
}

bool sync_path(const std::string &path, int flags) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

bool Pending::keep(const std::string &db, std::string &err) {
  if (!sync_path(path_, O_RDONLY) || rename(path_.c_str(), db.c_str()) != 0)
    return err = db + ": cannot be written: " + strerror(errno), false;
  pending[0] = '\0';
  sync_path(dir_of(db), O_RDONLY | O_DIRECTORY);
  return true;
}

// --- The entry point.

struct Source {
  std::string shown; /* the absolute name when it has one */
  long long mtime = 0;
};

Source source_of(const std::string &path) {
  Source s{path, 0};
  if (char *real = realpath(path.c_str(), nullptr)) {
    s.shown = real;
    free(real);
  }
  struct stat st;
  if (stat(path.c_str(), &st) == 0) s.mtime = st.st_mtime;
  return s;
}

// Opens a new database fast: nothing of it survives a failure anyway.
bool open_new(Db &db, const std::string &path, std::string &err) {
  if (sqlite3_open_v2(path.c_str(), &db.h, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    return err = db.error(), false;
  return exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN", err);
}

bool open_existing(Db &db, const std::string &path, std::string &err) {
  if (sqlite3_open_v2(path.c_str(), &db.h, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    return err = db.error(), false;
  return exec(db, "BEGIN IMMEDIATE", err);
}

int fill(Db &db, const std::string &path, const std::string &shown_db, std::string &err) {
  const Source src = source_of(path);
  Filler f(db, src.shown, src.mtime);
  std::string error;
  if (!mif_visit_file(path, f, error)) {
    if (!error.empty())
      err = located(path, error);
    else if (!f.refusal.empty())
      err = shown_db + ": " + f.refusal;
    else
      err = shown_db + ": cannot be written: " + f.failure;
    return f.failure.empty() || !error.empty() ? 2 : 1;
  }
  if (!f.indexes() || !exec(db, "COMMIT", err)) {
    err = shown_db + ": cannot be written: " + (f.failure.empty() ? err : f.failure);
    return 1;
  }
  return 0;
}

int convert_new(const std::string &path, const std::string &db_path) {
  Pending tmp;
  std::string err;
  if (!tmp.make(db_path, err)) {
    fprintf(stderr, "ssinv: %s\n", err.c_str());
    return 1;
  }
  int rc;
  {
    Db db;
    if (!open_new(db, tmp.path(), err)) {
      fprintf(stderr, "ssinv: %s: cannot be written: %s\n", db_path.c_str(), err.c_str());
      return 1;
    }
    rc = fill(db, path, db_path, err);
    if (rc == 0 && sqlite3_close(db.h) != SQLITE_OK) {
      err = db_path + ": cannot be written: " + db.error();
      rc = 1;
    } else if (rc == 0) {
      db.h = nullptr;
    }
  }
  if (rc == 0 && !tmp.keep(db_path, err)) rc = 1;
  if (rc != 0) fprintf(stderr, "ssinv: %s\n", err.c_str());
  return rc;
}

int convert_append(const std::string &path, const std::string &db_path) {
  Db db;
  std::string err;
  if (!open_existing(db, db_path, err)) {
    const bool notadb = db.h && sqlite3_errcode(db.h) == SQLITE_NOTADB;
    fprintf(stderr, "ssinv: %s: %s\n", db_path.c_str(),
            notadb ? "is not an SQLite database" : ("cannot be written: " + err).c_str());
    return notadb ? 2 : 1;
  }
  const int rc = fill(db, path, db_path, err);
  if (rc == 0) return 0;
  // Nothing of this report stays: the transaction is undone.
  sqlite3_exec(db.h, "ROLLBACK", nullptr, nullptr, nullptr);
  fprintf(stderr, "ssinv: %s\n", err.c_str());
  fprintf(stderr, "ssinv: %s: left as it was\n", db_path.c_str());
  return rc;
}

}  // namespace

int sqlite_convert(const std::string &path, const std::string &db, bool append) {
  struct stat st;
  if (append && stat(db.c_str(), &st) == 0) return convert_append(path, db);
  return convert_new(path, db);
}

}  // namespace ssinv_tool
