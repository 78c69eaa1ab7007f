// test_escape.cpp: escaping of MIF values in the "C" locale, in UTF-8 and
// in a double-byte locale whose trailing bytes include the backslash; and
// the bounded form that cuts overlong values at a character boundary.
#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "software/ssInv/ssio_int.h"
#include "support/reports_util.h"
#include "support/locales.h"

namespace {

// Escapes into a buffer exactly as large as the contract asks, so that
// the sanitizer sees any write beyond it.
std::string esc(const std::string &src) {
  std::vector<char> buf(4 * src.size() + 1);
  char *out = ssio_esc_fixn(buf.data(), src.c_str());
  EXPECT_EQ(out, buf.data());
  return std::string(out);
}

std::string esc_lim(const std::string &src, size_t lim) {
  std::vector<char> buf(4 * lim + 1);
  return std::string(ssio_esc_fixn_lim(buf.data(), src.c_str(), lim));
}

struct Case {
  std::string in, out;
};

// Cases whose result is the same in every locale the system runs with.
const std::vector<Case> &common_cases() {
  static const std::vector<Case> cases = {
      {"", ""},
      {"plain text 123", "plain text 123"},
      {"a\"b\\c\t", "a\\\"b\\\\c\\x09"},
      {"\x1f", "\\x1f"},
      {"\x0a", "\\x0a"},
      {"\x01", "\\x01"},
      {"\x1b[0m", "\\x1b[0m"},
      {"\x20\x7f", "\x20\x7f"},
      {"\\\\", "\\\\\\\\"},
      {"\"\"", "\\\"\\\""},
      {"/usr/lib/", "/usr/lib/"},
  };
  return cases;
}

void check_common() {
  for (const Case &c : common_cases()) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(esc(c.in), c.out);
  }
  // Every control byte becomes exactly four characters.
  std::string ctl;
  for (int b = 1; b <= 0x1F; ++b) ctl += static_cast<char>(b);
  std::string want;
  for (int b = 1; b <= 0x1F; ++b) {
    char seq[5];
    snprintf(seq, sizeof seq, "\\x%02x", b);
    want += seq;
  }
  EXPECT_EQ(esc(ctl), want);
  EXPECT_EQ(esc(ctl).size(), 4 * ctl.size());
}

TEST(Escape, CommonCasesInCLocale) {
  CtypeLocale loc("C");
  ASSERT_TRUE(loc.ok());
  check_common();
}

TEST(Escape, CommonCasesInUtf8) {
  CtypeLocale loc("C.UTF-8");
  if (!loc.ok()) GTEST_SKIP() << "C.UTF-8 locale not available";
  check_common();
}

TEST(Escape, HighBytesCopiedInCLocale) {
  CtypeLocale loc("C");
  std::string all;
  for (int b = 0x80; b <= 0xFF; ++b) all += static_cast<char>(b);
  EXPECT_EQ(esc(all), all);
  EXPECT_EQ(esc("caf\xc3\xa9"), "caf\xc3\xa9");
}

TEST(Escape, Utf8CharactersKeptWhole) {
  CtypeLocale loc("C.UTF-8");
  if (!loc.ok()) GTEST_SKIP() << "C.UTF-8 locale not available";
  const Case cases[] = {
      {"\xc3\xa9", "\xc3\xa9"},                         // é
      {"\xc3", "\xc3"},                                 // lone lead byte
      {"\xc3\"", "\xc3\\\""},                           // lead byte, then quote
      {"\xe2\x82\xac\\", "\xe2\x82\xac\\\\"},           // euro sign, backslash
      {"\xf0\x9f\x98\x80\t", "\xf0\x9f\x98\x80\\x09"},  // four-byte character
      {"\x80\xff\xfe", "\x80\xff\xfe"},                 // stray bytes
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(esc(c.in), c.out);
  }
}

