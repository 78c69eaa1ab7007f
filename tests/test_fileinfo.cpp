/*
** test_fileinfo.cpp: the values the walker gathers for one file: owner and
** group names (checked against getpwuid/getgrgid), checksums (checked
** against OpenSSL MD5 and zlib crc32), and the drive lister and name
** hooks. Order: owner and group, checksums, drive list and name hooks.
*/
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/sys/sssys.h"
#include "software/ssGen/ssgen_int.h"
#include "ssinv/ssgen.h"
#include "support/walker_tree.h"

using walker_test::tmp_tree;

namespace {

// Each test gets a new tree and zeroed walk counters, which is why tests can compare a counter
// with an exact number such as 4u or 1u.
class FileInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    tree = std::make_unique<tmp_tree>(SSINV_BINARY_DIR);
    ssgen_stat_reset();
  }
  // Runs also when an ASSERT has left the test body early, so hooks placed in ss_sys and names
  // still remembered do not reach the next test.
  void TearDown() override {
    ss_sys_reset();
    ssgen_secr_rstr();
  }
  const tmp_tree &t() { return *tree; }
  // Below the system's temporary folder, which another user can enter.
  void shared_tree() { tree = std::make_unique<tmp_tree>(tio::system_tmp()); }
  std::unique_ptr<tmp_tree> tree;
};

/* Owner and group buffers that start with something else in them. */
struct secr_bufs {
  // The stale text shows whether a call wrote, emptied or ignored a buffer. 33 bytes hold the 32
  // characters a name is cut to, plus the closing null.
  char owner[33] = "stale-owner";
  char group[33] = "stale-group";
  // The record points into this same object, so a copied secr_bufs would still write to the
  // buffers of the one it was copied from.
  ssgen_file_secr rec{owner, group};
};

/* An id without a database entry, from the top of the range downwards. */
template <class Lookup>
unsigned unused_id(Lookup lookup) {
  // Tries 60999 down to 50001. 0 can therefore mean that no free id was found, and callers that
  // need one assert against it.
  for (unsigned id = 60999; id > 50000; id--)
    if (!lookup(id)) return id;
  return 0;
}

/* ---- owner and group ---- */

TEST_F(FileInfo, OwnerAndGroupNamesAreThoseOfTheDatabases) {
  t().file("a", "x");
  struct stat st;
  ASSERT_EQ(lstat(t().path("a").c_str(), &st), 0);
  // Giving files away takes root privileges. The same number serves as user and group id, and the
  // two databases may name it differently or lack it in one of them.
  for (uid_t uid : {0u, 1u, 65534u}) {
    ASSERT_EQ(chown(t().path("a").c_str(), uid, uid), 0);
    // The status has to be read again after chown, because the names are looked up from the ids in
    // st and not from the path.
    ASSERT_EQ(lstat(t().path("a").c_str(), &st), 0);
    secr_bufs b;
    ASSERT_EQ(ssgen_get_secr(0x003, &b.rec, t().path("a").c_str(), &st), 0);
    const struct passwd *pw = getpwuid(uid);
    const struct group *gr = getgrgid(uid);
    EXPECT_EQ(std::string(b.owner),
              pw ? std::string(pw->pw_name).substr(0, 32) : std::to_string(uid));
    EXPECT_EQ(std::string(b.group),
              gr ? std::string(gr->gr_name).substr(0, 32) : std::to_string(uid));
  }
}

// The path does not exist, so a correct answer can come only from the ids in the status passed in.
TEST_F(FileInfo, IdsWithoutADatabaseEntryAreWrittenInDecimal) {
  unsigned uid = unused_id([](unsigned id) { return getpwuid(id) != nullptr; });
  unsigned gid = unused_id([](unsigned id) { return getgrgid(id) != nullptr; });
  ASSERT_NE(uid, 0u);
  ASSERT_NE(gid, 0u);
  struct stat st {};
  st.st_uid = uid;
  st.st_gid = gid;
  secr_bufs b;
  ASSERT_EQ(ssgen_get_secr(0x003, &b.rec, "/nonexistent", &st), 0);
  EXPECT_EQ(std::string(b.owner), std::to_string(uid));
  EXPECT_EQ(std::string(b.group), std::to_string(gid));
  /* Ids above the signed range stay positive. */
  st.st_uid = 4000000000u;
  ASSERT_EQ(ssgen_get_secr(0x001, &b.rec, "/nonexistent", &st), 0);
  // Taken as a signed 32-bit number this id would come out as -294967296.
  EXPECT_EQ(std::string(b.owner), "4000000000");
}

