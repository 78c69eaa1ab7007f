// Include and exclude directories: their normal forms, with
// multibyte stepping under real locales; the cover comparison; the drive
// selector; and the redundancy filter over normalised include lists.
#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/sys/sssys.h"
#include "software/ssInv/ssfil_int.h"
#include "ssinv/ssconf.h"
#include "support/fileio.h"
#include "support/lists_ctx.h"
#include "support/locales.h"

namespace fs = std::filesystem;

namespace {

// Normalises in a heap block of exactly the text, its terminator and the
// two spare bytes, so that any overrun is caught under AddressSanitizer.
std::string normal(int (*valid)(char *), const std::string &in) {
  char *p = (char *)malloc(in.size() + 3);
  memcpy(p, in.c_str(), in.size() + 1);
  EXPECT_EQ(1, valid(p));
  std::string out(p);
  free(p);
  return out;
}

std::string inc(const std::string &s) { return normal(ssinv_inc_dir_valid, s); }
std::string exc(const std::string &s) { return normal(ssinv_exc_dir_valid, s); }

// Sets LC_CTYPE for one test and puts the previous one back.

struct NormCase {
  const char *in;
  const char *include;
  const char *exclude;
};

TEST(DirSpecNormal, Table) {
  const NormCase cases[] = {
      {"usr", "/usr/", "/usr/"},
      {"/usr", "/usr/", "/usr/"},
      {"/usr/", "/usr/", "/usr/"},
      {"/usr/*", "/usr/", "/usr/"},
      {"/usr/*/", "/usr/*/", "/usr/*/"},
      {"/usr*", "/usr*/", "/usr*/"},
      {"/usr//lib", "/usr/lib/", "/usr/lib/"},
      {"/usr/./lib", "/usr/lib/", "/usr/lib/"},
      {"/a/././b", "/a/b/", "/a/b/"},
      {"/a/.", "/a/", "/a/"},
      {"./x", "/x/", "/x/"},
      {"/a/..", "/a/../", "/a/../"},
      {"", "/", "/"},
      {"/", "/", "/"},
      {"*", "/", "/"},
      {"*/tmp", "/*/tmp/", "*/tmp/"},
      {"*/tmp/*", "/*/tmp/", "*/tmp/"},
      {"*tmp", "/*tmp/", "/*tmp/"},
      {"C:usr", "C:/usr/", "C:/usr/"},
      {"C:/usr", "C:/usr/", "C:/usr/"},
      {"C:*/tmp", "C:/*/tmp/", "C:*/tmp/"},
      {":usr", "/:usr/", "/:usr/"},
      {"/a:b", "/a:b/", "/a:b/"},
      // beyond the basic forms: runs of separators and dots
      {"////", "/", "/"},
      {"/a//./b", "/a/b/", "/a/b/"},
      {"/a/.//b", "/a/b/", "/a/b/"},
      {"/.hidden", "/.hidden/", "/.hidden/"},
      {"C:*tmp", "C:/*tmp/", "C:/*tmp/"},
      {"a*:b", "a*:/b/", "/a*:b/"},
  };
  for (const NormCase &c : cases) {
    SCOPED_TRACE(std::string("input \"") + c.in + "\"");
    EXPECT_EQ(c.include, inc(c.in));
    EXPECT_EQ(c.exclude, exc(c.in));
    // The normal forms are fixed points.
    EXPECT_EQ(c.include, inc(c.include));
    EXPECT_EQ(c.exclude, exc(c.exclude));
  }
}

// An invalid byte sequence steps by one byte: the separators right after
// it are still found.
TEST(DirSpecNormal, InvalidSequencesStepOneByte) {
  CtypeLocale utf8("C.UTF-8");
  if (!utf8.ok()) GTEST_SKIP() << "no C.UTF-8 locale";
  ASSERT_GT(MB_CUR_MAX, 1u);
  const NormCase cases[] = {
      {"\xE2:usr", "\xE2:/usr/", "\xE2:/usr/"},
      {"\xE2/*", "/\xE2/", "/\xE2/"},
      {"\xE2//a", "/\xE2/a/", "/\xE2/a/"},
      {"\xE2/./a", "/\xE2/a/", "/\xE2/a/"},
      {"\xF0\x9F:x", "\xF0\x9F:/x/", "\xF0\x9F:/x/"},
      {"\xC3\xA9:usr", "\xC3\xA9:/usr/", "\xC3\xA9:/usr/"},
      {"/\xC3\xA9t\xC3\xA9//x/*", "/\xC3\xA9t\xC3\xA9/x/", "/\xC3\xA9t\xC3\xA9/x/"},
  };
  for (const NormCase &c : cases) {
    SCOPED_TRACE(c.include);
    EXPECT_EQ(c.include, inc(c.in));
    EXPECT_EQ(c.exclude, exc(c.in));
  }
}

// In JOHAB a ":" byte (0x3A) can be the second byte of a character, so a
// byte-wise search would take the first character for a drive prefix.
class DirSpecJohab : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = std::make_unique<tio::TempDir>("ssinv_locale");
    dir_ = tmp_->path();
    std::string cmd = "localedef -c -i ko_KR -f JOHAB " + dir_ + "/ko_KR.JOHAB >/dev/null 2>&1";
    int rc = system(cmd.c_str());
    // localedef warns (exit 1) that JOHAB is not ASCII compatible in 0x5C.
    built_ = (rc == 0 || WEXITSTATUS(rc) == 1) && fs::exists(dir_ + "/ko_KR.JOHAB/LC_CTYPE");
  }
  static void TearDownTestSuite() { tmp_.reset(); }
  void SetUp() override {
    if (!built_)
      GTEST_SKIP() << "localedef could not build ko_KR.JOHAB (needs the "
                      "glibc locale sources and the JOHAB charmap)";
    saved_ = setlocale(LC_CTYPE, nullptr);
    // Only this load looks in the private folder.
    setenv("LOCPATH", dir_.c_str(), 1);
    const char *l = setlocale(LC_CTYPE, "ko_KR.JOHAB");
    unsetenv("LOCPATH");
    if (l == nullptr) GTEST_SKIP() << "setlocale refused the generated ko_KR.JOHAB";
  }
  void TearDown() override {
    if (!saved_.empty()) setlocale(LC_CTYPE, saved_.c_str());
  }
  static inline std::unique_ptr<tio::TempDir> tmp_;
  static std::string dir_;
  static bool built_;
  std::string saved_;
};
std::string DirSpecJohab::dir_;
bool DirSpecJohab::built_ = false;

