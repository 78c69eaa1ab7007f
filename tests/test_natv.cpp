// test_natv.cpp: the package query and the native scan run, fed from
// memory streams and from a stand-in rpm that produces what a real one
// cannot (bad exit status, over-long records, broken layouts).
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/sys/sssys.h"
#include "software/ssGen/ssgen_int.h"
#include "ssinv/ssgen.h"
#include "support/rpmdb.h"

namespace {

using rpmt::FakeRpm;

// ---- ssgen_trim ------------------------------------------------------------

struct TrimCase {
  const char *in;
  const char *out;
};

class TrimTest : public testing::TestWithParam<TrimCase> {};

TEST_P(TrimTest, TrimsInPlace) {
  std::string text = GetParam().in;
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  EXPECT_EQ(ssgen_trim(buf.data()), buf.data());
  EXPECT_STREQ(buf.data(), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TrimTest,
    testing::Values(TrimCase{"\t\ntwo words  ", "two words"}, TrimCase{"", ""},
                    TrimCase{"   ", ""}, TrimCase{" \t\n\n\t ", ""}, TrimCase{"x", "x"},
                    TrimCase{" x", "x"}, TrimCase{"x ", "x"}, TrimCase{"no-blank", "no-blank"},
                    TrimCase{" a \t b\n c ", "a \t b\n c"},
                    // Carriage returns and other controls are not blanks here.
                    TrimCase{"\r x \r", "\r x \r"}, TrimCase{" \x01x\x7f ", "\x01x\x7f"},
                    TrimCase{"\v\fv\f", "\v\fv\f"}, TrimCase{" caf\xc3\xa9 ", "caf\xc3\xa9"}));

TEST(Trim, NullGivesNull) { EXPECT_EQ(ssgen_trim(nullptr), nullptr); }

TEST(Trim, LongTextMovesWhole) {
  std::string text = std::string(500, ' ') + std::string(600, 'a') + " b" + std::string(300, '\n');
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  ssgen_trim(buf.data());
  EXPECT_EQ(std::string(buf.data()), std::string(600, 'a') + " b");
}

// ---- record collection -----------------------------------------------------

struct Rec {
  std::string pkid, name, path, publ, vers;
  bool operator==(const Rec &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Rec &r) {
  return os << "{" << testing::PrintToString(r.pkid) << "," << testing::PrintToString(r.name)
            << "," << testing::PrintToString(r.path) << "," << testing::PrintToString(r.publ)
            << "," << testing::PrintToString(r.vers) << "}";
}

std::vector<Rec> g_recs;
int g_answer = 0;       // what the collector returns
int g_stop_after = -1;  // from this many records on, it returns 1

int collect(ssgen_natv_key *k) {
  EXPECT_NE(k->pkid, nullptr);
  EXPECT_NE(k->name, nullptr);
  EXPECT_NE(k->path, nullptr);
  EXPECT_NE(k->publ, nullptr);
  EXPECT_NE(k->vers, nullptr);
  if (!k->pkid || !k->name || !k->path || !k->publ || !k->vers) return 1;
  g_recs.push_back({k->pkid, k->name, k->path, k->publ, k->vers});
  if (g_stop_after >= 0 && static_cast<int>(g_recs.size()) >= g_stop_after) return 1;
  return g_answer;
}

class Collecting : public testing::Test {
 protected:
  void SetUp() override {
    g_recs.clear();
    g_answer = 0;
    g_stop_after = -1;
  }
  void TearDown() override { ss_sys_reset(); }
};

// Drives the record handler over text the way the query drives it over
// the pipe; returns the last handler result.
int handle_all(const std::string &text) {
  std::string copy = text;
  FILE *fp = copy.empty() ? fopen("/dev/null", "r") : fmemopen(copy.data(), copy.size(), "r");
  int last = 0;
  while (!feof(fp) && !ferror(fp)) {
    last = ssgen_natv_key_handler(fp, collect);
    if (last != 0) break;
  }
  fclose(fp);
  return last;
}

std::string record(const std::string &n, const std::string &s, const std::string &v,
                   const std::string &vr) {
  return " " + n + "\t " + s + "\t " + v + "\t " + vr + "\n\n";
}

// A record of exactly len characters before its empty line; its summary
// is padded with blanks, which trimming takes off again.
std::string record_of_length(size_t len, const std::string &name = "long") {
  std::string head = " " + name + "\t sum", tail = "\t ven\t 1-1\n";
  return head + std::string(len - head.size() - tail.size(), ' ') + tail + "\n";
}

// ---- record handler --------------------------------------------------------

struct HandlerCase {
  const char *what;
  std::string input;
  int result;
  std::vector<Rec> recs;
};

class HandlerTest : public Collecting, public testing::WithParamInterface<HandlerCase> {};

TEST_P(HandlerTest, FromMemoryStream) {
  const auto &c = GetParam();
  EXPECT_EQ(handle_all(c.input), c.result);
  EXPECT_EQ(g_recs, c.recs);
}

const std::string k64(64, 'n'), k65(65, 'n'), k128(128, 's'), k129(129, 's');

INSTANTIATE_TEST_SUITE_P(
    Records, HandlerTest,
    testing::Values(
        HandlerCase{"empty input", "", 0, {}},
        HandlerCase{"one record", record("bash", "The shell", "Debian", "5.2-1"), 0,
                    {{"bash", "The shell", "", "Debian", "5.2-1"}}},
        HandlerCase{"two records",
                    record("a", "sa", "va", "1-1") + record("b", "sb", "vb", "2-2"), 0,
                    {{"a", "sa", "", "va", "1-1"}, {"b", "sb", "", "vb", "2-2"}}},
        HandlerCase{"empty values keep their places", record("p", "", "", "1-1"), 0,
                    {{"p", "", "", "", "1-1"}}},
        HandlerCase{"blank-only value", " p\t    \t v\t 1-1\n\n", 0, {{"p", "", "", "v", "1-1"}}},
        HandlerCase{"name at its limit", record(k64, "s", "v", "1-1"), 0,
                    {{k64, "s", "", "v", "1-1"}}},
        HandlerCase{"name over its limit", record(k65, "s", "v", "1-1"), 0,
                    {{"", "s", "", "v", "1-1"}}},
        HandlerCase{"summary and vendor at their limits", record("p", k128, k128, "1-1"), 0,
                    {{"p", k128, "", k128, "1-1"}}},
        HandlerCase{"summary and vendor over their limits", record("p", k129, k129, "1-1"), 0,
                    {{"p", "", "", "", "1-1"}}},
        HandlerCase{"version at and over its limit",
                    record("p", "s", "v", std::string(62, '1') + "-1") +
                        record("q", "s", "v", std::string(63, '1') + "-1"),
                    0,
                    {{"p", "s", "", "v", std::string(62, '1') + "-1"},
                     {"q", "s", "", "v", ""}}},
        HandlerCase{"limit counts after trimming", record(k64 + "   ", "  s  ", "v", "1-1"), 0,
                    {{k64, "s", "", "v", "1-1"}}},
        HandlerCase{"summary over a line break", " p\t first\nsecond\t v\t 1-1\n\n", 0,
                    {{"p", "first\nsecond", "", "v", "1-1"}}},
        HandlerCase{"tab inside the summary", " p\t first\tsecond\t v\t 1-1\n\n", 0,
                    {{"p", "first", "", "second", "v"}}},
        HandlerCase{"carriage return kept", " p\r\t s\t v\t 1-1\r\n\n", 0,
                    {{"p\r", "s", "", "v", "1-1\r"}}},
        HandlerCase{"last record without its empty line",
                    record("a", "s", "v", "1-1") + " b\t s\t v\t 1-1\n", 0,
                    {{"a", "s", "", "v", "1-1"}}},
        HandlerCase{"input cut inside a record", " a\t s\t v", 0, {}},
        HandlerCase{"empty line where a record begins", record("a", "s", "v", "1-1") + "\n", 1,
                    {{"a", "s", "", "v", "1-1"}}},
        HandlerCase{"fewer than four values", " a\t s\t v\n\n" + record("b", "s", "v", "1"), 1,
                    {}},
        HandlerCase{"record of 1023 characters", record_of_length(1023), 0,
                    {{"long", "sum", "", "ven", "1-1"}}},
        HandlerCase{"record of 1024 characters skipped whole",
                    record_of_length(1024) + record("next", "s", "v", "1-1"), 0,
                    {{"next", "s", "", "v", "1-1"}}},
        HandlerCase{"record of 1025 characters skipped whole",
                    record_of_length(1025) + record("next", "s", "v", "1-1"), 0,
                    {{"next", "s", "", "v", "1-1"}}},
        HandlerCase{"record of 1026 characters skipped whole",
                    record_of_length(1026) + record("next", "s", "v", "1-1"), 0,
                    {{"next", "s", "", "v", "1-1"}}},
        HandlerCase{"long record over several lines skipped whole",
                    " big\t " + std::string(700, 'x') + "\n" + std::string(700, 'y') + "\n" +
                        std::string(900, 'z') + "\t v\t 1-1\n\n" +
                        record("next", "s", "v", "1-1"),
                    0, {{"next", "s", "", "v", "1-1"}}},
        HandlerCase{"long records back to back",
                    record_of_length(1024, "a") + record_of_length(5000, "b") +
                        record_of_length(1023, "c"),
                    0, {{"c", "sum", "", "ven", "1-1"}}},
        HandlerCase{"long last record without its empty line",
                    record("a", "s", "v", "1-1") + std::string(3000, 'x'), 0,
                    {{"a", "s", "", "v", "1-1"}}}),
    [](const testing::TestParamInfo<HandlerCase> &i) {
      std::string n;
      for (const char *p = i.param.what; *p; p++) n += isalnum(*p) ? *p : '_';
      return n;
    });

TEST_F(Collecting, CallbackResultIsPassedBackAndStopsReading) {
  std::string text = record("a", "s", "v", "1-1") + record("b", "s", "v", "1-1");
  FILE *fp = fmemopen(text.data(), text.size(), "r");
  g_answer = 7;
  EXPECT_EQ(ssgen_natv_key_handler(fp, collect), 7);
  ASSERT_EQ(g_recs.size(), 1u);
  // The handler read exactly one record: the next one is still there.
  EXPECT_EQ(ftell(fp), static_cast<long>(record("a", "s", "v", "1-1").size()));
  fclose(fp);
}

TEST_F(Collecting, PathIsEmptyAndFieldsLieInDistinctTexts) {
  std::string text = record("p", "s", "v", "1-1");
  FILE *fp = fmemopen(text.data(), text.size(), "r");
  static ssgen_natv_key seen;
  EXPECT_EQ(ssgen_natv_key_handler(fp,
                                   [](ssgen_natv_key *k) {
                                     seen = *k;
                                     return strcmp(k->path, "") == 0 ? 0 : 5;
                                   }),
            0);
  EXPECT_NE(seen.path, seen.pkid);
  EXPECT_NE(seen.name, seen.publ);
  fclose(fp);
}

TEST_F(Collecting, ReadErrorGivesNoRecord) {
  FILE *fp = fopen("/dev/null", "w");  // reading a write-only stream fails
  EXPECT_EQ(ssgen_natv_key_handler(fp, collect), 0);
  EXPECT_TRUE(ferror(fp));
  EXPECT_TRUE(g_recs.empty());
  fclose(fp);
}

TEST_F(Collecting, PatchHandlerReadsNothing) {
  std::string text = record("p", "s", "v", "1-1");
  FILE *fp = fmemopen(text.data(), text.size(), "r");
  EXPECT_EQ(ssgen_ptch_key_handler(fp, collect), 0);
  EXPECT_EQ(ftell(fp), 0);
  EXPECT_TRUE(g_recs.empty());
  fclose(fp);
}

TEST_F(Collecting, SecondGroupHasNoSource) {
  FakeRpm rpm(record("p", "s", "v", "1-1"), 0);
  EXPECT_EQ(ssgen_natv_scan_b(collect), 0);
  EXPECT_TRUE(g_recs.empty());
  EXPECT_EQ(rpm.args(), "");  // rpm never ran
}

// ---- the query through a stand-in rpm --------------------------------------

struct QueryCase {
  const char *what;
  std::string output;
  int status;
  int result;
  std::vector<Rec> recs;
};

class QueryTest : public Collecting, public testing::WithParamInterface<QueryCase> {};

TEST_P(QueryTest, ThroughStandIn) {
  const auto &c = GetParam();
  FakeRpm rpm(c.output, c.status);
  EXPECT_EQ(ssgen_natv_scan_a(collect), c.result);
  EXPECT_EQ(g_recs, c.recs);
}

INSTANTIATE_TEST_SUITE_P(
    StandIn, QueryTest,
    testing::Values(
        QueryCase{"no packages", "", 0, 0, {}},
        QueryCase{"good records", record("a", "sa", "va", "1-1") + record("b", "sb", "vb", "2-2"),
                  0, 0, {{"a", "sa", "", "va", "1-1"}, {"b", "sb", "", "vb", "2-2"}}},
        QueryCase{"bad exit status after good records",
                  record("a", "s", "v", "1-1") + record("b", "s", "v", "1-1"), 3, 1,
                  {{"a", "s", "", "v", "1-1"}, {"b", "s", "", "v", "1-1"}}},
        QueryCase{"bad exit status without output", "", 1, 1, {}},
        QueryCase{"records of 1023 and 1024 characters",
                  record_of_length(1023, "ok") + record_of_length(1024, "skipped") +
                      record("after", "s", "v", "1-1"),
                  0, 0, {{"ok", "sum", "", "ven", "1-1"}, {"after", "s", "", "v", "1-1"}}},
        QueryCase{"tab inside a summary", " p\t one\ttwo\t v\t 1-1\n\n", 0, 0,
                  {{"p", "one", "", "two", "v"}}},
        QueryCase{"line break inside a summary", " p\t one\ntwo\t v\t 1-1\n\n", 0, 0,
                  {{"p", "one\ntwo", "", "v", "1-1"}}},
        QueryCase{"last record without its empty line",
                  record("a", "s", "v", "1-1") + " b\t s\t v\t 1-1\n", 0, 0,
                  {{"a", "s", "", "v", "1-1"}}},
        QueryCase{"empty line where a record begins",
                  record("a", "s", "v", "1-1") + "\n" + record("b", "s", "v", "1-1"), 0, 1,
                  {{"a", "s", "", "v", "1-1"}}}),
    [](const testing::TestParamInfo<QueryCase> &i) {
      std::string n;
      for (const char *p = i.param.what; *p; p++) n += isalnum(*p) ? *p : '_';
      return n;
    });

TEST_F(Collecting, CommandLineIsTheFixedQuery) {
  FakeRpm rpm("", 0);
  EXPECT_EQ(ssgen_natv_scan_a(collect), 0);
  EXPECT_EQ(rpm.args(),
            "-qa\n--qf\n %{NAME}\\t %{SUMMARY}\\t %{VENDOR}\\t %{VERSION}-%{RELEASE}\\n\\n\n");
}

TEST_F(Collecting, NoRpmOnPath) {
  rpmt::TempDir empty;
  rpmt::EnvVar path("PATH", empty.path());
  EXPECT_EQ(ssgen_natv_scan_a(collect), 1);
  EXPECT_TRUE(g_recs.empty());
}

TEST_F(Collecting, CallbackStopOnFirstRecordReadsNoMore) {
  std::string many;
  for (int i = 0; i < 20000; i++) many += record("p" + std::to_string(i), "s", "v", "1-1");
  FakeRpm rpm(many, 0);
  g_answer = 1;
  EXPECT_EQ(ssgen_natv_scan_a(collect), 1);
  EXPECT_EQ(g_recs.size(), 1u);
}

TEST_F(Collecting, CallbackStopLaterKeepsEarlierRecords) {
  FakeRpm rpm(record("a", "s", "v", "1") + record("b", "s", "v", "2") + record("c", "s", "v", "3"),
              0);
  g_stop_after = 2;
  EXPECT_EQ(ssgen_natv_scan_a(collect), 1);
  EXPECT_EQ(g_recs.size(), 2u);
}

TEST_F(Collecting, PipeThatCannotBeOpened) {
  FakeRpm rpm(record("a", "s", "v", "1-1"), 0);
  ss_sys.popen = [](const char *, const char *) -> FILE * { return nullptr; };
  ss_sys.pclose = [](FILE *) -> int {
    ADD_FAILURE() << "pclose without popen";
    return 0;
  };
  EXPECT_EQ(ssgen_natv_scan_a(collect), 1);
  EXPECT_TRUE(g_recs.empty());
}

TEST_F(Collecting, FailedCloseFailsTheQuery) {
  FakeRpm rpm(record("a", "s", "v", "1-1"), 0);
  ss_sys.pclose = [](FILE *fp) -> int {
    ss_sys_default.pclose(fp);
    return -1;
  };
  EXPECT_EQ(ssgen_natv_scan_a(collect), 1);
  EXPECT_EQ(g_recs.size(), 1u);
}

TEST_F(Collecting, ReadErrorOnThePipeFailsTheQuery) {
  static const char *cmd_seen;
  ss_sys.popen = [](const char *cmd, const char *mode) -> FILE * {
    cmd_seen = cmd;
    EXPECT_STREQ(mode, "r");
    return fopen("/dev/null", "w");
  };
  ss_sys.pclose = [](FILE *fp) { return fclose(fp); };
  EXPECT_EQ(ssgen_natv_scan_a(collect), 1);
  EXPECT_NE(cmd_seen, nullptr);
  EXPECT_TRUE(g_recs.empty());
}

}  // namespace
