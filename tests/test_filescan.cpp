// test_filescan.cpp: the file scan end to end through ssInvRunScan, on
// trees built below the build directory: the rows of the file-list,
// signature and header reports checked against lstat, the user and group
// databases, OpenSSL MD5, zlib CRC-32 and strftime; include and exclude
// directories, masks, the filter and signature lists; and the discards
// after a failure. Then the per-file output alone, on a hand-made record.
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>
#include <ctype.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/sys/sssys.h"
#include "software/ssInv/ssfil_int.h"
#include "software/ssInv/ssio_int.h"
#include "ssinv/ssinv.h"
#include "support/cfglist.h"
#include "support/filescan_mif.h"
#include "support/filescan_util.h"
#include "support/host_run.h"
#include "support/reports_golden.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Compared at position 0 of the report text, so nothing may come before it.
const char kFileHead[] =
    "START COMPONENT\nNAME = \"Orvane Inventory File Scan MIF\"\n"
    "\tSTART GROUP\n\t\tNAME = \"ORV_Software_Files\"\n";
const char kTrailer[] = "\tEND TABLE\nEND COMPONENT\n";

// One configuration with its reports in a folder of their own.
class Scan {
 public:
  // The names are set in the body because fil, sig and hdr are declared before out_; in an
  // initializer list they would be built before the folder exists. The folder is apart from the
  // scanned tree, so reports and lists do not turn up as rows.
  Scan() : out_("scanout", fsu::tmp_base()) {
    fil = out_.root() + "files.mif";
    sig = out_.root() + "sigs.mif";
    hdr = out_.root() + "hdrs.mif";
  }
  // Returns the object so that calls can be chained. The elements keep the order of the calls, and
  // a name such as "Include Directory" may be given more than once.
  Scan &on(const std::string &name) {
    cfg_.elem(name);
    return *this;
  }
  Scan &on(const std::string &name, const std::string &value) {
    cfg_.elem(name, value);
    return *this;
  }
  // A list file in the output folder, named by element name.
  Scan &list(const std::string &name, const std::string &lines) {
    // The file is sig.txt for "Sig In" and flt.txt for any other name, so one Scan has room for
    // one list of each kind.
    return on(name, out_.file(name == "Sig In" ? "sig.txt" : "flt.txt", lines));
  }
  // The report names are taken as they stand when the scan runs.
  int run() {
    // The elements are added to the configuration on each call, so a Scan is meant for a single
    // run. Every report gets a name here, but whether it is written depends on the other elements.
    cfg_.elem("File Scan")
        .elem("File Out", fil)
        .elem("Sig Out", sig)
        .elem("Header Out", hdr)
        .elem("Native Out", out_.root() + "natv.mif");
    return ssInvRunScan(cfg_.get());
  }
  // Public so that a test can point a report elsewhere before run, as the test with the missing
  // folder does.
  std::string fil, sig, hdr;

 private:
  fsu::TempTree out_;
  CfgList cfg_;
};

class FileScan : public ::testing::Test {
 protected:
  // A walker that passes over the file system would leave the reports without rows, and the tests
  // would fail for a reason unrelated to what they check.
  void SetUp() override {
    if (!fsu::fs_accepted(fsu::tmp_base()))
      GTEST_SKIP() << "the build directory's file system is not one the "
                      "walker accepts";
  }
  fsu::TempTree tree{"scan", fsu::tmp_base()};
  std::string root() const { return tree.root(); }
  int run(Scan &s) {
    // The tree has to be complete before this point, because expect_row later compares the times
    // in the report with those lstat gives.
    fsu::settle_times(root());
    return s.run();
  }
};

// Relative path of every file-list row, sorted, duplicates kept.
std::vector<std::string> listed(const fsu::Report &r, const std::string &root) {
  // Joins the directory in column 2, which ends in a slash, with the name in column 3 and strips
  // the root. A path outside the root stays whole, so a stray row shows up as a mismatch.
  std::vector<std::string> v;
  for (const auto &row : r.rows) {
    std::string p = row.at(2) + row.at(3);
    v.push_back(p.compare(0, root.size(), root) == 0 ? p.substr(root.size()) : p);
  }
  // Directory order is not defined, so both sides of a comparison are sorted. The order is by byte
  // value, with capitals before small letters.
  std::sort(v.begin(), v.end());
  return v;
}

// Follows the report's rule: the name cut to 32 characters, or the id in decimal when the database
// has no entry.
std::string owner_of(uid_t u) {
  struct passwd *pw = getpwuid(u);
  return pw ? std::string(pw->pw_name).substr(0, 32) : std::to_string(u);
}

std::string group_of(gid_t g) {
  struct group *gr = getgrgid(g);
  return gr ? std::string(gr->gr_name).substr(0, 32) : std::to_string(g);
}