TEST_F(DirSpecJohab, ColonInsideACharacterIsNoDrive) {
  ASSERT_EQ(2, mblen("\xD9\x3A", MB_CUR_MAX));
  const NormCase cases[] = {
      {"\xD9\x3Ausr", "/\xD9\x3Ausr/", "/\xD9\x3Ausr/"},
      {"\xD9\x3A*/tmp", "/\xD9\x3A*/tmp/", "/\xD9\x3A*/tmp/"},
      {"\xD9\x3A:x", "\xD9\x3A:/x/", "\xD9\x3A:/x/"},
      {"\xE0\x3A:*/tmp", "\xE0\x3A:/*/tmp/", "\xE0\x3A:*/tmp/"},
      {"/a\xD9\x3A//b", "/a\xD9\x3A/b/", "/a\xD9\x3A/b/"},
      // a lead byte before "/" is no character: one byte, then the slash
      {"\xD9/x", "/\xD9/x/", "/\xD9/x/"},
  };
  for (const NormCase &c : cases) {
    SCOPED_TRACE(c.include);
    EXPECT_EQ(c.include, inc(c.in));
    EXPECT_EQ(c.exclude, exc(c.in));
  }
}

// A host asks under its own locale and gets the run's answer: the
// environment's LC_CTYPE decides, and the host's locale is back after.
TEST_F(DirSpecJohab, HostGetsTheRunsNormalFormUnderTheEnvironmentsLocale) {
  setlocale(LC_CTYPE, "C");
  const char *was_all = getenv("LC_ALL");
  const std::string saved_all = was_all ? was_all : "";
  unsetenv("LC_ALL");
  setenv("LC_CTYPE", "ko_KR.JOHAB", 1);
  setenv("LOCPATH", dir_.c_str(), 1);
  char out[32];
  int inc_rc = ssinv_dir_norm("\xD9\x3Ausr", 0, out, sizeof out);
  std::string inc_out = out;
  int exc_rc = ssinv_dir_norm("\xE0\x3A:*/tmp", 1, out, sizeof out);
  unsetenv("LOCPATH");
  unsetenv("LC_CTYPE");
  if (was_all) setenv("LC_ALL", saved_all.c_str(), 1);
  EXPECT_EQ(inc_rc, 0);
  EXPECT_EQ(inc_out, "/\xD9\x3Ausr/");
  EXPECT_EQ(exc_rc, 0);
  EXPECT_STREQ(out, "\xE0\x3A:*/tmp/");
  EXPECT_STREQ(setlocale(LC_CTYPE, nullptr), "C");
}

