/*
** test_cli_push.cpp: "ssinv push" into a real PostgreSQL 15 server of the
** test's own (support/pgserver.h). The database's state of a host at each
** scan is compared row by row, byte for byte, with "convert --to sqlite"
** of that scan's report, read through SQLite; hostile values too. Change
** pushes are counted against the changes the test made; failures (server
** crash, SIGKILL of the command, no server, no rights, another schema)
** leave the previous state. Every run is bounded by timeout(1), every
** wait by a deadline. Order: helpers, the harness, first and change
** pushes, the fleet, failures, the host key, the fleet questions.
*/
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/fileio.h"
#include "support/host_run.h"
#include "support/pgserver.h"

namespace {

using namespace std::string_literals;

HostResult ssinv(const std::vector<std::string> &args, int secs = 120) {
  std::vector<std::string> argv = {"timeout", "-s", "KILL", std::to_string(secs), host_ssinv()};
  argv.insert(argv.end(), args.begin(), args.end());
  return host_run(argv);
}

// The file list's columns as the database holds them; Text ones have a
// bytea twin.
const std::vector<std::pair<std::string, bool>> kFileCols = {
    {"path_id", true},    {"file_id", true},     {"file_path", true},   {"file_name", true},
    {"file_size", false}, {"file_a_time", true}, {"file_c_time", true}, {"file_m_time", true},
    {"file_perms", true}, {"file_owner", true},  {"file_group", true},  {"file_c32", true},
    {"file_q32", true},   {"file_md5", true},    {"file_sha256", true}};

// One simulated host: its tree, its reports' folder and its push state.
struct Host {
  std::string base, tree, reports, state;
  std::map<std::string, std::string> files; /* name in the tree: content */
};

Host make_host(const tio::TempDir &t, int n) {
  Host h;
  h.base = t / tio::numbered("h", n);
  h.tree = h.base + "/tree";
  h.reports = h.base + "/r";
  h.state = h.base + "/state";
  for (const std::string &d : {h.base, h.tree, h.tree + "/a", h.tree + "/b", h.reports})
    mkdir(d.c_str(), 0755);
  return h;
}

void put(Host &h, const std::string &name, const std::string &content) {
  h.files[name] = content;
  tio::write_file(h.tree + "/" + name, content);
}

void drop(Host &h, const std::string &name) {
  h.files.erase(name);
  unlink((h.tree + "/" + name).c_str());
}

// A scan of the host's tree with every sum, as the fleet section says.
bool scan(const Host &h) {
  HostResult r = ssinv(
      {"scan", "--include", h.tree + "/", "--basic", "--md5", "--sha256", "--out-dir", h.reports});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.status == 0;
}

std::vector<std::string> push_args(const PgServer &pg, const Host &h,
                                   const std::string &db = "fleet") {
  return {"push",        "--db",  pg.conninfo(db), "--reports", h.reports,
          "--state-dir", h.state, "--packages",    "none",      "--json"};
}

// A member of the outcome's JSON: a number or a string's text.
std::string member(const std::string &json, const std::string &path) {
  size_t at = 0;
  for (size_t from = 0, dot; from <= path.size(); from = dot + 1) {
    dot = path.find('.', from);
    if (dot == std::string::npos) dot = path.size();
    at = json.find("\"" + path.substr(from, dot - from) + "\":", at);
    if (at == std::string::npos) return "";
    at += dot - from + 3;
  }
  const size_t end = json[at] == '"' ? json.find('"', at + 1) : json.find_first_of(",}", at);
  return json[at] == '"' ? json.substr(at + 1, end - at - 1) : json.substr(at, end - at);
}

std::string host_id_of(const Host &h) {
  const std::string text = tio::read_file(h.state + "/orvphost.txt");
  const size_t at = text.find("host_id=");
  return at == std::string::npos ? "" : text.substr(at + 8, 36);
}

std::string hexs(const void *p, size_t n) {
  return tio::hex(static_cast<const unsigned char *>(p), n);
}

// The host's file rows at a scan as the database holds them, each value
// as the hex of its bytes ("-" for NULL), sorted.
std::vector<std::string> db_state(const PgServer &pg, const std::string &host, int scan,
                                  const std::string &db = "fleet") {
  std::string sel;
  for (const auto &[c, text] : kFileCols) {
    if (!sel.empty()) sel += ", ";
    sel += text ? "coalesce(encode(convert_to(" + c + ", 'UTF8'), 'hex'), encode(" + c +
                      "_bytes, 'hex'), '-')"
                : "coalesce(encode(convert_to(" + c + "::text, 'UTF8'), 'hex'), '-')";
  }
  const std::string s = std::to_string(scan);
  const std::string out =
      pg.query("SELECT concat_ws(' ', " + sel + ") FROM files WHERE host_id = '" + host +
                   "' AND valid_from <= " + s + " AND (valid_to IS NULL OR valid_to > " + s + ")",
               db);
  std::vector<std::string> rows;
  for (size_t at = 0; at < out.size();) {
    size_t nl = out.find('\n', at);
    if (nl == std::string::npos) nl = out.size();
    rows.push_back(out.substr(at, nl - at));
    at = nl + 1;
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The same of the report, through convert --to sqlite and SQLite.
std::vector<std::string> report_state(const std::string &report, const std::string &work) {
  const std::string dbfile = work + "/state.db";
  unlink(dbfile.c_str());
  HostResult r = ssinv({"convert", report, "--to", "sqlite", "--output", dbfile});
  EXPECT_EQ(r.status, 0) << r.err;
  sqlite3 *db = nullptr;
  std::vector<std::string> rows;
  if (sqlite3_open_v2(dbfile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << dbfile;
    sqlite3_close(db);
    return rows;
  }
  std::set<std::string> have;
  sqlite3_stmt *s = nullptr;
  sqlite3_prepare_v2(db, "SELECT lower(name) FROM pragma_table_info('files')", -1, &s, nullptr);
  while (sqlite3_step(s) == SQLITE_ROW)
    have.insert(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
  sqlite3_finalize(s);
  std::string sel;
  for (const auto &c : kFileCols)
    sel += (sel.empty() ? "" : ", ") + (have.count(c.first) ? c.first : "NULL"s);
  sqlite3_prepare_v2(db, ("SELECT " + sel + " FROM files").c_str(), -1, &s, nullptr);
  while (sqlite3_step(s) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < static_cast<int>(kFileCols.size()); i++) {
      if (i) row += ' ';
      const int type = sqlite3_column_type(s, i);
      if (type == SQLITE_NULL) {
        row += '-';
      } else if (type == SQLITE_INTEGER) {
        const std::string v = std::to_string(sqlite3_column_int64(s, i));
        row += hexs(v.data(), v.size());
      } else {
        const void *p = sqlite3_column_blob(s, i);
        row += hexs(p, static_cast<size_t>(sqlite3_column_bytes(s, i)));
      }
    }
    rows.push_back(row);
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Equal, or the first differences (bounded) as the failure.
void expect_same(const std::vector<std::string> &got, const std::vector<std::string> &want,
                 const std::string &what) {
  if (got == want) return;
  std::vector<std::string> only_got, only_want;
  std::set_difference(got.begin(), got.end(), want.begin(), want.end(),
                      std::back_inserter(only_got));
  std::set_difference(want.begin(), want.end(), got.begin(), got.end(),
                      std::back_inserter(only_want));
  std::string msg = what + ": " + std::to_string(got.size()) + " rows in the database, " +
                    std::to_string(want.size()) + " in the report";
  for (size_t i = 0; i < only_got.size() && i < 3; i++)
    msg += "\n only in the database: " + only_got[i].substr(0, 400);
  for (size_t i = 0; i < only_want.size() && i < 3; i++)
    msg += "\n only in the report:   " + only_want[i].substr(0, 400);
  ADD_FAILURE() << msg;
}

// A server with a database "fleet" whose schema push --init made.
struct Fleet {
  PgServer pg;
  bool ready = false;
  Fleet() {
    if (!pg.ok()) {
      ADD_FAILURE() << pg.why();
      return;
    }
    HostResult c = pg.psql("CREATE DATABASE fleet");
    EXPECT_EQ(c.status, 0) << c.err;
    HostResult r = ssinv({"push", "--db", pg.conninfo("fleet"), "--init", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(member(r.out, "outcome"), "created") << r.out;
    ready = c.status == 0 && r.status == 0;
  }
};

void seed(Host &h, int n, int files) {
  for (int i = 0; i < files; i++)
    put(h,
        (i % 3 == 0   ? "a/"
         : i % 3 == 1 ? "b/"
                      : "") +
            tio::numbered("f", i),
        tio::noise(10 + (i * 7 + n) % 300, static_cast<unsigned>(n * 1000 + i)));
}

// The change of one round: k files rewritten to another size, one removed,
// two added. Returns {opened, closed} as the database must count them.
std::pair<int, int> change(Host &h, int n, int round) {
  std::vector<std::string> names;
  for (const auto &f : h.files) names.push_back(f.first);
  const int k = 1 + (n + round) % 3;
  for (int j = 0; j < k; j++) {
    const std::string &name = names[(n * 5 + round * 11 + j * 3) % names.size()];
    put(h, name, h.files[name] + tio::noise(5 + j, static_cast<unsigned>(round * 77 + j)));
  }
  std::string gone = names[(n * 3 + round * 7 + 1) % names.size()];
  // One that was not rewritten just now.
  for (size_t j = 0; j < names.size(); j++) {
    bool rewritten = false;
    for (int i = 0; i < k; i++)
      rewritten |= names[(n * 5 + round * 11 + i * 3) % names.size()] == gone;
    if (!rewritten) break;
    gone = names[(n * 3 + round * 7 + 2 + j) % names.size()];
  }
  drop(h, gone);
  put(h, "a/new" + std::to_string(round), tio::noise(40, static_cast<unsigned>(n + round)));
  put(h, "b/new" + std::to_string(round), tio::noise(41, static_cast<unsigned>(n + round)));
  return {k + 2, k + 1};
}

// Until pred holds or secs pass.
bool wait_for(const std::function<bool()> &pred, int secs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(secs);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The scan_start of the sidecar has whole seconds: a later scan of a host
// starts in a later second.
void next_second() { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); }

// --- The harness.

TEST(PushHarness, TheServerIsTheTestsOwnOnASocketInItsFolderOnly) {
  PgServer pg;
  ASSERT_TRUE(pg.ok()) << pg.why();
  EXPECT_EQ(pg.query("SHOW listen_addresses"), "");
  EXPECT_EQ(pg.query("SHOW unix_socket_directories"), pg.socket_dir());
  EXPECT_EQ(pg.query("SHOW data_directory"), pg.socket_dir() + "/data");
  struct stat st;
  ASSERT_EQ(stat((pg.socket_dir() + "/data").c_str(), &st), 0);
  if (geteuid() == 0) {
    EXPECT_EQ(st.st_uid, 65534u);
  }
  EXPECT_TRUE(tio::file_exists(pg.socket_dir() + "/.s.PGSQL.5432"));
}

// --- First and change pushes.

TEST(Push, FirstPushHoldsTheReportRowForRowAndAChangePushOnlyTheChange) {
  Fleet f;
  ASSERT_TRUE(f.ready);
  tio::TempDir t("ssinv-push");
  Host h = make_host(t, 0);
  seed(h, 0, 60);
  ASSERT_TRUE(scan(h));
  HostResult r = ssinv(push_args(f.pg, h));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(member(r.out, "outcome"), "stored") << r.out;
  EXPECT_EQ(member(r.out, "scan"), "1");
  EXPECT_EQ(member(r.out, "files.opened"), "60");
  const std::string id = host_id_of(h);
  ASSERT_EQ(member(r.out, "host_id"), id);
  const std::vector<std::string> first = report_state(h.reports + "/orvfscan.mif", t.path());
  expect_same(db_state(f.pg, id, 1), first, "scan 1");
  const std::string kept = f.pg.query(
      "SELECT string_agg(row_key::text || ctid::text, ',' "
      "ORDER BY row_key) FROM files WHERE host_id = '" +
          id + "'",
      "fleet");

  next_second();
  const auto [opened, closed] = change(h, 0, 1);
  ASSERT_TRUE(scan(h));
  r = ssinv(push_args(f.pg, h));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(member(r.out, "scan"), "2");
  EXPECT_EQ(member(r.out, "files.opened"), std::to_string(opened)) << r.out;
  EXPECT_EQ(member(r.out, "files.closed"), std::to_string(closed)) << r.out;
  // Counted in the database too: the rows it gained, the rows closed.
  EXPECT_EQ(f.pg.query("SELECT count(*) FROM files WHERE host_id = '" + id + "'", "fleet"),
            std::to_string(60 + opened));
  EXPECT_EQ(f.pg.query("SELECT count(*) FROM files WHERE valid_to = 2", "fleet"),
            std::to_string(closed));
  expect_same(db_state(f.pg, id, 1), first, "scan 1 after scan 2");
  expect_same(db_state(f.pg, id, 2), report_state(h.reports + "/orvfscan.mif", t.path()), "scan 2");
  // The rows that still hold were not touched: same place on disk.
  const std::string unchanged =
      f.pg.query("SELECT count(*) FROM files WHERE host_id = '" + id +
                     "' AND valid_from = 1 AND valid_to IS NULL AND position(row_key::text || "
                     "ctid::text IN '" +
                     kept + "') > 0",
                 "fleet");
  EXPECT_EQ(unchanged, std::to_string(60 - closed));
}

TEST(Push, TheSameScanTwiceChangesNothingAndAnOlderOneIsRefused) {
  Fleet f;
  ASSERT_TRUE(f.ready);
  tio::TempDir t("ssinv-push");
  Host h = make_host(t, 1);
  seed(h, 1, 20);
  ASSERT_TRUE(scan(h));
  const std::string old_reports = t / "old";
  ASSERT_EQ(host_run({"cp", "-a", h.reports, old_reports}).status, 0);
  ASSERT_EQ(ssinv(push_args(f.pg, h)).status, 0);
  HostResult again = ssinv(push_args(f.pg, h));
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(member(again.out, "outcome"), "unchanged") << again.out;
  EXPECT_EQ(f.pg.query("SELECT count(*) || ' ' || max(scan) FROM scans", "fleet"), "1 1");
  next_second();
  change(h, 1, 1);
  ASSERT_TRUE(scan(h));
  ASSERT_EQ(ssinv(push_args(f.pg, h)).status, 0);
  const std::string before = f.pg.query("SELECT count(*) FROM files", "fleet");
  Host older = h;
  older.reports = old_reports;
  HostResult r = ssinv(push_args(f.pg, older));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("later scan"), std::string::npos) << r.err;
  EXPECT_EQ(member(r.out, "outcome"), "failed");
  EXPECT_EQ(f.pg.query("SELECT count(*) FROM files", "fleet"), before);
  EXPECT_EQ(f.pg.query("SELECT max(scan) FROM scans", "fleet"), "2");
}

// --- The fleet.

// Pushes every host's reports from 8 processes at once; the outcomes.
std::vector<std::string> push_all(const PgServer &pg, const std::vector<Host> &hosts,
                                  const tio::TempDir &t) {
  std::string list;
  for (const Host &h : hosts) list += h.base + "\n";
  tio::write_file(t / "hosts.txt", list);
  const std::string cmd =
      "xargs -P 8 -I{} sh -c " +
      host_quote(host_quote(host_ssinv()) + " push --db " + host_quote(pg.conninfo("fleet")) +
                 " --reports {}/r --state-dir {}/state --packages none "
                 "--json > {}/out.json 2> {}/err.txt") +
      " < " + host_quote(t / "hosts.txt");
  HostResult r = host_run({"timeout", "-s", "KILL", "600", "sh", "-c", cmd});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> outs;
  for (const Host &h : hosts) {
    outs.push_back(tio::read_file(h.base + "/out.json"));
    EXPECT_EQ(member(outs.back(), "outcome"), "stored")
        << h.base << ": " << outs.back() << tio::read_file(h.base + "/err.txt");
  }
  return outs;
}

TEST(PushFleet, FiftyHostsPushedFromEightProcessesHoldEveryScanRowForRow) {
  Fleet f;
  ASSERT_TRUE(f.ready);
  tio::TempDir t("ssinv-push");
  constexpr int kHosts = 50, kRounds = 3;
  std::vector<Host> hosts;
  for (int n = 0; n < kHosts; n++) {
    hosts.push_back(make_host(t, n));
    seed(hosts.back(), n, 30 + n % 17);
  }
  // Each host's report of each round, kept for the comparison at the end.
  std::vector<std::vector<std::vector<std::string>>> want(kHosts);
  std::vector<int> opened(kHosts, 0);
  for (int round = 0; round < kRounds; round++) {
    if (round) next_second();
    std::vector<std::pair<int, int>> expect(kHosts);
    for (int n = 0; n < kHosts; n++) {
      Host &h = hosts[n];
      expect[n] = round == 0 ? std::pair<int, int>(static_cast<int>(h.files.size()), 0)
                             : change(h, n, round);
      ASSERT_TRUE(scan(h));
      want[n].push_back(report_state(h.reports + "/orvfscan.mif", h.base));
    }
    const std::vector<std::string> outs = push_all(f.pg, hosts, t);
    for (int n = 0; n < kHosts; n++) {
      opened[n] += expect[n].first;
      EXPECT_EQ(member(outs[n], "scan"), std::to_string(round + 1)) << outs[n];
      EXPECT_EQ(member(outs[n], "files.opened"), std::to_string(expect[n].first)) << outs[n];
      EXPECT_EQ(member(outs[n], "files.closed"), std::to_string(expect[n].second)) << outs[n];
    }
  }
  std::set<std::string> ids;
  for (int n = 0; n < kHosts; n++) {
    const std::string id = host_id_of(hosts[n]);
    ids.insert(id);
    // Only what each push opened was ever written.
    EXPECT_EQ(f.pg.query("SELECT count(*) FROM files WHERE host_id = '" + id + "'", "fleet"),
              std::to_string(opened[n]));
    for (int round = 0; round < kRounds; round++)
      expect_same(db_state(f.pg, id, round + 1), want[n][round],
                  hosts[n].base + " scan " + std::to_string(round + 1));
  }
  EXPECT_EQ(ids.size(), static_cast<size_t>(kHosts));
  EXPECT_EQ(f.pg.query("SELECT count(*) FROM scans", "fleet"), std::to_string(kHosts * kRounds));
  // The file rows spread over the hash partitions of the host.
  EXPECT_GE(std::stoi(f.pg.query("SELECT count(DISTINCT tableoid) FROM files", "fleet")), 8);
}

// --- Failures.

// argv run in a child with its output into out; its pid.
pid_t spawn(const std::vector<std::string> &argv, const std::string &out) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    closefrom(3);
    std::vector<char *> a;
    for (const std::string &s : argv) a.push_back(const_cast<char *>(s.c_str()));
    a.push_back(nullptr);
    execvp(a[0], a.data());
    _exit(127);
  }
  return pid;
}

// The child's exit status (128 + signal), or -1 when it did not end in
// secs (it is killed then).
int reap(pid_t pid, int secs) {
  int st = 0;
  const bool ended = wait_for([&] { return waitpid(pid, &st, WNOHANG) == pid; }, secs);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    return -1;
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Whether a backend of this application waits for a lock.
bool waits(const PgServer &pg, const std::string &app) {
  HostResult r = pg.psql("SELECT count(*) FROM pg_stat_activity WHERE application_name = '" + app +
                         "' AND wait_event_type = 'Lock'");
  return r.status == 0 && r.out == "1\n";
}

enum class Kill { Server, Command };

// A host with scan 1 stored and scan 2 in its reports.
struct TwoScans {
  Host h;
  std::string id;
  std::vector<std::string> first, second;
};

TwoScans two_scans(const Fleet &f, const tio::TempDir &t, int n) {
  TwoScans s;
  s.h = make_host(t, n);
  seed(s.h, n, 200);
  EXPECT_TRUE(scan(s.h));
  HostResult r = ssinv(push_args(f.pg, s.h));
  EXPECT_EQ(r.status, 0) << r.err;
  s.id = host_id_of(s.h);
  s.first = report_state(s.h.reports + "/orvfscan.mif", s.h.base);
  next_second();
  change(s.h, n, 1);
  EXPECT_TRUE(scan(s.h));
  s.second = report_state(s.h.reports + "/orvfscan.mif", s.h.base);
  return s;
}

void expect_first_scan_only(const Fleet &f, const TwoScans &s) {
  EXPECT_EQ(f.pg.query("SELECT max(scan) FROM scans WHERE host_id = '" + s.id + "'", "fleet"), "1");
  EXPECT_EQ(f.pg.query("SELECT count(*) FROM files WHERE valid_from > 1 OR valid_to IS NOT NULL",
                       "fleet"),
            "0");
  expect_same(db_state(f.pg, s.id, 1), s.first, "scan 1");
  expect_same(db_state(f.pg, s.id, 2), s.first, "scan 2 as not stored");
}

// The push is held inside its transaction, its rows written, at the last
// row it writes (the host's, locked by another session), and then killed:
// the server all at once, or the command by SIGKILL.
void kill_mid_push(Kill what) {
  Fleet f;
  ASSERT_TRUE(f.ready);
  tio::TempDir t("ssinv-push");
  TwoScans s = two_scans(f, t, 7);
  const std::string holder = t / "holder.txt";
  const pid_t lock = spawn({"/usr/lib/postgresql/15/bin/psql", "-X", "-d",
                            f.pg.conninfo("fleet") + " application_name=holder", "-c",
                            "BEGIN; SELECT 1 FROM hosts WHERE host_id = '" + s.id +
                                "' FOR NO KEY UPDATE; SELECT pg_sleep(120); COMMIT"},
                           holder);
  ASSERT_TRUE(wait_for(
      [&] {
        return f.pg.query(
                   "SELECT count(*) FROM pg_stat_activity WHERE application_name = "
                   "'holder' AND wait_event = 'PgSleep'") == "1";
      },
      60));
  std::vector<std::string> argv = push_args(f.pg, s.h);
  argv.insert(argv.begin(), host_ssinv());
  const pid_t push = spawn(argv, t / "push.txt");
  const bool held = wait_for([&] { return waits(f.pg, "ssinv push"); }, 60);
  EXPECT_TRUE(held) << tio::read_file(t / "push.txt");
  // It wrote its rows already, uncommitted: its backend holds their locks.
  if (what == Kill::Server) {
    ASSERT_TRUE(f.pg.crash());
    EXPECT_EQ(reap(push, 60), 1) << tio::read_file(t / "push.txt");
    EXPECT_NE(tio::read_file(t / "push.txt").find("not stored"), std::string::npos)
        << tio::read_file(t / "push.txt");
    reap(lock, 60);
    ASSERT_TRUE(f.pg.start());
  } else {
    kill(push, SIGKILL);
    EXPECT_EQ(reap(push, 60), 128 + SIGKILL);
    f.pg.query(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name "
        "= 'holder'");
    reap(lock, 60);
    // The server ends the killed command's session when it notices.
    EXPECT_TRUE(wait_for(
        [&] {
          return f.pg.query(
                     "SELECT count(*) FROM pg_stat_activity WHERE application_name = "
                     "'ssinv push'") == "0";
        },
        60));
  }
  expect_first_scan_only(f, s);
  HostResult r = ssinv(push_args(f.pg, s.h));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(member(r.out, "scan"), "2") << r.out;
  expect_same(db_state(f.pg, s.id, 2), s.second, "scan 2 pushed again");
  expect_same(db_state(f.pg, s.id, 1), s.first, "scan 1 after");
}

// A push of one host held inside its transaction does not hold up the
// push of another: no table-wide lock.
TEST(Push, APushOfOneHostHeldMidwayDoesNotHoldUpAnothersPush) {
  Fleet f;
  ASSERT_TRUE(f.ready);
  tio::TempDir t("ssinv-push");
  TwoScans s = two_scans(f, t, 9);
  const pid_t lock = spawn({"/usr/lib/postgresql/15/bin/psql", "-X", "-d",
                            f.pg.conninfo("fleet") + " application_name=holder", "-c",
                            "BEGIN; SELECT 1 FROM hosts WHERE host_id = '" + s.id +
                                "' FOR NO KEY UPDATE; SELECT pg_sleep(120); COMMIT"},
                           t / "holder.txt");
  ASSERT_TRUE(wait_for(
      [&] {
        return f.pg.query(
                   "SELECT count(*) FROM pg_stat_activity WHERE application_name = "
                   "'holder' AND wait_event = 'PgSleep'") == "1";
      },
      60));
  std::vector<std::string> argv = push_args(f.pg, s.h);
  argv.insert(argv.begin(), host_ssinv());
  const pid_t held = spawn(argv, t / "held.txt");
  ASSERT_TRUE(wait_for([&] { return waits(f.pg, "ssinv push"); }, 60));
  Host other = make_host(t, 10);
  seed(other, 10, 50);
  ASSERT_TRUE(scan(other));
  HostResult r = ssinv(push_args(f.pg, other), 60);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(member(r.out, "outcome"), "stored") << r.out;
  // The held one still waits, and completes once let go.
  EXPECT_TRUE(waits(f.pg, "ssinv push"));
  f.pg.query(
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = "
      "'holder'");
  reap(lock, 60);
  EXPECT_EQ(reap(held, 60), 0) << tio::read_file(t / "held.txt");
  expect_same(db_state(f.pg, s.id, 2), s.second, "the held host's scan 2");
}

TEST(PushFailure, AServerKilledMidPushKeepsThePreviousScanAndThePushThenSucceeds) {
  kill_mid_push(Kill::Server);
}

TEST(PushFailure, ACommandKilledMidPushKeepsThePreviousScanAndThePushThenSucceeds) {
  kill_mid_push(Kill::Command);
}

std::string reports_sum(const Host &h) {
  return tio::sha256_hex(tio::read_file(h.reports + "/orvfscan.mif") +
                         tio::read_file(h.reports + "/orvhscan.txt"));
}

TEST(PushFailure, EachFailureSaysWhyExitsOneAndLeavesDatabaseAndReports) {
  Fleet f;
  ASSERT_TRUE(f.ready);
  tio::TempDir t("ssinv-push");
  TwoScans s = two_scans(f, t, 3);
  ASSERT_EQ(f.pg.psql("CREATE ROLE reader LOGIN; GRANT SELECT ON ALL TABLES IN SCHEMA public "
                      "TO reader",
                      "fleet")
                .status,
            0);
  ASSERT_EQ(f.pg.psql("CREATE DATABASE empty").status, 0);
  const std::string sum = reports_sum(s.h);
  struct Case {
    const char *what;
    std::string db, setup, undo, says;
  } cases[] = {
      {"no server", "host=" + t.path() + "/nowhere dbname=fleet user=ssinv", "", "",
       "cannot be reached"},
      {"no rights", f.pg.conninfo("fleet", "reader"), "", "", "permission denied"},
      {"no schema", f.pg.conninfo("empty"), "", "", "push --init"},
      {"a newer schema", f.pg.conninfo("fleet"), "UPDATE ssinv_schema SET version = 2",
       "UPDATE ssinv_schema SET version = 1", "newer than this ssinv's 1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.setup.empty()) {
      ASSERT_EQ(f.pg.psql(c.setup, "fleet").status, 0);
    }
    std::vector<std::string> a = push_args(f.pg, s.h);
    a[2] = c.db;
    HostResult r = ssinv(a);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(member(r.out, "outcome"), "failed") << r.out;
    if (!c.undo.empty()) {
      ASSERT_EQ(f.pg.psql(c.undo, "fleet").status, 0);
    }
    expect_first_scan_only(f, s);
    EXPECT_EQ(reports_sum(s.h), sum);
  }
  // A report changed since its scan is not the scan's any more.
  tio::write_file(t / "changed.mif", tio::read_file(s.h.reports + "/orvfscan.mif") + "\n");
  Host changed = s.h;
  changed.reports = t / "changed";
  mkdir(changed.reports.c_str(), 0700);
  ASSERT_EQ(rename((t / "changed.mif").c_str(), (changed.reports + "/orvfscan.mif").c_str()), 0);
  tio::write_file(changed.reports + "/orvhscan.txt", tio::read_file(s.h.reports + "/orvhscan.txt"));
  chmod((changed.reports + "/orvhscan.txt").c_str(), 0600);
  HostResult r = ssinv(push_args(f.pg, changed));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no host identity"), std::string::npos) << r.err;
  expect_first_scan_only(f, s);
}

TEST(PushUsage, BadUsageExitsTwoAndAPasswordOnTheCommandLineIsRefusedUnprinted) {
  tio::TempDir t("ssinv-push");
  struct Case {
    std::vector<std::string> args;
    const char *says;
  } cases[] = {
      {{"push"}, "--db names the database"},
      {{"push", "--db", "dbname=x", "--packages", "yum"}, "--packages is auto"},
      {{"push", "--db", "dbname=x", "--bogus"}, "unknown argument"},
      {{"push", "--db", "host=/x password=Sekr3tPw dbname=x"}, "holds a password"},
      {{"push", "--db", "postgresql://u:Sekr3tPw@localhost/x"}, "holds a password"},
      {{"push", "--db", "host=/x =broken"}, "is no connection string"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.back());
    HostResult r = ssinv(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Sekr3tPw"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Sekr3tPw"), std::string::npos) << r.out;
  }
}

TEST(Push, TwoPushesOfOneHostAtOnceAreSerialised) {
  Fleet f;
  ASSERT_TRUE(f.ready);
  tio::TempDir t("ssinv-push");
  Host h = make_host(t, 4);
  seed(h, 4, 300);
  ASSERT_TRUE(scan(h));
  // The host id is made before either runs, so that both push one host.
  ASSERT_EQ(ssinv({"push", "--db", f.pg.conninfo("empty-none"), "--reports", h.reports,
                   "--state-dir", h.state, "--packages", "none"})
                .status,
            1);
  std::vector<std::string> argv = push_args(f.pg, h);
  argv.insert(argv.begin(), host_ssinv());
  const pid_t a = spawn(argv, t / "a.txt"), b = spawn(argv, t / "b.txt");
  EXPECT_EQ(reap(a, 120), 0) << tio::read_file(t / "a.txt");
  EXPECT_EQ(reap(b, 120), 0) << tio::read_file(t / "b.txt");
  std::multiset<std::string> outcomes = {member(tio::read_file(t / "a.txt"), "outcome"),
                                         member(tio::read_file(t / "b.txt"), "outcome")};
  EXPECT_EQ(outcomes, (std::multiset<std::string>{"stored", "unchanged"}));
  EXPECT_EQ(f.pg.query("SELECT count(*) FROM scans", "fleet"), "1");
  expect_same(db_state(f.pg, host_id_of(h), 1), report_state(h.reports + "/orvfscan.mif", t.path()),
              "scan 1");
}

// --- Hostile values.

TEST(PushHostile, NamesOfAnyBytesRoundTripByteForByteInTextOrTheirByteaTwin) {
  Fleet f;
  ASSERT_TRUE(f.ready);
  tio::TempDir t("ssinv-push");
  Host h = make_host(t, 5);
  const std::vector<std::string> names = {"q\"uote'single",
                                          "back\\slash\\",
                                          "tab\there",
                                          "new\nline",
                                          "cr\rret",
                                          "bad\xff"
                                          "byte",
                                          "\xe9latin",
                                          "pct%s%n",
                                          "\\N",
                                          "\\x41",
                                          std::string(250, 'n'),
                                          "utf8-\xc3\xa9t\xc3\xa9"};
  mkdir((h.tree + "/d\xfe\"ir\\").c_str(), 0755);
  for (size_t i = 0; i < names.size(); i++) put(h, names[i], tio::noise(i + 1, 9));
  put(h, "d\xfe\"ir\\/inner\xff", "x");
  ASSERT_TRUE(scan(h));
  HostResult r = ssinv(push_args(f.pg, h));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string id = host_id_of(h);
  expect_same(db_state(f.pg, id, 1), report_state(h.reports + "/orvfscan.mif", t.path()),
              "hostile names");
  // Not UTF-8: the bytes in the twin, the text NULL; UTF-8: the text only.
  EXPECT_EQ(f.pg.query("SELECT encode(file_name_bytes, 'hex') FROM files WHERE file_name IS "
                       "NULL AND file_name_bytes LIKE 'bad%'",
                       "fleet"),
            "626164ff62797465");
  EXPECT_EQ(f.pg.query("SELECT count(*) FROM files WHERE file_name = 'utf8-\xc3\xa9t\xc3\xa9' "
                       "AND file_name_bytes IS NULL",
                       "fleet"),
            "1");
  EXPECT_EQ(f.pg.query("SELECT count(*) FROM files WHERE (file_name IS NULL) = "
                       "(file_name_bytes IS NULL)",
                       "fleet"),
            "0");
  // Pushed again after a change of one, the others stay untouched.
  next_second();
  put(h, "tab\there", "longer now");
  ASSERT_TRUE(scan(h));
  r = ssinv(push_args(f.pg, h));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(member(r.out, "files.opened"), "1") << r.out;
  EXPECT_EQ(member(r.out, "files.closed"), "1") << r.out;
  expect_same(db_state(f.pg, id, 2), report_state(h.reports + "/orvfscan.mif", t.path()),
              "hostile names, scan 2");
}

// A private root whose dpkg status file is written here, so that it can
// hold what dpkg-deb would refuse to build.
struct Deb {
  std::string name, version, arch, summary, maintainer;
  std::string status = "install ok installed";
};

std::string make_deb_root(const tio::TempDir &t, const std::vector<Deb> &pkgs,
                          const std::string &name = "root") {
  const std::string root = t / name;
  for (const char *d : {"", "/etc", "/var", "/var/lib", "/var/lib/dpkg", "/var/lib/dpkg/updates"})
    mkdir((root + d).c_str(), 0755);
  std::string st;
  for (const Deb &p : pkgs)
    st += "Package: " + p.name + "\nStatus: " + p.status +
          "\nPriority: optional\nMaintainer: " + p.maintainer + "\nArchitecture: " + p.arch +
          "\nVersion: " + p.version + "\nInstalled-Size: 12\nDescription: " + p.summary +
          "\n more text\n\n";
  tio::write_file(root + "/var/lib/dpkg/status", st);
  return root;
}

// Each package's fields as the database holds them at a scan, as bytes.
std::map<std::string, std::string> db_packages(const PgServer &pg, const std::string &id,
                                               int scan) {
  const std::string s = std::to_string(scan);
  const std::string out = pg.query(
      "SELECT name || ' ' || concat_ws(' ', "
      "encode(coalesce(convert_to(summary, 'UTF8'), summary_bytes), 'hex'), "
      "encode(coalesce(convert_to(supplier, 'UTF8'), supplier_bytes), 'hex'), "
      "epoch, version, release, arch, state) FROM packages WHERE host_id = '" +
          id + "' AND valid_from <= " + s + " AND (valid_to IS NULL OR valid_to > " + s + ")",
      "fleet");
  std::map<std::string, std::string> by;
  for (size_t at = 0; at < out.size();) {
    size_t nl = out.find('\n', at);
    if (nl == std::string::npos) nl = out.size();
    const std::string line = out.substr(at, nl - at);
    by[line.substr(0, line.find(' '))] = line.substr(line.find(' ') + 1);
    at = nl + 1;
  }
  return by;
}

std::string hx(const std::string &s) { return hexs(s.data(), s.size()); }

TEST(PushHostile, PackagesOfTheFullListingWithTenKilobyteAndNonUtf8FieldsRoundTrip) {
  Fleet f;
  ASSERT_TRUE(f.ready);
  tio::TempDir t("ssinv-push");
  const std::string kLong(10240, 'L');
  const std::string odd = "say \"hi\" \\ \x01\x7f tab\there \xff\xfe end";
  std::vector<Deb> debs = {
      {"hostile", "1:2.0+dfsg~rc1-3", "amd64", odd, "\"Q, R\" <q@example.org> \xe9"},
      {"long", "2:0.9", "all", kLong, "U <u@example.org>"},
      {"plain", "4.5-6", "amd64", "plain", "P <p@example.org>"},
      {"gone", "1.0", "all", "removed", "G <g@example.org>", "deinstall ok config-files"},
  };
  const std::string root = make_deb_root(t, debs);
  Host h = make_host(t, 6);
  seed(h, 6, 5);
  ASSERT_TRUE(scan(h));
  std::vector<std::string> a = push_args(f.pg, h);
  a[8] = "dpkg";
  a.insert(a.end(), {"--root", root});
  HostResult r = ssinv(a);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(member(r.out, "packages.opened"), "3") << r.out;
  const std::string id = host_id_of(h);
  std::map<std::string, std::string> got = db_packages(f.pg, id, 1);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got["hostile"],
            hx(odd) + " " + hx(debs[0].maintainer) + " 1 2.0+dfsg~rc1 3 amd64 installed");
  EXPECT_EQ(got["long"], hx(kLong) + " " + hx(debs[1].maintainer) + " 2 0.9  all installed");
  EXPECT_EQ(got["plain"], hx("plain") + " " + hx(debs[2].maintainer) + "  4.5 6 amd64 installed");
  // An upgrade and a removal: one row opened, two closed.
  next_second();
  debs[2].version = "4.5-7";
  debs.erase(debs.begin() + 1);
  tio::write_file(t / "root/var/lib/dpkg/status", "");
  make_deb_root(t, debs);
  ASSERT_TRUE(scan(h));
  r = ssinv(a);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(member(r.out, "packages.opened"), "1") << r.out;
  EXPECT_EQ(member(r.out, "packages.closed"), "2") << r.out;
  got = db_packages(f.pg, id, 2);
  EXPECT_EQ(got.size(), 2u);
  EXPECT_EQ(got["plain"], hx("plain") + " " + hx(debs[1].maintainer) + "  4.5 7 amd64 installed");
  EXPECT_EQ(db_packages(f.pg, id, 1).size(), 3u);
}

// --- The host key.

std::string line_of(const std::string &cmd) {
  HostResult r = host_run({"timeout", "-s", "KILL", "30", "sh", "-c", cmd});
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

TEST(PushHostKey, MadeAtTheFirstPushKeptAfterAndNewForAnotherMachineId) {
  Fleet f;
  ASSERT_TRUE(f.ready);
  tio::TempDir t("ssinv-push");
  Host h = make_host(t, 8);
  seed(h, 8, 5);
  ASSERT_TRUE(scan(h));
  ASSERT_FALSE(tio::file_exists(h.state));
  HostResult r = ssinv(push_args(f.pg, h));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string key = h.state + "/orvphost.txt";
  struct stat st;
  ASSERT_EQ(lstat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(stat(h.state.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  const std::string id = host_id_of(h);
  EXPECT_EQ(tio::read_file(key), "format=1\nhost_id=" + id +
                                     "\nmachine_id=" + line_of("head -n1 /etc/machine-id") +
                                     "\nhost_name=" + line_of("hostname") + "\n");
  EXPECT_EQ(f.pg.query("SELECT host_name || ' ' || machine_id FROM hosts", "fleet"),
            line_of("hostname") + " " + line_of("head -n1 /etc/machine-id"));
  next_second();
  ASSERT_TRUE(scan(h));
  r = ssinv(push_args(f.pg, h));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(member(r.out, "host_id"), id);
  EXPECT_EQ(member(r.out, "scan"), "2");
  // A clone given a machine id of its own is a host of its own.
  std::string text = tio::read_file(key);
  text.replace(text.find("machine_id=") + 11, 32, std::string(32, '0'));
  tio::write_file(key, text);
  r = ssinv(push_args(f.pg, h));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(member(r.out, "host_id"), id);
  EXPECT_EQ(member(r.out, "scan"), "1");
  EXPECT_EQ(f.pg.query("SELECT count(*) FROM hosts", "fleet"), "2");
  // One that is not to be trusted is refused, and nothing is pushed.
  const std::string before = f.pg.query("SELECT count(*) FROM scans", "fleet");
  unlink(key.c_str());
  ASSERT_EQ(symlink("/etc/hostname", key.c_str()), 0);
  r = ssinv(push_args(f.pg, h));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("symbolic link"), std::string::npos) << r.err;
  unlink(key.c_str());
  tio::write_file(key, "format=1\nhost_id=not-a-uuid\n");
  chmod(key.c_str(), 0600);
  r = ssinv(push_args(f.pg, h));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("is not a host key"), std::string::npos) << r.err;
  EXPECT_EQ(f.pg.query("SELECT count(*) FROM scans", "fleet"), before);
}

// --- The fleet questions of the README, each as the README gives it.

const char kHostsWithPackage[] = R"(SELECT h.host_name, p.version, p.release
FROM packages p JOIN hosts h USING (host_id)
WHERE p.valid_to IS NULL AND p.name = :'name' AND p.version = :'version'
ORDER BY 1;)";

const char kWhereIsFile[] = R"(SELECT h.host_name, f.file_path || f.file_name AS file
FROM files f JOIN hosts h USING (host_id)
WHERE f.file_sha256 = :'sha256' AND f.valid_to IS NULL
ORDER BY 1, 2;)";

const char kChangedSince[] = R"(WITH since AS (
  SELECT host_id, max(scan) AS scan FROM scans
  WHERE scan_start <= :'since' GROUP BY host_id)
SELECT h.host_name, f.file_path || f.file_name AS file,
       CASE WHEN f.valid_from > s.scan THEN 'new' ELSE 'gone' END AS change
FROM files f JOIN since s USING (host_id) JOIN hosts h USING (host_id)
WHERE h.host_name LIKE 'web-%' AND (f.valid_from > s.scan OR f.valid_to > s.scan)
ORDER BY 1, 2, 3;)";

const char kSilentHosts[] = R"(SELECT host_name, host_id, last_scan_start FROM hosts
WHERE last_scan_start < now() - interval '2 days'
ORDER BY last_scan_start;)";

const char kStateAtScan[] = R"(SELECT file_path, file_name, file_size, file_md5, file_sha256
FROM files
WHERE host_id = :'host' AND valid_from <= :scan AND (valid_to IS NULL OR valid_to > :scan)
ORDER BY 1, 2;)";