// Bit 0x001 asks for the owner and 0x002 for the group; the two booleans say which of the buffers
// should end up filled.
struct secr_case {
  uint32_t flags;
  bool owner, group;
};

// GoogleTest finds this by argument-dependent lookup and shows the flags in its messages instead
// of the raw bytes of the struct.
void PrintTo(const secr_case &c, std::ostream *os) { *os << c.flags; }

class FileInfoSecrFlags : public FileInfo, public ::testing::WithParamInterface<secr_case> {};

// The zeroed status has user and group id 0, so the wanted names are those the databases give for
// 0. The stale text in the other buffer must be gone, not merely left alone.
TEST_P(FileInfoSecrFlags, OnlyTheRequestedNameIsWrittenTheOtherIsEmptied) {
  struct stat st {};
  secr_bufs b;
  ASSERT_EQ(ssgen_get_secr(GetParam().flags, &b.rec, "/x", &st), 0);
  EXPECT_EQ(std::string(b.owner), GetParam().owner ? getpwuid(0)->pw_name : "");
  EXPECT_EQ(std::string(b.group), GetParam().group ? getgrgid(0)->gr_name : "");
}

// 0x0fc has neither of the two name bits set, so both buffers must be emptied although no name was
// asked for.
INSTANTIATE_TEST_SUITE_P(Flags, FileInfoSecrFlags,
                         ::testing::Values(secr_case{0x001, true, false},
                                           secr_case{0x002, false, true},
                                           secr_case{0x003, true, true},
                                           secr_case{0x0fc, false, false}));

/* A user and a group with 40-character names, seen through databases
** bound over /etc/passwd and /etc/group in a mount namespace of a child. */
TEST_F(FileInfo, LongNamesAreCutTo32Characters) {
  // Four pieces of ten letters. The cut after 32 keeps the first three pieces and "EF" of the last
  // one.
  std::string name40 =
      "abcdefghij"
      "klmnopqrst"
      "uvwxyzABCD"
      "EFGHIJKLMN";
  t().file("passwd", "root:x:0:0:root:/root:/bin/sh\n" + name40 + ":x:54321:54321::/:/bin/sh\n");
  t().file("group", "root:x:0:\n" + name40 + ":x:54321:\n");
  std::string pw = t().path("passwd"), gr = t().path("group"), why;
  std::string out = walker_test::in_child(
      [pw, gr]() -> std::string {
        // The mounts are made private before the two binds; otherwise the binds could spread to
        // the parent's namespace and replace the user databases of the whole system.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(pw.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
            mount(gr.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0)
          return "SKIP no mount namespace to show other user databases";
        // Checks that the lookup really sees the bound file, as the C library may be set up to ask
        // another source. Without this a missing entry would look like a failure of the code under
        // test.
        const struct passwd *p = getpwuid(54321);
        if (!p || strlen(p->pw_name) != 40)
          return "SKIP the user database is not read from /etc/passwd";
        struct stat st {};
        st.st_uid = 54321;
        st.st_gid = 54321;
        secr_bufs b;
        int rc = ssgen_get_secr(0x003, &b.rec, "/x", &st);
        return std::to_string(rc) + " " + b.owner + " " + b.group;
      },
      &why);
  if (!why.empty()) GTEST_SKIP() << why;
  std::string name32 = name40.substr(0, 32);
  EXPECT_EQ(out, "0 " + name32 + " " + name32);
}

