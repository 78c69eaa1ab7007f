/*
** test_cli_hostid.cpp: the host identity a scan records beside its
** reports (orvhscan.txt) and the outputs that carry it. The values are
** checked against hostname(1), /etc/machine-id, /etc/os-release read by
** sh(1) and sha256sum(1); JSON with the strict parser, SQLite through the
** library. A sidecar that no longer matches its report, a hostile one and
** one of another user are passed over with a warning; a link planted at
** its name by uid 65534 is refused. Every run of the command is bounded by
** timeout(1). Order: helpers, the scan's side, the readers' side, attacks.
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
#include <vector>

#include "support/fileio.h"
#include "support/host_run.h"
#include "support/json_strict.h"

namespace {

using namespace std::string_literals;

// Scans small trees with the command, checks the key=value sidecar left beside each report against
// what system tools say, then hands reports and altered sidecars to convert and diff. ssinv() and
// sh() start the processes, scan_tree() makes a report and its sidecar in one directory,
// side_values() turns the sidecar into a map and hosts_of() takes the identity back out of JSON.
// plain_json() supplies the output expected when a sidecar is refused; it needs one in place,
// since it reads it, removes it and writes it back. Each test works in its own temporary
// directory, so the tests share no files there.
constexpr uid_t kNobody = 65534;
constexpr const char kSide[] = "orvhscan.txt";

// The arguments go to the program as a vector with no shell between, so paths need no quoting
// here. timeout(1) passes on the command's own exit status, so the tests can tell 0 from 1; a run
// killed after 60 seconds shows up as another status.
HostResult ssinv(const std::vector<std::string> &args) {
  std::vector<std::string> argv = {"timeout", "-s", "KILL", "60", host_ssinv()};
  argv.insert(argv.end(), args.begin(), args.end());
  return host_run(argv);
}

// Removes one trailing newline, so that a line printed by a tool compares equal to a sidecar
// value. A failing command is reported but does not stop the test, and its output is still
// returned. The text is read by a shell, so callers pass paths through host_quote().
std::string sh(const std::string &cmd) {
  HostResult r = host_run({"timeout", "-s", "KILL", "30", "sh", "-c", cmd});
  EXPECT_EQ(r.status, 0) << cmd << ": " << r.err;
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

// Splits each line at its first '=', so a value may itself contain one, and skips lines without
// any. Escapes are left as they stand in the file.
std::map<std::string, std::string> side_values(const std::string &path) {
  std::map<std::string, std::string> kv;
  const std::string text = tio::read_file(path);
  for (size_t at = 0, nl; at < text.size(); at = nl + 1) {
    nl = text.find('\n', at);
    const std::string line = text.substr(at, nl - at);
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // A key that comes again is joined to the earlier value with a newline: report=A and then
    // report=B give "A\nB". A test that compares with a single value therefore also notices a
    // second line.
    std::string &v = kv[line.substr(0, eq)];
    v += (v.empty() ? "" : "\n") + line.substr(eq + 1);
  }
  return kv;
}

// A tree scanned into out (made 0700); the report's path.
std::string scan_tree(const tio::TempDir &t, const std::string &out,
                      const std::string &extra = "x") {
  // The tree is always t/tree, whatever out is. On a second call mkdir fails because the directory
  // exists, which is ignored, and both files are rewritten; two calls thus give two scans of the
  // same paths.
  const std::string tree = t / "tree";
  mkdir(tree.c_str(), 0755);
  tio::write_file(tree + "/a.txt", "a\n");
  tio::write_file(tree + "/b.txt", extra);
  mkdir(out.c_str(), 0700);
  HostResult s = ssinv({"scan", "--include", tree + "/", "--basic", "--out-dir", out});
  EXPECT_EQ(s.status, 0) << s.err;
  return out + "/orvfscan.mif";
}

using tio::as_attacker;

// Every JSON line's "host" object, or why one is missing.
std::vector<tjson::Value> hosts_of(const std::string &json, const std::string &key) {
  // The key must be on all lines or on none. An empty result passes here, so a caller that expects
  // an identity has to check the size itself.
  std::vector<tjson::Value> lines, out;
  std::string why;
  EXPECT_TRUE(tjson::parse_lines(json, lines, &why)) << why;
  for (const tjson::Value &l : lines) {
    const tjson::Value *h = l.get(key);
    if (h) out.push_back(*h);
  }
  EXPECT_TRUE(out.empty() || out.size() == lines.size()) << "some lines without " << key;
  return out;
}

// --- The scan's side.

TEST(HostSidecar, AScanRecordsThisHostAndEachReportsSizeAndSha256) {
  tio::TempDir t("ssinv-hostid");
  // The scan's start time must fall between two readings of the clock. The times are fixed-width
  // UTC text with the largest unit first, so comparing them as strings orders them in time; the
  // bounds are inclusive because all may fall in one second.
  const std::string before = sh("date -u +%Y-%m-%dT%H:%M:%SZ");
  const std::string report = scan_tree(t, t / "r");
  const std::string after = sh("date -u +%Y-%m-%dT%H:%M:%SZ");
  const std::string side = t / ("r/"s + kSide);
  struct stat st;
  // lstat does not follow a link, so a symbolic link at this name would fail the regular file
  // check below.
  ASSERT_EQ(lstat(side.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  std::map<std::string, std::string> kv = side_values(side);
  // operator[] gives an empty string for a missing key, so a value that was not recorded fails the
  // comparison instead of ending the test.
  EXPECT_EQ(kv["format"], "1");
  EXPECT_EQ(kv["host_name"], sh("hostname"));
  EXPECT_EQ(kv["machine_id"], sh("head -n1 /etc/machine-id"));
  EXPECT_EQ(kv["os_id"], sh(". /etc/os-release; printf %s \"$ID\""));
  EXPECT_EQ(kv["os_version_id"], sh(". /etc/os-release; printf %s \"$VERSION_ID\""));
  EXPECT_EQ(kv["os_pretty_name"], sh(". /etc/os-release; printf %s \"$PRETTY_NAME\""));
  EXPECT_GE(kv["scan_start"], before);
  EXPECT_LE(kv["scan_start"], after);
  EXPECT_EQ("ssinv " + kv["ssinv_version"], sh(host_quote(host_ssinv()) + " --version | head -n1"));
  // Reading from standard input keeps the file name out of sha256sum's output; cut then leaves the
  // bare digest. The report value is size, digest and file name, separated by single spaces.
  const std::string sum = sh("sha256sum < " + host_quote(report) + " | cut -d' ' -f1");
  const std::string size = sh("stat -c %s " + host_quote(report));
  EXPECT_EQ(kv["report"], size + " " + sum + " orvfscan.mif");
}

TEST(HostSidecar, ARootScanTakesTheRootsOwnIdentityReadInsideIt) {
  tio::TempDir t("ssinv-hostid");
  const std::string root = t / "root";
  // mkdir makes one level at a time, so parents come before children, and the empty string makes
  // the root itself.
  for (const char *d : {"", "/etc", "/usr", "/usr/lib", "/var", "/var/lib", "/var/lib/dpkg",
                        "/var/lib/dpkg/info", "/var/lib/dpkg/updates", "/var/lib/dbus"})
    mkdir((root + d).c_str(), 0755);
  // A dpkg database with one installed package, which gives the scan with --packages dpkg
  // something to read.
  tio::write_file(root + "/var/lib/dpkg/status",
                  "Package: guest\nStatus: install ok installed\nVersion: 1.0\n"
                  "Architecture: all\nMaintainer: a <a@b>\nDescription: d\n\n");
  tio::write_file(root + "/etc/hostname", "guest-01\n");
  tio::write_file(root + "/var/lib/dbus/machine-id", "0123456789abcdef0123456789abcdef\n");
  // Absolute and relative links resolve inside the root, as its own
  // system would resolve them, never to this machine's files.
  ASSERT_EQ(symlink("/var/lib/dbus/machine-id", (root + "/etc/machine-id").c_str()), 0);
  // The file holds PRETTY_NAME="Guest \"OS\" 3" with its backslashes; the sidecar is expected to
  // hold the value with the quoting undone, as a shell would read it.
  tio::write_file(root + "/usr/lib/os-release",
                  "ID=guestos\nVERSION_ID=\"3.19\"\nPRETTY_NAME=\"Guest \\\"OS\\\" 3\"\n");
  ASSERT_EQ(symlink("../usr/lib/os-release", (root + "/etc/os-release").c_str()), 0);
  const std::string out = t / "out";
  mkdir(out.c_str(), 0700);
  HostResult s = ssinv({"scan", "--root", root, "--packages", "dpkg", "--out-dir", out});
  ASSERT_EQ(s.status, 0) << s.err;
  std::map<std::string, std::string> kv = side_values(out + "/" + kSide);
  EXPECT_EQ(kv["host_name"], "guest-01");
  EXPECT_EQ(kv["machine_id"], "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(kv["os_id"], "guestos");
  EXPECT_EQ(kv["os_version_id"], "3.19");
  EXPECT_EQ(kv["os_pretty_name"], "Guest \"OS\" 3");
  EXPECT_NE(kv["report"].find(" orvrscan.mif"), std::string::npos) << kv["report"];

  // A link that leads out of the root reads nothing of this machine.
  unlink((root + "/etc/machine-id").c_str());
  // Has enough ".." steps to climb past the root from its etc directory. If they are stopped at
  // the root instead, the path leads back to this very link, and there is no id to read.
  ASSERT_EQ(symlink("../../../../../../../../etc/machine-id", (root + "/etc/machine-id").c_str()),
            0);
  unlink((root + "/etc/hostname").c_str());
  // This absolute path exists on the running machine but not inside the root, so a name in the
  // sidecar would have come from the wrong system.
  ASSERT_EQ(symlink("/proc/sys/kernel/hostname", (root + "/etc/hostname").c_str()), 0);
  s = ssinv({"scan", "--root", root, "--packages", "dpkg", "--out-dir", out});
  ASSERT_EQ(s.status, 0) << s.err;
  kv = side_values(out + "/" + kSide);
  // count() does not insert the key, so it tells a key that is absent from one recorded with an
  // empty value.
  EXPECT_EQ(kv.count("machine_id"), 0u) << kv["machine_id"];
  EXPECT_EQ(kv.count("host_name"), 0u) << kv["host_name"];
}

TEST(HostSidecar, AFailedScanLeavesNoSidecarClaimingItsReports) {
  tio::TempDir t("ssinv-hostid");
  const std::string root = t / "root", out = t / "out";
  for (const char *d : {"", "/var", "/var/lib", "/var/lib/dpkg", "/var/lib/dpkg/info",
                        "/var/lib/dpkg/updates"})
    mkdir((root + d).c_str(), 0755);
  mkdir(out.c_str(), 0700);
  const std::string status = root + "/var/lib/dpkg/status";
  tio::write_file(status, "Package: guest\nStatus: install ok installed\nVersion: 1.0\n\n");
  HostResult s = ssinv({"scan", "--root", root, "--packages", "dpkg", "--out-dir", out});
  ASSERT_EQ(s.status, 0) << s.err;
  // There has to be a sidecar from a good run first; otherwise its absence after the failing run
  // would prove nothing.
  ASSERT_TRUE(tio::file_exists(out + "/" + kSide));
  // dpkg-query refuses the database: the run fails and writes no report.
  tio::write_file(status, "Package: guest\nnot a field\n");
  // Uses the same output directory, so the sidecar of the first run is there to be removed.
  s = ssinv({"scan", "--root", root, "--packages", "dpkg", "--out-dir", out});
  EXPECT_EQ(s.status, 1) << s.err;
  EXPECT_FALSE(tio::file_exists(out + "/orvrscan.mif"));
  EXPECT_FALSE(tio::file_exists(out + "/" + kSide));
}

// --- The readers' side.

TEST(HostSidecar, ConvertAndDiffCarryTheIdentityOfTheirOwnScan) {
  tio::TempDir t("ssinv-hostid");
  const std::string old_report = scan_tree(t, t / "old", "first\n");
  sleep(1);  // two scans, two start times
  const std::string new_report = scan_tree(t, t / "new", "second, longer\n");
  std::map<std::string, std::string> o = side_values(t / ("old/"s + kSide)),
                                      n = side_values(t / ("new/"s + kSide));
  // Both scans run on one host, so the start time is what tells the two identities apart. If it
  // were equal, the checks below could not notice a report given the other's sidecar.
  ASSERT_NE(o["scan_start"], n["scan_start"]);

  HostResult j = ssinv({"convert", new_report, "--to", "json"});
  ASSERT_EQ(j.status, 0) << j.err;
  EXPECT_EQ(j.err, "");
  const std::vector<tjson::Value> hosts = hosts_of(j.out, "host");
  ASSERT_EQ(hosts.size(), 2u);
  for (const tjson::Value &h : hosts) {
    EXPECT_EQ(h.str("name"), n["host_name"]);
    EXPECT_EQ(h.str("machine_id"), n["machine_id"]);
    EXPECT_EQ(h.str("scan_start"), n["scan_start"]);
    // Must be fatal, as the next lines dereference the pointer.
    ASSERT_NE(h.get("os"), nullptr);
    EXPECT_EQ(h.get("os")->str("id"), n["os_id"]);
    EXPECT_EQ(h.get("os")->str("version_id"), n["os_version_id"]);
    EXPECT_EQ(h.get("os")->str("pretty_name"), n["os_pretty_name"]);
  }

  const std::string db = t / "inv.db";
  // The old report goes in first and --append keeps its rows when the new one is added, so
  // ordering by scan puts the old scan's files first.
  for (const std::string &r : {old_report, new_report}) {
    HostResult q = ssinv({"convert", r, "--to", "sqlite", "--output", db, "--append"});
    ASSERT_EQ(q.status, 0) << q.err;
  }
  sqlite3 *h = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt *st = nullptr;
  // The join on scan ties each file to the host row of its own scan. A mixed-up link would show in
  // the start time, the one column sure to differ between the two.
  ASSERT_EQ(sqlite3_prepare_v2(h,
                               "SELECT f.File_Name, h.host_name, h.machine_id, h.os_id, "
                               "h.scan_start, h.scan_start_epoch FROM files f JOIN hosts h "
                               "USING (scan) ORDER BY f.scan, f.File_Name",
                               -1, &st, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(h);
  std::vector<std::string> got;
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::string row;
    for (int c = 0; c < 6; c++) {
      const unsigned char *v = sqlite3_column_text(st, c);
      // sqlite3_column_text returns a null pointer for an SQL NULL, which must not reach the
      // std::string constructor. The integer epoch comes back as decimal text, ready to compare
      // with the output of date.
      row += (c ? "|" : "") + std::string(v ? reinterpret_cast<const char *>(v) : "NULL");
    }
    got.push_back(row);
  }
  // The statement is finalized first, because sqlite3_close refuses to close a connection that
  // still has one.
  sqlite3_finalize(st);
  sqlite3_close(h);
  // Builds a row in the column order of the query, with the epoch worked out by date(1) from the
  // recorded start time. The map is not const because operator[] may insert.
  auto want = [](const std::string &file, std::map<std::string, std::string> &kv) {
    return file + "|" + kv["host_name"] + "|" + kv["machine_id"] + "|" + kv["os_id"] + "|" +
           kv["scan_start"] + "|" + sh("date -u -d " + kv["scan_start"] + " +%s");
  };
  const std::vector<std::string> expect = {want("a.txt", o), want("b.txt", o), want("a.txt", n),
                                           want("b.txt", n)};
  EXPECT_EQ(got, expect);

  HostResult d = ssinv({"diff", "--json", old_report, new_report});
  // Status 1 means that differences were found, which is the expected result here.
  ASSERT_EQ(d.status, 1) << d.err;
  const std::vector<tjson::Value> olds = hosts_of(d.out, "old_host"),
                                  news = hosts_of(d.out, "new_host");
  ASSERT_EQ(olds.size(), 2u) << d.out;  // b.txt grew, both were touched
  ASSERT_EQ(news.size(), 2u) << d.out;
  EXPECT_EQ(olds[0].str("scan_start"), o["scan_start"]);
  EXPECT_EQ(news[0].str("scan_start"), n["scan_start"]);
  EXPECT_EQ(news[0].str("machine_id"), n["machine_id"]);
}

// The output without a sidecar, to compare with one that is passed over.
std::string plain_json(const std::string &report) {
  // Keeps everything up to and including the last slash, so r/orvfscan.mif becomes r/orvhscan.txt.
  const std::string side = report.substr(0, report.rfind('/') + 1) + kSide;
  const std::string kept = tio::read_file(side);
  unlink(side.c_str());
  HostResult r = ssinv({"convert", report, "--to", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  tio::write_file(side, kept);
  // The file was created anew, so it is given back the 0600 mode that the scan had set.
  chmod(side.c_str(), 0600);
  return r.out;
}

TEST(HostSidecar, AReportChangedAfterTheScanIsNotVouchedFor) {
  tio::TempDir t("ssinv-hostid");
  const std::string report = scan_tree(t, t / "r");
  const std::string text = tio::read_file(report);
  const size_t at = text.find("\"b.txt\"");
  ASSERT_NE(at, std::string::npos);
  struct Case {
    const char *what, *message;
    std::string edited;
  };
  // The quoted name "b.txt" takes 7 bytes, quotes included. "c.txt" takes 7 as well, so the size
  // still agrees and the digest alone gives the edit away; "bb.txt" takes 8, so the report is one
  // byte longer than recorded.
  const Case cases[] = {
      {"the same size", "SHA-256", text.substr(0, at) + "\"c.txt\"" + text.substr(at + 7)},
      {"another size", "bytes, the report has",
       text.substr(0, at) + "\"bb.txt\"" + text.substr(at + 7)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    tio::write_file(report, c.edited);
    // Taken after the edit, since the output without a sidecar must also show the changed name.
    const std::string plain = plain_json(report);
    HostResult r = ssinv({"convert", report, "--to", "json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("its host identity is not used"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out == plain) << "the output is not the one without a sidecar";
    EXPECT_EQ(r.out.find("\"host\""), std::string::npos);
  }
}

// text with the line that starts with key replaced by line.
std::string with_line(const std::string &text, const std::string &key, const std::string &line) {
  // This is the first occurrence of key, so key must not appear earlier inside another line. The
  // line's own newline is kept, and the replacement is passed without one.
  const size_t at = text.find(key);
  EXPECT_NE(at, std::string::npos) << key;
  if (at == std::string::npos) return text;
  return text.substr(0, at) + line + text.substr(text.find('\n', at));
}

TEST(HostSidecar, HostileSidecarsAreRefusedWithTheirLine) {
  tio::TempDir t("ssinv-hostid");
  const std::string report = scan_tree(t, t / "r");
  const std::string side = t / ("r/"s + kSide);
  const std::string good = tio::read_file(side);
  const size_t rline = good.find("report=");
  ASSERT_NE(rline, std::string::npos);
  // head is everything before the first report line and tail is the rest. Lines put between them
  // leave the report entry intact, so it is not the reason for the refusal.
  const std::string head = good.substr(0, rline), tail = good.substr(rline);
  const std::string plain = plain_json(report);
  struct Case {
    const char *what;
    std::string text;
    const char *message;
  };
  // Some texts break more than one rule, and the expected message fixes which one is reported. The
  // 5000-byte host_name line also repeats a key, yet its length is named; the 70000 '#' bytes also
  // form one overlong line, yet the file size is named. The NUL case needs the s suffix, because a
  // plain literal would end at that byte.
  const Case cases[] = {
      {"a huge line", head + "host_name=" + std::string(5000, 'h') + "\n" + tail,
       "longer than 4096 bytes"},
      {"a huge file", head + tail + std::string(70000, '#'), "larger than 65536 bytes"},
      {"too many lines", head + tail + [] {
         std::string s;
         // 80 lines on top of the good ones pass the limit of 64, while each line is short and
         // each key is new.
         for (int i = 0; i < 80; i++) s += "extra_" + std::to_string(i) + "=1\n";
         return s;
       }(),
       "more than 64 lines"},
      {"a NUL", head + "host_name=a\0b\n"s + tail, "a control byte"},
      {"not UTF-8", head + "host_name=caf\xe9\n" + tail, "not UTF-8"},
      {"a bad key", "format=1\nHost Name=x\n" + tail, "not key=value"},
      {"a key given twice", head + "machine_id=0\n" + tail, "given twice"},
      {"an escaped NUL", with_line(head, "host_name=", "host_name=a\\x00") + tail, "escaped NUL"},
      {"a stray backslash", with_line(head, "host_name=", "host_name=a\\q") + tail, "backslash"},
      {"no format line", good.substr(good.find('\n') + 1), "format=1"},
      {"another format", "format=2\n" + good.substr(good.find('\n') + 1), "format=1"},
      {"a cut last line", good.substr(0, good.size() - 1), "no last newline"},
      {"a bad time", with_line(head, "scan_start=", "scan_start=yesterday") + tail,
       "scan_start is not"},
      {"a report name with a slash", head + tail.substr(0, tail.rfind(' ') + 1) + "../x\n",
       "not a file name"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    tio::write_file(side, c.text);
    HostResult r = ssinv({"convert", report, "--to", "json"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The warning must name the sidecar by its path, so that the user knows which file was passed
    // over.
    EXPECT_NE(r.err.find(side + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(r.out == plain) << "the output is not the one without a sidecar";
  }
  // The good one again, with its escapes, is taken.
  tio::write_file(side, head + tail);
  // Shows that the refusals above came from the texts, since the same path with its first content
  // is accepted without a warning.
  HostResult r = ssinv({"convert", report, "--to", "json"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(hosts_of(r.out, "host").size(), 2u);
}

// --- Attacks.

TEST(HostSidecar, ALinkPlantedAtItsNameIsRefusedLikeAReport) {
  tio::TempDir t("ssinv-hostid");
  // The other uid has to pass through this directory to reach the shared one.
  chmod(t.path().c_str(), 0755);
  const std::string shared = t / "shared";
  mkdir(shared.c_str(), 0700);
  // Set with chmod because the umask would cut bits from the mode given to mkdir. The directory is
  // then like /tmp: everyone may create names, and the sticky bit limits who may remove them.
  chmod(shared.c_str(), 01777);
  const std::string victim = t / "victim";
  tio::write_file(victim, "root's secret\n");
  // The planting uid cannot open this file itself; only a scan that followed the link would write
  // to it.
  chmod(victim.c_str(), 0600);
  const std::string side = shared + "/" + kSide;
  ASSERT_EQ(as_attacker([&] { return symlink(victim.c_str(), side.c_str()); }), 0);
  const std::string tree = t / "tree";
  mkdir(tree.c_str(), 0755);
  tio::write_file(tree + "/a.txt", "a\n");
  HostResult s = ssinv({"scan", "--include", tree + "/", "--basic", "--out-dir", shared});
  EXPECT_EQ(s.status, 1) << s.err;
  EXPECT_NE(s.err.find(side + ": is a symbolic link"), std::string::npos) << s.err;
  EXPECT_NE(s.err.find("the host identity is not recorded"), std::string::npos) << s.err;
  EXPECT_EQ(tio::read_file(victim), "root's secret\n");
  struct stat st;
  ASSERT_EQ(lstat(side.c_str(), &st), 0);
  // The link is still there, so it was neither followed nor replaced.
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  // A reader passes over the link, and a sidecar of the attacker's own.
  HostResult r = ssinv({"convert", shared + "/orvfscan.mif", "--to", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("is a symbolic link"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("\"host\""), std::string::npos);
  const std::string own = t / "own";
  scan_tree(t, own);
  // The sidecar's text still matches its report, so its owner is the only ground for passing it
  // over. Giving a file to another uid takes root.
  chown((own + "/" + kSide).c_str(), kNobody, kNobody);
  r = ssinv({"convert", own + "/orvfscan.mif", "--to", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("belongs to uid 65534"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("\"host\""), std::string::npos);
}

}  // namespace