const char kChangedBetween[] = R"(SELECT file_path || file_name AS file,
       CASE WHEN valid_from > :from THEN 'new' ELSE 'gone' END AS change
FROM files
WHERE host_id = :'host'
  AND (valid_from > :from AND valid_from <= :to OR valid_to > :from AND valid_to <= :to)
ORDER BY 1, 2;)";

// The query with psql's variables, as the README runs it; its rows.
std::vector<std::string> ask(const PgServer &pg, const tio::TempDir &t, const char *sql,
                             const std::vector<std::string> &vars) {
  tio::write_file(t / "q.sql", sql);
  std::vector<std::string> argv = {"timeout",
                                   "-s",
                                   "KILL",
                                   "60",
                                   "/usr/lib/postgresql/15/bin/psql",
                                   "-X",
                                   "-At",
                                   "-v",
                                   "ON_ERROR_STOP=1",
                                   "-d",
                                   pg.conninfo("fleet"),
                                   "-f",
                                   t / "q.sql"};
  for (const std::string &v : vars) argv.insert(argv.end(), {"-v", v});
  HostResult r = host_run(argv);
  EXPECT_EQ(r.status, 0) << sql << ": " << r.err;
  std::vector<std::string> rows;
  for (size_t at = 0; at < r.out.size();) {
    const size_t nl = r.out.find('\n', at);
    rows.push_back(r.out.substr(at, nl - at));
    at = nl == std::string::npos ? r.out.size() : nl + 1;
  }
  return rows;
}