TEST_F(FileInfo, WithoutAStatusTheEntryItselfIsLookedAt) {
  t().file("a", "x");
  t().link("lnk", "a");
  // lchown changes the link itself. With ids 1 on the link and 0 on its target, a lookup that
  // followed the link would give the names of id 0.
  ASSERT_EQ(lchown(t().path("lnk").c_str(), 1, 1), 0);
  ASSERT_EQ(chown(t().path("a").c_str(), 0, 0), 0);
  secr_bufs b;
  ASSERT_EQ(ssgen_get_secr(0x003, &b.rec, t().path("lnk").c_str(), nullptr), 0);
  EXPECT_EQ(std::string(b.owner), getpwuid(1) ? getpwuid(1)->pw_name : "1");
  EXPECT_EQ(std::string(b.group), getgrgid(1) ? getgrgid(1)->gr_name : "1");
  // With neither a status nor an entry to examine there are no ids to look up, and the call
  // returns 1.
  EXPECT_EQ(ssgen_get_secr(0x003, &b.rec, t().path("gone").c_str(), nullptr), 1);
}

/* With no descriptor free the user database cannot be read: the call
** fails, rather than report the id as its number, and the next one, with
** room again, finds the names (nothing of the failure was remembered).
** Id 1, as the C library may make up an entry for 0 from no file. */
TEST_F(FileInfo, DatabasesThatCannotBeReadFailTheCall) {
  std::string why;
  std::string out = walker_test::in_child(
      []() -> std::string {
        // Remembering is switched on for both calls, so a failure wrongly kept by the first would
        // show up in the second.
        ssgen_secr_init();
        struct rlimit rl;
        getrlimit(RLIMIT_NOFILE, &rl);
        // Only the soft limit is lowered, to slightly above what is open now, so that a few dup
        // calls are enough to reach it.
        rl.rlim_cur = static_cast<rlim_t>(tio::open_fds() + 8);
        setrlimit(RLIMIT_NOFILE, &rl);
        std::vector<int> filler;  // at most the limit, gaps included
        // dup takes the lowest free number and returns -1 at the limit, so the loop ends with no
        // descriptor left for opening a database.
        for (int fd; (fd = dup(2)) >= 0;) filler.push_back(fd);
        struct stat st {};
        st.st_uid = 1;
        st.st_gid = 1;
        secr_bufs b;
        std::string res = std::to_string(ssgen_get_secr(0x003, &b.rec, "/x", &st));
        res += strerror(errno);
        // Frees the descriptors before the second call, which then has to succeed with the same
        // record and ids.
        for (int fd : filler) close(fd);
        res += ' ';
        res += std::to_string(ssgen_get_secr(0x003, &b.rec, "/x", &st));
        ssgen_secr_rstr();
        return res + " " + b.owner + " " + b.group;
      },
      &why);
  ASSERT_TRUE(why.empty()) << why;
  const struct passwd *pw = getpwuid(1);
  const struct group *gr = getgrgid(1);
  // The text joins the first result, its errno message, the second result and both names. If id 1
  // is daemon in both databases, it may read "1Too many open files 0 daemon daemon".
  EXPECT_EQ(out, std::string("1") + strerror(EMFILE) + " 0 " + (pw ? pw->pw_name : "1") +
                     " " + (gr ? gr->gr_name : "1"));
}

TEST_F(FileInfo, NamesRememberedDuringAWalkFollowTheIds) {
  unsigned uid = unused_id([](unsigned id) { return getpwuid(id) != nullptr; });
  ssgen_secr_init();
  struct stat st {};
  secr_bufs b;
  // The order matters: 0 and the unlisted id come twice in a row, while 0 and 1 also return after
  // other ids. An answer kept from the previous id, or a number mixed up with a remembered name,
  // would be noticed.
  for (unsigned id : {0u, 0u, 1u, uid, uid, 0u, 65534u, 1u}) {
    st.st_uid = id;
    st.st_gid = id;
    ASSERT_EQ(ssgen_get_secr(0x003, &b.rec, "/x", &st), 0);
    const struct passwd *pw = getpwuid(id);
    const struct group *gr = getgrgid(id);
    EXPECT_EQ(std::string(b.owner), pw ? pw->pw_name : std::to_string(id));
    EXPECT_EQ(std::string(b.group), gr ? gr->gr_name : std::to_string(id));
  }
  // Ends the remembering begun by ssgen_secr_init. TearDown calls this again, so it has to bear
  // being repeated.
  ssgen_secr_rstr();
}

/* ---- checksums ---- */