// Every field of a file-list row against independent sources.
void expect_row(const std::vector<std::string> &row, bool sums) {
  // Stops before the columns are indexed if the row is short. An ASSERT leaves only this function,
  // so the caller goes on with its next row.
  ASSERT_EQ(14u, row.size());
  std::string path = row[2] + row[3];
  struct stat st;
  // The status is taken before the checksum helpers below read the file, so their reading cannot
  // change the access time being compared.
  ASSERT_EQ(0, lstat(path.c_str(), &st)) << path;
  // Column 0 is the MD5 of the directory text including its final slash. Column 1 is the MD5 of
  // the name followed directly by the size, so "small" with 100 bytes is hashed as "small100".
  EXPECT_EQ(fsu::md5_hex(row[2]), row[0]) << path;
  EXPECT_EQ(fsu::md5_hex(row[3] + std::to_string(st.st_size)), row[1]);
  EXPECT_EQ(std::to_string(st.st_size), row[4]);
  EXPECT_EQ(fsu::time_text(st.st_atime), row[5]);
  EXPECT_EQ(fsu::time_text(st.st_ctime), row[6]);
  EXPECT_EQ(fsu::time_text(st.st_mtime), row[7]);
  EXPECT_EQ(fsu::perm_text(st.st_mode), row[8]);
  EXPECT_EQ(owner_of(st.st_uid), row[9]);
  EXPECT_EQ(group_of(st.st_gid), row[10]);
  // Without the checksum elements these three columns are present but empty, so the row still has
  // 14 fields.
  EXPECT_EQ(sums ? fsu::crc32_file(path) : "", row[11]);
  EXPECT_EQ(sums ? fsu::crc32_file(path, 1024) : "", row[12]);
  EXPECT_EQ(sums ? fsu::md5_file(path) : "", row[13]);
}

TEST_F(FileScan, FileListRowsMatchIndependentSources) {
  tree.file("empty", "");
  tree.file("small", std::string(100, 'x'));
  tree.file("exact", std::string(1024, 'y'));
  tree.file("sub/long", std::string(5000, 'z') + "tail");
  tree.file("sub/deeper/mode", "m");
  // The set-user-id bit is on, yet the column is compared with fsu::perm_text, as "Mode Bits" is
  // not asked for here.
  chmod((root() + "sub/deeper/mode").c_str(), 04751);
  // Neither link nor the FIFO may appear in the list, and nothing below sub may appear a second
  // time by way of dirlink.
  symlink("small", (root() + "link").c_str());
  symlink("sub", (root() + "dirlink").c_str());
  mkfifo((root() + "fifo").c_str(), 0644);

  Scan s;
  s.on("Basic").on("Quick").on("Crc32").on("Md5").on("Include Directory", root());
  ASSERT_EQ(0, run(s));
  fsu::Report r = fsu::mif_read(s.fil);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ("ORV_Software_Files", r.group);
  EXPECT_EQ(0u, r.text.find(kFileHead));
  // The last occurrence of the trailer has to begin exactly its own length before the end, so no
  // text may follow it.
  EXPECT_EQ(r.text.size() - strlen(kTrailer), r.text.rfind(kTrailer));
  EXPECT_EQ((std::vector<std::string>{"empty", "exact", "small", "sub/deeper/mode", "sub/long"}),
            listed(r, root()));
  for (const auto &row : r.rows) expect_row(row, true);
  // Neither "Match" nor "Header" was given, so naming their output files must not be enough to
  // create them.
  EXPECT_FALSE(tio::file_exists(s.sig));
  EXPECT_FALSE(tio::file_exists(s.hdr));
}

TEST_F(FileScan, BasicAloneLeavesChecksumsEmpty) {
  tree.file("f", "data");
  Scan s;
  s.on("Basic").on("Include Directory", root());
  ASSERT_EQ(0, run(s));
  fsu::Report r = fsu::mif_read(s.fil);
  ASSERT_EQ(1u, r.rows.size());
  expect_row(r.rows[0], false);
}

// Each checksum element asks the walker for its own checksum only.
TEST_F(FileScan, ChecksumElementsChooseTheirColumns) {
  std::string path = tree.file("f", std::string(3000, 'c'));
  const struct {
    const char *elem;
    int column;  // 11 c32, 12 q32, 13 md5
  } cases[] = {{"Crc32", 11}, {"Quick", 12}, {"Md5", 13}};
  for (const auto &c : cases) {
    Scan s;
    s.on("Basic").on(c.elem).on("Include Directory", root());
    ASSERT_EQ(0, run(s));
    fsu::Report r = fsu::mif_read(s.fil);
    ASSERT_EQ(1u, r.rows.size()) << r.error;
    // Three empty strings stand for columns 11 to 13, and only the one asked for is filled in:
    // "Quick" is column 12 and so index 1.
    std::vector<std::string> want(3);
    want[c.column - 11] = c.column == 11   ? fsu::crc32_file(path)
                          : c.column == 12 ? fsu::crc32_file(path, 1024)
                                           : fsu::md5_file(path);
    EXPECT_EQ(want, std::vector<std::string>(r.rows[0].begin() + 11, r.rows[0].end())) << c.elem;
    // The owner has to be there although the elements beside "Basic" ask only for a sum.
    EXPECT_EQ(owner_of(getuid()), r.rows[0][9]);
  }
}

