/*
** test_walker.cpp: the directory walker on real trees in a temporary
** directory below the build directory. A recorder notes every callback;
** seams of the system table inject other file-system types, unknown entry
** types, over-long names and entries that change between the status call
** and the open. Order: recorder and fixture, callback arguments, entry
** kinds, depth and path lengths, start directory, stopping, file-system
** types, changes during the walk, access times, counters.
*/
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stddef.h>
#include <string.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/sys/sssys.h"
#include "software/ssGen/fs_types.h"
#include "software/ssGen/ssgen_int.h"
#include "ssinv/scan.h"
#include "ssinv/ssgen.h"
#include "support/walker_tree.h"

using walker_test::tmp_tree;

namespace {

/* One callback call: 'D' directory filter, 'N' file filter, 'F' file. */
struct event {
  char kind;
  std::string text; /* path, name, or the file's directory */
  // This and nlen hold the lengths exactly as the walker passed them, so a test can compare them
  // with the size of the copied text.
  uint32_t len;
  // A copy of the status, so that it can still be compared with the tree after the walk has ended.
  struct stat st;
  std::string name; /* 'F': the entry name */
  uint32_t nlen = 0;
  // Filled by file_cb for 'F' events; for 'D' and 'N' these strings and head stay empty.
  std::string owner, group, q32, c32, md5;
  std::vector<std::string> head;
  // Descriptors open during the file callback; stays 0 unless the recorder's count_fds is set.
  int fds = 0;

  event(char k, const char *t, uint32_t l, const struct stat &s, const char *n = "",
        uint32_t nl = 0)
      : kind(k), text(t), len(l), st(s), name(n), nlen(nl) {}
};

// Collects the callbacks of a walk in call order. The three answer functions are optional: without
// them directories and names are accepted with 1 and files are acknowledged with 0, so a test sets
// just the answer it wants to change.
struct recorder {
  std::vector<event> ev;
  std::function<int(const std::string &)> dir_ans; /* by path */
  std::function<int(const std::string &)> fil_ans; /* by name */
  std::function<int(const event &)> file_ans;
  bool count_fds = false;

  // Returns the texts of one kind in sorted order, because the order in which a directory delivers
  // its entries is not fixed. Duplicates are kept, so an entry reported twice fails a comparison.
  // For 'F' the directory text already ends in "/", so "x/lib/" and "libc.so" simply join.
  std::vector<std::string> of(char kind) const {
    std::vector<std::string> out;
    for (const auto &e : ev)
      if (e.kind == kind) out.push_back(kind == 'F' ? e.text + e.name : e.text);
    std::sort(out.begin(), out.end());
    return out;
  }
  // Finds the first 'F' event with this bare name, whatever its directory, so a test should look
  // up a name that occurs once. The pointer leads into ev and becomes invalid when ev grows or is
  // cleared.
  const event *file(const std::string &name) const {
    for (const auto &e : ev)
      if (e.kind == 'F' && e.name == name) return &e;
    return nullptr;
  }
};

// The walker's callbacks have no argument for caller data, so they reach the current recorder
// through this pointer. It must be set before a scan; the callbacks use it without a null check.
recorder *rec = nullptr;

// The event is stored before the answer is worked out, so a refused directory still appears among
// the 'D' events.
int dir_cb(const char *path, uint32_t len, const struct stat *st) {
  rec->ev.emplace_back('D', path, len, *st);
  return rec->dir_ans ? rec->dir_ans(path) : 1;
}

// Gets the bare name without its directory; two files of the same name in different directories
// give equal 'N' texts.
int fil_cb(const char *name, uint32_t len, const struct stat *st) {
  rec->ev.emplace_back('N', name, len, *st);
  return rec->fil_ans ? rec->fil_ans(name) : 1;
}

// Copies the owner, group, sums and header texts out of the walker's structures into the event, so
// tests can examine them after the walk.
int file_cb(const char *dir, uint32_t dlen, const char *name, uint32_t nlen, const struct stat *st,
            ssgen_file_secr *secr, ssgen_file_head *head, ssgen_file_cksm *cksm) {
  event e('F', dir, dlen, *st, name, nlen);
  e.owner = secr->owner;
  e.group = secr->group;
  e.q32 = cksm->q32;
  e.c32 = cksm->c32;
  e.md5 = cksm->md5;
  e.head = {head->name, head->publ,    head->vers,   head->desc,
            head->lang, head->lang_id, head->code_pg};
  // Counted here because the directories on the way to this file are still open while the callback
  // runs.
  if (rec->count_fds) e.fds = walker_test::open_fds();
  rec->ev.push_back(e);
  // A non-zero answer ends the walk, and scan() then returns 1; see the test with the failing
  // third file.
  return rec->file_ans ? rec->file_ans(rec->ev.back()) : 0;
}

// Runs a walk with the three recording callbacks. The start is passed on unchanged, so whether it
// ends in "/" is the test's choice.
int scan(const std::string &start, uint32_t flags) {
  return ssgen_file_scan(file_cb, dir_cb, fil_cb, start.c_str(), flags);
}

// Uses lstat, so a link yields its own status and not that of its target. On failure the test is
// marked failed and a zeroed status comes back.
struct stat lstat_of(const std::string &p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st;
}

uint64_t stat_of(ssgen_stat_id id) { return ssgen_stat_get(id); }

/* A directory chain below rel whose path, with its trailing "/", is total
** bytes long; components of at most 200 bytes. */
std::string long_dir(const tmp_tree &t, const std::string &rel, size_t total) {
  // p is relative to the root, while total counts the root too, hence the sum of both sizes in the
  // loop condition.
  std::string p = rel + "/";
  t.dir(rel);
  char fill = 'a';
  while (t.root().size() + p.size() < total) {
    // The bytes still missing, including the "/" of the next component. With a root of 30 bytes,
    // rel "s" and total 1023, left starts at 991; four components of 200 bytes plus "/" bring it
    // to 187, and a last one of 186 plus "/" ends at exactly 1023.
    size_t left = total - t.root().size() - p.size();
    size_t n = std::min<size_t>(200, left - 1);
    // With left at 202, a 200-byte name and its "/" would leave 1 byte, which has no room for a
    // name. Shortened to 199, it leaves 2 bytes, enough for a one-letter directory and its "/".
    if (left - 1 - n == 1) n--; /* never leave a remainder of "/" alone */
    p += std::string(n, fill++) + "/";
    // The trailing "/" is cut off before the directory is made. Levels are created one at a time,
    // parents first.
    t.dir(p.substr(0, p.size() - 1));
  }
  return t.root() + p;
}

// Gives each test a fresh tree and an empty recorder, and aims the global rec at that recorder. A
// test builds its tree, replaces entries of ss_sys if it needs to, scans, and then examines r and
// the counters.
class Walker : public ::testing::Test {
 protected:
  void SetUp() override {
    tree = std::make_unique<tmp_tree>(SSINV_BINARY_DIR);
    std::string why = walker_test::fs_skip_reason(tree->root());
    // Skipping here returns before rec is set; the test body does not run then, but TearDown still
    // does.
    if (!why.empty()) GTEST_SKIP() << why;
    rec = &r;
    // The counters outlive a single walk, so without this a test would also see what earlier ones
    // counted.
    ssgen_stat_reset();
  }
  void TearDown() override {
    // Tests replace entries of ss_sys and do not restore them themselves; this keeps a seam from
    // leaking into the next test.
    ss_sys_reset();
    rec = nullptr;
  }
  const tmp_tree &t() { return *tree; }
  std::string R() { return tree->root(); }
  // A tree that another user can reach: the build folder may sit below
  // one that only its owner may enter.
  void shared_tree() {
    tree = std::make_unique<tmp_tree>(tio::system_tmp());
    std::string why = walker_test::fs_skip_reason(tree->root());
    // The skip returns from this helper alone, so a caller has to check IsSkipped() and return as
    // well.
    if (!why.empty()) GTEST_SKIP() << why;
  }