struct sum_bufs {
  // Eight hex digits and a null for each CRC, 32 and a null for the MD5. The stale texts differ,
  // so a failure message tells which buffer was left untouched.
  char q32[9] = "q-stale";
  char c32[9] = "c-stale";
  char md5[33] = "m-stale";
  ssgen_file_cksm rec{q32, c32, md5, nullptr};
};

// In flags, 0x020 asks for the CRC of the leading bytes, 0x040 for the CRC of the whole file and
// 0x080 for its MD5.
struct cksm_case {
  uint32_t flags;
  size_t size;
};

void PrintTo(const cksm_case &c, std::ostream *os) { *os << c.flags << "/" << c.size; }

class FileInfoCksm : public FileInfo, public ::testing::WithParamInterface<cksm_case> {};

/* Requested sums match independent ones; the others keep what they held. */
TEST_P(FileInfoCksm, RequestedSumsMatchZlibAndOpenSsl) {
  const cksm_case &c = GetParam();
  std::string data = walker_test::pattern(c.size, 11);
  t().file("f", data);
  sum_bufs b;
  ASSERT_EQ(ssgen_get_cksm(c.flags, &b.rec, t().path("f").c_str()), 0);
  // substr stops at the end of the data, so for a file of 100 bytes the sum of the leading bytes
  // is the CRC of all 100.
  EXPECT_EQ(std::string(b.q32),
            c.flags & 0x020 ? walker_test::crc32_hex(data.substr(0, 1024)) : "q-stale");
  EXPECT_EQ(std::string(b.c32), c.flags & 0x040 ? walker_test::crc32_hex(data) : "c-stale");
  EXPECT_EQ(std::string(b.md5), c.flags & 0x080 ? walker_test::md5_hex(data) : "m-stale");
  // Bytes count once per file, even when both whole-file sums are wanted, and not at all for the
  // leading bytes alone: 0x0e0 on 300000 bytes gives 300000, 0x020 on 5000 gives 0.
  uint64_t whole = (c.flags & 0x0c0) ? c.size : 0;
  EXPECT_EQ(ssgen_stat_get(SSGEN_ST_BYTES_CHECKSUMMED), whole);
}

// The sizes 1023, 1024 and 1025 lie around the end of the leading bytes, and 0 is the empty file.
// 0x31c contains none of the three sum bits, so its buffers must keep their stale text.
INSTANTIATE_TEST_SUITE_P(Sums, FileInfoCksm,
                         ::testing::Values(cksm_case{0x0a0, 100}, cksm_case{0x060, 5000},
                                           cksm_case{0x0e0, 0}, cksm_case{0x0e0, 1023},
                                           cksm_case{0x0e0, 1024}, cksm_case{0x0e0, 1025},
                                           cksm_case{0x0e0, 300000}, cksm_case{0x080, 70000},
                                           cksm_case{0x040, 1}, cksm_case{0x020, 5000},
                                           cksm_case{0x31c, 10}));

TEST_F(FileInfo, WhatIsNotARegularFileGetsEmptySums) {
  t().fifo("fifo");
  t().dir("dir");
  t().file("real", "real");
  t().link("lnk", "real");
  // Opening a FIFO for reading normally waits for a writer, and there is none here. The guard
  // keeps a mistake from blocking the test run.
  walker_test::hang_guard guard(30);
  for (const char *n : {"fifo", "dir", "lnk", "missing"}) {
    sum_bufs b;
    EXPECT_EQ(ssgen_get_cksm(0x0e0, &b.rec, t().path(n).c_str()), 0) << n;
    EXPECT_STREQ(b.q32, "") << n;
    EXPECT_STREQ(b.c32, "") << n;
    EXPECT_STREQ(b.md5, "") << n;
  }
  // One count for each of the four names, although three sums were asked for each time. The link
  // counts too, since its regular target is not followed.
  EXPECT_EQ(ssgen_stat_get(SSGEN_ST_CKSUM_UNREADABLE), 4u);
}

