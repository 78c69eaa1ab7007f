/*
** sqliteout.cpp: the SQLite converter. Rows go in through one prepared
** statement per table inside one transaction; indexes are built after the
** rows. Order: SQLite handles, the tables and their columns, the report
** times as Unix times, the visitor that fills the tables, a new
** database, an append to a private copy, the entry point.
*/
#include "sqliteout.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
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

#include "hostid.h"
#include "jsonout.h"
#include "mifconv.h"
#include "mifread.h"
#include "paths.h"
#include "safefile.h"
#include "termtext.h"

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
    {"ORV_Software_Checks", "checks"},
};

// Paths, names, checksums and package names are what queries look up.
constexpr const char *indexed[] = {"scan",     "File_Path", "File_Name",   "File_C32",
                                   "File_Q32", "File_MD5",  "File_SHA256", "Entry_PkId",
                                   "Check_PkId", "Check_State"};

// Columns an element adds after a group's others: a database made before
// one gains it, and a report without it leaves it NULL.
constexpr std::string_view appended[] = {"File_SHA256"};

bool is_appended(std::string_view name) {
  for (std::string_view a : appended)
    if (name == a) return true;
  return false;
}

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
  Filler(Db &db, std::string source, long long mtime, const HostId *host)
      : db_(db), source_(std::move(source)), mtime_(mtime), host_(host) {}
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
  bool host_row();

  Db &db_;
  std::string source_;
  long long mtime_;
  const HostId *host_;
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
  return host_ == nullptr || host_row();
}

// Made only for a report with a known host, so that a database of reports
// without one keeps the tables it always had.
bool Filler::host_row() {
  std::string err;
  if (!exec(db_,
            "CREATE TABLE IF NOT EXISTS hosts (scan INTEGER PRIMARY KEY REFERENCES report(id), "
            "host_name TEXT, machine_id TEXT, os_id TEXT, os_version_id TEXT, "
            "os_pretty_name TEXT, scan_start TEXT, scan_start_epoch INTEGER, ssinv_version TEXT)",
            err))
    return failure = err, false;
  Stmt s;
  if (sqlite3_prepare_v2(db_.h,
                         "INSERT INTO hosts (scan, host_name, machine_id, os_id, os_version_id, "
                         "os_pretty_name, scan_start, scan_start_epoch, ssinv_version) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                         -1, &s.s, nullptr) != SQLITE_OK)
    return refusal = "the database's table \"hosts\" does not fit: " + db_.error(), false;
  sqlite3_bind_int64(s.s, 1, scan_);
  const std::string *text[] = {&host_->host_name,      &host_->machine_id, &host_->os_id,
                               &host_->os_version_id,  &host_->os_pretty_name,
                               &host_->scan_start};
  for (size_t i = 0; i < std::size(text); i++)
    if (!text[i]->empty()) bind_string(s.s, static_cast<int>(i) + 2, *text[i]);
  // "YYYY-MM-DDTHH:MM:SSZ", checked by the sidecar's reader.
  const std::string &t = host_->scan_start;
  if (!t.empty()) {
    auto num = [&t](size_t at, size_t n) { return std::stoi(t.substr(at, n)); };
    const long long days = days_from_civil(num(0, 4), static_cast<unsigned>(num(5, 2)),
                                           static_cast<unsigned>(num(8, 2)));
    sqlite3_bind_int64(s.s, 8, days * 86400 + num(11, 2) * 3600 + num(14, 2) * 60 + num(17, 2));
  }
  bind_string(s.s, 9, host_->version);
  return sqlite3_step(s.s) == SQLITE_DONE || fail();
}

// An existing table must have the columns this report gives, the same
// up to the appended ones that only one of them has: the table gains the
// report's, and keeps its own NULL for the report's rows.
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
    if (!name || !type || (n < cols.size() ? cols[n].name != name || cols[n].type != type
                                           : !is_appended(name)))
      same = false;
    n++;
  }
  if (rc != SQLITE_DONE) return fail();
  if (n == 0) return create(table, cols);
  for (size_t i = n; same && i < cols.size(); i++) same = is_appended(cols[i].name);
  if (!same) {
    refusal = "the database's table \"" + table + "\" has other columns than this report gives";
    return false;
  }
  std::string err;
  for (size_t i = n; i < cols.size(); i++)
    if (!exec(db_,
              "ALTER TABLE " + ident(table) + " ADD COLUMN " + ident(cols[i].name) + " " +
                  cols[i].type,
              err))
      return failure = err, false;
  return drop_indexes(table, cols);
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
  std::string sql = "INSERT INTO " + ident(table) + " (";
  for (size_t i = 0; i < cols.size(); i++) sql += (i ? ", " : "") + ident(cols[i].name);
  sql += ") VALUES (";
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
    if (integer_fits(v, n)) return sqlite3_bind_int64(insert_.s, i, n) == SQLITE_OK;
    // Text of digits in an INTEGER column becomes an inexact REAL: the
    // report's digits are kept as a BLOB.
    return sqlite3_bind_blob(insert_.s, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC) ==
           SQLITE_OK;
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
  if (sqlite3_open_v2(path.c_str(), &db.h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW,
                      nullptr) != SQLITE_OK)
    return err = db.error(), false;
  return exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN", err);
}