TEST(DirSpecNormal, HostCallRefusesWhatCannotHoldTheResult) {
  char out[16];
  memset(out, 'x', sizeof out);
  EXPECT_EQ(ssinv_dir_norm("usr", 0, out, 5), 1);  // the text, two spare, NUL
  EXPECT_EQ(ssinv_dir_norm(nullptr, 0, out, sizeof out), 1);
  EXPECT_EQ(out[0], 'x');
  ASSERT_EQ(ssinv_dir_norm("usr", 0, out, 6), 0);
  EXPECT_STREQ(out, "/usr/");
  ASSERT_EQ(ssinv_dir_norm("/usr/*", 1, out, sizeof out), 0);
  EXPECT_STREQ(out, "/usr/");
  ASSERT_EQ(ssinv_dir_norm("*/tmp", 1, out, sizeof out), 0);
  EXPECT_STREQ(out, "*/tmp/");
  ASSERT_EQ(ssinv_dir_norm("*/tmp", 0, out, sizeof out), 0);
  EXPECT_STREQ(out, "/*/tmp/");
}

// The same bytes in the single-byte C locale: the colon is a separator.
TEST(DirSpecNormal, ColonByteIsADriveInTheCLocale) {
  CtypeLocale c("C");
  EXPECT_EQ("\xD9\x3A/usr/", inc("\xD9\x3Ausr"));
  EXPECT_EQ("\xD9\x3A*/tmp/", exc("\xD9\x3A*/tmp"));
}

struct CoverCase {
  const char *a;
  const char *b;
  int want;
};

TEST(DirSpecCover, Table) {
  const CoverCase cases[] = {
      {"/usr/", "/usr/lib/", 1},
      {"/usr/lib/", "/usr/", -1},
      {"/usr/", "/usr/", -1},
      {"/usr/", "/usr2/", 0},
      {"/", "/usr/", 1},
      {"*/lib/", "/usr/lib/", 1},
      {"/usr/lib/", "*/lib/", -1},
      {"*/usr/lib/", "/usr/", 0},
      {"*/a/", "*/b/a/", 1},
      {"*/lib/", "*/lib/x/", 1},
      {"*/x/", "/x/", 1},
      // beyond the basic table
      {"/usr/", "*/usr/", -1},
      {"*/lib/", "*/lib/", -1},
      {"/opt/lib/", "/usr/lib/", 0},
      {"*/ib/", "/lib/", 0},
      {"/", "*/tmp/", 0},
      {"C:/usr/", "/usr/", 0},
  };
  for (const CoverCase &c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(c.want, ssinv_path_cmpr(c.a, c.b));
  }
}