TEST_F(FileInfo, FileNobodyCannotOpenGetsEmptySums) {
  // The tree from SetUp lies below the build directory, which nobody may be unable to enter, so it
  // is replaced before the file is made.
  shared_tree();
  t().file("secret", "secret");
  ASSERT_EQ(chmod(t().path("secret").c_str(), 0600), 0);
  std::string p = t().path("secret"), why;
  std::string out = walker_test::as_nobody(
      [p]() {
        // Refused at the file itself, not on the way to it.
        struct stat st;
        // stat needs search permission on the directories but no permission on the file, so its
        // success shows that the path itself is open to nobody.
        if (stat(p.c_str(), &st) != 0) return std::string("unreachable");
        sum_bufs b;
        int rc = ssgen_get_cksm(0x0e0, &b.rec, p.c_str());
        return std::to_string(rc) + "[" + b.q32 + "][" + b.c32 + "][" + b.md5 + "]";
      },
      &why);
  if (!why.empty()) GTEST_SKIP() << why;
  // An unreadable file is no error for the caller: the result is 0 and the three sums are empty.
  EXPECT_EQ(out, "0[][][]");
}

TEST_F(FileInfo, SumsAtADirectoryAreOnlyOfTheFileThatWasExamined) {
  t().file("f", "content");
  t().file("g", "other");
  int dfd = open(tree->root().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dfd, 0);
  struct stat st_f, st_g;
  ASSERT_EQ(fstatat(dfd, "f", &st_f, AT_SYMLINK_NOFOLLOW), 0);
  ASSERT_EQ(fstatat(dfd, "g", &st_g, AT_SYMLINK_NOFOLLOW), 0);
  sum_bufs b;
  ASSERT_EQ(ssgen_get_cksm_at(ssinv_run_cur(), 0x0e0, &b.rec, dfd, "f", &st_f), 0);
  EXPECT_EQ(std::string(b.md5), walker_test::md5_hex("content"));
  EXPECT_EQ(std::string(b.c32), walker_test::crc32_hex("content"));
  sum_bufs c;
  // The name is f but the status is that of g, as if f had been replaced between being examined
  // and being opened. The sums are left empty and the entry counts as vanished.
  ASSERT_EQ(ssgen_get_cksm_at(ssinv_run_cur(), 0x0e0, &c.rec, dfd, "f", &st_g), 0);
  EXPECT_STREQ(c.md5, "");
  EXPECT_STREQ(c.q32, "");
  EXPECT_EQ(ssgen_stat_get(SSGEN_ST_ENTRIES_VANISHED), 1u);
  close(dfd);
}

TEST_F(FileInfo, FailedCloseIsTheOnlyFailure) {
  t().file("f", "content");
  int base = walker_test::open_fds();
  ss_sys.close = [](int fd) {
    // The real close comes first, so the descriptor is truly released, and errno is set afterwards
    // so that the real call cannot overwrite it.
    ss_sys_default.close(fd);
    errno = EIO;
    return -1;
  };
  sum_bufs b;
  EXPECT_EQ(ssgen_get_cksm(0x080, &b.rec, t().path("f").c_str()), 1);
  EXPECT_EQ(walker_test::open_fds(), base);
}

/* A read error fails the sum it hits and, with the stream left as it is,
** the ones after it. */
int broken_reads, broken_at;

/* From the n-th read on, the descriptor is a directory, which cannot be
** read. */
void break_read_at(int n) {
  broken_reads = 0;
  broken_at = n;
  // The hook captures nothing, so it keeps its count in the variables at namespace scope.
  ss_sys.read = [](int fd, void *buf, size_t cnt) -> ssize_t {
    if (++broken_reads == broken_at) {
      int dfd = open("/", O_RDONLY | O_DIRECTORY);
      // dup2 swaps what the descriptor refers to and keeps its number. This read and the later
      // ones on it fail with EISDIR, while the caller can still close it as usual.
      dup2(dfd, fd);
      close(dfd);
    }
    return ss_sys_default.read(fd, buf, cnt);
  };
}

