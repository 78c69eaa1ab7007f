/*
** test_cli_convert.cpp: "ssinv convert" round trips. All four reports are
** written by the library's own report writer with values that need
** escaping, converted by the command to CSV and to JSON Lines, and read
** back with parsers of this file (and JSON also with the strict one); the
** values must be the ones written.
** Malformed reports and bad usage give exit status 2. Order: CSV and JSON
** parsers, the reports, the tests.
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "mifread.h"
#include "ssinv/ssio.h"
#include "support/host_run.h"
#include "support/reports_util.h"
#include "support/fileio.h"
#include "support/json_strict.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// RFC 4180: fields separated by commas, records by CRLF, a field in double
// quotes may hold commas, CR, LF and doubled quotes.
Rows parse_csv(const std::string &text, bool &ok) {
  // A quoted field is read by the inner loop and anything else by the plain loop after it, and
  // both append to the same field. An empty text gives no rows with ok still true, and a failure
  // returns the records completed so far.
  Rows rows;
  std::vector<std::string> rec;
  std::string field;
  ok = true;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '"') {
      for (i++;; i++) {
        if (i >= text.size()) return ok = false, rows;
        // Two quotes inside a quoted field stand for one, so "a""b" reads as a"b. This test has to
        // come before the one for a closing quote, which would otherwise end the field at the
        // first of the pair.
        if (text[i] == '"' && i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          i++;
        } else if (text[i] == '"') {
          i++;
          break;
        } else {
          field += text[i];
        }
      }
    }
    while (i < text.size() && text[i] != ',' && text[i] != '\r') {
      // Outside quotes a quote or a bare line feed is an error, so a value such as a"b that the
      // command left unquoted fails here instead of comparing equal by luck.
      if (text[i] == '"' || text[i] == '\n') return ok = false, rows;
      field += text[i++];
    }
    rec.push_back(field);
    field.clear();
    if (i < text.size() && text[i] == ',') {
      i++;
      continue;
    }
    // At the end of the text compare sees an empty piece and differs, so a last record without
    // CRLF is refused, as is a CR with no LF behind it.
    if (text.compare(i, 2, "\r\n") != 0) return ok = false, rows;
    i += 2;
    rows.push_back(rec);
    rec.clear();
  }
  return rows;
}

// Writes one to three bytes, enough for the 16 bits that four hex digits can hold. For 0xE9 the
// middle branch gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
void put_utf8(std::string &out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The text is the decoded string, or the digits as they stood in the row. Keeping numbers as text
// lets a cell be compared with the report's own text without a conversion.
struct JsonValue {
  bool number = false;
  std::string text;
};
using JsonObject = std::vector<std::pair<std::string, JsonValue>>;

// One flat object of strings and integers, as JSON Lines rows are.
struct JsonParser {
  // Held by reference, so the line given to the parser must outlive it. In parse_jsonl the line is
  // a named local of the same loop pass for that reason.
  const std::string &s;
  size_t i = 0;
  bool ok = true;

  // A failure leaves the position where it is and clears ok, which nothing sets again. The callers
  // can therefore go on without testing each step, and the loops stop on ok.
  bool eat(char c) {
    if (i < s.size() && s[i] == c) return ++i, true;
    return ok = false;
  }
  std::string string() {
    std::string out;
    if (!eat('"')) return out;
    while (ok && i < s.size() && s[i] != '"') {
      const unsigned char c = s[i++];
      // JSON does not allow raw control characters inside a string. A tab or line feed that comes
      // through unescaped makes the row invalid here.
      if (c < 0x20) ok = false;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      const char e = s[i++];
      if (e == 'u') {
        put_utf8(out, std::stoul(s.substr(i, 4), nullptr, 16));
        i += 4;
      } else if (e == 'n')
        out += '\n';
      else if (e == 't')
        out += '\t';
      else if (e == 'r')
        out += '\r';
      else if (e == '"' || e == '\\' || e == '/')
        out += e;
      else
        ok = false;
    }
    eat('"');
    return out;
  }
  // A value that starts with a quote is a string, and anything else must begin with digits or a
  // minus sign. For true, null or a nested object no character is taken, the text stays empty and
  // ok is cleared.
  JsonValue value() {
    if (i < s.size() && s[i] == '"') return {false, string()};
    JsonValue v{true, ""};
    while (i < s.size() && (isdigit(static_cast<unsigned char>(s[i])) || s[i] == '-'))
      v.text += s[i++];
    if (v.text.empty()) ok = false;
    return v;
  }
  JsonObject object() {
    JsonObject o;
    eat('{');
    while (ok && i < s.size() && s[i] != '}') {
      // A comma is required before each member but the first. After a trailing comma string()
      // finds no opening quote and fails, so {"a":1,} is refused.
      if (!o.empty()) eat(',');
      std::string k = string();
      eat(':');
      o.emplace_back(k, value());
    }
    eat('}');
    return o;
  }
};

// Each line has to end in a line feed, the last one too. A bad line clears ok but the loop goes
// on, and since the parser is new for each line its own ok has to be carried over to the caller's.
std::vector<JsonObject> parse_jsonl(const std::string &text, bool &ok) {
  std::vector<JsonObject> out;
  ok = true;
  for (size_t at = 0; at < text.size();) {
    const size_t nl = text.find('\n', at);
    if (nl == std::string::npos) return ok = false, out;
    const std::string line = text.substr(at, nl - at);
    JsonParser p{line};
    out.push_back(p.object());
    // The position must have reached the end of the line, otherwise text after the closing brace,
    // such as a second object on the same line, would pass unseen.
    if (!p.ok || p.i != line.size()) ok = false;
    at = nl + 1;
  }
  return out;
}

// Values that need every kind of care: MIF escapes (quote, backslash,
// control bytes), CSV quoting (comma, quote, CR, LF), JSON escapes, UTF-8
// and a byte that is not UTF-8.
const std::vector<std::string> tricky = {
    "plain",          "with \"quotes\"", "back\\slash", "a,b", "tab\there",
    "line\nfeed\r\n", "caf\xc3\xa9",     "latin\xe9",   "",    "  spaced  ",
};

// What one report must hold once it is converted. The names and the integer flags run parallel to
// the cells of each row, in column order, so a change to one of the three needs the same change in
// the others.
struct Written {
  std::string path;
  std::vector<std::string> names;
  // True for a column that JSON must show as a bare number. File_Size is the one such column, and
  // it appears in the file and header reports.
  std::vector<bool> integer;
  Rows rows;
};

class ConvertReports : public ::testing::Test {
 protected:
  // Writes the reports and records the expected rows side by side. An ASSERT inside a row helper
  // leaves just that helper, but the fatal failure it records still keeps the test body from
  // running after SetUp.
  void SetUp() override {
    ReportsConfig cfg(dir, 0xFF, 2);
    ASSERT_EQ(ssio_file_init(), 0);
    for (size_t i = 0; i < tricky.size(); i++) write_file_row(i);
    ASSERT_EQ(ssio_file_rstr(), 0);
    ASSERT_EQ(ssio_natv_init(), 0);
    // Even rows go through ssio_natv_outp_a and odd ones through ssio_natv_outp_b, so rows from
    // both calls have to convert alike. The ten rows form the first group, and the two after the
    // delimiter form the second.
    for (size_t i = 0; i < tricky.size(); i++) write_natv_row(i, i % 2 == 0);
    ASSERT_EQ(ssio_natv_grp_delimit(), 0);
    for (size_t i = 0; i < 2; i++) write_natv_row(i, false);
    ASSERT_EQ(ssio_natv_rstr(), 0);
  }

  // One writer call is expected to add a row to each of the three file reports, so one expected
  // row is recorded for each. Row 3, for example, has the path /d/a,b/, the name a,b and the size
  // 3000.
  void write_file_row(size_t i) {
    const std::string &v = tricky[i];
    const std::string pid = "pid" + std::to_string(i), fid = "fid" + std::to_string(i),
                      hkey = "hk" + std::to_string(i), dir_path = "/d/" + v + "/",
                      size = std::to_string(i * 1000), t1 = "2024-01-02 03:04:05",
                      perm = "-rw-r--r--";
    // These strings are not const because data() must give a writable char pointer for the
    // structures below. They also have to stay alive until the call has returned.
    std::string owner = "own", group = "grp", q32 = "0000000a", c32 = "0000000b",
                md5 = "00112233445566778899aabbccddeeff", hv = v, e1 = "en", e2 = "0409";
    ssgen_file_secr secr{owner.data(), group.data()};
    ssgen_file_head head{hv.data(), hv.data(), hv.data(), hv.data(),
                         hv.data(), e1.data(), e2.data()};
    // The structure takes q32 before c32, while the file report has the File_C32 column first. The
    // two values differ in their last digit, so a swap of the columns would show in the
    // comparison.
    ssgen_file_cksm ck{q32.data(), c32.data(), md5.data(), nullptr};
    ASSERT_EQ(ssio_file_outp(0x0B, 0x0B, pid.c_str(), fid.c_str(), hkey.c_str(), dir_path.c_str(),
                             v.c_str(), size.c_str(), t1.c_str(), t1.c_str(), t1.c_str(),
                             perm.c_str(), &secr, &head, &ck),
              0);
    fil.rows.push_back(
        {pid, fid, dir_path, v, size, t1, t1, t1, perm, owner, group, c32, q32, md5});
    // The file's id is what stands in the Sig_Key column, with the path's id after it. That is the
    // reverse of the first two columns of the file report.
    sig.rows.push_back({fid, pid, dir_path});
    hdr.rows.push_back({hkey, v, v, v, v, pid, fid, dir_path, v, size, v, e1, e2});
  }

  // Despite its name the flag does not mean the first row: it chooses which of the two writer
  // calls is used. The path stays empty, and the comma in the publisher makes every package row
  // need CSV quoting.
  void write_natv_row(size_t i, bool first) {
    std::string pkid = "pkg" + std::to_string(i), name = tricky[i], path, publ = "Vendor, Inc.",
                vers = "1.0-" + std::to_string(i), key = "key" + std::to_string(i);
    ssgen_natv_key rec{pkid.data(), name.data(), path.data(), publ.data(), vers.data()};
    ASSERT_EQ(first ? ssio_natv_outp_a(0x80, 0x80, key.c_str(), &rec)
                    : ssio_natv_outp_b(0x80, 0x80, key.c_str(), &rec),
              0);
    ntv.rows.push_back({key, pkid, name, path, publ, vers});
  }

  // Has to be declared before the four reports below, because their initialisers call dir.file()
  // and members are built in the order of declaration.
  tio::TempDir dir;
  Written fil{
      dir.file("orvfscan.mif"),
      {"Path_Id", "File_Id", "File_Path", "File_Name", "File_Size", "File_A_Time", "File_C_Time",
       "File_M_Time", "File_Perms", "File_Owner", "File_Group", "File_C32", "File_Q32", "File_MD5"},
      {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {}};
  Written sig{dir.file("orvsscan.mif"), {"Sig_Key", "Path_Id", "File_Path"}, {0, 0, 0}, {}};
  Written hdr{dir.file("orvwscan.mif"),
              {"Header_Key", "Header_Name", "Header_Publ", "Header_Vers", "Header_Desc", "Path_Id",
               "File_Id", "File_Path", "File_Name", "File_Size", "Header_Lang", "Header_Lang_Id",
               "Header_Code_Pg"},
              {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0},
              {}};
  Written ntv{dir.file("orvrscan.mif"),
              {"Entry_Key", "Entry_PkId", "Entry_Name", "Entry_Path", "Entry_Publ", "Entry_Vers"},
              {0, 0, 0, 0, 0, 0},
              {}};
};

// The arguments come by value, so putting the program and its subcommand in front leaves the
// caller's list as it was.
HostResult convert(std::vector<std::string> args) {
  args.insert(args.begin(), {host_ssinv(), "convert"});
  return host_run(args);
}

TEST_F(ConvertReports, CsvRoundTripOfAllFour) {
  // Rows of the package report's two groups follow each other.
  for (const Written *w : {&fil, &sig, &hdr, &ntv}) {
    SCOPED_TRACE(w->path);
    HostResult r = convert({w->path, "--to", "csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    bool ok;
    Rows rows = parse_csv(r.out, ok);
    ASSERT_TRUE(ok) << r.out;
    // One record more than the rows, for the header line with the column names. The package report
    // must give 13 records here: the names, ten rows of the first group and two of the second.
    ASSERT_EQ(rows.size(), w->rows.size() + 1);
    EXPECT_EQ(rows[0], w->names);
    for (size_t i = 0; i < w->rows.size(); i++) EXPECT_EQ(rows[i + 1], w->rows[i]) << i;
  }
}

TEST_F(ConvertReports, JsonLinesRoundTripOfAllFour) {
  for (const Written *w : {&fil, &sig, &hdr, &ntv}) {
    SCOPED_TRACE(w->path);
    // The value is joined with an equals sign here and given as a separate argument in the CSV
    // test, so both spellings of the option are used.
    HostResult r = convert({w->path, "--to=json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The strict parser: the value that is not UTF-8 comes as its bytes.
    std::vector<tjson::Value> objs;
    std::string why;
    ASSERT_TRUE(tjson::parse_lines(r.out, objs, &why)) << why;
    ASSERT_EQ(objs.size(), w->rows.size());
    for (size_t i = 0; i < objs.size(); i++) {
      ASSERT_EQ(objs[i].members.size(), w->names.size());
      for (size_t c = 0; c < w->names.size(); c++) {
        const auto &[key, v] = objs[i].members[c];
        EXPECT_EQ(key, w->names[c]);
        EXPECT_EQ(v.type == tjson::Value::number, static_cast<bool>(w->integer[c])) << key;
        // A number is compared by its digits as they stand. A string first goes through
        // name_bytes, which must succeed, so that the comparison is made on the bytes that were
        // written.
        std::string bytes = v.text;
        if (!w->integer[c]) {
          EXPECT_TRUE(tjson::name_bytes(v, bytes)) << key;
        }
        EXPECT_EQ(bytes, w->rows[i][c]) << key;
      }
    }
  }
}

TEST_F(ConvertReports, ConvertAgreesWithTheReader) {
  MifReport rep;
  std::string err;
  ASSERT_TRUE(mif_read_file(ntv.path, rep, err)) << err;
  ASSERT_EQ(rep.groups.size(), 2u);
  HostResult r = convert({ntv.path, "--to", "csv", "--output", dir.file("p.csv")});
  ASSERT_EQ(r.status, 0) << r.err;
  // With --output the rows go to the named file, and standard output has to stay empty.
  EXPECT_EQ(r.out, "");
  bool ok;
  Rows rows = parse_csv(tio::read_file(dir.file("p.csv")), ok);
  ASSERT_TRUE(ok);
  // The command writes one table for the whole report, so the rows of the reader's two groups are
  // joined in order before they are compared.
  Rows want = rep.groups[0].rows;
  want.insert(want.end(), rep.groups[1].rows.begin(), rep.groups[1].rows.end());
  EXPECT_EQ(Rows(rows.begin() + 1, rows.end()), want);
}

struct Damage {
  const char *what;
  std::string from, to; /* first occurrence replaced */
};