// The copy is synced when placed, and a failure drops it: SQLite need not
// sync it. Its journal mode is the database's own.
bool open_copy(Db &db, const std::string &path, std::string &err) {
  if (sqlite3_open_v2(path.c_str(), &db.h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW,
                      nullptr) != SQLITE_OK)
    return err = db.error(), false;
  return exec(db, "PRAGMA synchronous=OFF; BEGIN IMMEDIATE", err);
}

int fill(Db &db, const std::string &path, const std::string &shown_db, const HostId *host,
         std::string &err) {
  const Source src = source_of(path);
  Filler f(db, src.shown, src.mtime, host);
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

// Fills the database at tmp.path() (new, or the copy of one) and closes
// it; 0 when that worked, else the exit status with err set.
int fill_closed(SafeFile &tmp, bool copy, const std::string &path, const std::string &db_path,
                const HostId *host, std::string &err) {
  Db db;
  if (!(copy ? open_copy : open_new)(db, tmp.path(), err)) {
    const bool notadb = db.h && sqlite3_errcode(db.h) == SQLITE_NOTADB;
    err = db_path + (notadb ? ": is not an SQLite database" : ": cannot be written: " + err);
    return notadb ? 2 : 1;
  }
  const int rc = fill(db, path, db_path, host, err);
  if (rc != 0) return rc;
  if (sqlite3_close(db.h) != SQLITE_OK) {
    err = db_path + ": cannot be written: " + db.error();
    return 1;
  }
  db.h = nullptr;
  return 0;
}

// A database made at the same time by another append is appended to.
constexpr int kMadeMeanwhile = -1;

int convert_new(const std::string &path, const std::string &db_path, bool append,
                const HostId *host) {
  SafeFile tmp;
  std::string err;
  if (!tmp.create(db_path, true, err)) {
    term_say(err);
    return 1;
  }
  int rc = fill_closed(tmp, false, path, db_path, host, err);
  if (rc == 0 && !tmp.place(err, nullptr, append)) {
    if (append && errno == EEXIST) return kMadeMeanwhile;
    rc = 1;
  }
  if (rc != 0) term_say(err);
  return rc;
}

// --- Appending: to a private copy, under a lock, placed by rename.

struct Locked {
  int fd = -1;
  struct stat st {};
  ~Locked() {
    if (fd >= 0) close(fd);
  }
};

// A database others may have written, or could write, is not trusted.
bool own_database(const struct stat &st, const std::string &shown, std::string &err) {
  if (!S_ISREG(st.st_mode))
    err = shown + ": is not a regular file; not appended to";
  else if (st.st_uid != geteuid())
    err = shown + ": belongs to uid " + std::to_string(st.st_uid) +
          ", not to this user; not appended to";
  else if (st.st_mode & S_IWOTH)
    err = shown + ": is writable by others; not appended to";
  return err.empty();
}

// Opens the database without following a link and holds its lock, which
// serialises appends; one replaced while waiting (by another append) is
// opened again. 0 locked, 1 none there, -1 refused with err.
int lock_db(int dirfd, const std::string &base, const std::string &shown, Locked &l,
            std::string &err) {
  constexpr int kTries = 1000;
  for (int i = 0; i < kTries; i++) {
    if (l.fd >= 0) close(l.fd);
    l.fd = openat(dirfd, base.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (l.fd < 0 && errno == ENOENT) return 1;
    if (l.fd < 0 && errno == ELOOP)
      return err = shown + ": is a symbolic link; not appended to through it", -1;
    if (l.fd < 0) return err = shown + ": cannot be read: " + path_reason(errno), -1;
    if (fstat(l.fd, &l.st) != 0 || !own_database(l.st, shown, err)) {
      if (err.empty()) err = shown + ": cannot be read: " + path_reason(errno);
      return -1;
    }
    int rc;
    while ((rc = flock(l.fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc != 0) return err = shown + ": cannot be locked: " + path_reason(errno), -1;
    struct stat now;
    if (fstatat(dirfd, base.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == l.st.st_dev && now.st_ino == l.st.st_ino)
      return fstat(l.fd, &l.st) == 0 ? 0 : (err = shown + ": " + path_reason(errno), -1);
  }
  return err = shown + ": replaced again and again while waiting for its lock", -1;
}

constexpr const char *kJournals[] = {"-journal", "-wal"};

// SQLite rolls a journal beside a database into it when it opens it: only
// the user's own journal may be, beside the user's own database. true:
// one is there (and may be).
bool journal_of(int dirfd, const std::string &base, const std::string &shown, bool &present,
                std::string &err) {
  present = false;
  for (const char *j : kJournals) {
    struct stat st;
    const std::string name = base + j;
    if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return err = shown + j + ": " + path_reason(errno), false;
    }
    if (!S_ISREG(st.st_mode))
      err = shown + j + ": is not a regular file; SQLite would take it for the database's "
                        "journal, so it is not appended to";
    else if (st.st_uid != geteuid())
      err = shown + j + ": belongs to uid " + std::to_string(st.st_uid) +
            "; SQLite would roll it into the database, so it is not appended to";
    if (!err.empty()) return false;
    present = true;
  }
  return true;
}

// The user's own journal is SQLite's to recover, in place, as any program
// of the user's that opened the database would.
bool recover(const std::string &db_path, std::string &err) {
  Db db;
  if (sqlite3_open_v2(db_path.c_str(), &db.h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW,
                      nullptr) != SQLITE_OK ||
      !exec(db, "BEGIN IMMEDIATE; SELECT count(*) FROM sqlite_master; COMMIT", err)) {
    err = db_path + ": its journal cannot be recovered: " + (err.empty() ? db.error() : err);
    return false;
  }
  if (sqlite3_close(db.h) != SQLITE_OK)
    return err = db_path + ": its journal cannot be recovered: " + db.error(), false;
  db.h = nullptr;
  return true;
}

bool copy_bytes(int from, int to, off_t size) {
  off_t in = 0, out = 0;
  while (in < size) {
    const ssize_t n = copy_file_range(from, &in, to, &out, static_cast<size_t>(size - in), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  if (in == size) return true;
  char buf[1 << 16];
  while (in < size) {
    const ssize_t n = pread(from, buf, sizeof buf, in);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || pwrite(to, buf, static_cast<size_t>(n), in) != n) return false;
    in += n;
  }
  return true;
}

// Checks, locks and copies the database into tmp. 0 ready, 1 none there,
// -1 refused or failed with err.
int prepare_copy(const std::string &db_path, SafeFile &tmp, Locked &l, std::string &err) {
  if (!tmp.create(db_path, true, err)) return -1;
  std::string dir, base;
  safe_split(db_path, dir, base);
  if (!safe_dir_ok(tmp.dirfd(), dir, err)) return -1;
  const int got = lock_db(tmp.dirfd(), base, db_path, l, err);
  if (got != 0) return got;
  bool journal = false;
  if (!journal_of(tmp.dirfd(), base, db_path, journal, err)) return -1;
  if (journal) {
    // SQLite opens the journals by name: where others may add names, one
    // could be planted between this check and that open.
    struct stat d;
    if (fstat(tmp.dirfd(), &d) != 0 || (d.st_mode & S_IWOTH))
      return err = db_path + ": a journal beside it in a folder others may write to is not "
                             "recovered; recover it with sqlite3 where only you can write",
             -1;
    if (!recover(db_path, err) || !journal_of(tmp.dirfd(), base, db_path, journal, err)) return -1;
    if (journal) return err = db_path + ": a journal stays beside it after recovery", -1;
    if (fstat(l.fd, &l.st) != 0) return err = db_path + ": " + path_reason(errno), -1;
  }
  if (!copy_bytes(l.fd, tmp.fd(), l.st.st_size))
    return err = db_path + ": cannot be copied: " + path_reason(errno), -1;
  return 0;
}

int convert_append(const std::string &path, const std::string &db_path, const HostId *host) {
  SafeFile tmp;
  Locked l;
  std::string err;
  const int got = prepare_copy(db_path, tmp, l, err);
  if (got == 1) {
    tmp.discard();
    const int rc = convert_new(path, db_path, true, host);
    return rc == kMadeMeanwhile ? convert_append(path, db_path, host) : rc;
  }
  int rc = got == 0 ? fill_closed(tmp, true, path, db_path, host, err) : 1;
  // The user's choice of who may read the database stays.
  if (rc == 0 && fchmod(tmp.fd(), l.st.st_mode & 0775) != 0) {
    err = db_path + ": cannot be written: " + path_reason(errno);
    rc = 1;
  }
  if (rc == 0 && !tmp.place(err, &l.st)) rc = 1;
  if (rc == 0) return 0;
  tmp.discard();
  term_say(err);
  term_say(db_path + ": left as it was");
  return rc;
}

}  // namespace

int sqlite_convert(const std::string &path, const std::string &db, bool append,
                   const HostId *host) {
  if (append) return convert_append(path, db, host);
  return convert_new(path, db, false, host);
}

}  // namespace ssinv_tool