TEST(Escape, BoundedCopyCutsAtCharacter) {
  CtypeLocale loc("C.UTF-8");
  if (!loc.ok()) GTEST_SKIP() << "C.UTF-8 locale not available";
  const struct {
    std::string in;
    size_t lim;
    std::string out;
  } cases[] = {
      {"abcdef", 3, "abc"},
      {"abc", 3, "abc"},
      {"abc", 10, "abc"},
      {"ab\xc3\xa9", 3, "ab"},  // é would straddle the limit
      {"ab\xc3\xa9", 4, "ab\xc3\xa9"},
      {"a\xe2\x82\xac", 3, "a"},
      {"\"\"\"\"", 2, "\\\"\\\""},
      {"\t\t\t", 1, "\\x09"},
      {"", 0, ""},
      {"x", 0, ""},
      {"ab\"c", 3, "ab\\\""},  // a run of plain bytes, then an escape
      {"abc\xc3\xa9z", 5, "abc\xc3\xa9"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.in << " / " << c.lim);
    EXPECT_EQ(esc_lim(c.in, c.lim), c.out);
  }
}

// In GBK the second byte of a two-byte character may be 0x5C; it belongs
// to the character and must not be escaped. The locale is built for the
// test, as few systems carry it.
TEST(Escape, DoubleByteLocaleTrailingBackslash) {
  tio::TempDir dir;
  std::string cmd = "localedef -i zh_CN -f GBK " + dir.file("zh_CN.GBK") + " >/dev/null 2>&1";
  if (system(cmd.c_str()) != 0 || !std::filesystem::exists(dir.file("zh_CN.GBK")))
    GTEST_SKIP() << "cannot build a GBK locale with localedef";
  struct LocpathGuard {
    explicit LocpathGuard(const std::string &dir) {
      const char *old = getenv("LOCPATH");
      had = old != nullptr;
      saved = had ? old : "";
      setenv("LOCPATH", dir.c_str(), 1);
    }
    ~LocpathGuard() {
      if (had)
        setenv("LOCPATH", saved.c_str(), 1);
      else
        unsetenv("LOCPATH");
    }
    bool had;
    std::string saved;
  } guard(dir.path());
  CtypeLocale loc("zh_CN.GBK");
  if (!loc.ok()) GTEST_SKIP() << "the GBK locale built with localedef does not load";
  ASSERT_EQ(MB_CUR_MAX, 2u);
  EXPECT_EQ(esc("\x81\x5c"), "\x81\x5c");
  EXPECT_EQ(esc("a\\\x95\x5c\""), "a\\\\\x95\x5c\\\"");
  EXPECT_EQ(esc_lim("a\x81\x5c", 2), "a");
}

// Workers escape names at once: names with invalid and cut sequences
// among whole characters give, on every thread, what one thread gives.
TEST(Escape, ThreadsEscapingAtOnceAgreeWithOneThread) {
  CtypeLocale loc("C.UTF-8");
  if (!loc.ok()) GTEST_SKIP() << "C.UTF-8 locale not available";
  const std::vector<std::string> names = {
      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",  // whole characters
      "a\xe6\x97",                                     // cut at the end
      "\xf0\x9f\x98" "b\\c",                        // cut before ASCII
      "\xff\xfe\x80\"",                              // never valid
      "\xc3\xa9\xe6\x97\x01\xc3",                  // mixed
  };
  std::vector<std::string> want;
  for (const std::string &n : names) want.push_back(esc(n));
  constexpr int kThreads = 16, kRounds = 20000;
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; t++)
    ts.emplace_back([&, t] {
      std::vector<char> buf(64);
      for (int i = 0; i < kRounds; i++) {
        size_t k = static_cast<size_t>(i + t) % names.size();
        if (want[k] != ssio_esc_fixn(buf.data(), names[k].c_str())) wrong[t]++;
      }
    });
  for (std::thread &t : ts) t.join();
  for (int t = 0; t < kThreads; t++) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
