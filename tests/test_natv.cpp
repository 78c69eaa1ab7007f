// test_natv.cpp: the package query and the native scan run, fed from
// memory streams and from a stand-in rpm that produces what a real one
// cannot (bad exit status, over-long records, broken layouts).
#include <errno.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include "common/sys/sssys.h"
#include "software/ssGen/ssgen_int.h"
#include "software/ssInv/ssio_int.h"
#include "software/ssInv/ssntv_int.h"
#include "ssinv/scan.h"
#include "ssinv/ssgen.h"
#include "ssinv/ssio.h"
#include "ucx/ucx.h"
#include "support/report_files.h"
#include "support/cfglist.h"
#include "support/rpmdb.h"
#include "support/same_text.h"

namespace {

using rpmt::FakeRpm;

// ---- ssgen_trim ------------------------------------------------------------

struct TrimCase {
  const char *in;
  const char *out;
};

class TrimTest : public testing::TestWithParam<TrimCase> {};

// The vector built from the string has no terminator of its own, hence the extra push. The
// returned pointer must equal the start of the buffer, so leading blanks go by shifting the text
// down, not by handing back a later address: " x" ends up with 'x' in buf[0].
TEST_P(TrimTest, TrimsInPlace) {
  std::string text = GetParam().in;
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  EXPECT_EQ(ssgen_trim(buf.data()), buf.data());
  EXPECT_STREQ(buf.data(), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TrimTest,
    testing::Values(TrimCase{"\t\ntwo words  ", "two words"}, TrimCase{"", ""}, TrimCase{"   ", ""},
                    TrimCase{" \t\n\n\t ", ""}, TrimCase{"x", "x"}, TrimCase{" x", "x"},
                    TrimCase{"x ", "x"}, TrimCase{"no-blank", "no-blank"},
                    TrimCase{" a \t b\n c ", "a \t b\n c"},
                    // Carriage returns and other controls are not blanks here.
                    TrimCase{"\r x \r", "\r x \r"}, TrimCase{" \x01x\x7f ", "\x01x\x7f"},
                    TrimCase{"\v\fv\f", "\v\fv\f"}, TrimCase{" caf\xc3\xa9 ", "caf\xc3\xa9"}));

TEST(Trim, NullGivesNull) { EXPECT_EQ(ssgen_trim(nullptr), nullptr); }

// The 602 characters to keep start at offset 500 and move to offset 0, so source and destination
// overlap from 500 to 601. A copy that cannot cope with overlap would garble the text here. The
// blank before the 'b' lies inside the text and stays.
TEST(Trim, LongTextMovesWhole) {
  std::string text = std::string(500, ' ') + std::string(600, 'a') + " b" + std::string(300, '\n');
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  ssgen_trim(buf.data());
  EXPECT_EQ(std::string(buf.data()), std::string(600, 'a') + " b");
}

// ---- record collection -----------------------------------------------------

struct Rec {
  // The strings are copies, so a comparison after the handler has returned does not depend on how
  // long its buffers live. The expected records in the tables are brace lists and rely on this
  // member order.
  std::string pkid, name, path, publ, vers;
  bool operator==(const Rec &) const = default;
};

// PrintToString quotes and escapes each value, so an empty field, a tab or a line break can be
// told apart in a failure message.
std::ostream &operator<<(std::ostream &os, const Rec &r) {
  return os << "{" << testing::PrintToString(r.pkid) << "," << testing::PrintToString(r.name) << ","
            << testing::PrintToString(r.path) << "," << testing::PrintToString(r.publ) << ","
            << testing::PrintToString(r.vers) << "}";
}

// The callback receives nothing but the key, with no context argument, so the collected records
// and the settings below have to be globals.
std::vector<Rec> g_recs;
int g_answer = 0;       // what the collector returns
// A negative value turns this off, and then g_answer alone decides.
int g_stop_after = -1;  // from this many records on, it returns 1

// EXPECT_NE reports a null field but does not leave the function. The separate test after it
// returns before a null pointer can reach a std::string constructor.
int collect(ssgen_natv_key *k) {
  EXPECT_NE(k->pkid, nullptr);
  EXPECT_NE(k->name, nullptr);
  EXPECT_NE(k->path, nullptr);
  EXPECT_NE(k->publ, nullptr);
  EXPECT_NE(k->vers, nullptr);
  if (!k->pkid || !k->name || !k->path || !k->publ || !k->vers) return 1;
  g_recs.push_back({k->pkid, k->name, k->path, k->publ, k->vers});
  // The record is already stored when this is checked, so the stopping one counts too: with
  // g_stop_after 2, the first record gives g_answer and the second gives 1, leaving two in g_recs.
  if (g_stop_after >= 0 && static_cast<int>(g_recs.size()) >= g_stop_after) return 1;
  return g_answer;
}

// The globals outlive each test, so they are set back before every one. Tests may replace entries
// of ss_sys freely, because TearDown puts the defaults back even after a failed assertion.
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
  // fmemopen wants a writable buffer, so it gets a copy. It may also refuse a size of zero, which
  // is why empty text is read from /dev/null instead.
  std::string copy = text;
  FILE *fp = copy.empty() ? fopen("/dev/null", "r") : fmemopen(copy.data(), copy.size(), "r");
  int last = 0;
  // feof turns true only after a read has met the end. After the last whole record the handler is
  // therefore called once more, finds nothing and has to answer 0 without calling the callback.
  while (!feof(fp) && !ferror(fp)) {
    last = ssgen_natv_key_handler(fp, collect);
    if (last != 0) break;
  }
  fclose(fp);
  return last;
}

// Builds the layout that the query format asks rpm for: a blank before each value, tabs between
// them, and an empty line as the end. record("a", "s", "v", "1-1") gives " a\t s\t v\t 1-1\n\n".
std::string record(const std::string &n, const std::string &s, const std::string &v,
                   const std::string &vr) {
  return " " + n + "\t " + s + "\t " + v + "\t " + vr + "\n\n";
}

// A record of exactly len characters before its empty line; its summary
// is padded with blanks, which trimming takes off again.
std::string record_of_length(size_t len, const std::string &name = "long") {
  // With the name "long", head has 10 characters and tail 11, its line break included, so a length
  // of 1023 takes 1002 blanks. The length must not be below head plus tail, because the unsigned
  // subtraction would wrap to a huge count.
  std::string head = " " + name + "\t sum", tail = "\t ven\t 1-1\n";
  return head + std::string(len - head.size() - tail.size(), ' ') + tail + "\n";
}

// ---- record handler --------------------------------------------------------

struct HandlerCase {
  const char *what;
  std::string input;
  // The result of the last handler call in handle_all, which is nonzero only where the loop was
  // broken off.
  int result;
  std::vector<Rec> recs;
};

// Without this, gtest would print the raw bytes of the struct as the parameter's value.
void PrintTo(const HandlerCase &c, std::ostream *os) { *os << c.what; }

// The parameter comes in through WithParamInterface because Collecting is already a testing::Test.
// TestWithParam would add a second one as a base.
class HandlerTest : public Collecting, public testing::WithParamInterface<HandlerCase> {};

TEST_P(HandlerTest, FromMemoryStream) {
  const auto &c = GetParam();
  EXPECT_EQ(handle_all(c.input), c.result);
  EXPECT_EQ(g_recs, c.recs);
}

// Values at a limit and one character past it: 64 for the name, 128 for summary and vendor. A
// value past its limit comes out empty instead of being cut, and the rest of the record is still
// delivered.
const std::string k64(64, 'n'), k65(65, 'n'), k128(128, 's'), k129(129, 's');

// Two kinds of bad input are kept apart. A record of 1024 or more characters is dropped whole, up
// to its empty line, and reading goes on with result 0. A broken layout, meaning an empty line
// where a record should begin or fewer than four values, gives 1 and ends the run. A record cut
// off by the end of input is dropped with result 0. Since tabs separate values, a tab in the
// summary shifts the later ones: "first\tsecond" puts "second" in the vendor's place, the vendor
// in the version's, and loses the version.
INSTANTIATE_TEST_SUITE_P(
    Records, HandlerTest,
    testing::Values(
        HandlerCase{"empty input", "", 0, {}},
        HandlerCase{"one record",
                    record("bash", "The shell", "Debian", "5.2-1"),
                    0,
                    {{"bash", "The shell", "", "Debian", "5.2-1"}}},
        HandlerCase{"two records",
                    record("a", "sa", "va", "1-1") + record("b", "sb", "vb", "2-2"),
                    0,
                    {{"a", "sa", "", "va", "1-1"}, {"b", "sb", "", "vb", "2-2"}}},
        HandlerCase{"empty values keep their places",
                    record("p", "", "", "1-1"),
                    0,
                    {{"p", "", "", "", "1-1"}}},
        HandlerCase{"blank-only value", " p\t    \t v\t 1-1\n\n", 0, {{"p", "", "", "v", "1-1"}}},
        HandlerCase{
            "name at its limit", record(k64, "s", "v", "1-1"), 0, {{k64, "s", "", "v", "1-1"}}},
        HandlerCase{
            "name over its limit", record(k65, "s", "v", "1-1"), 0, {{"", "s", "", "v", "1-1"}}},
        HandlerCase{"summary and vendor at their limits",
                    record("p", k128, k128, "1-1"),
                    0,
                    {{"p", k128, "", k128, "1-1"}}},
        HandlerCase{"summary and vendor over their limits",
                    record("p", k129, k129, "1-1"),
                    0,
                    {{"p", "", "", "", "1-1"}}},
        HandlerCase{"version at and over its limit",
                    record("p", "s", "v", std::string(62, '1') + "-1") +
                        record("q", "s", "v", std::string(63, '1') + "-1"),
                    0,
                    {{"p", "s", "", "v", std::string(62, '1') + "-1"}, {"q", "s", "", "v", ""}}},
        HandlerCase{"limit counts after trimming",
                    record(k64 + "   ", "  s  ", "v", "1-1"),
                    0,
                    {{k64, "s", "", "v", "1-1"}}},
        HandlerCase{"summary over a line break",
                    " p\t first\nsecond\t v\t 1-1\n\n",
                    0,
                    {{"p", "first\nsecond", "", "v", "1-1"}}},
        HandlerCase{"tab inside the summary",
                    " p\t first\tsecond\t v\t 1-1\n\n",
                    0,
                    {{"p", "first", "", "second", "v"}}},
        HandlerCase{"carriage return kept",
                    " p\r\t s\t v\t 1-1\r\n\n",
                    0,
                    {{"p\r", "s", "", "v", "1-1\r"}}},
        HandlerCase{"last record without its empty line",
                    record("a", "s", "v", "1-1") + " b\t s\t v\t 1-1\n",
                    0,
                    {{"a", "s", "", "v", "1-1"}}},
        HandlerCase{"input cut inside a record", " a\t s\t v", 0, {}},
        HandlerCase{"empty line where a record begins",
                    record("a", "s", "v", "1-1") + "\n",
                    1,
                    {{"a", "s", "", "v", "1-1"}}},
        HandlerCase{"fewer than four values", " a\t s\t v\n\n" + record("b", "s", "v", "1"), 1, {}},
        HandlerCase{"record of 1023 characters",
                    record_of_length(1023),
                    0,
                    {{"long", "sum", "", "ven", "1-1"}}},
        HandlerCase{"record of 1024 characters skipped whole",
                    record_of_length(1024) + record("next", "s", "v", "1-1"),
                    0,
                    {{"next", "s", "", "v", "1-1"}}},
        HandlerCase{"record of 1025 characters skipped whole",
                    record_of_length(1025) + record("next", "s", "v", "1-1"),
                    0,
                    {{"next", "s", "", "v", "1-1"}}},
        HandlerCase{"record of 1026 characters skipped whole",
                    record_of_length(1026) + record("next", "s", "v", "1-1"),
                    0,
                    {{"next", "s", "", "v", "1-1"}}},
        HandlerCase{"long record over several lines skipped whole",
                    " big\t " + std::string(700, 'x') + "\n" + std::string(700, 'y') + "\n" +
                        std::string(900, 'z') + "\t v\t 1-1\n\n" + record("next", "s", "v", "1-1"),
                    0,
                    {{"next", "s", "", "v", "1-1"}}},
        HandlerCase{
            "long records back to back",
            record_of_length(1024, "a") + record_of_length(5000, "b") + record_of_length(1023, "c"),
            0,
            {{"c", "sum", "", "ven", "1-1"}}},
        HandlerCase{"long last record without its empty line",
                    record("a", "s", "v", "1-1") + std::string(3000, 'x'),
                    0,
                    {{"a", "s", "", "v", "1-1"}}}),
    [](const testing::TestParamInfo<HandlerCase> &i) {
      // gtest accepts only letters, digits and underscores in a parameter name, and names must be
      // unique within the suite. Two descriptions that differ only in punctuation or blanks would
      // clash.
      std::string n;
      for (const char *p = i.param.what; *p; p++) n += isalnum(*p) ? *p : '_';
      return n;
    });

TEST_F(Collecting, CallbackResultIsPassedBackAndStopsReading) {
  std::string text = record("a", "s", "v", "1-1") + record("b", "s", "v", "1-1");
  FILE *fp = fmemopen(text.data(), text.size(), "r");
  // 7 is neither the 0 of success nor the 1 of a layout error, so seeing it again shows that the
  // callback's own value came through unchanged.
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
  // A lambda can become a plain function pointer only if it captures nothing, so what it saw goes
  // to a static. The copy holds just the pointers. After the call they are compared as addresses
  // and never followed.
  static ssgen_natv_key seen;
  EXPECT_EQ(ssgen_natv_key_handler(fp,
                                   [](ssgen_natv_key *k) {
                                     seen = *k;
                                     // The path is checked here, while the record is still being
                                     // handled; a wrong one would surface as result 5 in the
                                     // expectation around the call.
                                     return strcmp(k->path, "") == 0 ? 0 : 5;
                                   }),
            0);
  EXPECT_NE(seen.path, seen.pkid);
  EXPECT_NE(seen.name, seen.publ);
  fclose(fp);
}

// A read error gives the same 0 as the end of input, so the result alone cannot tell them apart.
// The caller has to ask ferror, as the loop in handle_all does.
TEST_F(Collecting, ReadErrorGivesNoRecord) {
  FILE *fp = fopen("/dev/null", "w");  // reading a write-only stream fails
  EXPECT_EQ(ssgen_natv_key_handler(fp, collect), 0);
  EXPECT_TRUE(ferror(fp));
  EXPECT_TRUE(g_recs.empty());
  fclose(fp);
}

// A stream with a good record is offered, yet its position stays at 0 and the callback is not
// called, while the result still means success.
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

void PrintTo(const QueryCase &c, std::ostream *os) { *os << c.what; }

class QueryTest : public Collecting, public testing::WithParamInterface<QueryCase> {};

TEST_P(QueryTest, ThroughStandIn) {
  const auto &c = GetParam();
  FakeRpm rpm(c.output, c.status);
  EXPECT_EQ(ssgen_natv_scan_a(collect), c.result);
  EXPECT_EQ(g_recs, c.recs);
}

// Records reach the callback as they are read, before the exit status is known. With status 3
// after two good records the query returns 1, yet both have been delivered, so a caller has to
// throw away what it built from them. The layout rules are the same as for a memory stream.
INSTANTIATE_TEST_SUITE_P(
    StandIn, QueryTest,
    testing::Values(QueryCase{"no packages", "", 0, 0, {}},
                    QueryCase{"good records",
                              record("a", "sa", "va", "1-1") + record("b", "sb", "vb", "2-2"),
                              0,
                              0,
                              {{"a", "sa", "", "va", "1-1"}, {"b", "sb", "", "vb", "2-2"}}},
                    QueryCase{"bad exit status after good records",
                              record("a", "s", "v", "1-1") + record("b", "s", "v", "1-1"),
                              3,
                              1,
                              {{"a", "s", "", "v", "1-1"}, {"b", "s", "", "v", "1-1"}}},
                    QueryCase{"bad exit status without output", "", 1, 1, {}},
                    QueryCase{"records of 1023 and 1024 characters",
                              record_of_length(1023, "ok") + record_of_length(1024, "skipped") +
                                  record("after", "s", "v", "1-1"),
                              0,
                              0,
                              {{"ok", "sum", "", "ven", "1-1"}, {"after", "s", "", "v", "1-1"}}},
                    QueryCase{"tab inside a summary",
                              " p\t one\ttwo\t v\t 1-1\n\n",
                              0,
                              0,
                              {{"p", "one", "", "two", "v"}}},
                    QueryCase{"line break inside a summary",
                              " p\t one\ntwo\t v\t 1-1\n\n",
                              0,
                              0,
                              {{"p", "one\ntwo", "", "v", "1-1"}}},
                    QueryCase{"last record without its empty line",
                              record("a", "s", "v", "1-1") + " b\t s\t v\t 1-1\n",
                              0,
                              0,
                              {{"a", "s", "", "v", "1-1"}}},
                    QueryCase{"empty line where a record begins",
                              record("a", "s", "v", "1-1") + "\n" + record("b", "s", "v", "1-1"),
                              0,
                              1,
                              {{"a", "s", "", "v", "1-1"}}}),
    [](const testing::TestParamInfo<QueryCase> &i) {
      std::string n;
      for (const char *p = i.param.what; *p; p++) n += isalnum(*p) ? *p : '_';
      return n;
    });

// args() shows one argument per line. The backslashes are doubled in the source, so rpm itself
// receives \t and \n as two characters each and does the expanding.
TEST_F(Collecting, CommandLineIsTheFixedQuery) {
  FakeRpm rpm("", 0);
  EXPECT_EQ(ssgen_natv_scan_a(collect), 0);
  EXPECT_EQ(rpm.args(),
            "-qa\n--qf\n %{NAME}\\t %{SUMMARY}\\t %{VENDOR}\\t %{VERSION}-%{RELEASE}\\n\\n\n");
}

// No shell comes between: the seam sees the program found on PATH and the
// very words the shell made of the command text, and the child is put in
// a process group of its own.
TEST_F(Collecting, SpawnGetsTheExactQueryWords) {
  static std::string path_seen;
  static std::vector<std::string> argv_seen;
  static unsigned long long as_seen;
  FakeRpm rpm(record("p", "s", "v", "1-1"), 0);
  // The replacement records its arguments and passes the call on to the default, so the child
  // really runs and its record can be checked at the end. The list is cleared on each call, so the
  // checks see the words of the last program started.
  ss_sys.spawn = [](pid_t *pid, const char *path, char *const argv[], char *const envp[],
                    const ss_spawn_opts *o) {
    path_seen = path;
    argv_seen.clear();
    for (char *const *a = argv; *a; a++) argv_seen.push_back(*a);
    as_seen = o->as_bytes;
    return ss_sys_default.spawn(pid, path, argv, envp, o);
  };
  EXPECT_EQ(ssgen_natv_scan_a(collect), 0);
  // This holds only because PATH is a single directory while the FakeRpm object lives; a list of
  // directories would not form a valid path here.
  EXPECT_EQ(path_seen, std::string(getenv("PATH")) + "/rpm");
  EXPECT_EQ(argv_seen, (std::vector<std::string>{
                           "rpm", "-qa", "--qf",
                           " %{NAME}\\t %{SUMMARY}\\t %{VENDOR}\\t %{VERSION}-%{RELEASE}\\n\\n"}));
  // The limit handed over with the spawn is 1 GiB, that is 1073741824 bytes.
  EXPECT_EQ(as_seen, 1ull << 30);
  EXPECT_EQ(g_recs, (std::vector<Rec>{{"p", "s", "", "v", "1-1"}}));
}

// PATH names an existing but empty directory, so the lookup itself fails. The result is the same 1
// as for a query that ran and failed.
TEST_F(Collecting, NoRpmOnPath) {
  rpmt::TempDir empty;
  rpmt::EnvVar path("PATH", empty.path());
  EXPECT_EQ(ssgen_natv_scan_a(collect), 1);
  EXPECT_TRUE(g_recs.empty());
}

TEST_F(Collecting, CallbackStopOnFirstRecordReadsNoMore) {
  std::string many;
  for (int i = 0; i < 20000; i++) many += record(tio::numbered("p", i), "s", "v", "1-1");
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

TEST_F(Collecting, ProgramThatCannotBeStarted) {
  FakeRpm rpm(record("a", "s", "v", "1-1"), 0);
  int fds = tio::open_fds();
  // The error is the return value, in the manner of posix_spawn, and not -1 with errno. No child
  // exists after it, so the query must close its pipe and not wait for anything.
  ss_sys.spawn = [](pid_t *, const char *, char *const[], char *const[],
                    const ss_spawn_opts *) { return EAGAIN; };
  ss_sys.waitid = [](idtype_t, id_t, siginfo_t *, int) -> int {
    ADD_FAILURE() << "wait without a child";
    return -1;
  };
  EXPECT_EQ(ssgen_natv_scan_a(collect), 1);
  EXPECT_TRUE(g_recs.empty());
  EXPECT_EQ(tio::open_fds(), fds);
}

// The program is reaped, but its status cannot be had: as a failed close.
TEST_F(Collecting, LostExitStatusFailsTheQuery) {
  FakeRpm rpm(record("a", "s", "v", "1-1"), 0);
  // The first reaping is of rpm asked where its database is.
  static int reaped;
  // The static keeps its value when the test is repeated in one process, so it is set here and not
  // only where it is declared.
  reaped = 0;
  ss_sys.waitid = [](idtype_t t, id_t id, siginfo_t *si, int o) -> int {
    int r = ss_sys_default.waitid(t, id, si, o);
    // A wait with WNOWAIT only looks and leaves the child to be waited for, so it does not count.
    // The first real reaping passes; from the second on, the default has already reaped the child
    // when ECHILD is reported, so no zombie is left behind.
    if ((o & WNOWAIT) || reaped++ == 0) return r;
    errno = ECHILD;
    return -1;
  };
  EXPECT_EQ(ssgen_natv_scan_a(collect), 1);
  EXPECT_EQ(g_recs.size(), 1u);
}

TEST_F(Collecting, ReadErrorOnThePipeFailsTheQuery) {
  FakeRpm rpm(record("a", "s", "v", "1-1"), 0);
  ss_sys.read = [](int, void *, size_t) -> ssize_t {
    errno = EIO;
    return -1;
  };
  EXPECT_EQ(ssgen_natv_scan_a(collect), 1);
  EXPECT_TRUE(g_recs.empty());
}

// ---- the package key -------------------------------------------------------

struct KeyCase {
  // The member called name carries the package summary, just as it does in ssgen_natv_key.
  std::string name, publ, vers;
};

class KeyTest : public testing::TestWithParam<KeyCase> {
 protected:
  void TearDown() override { ucx_uninit(); }
};

TEST_P(KeyTest, IsMd5OfSummaryVendorVersion) {
  KeyCase c = GetParam();
  // The expected key is made without this value, so a calculation that took in the package name
  // would fail each case.
  std::string pkid = "ignored";
  char path[1] = "";
  ssgen_natv_key rec = {pkid.data(), c.name.data(), path, c.publ.data(), c.vers.data()};
  char key[33];
  // 32 hex digits and a terminator fill the array. With no zero byte there beforehand, the
  // terminator has to come from the calculation.
  memset(key, 'x', sizeof key);
  ASSERT_EQ(ssinv_natv_key_calc(&rec, key), 0);
  EXPECT_EQ(std::string(key), rpmt::key_of(c.name, c.publ, c.vers));
}

// The long cases fill all three values to the handler's limits of 128, 128 and 64 characters. A
// run of 0xe9 bytes is not valid UTF-8, and the expected key is still made from those same bytes.
INSTANTIATE_TEST_SUITE_P(
    Values, KeyTest,
    testing::Values(KeyCase{"", "", ""}, KeyCase{"The shell", "Debian", "5.2-1"},
                    KeyCase{"Caf\xc3\xa9", "Soci\xc3\xa9t\xc3\xa9", "1-1"},
                    KeyCase{std::string(128, 's'), std::string(128, 'v'), std::string(64, '1')},
                    KeyCase{std::string(128, '\xe9'), std::string(128, '\xe9'),
                            std::string(64, '\xe9')}));

// Both records point to the same arrays for everything but pkid, so two packages with equal
// summary, vendor and version share one key.
TEST(Key, NameIsNotPartOfIt) {
  char a[] = "pkg-a", b[] = "pkg-b", s[] = "sum", v[] = "ven", r[] = "1-1", p[] = "";
  ssgen_natv_key ra = {a, s, p, v, r}, rb = {b, s, p, v, r};
  char ka[33], kb[33];
  ASSERT_EQ(ssinv_natv_key_calc(&ra, ka), 0);
  ASSERT_EQ(ssinv_natv_key_calc(&rb, kb), 0);
  EXPECT_STREQ(ka, kb);
}

TEST(Key, TakesTheUtf8Forms) {
  ucx_cs *latin1 = ucx_cs_new("ISO-8859-1");
  ASSERT_NE(latin1, nullptr);
  // The default character set belongs to the whole process. The old one is kept and put back
  // before latin1 is freed, so that the default never refers to a freed object.
  ucx_cs *old = ucx_get_def_cs();
  ASSERT_EQ(ucx_set_def_cs(latin1), 0);
  // In ISO-8859-1 the single byte 0xe9 is é, which becomes the two bytes 0xc3 0xa9 in UTF-8. The
  // expected key is made from the converted texts, so the key of a package does not depend on the
  // character set in use.
  char n[] = "caf\xe9", v[] = "Soci\xe9t\xe9", r[] = "1-1", p[] = "";
  ssgen_natv_key rec = {p, n, p, v, r};
  char key[33];
  EXPECT_EQ(ssinv_natv_key_calc(&rec, key), 0);
  EXPECT_EQ(std::string(key), rpmt::key_of("caf\xc3\xa9", "Soci\xc3\xa9t\xc3\xa9", "1-1"));
  ucx_set_def_cs(old);
  ucx_cs_free(latin1);
  ucx_uninit();
}

// ---- the native scan run ---------------------------------------------------

class NatvRun : public testing::Test {
 protected:
  void SetUp() override {
    // Only the name is set up here; the file does not exist until a run or a test creates it. The
    // counters are reset so that packages_reported() covers this test alone.
    report_ = out_.file("orvrscan.mif");
    ssgen_stat_reset();
  }
  void TearDown() override {
    ss_sys_reset();
    ssio_rstr(nullptr);
    // The configuration outlives the fixture, so bits left in dat could make a later test believe
    // that the report was asked for.
    ssio_cfg().dat = 0;
  }
  // Reads the configuration: the package report asked for or not.
  uint32_t configure(bool with_report, const std::string &name = "") {
    if (with_report) cfg_.elem("Native Scan");
    cfg_.elem("Native Out", name.empty() ? report_ : name);
    EXPECT_EQ(ssio_init(cfg_.get()), 0);
    uint32_t dat = 0;
    EXPECT_EQ(ssio_set_dat(&dat), 0);
    return dat;
  }
  static uint64_t packages_reported() {
    ssinv_scan_stats st;
    ssinv_get_scan_stats(&st, sizeof st);
    return st.packages_reported;
  }

  rpmt::TempDir out_;
  std::string report_;
  CfgList cfg_;
};

// The key is derived from summary, vendor and version, and the package name goes in only as a
// column of its own. The path is empty, as the handler delivers it.
rpmt::ReportRow row(const std::string &pkid, const std::string &name, const std::string &publ,
                    const std::string &vers) {
  return {rpmt::key_of(name, publ, vers), pkid, name, "", publ, vers};
}

// The third and fourth packages get equal keys, and both rows are expected: rows are neither
// merged nor dropped for a repeated key. The name of 65 characters is over its limit and gives an
// empty column, not a missing row.
TEST_F(NatvRun, WritesOneRowPerPackage) {
  uint32_t dat = configure(true);
  FakeRpm rpm(record("a", "Say \"hi\"", "V\\W", "1-1") + record("b", "", "(none)", "2-2") +
                  record(std::string(65, 'n'), "s", "v", "3-3") +
                  // Same values but the name: the same key.
                  record("d", "s", "v", "3-3") +
                  // Summary over its limit: keyed with an empty first value.
                  record("e", std::string(129, 's'), "v", "4-4"),
              0);
  ASSERT_EQ(ssinv_natv_scan(dat, 0), 0);
  EXPECT_SAME_TEXT(rpmt::read_file(report_),
            rpmt::report_text({row("a", "Say \"hi\"", "V\\W", "1-1"), row("b", "", "(none)", "2-2"),
                               row("", "s", "v", "3-3"), row("d", "s", "v", "3-3"),
                               row("e", "", "v", "4-4")}));
  EXPECT_EQ(packages_reported(), 5u);
  // A null stream means that the report is closed; the failing runs below must end in this state
  // too.
  EXPECT_EQ(ssio_cfg().ntv_out_fp, nullptr);
}

TEST_F(NatvRun, NoPackagesGivesEmptyTables) {
  uint32_t dat = configure(true);
  FakeRpm rpm("", 0);
  ASSERT_EQ(ssinv_natv_scan(dat, 0), 0);
  EXPECT_SAME_TEXT(rpmt::read_file(report_), rpmt::report_text({}));
}

TEST_F(NatvRun, WithoutTheReportTheQueryStillRuns) {
  uint32_t dat = configure(false);
  ASSERT_EQ(dat & 0x80u, 0u);
  {
    FakeRpm rpm(record("a", "s", "v", "1-1") + record("b", "s", "v", "1-1"), 0);
    EXPECT_EQ(ssinv_natv_scan(dat, 0), 0);
    EXPECT_NE(rpm.args(), "");
  }
  EXPECT_EQ(packages_reported(), 0u);  // no row was written
  EXPECT_FALSE(rpmt::file_exists(report_));
  FakeRpm failing(record("a", "s", "v", "1-1"), 2);
  // The failure of the query is passed on even though there is no report to discard.
  EXPECT_EQ(ssinv_natv_scan(dat, 0), 1);
  EXPECT_FALSE(rpmt::file_exists(report_));
}

// The run fails, but discarding applies only to a report the run itself opened. A file already
// lying under the configured name is not touched.
TEST_F(NatvRun, ReportOfAnUnaskedRunIsLeftAlone) {
  rpmt::write_file(report_, "kept");
  uint32_t dat = configure(false);
  FakeRpm rpm(record("a", "s", "v", "1-1"), 2);
  EXPECT_EQ(ssinv_natv_scan(dat, 0), 1);
  EXPECT_EQ(rpmt::read_file(report_), "kept");
}

// There is no result member, since every case has to end with 1 and without a file.
struct FailCase {
  const char *what;
  std::string output;
  int status;
};

void PrintTo(const FailCase &c, std::ostream *os) { *os << c.what; }

class NatvRunFails : public NatvRun, public testing::WithParamInterface<FailCase> {};

TEST_P(NatvRunFails, DiscardsTheReport) {
  uint32_t dat = configure(true);
  FakeRpm rpm(GetParam().output, GetParam().status);
  int fds = tio::open_fds();
  EXPECT_EQ(ssinv_natv_scan(dat, 0), 1);
  EXPECT_FALSE(rpmt::file_exists(report_));
  EXPECT_EQ(ssio_cfg().ntv_out_fp, nullptr);
  EXPECT_EQ(tio::open_fds(), fds);
}

// The last two cases exit with 0, so it is the layout alone that fails them. In the first and
// third, good records come before the failure, and the rows made from them must go with the file.
INSTANTIATE_TEST_SUITE_P(
    Query, NatvRunFails,
    testing::Values(FailCase{"bad exit status after all records",
                             record("a", "s", "v", "1-1") + record("b", "s", "v", "1-1"), 1},
                    FailCase{"bad exit status without output", "", 127},
                    FailCase{"empty line where a record begins",
                             record("a", "s", "v", "1-1") + "\n", 0},
                    FailCase{"fewer than four values", " a\t s\n\n", 0}),
    [](const testing::TestParamInfo<FailCase> &i) {
      std::string n;
      for (const char *p = i.param.what; *p; p++) n += isalnum(*p) ? *p : '_';
      return n;
    });

// The report is opened before the query is started, so a missing rpm is noticed only when there is
// already a file to remove.
TEST_F(NatvRun, NoRpmAtAllDiscardsTheReport) {
  uint32_t dat = configure(true);
  rpmt::TempDir empty;
  rpmt::EnvVar path("PATH", empty.path());
  EXPECT_EQ(ssinv_natv_scan(dat, 0), 1);
  EXPECT_FALSE(rpmt::file_exists(report_));
}

TEST_F(NatvRun, ReportThatCannotBeCreated) {
  uint32_t dat = configure(true, out_.file("no-such-dir/orvrscan.mif"));
  FakeRpm rpm(record("a", "s", "v", "1-1"), 0);
  EXPECT_EQ(ssinv_natv_scan(dat, 0), 1);
  EXPECT_EQ(rpm.args(), "");  // the query never started
}

TEST_F(NatvRun, ExistingFileIsKeptWhenTheOpenFails) {
  rpmt::write_file(report_, "earlier report");
  uint32_t dat = configure(true);
  // The comma expression sets errno and yields -1, as a failed open would. Cleaning up after this
  // must not remove the file, because the run never got to create its own.
  ss_sys.create = [](int, const char *, int, mode_t) { return errno = ENOSPC, -1; };
  FakeRpm rpm(record("a", "s", "v", "1-1"), 0);
  EXPECT_EQ(ssinv_natv_scan(dat, 0), 1);
  EXPECT_EQ(rpmt::read_file(report_), "earlier report");
}

// The report is created but refuses every write, so that its header
// cannot be written whatever the buffering.
FILE *open_unwritable(const char *, int fd, const char *) {
  // The same file, reopened for reading only under the same descriptor.
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  // The link under /proc/self/fd leads to the open file itself, so its name need not be known.
  // dup2 then puts the read-only opening under the caller's descriptor number, so closing the
  // stream closes it as usual, and the extra descriptor is closed here.
  int ro = open(self.c_str(), O_RDONLY | O_CLOEXEC);
  if (ro < 0 || dup2(ro, fd) < 0) return nullptr;
  close(ro);
  return ss_sys_default.fdopen(fd, "r");
}

TEST_F(NatvRun, HeaderThatCannotBeWrittenLeavesNoFile) {
  uint32_t dat = configure(true);
  report_streams(open_unwritable);
  // The state the run has to mend: the report open, without its header.
  ASSERT_EQ(ssio_natv_init(), 1);
  ASSERT_NE(ssio_cfg().ntv_out_fp, nullptr);
  // Drops the half-opened report, so that the run below starts from a closed state and the
  // descriptor count taken next does not include it.
  ssio_natv_abrt();

  FakeRpm rpm(record("a", "s", "v", "1-1"), 0);
  int fds = tio::open_fds();
  EXPECT_EQ(ssinv_natv_scan(dat, 0), 1);
  EXPECT_FALSE(rpmt::file_exists(report_));
  EXPECT_EQ(ssio_cfg().ntv_out_fp, nullptr);
  EXPECT_EQ(tio::open_fds(), fds);
  EXPECT_EQ(rpm.args(), "");  // the query never started
}

// The report is created, but its stream takes only the first 2000 bytes
// (about the header) and refuses the rest, wherever the buffering puts
// the failure.
FILE *open_short(const char *, int fd, const char *) {
  static size_t taken;
  static int own;
  // The statics stand in for a cookie, which is null, and are set afresh on every open, so only
  // one such stream can be in use at a time.
  taken = 0;
  own = fd;
  cookie_io_functions_t io{};
  // A cookie stream knows nothing of the descriptor, so this hook has to close it; otherwise it
  // would stay open after fclose.
  io.close = [](void *) { return close(own); };
  io.write = [](void *, const char *, size_t n) -> ssize_t {
    // A write is refused whole when it would pass the mark: with 1500 bytes taken, 500 more go
    // through but 600 do not.
    if (taken + n > 2000) return -1;
    taken += n;
    return static_cast<ssize_t>(n);
  };
  return fopencookie(nullptr, "w", io);
}

TEST_F(NatvRun, WriteErrorAfterTheHeaderDiscardsTheReport) {
  uint32_t dat = configure(true);
  report_streams(open_short);
  std::string many;
  // The keys of 100 rows alone make 3200 characters, which is past the 2000 the stream takes, so
  // the failure is certain to come while rows are written or at the closing flush.
  for (int i = 0; i < 100; i++) many += record("package-" + std::to_string(i), "s", "v", "1-1");
  FakeRpm rpm(many, 0);
  EXPECT_EQ(ssinv_natv_scan(dat, 0), 1);
  EXPECT_FALSE(rpmt::file_exists(report_));
  EXPECT_EQ(ssio_cfg().ntv_out_fp, nullptr);
}

// A tiny file system of our own, in a mount namespace of our own so that
// nothing outlives the test process.
class SmallFs {
 public:
  explicit SmallFs(const std::string &dir, const char *size) : dir_(dir) {
    // Needs CAP_SYS_ADMIN. Any step that fails leaves mounted_ false, and the tests then skip
    // themselves instead of failing.
    if (unshare(CLONE_NEWNS) != 0) return;
    // A new namespace starts with the propagation settings of the old one, so a shared root would
    // carry the tmpfs back to the host. Making the whole tree private has to come before the
    // mount.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    std::string opts = std::string("size=") + size;
    mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, opts.c_str()) == 0;
  }
  ~SmallFs() {
    // The object is local to a test, so this runs before the fixture's temporary directory, which
    // holds the mount point, is destroyed.
    if (mounted_) umount(dir_.c_str());
  }
  bool mounted() const { return mounted_; }
  // Fills what room is left.
  void fill() {
    // Whole blocks take most of the room and stop at the first short write. The second file then
    // takes single bytes, each flushed at once, because a byte that only reached the stream's
    // buffer would look written on a full disk.
    FILE *fp = fopen((dir_ + "/filler").c_str(), "w");
    std::string block(4096, 'f');
    while (fwrite(block.data(), 1, block.size(), fp) == block.size()) {
    }
    fclose(fp);
    fp = fopen((dir_ + "/filler2").c_str(), "w");
    while (fputc('f', fp) != EOF && fflush(fp) == 0) {
    }
    fclose(fp);
  }

 private:
  std::string dir_;
  bool mounted_ = false;
};

TEST_F(NatvRun, FullDiskLeavesNoReport) {
  std::string mnt = out_.file("mnt");
  mkdir(mnt.c_str(), 0755);
  SmallFs fs(mnt, "16k");
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs CAP_SYS_ADMIN)";
  // Filled before the run, so that there is no room for even the header. Creating an empty file
  // may still work on a full disk, in which case the failure shows only when data is written.
  fs.fill();
  uint32_t dat = configure(true, mnt + "/orvrscan.mif");
  FakeRpm rpm(record("a", "s", "v", "1-1"), 0);
  int fds = tio::open_fds();
  EXPECT_EQ(ssinv_natv_scan(dat, 0), 1);
  EXPECT_FALSE(rpmt::file_exists(mnt + "/orvrscan.mif"));
  EXPECT_EQ(tio::open_fds(), fds);
}