TEST_F(FileInfo, ReadErrorAfterTheLeadingBytesEmptiesTheWholeFileSums) {
  /* Larger than one read, so that there is a second one. */
  const std::string data = walker_test::pattern(SSGEN_CKSM_BUF + 20000, 5);
  t().file("f", data);
  /* The second read, past the first 1024 bytes, fails. */
  break_read_at(2);
  sum_bufs b;
  EXPECT_EQ(ssgen_get_cksm(0x0e0, &b.rec, t().path("f").c_str()), 0);
  ss_sys_reset();
  // Without a second read the fault would not have happened and the checks below would prove
  // nothing.
  ASSERT_GE(broken_reads, 2);
  EXPECT_EQ(std::string(b.q32), walker_test::crc32_hex(data.substr(0, 1024)));
  EXPECT_STREQ(b.c32, "");
  EXPECT_STREQ(b.md5, "");
  // The file counts once, although two of its sums were lost.
  EXPECT_EQ(ssgen_stat_get(SSGEN_ST_CKSUM_UNREADABLE), 1u);
}

TEST_F(FileInfo, ReadErrorAtTheStartEmptiesEverySum) {
  t().file("f", walker_test::pattern(3000, 5));
  // With the first read failing, not even the leading bytes are available, so the third sum is
  // lost as well.
  break_read_at(1);
  sum_bufs b;
  EXPECT_EQ(ssgen_get_cksm(0x0e0, &b.rec, t().path("f").c_str()), 0);
  ss_sys_reset();
  EXPECT_STREQ(b.q32, "");
  EXPECT_STREQ(b.c32, "");
  EXPECT_STREQ(b.md5, "");
}

TEST_F(FileInfo, ChecksumOpenKeepsTheAccessTime) {
  t().file("f", walker_test::pattern(4000, 9));
  // UTIME_OMIT leaves the modification time at the moment of writing. The access time is then
  // older than it, which is when even a relatime mount would update it on a read.
  const struct timespec old[2] = {{978307200, 0}, {0, UTIME_OMIT}};
  ASSERT_EQ(utimensat(AT_FDCWD, t().path("f").c_str(), old, 0), 0);
  sum_bufs b;
  ASSERT_EQ(ssgen_get_cksm(0x0e0, &b.rec, t().path("f").c_str()), 0);
  // The right sum proves that the content was read, so the unchanged access time below means
  // something.
  EXPECT_EQ(std::string(b.md5), walker_test::md5_hex(walker_test::pattern(4000, 9)));
  struct stat st;
  ASSERT_EQ(lstat(t().path("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_atim.tv_sec, 978307200);
}

/* ---- drive list and name hooks ---- */

TEST(DriveList, NullBufferOnlySetsTheCount) {
  // The count goes in as the room in the buffer and comes back as 1, whatever it was before.
  uint32_t count = 1024;
  EXPECT_EQ(ssgen_get_dlst(nullptr, &count), 0);
  EXPECT_EQ(count, 1u);
}

struct dlst_case {
  uint32_t cap;
  bool written;
};

void PrintTo(const dlst_case &c, std::ostream *os) { *os << c.cap; }

class DriveListCap : public ::testing::TestWithParam<dlst_case> {};

// The third byte has to stay 'x', so exactly two nulls are written. With room for one byte nothing
// is written, yet the count still comes back as 1.
TEST_P(DriveListCap, TwoNulsWhenThereIsRoomForThem) {
  char buf[1024];
  memset(buf, 'x', sizeof buf);
  uint32_t count = GetParam().cap;
  EXPECT_EQ(ssgen_get_dlst(buf, &count), 0);
  EXPECT_EQ(count, 1u);
  char want = GetParam().written ? '\0' : 'x';
  EXPECT_EQ(buf[0], want);
  EXPECT_EQ(buf[1], want);
  EXPECT_EQ(buf[2], 'x');
}

INSTANTIATE_TEST_SUITE_P(Caps, DriveListCap,
                         ::testing::Values(dlst_case{0, false}, dlst_case{1, false},
                                           dlst_case{2, true}, dlst_case{1024, true}));

// The pointer comparisons demand the caller's own buffer back, and the text comparisons show that
// neither letter case nor the final tilde is altered.
TEST(NameHooks, PathAndNameComeBackUnchanged) {
  char path[] = "/usr/lib/";
  char name[] = "Libc.SO~";
  EXPECT_EQ(ssgen_fix_path(path), path);
  EXPECT_STREQ(path, "/usr/lib/");
  EXPECT_EQ(ssgen_fix_name(name), name);
  EXPECT_STREQ(name, "Libc.SO~");
}

}  // namespace