TEST_F(ConvertReports, MalformedReportGivesItsLineAndStatusTwo) {
  const std::string text = tio::read_file(sig.path);
  const std::vector<Damage> cases = {
      {"a row without its last field", ",\"/d/plain/\"}", "}"},
      {"no trailer", "\tEND TABLE\nEND COMPONENT\n", ""},
      {"a bad escape", "back\\\\slash", "back\\qslash"},
      {"a stray line", "\tEND GROUP\n", "\tEND GROUP\nnonsense\n"},
  };
  for (const Damage &d : cases) {
    std::string bad = text;
    // The search text must be found, or the report would go to the command undamaged and the case
    // would prove nothing. The four cases depend on how the library lays out a report, down to its
    // tabs.
    const size_t at = bad.find(d.from);
    ASSERT_NE(at, std::string::npos) << d.what;
    bad.replace(at, d.from.size(), d.to);
    tio::write_file(dir.file("bad.mif"), bad);
    // The line the reader names, found independently: the first changed one.
    const size_t diff =
        std::mismatch(text.begin(), text.end(), bad.begin(), bad.end()).first - text.begin();
    const size_t line = 1 + std::count(bad.begin(), bad.begin() + diff, '\n');
    for (const char *to : {"csv", "json"}) {
      HostResult r = convert({dir.file("bad.mif"), "--to", to});
      EXPECT_EQ(r.status, 2) << d.what;
      // No rows may come out ahead of the error, even when good rows stand before the damaged one.
      EXPECT_EQ(r.out, "") << d.what;
      MifReport rep;
      std::string err;
      ASSERT_FALSE(mif_read_file(dir.file("bad.mif"), rep, err));
      // Cuts the number out of the reader's message: five characters are skipped and the rest up
      // to the first colon is kept. A change to that wording breaks this line before it breaks the
      // command.
      const std::string lineno = err.substr(5, err.find(':') - 5);
      EXPECT_NE(r.err.find("ssinv: " + dir.file("bad.mif") + ":" + lineno + ": "),
                std::string::npos)
          << d.what << ": " << r.err;
      if (d.to.empty()) continue;  // a missing trailer is noticed at the end
      EXPECT_EQ(lineno, std::to_string(line)) << d.what << ": " << err;
    }
  }
}

