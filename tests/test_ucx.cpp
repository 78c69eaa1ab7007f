// The code-set layer: names, objects, the default and conversion to UTF-8.
#include <gtest/gtest.h>
#include <locale.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "support/locales.h"
#include "ucx/ucx.h"

namespace {

// The locale and the default code set belong to the whole process, so each test's changes are
// undone here: the default is dropped first, then the locale that SetUp saw comes back.
class Ucx : public ::testing::Test {
 protected:
  // A null locale only queries. The name is copied because later setlocale calls may overwrite the
  // returned string.
  void SetUp() override { saved_ = setlocale(LC_CTYPE, nullptr); }
  void TearDown() override {
    ucx_uninit();
    setlocale(LC_CTYPE, saved_.c_str());
  }
  std::string saved_;
};

// The buffer is eight '#' bytes longer than the stated capacity, so an overrun shows up as a
// changed tail. The result is cut by the returned count, not by a terminator.
std::string convert(ucx_cs *cs, const std::string &in, int cap) {
  std::string out(cap + 8, '#');
  int n = ucx_to_utf8(cs, in.c_str(), -1, out.data(), cap);
  EXPECT_GE(n, 0);
  EXPECT_LE(n, cap);
  // Nothing past the capacity is touched.
  EXPECT_EQ(out.substr(cap), std::string(8, '#'));
  return out.substr(0, n < 0 ? 0 : n);
}

TEST_F(Ucx, Latin1LocaleConvertsToUtf8) {
  std::string why;
  if (!ensure_locale("en_US.ISO-8859-1", "en_US", "ISO-8859-1", &why)) GTEST_SKIP() << why;
  ASSERT_NE(setlocale(LC_CTYPE, "en_US.ISO-8859-1"), nullptr);
  char name[32];
  ASSERT_EQ(ucx_os_cs_name(name, sizeof name), 0);
  EXPECT_STREQ(name, "ISO-8859-1");
  ucx_cs *cs = ucx_cs_new(name);
  ASSERT_NE(cs, nullptr);
  // The old default is fetched before the switch, since replacing it leaves its release to the
  // caller.
  ucx_cs *old = ucx_get_def_cs();
  ASSERT_EQ(ucx_set_def_cs(cs), 0);
  EXPECT_EQ(ucx_cs_free(old), 0);

  EXPECT_EQ(convert(nullptr, "caf\xe9", 13), "caf\xc3\xa9");
  EXPECT_EQ(convert(nullptr, "", 4), "");
  // Too small a capacity: the result stays within it.
  std::string cut = convert(nullptr, "\xe9\xe9\xe9", 3);
  // Three characters of two bytes each need 6 bytes against a capacity of 3. Only the bound is
  // checked, not which bytes arrive.
  EXPECT_LE(cut.size(), 3u);
}

// Workers convert file names through the default object at once: each
// conversion's result is its own text's, as on one thread. Texts of
// different lengths make a shared descriptor's buffers show.
TEST_F(Ucx, ThreadsConvertingAtOnceEachGetTheirOwnText) {
  std::string why;
  if (!ensure_locale("en_US.ISO-8859-1", "en_US", "ISO-8859-1", &why)) GTEST_SKIP() << why;
  ASSERT_NE(setlocale(LC_CTYPE, "en_US.ISO-8859-1"), nullptr);
  ucx_cs *cs = ucx_cs_new("ISO-8859-1");
  ASSERT_NE(cs, nullptr);
  ucx_cs *old = ucx_get_def_cs();
  ASSERT_EQ(ucx_set_def_cs(cs), 0);
  EXPECT_EQ(ucx_cs_free(old), 0);

  constexpr int kThreads = 16, kRounds = 4000;
  // Each worker writes only its own element and the vector is never resized, so no lock is needed;
  // the counts are read after the joins.
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; t++)
    ts.emplace_back([t, &wrong] {
      // Thread 0 converts 1 byte of 0xC0 and thread 15 converts 106 bytes of 0xCF, giving at most
      // 212 bytes of output, well within out.
      std::string in(static_cast<size_t>(1 + t * 7), static_cast<char>(0xC0 + t));
      std::string want;
      for (char c : in) {
        unsigned char b = static_cast<unsigned char>(c);
        // Two-byte UTF-8 built by hand: 0xC5 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x05 = 0x85.
        want += static_cast<char>(0xC0 | b >> 6);
        want += static_cast<char>(0x80 | (b & 0x3F));
      }
      char out[512];
      for (int i = 0; i < kRounds; i++) {
        int n = ucx_to_utf8(nullptr, in.c_str(), -1, out, sizeof out);
        // A negative count becomes an empty string, which never equals want, so failures are
        // counted too.
        if (std::string(out, n < 0 ? 0 : static_cast<size_t>(n)) != want) wrong[t]++;
      }
    });
  for (std::thread &t : ts) t.join();
  for (int t = 0; t < kThreads; t++) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

// No default is set here, so the test relies on the previous TearDown having dropped the Latin-1
// one.
TEST_F(Ucx, Utf8DefaultCopiesStraightThrough) {
  ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  // Invalid UTF-8 is copied unchanged: identifiers stay deterministic.
  EXPECT_EQ(convert(nullptr, "a\xc3\xa9\xff", 16), "a\xc3\xa9\xff");
  EXPECT_EQ(convert(nullptr, "abcdef", 4), "abcd");
}

TEST_F(Ucx, UnconvertibleTextIsCopiedUnchanged) {
  ucx_cs *ascii = ucx_cs_new("ANSI_X3.4-1968");
  ASSERT_NE(ascii, nullptr);
  EXPECT_EQ(convert(ascii, "plain", 10), "plain");
  EXPECT_EQ(convert(ascii, "x\xe9y", 10), "x\xe9y");
  EXPECT_EQ(ucx_cs_free(ascii), 0);
  ucx_cs *eucjp = ucx_cs_new("EUC-JP");
  ASSERT_NE(eucjp, nullptr);
  // A lone lead byte cannot be converted.
  EXPECT_EQ(convert(eucjp, "a\xa4", 10), "a\xa4");
  EXPECT_EQ(ucx_cs_free(eucjp), 0);
}

TEST_F(Ucx, BadNamesAndArguments) {
  EXPECT_EQ(ucx_cs_new("NO-SUCH-CODESET-42"), nullptr);
  EXPECT_EQ(ucx_cs_new(nullptr), nullptr);
  EXPECT_EQ(ucx_set_def_cs(nullptr), 1);
  EXPECT_EQ(ucx_cs_free(nullptr), 0);
  char small[2];
  EXPECT_EQ(ucx_os_cs_name(small, sizeof small), 1);
  char out[4];
  EXPECT_EQ(ucx_to_utf8(nullptr, "abc", -1, out, 0), 0);
  // An explicit length of 2 bounds the input, so two bytes come back although four would fit.
  EXPECT_EQ(ucx_to_utf8(nullptr, "abcdef", 2, out, 4), 2);
}

TEST_F(Ucx, UninitStartsAfresh) {
  ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  ucx_cs *first = ucx_get_def_cs();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(ucx_uninit(), 0);
  EXPECT_EQ(ucx_uninit(), 0);  // nothing left to release
  EXPECT_NE(ucx_get_def_cs(), nullptr);
}

}  // namespace