// The walker flags follow the data mask: only checksum elements make the
// walk open a file, once for all its sums; "Header" adds nothing here.
TEST_F(FileScan, OnlyChecksumElementsOpenFiles) {
  tree.file("f", std::string(3000, 'c'));
  tree.file("d/g", "g");
  // Static, so that the hook below can change it without a capture.
  static int file_opens;
  const struct {
    std::vector<const char *> elems;
    int opens;
  } cases[] = {
      {{"Header"}, 0},
      {{"Basic"}, 0},
      {{"Basic", "Header"}, 0},
      {{"Basic", "Md5"}, 2},
      {{"Quick", "Crc32", "Md5"}, 2},
  };
  for (const auto &c : cases) {
    Scan s;
    for (const char *e : c.elems) s.on(e);
    s.on("Include Directory", root());
    file_opens = 0;
    ss_sys.openat = [](int dirfd, const char *path, int flags, mode_t mode) {
      // Directories are opened with O_DIRECTORY, so what is left are the opens of files. The tree
      // has two files, hence 2 opens even when three sums are wanted.
      if (!(flags & O_DIRECTORY)) file_opens++;
      return ss_sys_default.openat(dirfd, path, flags, mode);
    };
    int rc = run(s);
    // The table is restored before the first ASSERT, since this fixture has no TearDown that would
    // do it after an early return.
    ss_sys_reset();
    ASSERT_EQ(0, rc);
    EXPECT_EQ(c.opens, file_opens) << c.elems.size() << " " << c.elems[0];
  }
}

TEST_F(FileScan, Md5AloneOpensTheFileListWithoutRows) {
  tree.file("f", "data");
  Scan s;
  // A sum is asked for but not "Basic", so the report is created with its head and trailer and
  // holds no rows.
  s.on("Md5").on("Include Directory", root());
  ASSERT_EQ(0, run(s));
  fsu::Report r = fsu::mif_read(s.fil);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.rows.empty()) << "a file-list row needs \"Basic\"";
  EXPECT_NE(std::string::npos, r.text.find(kTrailer));
}

TEST_F(FileScan, PathAndNameAreEscaped) {
  // A quote, a backslash and a tab in the directory name, and a two-byte UTF-8 letter in the file
  // name.
  std::string odd = "q\"b\\s\tt";
  std::string utf = "caf\xc3\xa9.txt";
  tree.file(odd + "/" + utf, "u");
  Scan s;
  s.on("Basic").on("Include Directory", root());
  ASSERT_EQ(0, run(s));
  fsu::Report r = fsu::mif_read(s.fil);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(1u, r.rows.size());
  // The parsed row holds the original characters, while the raw text further down must show the
  // quote and the backslash each behind a backslash, the tab as \x09 and the UTF-8 bytes
  // unchanged.
  EXPECT_EQ(root() + odd + "/", r.rows[0][2]);
  EXPECT_EQ(utf, r.rows[0][3]);
  EXPECT_NE(std::string::npos, r.text.find("q\\\"b\\\\s\\x09t/\",\"caf\xc3\xa9.txt\""));
  expect_row(r.rows[0], false);
}

// One case: the include and exclude elements in the order they are given, and the files that
// should be listed, relative to the root.
struct DirCase {
  const char *what;
  std::vector<std::string> inc, exc;  // "@" stands for the tree's root
  std::vector<std::string> want;
};

void PrintTo(const DirCase &c, std::ostream *os) { *os << c.what; }

class FileScanDirs : public FileScan, public ::testing::WithParamInterface<DirCase> {};

TEST_P(FileScanDirs, IncludeAndExclude) {
  for (const char *f : {"top", "a/x", "a/b/y", "a/b/c/z", "a/tmp/u", "d/tmp/t", "e/w"})
    tree.file(f, f);
  auto at = [&](const std::string &v) {
    return v.empty() || v[0] != '@' ? v : root() + v.substr(1);
  };
  Scan s;
  s.on("Basic");
  // The includes go in one by one and in order, which matters for the case where an empty one ends
  // the list before "@e".
  for (const auto &v : GetParam().inc) s.on("Include Directory", at(v));
  for (const auto &v : GetParam().exc) s.on("Exclude Directory", at(v));
  ASSERT_EQ(0, run(s));
  fsu::Report r = fsu::mif_read(s.fil);
  ASSERT_TRUE(r.ok) << r.error;
  std::vector<std::string> want = GetParam().want;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(want, listed(r, root()));
}

// The same seven files that the test body creates; both lists have to change together.
const std::vector<std::string> kAll = {"top",     "a/x",     "a/b/y", "a/b/c/z",
                                       "a/tmp/u", "d/tmp/t", "e/w"};

INSTANTIATE_TEST_SUITE_P(
    Cases, FileScanDirs,
    ::testing::Values(
        DirCase{"whole tree", {"@"}, {}, kAll},
        DirCase{"without trailing slash", {"@a/b"}, {}, {"a/b/y", "a/b/c/z"}},
        DirCase{"exclude a subtree", {"@"}, {"@a"}, {"top", "d/tmp/t", "e/w"}},
        DirCase{"include below excluded", {"@a/b"}, {"@a"}, {"a/b/y", "a/b/c/z"}},
        DirCase{"exclude by end", {"@"}, {"*/tmp"}, {"top", "a/x", "a/b/y", "a/b/c/z", "e/w"}},
        DirCase{"start dir excluded", {"@a"}, {"@a/"}, {}},
        DirCase{"covered and duplicate includes walked once",
                {"@a", "@a/b", "@a/", "@", "@e"},
                {},
                kAll},
        DirCase{"empty include ends the list", {"@a/b", "", "@e"}, {}, {"a/b/y", "a/b/c/z"}},
        DirCase{"exclude with dot segments",
                {"@"},
                {"@./a//b/."},
                {"top", "a/x", "a/tmp/u", "d/tmp/t", "e/w"}},
        // An exclude covered by an excluded ancestor still refuses its own
        // directory when the walk starts below that ancestor.
        DirCase{"include equal to an exclude below another exclude", {"@a/b"}, {"@a", "@a/b"}, {}},
        DirCase{"exclude below a starred exclude is kept", {"@a/tmp"}, {"*/a", "@a/tmp"}, {}},
        // A plain exclude refuses its own directory only: an include below
        // the excluded root is walked.
        DirCase{"excluded root with an include below it",
                {"@a"},
                {"/"},
                {"a/x", "a/b/y", "a/b/c/z", "a/tmp/u"}}),
    [](const auto &info) {
      // GoogleTest accepts only letters, digits and underscores in a parameter's name, so "whole
      // tree" becomes "whole_tree". The names must stay distinct after the replacement.
      std::string n = info.param.what;
      std::replace_if(
          n.begin(), n.end(), [](char c) { return !isalnum(c); }, '_');
      return n;
    });