  std::unique_ptr<tmp_tree> tree;
  recorder r;
};

/* ---- callback arguments ---- */

TEST_F(Walker, CallbackArgumentsArePathsNamesLengthsAndOwnStatus) {
  t().dir("lib");
  t().file("lib/libc.so", "abc");
  t().file("top.txt", "0123456789");
  t().dir("lib/sub");
  ASSERT_EQ(scan(R(), 0), 0);

  // Directory paths carry a trailing "/", the start directory included.
  EXPECT_EQ(r.of('D'), (std::vector<std::string>{R(), R() + "lib/", R() + "lib/sub/"}));
  EXPECT_EQ(r.of('N'), (std::vector<std::string>{"libc.so", "top.txt"}));
  EXPECT_EQ(r.of('F'), (std::vector<std::string>{R() + "lib/libc.so", R() + "top.txt"}));
  for (const auto &e : r.ev) {
    // An 'N' event holds a bare name that cannot be looked up in the file system, so the next line
    // leaves it out of the comparison.
    std::string full = e.kind == 'D' ? e.text : e.text + e.name;
    if (e.kind == 'N') continue;
    struct stat st = lstat_of(full);
    EXPECT_EQ(e.len, e.text.size()) << full;
    EXPECT_EQ(e.st.st_ino, st.st_ino) << full;
    EXPECT_EQ(e.st.st_mode, st.st_mode) << full;
    EXPECT_EQ(e.st.st_size, st.st_size) << full;
  }
  const event *libc = r.file("libc.so");
  ASSERT_NE(libc, nullptr);
  EXPECT_EQ(libc->text, R() + "lib/");
  // The 4 bytes beyond the root are "lib/".
  EXPECT_EQ(libc->len, R().size() + 4);
  EXPECT_EQ(libc->nlen, 7u);
  // The start directory is offered before anything below it.
  EXPECT_EQ(r.ev.front().kind, 'D');
  EXPECT_EQ(r.ev.front().len, R().size());
  /* Each file's filter call comes right before its file callback. */
  for (size_t i = 0; i < r.ev.size(); i++)
    if (r.ev[i].kind == 'F') {
      ASSERT_GT(i, 0u);
      EXPECT_EQ(r.ev[i - 1].kind, 'N');
      EXPECT_EQ(r.ev[i - 1].text, r.ev[i].name);
      EXPECT_EQ(r.ev[i - 1].len, r.ev[i].nlen);
    }
}

TEST_F(Walker, SubtreeIsWalkedBeforeTheRestOfItsParent) {
  for (const char *d : {"a", "a/x", "b", "b/y", "c"}) {
    t().dir(d);
    t().file(std::string(d) + "/f1", "1");
    t().file(std::string(d) + "/f2", "2");
  }
  ASSERT_EQ(scan(R(), 0), 0);
  /* The events below each directory form one unbroken run. */
  for (const auto &d : r.of('D')) {
    std::vector<size_t> at;
    // Collects the positions of all events whose path begins with d. 'N' events are left out
    // because a bare name does not tell its directory.
    for (size_t i = 0; i < r.ev.size(); i++)
      if (r.ev[i].kind != 'N' && r.ev[i].text.compare(0, d.size(), d) == 0) at.push_back(i);
    ASSERT_FALSE(at.empty());
    size_t files =
        std::count_if(at.begin(), at.end(), [&](size_t i) { return r.ev[i].kind == 'F'; });
    /* Between the first and the last, only file-filter calls may be
    ** missing from the run. */
    EXPECT_EQ(at.back() - at.front() + 1, at.size() + files) << d;
  }
  // Five directories with two files each.
  EXPECT_EQ(r.of('F').size(), 10u);
}

struct flag_case {
  uint32_t flags;
  const char *what;
};

// Found by GoogleTest through the argument type; a failing case is then printed by its name
// instead of as raw bytes.
void PrintTo(const flag_case &c, std::ostream *os) { *os << c.what; }

class WalkerFlags : public Walker, public ::testing::WithParamInterface<flag_case> {};

TEST_P(WalkerFlags, NoLookupFlagsLeaveTextsEmptyAndOpenNoFile) {
  t().file("a", "data");
  t().dir("d");
  t().file("d/b", "more data");
  // Static because the seams below must be plain function pointers, which a capturing lambda
  // cannot become. It keeps its value between the parameterized runs, so it is set to 0 again.
  static int file_opens;
  file_opens = 0;
  ss_sys.openat = [](int dfd, const char *p, int fl, mode_t m) {
    // Opens with O_DIRECTORY belong to the walk itself and are not counted. Both open and openat
    // are watched, so a file opened by either way is noticed.
    if (!(fl & O_DIRECTORY)) file_opens++;
    return ss_sys_default.openat(dfd, p, fl, m);
  };
  ss_sys.open = [](const char *p, int fl, mode_t m) {
    if (!(fl & O_DIRECTORY)) file_opens++;
    return ss_sys_default.open(p, fl, m);
  };
  ASSERT_EQ(scan(R(), GetParam().flags), 0);
  EXPECT_EQ(file_opens, 0);
  ASSERT_EQ(r.of('F').size(), 2u);
  for (const auto &e : r.ev) {
    if (e.kind != 'F') continue;
    for (const auto &s : {e.owner, e.group, e.q32, e.c32, e.md5}) EXPECT_EQ(s, "") << e.name;
    // The seven header texts that file_cb copies; a different size means the loop below checks
    // something else.
    ASSERT_EQ(e.head.size(), 7u);
    for (const auto &h : e.head) EXPECT_EQ(h, "") << e.name;
  }
}

// Neither 0 nor 0x31c may cause a lookup for these plain data files: no file is opened and all
// texts stay empty.
INSTANTIATE_TEST_SUITE_P(Flags, WalkerFlags,
                         ::testing::Values(flag_case{0, "none"}, flag_case{0x31c, "header"}),
                         [](const auto &i) { return i.param.what; });

TEST_F(Walker, LookupFlagsFillOwnerGroupAndSums) {
  // 3000 bytes, so that the sum over the first 1024 bytes and the sum over the whole file differ
  // and a mix-up of q32 and c32 shows.
  std::string a = walker_test::pattern(3000, 1);
  t().file("a", a);
  // Needs the right to give files to user and group 0; without it the test fails here and is not
  // skipped.
  ASSERT_EQ(chown(t().path("a").c_str(), 0, 0), 0);
  ASSERT_EQ(scan(R(), 0x0e3), 0);
  const event *e = r.file("a");
  ASSERT_NE(e, nullptr);
  // The expected names come from the host's own database, so the test does not depend on what id 0
  // is called there.
  EXPECT_EQ(e->owner, getpwuid(0)->pw_name);
  EXPECT_EQ(e->group, getgrgid(0)->gr_name);
  EXPECT_EQ(e->q32, walker_test::crc32_hex(a.substr(0, 1024)));
  EXPECT_EQ(e->c32, walker_test::crc32_hex(a));
  EXPECT_EQ(e->md5, walker_test::md5_hex(a));
}

/* ---- kinds of entries ---- */

struct type_case {
  bool unknown_type;
  const char *what;
};

void PrintTo(const type_case &c, std::ostream *os) { *os << c.what; }

class WalkerKinds : public Walker, public ::testing::WithParamInterface<type_case> {};

/* With the file system's entry types, and with every type unknown so that
** the status alone decides. */
TEST_P(WalkerKinds, LinksAndSpecialFilesAreNeitherReportedNorFollowed) {
  t().dir("real");
  t().file("real/f1", "x");
  // The links cover a file, a directory and a missing target. If one were followed, real/f1 would
  // turn up twice or a second directory would be offered.
  t().link("lnk_file", "real/f1");
  t().link("lnk_dir", "real");
  t().link("dangling", "nowhere");
  t().fifo("fifo");
  ASSERT_TRUE(t().node("sock", S_IFSOCK | 0644, 0));
  // Making a device node can be refused even where the socket above works, so the result is
  // remembered and the expected count below adapts.
  bool dev = t().node("null", S_IFCHR | 0644, makedev(1, 3));
  if (GetParam().unknown_type)
    ss_sys.readdir = [](ss_dir *d) {
      struct dirent *de = ss_sys_default.readdir(d);
      if (de) de->d_type = DT_UNKNOWN;
      return de;
    };
  // Opening a fifo for reading waits until a writer appears, so a walker that opened one would
  // block the test run without this limit.
  walker_test::hang_guard guard(30);
  ASSERT_EQ(scan(R(), 0x0e3), 0);
  EXPECT_EQ(r.of('D'), (std::vector<std::string>{R(), R() + "real/"}));
  EXPECT_EQ(r.of('N'), (std::vector<std::string>{"f1"}));
  EXPECT_EQ(r.of('F'), (std::vector<std::string>{R() + "real/f1"}));
  EXPECT_EQ(stat_of(SSGEN_ST_LINKS_SKIPPED), 3u);
  // The fifo and the socket make 2; the device node, where it could be made, is the third.
  EXPECT_EQ(stat_of(SSGEN_ST_SPECIAL_SKIPPED), dev ? 3u : 2u);
}

INSTANTIATE_TEST_SUITE_P(Types, WalkerKinds,
                         ::testing::Values(type_case{false, "entry_types"},
                                           type_case{true, "unknown_types"}),
                         [](const auto &i) { return i.param.what; });

// The name counts for directories alone: the regular file a/.automount is reported like others,
// while the directory is neither entered nor offered to the directory filter.
TEST_F(Walker, AutomountDirectoryIsNotEnteredButSuchAFileIsReported) {
  t().dir(".automount");
  t().file(".automount/inside", "x");
  t().dir("a");
  t().file("a/.automount", "y");
  ASSERT_EQ(scan(R(), 0), 0);
  EXPECT_EQ(r.of('D'), (std::vector<std::string>{R(), R() + "a/"}));
  EXPECT_EQ(r.of('F'), (std::vector<std::string>{R() + "a/.automount"}));
  EXPECT_EQ(stat_of(SSGEN_ST_DIRS_AUTOMOUNT), 1u);
}

/* A name the file system cannot hold, delivered through the stream. */
struct long_names {
  static inline std::vector<std::string> seen;
  static inline int left = 2;
  /* Rows rounded up to the entry's alignment. */
  static constexpr size_t kRow = (offsetof(struct dirent, d_name) + 400 + 7) / 8 * 8;
  alignas(struct dirent) static inline unsigned char buf[2][kRow];
};

TEST_F(Walker, NamesOver256BytesArePassedOverWithoutAStatus) {
  t().file("a", "x");
  long_names::seen.clear();
  long_names::left = 2;
  ss_sys.readdir = [](ss_dir *d) -> struct dirent * {
    // The two invented entries come first, then the real stream goes on as usual.
    if (long_names::left == 0) return ss_sys_default.readdir(d);
    // left goes from 2 to 1 and then 0, so the first call fills row 1 with a 257-byte name and the
    // second fills row 0 with 256 bytes.
    int i = --long_names::left;
    auto *de = reinterpret_cast<struct dirent *>(long_names::buf[i]);
    // Clearing the whole row also supplies the NUL after the name, since the name fills at most
    // 257 of the 400 bytes set aside.
    memset(de, 0, sizeof long_names::buf[i]);
    de->d_type = DT_REG;
    memset(de->d_name, 'n', i == 1 ? 257 : 256); /* NUL follows */
    return de;
  };
  ss_sys.fstatat = [](int dfd, const char *p, struct stat *st, int fl) {
    // Records each name whose status is requested, which is how the test sees where the walker
    // draws its line.
    long_names::seen.push_back(p);
    return ss_sys_default.fstatat(dfd, p, st, fl);
  };
  ASSERT_EQ(scan(R(), 0), 0);
  EXPECT_EQ(r.of('F'), (std::vector<std::string>{R() + "a"}));
  EXPECT_EQ(r.of('N'), (std::vector<std::string>{"a"}));
  std::multiset<size_t> lens;
  for (const auto &s : long_names::seen) lens.insert(s.size());
  // The 257-byte name is dropped before any status call. The 256-byte one is asked about once, and
  // as the file system cannot hold it, it is not reported either.
  EXPECT_EQ(lens.count(257), 0u);
  EXPECT_EQ(lens.count(256), 1u);
}

/* ---- depth and path lengths ---- */

TEST_F(Walker, Level127IsReadButItsSubdirectoriesAreOnlyOffered) {
  std::string rel;
  // Builds directories at levels 1 to 130 below the root, which is level 0, with a file "f" at
  // each level.
  for (int level = 0; level <= 130; level++) {
    t().file(rel + "f", std::to_string(level));
    if (level < 130) {
      rel += "d/";
      t().dir(rel.substr(0, rel.size() - 1));
    }
  }
  r.count_fds = true;
  int base = walker_test::open_fds();
  ASSERT_EQ(scan(R(), 0), 0);
  std::string dir127 = R();
  for (int i = 0; i < 127; i++) dir127 += "d/";
  auto files = r.of('F');
  // Levels 0 to 127 are read, which makes 128 files.
  EXPECT_EQ(files.size(), 128u);
  EXPECT_TRUE(std::count(files.begin(), files.end(), dir127 + "f"));
  EXPECT_FALSE(std::count(files.begin(), files.end(), dir127 + "d/f"));
  auto dirs = r.of('D');
  // One more directory than was read: level 128 is offered to the filter but not entered, and that
  // single refusal is counted as DIRS_DEPTH.
  EXPECT_EQ(dirs.size(), 129u);
  EXPECT_TRUE(std::count(dirs.begin(), dirs.end(), dir127 + "d/"));
  EXPECT_EQ(stat_of(SSGEN_ST_DIRS_DEPTH), 1u);
  EXPECT_EQ(stat_of(SSGEN_ST_DIRS_ENTERED), 128u);
  int most = 0;
  for (const auto &e : r.ev) most = std::max(most, e.fds);
  // At the deepest file the walker may hold one descriptor for each of its 128 open levels and no
  // more. Events other than 'F' carry fds 0 and do not affect the maximum.
  EXPECT_LE(most, base + 128);
  // Everything opened during the walk has been closed again.
  EXPECT_EQ(walker_test::open_fds(), base);
}

TEST_F(Walker, StartPathOf1023BytesIsWalkedAnd1024IsNot) {
  std::string p1023 = long_dir(t(), "s", 1023);
  std::string p1024 = long_dir(t(), "t", 1024);
  ASSERT_EQ(p1023.size(), 1023u);
  ASSERT_EQ(p1024.size(), 1024u);
  // 255 bytes is the longest name common Linux file systems hold. The full path is then 1278
  // bytes, which is fine because directory and name are handed over separately.
  std::string name255(255, 'z');
  t().file(p1023.substr(R().size()) + name255, "x");
  // Its path would be 1023 + 1 + 1 = 1025 bytes, over the limit for subdirectories, so it is
  // counted as DIRS_PATHLEN and not offered.
  t().dir(p1023.substr(R().size()) + "s");
  t().file(p1024.substr(R().size()) + "f", "x");

  ASSERT_EQ(scan(p1023, 0), 0);
  EXPECT_EQ(r.of('D'), (std::vector<std::string>{p1023}));
  ASSERT_EQ(r.of('F'), (std::vector<std::string>{p1023 + name255}));
  EXPECT_EQ(r.file(name255)->len, 1023u);
  EXPECT_EQ(r.file(name255)->nlen, 255u);
  EXPECT_EQ(stat_of(SSGEN_ST_DIRS_PATHLEN), 1u);

  // Needed for the last check: the over-long starts must add no event, not even a 'D', although
  // the scan returns 0.
  r.ev.clear();
  EXPECT_EQ(scan(p1024, 0), 0);
  EXPECT_EQ(scan(std::string(3000, '/'), 0), 0);
  EXPECT_TRUE(r.ev.empty());
}

TEST_F(Walker, SubdirectoryPathUpTo1024BytesIsEntered) {
  std::string start = long_dir(t(), "s", 800);
  std::string rel = start.substr(R().size());
  // With the trailing "/", 800 + 223 + 1 gives 1024 bytes, which is entered, and 800 + 224 + 1
  // gives 1025, which is not. The start path has a limit one byte lower, as the test above shows.
  std::string fits(1023 - 800, 'f'), over(1024 - 800, 'o');
  t().dir(rel + fits);
  t().dir(rel + over);
  std::string name255(255, 'n');
  t().file(rel + fits + "/" + name255, "x");
  t().file(rel + over + "/g", "x");
  ASSERT_EQ(scan(start, 0), 0);
  EXPECT_EQ(r.of('D'), (std::vector<std::string>{start, start + fits + "/"}));
  ASSERT_EQ(r.of('F'), (std::vector<std::string>{start + fits + "/" + name255}));
  EXPECT_EQ(r.file(name255)->len, 1024u);
  // The directory "over" is the one counted; the 'D' list above shows that it was not offered.
  EXPECT_EQ(stat_of(SSGEN_ST_DIRS_PATHLEN), 1u);
}

/* ---- the start directory ---- */

TEST_F(Walker, ExcludedStartDirectoryIsTheOnlyCall) {
  t().file("a", "x");
  // A 0 from the directory filter for the start ends the walk at once, yet the scan still returns
  // 0: an exclusion is not an error.
  r.dir_ans = [](const std::string &) { return 0; };
  EXPECT_EQ(scan(R(), 0xe3), 0);
  ASSERT_EQ(r.ev.size(), 1u);
  EXPECT_EQ(r.ev[0].kind, 'D');
  EXPECT_EQ(stat_of(SSGEN_ST_DIRS_EXCLUDED), 1u);
  EXPECT_EQ(stat_of(SSGEN_ST_DIRS_ENTERED), 0u);
}

TEST_F(Walker, ExcludedSubdirectoryIsNotEntered) {
  t().dir("skip");
  t().file("skip/a", "x");
  t().dir("keep");
  t().file("keep/b", "x");
  std::string skip = R() + "skip/";
  // The path is compared with its trailing "/", since that is how the walker passes directories;
  // without it nothing would be excluded.
  r.dir_ans = [skip](const std::string &p) { return p != skip; };
  EXPECT_EQ(scan(R(), 0), 0);
  EXPECT_EQ(r.of('F'), (std::vector<std::string>{R() + "keep/b"}));
  EXPECT_EQ(stat_of(SSGEN_ST_DIRS_EXCLUDED), 1u);
}

// One start path and the number of callbacks it leads to. files is also the expected number of 'N'
// events, because no file is filtered out.
struct start_case {
  const char *what;
  const char *start; /* below the tree */
  size_t dir_calls;
  size_t files;
};

void PrintTo(const start_case &c, std::ostream *os) { *os << c.what; }

class WalkerStart : public Walker, public ::testing::WithParamInterface<start_case> {};

TEST_P(WalkerStart, StartDirectoryCases) {
  t().dir("target");
  t().file("target/f", "x");
  t().link("lnk", "target");
  t().file("plain", "x");
  t().dir("empty");
  t().dir(".automount");
  t().dir(".automount/x");
  t().file(".automount/x/f", "x");
  const start_case &c = GetParam();
  // All these starts return 0, including the missing one and the regular file; just the number of
  // callbacks tells them apart.
  EXPECT_EQ(scan(R() + c.start, 0x0e3), 0);
  EXPECT_EQ(r.of('D').size(), c.dir_calls);
  EXPECT_EQ(r.of('F').size(), c.files);
  EXPECT_EQ(r.of('N').size(), c.files);
}

// A missing start or a regular file produces no call at all. A start below ".automount" is offered
// once but not read, although its last component has another name. A link is followed when it is
// the start, unlike links met during the walk.
INSTANTIATE_TEST_SUITE_P(Starts, WalkerStart,
                         ::testing::Values(start_case{"missing", "missing/", 0, 0},
                                           start_case{"regular_file", "plain/", 0, 0},
                                           start_case{"empty", "empty/", 1, 0},
                                           start_case{"automount", ".automount/x/", 1, 0},
                                           start_case{"link_to_dir", "lnk/", 1, 1}),
                         [](const auto &i) { return i.param.what; });

TEST_F(Walker, StartEndingInALinkGetsTheStatusOfItsDirectory) {
  t().dir("target");
  t().file("target/f", "x");
  t().link("lnk", "target");
  ASSERT_EQ(scan(R() + "lnk/", 0), 0);
  ASSERT_EQ(r.ev.front().kind, 'D');
  // The status handed over is that of the target directory, not of the link.
  EXPECT_EQ(r.ev.front().st.st_ino, lstat_of(R() + "target").st_ino);
  EXPECT_TRUE(S_ISDIR(r.ev.front().st.st_mode));
  // Paths keep the start as the caller wrote it; the link is not replaced by its target.
  EXPECT_EQ(r.of('F'), (std::vector<std::string>{R() + "lnk/f"}));
}

/* ---- stopping ---- */

TEST_F(Walker, FailingFileCallbackStopsAtTheThirdFileAndClosesAll) {
  // Four nested directories with two files each, so eight files exist and the third one is met
  // before the walk is done.
  std::string rel;
  for (int i = 0; i < 4; i++) {
    rel += "d" + std::to_string(i) + "/";
    t().dir(rel.substr(0, rel.size() - 1));
    t().file(rel + "a", "1");
    t().file(rel + "b", "2");
  }
  int base = walker_test::open_fds();
  int calls = 0;
  // The comparison gives 1 at the third call and 0 before it.
  r.file_ans = [&calls](const event &) { return ++calls == 3; };
  EXPECT_EQ(scan(R(), 0x0e3), 1);
  EXPECT_EQ(calls, 3);
  // No further callback follows the refusing one.
  EXPECT_EQ(r.ev.back().kind, 'F');
  // The walk was stopped inside nested directories, so this checks that the early exit closes what
  // was still open.
  EXPECT_EQ(walker_test::open_fds(), base);
}

TEST_F(Walker, FailedCloseOfAChecksumStreamStopsTheWalk) {
  t().dir("d");
  t().file("d/a", "1");
  t().file("b", "2");
  ss_sys.close = [](int fd) {
    // The descriptor really is closed before the error is reported; otherwise the descriptor count
    // at the end would be too high for a reason of the test's own making.
    ss_sys_default.close(fd);
    errno = EIO;
    return -1;
  };
  int base = walker_test::open_fds();
  EXPECT_EQ(scan(R(), 0x020), 1);
  EXPECT_TRUE(r.of('F').empty());
  // The first file passes the filter, then its failed close ends the walk before the file callback
  // is reached.
  EXPECT_EQ(r.of('N').size(), 1u);
  EXPECT_EQ(walker_test::open_fds(), base);
}

TEST_F(Walker, UnreadableSubdirectoryIsOfferedThenSkipped) {
  shared_tree();
  // The skip inside shared_tree() returns from that helper alone, so the test has to stop here
  // itself.
  if (IsSkipped()) return;
  t().dir("open");
  t().file("open/f", "x");
  t().dir("locked");
  t().file("locked/g", "x");
  t().file("top", "x");
  // Mode 0 does not hold back a privileged user, which is why the scan below runs as another one.
  ASSERT_EQ(chmod(t().path("locked").c_str(), 0), 0);
  std::string root = R();
  std::string why;
  std::string out = walker_test::as_nobody(
      [root]() {
        recorder child;
        // The callbacks write through rec, so it has to point at this local recorder before the
        // scan starts.
        rec = &child;
        ssgen_stat_reset();
        int rc = scan(root, 0);
        // Everything the checks need is packed into one string, as that is what as_nobody hands
        // back.
        std::string s = "R " + std::to_string(rc) + "\n";
        for (const auto &d : child.of('D')) s += "D " + d + "\n";
        for (const auto &f : child.of('F')) s += "F " + f + "\n";
        s += "U " + std::to_string(stat_of(SSGEN_ST_DIRS_UNREADABLE)) + "\n";
        return s;
      },
      &why);
  if (!why.empty()) GTEST_SKIP() << why;
  // The locked directory appears in a 'D' line, so the filter was asked before the open failed.
  // Its file g is missing, the return code stays 0 and one unreadable directory is counted.
  EXPECT_EQ(out, "R 0\nD " + root + "\nD " + root + "locked/\nD " + root + "open/\nF " + root +
                     "open/f\nF " + root + "top\nU 1\n");
}

/* ---- file-system types ---- */

/* Directories given a type of their own also get a device of their own,
** as a mount point has: the walker asks the type once per device. */
struct fs_seam {
  static inline std::map<ino_t, long> types; /* by directory inode */
  static inline long all = 0;                /* every directory, if set */
  static inline bool fail = false;
  static inline int asked = 0;
  static int fstatat(int d, const char *p, struct stat *st, int f) {
    int rc = ss_sys_default.fstatat(d, p, st, f);
    // A listed directory with inode 123456 gets device 4000:456. Without a device of its own it
    // would look like part of its parent's file system, and its type would not be asked.
    if (rc == 0 && S_ISDIR(st->st_mode) && types.count(st->st_ino))
      st->st_dev = makedev(4000, static_cast<unsigned>(st->st_ino % 1000));
    return rc;
  }
  static int fstatfs(int fd, struct statfs *sf) {
    // Counts the calls including those that fail, so a test can check how often the walker asks.
    asked++;
    int rc = ss_sys_default.fstatfs(fd, sf);
    struct stat st;
    // The global fstat identifies the directory behind the descriptor without going through the
    // replaced table.
    if (rc != 0 || ::fstat(fd, &st) != 0) return rc;
    auto it = types.find(st.st_ino);
    // fail affects the listed directories alone; the start directory still gets an answer, so the
    // walk can begin.
    if (it != types.end() && fail) {
      errno = EIO;
      return -1;
    }
    if (it != types.end()) sf->f_type = it->second;
    // Applied last, so it overrides types. 0 means not set and cannot be used as a type here.
    if (all) sf->f_type = all;
    return 0;
  }
  static void reset() {
    types.clear();
    all = 0;
    fail = false;
    asked = 0;
    ss_sys.fstatfs = fstatfs;
    ss_sys.fstatat = fstatat;
  }
};

TEST_F(Walker, SubdirectoryOnAnotherFileSystemTypeIsPassedOverUnasked) {
  t().dir("nfs");
  t().file("nfs/a", "x");
  t().dir("local");
  t().file("local/b", "x");
  fs_seam::reset();
  fs_seam::types[lstat_of(t().path("nfs")).st_ino] = 0x6969;
  EXPECT_EQ(scan(R(), 0), 0);
  // The refused directory is missing even among the 'D' events: for a subdirectory the type is
  // checked before the filter is called.
  EXPECT_EQ(r.of('D'), (std::vector<std::string>{R(), R() + "local/"}));
  EXPECT_EQ(r.of('F'), (std::vector<std::string>{R() + "local/b"}));
  EXPECT_EQ(stat_of(SSGEN_ST_DIRS_FSTYPE), 1u);
}

TEST_F(Walker, SubdirectoryWhoseTypeCannotBeAskedIsPassedOver) {
  t().dir("odd");
  t().file("odd/a", "x");
  fs_seam::reset();
  // The entry just marks the directory; its value is not used, because with fail set fstatfs
  // returns before reading it.
  fs_seam::types[lstat_of(t().path("odd")).st_ino] = 0;
  fs_seam::fail = true;
  EXPECT_EQ(scan(R(), 0), 0);
  // A failing type query is treated like a refused type: the directory is not offered, and the
  // scan still returns 0.
  EXPECT_EQ(r.of('D'), (std::vector<std::string>{R()}));
  EXPECT_TRUE(r.of('F').empty());
}

TEST_F(Walker, TypeIsAskedOncePerDevice) {
  for (const char *d : {"a", "a/b", "a/b/c", "d", "e"}) {
    t().dir(d);
    t().file(std::string(d) + "/f", "x");
  }
  t().dir("own");
  t().file("own/g", "x");
  fs_seam::reset();
  /* A device of its own, of an accepted type: asked for it, then again for
  ** the directories after it, back on the first device. */
  fs_seam::types[lstat_of(t().path("own")).st_ino] = 0xEF53;
  EXPECT_EQ(scan(R(), 0), 0);
  EXPECT_EQ(r.of('F').size(), 6u);
  std::vector<std::string> dirs; /* in walk order */
  for (const auto &e : r.ev)
    if (e.kind == 'D') dirs.push_back(e.text);
  auto own = std::find(dirs.begin(), dirs.end(), R() + "own/");
  ASSERT_NE(own, dirs.end());
  // The stream may deliver "own" at any point, so the test looks whether a directory outside it
  // was visited later. "own" has no subdirectories, so any later one lies outside.
  bool after = std::any_of(own + 1, dirs.end(),
                           [&](const std::string &d) { return d.rfind(R() + "own/", 0) != 0; });
  // One question for the first device and one for "own"; if the walk then goes back to directories
  // of the first device, a third, since the answer for it is not kept across the change.
  EXPECT_EQ(fs_seam::asked, after ? 3 : 2);
}

TEST_F(Walker, StartOnAnotherFileSystemTypeIsOnlyOffered) {
  t().file("a", "x");
  fs_seam::reset();
  fs_seam::types[lstat_of(R()).st_ino] = 0x9fa0; /* proc */
  EXPECT_EQ(scan(R(), 0), 0);
  // Unlike a subdirectory, the start is offered to the filter before its type matters, and then
  // not read.
  ASSERT_EQ(r.ev.size(), 1u);
  EXPECT_EQ(r.ev[0].kind, 'D');
}

struct type_number {
  long type;
  bool accepted;
};

void PrintTo(const type_number &c, std::ostream *os) { *os << c.type; }

class WalkerFsTypes : public Walker, public ::testing::WithParamInterface<type_number> {};

TEST_P(WalkerFsTypes, OnlyLocalDiskTypesAreWalked) {
  t().dir("d");
  t().file("d/a", "x");
  fs_seam::reset();
  // Each directory reports this type, the start included, so a refused type ends the walk right at
  // the start.
  fs_seam::all = GetParam().type;
  EXPECT_EQ(scan(R(), 0), 0);
  EXPECT_EQ(r.of('F').size(), GetParam().accepted ? 1u : 0u);
  // An accepted type gives the start and "d", a refused one the start alone; the bool adds 1 or 0.
  EXPECT_EQ(r.of('D').size(), 1u + GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Types, WalkerFsTypes,
    ::testing::Values(type_number{0xEF53, true}, type_number{0xEF51, true},
                      type_number{0x3153464A, true}, type_number{0x52654973, true},
                      type_number{0x58465342, true}, type_number{0xA501FCF5, true},
                      /* as a kernel with a signed word may report it */
                      type_number{static_cast<int32_t>(0xA501FCF5), true},
                      type_number{0x9123683E, true},   /* Btrfs */
                      type_number{0x2FC12FC1, true},   /* ZFS */
                      type_number{0xF2F52010, true},   /* F2FS */
                      type_number{0xCA451A4E, true},   /* bcachefs */
                      type_number{0x794C7630, false},  /* overlay */
                      type_number{0x65735546, false},  /* FUSE */
                      type_number{0x9fa0, false},      /* proc */
                      type_number{0x12345678, false},  /* none known */
                      type_number{0x6969, false},      /* NFS */
                      type_number{0x01021994, false},  /* tmpfs */
                      type_number{0x4d44, false},      /* FAT */
                      type_number{0x9660, false},      /* ISO 9660 */
                      type_number{0xFF534D42, false}), /* CIFS */
    [](const auto &i) {
      char b[32];
      // The cast to 32 bits removes the sign extension, so the negative form of 0xA501FCF5 prints
      // as "ta501fcf5" as well.
      snprintf(b, sizeof b, "t%08x", static_cast<unsigned>(static_cast<uint32_t>(i.param.type)));
      // GoogleTest needs distinct case names, and rows 5 and 6 give the same digits. Index 6 is
      // the position of the signed row, so a row inserted before it means changing this number
      // too.
      return std::string(b) + (i.index == 6 ? "_signed" : "");
    });

/* Every type the library knows is walked as its kind says: a local disk
** always, one a run may name only when the run names it, a pseudo file
** system never, and a name for it refused. */
TEST_F(Walker, EachKnownTypeIsWalkedAsItsKindSays) {
  t().dir("d");
  t().file("d/a", "x");
  uint32_t magic = 0;
  int kind = -1;
  unsigned rows = 0;
  // Goes through the library's table by row number until it returns no name; magic and kind are
  // filled in for each row.
  for (const char *name; (name = ssinv_fs_type(rows, &magic, &kind)) != nullptr; rows++) {
    SCOPED_TRACE(name);
    // A new set for each row, so that a name added earlier cannot let the current type through.
    ssgen_fs_set named;
    EXPECT_EQ(ssgen_fs_add(&named, name), kind != SSINV_FS_PSEUDO);
    // ssinv_fs_magic returns 0 when the name may be used and 1 when it is refused; the second
    // argument may be null.
    EXPECT_EQ(ssinv_fs_magic(name, nullptr), kind != SSINV_FS_PSEUDO ? 0 : 1);
    // Walks each type twice, first without a set and then with the one made for it. For a pseudo
    // file system that set is empty, as its name was refused above.
    for (const ssgen_fs_set *set : {static_cast<const ssgen_fs_set *>(nullptr),
                                    static_cast<const ssgen_fs_set *>(&named)}) {
      const bool walked = kind == SSINV_FS_LOCAL || (set != nullptr && kind == SSINV_FS_NAMED);
      // Events, counters and seam state are all cleared between the two walks, since the checks
      // below expect the numbers of one walk.
      r.ev.clear();
      ssgen_stat_reset();
      fs_seam::reset();
      // The signed cast makes a magic with its top bit set negative, so such types are also tested
      // in the form a signed word gives them.
      fs_seam::all = static_cast<int32_t>(magic);
      EXPECT_EQ(ssgen_file_walk(file_cb, dir_cb, fil_cb, R().c_str(), 0, false, set), 0);
      EXPECT_EQ(r.of('F').size(), walked ? 1u : 0u);
      EXPECT_EQ(stat_of(SSGEN_ST_DIRS_FSTYPE), walked ? 0u : 1u);
    }
    EXPECT_NE(ssinv_fs_name(magic), nullptr);
  }
  // Guards the loop itself: an empty table would otherwise pass without a single check.
  EXPECT_GE(rows, 12u);
  ssgen_fs_set set;
  // Names match without regard to case, but as a whole: "tmpfs2" and the empty name are refused.
  EXPECT_TRUE(ssgen_fs_add(&set, "TmpFS"));
  EXPECT_FALSE(ssgen_fs_add(&set, "tmpfs2"));
  EXPECT_FALSE(ssgen_fs_add(&set, ""));
  EXPECT_STREQ(ssinv_fs_name(0x9123683E), "btrfs");
  EXPECT_STREQ(ssinv_fs_name(0xEF53), "ext4");
  EXPECT_EQ(ssinv_fs_name(0x12345678), nullptr);
  uint32_t m = 0;
  EXPECT_EQ(ssinv_fs_magic("Overlay", &m), 0);
  EXPECT_EQ(m, 0x794C7630u);
  EXPECT_EQ(ssinv_fs_magic("btrfs", &m), 0);
  EXPECT_EQ(m, 0x9123683Eu);
  EXPECT_EQ(ssinv_fs_magic("proc", &m), 1);
  EXPECT_EQ(ssinv_fs_magic("nosuchfs", nullptr), 1);
  // A null name is answered like an unknown one.
  EXPECT_EQ(ssinv_fs_magic(nullptr, nullptr), 1);
}

/* ---- entries that change while the walk runs ---- */

/* Swaps an entry right after the walker took its status, the narrowest
** window there is. */
struct swap_seam {
  static inline std::string name;
  static inline std::function<void()> act;
  static inline std::vector<std::string> read_special; /* fds not regular */
  static inline std::vector<std::string> opened;
  static int fstatat(int dfd, const char *p, struct stat *st, int fl) {
    int rc = ss_sys_default.fstatat(dfd, p, st, fl);
    // Compares text, not pointers, because name is a std::string. A failed status call does not
    // trigger the action.
    if (rc == 0 && p == name && act) {
      // The action is copied out and cleared before it runs, so it happens once even if the walker
      // asks for the same name again.
      auto a = act;
      act = nullptr;
      a();
    }
    return rc;
  }
  static ssize_t read(int fd, void *b, size_t n) {
    struct stat st;
    // The descriptor itself is examined, not the path, as the path may lead to something else by
    // now.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) read_special.push_back("read");
    return ss_sys_default.read(fd, b, n);
  }
  static int openat(int dfd, const char *p, int fl, mode_t m) {
    if (!(fl & O_DIRECTORY)) opened.push_back(p);
    return ss_sys_default.openat(dfd, p, fl, m);
  }
  // An empty name with a null action is allowed; the seam then just records.
  static void install(const std::string &n, std::function<void()> a) {
    name = n;
    act = std::move(a);
    read_special.clear();
    opened.clear();
    ss_sys.fstatat = fstatat;
    ss_sys.read = read;
    ss_sys.openat = openat;
  }
};

// Puts something else at path once the old entry is gone. other is an existing file or directory
// that the new entry may refer to.
struct change_case {
  const char *what;
  void (*make)(const std::string &path, const std::string &other);
};

void PrintTo(const change_case &c, std::ostream *os) { *os << c.what; }

class WalkerFileChange : public Walker, public ::testing::WithParamInterface<change_case> {};

/* The file is still reported with the status it had, but nothing else in
** its place is read: its sums stay empty. */
TEST_P(WalkerFileChange, FileReplacedAfterItsStatusGetsEmptySums) {
  t().file("f", walker_test::pattern(2000, 3));
  t().file("other", "other content");
  struct stat before = lstat_of(t().path("f"));
  std::string f = t().path("f"), other = t().path("other");
  auto make = GetParam().make;
  // Captured by value: the strings and the function pointer are kept in swap_seam and used later,
  // in the middle of the scan.
  swap_seam::install("f", [=]() {
    ASSERT_EQ(unlink(f.c_str()), 0);
    make(f, other);
  });
  walker_test::hang_guard guard(30);
  ASSERT_EQ(scan(R(), 0x0e3), 0);
  const event *e = r.file("f");
  ASSERT_NE(e, nullptr);
  // The callback gets the status taken before the swap, so inode and size are still those of the
  // old file.
  EXPECT_EQ(e->st.st_ino, before.st_ino);
  EXPECT_EQ(e->st.st_size, before.st_size);
  EXPECT_EQ(e->q32, "");
  EXPECT_EQ(e->c32, "");
  EXPECT_EQ(e->md5, "");
  EXPECT_TRUE(swap_seam::read_special.empty());
  // A replaced file counts twice, as an entry that vanished and as a file whose sums could not be
  // read.
  EXPECT_EQ(stat_of(SSGEN_ST_ENTRIES_VANISHED), 1u);
  EXPECT_EQ(stat_of(SSGEN_ST_CKSUM_UNREADABLE), 1u);
  const event *o = r.file("other");
  ASSERT_NE(o, nullptr);
  // The rest of the walk goes on normally, so the untouched file still has its sum.
  EXPECT_EQ(o->md5, walker_test::md5_hex("other content"));
}

// The "other_file" case puts a regular, readable file in place by a hard link. Checking the type
// alone would let it through; it differs from the earlier status in inode and size. In "removed"
// nothing is made, so the name is simply missing.
INSTANTIATE_TEST_SUITE_P(
    Changes, WalkerFileChange,
    ::testing::Values(
        change_case{"fifo", [](const std::string &p,
                               const std::string &) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
        change_case{"link",
                    [](const std::string &p, const std::string &o) {
                      ASSERT_EQ(symlink(o.c_str(), p.c_str()), 0);
                    }},
        change_case{"other_file",
                    [](const std::string &p, const std::string &o) {
                      ASSERT_EQ(link(o.c_str(), p.c_str()), 0);
                    }},
        change_case{"directory", [](const std::string &p,
                                    const std::string &) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }},
        change_case{"removed", [](const std::string &, const std::string &) {}}),
    [](const auto &i) { return i.param.what; });

TEST_F(Walker, FilesTurnedIntoFifosFromTheFileFilterAreNeverOpened) {
  // Each file contains its own name, which is why the sum of the one left can be computed from its
  // name at the end.
  for (const char *n : {"a", "b", "c", "d"}) t().file(n, n);
  std::string root = R();
  std::string first;
  r.fil_ans = [&first, root](const std::string &name) {
    // The first filter call turns the other three into fifos; a later call has nothing left to do.
    // Which file comes first depends on the directory order, so it is remembered in first.
    if (!first.empty()) return 1;
    first = name;
    for (const char *n : {"a", "b", "c", "d"}) {
      if (name == n) continue;
      std::string p = root + n;
      EXPECT_EQ(unlink(p.c_str()), 0);
      EXPECT_EQ(mkfifo(p.c_str(), 0644), 0);
    }
    return 1;
  };
  // No swap is wanted here, just the lists of opened files and special reads.
  swap_seam::install("", nullptr);
  walker_test::hang_guard guard(30);
  ASSERT_EQ(scan(R(), 0x0e0), 0);
  EXPECT_EQ(r.of('F'), (std::vector<std::string>{R() + first}));
  EXPECT_EQ(swap_seam::opened, (std::vector<std::string>{first}));
  EXPECT_TRUE(swap_seam::read_special.empty());
  EXPECT_EQ(stat_of(SSGEN_ST_SPECIAL_SKIPPED), 3u);
  EXPECT_EQ(r.file(first)->md5, walker_test::md5_hex(first));
}

class WalkerDirChange : public Walker, public ::testing::WithParamInterface<change_case> {};

TEST_P(WalkerDirChange, DirectoryReplacedAfterItsStatusIsNotEntered) {
  t().dir("start");
  t().dir("start/sub");
  t().file("start/sub/inner", "x");
  t().file("start/keep", "x");
  t().dir("outside");
  t().file("outside/secret", "x");
  std::string sub = t().path("start/sub"), parked = t().path("parked");
  std::string outside = t().path("outside");
  auto make = GetParam().make;
  // The directory is moved and not deleted, since it is not empty. "parked" lies outside "start",
  // so the walk cannot meet it again under its new name.
  swap_seam::install("sub", [=]() {
    ASSERT_EQ(rename(sub.c_str(), parked.c_str()), 0);
    make(sub, outside);
  });
  walker_test::hang_guard guard(30);
  ASSERT_EQ(scan(R() + "start/", 0x0e3), 0);
  // The replaced directory is not even offered to the filter, and outside/secret is not reached
  // through the link.
  EXPECT_EQ(r.of('D'), (std::vector<std::string>{R() + "start/"}));
  EXPECT_EQ(r.of('F'), (std::vector<std::string>{R() + "start/keep"}));
  EXPECT_EQ(stat_of(SSGEN_ST_ENTRIES_VANISHED), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, WalkerDirChange,
    ::testing::Values(change_case{"link_to_dir",
                                  [](const std::string &p, const std::string &o) {
                                    ASSERT_EQ(symlink(o.c_str(), p.c_str()), 0);
                                  }},
                      change_case{"fifo",
                                  [](const std::string &p, const std::string &) {
                                    ASSERT_EQ(mkfifo(p.c_str(), 0644), 0);
                                  }},
                      change_case{"file",
                                  [](const std::string &p, const std::string &) {
                                    FILE *fp = fopen(p.c_str(), "w");
                                    ASSERT_NE(fp, nullptr);
                                    fclose(fp);
                                  }},
                      change_case{"removed", [](const std::string &, const std::string &) {}}),
    [](const auto &i) { return i.param.what; });

/* The kernel answers ENOENT when a directory removed while open is read
** further: its entries are gone, which is the end of it, not a failure. */
TEST_F(Walker, DirectoryRemovedWhileReadEndsThere) {
  for (uint32_t flags : {0x000u, 0x0e3u}) {
    SCOPED_TRACE(flags);
    // A tree for each flag value, "start0" and "start227", so the second round does not depend on
    // what the first removed.
    std::string start = "start" + std::to_string(flags);
    t().dir(start);
    t().dir(start + "/sub");
    for (const char *n : {"a", "b", "c"}) t().file(start + "/sub/" + n, n);
    t().file(start + "/keep", "k");
    std::string sub = t().path(start + "/sub");
    // Assigns to the same object, so rec still points at it.
    r = recorder{};
    r.fil_ans = [sub](const std::string &name) {
      // "keep" lies in the start directory and may come before or after "sub"; it must not trigger
      // the removal.
      if (name == "keep") return 1;
      // The first file filtered in "sub" takes all three files away, and then the directory that
      // the walker is reading.
      for (const char *n : {"a", "b", "c"}) unlink((sub + "/" + n).c_str());
      EXPECT_EQ(rmdir(sub.c_str()), 0);
      return 1;
    };
    ssgen_stat_reset();
    ASSERT_EQ(scan(R() + start + "/", flags), 0);
    // "keep" and one file from "sub"; the other two names are gone before the filter could see
    // them.
    EXPECT_EQ(r.of('N').size(), 2u);
    // With sums, the file the filter saw is gone by its open too.
    EXPECT_EQ(stat_of(SSGEN_ST_ENTRIES_VANISHED), flags == 0 ? 2u : 3u);
    EXPECT_TRUE(r.file("keep") != nullptr);
  }
}

/* ---- access times ---- */

const struct timespec kOld[2] = {{978307200, 123456789}, {0, UTIME_OMIT}};

bool atime_is_old(const std::string &p) {
  struct stat st = lstat_of(p);
  return st.st_atim.tv_sec == kOld[0].tv_sec && st.st_atim.tv_nsec == kOld[0].tv_nsec;
}

/* Whether an ordinary read of a file with an old access time moves it
** here; if not, keeping it says nothing. */
bool reads_move_atime(const tmp_tree &t) {
  t.file("probe", "probe");
  std::string p = t.path("probe");
  // The access time is now older than the modification time, which makes even a relatime mount
  // update it on the next read.
  utimensat(AT_FDCWD, p.c_str(), kOld, 0);
  char b[8];
  FILE *fp = fopen(p.c_str(), "rb");
  size_t n = fread(b, 1, sizeof b, fp);
  fclose(fp);
  bool moved = !atime_is_old(p);
  // Removed again, because the test that follows counts the files of the tree.
  unlink(p.c_str());
  return n > 0 && moved;
}

TEST_F(Walker, ChecksummedFilesKeepTheirAccessTimes) {
  if (!reads_move_atime(t())) GTEST_SKIP() << "this mount does not update access times on reading";
  t().dir("d");
  for (const char *n : {"a", "d/b"}) {
    t().file(n, walker_test::pattern(5000, 7));
    ASSERT_EQ(utimensat(AT_FDCWD, t().path(n).c_str(), kOld, 0), 0);
  }
  ASSERT_EQ(scan(R(), 0x0e3), 0);
  ASSERT_EQ(r.of('F').size(), 2u);
  // Shows that the file really was read; otherwise an unchanged access time would prove nothing.
  EXPECT_EQ(r.file("b")->md5, walker_test::md5_hex(walker_test::pattern(5000, 7)));
  EXPECT_TRUE(atime_is_old(t().path("a")));
  EXPECT_TRUE(atime_is_old(t().path("d/b")));
}

TEST_F(Walker, RefusedNoAtimeOpenFallsBackToAPlainOpen) {
  t().file("a", "content");
  static std::vector<int> flags_seen;
  flags_seen.clear();
  ss_sys.openat = [](int dfd, const char *p, int fl, mode_t m) {
    // Directory opens pass through unrecorded, so flags_seen holds the opens of the one file
    // alone.
    if (fl & O_DIRECTORY) return ss_sys_default.openat(dfd, p, fl, m);
    flags_seen.push_back(fl);
    // EPERM is the kernel's answer when O_NOATIME is used by someone who neither owns the file nor
    // is privileged.
    if (fl & O_NOATIME) {
      errno = EPERM;
      return -1;
    }
    return ss_sys_default.openat(dfd, p, fl, m);
  };
  ASSERT_EQ(scan(R(), 0x080), 0);
  // One refused try and one retry, in this order.
  ASSERT_EQ(flags_seen.size(), 2u);
  EXPECT_TRUE(flags_seen[0] & O_NOATIME);
  EXPECT_FALSE(flags_seen[1] & O_NOATIME);
  for (int fl : flags_seen) {
    // The retry drops O_NOATIME and nothing else. O_NOFOLLOW refuses a link put in the file's
    // place, and O_NONBLOCK keeps the open from waiting on a fifo.
    EXPECT_TRUE(fl & O_NOFOLLOW);
    EXPECT_TRUE(fl & O_NONBLOCK);
    EXPECT_TRUE(fl & O_CLOEXEC);
    EXPECT_EQ(fl & O_ACCMODE, O_RDONLY);
  }
  EXPECT_EQ(r.file("a")->md5, walker_test::md5_hex("content"));
}

TEST_F(Walker, NobodyReadsOthersFilesWithoutNoAtime) {
  shared_tree();
  if (IsSkipped()) return;
  t().file("a", "shared content");
  // Sets the mode outright, so the other user can read the file whatever the umask is.
  ASSERT_EQ(chmod(t().path("a").c_str(), 0644), 0);
  std::string root = R(), why;
  std::string out = walker_test::as_nobody(
      [root]() {
        recorder child;
        rec = &child;
        int rc = scan(root, 0x080);
        const event *e = child.file("a");
        return std::to_string(rc) + " " + (e ? e->md5 : "none");
      },
      &why);
  if (!why.empty()) GTEST_SKIP() << why;
  // The kernel itself refuses O_NOATIME to a user who does not own the file, so a correct sum here
  // shows the fallback without any seam.
  EXPECT_EQ(out, "0 " + walker_test::md5_hex("shared content"));
}

/* ---- counters ---- */

TEST_F(Walker, CountersTellWhatWasPassedOver) {
  t().file("a.txt", walker_test::pattern(1500, 1));
  t().file("b.skip", "bb");
  t().link("lnk", "a.txt");
  t().fifo("fifo");
  t().dir("sub");
  t().file("sub/c.txt", walker_test::pattern(300, 2));
  t().dir("excl");
  t().file("excl/d.txt", "d");
  t().dir(".automount");
  t().dir("nfs");
  t().file("nfs/e.txt", "e");
  fs_seam::reset();
  fs_seam::types[lstat_of(t().path("nfs")).st_ino] = 0x6969;
  std::string excl = R() + "excl/";
  r.dir_ans = [excl](const std::string &p) { return p != excl; };
  r.fil_ans = [](const std::string &n) { return n != "b.skip"; };
  ASSERT_EQ(scan(R(), 0x0e3), 0);
  // The start and "sub" are entered. Three files are seen, a.txt, b.skip and sub/c.txt; one is
  // filtered and two are reported. The bytes are 1500 + 300 = 1800. Files below excluded or
  // refused directories do not count as seen.
  const std::map<ssgen_stat_id, uint64_t> want = {
      {SSGEN_ST_DIRS_ENTERED, 2},        {SSGEN_ST_DIRS_EXCLUDED, 1},
      {SSGEN_ST_DIRS_FSTYPE, 1},         {SSGEN_ST_DIRS_AUTOMOUNT, 1},
      {SSGEN_ST_DIRS_DEPTH, 0},          {SSGEN_ST_DIRS_PATHLEN, 0},
      {SSGEN_ST_DIRS_UNREADABLE, 0},     {SSGEN_ST_FILES_SEEN, 3},
      {SSGEN_ST_FILES_FILTERED, 1},      {SSGEN_ST_FILES_REPORTED, 2},
      {SSGEN_ST_LINKS_SKIPPED, 1},       {SSGEN_ST_SPECIAL_SKIPPED, 1},
      {SSGEN_ST_ENTRIES_VANISHED, 0},    {SSGEN_ST_CKSUM_UNREADABLE, 0},
      {SSGEN_ST_BYTES_CHECKSUMMED, 1800}};
  for (const auto &[id, n] : want) EXPECT_EQ(stat_of(id), n) << "counter " << id;
}

}  // namespace

namespace {

struct skip_note {
  std::string path;
  uint32_t reason;
  // Orders by path, then by reason, so that both lists can be sorted the same way and compared
  // item by item.
  bool operator<(const skip_note &o) const {
    return path != o.path ? path < o.path : reason < o.reason;
  }
  bool operator==(const skip_note &o) const { return path == o.path && reason == o.reason; }
};

void note_skip(const char *path, uint32_t reason, void *host) {
  // host is the vector given to ssinv_set_skip_cb and must outlive each scan made while the
  // callback is set.
  static_cast<std::vector<skip_note> *>(host)->push_back({path, reason});
}

/* Every entry a counter counts as passed over is named once, with that
** counter as its reason; the counters stay what they were. */
TEST_F(Walker, SkipCallbackNamesEachEntryPassedOverWithItsCounter) {
  t().file("a.txt", "a");
  t().file("b.skip", "bb");
  t().link("lnk", "a.txt");
  t().fifo("fifo");
  t().dir("excl");
  t().dir(".automount");
  t().dir("nfs");
  fs_seam::reset();
  fs_seam::types[lstat_of(t().path("nfs")).st_ino] = 0x6969;
  std::string excl = R() + "excl/";
  r.dir_ans = [excl](const std::string &p) { return p != excl; };
  r.fil_ans = [](const std::string &n) { return n != "b.skip"; };
  std::vector<skip_note> got;
  ssinv_set_skip_cb(note_skip, &got);
  EXPECT_EQ(scan(R(), 0x01), 0);
  // Taken back before got is changed or destroyed, since the callback would go on writing to it in
  // any later scan.
  ssinv_set_skip_cb(nullptr, nullptr);
  std::sort(got.begin(), got.end());
  // An excluded directory is named with its trailing "/", the form the filter saw. ".automount"
  // and "nfs" are passed over before the filter is asked and are named without it.
  std::vector<skip_note> want = {
      {R() + ".automount", SSINV_STAT_DIRS_AUTOMOUNT}, {R() + "b.skip", SSINV_STAT_FILES_FILTERED},
      {R() + "excl/", SSINV_STAT_DIRS_EXCLUDED},       {R() + "fifo", SSINV_STAT_SPECIAL_SKIPPED},
      {R() + "lnk", SSINV_STAT_LINKS_SKIPPED},         {R() + "nfs", SSINV_STAT_DIRS_FSTYPE},
  };
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got.size(), want.size());
  // The size check above does not stop the test, so the loop goes no further than the shorter
  // list.
  for (size_t i = 0; i < std::min(got.size(), want.size()); i++) {
    EXPECT_EQ(got[i].path, want[i].path);
    EXPECT_EQ(got[i].reason, want[i].reason) << got[i].path;
  }
  // Uses the reason directly as a counter id, so the SSINV_STAT_ and SSGEN_ST_ numbers have to
  // agree.
  for (const skip_note &n : want)
    EXPECT_EQ(stat_of(static_cast<ssgen_stat_id>(n.reason)), 1u) << n.path;

  // Without a callback the same walk counts the same and calls nothing.
  got.clear();
  // Without the reset the second walk would bring each of these counters to 2.
  ssgen_stat_reset();
  EXPECT_EQ(scan(R(), 0x01), 0);
  EXPECT_TRUE(got.empty());
  for (const skip_note &n : want)
    EXPECT_EQ(stat_of(static_cast<ssgen_stat_id>(n.reason)), 1u) << n.path;
}

/* A start the caller may not look into is a directory not opened. */
TEST_F(Walker, StartThatCannotBeSearchedCountsAsUnreadable) {
  t().dir("locked");
  t().dir("locked/in");
  // The directory "in" itself is open to others; it is its parent, now closed to all but the
  // owner, that stops them on the way.
  ASSERT_EQ(chmod(t().path("locked").c_str(), 0700), 0);
  std::string why;
  const std::string start = t().path("locked/in");
  const std::string out = walker_test::in_child(
      [&] {
        // The group goes first: once the user id has been given up, the process may no longer
        // change its group.
        if (setgid(65534) != 0 || setuid(65534) != 0) return std::string("SKIP no nobody");
        std::vector<skip_note> got;
        ssinv_set_skip_cb(note_skip, &got);
        ssgen_stat_reset();
        int rc = scan(start, 0x01);
        // Gives return code, counter and path in one string. A "?" stands in when there is not
        // exactly one note, so too many or too few notes fail the comparison as well.
        return std::to_string(rc) + " " + std::to_string(stat_of(SSGEN_ST_DIRS_UNREADABLE)) + " " +
               (got.size() == 1 ? got[0].path : std::string("?"));
      },
      &why);
  if (!why.empty()) GTEST_SKIP() << why;
  EXPECT_EQ(out, "0 1 " + start);
}

}  // namespace
