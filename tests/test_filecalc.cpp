// test_filecalc.cpp: the record values of one file (size text, Path_Id,
// File_Id, Header_Key, time and permission texts), cross-checked against
// OpenSSL's MD5, lstat and the C library's localtime/strftime.
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "software/ssInv/ssfil_int.h"
#include "support/filescan_util.h"
#include "ucx/ucx.h"

namespace {

// Member order matters: calc fills this by position from its local buffers, copying them so that
// several results can be compared side by side.
struct Values {
  std::string path_id, file_id, header_key, atime, ctime, mtime, perms, size;
};

// An array rather than a literal, as the head takes writable pointers. All seven fields share this
// one byte, so nothing may write through them.
char empty_text[1] = "";
ssgen_file_head empty_head{empty_text, empty_text, empty_text, empty_text,
                           empty_text, empty_text, empty_text};

Values calc(const std::string &dir, const std::string &name, const struct stat &st,
            const ssgen_file_head &head = empty_head) {
  // Room for 32 hex digits, a 26-character time, nine permission letters and 20 digits, each with
  // its NUL. The check below is an EXPECT because ASSERT cannot be used in a function that returns
  // a value.
  char pid[33], fid[33], hk[33], at[27], ct[27], mt[27], pm[10], sz[21];
  EXPECT_EQ(0, ssinv_file_calc(dir.c_str(), dir.size(), name.c_str(), name.size(), &st, &head, pid,
                               fid, hk, at, ct, mt, pm, sz));
  return {pid, fid, hk, at, ct, mt, pm, sz};
}

struct stat fake_stat(off_t size, mode_t mode = 0100644, time_t t = 0) {
  // The braces zero every field not set below, so no result depends on stack contents.
  struct stat st {};
  st.st_size = size;
  st.st_mode = mode;
  st.st_atime = st.st_ctime = st.st_mtime = t;
  return st;
}

TEST(FileCalc, FileIdIsNameThenSizeWithoutSeparator) {
  EXPECT_EQ(fsu::md5_hex("a0"), calc("/d/", "a", fake_stat(0)).file_id);
  std::string a10 = calc("/d/", "a", fake_stat(10)).file_id;
  EXPECT_EQ(fsu::md5_hex("a10"), a10);
  // Name "a1" with size 0 and name "a" with size 10 both hash the text "a10", so equal ids do not
  // prove equal files. The directory plays no part.
  EXPECT_EQ(a10, calc("/other/", "a1", fake_stat(0)).file_id);
}

TEST(FileCalc, PathIdIsPerDirectory) {
  Values x = calc("/usr/lib/", "libc.so", fake_stat(1));
  Values y = calc("/usr/lib/", "libm.so", fake_stat(2));
  Values z = calc("/usr/lib64/", "libc.so", fake_stat(1));
  EXPECT_EQ(fsu::md5_hex("/usr/lib/"), x.path_id);
  EXPECT_EQ(x.path_id, y.path_id);
  EXPECT_NE(x.path_id, z.path_id);
  // x and z differ only in their directory, which changes the path id but must leave the file id
  // alone.
  EXPECT_EQ(x.file_id, z.file_id);
}

TEST(FileCalc, HeaderKeyOverNamePublisherVersion) {
  // With all header fields empty the key is the MD5 of zero bytes, not an empty text.
  EXPECT_EQ(fsu::md5_hex(""), calc("/", "x", fake_stat(0)).header_key);
  char n[] = "Name", p[] = "Publ", v[] = "1.2";
  ssgen_file_head head = empty_head;
  head.name = n;
  head.publ = p;
  head.vers = v;
  EXPECT_EQ(fsu::md5_hex("NamePubl1.2"), calc("/", "x", fake_stat(0), head).header_key);
}

TEST(FileCalc, PermissionText) {
  // Set-user-ID and the other special bits leave no trace: 0104755 reads as 0755 would. In 0100421
  // each digit sets a single letter: 4 gives r--, 2 gives -w-, 1 gives --x.
  const struct {
    mode_t mode;
    const char *text;
  } cases[] = {
      {0100754, "rwxr-xr--"}, {0104755, "rwxr-xr-x"}, {0100000, "---------"},
      {0107777, "rwxrwxrwx"}, {0100421, "r---w---x"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(c.text, calc("/", "f", fake_stat(0, c.mode)).perms) << c.mode;
}

// Sizes from 4 GiB on need all 64 bits; below they read as before.
TEST(FileCalc, SizeTextIsTheFullSize) {
  // 4294967296 is 2^32, which would read as 0 if cut to 32 bits. The last row is the largest
  // signed 64-bit value, 19 digits long.
  const struct {
    off_t size;
    const char *text;
  } cases[] = {
      {0, "0"},
      {1234, "1234"},
      {4294967295LL, "4294967295"},
      {4294967296LL, "4294967296"},
      {5368709120LL, "5368709120"},
      {9223372036854775807LL, "9223372036854775807"},
  };
  for (const auto &c : cases) {
    Values v = calc("/", "big", fake_stat(c.size));
    EXPECT_EQ(c.text, v.size);
    EXPECT_EQ(fsu::md5_hex(std::string("big") + c.text), v.file_id);
  }
}

TEST(FileCalc, SparseFileOfFiveGiB) {
  fsu::TempTree tree("filecalc", fsu::tmp_base());
  std::string path = tree.file("sparse.img", "");
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // Extending with ftruncate sets the size without writing 5 GiB of data.
  ASSERT_EQ(0, ftruncate(fd, 5368709120LL)) << "no sparse files here";
  close(fd);
  struct stat st;
  ASSERT_EQ(0, lstat(path.c_str(), &st));
  Values v = calc(tree.root(), "sparse.img", st);
  EXPECT_EQ("5368709120", v.size);
  EXPECT_EQ(fsu::md5_hex("sparse.img5368709120"), v.file_id);
}

// The identifiers are taken over the UTF-8 forms of path, name and size.
TEST(FileCalc, IdentifiersUseTheUtf8Form) {
  ucx_cs *prev = ucx_get_def_cs();
  ucx_cs *latin1 = ucx_cs_new("ISO-8859-1");
  ASSERT_NE(nullptr, latin1);
  ASSERT_EQ(0, ucx_set_def_cs(latin1));
  Values v = calc("/d\xe9j\xe0/", "caf\xe9", fake_stat(7));
  // The default character set is process-wide. It goes back before latin1 is freed, and before the
  // checks, so no default is left pointing at a freed object.
  ucx_set_def_cs(prev);
  ucx_cs_free(latin1);
  EXPECT_EQ(fsu::md5_hex("/d\xc3\xa9j\xc3\xa0/"), v.path_id);
  // The literal is split because a hex escape takes every hex digit that follows: "\xa97" would be
  // one escape, not the byte A9 and the digit 7.
  EXPECT_EQ(fsu::md5_hex("caf\xc3\xa9"
                         "7"),
            v.file_id);
}

class FileCalcTime : public ::testing::TestWithParam<const char *> {
 protected:
  void SetUp() override {
    const char *old = getenv("TZ");
    had_tz_ = old != nullptr;
    // Copied, since the setenv below may invalidate the pointer that getenv returned.
    if (had_tz_) old_tz_ = old;
    setenv("TZ", GetParam(), 1);
    tzset();
  }
  void TearDown() override {
    if (had_tz_)
      setenv("TZ", old_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  bool had_tz_ = false;
  std::string old_tz_;
};

TEST_P(FileCalcTime, KnownLocalTime) {
  struct tm tm {};
  tm.tm_year = 104;
  tm.tm_mon = 4;
  tm.tm_mday = 6;
  tm.tm_hour = 12;
  tm.tm_min = 34;
  tm.tm_sec = 56;
  // -1 lets mktime decide whether daylight saving applies. It reads the fields in the zone under
  // test, so the same text must come back in all zones.
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  Values v = calc("/", "f", fake_stat(0, 0100644, t));
  EXPECT_EQ("2004-05-06-12.34.56.000000", v.mtime);
  EXPECT_EQ(v.mtime, v.atime);
  EXPECT_EQ(v.mtime, v.ctime);
}

TEST_P(FileCalcTime, RealFileMatchesStrftime) {
  fsu::TempTree tree("filecalc", fsu::tmp_base());
  std::string path = tree.file("t", "x");
  // Different access and modification times expose a mix-up of the two. The change time is set by
  // the kernel, so its expected value comes from lstat.
  struct timespec ts[2] = {{1000000000, 0}, {1600000000, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), ts, 0));
  struct stat st;
  ASSERT_EQ(0, lstat(path.c_str(), &st));
  Values v = calc(tree.root(), "t", st);
  EXPECT_EQ(fsu::time_text(st.st_atime), v.atime);
  EXPECT_EQ(fsu::time_text(st.st_ctime), v.ctime);
  EXPECT_EQ(fsu::time_text(st.st_mtime), v.mtime);
  EXPECT_EQ(26u, v.mtime.size());
}

INSTANTIATE_TEST_SUITE_P(Zones, FileCalcTime,
                         ::testing::Values("UTC0", "EST5EDT,M3.2.0,M11.1.0", "JST-9",
                                           "NZST-12NZDT"));

// Times across the range, against the C library's own formatting.
TEST_P(FileCalcTime, TimesAcrossTheRangeMatchStrftime) {
  const time_t times[] = {0,          -1,         59,           951782400,    1600000000,
                          2147483647, 2147483648, -30610224000, -62135596800, 253402300799};
  for (time_t t : times) {
    Values v = calc("/", "f", fake_stat(0, 0100644, t));
    std::string want = fsu::time_text(t);
    // The last time is the final second of 9999 in UTC, hence already year 10000 in the zones east
    // of it. That text needs 27 characters, so an empty one is expected.
    EXPECT_EQ(want.size() <= 26 ? want : "", v.mtime) << t;
  }
}

// A time beyond what the text can hold leaves the text empty, never garbage.
TEST(FileCalc, UnconvertibleTimesAreEmpty) {
  setenv("TZ", "UTC0", 1);
  tzset();
  struct stat st = fake_stat(0);
  st.st_atime = 253402300800LL;         // year 10000: 27 characters
  st.st_ctime = 9223372036854775807LL;  // beyond localtime
  st.st_mtime = 0;
  Values v = calc("/", "f", st);
  EXPECT_EQ("", v.atime);
  EXPECT_EQ("", v.ctime);
  EXPECT_EQ("1970-01-01-00.00.00.000000", v.mtime);
  unsetenv("TZ");
  tzset();
}

}  // namespace
