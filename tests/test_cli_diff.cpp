/*
** test_cli_diff.cpp: "ssinv diff" on pairs of reports. File lists come from
** scans of a real tree that the test then changes (a file added, one
** removed, one chmod-ed, one given to another owner, one rewritten with the
** same size, one only read); what each difference must say is worked out
** from stat, the user database and independent checksums. Package reports
** come from private RPM databases with packages removed, upgraded and
** installed (two versions of one name too); signature reports from scans
** with a signature list. A larger report written by the library checks the
** re-reading of old rows. Then refusals and exit statuses. Order: helpers,
** the file-list pair, its tests, packages, signatures, the larger pair,
** the refusals.
*/
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "mifread.h"
#include "ssinv/ssio.h"
#include "support/fileio.h"
#include "support/host_run.h"
#include "support/json_strict.h"
#include "support/reports_util.h"
#include "support/rpmdb.h"
#include "support/walker_tree.h"

namespace {

using Lines = std::multiset<std::string>;

// A multiset ignores the order of the lines but keeps repeats, so a difference reported twice does
// not compare equal to one reported once. A last line without a line feed is kept, and a line feed
// at the end adds no empty line.
Lines lines_of(const std::string &text) {
  Lines out;
  for (size_t at = 0; at < text.size();) {
    const size_t nl = text.find('\n', at);
    out.insert(text.substr(at, nl - at));
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  return out;
}

// Puts the program and its subcommand in front of the arguments. The tests rely on three exit
// statuses, as with diff itself: 0 for no differences, 1 for some, 2 for trouble.
HostResult diff(std::vector<std::string> args) {
  args.insert(args.begin(), {host_ssinv(), "diff"});
  return host_run(args);
}

// The report's form of a time (local, whole seconds).
std::string time_text(time_t t) {
  // The fraction is fixed text, since the report holds whole seconds. The result is 26 characters,
  // such as 2024-01-02-03.04.05.000000, and fits the buffer with its closing zero.
  struct tm tm;
  char buf[32];
  localtime_r(&t, &tm);
  strftime(buf, sizeof buf, "%Y-%m-%d-%H.%M.%S.000000", &tm);
  return buf;
}

// Walks the nine permission bits from the owner's read bit down, so 0600 gives rw------- and 0755
// gives rwxr-xr-x. Set-id and sticky bits leave no trace in this form.
std::string perms_text(mode_t m) {
  std::string s;
  const char *rwx = "rwxrwxrwx";
  for (int i = 0; i < 9; i++) s += (m & (0400 >> i)) ? rwx[i] : '-';
  return s;
}

// An id without an entry in the user database is shown as its number. The entry belongs to the C
// library and may be overwritten by the next lookup, so the name is returned as a copy.
std::string user_name(uid_t u) {
  const passwd *p = getpwuid(u);
  return p ? p->pw_name : std::to_string(u);
}

std::string group_name(gid_t g) {
  const group *p = getgrgid(g);
  return p ? p->gr_name : std::to_string(g);
}

// EXPECT is used because an ASSERT can stand only in a function that returns void. After a failed
// stat the caller gets a zeroed structure and the test goes on, already marked as failed.
struct stat stat_of(const std::string &path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

// The first element is the access time and the second the modification time. The call itself moves
// the change time to the present, and that one cannot be set, which is why the fixtures wait for a
// later second.
void set_times(const std::string &path, time_t atime, time_t mtime) {
  const struct timespec ts[2] = {{atime, 0}, {mtime, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, 0), 0) << path;
}

// Rewrites a file in place, keeping its size.
void rewrite(const std::string &path, const std::string &text) {
  // Opened without O_TRUNC, so the size stays the same as long as the new text is as long as the
  // old. A shorter text would leave the old tail in place.
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
}

// A tree scanned once, changed, and scanned again.
class FileListPair : public ::testing::Test {
 protected:
  // A name with something for each rule of escaping: a space, a tab, a backslash, a control byte,
  // a two-byte UTF-8 letter and DEL. The final x is no hex digit, so it ends the escape before it.
  static constexpr const char *odd = "new file\twith\\odd\x01\xc3\xa9\x7fx";

  // The order matters: set the times, record them, scan, wait, change the files, record again,
  // scan again. The recorded stats are what the expected lines are made of, so each must be taken
  // with the tree in the state its scan sees.
  void SetUp() override {
    root = t / "tree/";
    mkdir(root.c_str(), 0755);
    for (const char *n : {"gone.txt", "mode.txt", "owner.txt", "same.txt", "read.txt", "kept.txt"})
      tio::write_file(root + n, std::string("text of ") + n);
    // A file left alone whose name needs escaping. It must not show up in the output, so a name
    // read back wrongly from one of the reports would be noticed.
    tio::write_file(root + "we ird\\name", "kept too");
    // Old access and modification times: reading a file then moves its
    // access time (relatime), and a rewrite its modification time.
    for (const std::string &n : host_list(root)) set_times(root + n, 978307200, 1009843200);
    // Taken after the times were set, which moved every change time, so none of those is later
    // than this second. Once the clock has passed it, later changes give other values in the
    // report's whole seconds.
    const time_t set_up = time(nullptr);
    for (const std::string &n : host_list(root)) before[n] = stat_of(root + n);
    scan(t / "old", {"--md5", "--crc32", "--quick"});
    // The changes fall in a later second, so their change times differ.
    for (int i = 0; i < 30 && time(nullptr) <= set_up; i++) usleep(50000);
    // The wait above lasts at most about a second and a half, 30 turns of 50 ms. If the clock has
    // not moved on by then the set-up fails here, rather than letting the change times come out
    // equal.
    ASSERT_GT(time(nullptr), set_up);
    ASSERT_EQ(unlink((root + "gone.txt").c_str()), 0);
    ASSERT_EQ(chmod((root + "mode.txt").c_str(), 0600), 0);
    // Giving a file to another owner needs privilege, so without it the set-up stops here and the
    // tests of this fixture fail.
    ASSERT_EQ(chown((root + "owner.txt").c_str(), 65534, 65534), 0);
    rewrite(root + "same.txt", "TEXT OF same.txt");
    // The read is a change in its own right: it can move the access time of read.txt and leaves
    // its other times alone.
    EXPECT_EQ(tio::read_file(root + "read.txt"), "text of read.txt");
    tio::write_file(root + odd, "new");
    for (const std::string &n : host_list(root)) after[n] = stat_of(root + n);
    scan(t / "new", {"--md5", "--crc32", "--quick"});
  }

  void scan(const std::string &out, std::vector<std::string> extra) {
    mkdir(out.c_str(), 0755);
    std::vector<std::string> args = {host_ssinv(), "scan",      "--include", root,
                                     "--basic",    "--out-dir", out};
    args.insert(args.end(), extra.begin(), extra.end());
    HostResult r = host_run(args);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // Tells whether this file system recorded the read. The change time must be the same too, so
  // that the access time is the one difference the file can show.
  bool atime_moved() const {
    return before.at("read.txt").st_atime != after.at("read.txt").st_atime &&
           before.at("read.txt").st_ctime == after.at("read.txt").st_ctime;
  }

  // Two spaces come before each change, so several can follow a name on one line, as in "  perms
  // rw-r--r-- -> rw-------".
  std::string change(const std::string &label, const std::string &o, const std::string &n) {
    return "  " + label + " " + o + " -> " + n;
  }
  std::string ctime_change(const std::string &name) {
    return change("ctime", time_text(before[name].st_ctime), time_text(after[name].st_ctime));
  }

  // The differences the changes make, as the text output must give them.
  Lines expected(bool with_md5) {
    // Both texts are 16 bytes long, so the rewritten file must show new times and checksums but no
    // size. Read and untouched files have no line at all, because access times are not compared by
    // default.
    const std::string same_old = "text of same.txt", same_new = "TEXT OF same.txt";
    std::string same =
        "~ " + root + "same.txt" +
        change("mtime", time_text(before["same.txt"].st_mtime),
               time_text(after["same.txt"].st_mtime)) +
        ctime_change("same.txt") +
        change("c32", walker_test::crc32_hex(same_old), walker_test::crc32_hex(same_new)) +
        change("q32", walker_test::crc32_hex(same_old), walker_test::crc32_hex(same_new));
    // Left out when one of the reports was made without MD5, since there is then no pair of values
    // to compare.
    if (with_md5)
      same += change("md5", walker_test::md5_hex(same_old), walker_test::md5_hex(same_new));
    // Names appear escaped: a space as a backslash and a space, a tab as \t, other control bytes
    // as three octal digits, while the UTF-8 letter stays as it is. The old owner is the user
    // running the test, who created the files.
    return {
        "- " + root + "gone.txt",
        "~ " + root + "mode.txt" + ctime_change("mode.txt") +
            change("perms", perms_text(before["mode.txt"].st_mode), "rw-------"),
        "~ " + root + "owner.txt" + ctime_change("owner.txt") +
            change("owner", user_name(geteuid()), user_name(65534)) +
            change("group", group_name(getegid()), group_name(65534)),
        same,
        "+ " + root + "new\\ file\\twith\\\\odd\\001\xc3\xa9\\177x",
    };
  }

  tio::TempDir t;
  std::string root;
  // Keyed by the name below the root. The word struct is needed because the function stat hides
  // the type of that name. Looking up with [] adds a zeroed entry for a misspelt name, while at()
  // throws.
  std::map<std::string, struct stat> before, after;
};

TEST_F(FileListPair, EveryDifferenceOnceAndNothingElse) {
  HostResult r = diff({t / "old/orvfscan.mif", t / "new/orvfscan.mif"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(lines_of(r.out), expected(true)) << r.out;
  // The counts go to standard error, so standard output holds nothing but the differences. One
  // added, one removed and three changed match the five expected lines.
  EXPECT_EQ(r.err, "files: 1 added, 1 removed, 3 changed\n");
}

TEST_F(FileListPair, AccessTimeCountsOnlyWhenAsked) {
  if (!atime_moved()) GTEST_SKIP() << "reading did not move the access time here (noatime?)";
  HostResult r = diff({"--atime", t / "old/orvfscan.mif", t / "new/orvfscan.mif"});
  EXPECT_EQ(r.status, 1) << r.err;
  // One line is added to the usual ones and nothing else. A file that was merely scanned must not
  // show a new access time, though the scans had checksums to work out.
  Lines want = expected(true);
  want.insert("~ " + root + "read.txt" +
              change("atime", time_text(before["read.txt"].st_atime),
                     time_text(after["read.txt"].st_atime)));
  EXPECT_EQ(lines_of(r.out), want) << r.out;
}

// Escaped as ls -b escapes the same name, an independent implementation.
TEST_F(FileListPair, NamesAreEscapedAsLsDoes) {
  // The UTF-8 locale makes ls print the two-byte letter as it is. In the plain C locale it would
  // be escaped in octal and the names could not match.
  HostResult ls = host_run({"ls", "-b", root}, {"", {"LC_ALL=C.UTF-8"}});
  ASSERT_EQ(ls.status, 0) << ls.err;
  HostResult r = diff({"--only", "added", t / "old/orvfscan.mif", t / "new/orvfscan.mif"});
  EXPECT_EQ(r.status, 1);
  const Lines names = lines_of(ls.out);
  // Cuts the name out of the single line: two characters of mark and space and the root in front,
  // one line feed behind, hence the 3 in the length. This holds as long as the root itself needs
  // no escaping.
  const std::string shown = r.out.substr(2 + root.size(), r.out.size() - 3 - root.size());
  EXPECT_TRUE(names.count(shown)) << shown << "\n" << ls.out;
}

TEST_F(FileListPair, AChecksumInOneReportOnlyIsNotCompared) {
  // Scans the changed tree again without --md5. The other differences stay the same, so the
  // expected lines are those of the usual pair less the MD5 part.
  scan(t / "nomd5", {"--crc32", "--quick"});
  HostResult r = diff({t / "old/orvfscan.mif", t / "nomd5/orvfscan.mif"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(lines_of(r.out), expected(false)) << r.out;
  EXPECT_NE(r.err.find("with a checksum in one report only (not compared)"), std::string::npos)
      << r.err;
}

TEST_F(FileListPair, JsonLinesHoldTheExactValues) {
  HostResult r = diff({"--json", t / "old/orvfscan.mif", t / "new/orvfscan.mif"});
  EXPECT_EQ(r.status, 1) << r.err;
  std::vector<tjson::Value> rows;
  std::string why;
  ASSERT_TRUE(tjson::parse_lines(r.out, rows, &why)) << why << "\n" << r.out;
  ASSERT_EQ(rows.size(), 5u);
  // The pointers lead into the rows, so that vector must not grow or be moved while the map is in
  // use.
  std::map<std::string, const tjson::Value *> by_name;
  for (const tjson::Value &v : rows) {
    const tjson::Value *key = v.get("key");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->str("File_Path"), root);
    by_name[key->str("File_Name")] = &v;
  }
  // The key must be the raw name, not the escaped one of the text output. The check comes first
  // because [] on a missing name would add a null pointer, which the next line would follow.
  ASSERT_TRUE(by_name.count(odd));
  const tjson::Value &added = *by_name[odd];
  EXPECT_EQ(added.str("change"), "added");
  ASSERT_TRUE(added.get("new"));
  EXPECT_EQ(added.get("new")->get("File_Size")->type, tjson::Value::number);
  // Three is the length of the text "new". The strict parser keeps a number as text, so it is
  // compared as a string after its type was checked.
  EXPECT_EQ(added.get("new")->str("File_Size"), "3");
  EXPECT_EQ(added.get("new")->str("File_MD5"), walker_test::md5_hex("new"));

  ASSERT_TRUE(by_name.count("gone.txt"));
  EXPECT_EQ(by_name["gone.txt"]->str("change"), "removed");
  EXPECT_EQ(by_name["gone.txt"]->get("old")->str("File_Name"), "gone.txt");

  ASSERT_TRUE(by_name.count("mode.txt"));
  const tjson::Value *changes = by_name["mode.txt"]->get("changes");
  ASSERT_TRUE(changes);
  std::vector<std::string> attrs;
  for (const auto &m : changes->members) attrs.push_back(m.first);
  // A chmod moves the change time and nothing else besides the permissions. The list is compared
  // in order, so the attributes must come in the order of the report's columns.
  EXPECT_EQ(attrs, (std::vector<std::string>{"File_C_Time", "File_Perms"}));
  EXPECT_EQ(changes->get("File_Perms")->str("old"), perms_text(before["mode.txt"].st_mode));
  EXPECT_EQ(changes->get("File_Perms")->str("new"), "rw-------");

  const tjson::Value *owner = by_name.at("owner.txt")->get("changes")->get("File_Owner");
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->str("new"), user_name(65534));
  const tjson::Value *md5 = by_name.at("same.txt")->get("changes")->get("File_MD5");
  ASSERT_TRUE(md5);
  EXPECT_EQ(md5->str("old"), walker_test::md5_hex("text of same.txt"));
  EXPECT_EQ(md5->str("new"), walker_test::md5_hex("TEXT OF same.txt"));
}

TEST_F(FileListPair, OnlyFiltersAndSetsTheStatus) {
  // One filter with the marks its lines must begin with and the counts of the summary. A kind that
  // was not asked for is left out of the summary altogether, not shown as zero.
  struct Case {
    std::string only;
    std::vector<char> marks;
    std::string counts;
  };
  const std::vector<Case> cases = {
      {"added", {'+'}, "1 added"},
      {"installed", {'+'}, "1 added"},
      {"removed,changed", {'-', '~', '~', '~'}, "1 removed, 3 changed"},
      {"changed,added,removed", {'+', '-', '~', '~', '~'}, "1 added, 1 removed, 3 changed"},
  };
  for (const Case &c : cases) {
    HostResult r = diff({"--only=" + c.only, t / "old/orvfscan.mif", t / "new/orvfscan.mif"});
    EXPECT_EQ(r.status, 1) << c.only;
    std::vector<char> marks;
    for (const std::string &l : lines_of(r.out)) marks.push_back(l[0]);
    // Both lists are sorted before they are compared, so a case checks how many lines of each kind
    // there are and not their order.
    std::sort(marks.begin(), marks.end());
    std::vector<char> want = c.marks;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(marks, want) << c.only << "\n" << r.out;
    EXPECT_EQ(r.err, "files: " + c.counts + "\n") << c.only;
  }
  // Nothing of the kind asked for: status 0.
  ASSERT_EQ(unlink((root + odd).c_str()), 0);
  // A third scan, with the added file gone. Compared with the second it differs by that one
  // removal, so the status is 0 when additions and changes are asked for and 1 when removals are.
  scan(t / "less", {"--md5", "--crc32", "--quick"});
  HostResult none =
      diff({"--only", "added,changed", t / "new/orvfscan.mif", t / "less/orvfscan.mif"});
  EXPECT_EQ(none.status, 0) << none.out;
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "files: 0 added, 0 changed\n");
  EXPECT_EQ(diff({"--only", "removed", t / "new/orvfscan.mif", t / "less/orvfscan.mif"}).status, 1);
  // A report compared with itself has no differences. The summary is still written, now with all
  // three kinds because no filter was given.
  HostResult same = diff({t / "new/orvfscan.mif", t / "new/orvfscan.mif"});
  EXPECT_EQ(same.status, 0);
  EXPECT_EQ(same.out, "");
  EXPECT_EQ(same.err, "files: 0 added, 0 removed, 0 changed\n");
}

// The newer report may come through a pipe; the older one is read twice.
TEST_F(FileListPair, NewerReportFromAPipeOlderOneMustBeAFile) {
  const std::string o = host_quote(t / "old/orvfscan.mif"), n = host_quote(t / "new/orvfscan.mif");
  // A lone dash stands for standard input. The shell gives the status of the last command in a
  // pipeline, so the status checked is that of ssinv and not of cat.
  HostResult piped =
      host_run({"sh", "-c", "cat " + n + " | " + host_quote(host_ssinv()) + " diff " + o + " -"});
  EXPECT_EQ(piped.status, 1) << piped.err;
  EXPECT_EQ(lines_of(piped.out), expected(true));
  HostResult refused = host_run(
      {"sh", "-c", "cat " + o + " | " + host_quote(host_ssinv()) + " diff /dev/stdin " + n});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("must be a regular file"), std::string::npos) << refused.err;
}

// Output that cannot be written is trouble, as for diff and cmp.
TEST_F(FileListPair, UnwritableOutputGivesStatusTwo) {
  // Every write to /dev/full fails for lack of space. The pair has differences, which would
  // otherwise give status 1, so the 2 shows that the write error comes first.
  HostResult r =
      host_run({"sh", "-c",
                host_quote(host_ssinv()) + " diff " + host_quote(t / "old/orvfscan.mif") + " " +
                    host_quote(t / "new/orvfscan.mif") + " >/dev/full"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("standard output: cannot be written"), std::string::npos) << r.err;
}

// --- The set-id and sticky bits: files scanned with and without "Mode
// Bits", then u+s given to one and g+s taken from another.

class ModeBitsPair : public ::testing::Test {
 protected:
  // Scans each state of the tree twice, without and with --mode-bits, which makes four reports.
  // The tests can then pair any old one with any new one.
  void SetUp() override {
    root = t / "tree/";
    mkdir(root.c_str(), 0755);
    const std::pair<const char *, mode_t> files[] = {
        {"plain", 0755}, {"suid", 04755}, {"sgid", 02755}, {"sticky", 01644}, {"upper", 06644}};
    for (const auto &[name, mode] : files) {
      tio::write_file(root + name, name);
      // The mode is set after the contents are written, because writing to a file can clear its
      // set-id bits. chmod is also not subject to the umask.
      ASSERT_EQ(chmod((root + name).c_str(), mode), 0) << name;
    }
    const time_t set_up = time(nullptr);
    for (const char *n : {"plain", "sgid"}) before[n] = stat_of(root + n);
    scan("old", false);
    scan("old-bits", true);
    for (int i = 0; i < 30 && time(nullptr) <= set_up; i++) usleep(50000);
    ASSERT_GT(time(nullptr), set_up);
    ASSERT_EQ(chmod((root + "plain").c_str(), 04755), 0);
    ASSERT_EQ(chmod((root + "sgid").c_str(), 0755), 0);
    for (const char *n : {"plain", "sgid"}) after[n] = stat_of(root + n);
    scan("new", false);
    scan("new-bits", true);
  }

  void scan(const std::string &out, bool bits) {
    mkdir((t / out).c_str(), 0755);
    std::vector<std::string> args = {host_ssinv(), "scan",      "--include", root,
                                     "--basic",    "--out-dir", t / out};
    if (bits) args.push_back("--mode-bits");
    HostResult r = host_run(args);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::string report(const std::string &out) { return t / (out + "/orvfscan.mif"); }

  // The line of a file whose change time moved, and its permissions if given.
  std::string changed(const std::string &name, const std::string &perms = "") {
    // The last argument is appended as it is, so the caller gives its two leading spaces too. The
    // direction is old to new, which is why the reversed pair further down spells out its lines.
    return "~ " + root + name + "  ctime " + time_text(before[name].st_ctime) + " -> " +
           time_text(after[name].st_ctime) + perms;
  }
  // The report that has the bits is named first, whichever place it had on the command line.
  std::string warning(const std::string &with, const std::string &without) {
    return "ssinv: warning: " + report(with) +
           " shows the set-id and sticky bits in File_Perms (\"Mode Bits\"), " + report(without) +
           " does not: permissions are compared without them\n";
  }

  tio::TempDir t;
  std::string root;
  std::map<std::string, struct stat> before, after;
};

// Between two reports with the bits, a gained or lost set-id bit is a
// permission change; between two without, only the change time shows it.
TEST_F(ModeBitsPair, GainedAndLostSetIdBitsArePermissionChanges) {
  HostResult r = diff({report("old-bits"), report("new-bits")});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(lines_of(r.out), (Lines{changed("plain", "  perms rwxr-xr-x -> rwsr-xr-x"),
                                    changed("sgid", "  perms rwxr-sr-x -> rwxr-xr-x")}))
      << r.out;
  EXPECT_EQ(r.err, "files: 0 added, 0 removed, 2 changed\n");
  // Without the bits both files are rwxr-xr-x before and after, so what remains is the change
  // time.
  HostResult plain = diff({report("old"), report("new")});
  EXPECT_EQ(plain.status, 1) << plain.err;
  EXPECT_EQ(lines_of(plain.out), (Lines{changed("plain"), changed("sgid")})) << plain.out;
  EXPECT_EQ(plain.err, "files: 0 added, 0 removed, 2 changed\n");
}

// One report with the bits and one without: a warning, either way round,
// and no set-id or sticky file shown for its letters alone.
TEST_F(ModeBitsPair, OneReportWithoutTheBitsWarnsAndComparesWithout) {
  // The first two cases pair reports of the same state, which must give no differences although
  // suid, sgid, sticky and upper are shown with other letters when the bits are included.
  const struct {
    const char *old_r, *new_r;
    Lines out;
  } cases[] = {
      {"old", "old-bits", {}},
      {"old-bits", "old", {}},
      {"old", "new-bits", {changed("plain"), changed("sgid")}},
      {"new-bits", "old", {"~ " + root + "plain  ctime " + time_text(after["plain"].st_ctime) +
                               " -> " + time_text(before["plain"].st_ctime),
                           "~ " + root + "sgid  ctime " + time_text(after["sgid"].st_ctime) +
                               " -> " + time_text(before["sgid"].st_ctime)}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.old_r) + " " + c.new_r);
    // Finds which side has the bits from the name of its report, so that the warning can be built
    // for either order.
    const bool old_bits = std::string(c.old_r).ends_with("-bits");
    const std::string warn =
        old_bits ? warning(c.old_r, c.new_r) : warning(c.new_r, c.old_r);
    for (bool json : {false, true}) {
      std::vector<std::string> args = {report(c.old_r), report(c.new_r)};
      if (json) args.insert(args.begin(), "--json");
      HostResult r = diff(args);
      EXPECT_EQ(r.status, c.out.empty() ? 0 : 1) << r.err;
      EXPECT_EQ(r.err, warn + "files: 0 added, 0 removed, " + std::to_string(c.out.size()) +
                           " changed\n");
      if (!json) {
        EXPECT_EQ(lines_of(r.out), c.out) << r.out;
      }
      // Holds for both output forms, but it matters for JSON, where a permission change would
      // carry this attribute's name. The text lines were compared in full above.
      EXPECT_EQ(r.out.find("File_Perms"), std::string::npos) << r.out;
    }
  }
}

// --- Packages from private RPM databases.

TEST(DiffPackages, RemovedUpgradedInstalledAndTwoVersionsOfOneName) {
  // The name diffpkg-kern is there twice, and version 2.0 is in both lists. Its 1.0 and 3.0 must
  // come out as a removal and an installation, not as an upgrade, while a name with one version on
  // each side counts as changed.
  const std::vector<rpmt::Package> old_pkgs = {
      {"diffpkg-gone", "Goes away", "Vendor", "1.0", "1"},
      {"diffpkg-up", "Gets upgraded", "Vendor", "1.0", "1"},
      {"diffpkg-same", "Stays", "Vendor", "2.0", "1"},
      {"diffpkg-vendor", "New publisher", "Old Vendor", "1.0", "1"},
      {"diffpkg-kern", "Kernel-like", "Vendor", "1.0", "1"},
      {"diffpkg-kern", "Kernel-like", "Vendor", "2.0", "1"},
  };
  const std::vector<rpmt::Package> new_pkgs = {
      {"diffpkg-up", "Gets upgraded", "Vendor", "1.1", "1"},
      {"diffpkg-same", "Stays", "Vendor", "2.0", "1"},
      {"diffpkg-vendor", "New publisher", "New Vendor", "1.0", "1"},
      {"diffpkg-kern", "Kernel-like", "Vendor", "2.0", "1"},
      {"diffpkg-kern", "Kernel-like", "Vendor", "3.0", "1"},
      {"diffpkg-new", "Arrives", "Vendor", "0.5", "1"},
  };
  tio::TempDir t;
  const std::string cache = std::string(SSINV_BINARY_DIR) + "/rpmcache-diff";
  std::string reports[2];
  int i = 0;
  for (const auto *pkgs : {&old_pkgs, &new_pkgs}) {
    const std::string dir = t / (i ? "new" : "old");
    const rpmt::PrivateDb db = rpmt::make_private_db(dir, rpmt::build_packages(*pkgs, cache));
    // Makes sure the private database holds as many packages as were built. Without this a failed
    // installation would look like a wrong difference later on.
    ASSERT_EQ(rpmt::query_db(db.db).size(), pkgs->size());
    HostResult r =
        host_run({host_ssinv(), "scan", "--native", "--packages", "rpm", "--out-dir", dir},
                 {"", {"HOME=" + db.home}});
    ASSERT_EQ(r.status, 0) << r.err;
    reports[i++] = dir + "/orvrscan.mif";
  }
  HostResult r = diff({reports[0], reports[1]});
  EXPECT_EQ(r.status, 1) << r.err;
  // A changed package is named without its version, an added or removed one with it. The space in
  // the publisher is escaped in the same way as in file names.
  const Lines want = {
      "- diffpkg-gone 1.0-1",
      "~ diffpkg-up  version 1.0-1 -> 1.1-1",
      "~ diffpkg-vendor  publisher Old\\ Vendor -> New\\ Vendor",
      "- diffpkg-kern 1.0-1",
      "+ diffpkg-kern 3.0-1",
      "+ diffpkg-new 0.5-1",
  };
  EXPECT_EQ(lines_of(r.out), want) << r.out;
  // Package reports say installed where file reports say added. The two of each kind are kern 3.0
  // and new, gone and kern 1.0, up and vendor.
  EXPECT_EQ(r.err, "packages: 2 installed, 2 removed, 2 changed\n");

  HostResult j = diff({"--json", "--only", "installed", reports[0], reports[1]});
  EXPECT_EQ(j.status, 1) << j.err;
  std::vector<tjson::Value> rows;
  std::string why;
  ASSERT_TRUE(tjson::parse_lines(j.out, rows, &why)) << why;
  std::set<std::string> vers;
  for (const tjson::Value &v : rows) {
    EXPECT_EQ(v.str("change"), "installed");
    // Name and version are joined so that the set can tell the versions of diffpkg-kern apart.
    vers.insert(v.get("new")->str("Entry_PkId") + " " + v.get("new")->str("Entry_Vers"));
  }
  EXPECT_EQ(vers, (std::set<std::string>{"diffpkg-kern 3.0-1", "diffpkg-new 0.5-1"}));
  EXPECT_EQ(diff({reports[1], reports[1]}).status, 0);
}

// --- Signature reports: a row is added or removed as a whole.

TEST(DiffSignatures, RowsAddedAndRemoved) {
  tio::TempDir t;
  const std::string root = t / "tree/";
  mkdir(root.c_str(), 0755);
  tio::write_file(root + "a.txt", "a");
  tio::write_file(root + "b.txt", "bb");
  // The id the signature list must hold is the MD5 of the file name directly followed by its size.
  // For a.txt with one byte that is the digest of "a.txt1".
  auto id = [](const std::string &name, size_t size) {
    return walker_test::md5_hex(name + std::to_string(size));
  };
  // The list names c.txt from the start, although the file appears later. The first scan therefore
  // matches a and b and the second a and c, with the same list both times.
  tio::write_file(t / "swsigs.txt",
                  id("a.txt", 1) + "\n" + id("b.txt", 2) + "\n" + id("c.txt", 3) + "\n");
  auto scan = [&](const std::string &out) {
    mkdir(out.c_str(), 0755);
    HostResult r = host_run({host_ssinv(), "scan", "--include", root, "--match", "--sig-in",
                             t / "swsigs.txt", "--out-dir", out});
    ASSERT_EQ(r.status, 0) << r.err;
  };
  scan(t / "old");
  unlink((root + "b.txt").c_str());
  tio::write_file(root + "c.txt", "ccc");
  scan(t / "new");
  HostResult r = diff({t / "old/orvsscan.mif", t / "new/orvsscan.mif"});
  EXPECT_EQ(r.status, 1) << r.err;
  // A line shows the directory and the id, not the file name, so the removed and the added file
  // are told apart by their ids.
  EXPECT_EQ(lines_of(r.out),
            (Lines{"- " + root + " " + id("b.txt", 2), "+ " + root + " " + id("c.txt", 3)}))
      << r.out;
  EXPECT_EQ(r.err, "signatures: 1 added, 1 removed, 0 changed\n");
}

// --- A larger pair written by the library: rows are read back from all
// over the older report, some longer than the reader's first try.

void write_row(long i, long size) {
  // The row number fixes everything but the size, so both reports get equal rows unless the caller
  // passes another size. Row 123 has the directory /srv/d26/xxx/, from 123 % 97 and 123 % 40, and
  // the name file123.
  const std::string n = std::to_string(i);
  // Every fiftieth directory is long and full of bytes that escape to four.
  const std::string dir = "/srv/d" + std::to_string(i % 97) + "/" +
                          (i % 50 ? std::string(i % 40, 'x') : std::string(1000, '\x01')) + "/";
  const std::string name = "file" + n, sz = std::to_string(size), t1 = "2024-01-02-03.04.05.000000";
  std::string owner = "own", group = "grp", q32 = "0000000a", c32 = "0000000b",
              md5 = "00112233445566778899aabbccddeeff", e;
  // The header fields all point at one empty string. It has to be a real buffer that lives until
  // the writer returns.
  ssgen_file_secr secr{owner.data(), group.data()};
  ssgen_file_head head{e.data(), e.data(), e.data(), e.data(), e.data(), e.data(), e.data()};
  ssgen_file_cksm ck{q32.data(), c32.data(), md5.data(), nullptr};
  ASSERT_EQ(ssio_file_outp(0x01, 0x01, "pid", "fid", "hk", dir.c_str(), name.c_str(), sz.c_str(),
                           t1.c_str(), t1.c_str(), t1.c_str(), "rw-r--r--", &secr, &head, &ck),
            0);
}

TEST(DiffLarge, ChangesAllOverAReportOfThousandsOfRows) {
  // Enough rows to spread the changes over the whole report. The second side leaves some out, lets
  // others grow by one byte and adds 300 at the end.
  constexpr long rows = 6000;
  tio::TempDir dir;
  std::set<long> removed, changed, added;
  for (int side = 0; side < 2; side++) {
    ReportsConfig cfg(dir, 0x01, 2);
    ASSERT_EQ(ssio_file_init(), 0);
    for (long i = 0; i < rows + (side ? 300 : 0); i++) {
      // This test comes before the one for growth, so a row that fits both counts as removed. Row
      // 38 is one: 38 % 7 is 3 and 38 % 11 is 5.
      if (side == 1 && i < rows && i % 7 == 3) {
        removed.insert(i);
        continue;
      }
      const bool grow = side == 1 && i < rows && i % 11 == 5;
      if (grow) changed.insert(i);
      if (i >= rows) added.insert(i);
      write_row(i, grow ? i + 1 : i);
    }
    ASSERT_EQ(ssio_file_rstr(), 0);
    // The finished report is moved aside under a name of its own, so that the second side, written
    // with the same directory, cannot replace the first.
    ASSERT_EQ(rename(cfg.fil.c_str(), dir.file(side ? "new.mif" : "old.mif").c_str()), 0);
  }
  HostResult r = diff({"--json", dir.file("old.mif"), dir.file("new.mif")});
  EXPECT_EQ(r.status, 1) << r.err;
  std::vector<tjson::Value> out;
  std::string why;
  ASSERT_TRUE(tjson::parse_lines(r.out, out, &why)) << why;
  std::set<long> got[3];
  for (const tjson::Value &v : out) {
    const std::string name = v.get("key")->str("File_Name");
    // Drops the four letters of "file", which leaves the row number. The sets can then be compared
    // with what the writing loop recorded.
    const long i = std::stol(name.substr(4));
    const std::string c = v.str("change");
    got[c == "removed" ? 0 : c == "changed" ? 1 : 2].insert(i);
    if (c == "changed") {
      // The size must be the single difference. Another attribute would mean that an old row was
      // read back wrongly or taken from another place in the report.
      EXPECT_EQ(v.get("changes")->members.size(), 1u) << name;
      EXPECT_EQ(v.get("changes")->get("File_Size")->str("new"), std::to_string(i + 1));
    }
    if (c == "removed") {
      EXPECT_EQ(v.get("old")->str("File_Size"), std::to_string(i));
    }
  }
  EXPECT_EQ(got[0], removed);
  EXPECT_EQ(got[1], changed);
  EXPECT_EQ(got[2], added);
  // The sets would hide a row reported twice, so the number of rows is checked as well: 857
  // removed, 467 changed and 300 added make 1624.
  EXPECT_EQ(out.size(), removed.size() + changed.size() + added.size());
}

// --- Refusals: status 2, the reason on standard error, nothing else.

TEST(DiffRefusals, MalformedOtherKindHeaderAndUsage) {
  tio::TempDir t;
  const std::string root = t / "tree";
  mkdir(root.c_str(), 0755);
  tio::write_file(root + "/a", "a");
  mkdir((t / "r").c_str(), 0755);
  HostResult s = host_run(
      {host_ssinv(), "scan", "--include", root, "--basic", "--header", "--out-dir", t / "r"});
  ASSERT_EQ(s.status, 0) << s.err;
  const std::string fil = t / "r/orvfscan.mif", hdr = t / "r/orvwscan.mif";
  // A package report made as text, without a scan. It is well formed, so what must be refused is
  // its kind and not its contents.
  tio::write_file(t / "p.mif", rpmt::report_text({{"k", "bash", "Shell", "", "Vendor", "5.1-1"}}));
  std::string bad = tio::read_file(fil);
  const size_t at = bad.find(",\"a\",");
  ASSERT_NE(at, std::string::npos);
  // Takes away the comma behind the file name, so two fields of the row run together. The
  // replacement is on one line, and the count of line feeds before it gives the line to be named.
  bad.replace(at, 5, ",\"a\"");
  tio::write_file(t / "bad.mif", bad);
  const std::string line = std::to_string(1 + std::count(bad.begin(), bad.begin() + at, '\n'));

  // The damaged report and the package report are tried in both places, since the two reports are
  // not read in the same way. Two header reports match in kind and are still refused, with a
  // message of their own.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{fil, t / "bad.mif"}, t / "bad.mif:" + line + ": "},
      {{t / "bad.mif", fil}, t / "bad.mif:" + line + ": "},
      {{fil, t / "p.mif"}, "only reports of one kind are compared"},
      {{t / "p.mif", fil}, "only reports of one kind are compared"},
      {{hdr, hdr}, "header reports are not compared"},
      {{fil, hdr}, "only reports of one kind are compared"},
      {{fil, t / "none.mif"}, t / "none.mif"},
      {{fil}, "name two reports"},
      {{fil, fil, fil}, "name two reports"},
      {{"--frob", fil, fil}, "unknown option '--frob'"},
      {{"--only", "moved", fil, fil}, "--only takes added, removed and changed"},
      {{fil, fil, "--only"}, "option --only needs a value"},
  };
  for (const auto &[args, msg] : cases) {
    HostResult r = diff(args);
    EXPECT_EQ(r.status, 2) << msg;
    EXPECT_NE(r.err.find(msg), std::string::npos) << msg << ": " << r.err;
    // A malformed report must not leave some differences printed before the error, whichever side
    // it is on.
    EXPECT_EQ(r.out, "") << msg;
  }
}

}  // namespace