// Without an include directory the one walk starts at the root; with the
// root excluded it ends there, before anything is read.
TEST_F(FileScan, DefaultIncludeIsOneWalkFromTheRoot) {
  static std::vector<std::string> starts;
  // A static keeps its content when the test is repeated in one process, so it is emptied first.
  starts.clear();
  ss_sys.fstatat = [](int dirfd, const char *path, struct stat *st, int flags) {
    // Only lookups not relative to an open directory are recorded, which is how the start of a
    // walk is seen. Exactly one, "/.", is expected.
    if (dirfd == AT_FDCWD) starts.push_back(path);
    return ss_sys_default.fstatat(dirfd, path, st, flags);
  };
  Scan s;
  s.on("Basic").on("Exclude Directory", "/");
  int rc = run(s);
  ss_sys_reset();
  ASSERT_EQ(0, rc);
  EXPECT_EQ(std::vector<std::string>{"/."}, starts);
  fsu::Report r = fsu::mif_read(s.fil);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.rows.empty());
}

// A list file is read only when its element asks for it; an empty
// signature list matches nothing.
TEST_F(FileScan, ListFilesAreReadOnlyWhenAsked) {
  tree.file("a", "0123456789");
  // Below the root but never created. Naming it must do no harm as long as the option that reads
  // it is absent.
  const std::string missing = root() + "no-such-list.txt";
  const struct {
    const char *what;
    const char *option;  // "Match", "Filter" or null
    const char *list;    // list element named
    bool empty_file;     // an existing empty file instead of a missing one
    int rc;
    size_t file_rows;
  } cases[] = {
      {"missing signature list, no Match", nullptr, "Sig In", false, 0, 1},
      {"missing filter list, no Filter", nullptr, "Filter In", false, 0, 1},
      {"empty signature list", "Match", "Sig In", true, 0, 1},
      {"empty filter list", "Filter", "Filter In", true, 0, 0},
  };
  // The two empty lists differ in effect: with "Match" the file keeps its file-list row and the
  // signature report has none, while with "Filter" and no exclude type nothing passes, so 0 rows
  // remain.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Scan s;
    s.on("Basic").on("Include Directory", root());
    if (c.option) s.on(c.option);
    if (c.empty_file)
      s.list(c.list, "");
    else
      s.on(c.list, missing);
    ASSERT_EQ(c.rc, run(s));
    fsu::Report r = fsu::mif_read(s.fil);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(c.file_rows, r.rows.size());
    bool match = c.option && std::string(c.option) == "Match";
    // The signature report exists exactly in the case with "Match", even though its list is empty.
    EXPECT_EQ(match, tio::file_exists(s.sig));
    if (match) {
      fsu::Report sr = fsu::mif_read(s.sig);
      ASSERT_TRUE(sr.ok) << sr.error;
      EXPECT_TRUE(sr.rows.empty());
    }
  }
}

// The mask has to fit the whole name: "*.so" takes libc.so and d/libm.so but not libc.so.6.
// Without "Mask Type" the same mask rejects what it fits, so the two results together make up the
// whole tree.
TEST_F(FileScan, MasksSelectOrRejectByName) {
  for (const char *f : {"libc.so", "libc.so.6", "d/libm.so", "README"}) tree.file(f, f);
  const struct {
    bool include;
    std::vector<std::string> want;
  } cases[] = {
      {true, {"d/libm.so", "libc.so"}},
      {false, {"README", "libc.so.6"}},
  };
  for (const auto &c : cases) {
    Scan s;
    s.on("Basic").on("Include Directory", root()).on("File Mask", "*.so");
    if (c.include) s.on("Mask Type", "Include");
    ASSERT_EQ(0, run(s));
    EXPECT_EQ(c.want, listed(fsu::mif_read(s.fil), root())) << c.include;
  }
}

TEST_F(FileScan, ExecOptionNeedsAnExecuteBit) {
  for (const char *f : {"plain", "user", "group", "other"}) tree.file(f, f);
  // Each file but the first has one execute bit, for the user, the group or others in turn. Any
  // single one is enough, whoever runs the scan.
  chmod((root() + "plain").c_str(), 0644);
  chmod((root() + "user").c_str(), 0744);
  chmod((root() + "group").c_str(), 0654);
  chmod((root() + "other").c_str(), 0645);
  Scan s;
  s.on("Basic").on("Exec").on("Include Directory", root());
  ASSERT_EQ(0, run(s));
  EXPECT_EQ((std::vector<std::string>{"group", "other", "user"}),
            listed(fsu::mif_read(s.fil), root()));
}