TEST(PushQuestions, TheReadmesFleetQueriesAnswerFromPushedScans) {
  const std::string readme = tio::read_file(SSINV_SOURCE_DIR "/README.md");
  for (const char *q : {kHostsWithPackage, kWhereIsFile, kChangedSince, kSilentHosts, kStateAtScan,
                        kChangedBetween})
    EXPECT_NE(readme.find(q), std::string::npos) << "README.md lacks:\n" << q;
  Fleet f;
  ASSERT_TRUE(f.ready);
  tio::TempDir t("ssinv-push");
  const char *names[] = {"web-01", "web-02", "db-01"};
  const char *openssl[] = {"3.0.11-1~deb12u2", "3.0.13-1~deb12u1", ""};
  std::vector<Host> hosts;
  std::vector<std::string> roots;
  for (int n = 0; n < 3; n++) {
    hosts.push_back(make_host(t, n));
    seed(hosts[n], n, 12);
    if (n < 2) put(hosts[n], n == 0 ? "a/hello" : "b/hello.txt", "hello\n");
    std::vector<Deb> debs = {{"zlib1g", "1:1.2.13.dfsg-1", "amd64", "zlib", "Z <z@example.org>"}};
    if (*openssl[n]) debs.push_back({"openssl", openssl[n], "amd64", "TLS", "O <o@example.org>"});
    roots.push_back(make_deb_root(t, debs, tio::numbered("root", n)));
  }
  auto push_round = [&] {
    for (int n = 0; n < 3; n++) {
      ASSERT_TRUE(scan(hosts[n]));
      std::vector<std::string> a = push_args(f.pg, hosts[n]);
      a[8] = "dpkg";
      a.insert(a.end(), {"--root", roots[n]});
      HostResult r = ssinv(a);
      ASSERT_EQ(r.status, 0) << r.err;
    }
  };
  push_round();
  next_second();
  const std::string since = f.pg.query("SELECT now()");
  next_second();
  const auto [opened, closed] = change(hosts[0], 0, 1);
  push_round();
  // The simulated hosts share this machine's name: the test names them.
  for (int n = 0; n < 3; n++)
    f.pg.query("UPDATE hosts SET host_name = '" + std::string(names[n]) + "' WHERE host_id = '" +
                   host_id_of(hosts[n]) + "'",
               "fleet");

  EXPECT_EQ(ask(f.pg, t, kHostsWithPackage, {"name=openssl", "version=3.0.11"}),
            (std::vector<std::string>{"web-01|3.0.11|1~deb12u2"}));
  EXPECT_EQ(ask(f.pg, t, kWhereIsFile, {"sha256=" + tio::sha256_hex("hello\n"s)}),
            (std::vector<std::string>{"web-01|" + hosts[0].tree + "/a/hello",
                                      "web-02|" + hosts[1].tree + "/b/hello.txt"}));
  std::vector<std::string> changed = ask(f.pg, t, kChangedSince, {"since=" + since});
  EXPECT_EQ(changed.size(), static_cast<size_t>(opened + closed));
  for (const std::string &row : changed) EXPECT_TRUE(row.starts_with("web-01|")) << row;
  EXPECT_EQ(ask(f.pg, t, kSilentHosts, {}), std::vector<std::string>{});
  f.pg.query(
      "UPDATE hosts SET last_scan_start = last_scan_start - interval '3 days' WHERE "
      "host_name = 'db-01'",
      "fleet");
  std::vector<std::string> silent = ask(f.pg, t, kSilentHosts, {});
  ASSERT_EQ(silent.size(), 1u);
  EXPECT_TRUE(silent[0].starts_with("db-01|" + host_id_of(hosts[2]) + "|")) << silent[0];
  const std::string host0 = "host=" + host_id_of(hosts[0]);
  EXPECT_EQ(ask(f.pg, t, kStateAtScan, {host0, "scan=1"}).size(), 13u);
  EXPECT_EQ(ask(f.pg, t, kStateAtScan, {host0, "scan=2"}).size(), 13u - closed + opened);
  std::vector<std::string> between = ask(f.pg, t, kChangedBetween, {host0, "from=1", "to=2"});
  EXPECT_EQ(between.size(), static_cast<size_t>(opened + closed));
  EXPECT_EQ(std::count_if(between.begin(), between.end(),
                          [](const std::string &r) { return r.ends_with("|new"); }),
            opened);
}

}  // namespace