TEST(DirSpecCover, ExcludeRedundancyKeepsWhatOnlyItRefuses) {
  const CoverCase cases[] = {
      {"/usr/", "/usr/", -1},     {"/", "/usr/", 0},           {"/usr/", "/usr/lib/", 0},
      {"*/lib/", "/usr/lib/", 1}, {"/usr/lib/", "*/lib/", -1}, {"*/a/", "*/b/a/", 1},
      {"*/lib/", "*/lib/x/", 0},  {"*/x/", "/x/", 1},          {"*/usr/lib/", "/usr/", 0},
      {"*/lib/", "*/lib/", -1},   {"/usr/", "*/usr/", -1},     {"*/ib/", "/lib/", 0},
  };
  for (const CoverCase &c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(c.want, ssinv_exc_path_cmpr(c.a, c.b));
  }
}

struct DriveCase {
  const char *spec;
  int skip;  // bytes skipped, or -1 for null
};

TEST(DirSpecDrive, Table) {
  const struct {
    const char *drive;
    DriveCase cases[6];
  } tables[] = {
      {"C:",
       {{"/usr/", 0}, {"*/tmp/", 0}, {"C:/usr/", 2}, {"D:/usr/", -1}, {"C", -1}, {"C:*/tmp/", 2}}},
      {"",
       {{"/usr/", 0}, {"*/tmp/", 0}, {"C:/usr/", 0}, {"D:/usr/", 0}, {"C", 0}, {"C:*/tmp/", 0}}},
  };
  for (const auto &t : tables) {
    ListsCtx ctx(0, 0, {}, {}, {}, t.drive);
    ASSERT_TRUE(ctx.ok);
    ASSERT_EQ(strlen(t.drive), fg->dlen);
    for (const DriveCase &c : t.cases) {
      SCOPED_TRACE(std::string(t.drive) + " / " + c.spec);
      std::string spec = c.spec;
      char *got = ssinv_driv_cmpr(spec.data());
      if (c.skip < 0)
        EXPECT_EQ(nullptr, got);
      else
        EXPECT_EQ(spec.data() + c.skip, got);
    }
  }
}

// The include and exclude lists as the run prepares them for one drive.
struct ListCase {
  const char *what;
  Texts idir, edir;
  Texts want_idir, want_edir;
};

TEST(DirSpecLists, RedundancyTable) {
  const ListCase cases[] = {
      {"no include: the root", {}, {}, {"/"}, {}},
      {"root covers all", {"/usr", "/usr/lib/", "/"}, {}, {"/"}, {}},
      {"equal ones walked once", {"/usr", "/usr/"}, {}, {"/usr/"}, {}},
      {"empty value ends the list", {"/usr", "", "/opt"}, {}, {"/usr/"}, {}},
      {"disjoint stay in order", {"/opt", "/usr", "/opt2"}, {}, {"/opt/", "/usr/", "/opt2/"}, {}},
      {"starred exclude covers plain ones",
       {},
       {"/usr/tmp", "*/tmp", "/var/tmp/"},
       {"/"},
       {"*/tmp/"}},
      // A plain exclude refuses its own directory only, so one below
      // another is kept.
      {"plain excludes", {}, {"/usr/lib", "/usr"}, {"/"}, {"/usr/lib/", "/usr/"}},
      {"equal excludes kept once", {}, {"/usr", "/usr/"}, {"/"}, {"/usr/"}},
  };
  for (const ListCase &c : cases) {
    SCOPED_TRACE(c.what);
    ListsCtx ctx(0, 0, c.idir, c.edir, {});
    ASSERT_TRUE(ctx.ok);
    EXPECT_EQ(c.want_idir, lists_texts(ctx.g.idir_ndx));
    EXPECT_EQ(c.want_edir, lists_texts(ctx.g.edir_ndx));
    ASSERT_EQ(ctx.g.edir_ndx.cnt, ctx.g.edir_cmp.cnt);
  }
}

}  // namespace