TEST_F(NatvRun, DiskFillingUpDuringTheRunLeavesNoReport) {
  std::string mnt = out_.file("mnt");
  mkdir(mnt.c_str(), 0755);
  SmallFs fs(mnt, "16k");
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs CAP_SYS_ADMIN)";
  std::string many;
  for (int i = 0; i < 400; i++) many += record("package-" + std::to_string(i), "s", "v", "1-1");
  uint32_t dat = configure(true, mnt + "/orvrscan.mif");
  FakeRpm rpm(many, 0);
  EXPECT_EQ(ssinv_natv_scan(dat, 0), 1);
  EXPECT_FALSE(rpmt::file_exists(mnt + "/orvrscan.mif"));
}

// configure() is not used here: the entry point gets the raw list and has to read the
// configuration, run the scan and close the report by itself.
TEST_F(NatvRun, EntryPointRunsTheNativeScan) {
  FakeRpm rpm(record("a", "s", "v", "1-1"), 0);
  CfgList cfg;
  cfg.elem("Native Scan").elem("Native Out", report_);
  EXPECT_EQ(ssInvRunScan(cfg.get()), 0);
  EXPECT_SAME_TEXT(rpmt::read_file(report_), rpmt::report_text({row("a", "s", "v", "1-1")}));
  EXPECT_EQ(packages_reported(), 1u);
}

TEST_F(NatvRun, EntryPointFailsWithTheQuery) {
  FakeRpm rpm(record("a", "s", "v", "1-1"), 1);
  CfgList cfg;
  cfg.elem("Native Scan").elem("Native Out", report_);
  EXPECT_EQ(ssInvRunScan(cfg.get()), 1);
  EXPECT_FALSE(rpmt::file_exists(report_));
}

// The bit that asks for the report is set, but no report was opened. The second group must still
// succeed, since it has no packages to write.
TEST(NatvGroups, SecondGroupWritesNothing) {
  ssinv_natv_glob glob;
  EXPECT_EQ(ssinv_natv_glob_init(&glob, 0x80, 0), 0);
  EXPECT_EQ(ssinv_natv_scan_int_b(&glob), 0);
  EXPECT_EQ(ssinv_natv_glob_rstr(&glob), 0);
}

}  // namespace