TEST(Convert, BadUsageExitsTwo) {
  tio::TempDir t;
  tio::write_file(t / "x.mif", "");
  // Each case pairs the arguments with a piece of the message they must bring. y.mif is not
  // created, yet the complaint must be about the number of reports. x.mif exists but is empty, so
  // its last case has correct usage and fails on the contents.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{t / "x.mif"}, "--to takes csv or json"},
      {{t / "x.mif", "--to", "xml"}, "--to takes csv or json"},
      {{"--to", "csv"}, "name the report to convert"},
      {{t / "x.mif", t / "y.mif", "--to", "csv"}, "one report at a time"},
      {{t / "x.mif", "--to"}, "option --to needs a value"},
      {{t / "x.mif", "--frob", "--to", "csv"}, "unknown option '--frob'"},
      {{t / "none.mif", "--to", "csv"}, t / "none.mif"},
      {{t / "x.mif", "--to", "csv"}, t / "x.mif"},
  };
  for (const auto &[args, msg] : cases) {
    HostResult r = convert(args);
    EXPECT_EQ(r.status, 2) << msg;
    EXPECT_NE(r.err.find(msg), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// Reports of a real scan: every value the reader sees comes out of both
// conversions unchanged.
TEST(Convert, ReportsOfARealScanRoundTrip) {
  tio::TempDir t;
  mkdir((t / "tree").c_str(), 0755);
  mkdir((t / "tree/we,ird \"dir\"").c_str(), 0755);
  tio::write_file(t / "tree/a.txt", "alpha");
  // The directory holds a comma, a space and quotes, the file name a backslash and a tab. Together
  // they need MIF, CSV and JSON escaping at once.
  tio::write_file(t / "tree/we,ird \"dir\"/b\\c\td", "beta");
  const std::vector<std::string> scan = {host_ssinv(), "scan",      "--include", t / "tree",
                                         "--basic",    "--quick",   "--crc32",   "--md5",
                                         "--header",   "--out-dir", t.path()};
  ASSERT_EQ(host_run(scan, {t.path(), {}}).status, 0);
  MifReport first;
  std::string err;
  ASSERT_TRUE(mif_read_file(t / "orvfscan.mif", first, err)) << err;
  ASSERT_EQ(first.groups.at(0).rows.size(), 2u);
  // A signature list naming one of the files gives the signature report.
  tio::write_file(t / "swsigs.txt", first.groups[0].rows[0][1] + "\n");
  // The same scan again with --match added. The list's path is not among the arguments, so the
  // command has to find swsigs.txt by itself.
  std::vector<std::string> again = scan;
  again.push_back("--match");
  HostResult r = host_run(again, {t.path(), {}});
  ASSERT_EQ(r.status, 0) << r.err;
  // The rows alone: the host identity the sidecar adds has its own tests.
  ASSERT_EQ(unlink((t / "orvhscan.txt").c_str()), 0);

  for (const char *name : {"orvfscan.mif", "orvsscan.mif", "orvwscan.mif"}) {
    SCOPED_TRACE(name);
    MifReport rep;
    ASSERT_TRUE(mif_read_file(t / name, rep, err)) << err;
    const MifGroup &g = rep.groups.at(0);
    // The header report is allowed to have no rows for these small text files. Its conversions are
    // still checked: a line of column names in CSV and no objects in JSON.
    if (std::string(name) != "orvwscan.mif") {
      EXPECT_FALSE(g.rows.empty());
    }
    HostResult c = convert({t / name, "--to", "csv"});
    ASSERT_EQ(c.status, 0) << c.err;
    bool ok;
    Rows rows = parse_csv(c.out, ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(rows.size(), g.rows.size() + 1);
    for (size_t i = 0; i < g.attrs.size(); i++) EXPECT_EQ(rows[0][i], g.attrs[i].name);
    EXPECT_EQ(Rows(rows.begin() + 1, rows.end()), g.rows);

    HostResult j = convert({t / name, "--to", "json"});
    ASSERT_EQ(j.status, 0) << j.err;
    // The parser of this file is enough here, since the names in this tree are plain ASCII. It
    // works apart from the strict one used on the written reports.
    std::vector<JsonObject> objs = parse_jsonl(j.out, ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(objs.size(), g.rows.size());
    for (size_t i = 0; i < objs.size(); i++)
      for (size_t c2 = 0; c2 < g.attrs.size(); c2++) {
        EXPECT_EQ(objs[i][c2].first, g.attrs[c2].name);
        EXPECT_EQ(objs[i][c2].second.number, g.attrs[c2].integer);
        EXPECT_EQ(objs[i][c2].second.text, g.rows[i][c2]);
      }
  }
}

}  // namespace