// Every combination of the set-id and sticky bits with the execute bits,
// against stat(1)'s text (less its type letter) with "Mode Bits", and
// against the rule of nine letters, header unchanged, without.
TEST_F(FileScan, ModeBitsShowSetIdAndStickyAsStatDoes) {
  std::vector<std::string> args = {"stat", "-c", "%n %A"};
  for (mode_t special = 0; special <= 07000; special += 01000)
    for (mode_t x = 0; x < 8; x++) {
      // Eight values of special times eight of x give 64 files. For x = 5 and special = 04000 the
      // mode is 04745: execute for the user and for others, not for the group.
      const mode_t mode = special | 0644 | (x & 4 ? 0100 : 0) | (x & 2 ? 010 : 0) | (x & 1);
      char name[16];
      snprintf(name, sizeof name, "m%04o", static_cast<unsigned>(mode));
      args.push_back(tree.file(name, name));
      // The mode is set after the content is written, because writing to a file can clear its
      // set-id bits.
      ASSERT_EQ(0, chmod(args.back().c_str(), mode)) << name;
    }
  HostResult st = host_run(args, {"", {"LC_ALL=C"}});
  ASSERT_EQ(st.status, 0) << st.err;
  std::map<std::string, std::string> want;  // path: the letters after the type
  for (size_t at = 0, nl; (nl = st.out.find('\n', at)) != std::string::npos; at = nl + 1) {
    const std::string line = st.out.substr(at, nl - at);
    // The mode text has no spaces, so the last one on the line ends the path even if the path
    // holds others. Adding 2 skips that space and the type letter: "-rwsr-xr-x" is kept as
    // "rwsr-xr-x".
    const size_t sp = line.rfind(' ');
    want[line.substr(0, sp)] = line.substr(sp + 2);
  }
  // Fewer than 64 would mean lost or merged lines, and want[path] below would then quietly supply
  // an empty text.
  ASSERT_EQ(want.size(), 64u) << st.out;

  for (bool bits : {true, false}) {
    SCOPED_TRACE(bits ? "Mode Bits" : "without");
    Scan s;
    s.on("Basic").on("Include Directory", root());
    if (bits) s.on("Mode Bits");
    ASSERT_EQ(0, run(s));
    fsu::Report r = fsu::mif_read(s.fil);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.rows.size(), 64u);
    // The extra description line has to be there with "Mode Bits" and absent without it.
    EXPECT_EQ(bits, r.text.find("\t\tDESCRIPTION = \"" SSIO_DESC_MODE_BITS "\"\n") !=
                        std::string::npos);
    if (!bits) {
      // Without the option the head must be the reference text byte for byte, so the option's
      // existence changes nothing for other users of the report.
      EXPECT_EQ(0u, r.text.find(golden::kFilHead));
    }
    int wrong = 0;
    for (const auto &row : r.rows) {
      const std::string path = row.at(2) + row.at(3);
      struct stat sb;
      ASSERT_EQ(0, lstat(path.c_str(), &sb));
      const std::string expect = bits ? want[path] : fsu::perm_text(sb.st_mode);
      // Messages stop after the fifth wrong row to keep the output short, but counting goes on for
      // the check after the loop.
      if (row.at(8) != expect && ++wrong <= 5) {
        ADD_FAILURE() << path << ": " << row.at(8) << ", expected " << expect;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// A line is compared with the bare name and with regard to case: "core" fits core and a/core but
// not Core, and "a/other" does not fit other, because it has a directory part.
TEST_F(FileScan, FilterListDecidesFileListRows) {
  for (const char *f : {"core", "a/core", "Core", "other"}) tree.file(f, f);
  const struct {
    const char *lines;
    bool exclude;
    std::vector<std::string> want;
  } cases[] = {
      {"core\na/other\n", true, {"Core", "other"}},
      {"core\na/other\n", false, {"a/core", "core"}},
      {"", true, {"Core", "a/core", "core", "other"}},
      {"", false, {}},
  };
  for (const auto &c : cases) {
    Scan s;
    s.on("Basic").on("Filter").on("Include Directory", root()).list("Filter In", c.lines);
    // With this element the listed names are dropped; without it only they are kept. An empty list
    // therefore keeps everything in the first case and nothing in the second.
    if (c.exclude) s.on("Filter Tye", "Exclude");
    ASSERT_EQ(0, run(s));
    EXPECT_EQ(c.want, listed(fsu::mif_read(s.fil), root())) << c.lines << c.exclude;
  }
}

TEST_F(FileScan, FilterWithoutListFileFails) {
  tree.file("f", "f");
  Scan s;
  s.on("Basic")
      .on("Filter")
      .on("Include Directory", root())
      .on("Filter In", root() + "missing.txt");
  // The option asks for a list that cannot be read, so the run fails as a whole instead of going
  // on unfiltered, and no file list remains.
  EXPECT_EQ(1, run(s));
  EXPECT_FALSE(tio::file_exists(s.fil));
}

TEST_F(FileScan, MatchWritesOneSignatureRowPerListedFile) {
  // The key is made of name and size, not of content. Both a and x/a give "a10", and so does y/a1,
  // as "a1" followed by size 0. The others give "a5" and "b10" and do not match.
  tree.file("a", "0123456789");
  tree.file("x/a", "abcdefghij");
  tree.file("y/a1", "");
  tree.file("y/a", "short");
  tree.file("b", "0123456789");
  std::string key = fsu::md5_hex("a10");
  Scan s;
  s.on("Basic")
      .on("Match")
      .on("Include Directory", root())
      .list("Sig In", fsu::md5_hex("zz0") + "\n" + key + "\n");
  ASSERT_EQ(0, run(s));
  fsu::Report r = fsu::mif_read(s.sig);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ("ORV_Signature_Keys", r.group);
  EXPECT_EQ(0u, r.text.find("START COMPONENT\nNAME = \"Orvane Inventory Signature Scan MIF\"\n"));
  std::map<std::string, int> dirs;
  for (const auto &row : r.rows) {
    ASSERT_EQ(3u, row.size());
    EXPECT_EQ(key, row[0]);
    EXPECT_EQ(fsu::md5_hex(row[2]), row[1]);
    // Counts rows by directory. The single row for y/ comes from a1, as the five-byte file a there
    // has another key.
    dirs[row[2]]++;
  }
  EXPECT_EQ((std::map<std::string, int>{{root(), 1}, {root() + "x/", 1}, {root() + "y/", 1}}),
            dirs);
  // One row for each of the five files: matching adds to the signature report and does not filter
  // the file list.
  EXPECT_EQ(5u, fsu::mif_read(s.fil).rows.size()) << "file-list rows unaffected";
}

TEST_F(FileScan, MatchWithoutSignatureFileFailsAndRemovesReports) {
  tree.file("a", "0123456789");
  Scan s;
  s.on("Basic")
      .on("Match")
      .on("Include Directory", root())
      .on("Sig In", root() + "no-such-list.txt");
  EXPECT_EQ(1, run(s));
  // "Basic" alone would have succeeded, but the failure over the signature list has to take the
  // file list with it.
  EXPECT_FALSE(tio::file_exists(s.fil));
  EXPECT_FALSE(tio::file_exists(s.sig));
}

TEST_F(FileScan, HeaderReportHasNoRowsHere) {
  tree.file("f", "f");
  // The version changes the key line in the report's head: 1.1 gives key 1, and 2.0 gives the pair
  // 6,7.
  for (const char *ver : {"1.1", "2.0"}) {
    Scan s;
    s.on("Header").on("Include Directory", root()).on("DQR_Version", ver);
    ASSERT_EQ(0, run(s));
    fsu::Report r = fsu::mif_read(s.hdr);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ("ORV_Header_Data", r.group);
    EXPECT_TRUE(r.rows.empty());
    EXPECT_NE(std::string::npos,
              r.text.find(std::string(ver) == "1.1" ? "\t\tKEY = 1\n" : "\t\tKEY = 6,7\n"));
    // "Header" alone opens its own report and not the file list, which needs an element such as
    // "Basic" or "Md5".
    EXPECT_FALSE(tio::file_exists(s.fil));
  }
}

// A report that cannot be created discards the ones already opened and
// leaves no stream behind.
TEST_F(FileScan, UncreatableReportDiscardsTheOthers) {
  tree.file("a", "0123456789");
  const struct { bool sig_missing; } cases[] = {{true}, {false}};
  // Puts the unreachable folder once on the signature report and once on the file list, so that
  // the failure comes with different reports around it. In both cases none of the three may
  // remain.
  for (const auto &c : cases) {
    Scan s;
    s.on("Basic")
        .on("Match")
        .on("Header")
        .on("Include Directory", root())
        .list("Sig In", fsu::md5_hex("a10") + "\n");
    (c.sig_missing ? s.sig : s.fil) = root() + "missing-dir/report.mif";
    // Compared after the failed run to show that the streams opened before the failure were closed
    // and not just their files removed.
    int before = tio::open_fds();
    EXPECT_EQ(1, run(s));
    EXPECT_EQ(before, tio::open_fds());
    EXPECT_FALSE(tio::file_exists(s.fil));
    EXPECT_FALSE(tio::file_exists(s.sig));
    EXPECT_FALSE(tio::file_exists(s.hdr));
  }
}

TEST_F(FileScan, SparseFileOfFiveGiBHasItsTrueSize) {
  std::string path = tree.file("big/sparse.img", "");
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // Extends the file without writing data, so it takes hardly any disk space. The size is above
  // 4294967296; kept in 32 bits it would come out as 1073741824.
  ASSERT_EQ(0, ftruncate(fd, 5368709120LL));
  close(fd);
  Scan s;
  // The include has no final slash, yet expect_row and the key check need the directory column to
  // end in one.
  s.on("Basic").on("Include Directory", root() + "big");
  ASSERT_EQ(0, run(s));
  fsu::Report r = fsu::mif_read(s.fil);
  ASSERT_EQ(1u, r.rows.size());
  EXPECT_EQ("5368709120", r.rows[0][4]);
  EXPECT_EQ(fsu::md5_hex("sparse.img5368709120"), r.rows[0][1]);
  expect_row(r.rows[0], false);
}

// Every allocation of a run failing in turn: the run either succeeds with
// a whole report or fails with every report removed and nothing left open.
TEST_F(FileScan, AllocationFailureAnywhereDiscardsReports) {
  for (const char *f : {"a", "b/c", "b/d/e"}) tree.file(f, f);
  // Both counters are static so that the two hooks can share them without captures; malloc and
  // realloc draw on the same budget.
  static int budget;
  static int calls;
  auto counted_malloc = [](size_t n) -> void * {
    calls++;
    // Tests the budget before lowering it, so 0 refuses the very next call. After that it is
    // negative, and just one call fails in a run. Starting at -1 it does not reach 0, and nothing
    // is refused.
    return budget-- == 0 ? nullptr : ss_sys_default.malloc(n);
  };
  auto counted_realloc = [](void *p, size_t n) -> void * {
    calls++;
    return budget-- == 0 ? nullptr : ss_sys_default.realloc(p, n);
  };
  int total = -1;
  // The first pass, with n = -1, runs undisturbed and sets total. The following ones refuse call
  // number n + 1, from the first to the last one counted.
  for (int n = -1; total < 0 || n < total; n++) {
    Scan s;
    s.on("Basic")
        .on("Match")
        .on("Filter")
        .on("Filter Tye", "Exclude")
        .on("Include Directory", root())
        .on("Include Directory", root() + "b")
        .on("Exclude Directory", "*/d")
        .on("File Mask", "*.tmp")
        .list("Sig In", fsu::md5_hex("a1") + "\n")
        .list("Filter In", "zz\n");
    // Set after the configuration is complete and directly before the hooks go in, so the
    // numbering starts with the run.
    budget = n;
    calls = 0;
    ss_sys.malloc = counted_malloc;
    ss_sys.realloc = counted_realloc;
    int before = tio::open_fds();
    int rc = run(s);
    // Restored before any check, so that an ASSERT that returns early does not leave the failing
    // allocators in place.
    ss_sys_reset();
    if (n < 0) {
      ASSERT_EQ(0, rc);
      // The count of the undisturbed run bounds the loop. With total at 0 no failure would be
      // tried, so that is asserted against.
      total = calls;
      ASSERT_GT(total, 0);
    }
    EXPECT_EQ(before, tio::open_fds()) << n;
    if (rc != 0) {
      EXPECT_FALSE(tio::file_exists(s.fil)) << n;
      EXPECT_FALSE(tio::file_exists(s.sig)) << n;
    } else {
      // Without memory for the cover filter b/ may be walked twice.
      std::vector<std::string> got = listed(fsu::mif_read(s.fil), root());
      got.erase(std::unique(got.begin(), got.end()), got.end());
      EXPECT_EQ((std::vector<std::string>{"a", "b/c"}), got) << n;
    }
  }
}

// The per-file output on a hand-made record: seen flags and, in version 1,
// header keys reported once (this platform never supplies header data).
class FileWrite : public ::testing::Test {
 protected:
  // ssinv_file_write is given no context argument, so the global fg and the three streams have to
  // be set up before the first write. Temporary files without names take the place of the reports
  // and begin empty, without a head.
  void SetUp() override {
    ssinv_file_glob_init(&g_, 0x0b, 0);
    fg = &g_;
    ssio_cfg().fil_out_fp = tmpfile();
    ssio_cfg().sig_out_fp = tmpfile();
    ssio_cfg().hdr_out_fp = tmpfile();
  }
  void TearDown() override {
    // Each pointer is cleared after its stream is closed, so no later run finds a closed stream in
    // the shared configuration.
    for (FILE **fp : {&ssio_cfg().fil_out_fp, &ssio_cfg().sig_out_fp, &ssio_cfg().hdr_out_fp}) {
      fclose(*fp);
      *fp = nullptr;
    }
    // Releases the arrays that the keys and flags were grown in; only then is fg cleared, as g_
    // ends with the test.
    ssinv_file_glob_rstr(&g_);
    fg = nullptr;
  }
  // Counts line ends, since a row takes one line. Going back to the end lets the next write
  // append; C also asks for such repositioning between reading and writing on one stream.
  static size_t rows(FILE *fp) {
    rewind(fp);
    size_t n = 0;
    for (int c; (c = fgetc(fp)) != EOF;) n += c == '\n';
    fseek(fp, 0, SEEK_END);
    return n;
  }
  // Grows the keys and the flags together, so the flag at index i belongs to the key at index i.
  // The key must be 32 characters long, as 33 bytes are copied with its null.
  void add_key(const std::string &k) {
    ASSERT_NE(nullptr, _ssarr_array_grow(&g_.skey, 1, 33));
    memcpy(g_.skey.tbl[g_.skey.cnt - 1], k.c_str(), 33);
    ASSERT_NE(nullptr, _ssarr_array_grow(&g_.sflg, 1, 2));
    memset(g_.sflg.tbl[g_.sflg.cnt - 1], 0, 2);
  }
  // Calls the output function as the walker would for a regular file in /d/. The 3 is the length
  // of that directory text, and one empty string stands in for the owner, the group and the sums.
  int write(const char *name, off_t size, ssgen_file_head *head) {
    struct stat st {};
    st.st_size = size;
    st.st_mode = 0100644;
    char e[1] = "";
    ssgen_file_secr secr{e, e};
    ssgen_file_cksm ck{e, e, e, nullptr};
    return ssinv_file_write("/d/", 3, name, strlen(name), &st, &secr, head, &ck);
  }
  // Table entries are plain bytes, so the 16-bit value is copied out instead of being read through
  // a converted pointer.
  uint16_t flag(uint32_t i) {
    uint16_t v;
    memcpy(&v, g_.sflg.tbl[i], 2);
    return v;
  }
  ssinv_file_glob g_;
};

TEST_F(FileWrite, SeenFlagsMarkMatchedKeysOnly) {
  add_key(fsu::md5_hex("a10"));
  add_key(fsu::md5_hex("zz0"));
  char e[1] = "";
  ssgen_file_head head{e, e, e, e, e, e, e};
  ASSERT_EQ(0, write("a", 10, &head));
  // The name "a1" with size 0 gives "a10" again, the key already seen. The flag stays 1 instead of
  // counting up, and a second signature row is still written.
  ASSERT_EQ(0, write("a1", 0, &head));
  ASSERT_EQ(0, write("b", 3, &head));
  EXPECT_EQ(1, flag(0));
  EXPECT_EQ(0, flag(1));
  EXPECT_EQ(3u, rows(ssio_cfg().fil_out_fp));
  EXPECT_EQ(2u, rows(ssio_cfg().sig_out_fp)) << "every listed file, also when seen";
  EXPECT_EQ(0u, rows(ssio_cfg().hdr_out_fp));
  EXPECT_EQ(0u, g_.hkey.cnt);
}

TEST_F(FileWrite, HeaderKeysOncePerRunInVersionOne) {
  char e[1] = "", n1[] = "Tool", n2[] = "Other";
  ssgen_file_head h1{n1, e, e, e, e, e, e}, h2{n2, e, e, e, e, e, e};
  const struct {
    uint32_t version;
    size_t rows;
    uint32_t keys;
  } cases[] = {{1, 2, 2}, {2, 3, 0}};
  for (const auto &c : cases) {
    // Drops the keys of the case before; otherwise version 1 keys would still be counted in the
    // version 2 case.
    _ssarr_array_rstr(&g_.hkey);
    g_.version = c.version;
    // The stream keeps the rows of earlier cases, so the difference is compared.
    size_t before = rows(ssio_cfg().hdr_out_fp);
    ASSERT_EQ(0, write("x", 1, &h1));
    ASSERT_EQ(0, write("y", 2, &h1));
    ASSERT_EQ(0, write("z", 3, &h2));
    // In version 1 the second h1 is a repeat and gets no row, so three writes give 2 rows and 2
    // keys. Version 2 keeps no keys and writes a row for each of the three.
    EXPECT_EQ(c.rows, rows(ssio_cfg().hdr_out_fp) - before) << c.version;
    EXPECT_EQ(c.keys, g_.hkey.cnt) << c.version;
    if (c.keys > 1) {
      EXPECT_LT(strcmp(g_.hkey.tbl[0], g_.hkey.tbl[1]), 0) << "kept sorted";
    }
  }
}

// Empty header data (always so here) records no key and gets no header
// row, in either version.
TEST_F(FileWrite, EmptyHeaderNameKeepsNoKeyAndGetsNoRow) {
  char e[1] = "";
  ssgen_file_head head{e, e, e, e, e, e, e};
  for (uint32_t version : {1u, 2u}) {
    g_.version = version;
    // The same file is written twice, as a key wrongly kept for an empty name would be recorded by
    // the first call or the second.
    ASSERT_EQ(0, write("x", 1, &head)) << version;
    ASSERT_EQ(0, write("x", 1, &head)) << version;
    EXPECT_EQ(0u, g_.hkey.cnt) << version;
  }
  EXPECT_EQ(0u, rows(ssio_cfg().hdr_out_fp));
  // Two versions with two writes each: the missing header data does not hold back the file-list
  // rows.
  EXPECT_EQ(4u, rows(ssio_cfg().fil_out_fp));
}

// A signature row that cannot be written fails the file after its
// file-list row went out.
TEST_F(FileWrite, FailedSignatureRowKeepsTheFileListRow) {
  add_key(fsu::md5_hex("a10"));
  fclose(ssio_cfg().sig_out_fp);
  // A stream opened for reading refuses output, so the row cannot be written. It is still a valid
  // stream, which TearDown can close like the others.
  ssio_cfg().sig_out_fp = fopen("/dev/null", "r");
  ASSERT_NE(nullptr, ssio_cfg().sig_out_fp);
  char e[1] = "";
  ssgen_file_head head{e, e, e, e, e, e, e};
  EXPECT_EQ(1, write("a", 10, &head));
  EXPECT_EQ(1u, rows(ssio_cfg().fil_out_fp));
}

TEST_F(FileWrite, HeaderKeyThatCannotBeKeptFailsTheFile) {
  char e[1] = "", n[] = "Tool";
  ssgen_file_head h{n, e, e, e, e, e, e};
  g_.version = 1;
  // Both allocation calls are refused, so the key array cannot grow by either of them.
  ss_sys.realloc = [](void *, size_t) -> void * { return nullptr; };
  ss_sys.malloc = [](size_t) -> void * { return nullptr; };
  int rc = write("x", 1, &h);
  // Restored right after the call, because this fixture's TearDown releases its arrays but leaves
  // the table as it is.
  ss_sys_reset();
  EXPECT_EQ(1, rc);
  // The header key is dealt with before the file-list row is written, unlike the signature row
  // above, whose failure comes after it.
  EXPECT_EQ(0u, rows(ssio_cfg().fil_out_fp)) << "no row for a failed file";
}

}  // namespace
