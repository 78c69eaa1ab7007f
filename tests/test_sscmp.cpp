// Name patterns: compilation into kind, text and length; the four match
// functions; the comparison of two patterns; and a refused copy.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "common/sys/sssys.h"
#include "software/ssInv/sscmp_int.h"
#include "ssinv/sscmp.h"
#include "support/lists_alloc.h"

namespace {

// These tests compile name patterns with ssinv_comp_init and check the kind, text and length that
// result, how the compiled pattern matches, and how two patterns compare. A pattern's kind shows
// only in which match function its record points to, so kind_of turns that pointer into a Kind the
// tables can name. Pattern ties the record's copied text to a scope; tests that count allocations
// or release by hand use a bare ssinv_comp instead.
enum Kind { kExact, kBwith, kEwith, kContn };

Kind kind_of(const ssinv_comp &p) {
  if (p.match == ssinv_comp_match_exact) return kExact;
  if (p.match == ssinv_comp_match_bwith) return kBwith;
  if (p.match == ssinv_comp_match_ewith) return kEwith;
  // An unknown function fails here without ending the test, and is then reported as kContn.
  EXPECT_EQ(ssinv_comp_match_contn, p.match);
  return kContn;
}

// A compiled pattern that releases its copy.
struct Pattern {
  ssinv_comp p{};
  explicit Pattern(const char *text) { EXPECT_EQ(&p, ssinv_comp_init(&p, text)); }
  ~Pattern() { ssinv_comp_rstr(&p); }
  bool matches(const std::string &text) const {
    // The length leaves out the terminator, as the ends-with match needs to find the tail.
    return p.match(&p, text.c_str(), (uint32_t)text.size()) != 0;
  }
};

struct CompileCase {
  const char *text;
  Kind kind;
  const char *str;
  uint32_t len;
};

TEST(SscmpCompile, Table) {
  // At most one star is taken from each end and the rest is literal: "***" keeps "*" as a contains
  // pattern, and "a*b" stays exact.
  const CompileCase cases[] = {
      {"", kExact, "", 0},           {"*", kEwith, "", 0},
      {"**", kContn, "", 0},         {"***", kContn, "*", 1},
      {"*.txt", kEwith, ".txt", 4},  {"lib*", kBwith, "lib", 3},
      {"*conf*", kContn, "conf", 4}, {"a*b", kExact, "a*b", 3},
      {"*a*b*", kContn, "a*b", 3},   {"README", kExact, "README", 6},
  };
  for (const CompileCase &c : cases) {
    SCOPED_TRACE(c.text);
    // Declared before the pattern, so it is destroyed after it and the release still falls inside
    // the scope.
    lists_alloc::Scope alloc;
    Pattern pat(c.text);
    EXPECT_EQ(c.kind, kind_of(pat.p));
    EXPECT_STREQ(c.str, pat.p.str);
    EXPECT_EQ(c.len, pat.p.len);
    // The block is sized for the whole pattern, stars included: "*conf*" takes 7 bytes though only
    // "conf" is kept.
    EXPECT_EQ(strlen(c.text) + 1, lists_alloc::size_of(pat.p.str));
  }
}

TEST(SscmpCompile, CopyIsTheRecordsOwn) {
  char text[] = "*conf*";
  Pattern pat(text);
  text[1] = 'X';
  EXPECT_TRUE(pat.matches("resolv.conf"));
  // text + 1 is where "conf" starts in the caller's buffer, so a record pointing into it would be
  // caught.
  EXPECT_NE(text + 1, pat.p.str);
}

TEST(SscmpCompile, RefusedCopyGivesNull) {
  lists_alloc::Scope alloc(1);
  ssinv_comp p{};
  EXPECT_EQ(nullptr, ssinv_comp_init(&p, "*.txt"));
  EXPECT_EQ(nullptr, p.str);
  EXPECT_EQ(0u, lists_alloc::live());
  ssinv_comp_rstr(&p);  // a null text is skipped
  EXPECT_EQ(nullptr, p.str);
}

TEST(SscmpCompile, RstrReleasesOnceAndClears) {
  lists_alloc::Scope alloc;
  ssinv_comp p{};
  ASSERT_EQ(&p, ssinv_comp_init(&p, "lib*"));
  EXPECT_EQ(1u, lists_alloc::live());
  ssinv_comp_rstr(&p);
  EXPECT_EQ(0u, lists_alloc::live());
  EXPECT_EQ(nullptr, p.str);
  // The cleared pointer makes a second release harmless.
  ssinv_comp_rstr(&p);
}

struct MatchCase {
  const char *pattern;
  const char *text;
  bool want;
};

TEST(SscmpMatch, Table) {
  const MatchCase cases[] = {
      {"*.txt", "a.txt", true},
      {"*.txt", ".txt", true},
      {"*.txt", "txt", false},
      {"*.txt", "a.txt.gz", false},
      {"lib*", "libc.so", true},
      {"lib*", "glibc", false},
      {"lib*", "lib", true},
      {"*conf*", "resolv.conf", true},
      {"*conf*", "config", true},
      {"*conf*", "cnf", false},
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "anything", true},
      {"README", "README", true},
      {"README", "readme", false},
      {"README", "README.md", false},
      {"a*c", "a*c", true},
      {"a*c", "abc", false},
      {"*.so", "libc.so", true},
      {"*.so", "libc.so.6", false},
      {"*.TXT", "a.txt", false},
  };
  for (const MatchCase &c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.text);
    Pattern pat(c.pattern);
    EXPECT_EQ(c.want, pat.matches(c.text));
  }
}

// Only the ends-with test reads the length: the others see the terminated
// text, and ends-with finds the tail by the length it is given.
TEST(SscmpMatch, LengthArgument) {
  Pattern ew("*/tmp/");
  const char path[] = "/var/tmp/";
  EXPECT_TRUE(ew.p.match(&ew.p, path, 9));
  // With 8 the five-character tail is sought at offset 3, "r/tmp/", not at 4; with 3 the text is
  // shorter than the tail.
  EXPECT_FALSE(ew.p.match(&ew.p, path, 8));
  EXPECT_FALSE(ew.p.match(&ew.p, path, 3));
  Pattern ex("/var/tmp/");
  EXPECT_TRUE(ex.p.match(&ex.p, path, 0));
}

struct CmprCase {
  const char *a;
  const char *b;
  int want;
};

// The result is -1 when a's text matches b, 1 when only b's text matches a, and 0 when neither
// does. The first test wins, so equal patterns such as "README" give -1, not 0. For "*conf*" and
// "*.conf", "conf" does not end in ".conf", but ".conf" contains "conf", hence 1.
TEST(SscmpCmpr, Table) {
  const CmprCase cases[] = {
      {"a.txt", "*.txt", -1},
      {"*.txt", "a.txt", 1},
      {"abc", "abc*", -1},
      {"README", "README", -1},
      {"*conf*", "*.conf", 1},
      {"lib*", "*b", -1},
      {"x", "y", 0},
      // Only the stored text is tested against the other pattern; its own
      // kind plays no part.
      {"*x", "x", -1},
      {"x*", "*x", -1},
      {"**", "abc", 1},
      {"*", "*", -1},
      {"*.txt", "*.txt", -1},
      {"lib*", "*.so", 0},
  };
  for (const CmprCase &c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    Pattern a(c.a), b(c.b);
    EXPECT_EQ(c.want, ssinv_comp_cmpr(&a.p, &b.p));
  }
}

}  // namespace
