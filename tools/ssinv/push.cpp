/*
** push.cpp: "ssinv push": one scan of a host into the fleet's PostgreSQL
** database, as rows valid from one scan until another, so that a push
** sends only what changed since the host's last scan stored there. The
** change is found against the database (its hashes of the host's rows
** that hold, read in key order) and written in one transaction under the
** host's advisory lock: the database holds the old scan or the new. The
** reports are only read. Order: usage and options, the connection, the
** schema, the scan's rows, the transaction, the entry point.
*/
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "hostid.h"
#include "hostkey.h"
#include "jsonout.h"
#include "mifconv.h"
#include "mifread.h"
#include "paths.h"
#include "pkgsrc.h"
#include "pqlib.h"
#include "push_schema.h"
#include "pushrows.h"
#include "rowtable.h"
#include "suggest.h"
#include "termtext.h"
#include "ssinv/pkglist.h"

namespace ssinv_tool {

namespace {

constexpr const char *kUsage =
    R"(Usage: ssinv push --db CONN [--reports DIR] [--state-dir DIR]
                  [--packages auto|dpkg|rpm|none] [--root DIR] [--json]
       ssinv push --db CONN --init [--json]
Stores the scan whose reports are in DIR (default: the current folder) in
the PostgreSQL database CONN (a libpq connection string, URI or
"service=NAME"), sending only what changed since the host's last scan
there. --init creates or upgrades the database's tables. Passwords come
only from libpq's own files (PGPASSFILE, ~/.pgpass, the service file).
)";

// The file list a scan writes by default, whose sidecar names the host.
constexpr const char *kFileList = "orvfscan.mif";

// An empty db means that --db was not given, which parse refuses. An empty root reaches
// ssinv_list_pkgs as a null pointer.
struct PushOpts {
  std::string db, reports = ".", state_dir = kStateDir, packages = "auto", root;
  bool init = false, json = false, help = false;
};

// The returned 2 is the exit status, which parse and push_main pass on unchanged.
int usage_error(const std::string &what) {
  term_say("push: " + what);
  fputs(kUsage, stderr);
  return 2;
}

// Gives 0 to go on or the exit status. Only a non-zero result stops push_main at once, so it looks
// at o.help itself after a 0.
int parse(const std::vector<std::string> &args, PushOpts &o) {
  const std::vector<std::string> names = {"--db",   "--reports", "--state-dir", "--packages",
                                          "--root", "--init",    "--json",      "--help"};
  for (size_t i = 0; i < args.size(); i++) {
    const std::string &a = args[i];
    // Help ends the parse on the spot: later arguments are not looked at and a missing --db is no
    // error.
    if (a == "--help" || a == "-h") return o.help = true, 0;
    if (a == "--init" || a == "--json") {
      (a == "--init" ? o.init : o.json) = true;
      continue;
    }
    // Stays null for an argument that is none of these options. take_option_value gets it with the
    // list of names, and a non-empty answer from it ends the parse as a usage error.
    std::string *slot = a == "--db"          ? &o.db
                        : a == "--reports"   ? &o.reports
                        : a == "--state-dir" ? &o.state_dir
                        : a == "--packages"  ? &o.packages
                        : a == "--root"      ? &o.root
                                             : nullptr;
    // The index goes by address because an option's value may be the next argument, which the loop
    // must then step over.
    const std::string bad = take_option_value(args, &i, slot, names);
    if (!bad.empty()) return usage_error(bad);
  }
  if (o.db.empty()) return usage_error("--db names the database");
  if (o.packages != "auto" && o.packages != "dpkg" && o.packages != "rpm" && o.packages != "none")
    return usage_error("--packages is auto, dpkg, rpm or none, not '" + o.packages + "'");
  return 0;
}

// --- The connection.

struct Res {
  // Res owns r and clears it once, hence no copies. r may be null, when libpq could not make a
  // result; PQclear accepts that and PQresultStatus calls it a fatal error, so status() needs no
  // check, but reading an error message out of r does.
  const PqLib *pq;
  PGresult *r;
  Res(const PqLib *p, PGresult *res) : pq(p), r(res) {}
  ~Res() { pq->PQclear(r); }
  Res(const Res &) = delete;
  Res &operator=(const Res &) = delete;
  ExecStatusType status() const { return pq->PQresultStatus(r); }
  // Takes the length from libpq instead of looking for a terminator. An SQL NULL comes back as an
  // empty string too, so a caller that must tell them apart asks null() first, as lock_host does.
  std::string value(int row, int col) const {
    return std::string(pq->PQgetvalue(r, row, col),
                       static_cast<size_t>(pq->PQgetlength(r, row, col)));
  }
  bool null(int row, int col) const { return pq->PQgetisnull(r, row, col); }
  int rows() const { return pq->PQntuples(r); }
};

// libpq ends its messages with a newline; without this, the texts joined around them would break
// in the middle. A null message gives an empty string.
std::string trimmed(const char *msg) {
  std::string s = msg ? msg : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Takes the place of libpq's default processor, which prints the server's notices to stderr.
void no_notices(void *, const char *) {}

// Owns one connection. open() must succeed before the other calls. After copy_in only put and
// copy_end may follow, and after copy_out line() must be called until it gives false, since libpq
// takes no new command while a COPY runs. The destructor closes the connection, and the server
// then rolls back a transaction still open: the failure paths of init_schema and push_scan rely on
// this and send no ROLLBACK.
class Conn {
 public:
  explicit Conn(const PqLib *pq) : pq_(pq) {}
  ~Conn() {
    if (c_) pq_->PQfinish(c_);
  }
  Conn(const Conn &) = delete;
  Conn &operator=(const Conn &) = delete;

  bool open(const std::string &db, std::string &err);
  /* A command without rows; false with err. */
  bool exec(const std::string &sql, std::string &err);
  /* A query with text parameters; null with err unless it gave want. */
  std::unique_ptr<Res> query(const std::string &sql, const std::vector<std::string> &params,
                             std::string &err, ExecStatusType want = PGRES_TUPLES_OK);
  /* COPY ... FROM STDIN: begin, send, end. */
  bool copy_in(const std::string &sql, std::string &err);
  bool put(const std::string &bytes, std::string &err);
  bool copy_end(std::string &err);
  /* COPY ... TO STDOUT: one line a call; false at the end (err empty) or
  ** on failure. */
  bool copy_out(const std::string &sql, std::string &err);
  bool line(std::string &out, std::string &err);
  const PqLib *pq() const { return pq_; }

 private:
  std::string error() const { return trimmed(pq_->PQerrorMessage(c_)); }
  bool last_result(std::string &err);
  const PqLib *pq_;
  PGconn *c_ = nullptr;
};

bool Conn::open(const std::string &db, std::string &err) {
  // A server that does not answer fails the push in bounded time unless
  // the connection string says otherwise: keywords after "dbname" would
  // override its own, so the default comes first.
  const char *keys[] = {"connect_timeout", "fallback_application_name", "dbname", nullptr};
  const char *values[] = {"30", "ssinv push", db.c_str(), nullptr};
  // The last argument, 1, lets libpq expand "dbname" as a whole connection string or URI; with 0
  // it would be taken as the bare name of a database.
  c_ = pq_->PQconnectdbParams(keys, values, 1);
  if (!c_) return err = "out of memory", false;
  // A failed connection is still an object that holds the message and must be finished, so c_
  // keeps it for error() and the destructor.
  if (pq_->PQstatus(c_) != CONNECTION_OK) return err = error(), false;
  pq_->PQsetNoticeProcessor(c_, no_notices, nullptr);
  // The texts sent later, as parameters or COPY lines, are read by the server in this encoding,
  // whatever the user's environment sets for libpq.
  return exec("SET client_encoding TO 'UTF8'", err);
}

bool Conn::exec(const std::string &sql, std::string &err) {
  Res r(pq_, pq_->PQexec(c_, sql.c_str()));
  // Rows count as success as well, because the advisory lock of init_schema is a SELECT run
  // through here; its rows are dropped.
  if (r.status() == PGRES_COMMAND_OK || r.status() == PGRES_TUPLES_OK) return true;
  err = r.r ? trimmed(pq_->PQresultErrorMessage(r.r)) : error();
  return false;
}

std::unique_ptr<Res> Conn::query(const std::string &sql, const std::vector<std::string> &params,
                                 std::string &err, ExecStatusType want) {
  std::vector<const char *> p;
  // Only pointers are gathered, so params must outlive the call. Each value ends at its first zero
  // byte, as libpq reads text parameters.
  for (const std::string &s : params) p.push_back(s.c_str());
  // No parameter types are given, so the server infers them from the statement; the final 0 asks
  // for results as text, which value() and std::stoi expect.
  auto r = std::make_unique<Res>(pq_, pq_->PQexecParams(c_, sql.c_str(), static_cast<int>(p.size()),
                                                        nullptr, p.data(), nullptr, nullptr, 0));
  if (r->status() == want) return r;
  err = r->r ? trimmed(pq_->PQresultErrorMessage(r->r)) : error();
  // A result of another kind than want may carry no message of its own, so the connection's is
  // tried next.
  if (err.empty()) err = error();
  return nullptr;
}

bool Conn::copy_in(const std::string &sql, std::string &err) {
  Res r(pq_, pq_->PQexec(c_, sql.c_str()));
  if (r.status() == PGRES_COPY_IN) return true;
  return err = r.r ? trimmed(pq_->PQresultErrorMessage(r.r)) : error(), false;
}

bool Conn::put(const std::string &bytes, std::string &err) {
  // The senders flush what is left at their end without looking whether there is any.
  if (bytes.empty()) return true;
  if (pq_->PQputCopyData(c_, bytes.data(), static_cast<int>(bytes.size())) == 1) return true;
  return err = error(), false;
}

// Collects results until libpq gives null, which is what makes the connection ready for the next
// command. The loop goes on after an error for that reason, and err keeps the first one.
bool Conn::last_result(std::string &err) {
  bool ok = true;
  while (PGresult *res = pq_->PQgetResult(c_)) {
    Res r(pq_, res);
    if (r.status() != PGRES_COMMAND_OK && ok) {
      err = trimmed(pq_->PQresultErrorMessage(res));
      ok = false;
    }
  }
  return ok;
}

bool Conn::copy_end(std::string &err) {
  // Ending the stream says only that libpq took the end mark. Whether the server accepted the rows
  // is known from the result that last_result reads.
  if (pq_->PQputCopyEnd(c_, nullptr) != 1) return err = error(), false;
  return last_result(err);
}

bool Conn::copy_out(const std::string &sql, std::string &err) {
  Res r(pq_, pq_->PQexec(c_, sql.c_str()));
  if (r.status() == PGRES_COPY_OUT) return true;
  return err = r.r ? trimmed(pq_->PQresultErrorMessage(r.r)) : error(), false;
}

bool Conn::line(std::string &out, std::string &err) {
  char *buf = nullptr;
  // A positive n is the length of one row, in a buffer that libpq allocated and the caller must
  // free; -1 is the end of the data and -2 a failure. The 0 makes the call wait for a row.
  const int n = pq_->PQgetCopyData(c_, &buf, 0);
  if (n > 0) {
    out.assign(buf, static_cast<size_t>(n));
    pq_->PQfreemem(buf);
    return true;
  }
  if (n == -2) return err = error(), false;
  // Callers tell the end from a failure by err alone, so an old text must not remain in it. The
  // server can still report an error after the last row, hence the look at the final result.
  err.clear();
  if (!last_result(err) && err.empty()) err = error();
  return false;
}

// libpq reads passwords from its own files; one on the command line would
// be seen by every user of the machine (ps) and kept in shell histories.
int refuse_password(const PqLib *pq, const std::string &db) {
  // Set by libpq when the string cannot be parsed, and then ours to free. The text is copied into
  // w first, since it is gone after PQfreemem.
  char *why = nullptr;
  PQconninfoOption *opts = pq->PQconninfoParse(db.c_str(), &why);
  if (!opts) {
    const std::string w = trimmed(why);
    if (why) pq->PQfreemem(why);
    return usage_error("--db is no connection string: " + w);
  }
  bool has = false;
  // libpq gives every option it knows, ended by a null keyword, with a null val for those the
  // string does not set. Looking at the parsed options finds a password in the URI form as well as
  // in the keyword form. An empty one counts as none.
  for (PQconninfoOption *o = opts; o->keyword; o++)
    if (std::string(o->keyword) == "password" && o->val && *o->val) has = true;
  pq->PQconninfoFree(opts);
  if (has)
    return usage_error(
        "--db holds a password: give it through libpq's password file (PGPASSFILE, "
        "~/.pgpass) or a service file instead, where other users cannot read it");
  return 0;
}

// --- The outcome.

struct Counts {
  // rows is the size of the scan's table, opened the rows sent and closed the rows ended. A
  // changed row counts in both: of 1000 rows, 3 changed and 1 gone since the last scan gives rows
  // 1000, opened 3, closed 4.
  long long rows = 0, opened = 0, closed = 0;
};

struct Outcome {
  std::string state; /* "stored", "unchanged", "created", "upgraded", "current" */
  std::string host_id;
  // scan is set by a push, schema and schema_was by --init; say_outcome prints the one or the
  // other by o.init.
  int scan = 0, schema = 0, schema_was = 0;
  Counts files;
  bool packages_listed = false;
  Counts packages;
};

// For example {"rows":1000,"opened":3,"closed":4}.
std::string counts_json(const Counts &c) {
  return "{\"rows\":" + std::to_string(c.rows) + ",\"opened\":" + std::to_string(c.opened) +
         ",\"closed\":" + std::to_string(c.closed) + "}";
}

void say_outcome(const PushOpts &o, const Outcome &out) {
  if (o.json) {
    std::string j = "{\"outcome\":" + json_quote(out.state);
    if (o.init) {
      j += ",\"schema\":" + std::to_string(out.schema) +
           ",\"schema_was\":" + std::to_string(out.schema_was);
    } else {
      // A null for packages says that they were not listed, which differs from a list with zero
      // rows.
      j += ",\"host_id\":" + json_quote(out.host_id) + ",\"scan\":" + std::to_string(out.scan) +
           ",\"files\":" + counts_json(out.files) +
           ",\"packages\":" + (out.packages_listed ? counts_json(out.packages) : "null");
    }
    // The closing brace of the object opened above is in this format string.
    printf("%s}\n", j.c_str());
    return;
  }
  if (o.init) {
    printf("schema version %d: %s\n", out.schema, out.state.c_str());
  } else if (out.state == "unchanged") {
    printf("host %s: scan %d is stored already; nothing changed\n", out.host_id.c_str(), out.scan);
  } else {
    printf("host %s: scan %d stored: %lld files (%lld opened, %lld closed)", out.host_id.c_str(),
           out.scan, out.files.rows, out.files.opened, out.files.closed);
    if (out.packages_listed)
      printf(", %lld packages (%lld opened, %lld closed)", out.packages.rows, out.packages.opened,
             out.packages.closed);
    printf("\n");
  }
}

// status 1: not stored; 2: a report that is not one.
int failed(const PushOpts &o, const std::string &why, int status = 1) {
  term_say("push: " + why);
  if (o.json) printf("{\"outcome\":\"failed\",\"error\":%s}\n", json_quote(why).c_str());
  return status;
}

// --- The schema.

// The version of the database's schema; 0 when it has none; -1 with err.
int schema_version(Conn &c, std::string &err) {
  // to_regclass gives NULL for a table that is not there instead of an error. init_schema calls
  // this inside its transaction, which an error from selecting out of a missing table would abort.
  auto r = c.query("SELECT to_regclass('ssinv_schema') IS NOT NULL", {}, err);
  if (!r) return -1;
  if (r->value(0, 0) != "t") return 0;
  r = c.query("SELECT version FROM ssinv_schema", {}, err);
  if (!r) return -1;
  if (r->rows() != 1) return err = "its table ssinv_schema has no one row", -1;
  return std::stoi(r->value(0, 0));
}

// A lock of the whole schema's upgrade, apart from every host's.
constexpr const char *kInitLock = "SELECT pg_advisory_xact_lock(1936945014, 0)";

// Brings the database from its version to kSchemaVersion in one transaction: either all the steps
// and the new number are committed or none of them.
int init_schema(Conn &c, const PushOpts &o) {
  std::string err;
  Outcome out;
  auto enc = c.query("SHOW server_encoding", {}, err);
  if (!enc) return failed(o, "the schema cannot be made: " + err);
  if (enc->value(0, 0) != "UTF8")
    return failed(o, "the database's encoding is " + enc->value(0, 0) +
                         ", not UTF8: make it with CREATE DATABASE ... ENCODING 'UTF8'");
  // The lock comes before the version is read. Of two --init runs at once, the second waits here,
  // then reads the version that the first committed and finds no steps left to do; reading first,
  // both would run the same steps.
  if (!c.exec("BEGIN", err) || !c.exec(kInitLock, err))
    return failed(o, "the schema cannot be made: " + err);
  const int v = schema_version(c, err);
  if (v < 0) return failed(o, "the schema cannot be read: " + err);
  if (v > kSchemaVersion)
    return failed(o, "the database's schema is version " + std::to_string(v) +
                         ", newer than this ssinv's " + std::to_string(kSchemaVersion) +
                         ": left as it is");
  // Step n leads from version n to n + 1, so a database at 1 with kSchemaVersion 3 runs steps 1
  // and 2. One that is current runs none and still commits, which ends the lock.
  for (int step = v; step < kSchemaVersion; step++) {
    if (!c.exec(schema_step(step), err) ||
        !c.exec("UPDATE ssinv_schema SET version = " + std::to_string(step + 1), err))
      return failed(o, "the schema cannot be made (nothing was changed): " + err);
  }
  if (!c.exec("COMMIT", err)) return failed(o, "the schema cannot be made: " + err);
  out.schema = kSchemaVersion;
  // The version found before the steps: 0 is reported as "created", one equal to kSchemaVersion as
  // "current", others as "upgraded".
  out.schema_was = v;
  out.state = v == kSchemaVersion ? "current" : v == 0 ? "created" : "upgraded";
  say_outcome(o, out);
  return 0;
}

// --- The scan's rows.

struct Scan {
  HostId id;
  std::string file_list; /* path */
  std::string sha256;    /* of the file list, from the sidecar */
  // Only hashes are kept of the file list's rows; their text is read a second time when they are
  // sent. Entry i here, in offsets and in Change::send is the same row, counted in the order of
  // the file.
  RowSet files{files_table()};
  MifGroup group;                /* the file list's, without rows */
  std::vector<uint64_t> offsets; /* where each row's line starts */
  bool packages_listed = false;
  RowSet packages{packages_table()};
  // Packages are kept whole, as their rows are sent from memory. Entry i is row i of packages.
  std::vector<RowValues> package_rows;
};

// Where each report attribute goes among the table's columns.
class FileColumns {
 public:
  bool map(const MifGroup &g, std::string &err);
  void fill(std::vector<std::string> &values, RowValues &r) const;

 private:
  std::vector<int> column_of_attr_;
};

// Changes ASCII letters only and does not depend on the locale, which is enough to compare
// attribute names with the table's lower-case column names.
std::string lower(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool FileColumns::map(const MifGroup &g, std::string &err) {
  const PushTable &t = files_table();
  if (g.name != "ORV_Software_Files")
    return err = "group \"" + g.name + "\" is not the file list's", false;
  // Entry i becomes the column of attribute i. An attribute without a column refuses the whole
  // report, so that no value is dropped unseen; a column without an attribute is allowed and stays
  // not present in fill().
  column_of_attr_.clear();
  for (const MifAttr &a : g.attrs) {
    int at = -1;
    for (size_t i = 0; i < t.columns.size(); i++)
      if (lower(a.name) == t.columns[i].name) at = static_cast<int>(i);
    if (at < 0)
      return err = "its attribute \"" + a.name + "\" has no column in the database", false;
    // The kinds must agree both ways: an integer attribute for a text column is refused just as
    // text for an integer column is.
    if ((t.columns[at].kind == ColKind::Integer) != a.integer)
      return err = "its attribute \"" + a.name + "\" is not of the database column's type", false;
    column_of_attr_.push_back(at);
  }
  return true;
}

// Moves the strings out of values, so the caller must not read them afterwards. Values beyond the
// mapped attributes are ignored.
void FileColumns::fill(std::vector<std::string> &values, RowValues &r) const {
  const size_t n = files_table().columns.size();
  // r is used again for row after row; without the reset, a column the report lacks would keep
  // what an earlier row left there.
  r.v.assign(n, std::string());
  r.present.assign(n, false);
  for (size_t i = 0; i < values.size() && i < column_of_attr_.size(); i++) {
    r.v[column_of_attr_[i]] = std::move(values[i]);
    r.present[column_of_attr_[i]] = true;
  }
}

// The first reading: every row's hashes and place.
class FileHasher : public MifVisitor {
 public:
  explicit FileHasher(Scan &s) : s_(s) {}
  bool group(const MifGroup &g) override {
    // A second group's rows would be numbered on from the first's, and Scan has room for one group
    // only, the one read_sent needs to read single rows.
    if (seen_) return refusal = "it holds more than one group", false;
    seen_ = true;
    s_.group = g;
    return cols_.map(g, refusal);
  }
  // Kept until row() has accepted the line, so that a refused row leaves no offset behind.
  void row_start(uint64_t offset) override { at_ = offset; }
  bool row(const MifGroup &, std::vector<std::string> &values) override {
    cols_.fill(values, r_);
    refusal = row_refusal(files_table(), r_);
    // The number is that of the refused row, counted from 1: with two rows added, the message
    // names row 3.
    if (!refusal.empty())
      return refusal = "row " + std::to_string(s_.files.size() + 1) + ": " + refusal, false;
    s_.files.add(r_);
    // Must go with the add() above, one for one, or read_sent would seek to another row's line.
    s_.offsets.push_back(at_);
    return true;
  }
  std::string refusal;

 private:
  Scan &s_;
  FileColumns cols_;
  RowValues r_;
  uint64_t at_ = 0;
  bool seen_ = false;
};

// 0, or the exit status with err.
int read_scan(const PushOpts &o, Scan &s, std::string &err) {
  s.file_list = o.reports + "/" + kFileList;
  std::string warning;
  if (access(s.file_list.c_str(), F_OK) != 0)
    return err = s.file_list + ": " + path_reason(errno) + " (push reads a scan's file list)", 1;
  if (!hostid_beside(s.file_list, s.id, warning)) {
    if (!warning.empty()) term_say(warning);
    return err = s.file_list + ": no host identity and scan time beside it that match it (" +
                 kHostFile + ", which the scan writes); not pushed",
           1;
  }
  // Takes the hash that the host file records for the file list. lock_host and push_scan use it to
  // tell a repeated push from another scan of the same time.
  for (const HostReport &r : s.id.reports)
    if (r.name == kFileList) s.sha256 = r.sha256;
  // Without a start time, push_scan could not order this scan against the latest one stored.
  if (s.id.scan_start.empty())
    return err = s.file_list + ": its " + kHostFile + " gives no scan time; not pushed", 1;
  FileHasher h(s);
  std::string error;
  // An empty error means that the visitor stopped the reading, and then the reason is in
  // h.refusal.
  if (!mif_visit_file(s.file_list, h, error))
    return err = error.empty() ? s.file_list + ": " + h.refusal : located(s.file_list, error), 2;
  s.files.seal();
  return 0;
}

struct PkgList {
  Scan &s;
  std::string refusal;
};

// Called for each package listed, with the PkgList as host; 0 asks for the next one.
int on_package(const ssinv_pkg *p, void *host) {
  PkgList &l = *static_cast<PkgList *>(host);
  const auto str = [](const char *v) { return std::string(v ? v : ""); };
  RowValues r;
  // The values stand in the order of packages_table()'s columns, since a RowValues is matched to
  // its table by position alone. A new column must be added in both places.
  r.v = {str(p->manager),
         str(p->name),
         str(p->epoch),
         str(p->version),
         str(p->release),
         str(p->arch),
         str(p->source),
         str(p->source_version),
         str(p->supplier),
         str(p->summary),
         std::to_string(p->installed_size),
         str(p->state)};
  r.present.assign(r.v.size(), true);
  // add() must come before the move below, which empties r.
  l.s.packages.add(r);
  l.s.package_rows.push_back(std::move(r));
  return 0;
}

int list_packages(const PushOpts &o, Scan &s, std::string &err) {
  // Leaves packages_listed false, so push_scan does not touch the host's package rows and stores
  // NULL counts. An empty list would instead close every package row that holds.
  if (o.packages == "none") return 0;
  std::string root;
  // A bad --root gives 2, which push_main turns into a usage error; a listing that fails gives 1.
  if (!o.root.empty() && !path_absolute(o.root, root, err)) return 2;
  PkgList l{s, ""};
  const uint32_t why =
      ssinv_list_pkgs(o.packages.c_str(), root.empty() ? nullptr : root.c_str(), 0, on_package, &l);
  if (why != 0)
    return err = std::string("the packages could not be listed: ") + pkgsrc_reason(why), 1;
  s.packages.seal();
  s.packages_listed = true;
  return 0;
}

// --- The transaction.

constexpr size_t kSendBlock = 256 * 1024;
// The most keys in one UPDATE: 5000 keys go as 4096 and then 904.
constexpr size_t kCloseBatch = 4096;

// What one table's push must do: rows to close (their keys) and rows to
// send (their places in the order added).
struct Change {
  // Holds the keys of rows gone and of rows changed; a changed row is marked in send as well,
  // because its new content is a new row.
  std::vector<Digest> close;
  std::vector<bool> send;
  long long sending = 0;
};

// Walks the host's rows that hold, in key order as the database gives
// them, beside the scan's.
bool find_change(Conn &c, const PushTable &t, const std::string &host, const RowSet &rows,
                 Change &ch, std::string &err) {
  ch.send.assign(rows.size(), false);
  const std::string n = t.name;
  if (!c.copy_out("COPY (SELECT encode(row_key, 'hex'), encode(row_hash, 'hex') FROM " + n +
                      " WHERE host_id = '" + host +
                      "' AND valid_to IS NULL ORDER BY row_key) TO STDOUT",
                  err))
    return false;
  // The next row of the scan not yet met in the database, in key order. The walk needs both sides
  // sorted alike: rows.at() must follow the order the server gives row_key, which for bytea is
  // byte by byte.
  size_t i = 0;
  auto send = [&](uint32_t row) {
    ch.send[row] = true;
    ch.sending++;
  };
  std::string line;
  bool ok = true;
  while (c.line(line, err)) {
    Digest key, hash;
    // A line is key, tab, hash, newline. For "ab", tab, "cd", newline the size is 6 and tab is 2,
    // so the second part starts at 3 and has 6 - 2 - 2 = 2 characters.
    const size_t tab = line.find('\t');
    if (!ok || tab == std::string::npos || !line.ends_with('\n') ||
        !digest_parse(std::string_view(line).substr(0, tab), key) ||
        !digest_parse(std::string_view(line).substr(tab + 1, line.size() - tab - 2), hash)) {
      ok = false;  // read to the end, so that the connection stays usable
      continue;
    }
    // Scan keys below the database's key have no row there and are new. With A, B, C in the scan
    // and B, D stored, B first sends A and then matches; D sends C, is not met itself and is
    // closed.
    for (; i < rows.size() && rows.key(rows.at(i)) < key; i++) send(rows.at(i));
    if (i < rows.size() && rows.key(rows.at(i)) == key) {
      // Same key, other hash: the stored row is closed and the new content sent. With equal hashes
      // nothing is done, and the row simply goes on holding.
      if (!(rows.hash(rows.at(i)) == hash)) {
        ch.close.push_back(key);
        send(rows.at(i));
      }
      i++;
    } else {
      ch.close.push_back(key);
    }
  }
  if (!err.empty()) return false;
  if (!ok)
    return err = "the database's rows of " + n + " are not the ones this ssinv writes", false;
  // What lies above the last stored key is new; with no stored rows at all, that is the whole
  // scan.
  for (; i < rows.size(); i++) send(rows.at(i));
  return true;
}

bool close_rows(Conn &c, const PushTable &t, const std::string &host, int scan,
                const std::vector<Digest> &keys, std::string &err) {
  for (size_t at = 0; at < keys.size(); at += kCloseBatch) {
    std::string arr = "{";
    for (size_t i = at; i < keys.size() && i < at + kCloseBatch; i++)
      arr += (i > at ? ",\"\\" : "\"\\") + digest_text(keys[i]) + "\"";
    arr += "}";
    auto r = c.query("UPDATE " + std::string(t.name) +
                         " SET valid_to = $1 WHERE host_id = $2 AND valid_to IS NULL AND "
                         "row_key = ANY ($3::bytea[])",
                     {std::to_string(scan), host, arr}, err, PGRES_COMMAND_OK);
    if (!r) return false;
    const size_t want = std::min(keys.size() - at, kCloseBatch);
    // Each key came from a row that held when find_change read it, so the UPDATE must hit just as
    // many rows. Fewer or more means that the table is not as it was read, and the push fails
    // before sending any of this table's rows.
    if (std::string(c.pq()->PQcmdTuples(r->r)) != std::to_string(want))
      return err = std::string("the database's rows of ") + t.name + " changed meanwhile", false;
  }
  return true;
}

// The second reading of the file list: the rows to send, each checked to
// be the row first read.
class FileSender : public MifVisitor {
 public:
  // Keeps references to all but the scan number, so the arguments must outlive the sender, as they
  // do in send_files.
  FileSender(Conn &c, const Scan &s, const Change &ch, const std::string &host, int scan)
      : c_(c), s_(s), ch_(ch), host_(host), scan_(scan) {}
  bool group(const MifGroup &g) override { return cols_.map(g, failure); }
  bool row(const MifGroup &, std::vector<std::string> &values) override {
    const uint32_t i = n_++;
    // A row that is not sent passes without being hashed, so a change in it goes unnoticed here. A
    // row beyond the count of the first reading means that the file has grown.
    if (i >= s_.files.size() || !ch_.send[i]) return i < s_.files.size() || changed();
    cols_.fill(values, r_);
    // The key and hash written are those of the first reading, so the text must still belong to
    // them; otherwise the stored hash would describe other content and later comparisons would go
    // wrong.
    if (!(s_.files.hash_of(r_) == s_.files.hash(i))) return changed();
    copy_line(buf_, files_table(), host_, s_.files.key(i), s_.files.hash(i), scan_, r_);
    if (buf_.size() < kSendBlock) return true;
    const bool ok = c_.put(buf_, failure);
    buf_.clear();
    return ok;
  }
  // Must follow a complete visit: it sends the last block, which row() leaves in buf_ while it is
  // below kSendBlock, and notices a file that has become shorter.
  bool finish() {
    if (n_ != s_.files.size()) return changed();
    return c_.put(buf_, failure);
  }
  std::string failure;

 private:
  bool changed() { return failure = s_.file_list + ": changed while it was pushed", false; }
  Conn &c_;
  const Scan &s_;
  const Change &ch_;
  const std::string &host_;
  int scan_;
  FileColumns cols_;
  RowValues r_;
  std::string buf_;
  uint32_t n_ = 0;
};

// A few rows are read again where they stand; many, by reading on.
bool read_sent(Conn &c, const Scan &s, const Change &ch, const std::string &host, int scan,
               std::string &err) {
  RowReader rd;
  FileColumns cols;
  // Uses the group kept by FileHasher, since reading single rows by offset never passes the
  // group's definition.
  if (!rd.open(s.file_list, err) || !cols.map(s.group, err)) return false;
  std::vector<std::string> values;
  RowValues r;
  std::string buf;
  for (uint32_t i = 0; i < s.files.size(); i++) {
    if (!ch.send[i]) continue;
    if (!rd.read(s.offsets[i], s.group, values, err)) return false;
    cols.fill(values, r);
    if (!(s.files.hash_of(r) == s.files.hash(i)))
      return err = s.file_list + ": changed while it was pushed", false;
    copy_line(buf, files_table(), host, s.files.key(i), s.files.hash(i), scan, r);
    if (buf.size() >= kSendBlock && !c.put(buf, err)) return false;
    // put() leaves buf as it is, so it is emptied here, or the block would be sent again with the
    // next one.
    if (buf.size() >= kSendBlock) buf.clear();
  }
  return c.put(buf, err);
}

bool send_files(Conn &c, const Scan &s, const Change &ch, const std::string &host, int scan,
                std::string &err) {
  // With nothing to send, no COPY is started and the file is not read again.
  if (ch.sending == 0) return true;
  if (!c.copy_in("COPY files (" + copy_columns(files_table()) + ") FROM STDIN", err)) return false;
  FileSender f(c, s, ch, host, scan);
  std::string error;
  // Seeking is chosen when less than an eighth of the rows go out. Of 1000 rows, 124 are read one
  // by one (992 < 1000), while 125 make the whole file be read through.
  const bool few = static_cast<size_t>(ch.sending) * 8 < s.files.size();
  // Both ways leave their reason in f.failure, except that the file reader's own errors arrive in
  // error.
  const bool read = few ? read_sent(c, s, ch, host, scan, f.failure)
                        : mif_visit_file(s.file_list, f, error) && f.finish();
  // The COPY is ended either way; failed, it fails the transaction.
  if (!read) {
    c.pq()->PQputCopyEnd(nullptr, "the report could not be read");
    std::string ignored;
    c.copy_end(ignored);
    return err = error.empty() ? f.failure : located(s.file_list, error), false;
  }
  return c.copy_end(err);
}

bool send_packages(Conn &c, const Scan &s, const Change &ch, const std::string &host, int scan,
                   std::string &err) {
  if (ch.sending == 0) return true;
  if (!c.copy_in("COPY packages (" + copy_columns(packages_table()) + ") FROM STDIN", err))
    return false;
  std::string buf;
  bool ok = true;
  for (uint32_t i = 0; i < s.package_rows.size() && ok; i++) {
    if (!ch.send[i]) continue;
    copy_line(buf, packages_table(), host, s.packages.key(i), s.packages.hash(i), scan,
              s.package_rows[i]);
    // A failed put ends the loop through ok, and the final return then skips the remaining calls.
    if (buf.size() >= kSendBlock) ok = c.put(buf, err), buf.clear();
  }
  return ok && c.put(buf, err) && c.copy_end(err);
}

// The host's row, locked against another push of the same host; what it
// says of the latest scan stored.
struct Latest {
  int scan = 0;
  // 1 also stands for a host without any earlier scan, so that its first push is taken as newer.
  int order = 0; /* the new scan's start against the latest: -1, 0, 1 */
  std::string sha256;
};

bool lock_host(Conn &c, const Scan &s, const HostKey &k, Latest &l, std::string &err) {
  if (!c.exec("BEGIN", err)) return false;
  // Held until the transaction ends, so a second push of this host waits here and then reads what
  // the first one committed. Two hosts whose hashes are equal merely wait for each other.
  if (!c.query("SELECT pg_advisory_xact_lock(1936945015, hashtext($1))", {k.host_id}, err))
    return false;
  // Makes sure there is a row to read and later update. An existing row keeps its name and machine
  // id for now; push_scan writes them after the tables are done.
  if (!c.query("INSERT INTO hosts (host_id, host_name, machine_id) VALUES ($1, $2, $3) "
               "ON CONFLICT (host_id) DO NOTHING",
               {k.host_id, s.id.host_name, s.id.machine_id}, err, PGRES_COMMAND_OK))
    return false;
  // The LEFT JOIN gives the host's row even when it has no scan yet; the hash is then NULL and
  // read as empty. The server compares the two times, so different UTC offsets in their texts do
  // not matter.
  auto r = c.query(
      "SELECT h.last_scan, sign(extract(epoch FROM $2::timestamptz - h.last_scan_start)), "
      "s.file_list_sha256 FROM hosts h LEFT JOIN scans s ON s.host_id = h.host_id AND "
      "s.scan = h.last_scan WHERE h.host_id = $1",
      {k.host_id, s.id.scan_start}, err);
  if (!r) return false;
  if (r->rows() != 1) return err = "the host's row is missing", false;
  l.scan = std::stoi(r->value(0, 0));
  // The sign is NULL while the host has no last_scan_start, and an empty string would make
  // std::stoi throw.
  l.order = r->null(0, 1) ? 1 : std::stoi(r->value(0, 1));
  l.sha256 = r->value(0, 2);
  return true;
}

bool store_table(Conn &c, const PushTable &t, const Scan &s, const RowSet &rows,
                 const std::string &host, int scan, bool first, Counts &n, std::string &err) {
  Change ch;
  // The host has no stored scan, so the comparison is skipped: all rows are sent and none closed.
  if (first) {
    ch.send.assign(rows.size(), true);
    // Rows are closed before the new ones are sent. A changed row has the same key in both, and an
    // UPDATE made afterwards would also match the row just opened, whose valid_to is still NULL.
    ch.sending = static_cast<long long>(rows.size());
  } else if (!find_change(c, t, host, rows, ch, err) ||
             !close_rows(c, t, host, scan, ch.close, err)) {
    return false;
  }
  n.rows = static_cast<long long>(rows.size());
  n.opened = ch.sending;
  n.closed = static_cast<long long>(ch.close.size());
  // The table is recognised by its address, so t must be the very object that files_table()
  // returns, not a copy.
  return &t == &files_table() ? send_files(c, s, ch, host, scan, err)
                              : send_packages(c, s, ch, host, scan, err);
}

int push_scan(Conn &c, const PushOpts &o, const Scan &s, const HostKey &k) {
  std::string err;
  Outcome out;
  out.host_id = k.host_id;
  out.packages_listed = s.packages_listed;
  Latest l;
  if (!lock_host(c, s, k, l, err)) return failed(o, "not stored: " + err);
  // Scans are stored in the order of their start only. An older one is refused, and so is one of
  // the same time whose file list has another hash.
  if (l.order < 0 || (l.order == 0 && l.sha256 != s.sha256))
    return failed(o, "not stored: the database holds a later scan of this host (scan " +
                         std::to_string(l.scan) + "), or another of the same time");
  // Same time and same file list hash: this scan is in the database already, so pushing it twice
  // does no harm. The packages are not compared here.
  if (l.order == 0) {
    // Nothing is to be kept, and this lets go of the host's lock. The result is not looked at,
    // because the outcome is the same either way.
    c.exec("ROLLBACK", err);
    out.state = "unchanged";
    out.scan = l.scan;
    say_outcome(o, out);
    return 0;
  }
  // Scans are numbered from 1 without gaps for each host: a push that fails commits nothing, so
  // the next one takes the same number.
  out.scan = l.scan + 1;
  const bool first = l.scan == 0;
  // Packages first listed in a later scan need no special case: find_change then finds no stored
  // rows and sends them all.
  if (!store_table(c, files_table(), s, s.files, k.host_id, out.scan, first, out.files, err) ||
      (s.packages_listed && !store_table(c, packages_table(), s, s.packages, k.host_id, out.scan,
                                         first, out.packages, err)))
    return failed(o, "not stored (the database holds the host's scans as before): " + err);
  const auto num = [](long long v) { return std::to_string(v); };
  // Gives an empty string when packages were not listed, which NULLIF in the INSERT turns into
  // NULL, so the scan's row does not claim zero packages.
  const auto opt = [&](long long v) { return s.packages_listed ? num(v) : std::string(); };
  // The host's row last: what waits for it holds the rows written so far
  // in this transaction only.
  std::vector<std::string> p = {k.host_id,
                                num(out.scan),
                                s.id.scan_start,
                                s.sha256,
                                s.id.host_name,
                                s.id.machine_id,
                                s.id.os_id,
                                s.id.os_version_id,
                                s.id.os_pretty_name,
                                s.id.version,
                                num(out.files.rows),
                                num(out.files.opened),
                                num(out.files.closed),
                                opt(out.packages.rows),
                                opt(out.packages.opened),
                                opt(out.packages.closed)};
  // The scan's row, the host's pointer to it and the COMMIT succeed together or the push is
  // reported as not stored. Only after the COMMIT may the outcome be "stored".
  if (!c.query("INSERT INTO scans (host_id, scan, scan_start, file_list_sha256, host_name, "
               "machine_id, os_id, os_version_id, os_pretty_name, ssinv_version, files, "
               "files_opened, files_closed, packages, packages_opened, packages_closed) VALUES "
               "($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, NULLIF($14, '')::bigint, "
               "NULLIF($15, '')::bigint, NULLIF($16, '')::bigint)",
               p, err, PGRES_COMMAND_OK) ||
      !c.query("UPDATE hosts SET last_scan = $2, last_scan_start = $3, host_name = $4, "
               "machine_id = $5 WHERE host_id = $1",
               {k.host_id, num(out.scan), s.id.scan_start, s.id.host_name, s.id.machine_id}, err,
               PGRES_COMMAND_OK) ||
      !c.exec("COMMIT", err))
    return failed(o, "not stored (the database holds the host's scans as before): " + err);
  out.state = "stored";
  say_outcome(o, out);
  return 0;
}

// A push needs exactly kSchemaVersion: an older schema is not upgraded on the way, and a newer one
// is not written to.
bool schema_current(Conn &c, std::string &err) {
  const int v = schema_version(c, err);
  if (v < 0) return err = "the schema cannot be read: " + err, false;
  if (v == 0)
    return err = "the database has no ssinv tables: make them with ssinv push --init", false;
  if (v < kSchemaVersion)
    return err = "the database's schema is version " + std::to_string(v) + ", this ssinv's " +
                 std::to_string(kSchemaVersion) + ": upgrade it with ssinv push --init",
           false;
  if (v > kSchemaVersion)
    return err = "the database's schema is version " + std::to_string(v) +
                 ", newer than this ssinv's " + std::to_string(kSchemaVersion) +
                 ": push with a newer ssinv",
           false;
  return true;
}

}  // namespace

// Everything that needs no server comes first, so a bad report or option ends the push before a
// connection is opened and no transaction waits while files are read.
int push_main(const std::vector<std::string> &args) {
  PushOpts o;
  if (int rc = parse(args, o)) return rc;
  if (o.help) {
    fputs(kUsage, stdout);
    return 0;
  }
  std::string err;
  const PqLib *pq = pq_load(err);
  if (!pq) return failed(o, err);
  if (int rc = refuse_password(pq, o.db)) return rc;
  Scan s;
  HostKey key;
  if (!o.init) {
    if (int rc = read_scan(o, s, err)) return failed(o, err, rc);
    // Status 2 comes from a --root that cannot be used, so the usage text is shown with it.
    if (int rc = list_packages(o, s, err)) return rc == 2 ? usage_error(err) : failed(o, err);
    bool made = false;
    if (!hostkey_get(o.state_dir, s.id.machine_id, s.id.host_name, key, made, err))
      return failed(o, err);
  }
  // Declared here so that each return below closes the connection, and with it any transaction
  // that was not committed.
  Conn c(pq);
  if (!c.open(o.db, err)) return failed(o, "the database cannot be reached: " + err);
  if (o.init) return init_schema(c, o);
  if (!schema_current(c, err)) return failed(o, err);
  return push_scan(c, o, s, key);
}

}  // namespace ssinv_tool
