// test_mifread.cpp: the MIF reader. Reports written by the library read
// back to the values that went in; the layout tables the reader reports
// match the report definitions; every kind of malformed input is refused
// with the number of the offending line.
#include <gtest/gtest.h>
#include <locale.h>

#include <string>
#include <vector>

#include "mifread.h"
#include "software/ssInv/ssio_int.h"
#include "ssinv/ssio.h"
#include "support/fileio.h"
#include "support/reports_golden.h"
#include "support/reports_util.h"

namespace {

using namespace std::string_literals;

// An expected column. Its place in the table stands for its ID, because expect_attrs wants index +
// 1, so the rows below must keep the report's order.
struct Attr {
  const char *name;
  int width;  // 0: INTEGER
};

// File_C32 comes before File_Q32 here, while the checksum record that Values::write fills takes
// q32 first; the row expected in FileScanReportsRoundTrip follows this table.
const std::vector<Attr> kFilAttrs = {{"Path_Id", 32},     {"File_Id", 32},     {"File_Path", 1024},
                                     {"File_Name", 256},  {"File_Size", 0},    {"File_A_Time", 26},
                                     {"File_C_Time", 26}, {"File_M_Time", 26}, {"File_Perms", 16},
                                     {"File_Owner", 32},  {"File_Group", 32},  {"File_C32", 8},
                                     {"File_Q32", 8},     {"File_MD5", 32}};
const std::vector<Attr> kSigAttrs = {{"Sig_Key", 32}, {"Path_Id", 32}, {"File_Path", 1024}};
// The file's own columns stand in the middle: four header texts precede Path_Id and the three
// language ones follow File_Size. Path_Id and File_Id are thus IDs 6 and 7, which the version 2
// key names.
const std::vector<Attr> kHdrAttrs = {
    {"Header_Key", 32},    {"Header_Name", 128}, {"Header_Publ", 128}, {"Header_Vers", 32},
    {"Header_Desc", 128},  {"Path_Id", 32},      {"File_Id", 32},      {"File_Path", 1024},
    {"File_Name", 256},    {"File_Size", 0},     {"Header_Lang", 128}, {"Header_Lang_Id", 16},
    {"Header_Code_Pg", 16}};
// Serves both groups of the package report, which differ in name and table ID but not in layout.
const std::vector<Attr> kNtvAttrs = {{"Entry_Key", 32},    {"Entry_PkId", 64},  {"Entry_Name", 128},
                                     {"Entry_Path", 1024}, {"Entry_Publ", 128}, {"Entry_Vers", 64}};

void expect_attrs(const MifGroup &g, const std::vector<Attr> &want) {
  // A fatal failure returns from this helper only, which keeps the loop from indexing past
  // g.attrs; the calling test goes on.
  ASSERT_EQ(g.attrs.size(), want.size()) << g.name;
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(g.attrs[i].name, want[i].name);
    EXPECT_EQ(g.attrs[i].id, static_cast<int>(i + 1));
    EXPECT_EQ(g.attrs[i].integer, want[i].width == 0);
    // An INTEGER column must report width 0, so the table's marker doubles as the expected value.
    EXPECT_EQ(g.attrs[i].width, want[i].width);
  }
}

// Reads a report that must be well formed. A function returning a value cannot use ASSERT, so on a
// failure the caller still gets whatever rpt holds and has to check the group count before it
// indexes. A successful read must also leave err empty.
MifReport read_ok(const std::string &path) {
  MifReport rpt;
  std::string err;
  EXPECT_TRUE(mif_read_file(path, rpt, err)) << path << ": " << err;
  EXPECT_EQ(err, "");
  return rpt;
}

// Values chosen to meet every escape: quote, backslash, TAB, LF, 0x01,
// 0x1F, DEL, UTF-8 and an empty text.
struct Values {
  std::string path_id = "00112233445566778899aabbccddeeff";
  std::string file_id = "ffeeddccbbaa99887766554433221100";
  std::string hdr_key = "0123456789abcdef0123456789abcdef";
  std::string dir = "/tmp/we\"ird\\dir\t/\xc3\xa9/";
  // The dot after \x7f matters: a hex escape takes in all the hex digits that follow it, so a
  // letter from a to f there would change the byte.
  std::string name = "line\nbreak\x01\x1f\x7f.txt";
  std::string size = "987654321";
  std::string atime = "2024-02-29 23:59:59", ctime = "1970-01-01 00:00:00";
  std::string mtime = "2038-01-19 03:14:08", perms = "-rwsr-x--T";
  std::string owner = "nobody", group = "";
  std::string q32 = "00000000", c32 = "ffffffff";
  std::string md5 = "d41d8cd98f00b204e9800998ecf8427e";
  // In the order of the header record: name, publisher, version, description, language, language
  // ID, code page. The description is left empty, so an empty text is also tried between filled
  // columns.
  std::string h[7] = {"na\"me", "pu\\bl", "v\t1", "", "l\x02", "0409", "1252"};

  // Writes one row from these values to the reports the mask selects; with 0x0B a single call
  // gives a row in the file, signature and header reports. The records only point into this
  // object's strings, and they take writable pointers, so the method cannot be const.
  int write(uint32_t mask) {
    ssgen_file_secr secr{owner.data(), group.data()};
    ssgen_file_head head{h[0].data(), h[1].data(), h[2].data(), h[3].data(),
                         h[4].data(), h[5].data(), h[6].data()};
    // q32 goes first here, although the report lists c32 first; swapping these two would exchange
    // the columns on reading.
    ssgen_file_cksm cksm{q32.data(), c32.data(), md5.data(), nullptr};
    return ssio_file_outp(mask, mask, path_id.c_str(), file_id.c_str(), hdr_key.c_str(),
                          dir.c_str(), name.c_str(), size.c_str(), atime.c_str(), ctime.c_str(),
                          mtime.c_str(), perms.c_str(), &secr, &head, &cksm);
  }
};

// Writes two rows through the library and compares what the reader returns with the values that
// went in. The order is init, rows, rstr, and only then reading: the reader refuses a report that
// lacks its closing lines.
TEST(MifRead, FileScanReportsRoundTrip) {
  tio::TempDir dir;
  ReportsConfig cfg(dir, 0x0B, 1);
  Values a, b;
  b.dir = "/";
  // Two backslashes followed by two quotes, nothing else: escapes back to back, with no plain
  // character to separate them.
  b.name = "\\\\\"\"";
  b.size = "0";
  ASSERT_EQ(ssio_file_init(), 0);
  ASSERT_EQ(a.write(0x0B), 0);
  ASSERT_EQ(b.write(0x0B), 0);
  ASSERT_EQ(ssio_file_rstr(), 0);

  MifReport fil = read_ok(cfg.fil);
  EXPECT_EQ(fil.component, "Orvane Inventory File Scan MIF");
  ASSERT_EQ(fil.groups.size(), 1u);
  const MifGroup &fg = fil.groups[0];
  EXPECT_EQ(fg.name, "ORV_Software_Files");
  EXPECT_EQ(fg.table_id, 1);
  // Key numbers are attribute IDs counted from 1, so this is Path_Id and File_Id.
  EXPECT_EQ(fg.key, "1,2");
  expect_attrs(fg, kFilAttrs);
  ASSERT_EQ(fg.rows.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const Values &v = i == 0 ? a : b;
    EXPECT_EQ(fg.rows[i], (std::vector<std::string>{v.path_id, v.file_id, v.dir, v.name, v.size,
                                                    v.atime, v.ctime, v.mtime, v.perms, v.owner,
                                                    v.group, v.c32, v.q32, v.md5}));
  }

  MifReport sig = read_ok(cfg.sig);
  EXPECT_EQ(sig.component, "Orvane Inventory Signature Scan MIF");
  ASSERT_EQ(sig.groups.size(), 1u);
  EXPECT_EQ(sig.groups[0].name, "ORV_Signature_Keys");
  EXPECT_EQ(sig.groups[0].key, "1,2");
  expect_attrs(sig.groups[0], kSigAttrs);
  ASSERT_EQ(sig.groups[0].rows.size(), 2u);
  // The signature key is the file's ID, and it comes before the path ID, the reverse of the file
  // report's order.
  EXPECT_EQ(sig.groups[0].rows[0], (std::vector<std::string>{a.file_id, a.path_id, a.dir}));

  MifReport hdr = read_ok(cfg.hdr);
  EXPECT_EQ(hdr.component, "Orvane Inventory Header Scan MIF");
  ASSERT_EQ(hdr.groups.size(), 1u);
  EXPECT_EQ(hdr.groups[0].name, "ORV_Header_Data");
  // The configuration's last argument is 1 here, which keys the table on Header_Key alone; the
  // version 2 layout is keyed on "6,7", as EmptyReportsFromGoldenTexts checks.
  EXPECT_EQ(hdr.groups[0].key, "1");  // version 1
  expect_attrs(hdr.groups[0], kHdrAttrs);
  ASSERT_EQ(hdr.groups[0].rows.size(), 2u);
  EXPECT_EQ(hdr.groups[0].rows[1],
            (std::vector<std::string>{b.hdr_key, b.h[0], b.h[1], b.h[2], b.h[3], b.path_id,
                                      b.file_id, b.dir, b.name, b.size, b.h[4], b.h[5], b.h[6]}));
  // column() counts from 0, so File_Size, whose attribute ID is 10, is found at 9; an unknown name
  // gives -1.
  EXPECT_EQ(hdr.groups[0].column("File_Size"), 9);
  EXPECT_EQ(hdr.groups[0].column("nope"), -1);
}

TEST(MifRead, Utf8ValuesRoundTripInUtf8Locale) {
  // Copied into a string because the next setlocale call may overwrite the text the returned
  // pointer refers to.
  std::string saved = setlocale(LC_CTYPE, nullptr);
  // A failed setlocale leaves the locale as it was, so the skip has nothing to restore.
  if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "C.UTF-8 locale not available";
  tio::TempDir dir;
  {
    ReportsConfig cfg(dir, 0x01, 2);
    Values v;
    // In the broken pair 0xc3 is followed by 0x28, an opening parenthesis and not a continuation
    // byte. The quote right after it must still be escaped, and the stray byte must come back
    // unchanged.
    v.dir = "/\xe6\x97\xa5\xe6\x9c\xac/\xc3\x28\"/";  // CJK, then a broken pair
    // A four-byte character with a backslash directly behind it: the backslash has to be seen as a
    // character of its own and escaped.
    v.name = "\xf0\x9f\x98\x80\\";
    ASSERT_EQ(ssio_file_init(), 0);
    ASSERT_EQ(v.write(0x01), 0);
    ASSERT_EQ(ssio_file_rstr(), 0);
    MifReport r = read_ok(cfg.fil);
    // at() throws when there is no group, which gtest reports as a failure; the plain indexing
    // below then has a group to refer to.
    ASSERT_EQ(r.groups.at(0).rows.size(), 1u);
    EXPECT_EQ(r.groups[0].rows[0][2], v.dir);
    EXPECT_EQ(r.groups[0].rows[0][3], v.name);
  }
  // The locale belongs to the whole process, so tests run after this one would otherwise inherit
  // UTF-8.
  setlocale(LC_CTYPE, saved.c_str());
}

// Fills both groups of the package report. Rows for the first go through outp_a, then the
// delimiter starts the second, whose row goes through outp_b.
TEST(MifRead, PackageReportRoundTrip) {
  tio::TempDir dir;
  ReportsConfig cfg(dir, 0x80, 2);
  std::vector<std::vector<std::string>> first = {
      {"0123456789abcdef0123456789abcdef", "bash", "GNU \"Bourne\" shell", "", "Debian\\Ubuntu",
       "5.2.15-2"},
      {"fedcba9876543210fedcba9876543210", "vim", "Vi\tIMproved", "", "", "9.0"},
  };
  std::vector<std::string> second = {
      "ffffffffffffffffffffffffffffffff", "p", "n", "/opt/p", "v", "1"};
  // Each row lists the key first and then the five fields of the record. The copy is needed
  // because the record takes writable pointers and the row is const; it outlives the call that
  // reads it.
  auto put = [](const std::vector<std::string> &row, bool b) {
    std::vector<std::string> t = row;
    ssgen_natv_key rec{t[1].data(), t[2].data(), t[3].data(), t[4].data(), t[5].data()};
    return b ? ssio_natv_outp_b(0x80, 0x80, t[0].c_str(), &rec)
             : ssio_natv_outp_a(0x80, 0x80, t[0].c_str(), &rec);
  };
  ASSERT_EQ(ssio_natv_init(), 0);
  for (const auto &row : first) ASSERT_EQ(put(row, false), 0);
  ASSERT_EQ(ssio_natv_grp_delimit(), 0);
  ASSERT_EQ(put(second, true), 0);
  ASSERT_EQ(ssio_natv_rstr(), 0);

  MifReport r = read_ok(cfg.ntv);
  EXPECT_EQ(r.component, "Orvane Inventory Registry Scan MIF");
  ASSERT_EQ(r.groups.size(), 2u);
  EXPECT_EQ(r.groups[0].name, "ORV_Registry_Entries");
  EXPECT_EQ(r.groups[1].name, "ORV_AppPath_Registry_Entries");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(r.groups[i].table_id, i + 1);
    EXPECT_EQ(r.groups[i].key, "1");
    expect_attrs(r.groups[i], kNtvAttrs);
  }
  EXPECT_EQ(r.groups[0].rows, first);
  EXPECT_EQ(r.groups[1].rows, (std::vector<std::vector<std::string>>{second}));
  ASSERT_NE(r.group("ORV_AppPath_Registry_Entries"), nullptr);
  // The address is compared, not the content: group() must return the report's own element, so the
  // pointer is good only while r keeps its groups. An unknown name gives null.
  EXPECT_EQ(r.group("ORV_AppPath_Registry_Entries"), &r.groups[1]);
  EXPECT_EQ(r.group("missing"), nullptr);
}

TEST(MifRead, EmptyReportsFromGoldenTexts) {
  // A group whose table has no rows still counts as a group, so the package report gives 2 and the
  // others 1.
  const struct {
    std::string text;
    size_t groups;
  } cases[] = {
      {std::string(golden::kFilHead) + golden::kTrailer, 1},
      {std::string(golden::kSigHead) + golden::kTrailer, 1},
      {golden::hdr_head(1) + golden::kTrailer, 1},
      {golden::hdr_head(2) + golden::kTrailer, 1},
      {std::string(golden::kNtvHead) + golden::kNtvDelim + golden::kTrailer, 2},
  };
  for (const auto &c : cases) {
    MifReport r;
    std::string err;
    ASSERT_TRUE(mif_read_text(c.text, r, err)) << err;
    ASSERT_EQ(r.groups.size(), c.groups);
    for (const MifGroup &g : r.groups) EXPECT_TRUE(g.rows.empty());
  }
  MifReport r;
  std::string err;
  ASSERT_TRUE(mif_read_text(golden::hdr_head(2) + golden::kTrailer, r, err));
  // IDs 6 and 7 of the header layout are Path_Id and File_Id.
  EXPECT_EQ(r.groups[0].key, "6,7");
}

/* ---- Malformed input -------------------------------------------------- */

// A valid report small enough to count lines by eye.
const std::string kSmall =
    "START COMPONENT\n"                // 1
    "NAME = \"Test MIF\"\n"            // 2
    "\tSTART GROUP\n"                  // 3
    "\t\tNAME = \"G\"\n"               // 4
    "\t\tCLASS = \"DMTF|G|1.0\"\n"     // 5
    "\t\tSTART ATTRIBUTE\n"            // 6
    "\t\t\tNAME = \"S\"\n"             // 7
    "\t\t\tID = 1\n"                   // 8
    "\t\t\tTYPE = STRING(8)\n"         // 9
    "\t\t\tVALUE = \"\"\n"             // 10
    "\t\tEND ATTRIBUTE\n"              // 11
    "\t\tSTART ATTRIBUTE\n"            // 12
    "\t\t\tNAME = \"N\"\n"             // 13
    "\t\t\tID = 2\n"                   // 14
    "\t\t\tTYPE = INTEGER\n"           // 15
    "\t\t\tVALUE = 0\n"                // 16
    "\t\tEND ATTRIBUTE\n"              // 17
    "\t\tKEY = 1\n"                    // 18
    "\tEND GROUP\n"                    // 19
    "\tSTART TABLE\n"                  // 20
    "\t\tNAME = \"G\"\n"               // 21
    "\t\tID = 1\n"                     // 22
    "\t\tCLASS = \"DMTF|G|1.0\"\n"     // 23
    "\t\t{\"a\\\"b\\\\c\\x09\",12}\n"  // 24
    "\t\t{\"\",-3}\n"                  // 25
    "\tEND TABLE\n"                    // 26
    "END COMPONENT\n";                 // 27

TEST(MifRead, SmallReportValues) {
  MifReport r;
  std::string err;
  ASSERT_TRUE(mif_read_text(kSmall, r, err)) << err;
  EXPECT_EQ(r.component, "Test MIF");
  ASSERT_EQ(r.groups.size(), 1u);
  EXPECT_EQ(r.groups[0].rows,
            (std::vector<std::vector<std::string>>{{"a\"b\\c\t", "12"}, {"", "-3"}}));
}

std::string mutate(std::string text, const std::string &from, const std::string &to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(MifRead, MalformedInputNamesTheLine) {
  const std::string row = "\t\t{\"a\\\"b\\\\c\\x09\",12}\n";
  const std::string attrs =
      kSmall.substr(kSmall.find("\t\tSTART ATTRIBUTE"),
                    kSmall.find("\t\tKEY") - kSmall.find("\t\tSTART ATTRIBUTE"));
  const struct {
    std::string text;
    int line;
    const char *what;
  } cases[] = {
      {"", 1, "unexpected end of report"},
      {mutate(kSmall, "START COMPONENT", "START  COMPONENT"), 1, "START COMPONENT"},
      {mutate(kSmall, "NAME = \"Test MIF\"", "NAME = Test MIF"), 2, "NAME = "},
      {mutate(kSmall, "NAME = \"Test MIF\"", "NAME = \"\""), 2, "NAME = "},
      {mutate(kSmall, "\tSTART GROUP", "  START GROUP"), 3, "START GROUP"},
      {mutate(kSmall, "DMTF|G|1.0", "DMTF|H|1.0"), 5, "CLASS"},
      {mutate(kSmall, "\t\t\tNAME = \"S\"", "\t\t\tNAME = \"S\\\""), 7, "name"},
      {mutate(kSmall, "ID = 1\n\t\t\tTYPE", "ID = 01\n\t\t\tTYPE"), 8, "ID = "},
      {mutate(kSmall, "ID = 2\n", "ID = 3\n"), 14, "attribute ID 3"},
      {mutate(kSmall, "STRING(8)", "STRING(0)"), 9, "TYPE"},
      {mutate(kSmall, "STRING(8)", "STRING(8"), 9, "TYPE"},
      {mutate(kSmall, "INTEGER", "INT"), 15, "TYPE"},
      {mutate(kSmall, "VALUE = 0", "VALUE = \"\""), 16, "VALUE = 0"},
      {mutate(kSmall, "VALUE = \"\"", "VALUE = 0"), 10, "VALUE = \"\""},
      {mutate(kSmall, "\t\tEND ATTRIBUTE\n\t\tKEY", "\t\tKEY"), 17, "END ATTRIBUTE"},
      {mutate(kSmall, attrs, ""), 6, "no attribute"},
      {mutate(kSmall, "KEY = 1\n", "KEY = 3\n"), 18, "bad key"},
      {mutate(kSmall, "KEY = 1\n", "KEY = 1,1\n"), 18, "bad key"},
      {mutate(kSmall, "KEY = 1\n", "KEY = 1, 2\n"), 18, "bad key"},
      {mutate(kSmall, "KEY = 1\n", "KEY = \n"), 18, "bad key"},
      {mutate(kSmall, "KEY = 1\n", "KEY = 1,\n"), 18, "bad key"},
      {mutate(kSmall, "\t\tKEY = 1\n", "\t\tKEYS = 1\n"), 18, "KEY = "},
      {mutate(kSmall, "\tEND GROUP", "\tEND  GROUP"), 19, "END GROUP"},
      {mutate(kSmall, "\tSTART TABLE", "\tSTART TABLES"), 20, "START TABLE"},
      {mutate(kSmall, "\t\tNAME = \"G\"\n\t\tID", "\t\tNAME = \"H\"\n\t\tID"), 21, "NAME"},
      {mutate(kSmall, "\t\tID = 1\n\t\tCLASS", "\t\tID = 2\n\t\tCLASS"), 22, "table ID 2"},
      {mutate(kSmall, "\t\tID = 1\n\t\tCLASS = \"DMTF|G|1.0\"\n\t\t{",
              "\t\tID = 1\n\t\tCLASS = \"DMTF|G\"\n\t\t{"),
       23, "CLASS"},
      {mutate(kSmall, row, "\t\t{\"a\\x41\",12}\n"), 24, "bad escape"},
      {mutate(kSmall, row, "\t\t{\"a\\X09\",12}\n"), 24, "bad escape"},
      {mutate(kSmall, row, "\t\t{\"a\\x0A\",12}\n"), 24, "bad escape"},
      {mutate(kSmall, row, "\t\t{\"a\\x0\",12}\n"), 24, "bad escape"},
      {mutate(kSmall, row, "\t\t{\"a\\x00\",12}\n"), 24, "bad escape"},
      {mutate(kSmall, row, "\t\t{\"a\\q\",12}\n"), 24, "bad escape"},
      {mutate(kSmall, row, "\t\t{\"a\\"), 24, "field 1 (S)"},
      {mutate(kSmall, row, "\t\t{\"a\tb\",12}\n"), 24, "raw control byte"},
      {mutate(kSmall, row, "\t\t{\"ab,12}\n"), 24, "missing closing quote"},
      {mutate(kSmall, row, "\t\t{ab,12}\n"), 24, "expected a quoted value"},
      {mutate(kSmall, row, "\t\t{\"ab\"}\n"), 24, "field 2 (N): missing"},
      {mutate(kSmall, row, "\t\t{\"ab\",12,13}\n"), 24, "expected \"}\""},
      {mutate(kSmall, row, "\t\t{\"ab\",\"12\"}\n"), 24, "expected an integer"},
      {mutate(kSmall, row, "\t\t{\"ab\",-}\n"), 24, "expected an integer"},
      {mutate(kSmall, row, "\t\t{\"ab\",12} \n"), 24, "expected \"}\""},
      {mutate(kSmall, row, "\t\t{\"ab\", 12}\n"), 24, "expected an integer"},
      {mutate(kSmall, row, "\t{\"ab\",12}\n"), 24, "expected a row"},
      {mutate(kSmall, row, "\t\t{\"a\0b\",12}\n"s), 24, "NUL byte"},
      {mutate(kSmall, "\t\t{\"\",-3}\n", "\t\t{\"\",-3}\r\n"), 25, "carriage return"},
      {mutate(kSmall, "\tEND TABLE\nEND COMPONENT\n", "\tEND TABLE\n"), 27,
       "unexpected end of report"},
      {mutate(kSmall, "\tEND TABLE\nEND COMPONENT\n", ""), 26, "unexpected end of report"},
      {mutate(kSmall, "END COMPONENT\n", "END COMPONENT"), 27, "no line end"},
      {mutate(kSmall, "END COMPONENT\n", "END COMPONENT\r\n"), 27, "carriage return"},
      {kSmall + "\n", 28, "text after"},
      {kSmall + "x\n", 28, "text after"},
      {mutate(kSmall, "\tEND TABLE\nEND", "\tEND TABLE\nEND\n"), 27, "END COMPONENT"},
      {mutate(kSmall, "\tEND TABLE\nEND", "\tEND TABLE\n\nEND"), 28, "START GROUP"},
      {mutate(kSmall, "\tEND TABLE\nEND", "\tEND TABLE\n\n\nEND"), 28, "START GROUP"},
  };
  tio::TempDir dir;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    MifReport r;
    std::string err;
    EXPECT_FALSE(mif_read_text(c.text, r, err));
    EXPECT_EQ(err.rfind("line " + std::to_string(c.line) + ": ", 0), 0u) << err;
    EXPECT_NE(err.find(c.what), std::string::npos) << err;
    // Read from a file a block at a time, the verdict is the same.
    tio::write_file(dir.file("bad.mif"), c.text);
    std::string file_err;
    EXPECT_FALSE(mif_read_file(dir.file("bad.mif"), r, file_err));
    // The messages must be identical, so a malformed file is reported without its path, unlike one
    // that cannot be opened.
    EXPECT_EQ(file_err, err);
  }
}

// A group's description stands right after its class, once; the file
// list has the one of "Mode Bits" only when the option mask asks for it.
TEST(MifRead, GroupDescriptionAfterTheClassOnly) {
  const std::string klass = "\t\tCLASS = \"DMTF|G|1.0\"\n";
  const std::string desc = "\t\tDESCRIPTION = \"A group, described\"\n";
  const std::string described = mutate(kSmall, klass, klass + desc);
  MifReport r;
  std::string err;
  ASSERT_TRUE(mif_read_text(described, r, err)) << err;
  EXPECT_EQ(r.groups.at(0).description, "A group, described");
  // The same report object is read into again: the description left from the reading before must
  // be gone.
  ASSERT_TRUE(mif_read_text(kSmall, r, err)) << err;
  // A copy, because the next call overwrites r and the rows of the two readings are compared.
  const MifReport plain = r;
  EXPECT_EQ(plain.groups.at(0).description, "");
  ASSERT_TRUE(mif_read_text(described, r, err));
  EXPECT_EQ(r.groups[0].rows, plain.groups[0].rows);
  expect_attrs(r.groups[0], {{"S", 8}, {"N", 0}});

  const struct {
    std::string text;
    int line;
    const char *what;
  } bad[] = {
      {mutate(described, desc, desc + desc), 7, "no attribute"},
      {mutate(kSmall, "\t\tKEY", desc + "\t\tKEY"), 18, "KEY = "},
      {mutate(kSmall, "\t\tEND ATTRIBUTE\n\t\tSTART", "\t\tEND ATTRIBUTE\n" + desc + "\t\tSTART"),
       12, "KEY = "},
      {mutate(kSmall, klass, klass + "\t\tDESCRIPTION = \"\"\n"), 6, "DESCRIPTION = "},
      {mutate(kSmall, klass, klass + "\t\tDESCRIPTION = plain\n"), 6, "DESCRIPTION = "},
      {mutate(kSmall, klass, klass + "\t\tDESCRIPTION = \"a\x01b\"\n"), 6, "bad character"},
  };
  for (const auto &c : bad) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(mif_read_text(c.text, r, err));
    EXPECT_EQ(err.rfind("line " + std::to_string(c.line) + ": ", 0), 0u) << err;
    EXPECT_NE(err.find(c.what), std::string::npos) << err;
  }

  // No options, two other options, and the one that matters. No row is written, so the description
  // has to come from the head of the report, and the signature report stays without one in each
  // case.
  for (uint32_t opt : {0u, SSIO_OPT_EXEC | SSIO_OPT_FILTER, SSIO_OPT_MODE_BITS}) {
    tio::TempDir dir;
    ReportsConfig cfg(dir, 0x03, 2, opt);
    ASSERT_EQ(ssio_file_init(), 0);
    ASSERT_EQ(ssio_file_rstr(), 0);
    EXPECT_EQ(read_ok(cfg.fil).groups.at(0).description,
              opt & SSIO_OPT_MODE_BITS ? SSIO_DESC_MODE_BITS : "");
    EXPECT_EQ(read_ok(cfg.sig).groups.at(0).description, "");
  }
}

TEST(MifRead, SecondGroupMustBeTableTwo) {
  std::string text = std::string(golden::kNtvHead) + golden::kNtvDelim + golden::kTrailer;
  std::string bad = text;
  // Name and ID line are searched together because in a table the ID follows the name directly,
  // while in a group the class does. The match is thus the table of the second group.
  size_t second = bad.find("ORV_AppPath_Registry_Entries\"\n\t\tID = 2");
  ASSERT_NE(second, std::string::npos);
  // Both texts are six characters long, so the offset in second stays valid for the count below.
  bad.replace(bad.find("ID = 2", second), 6, "ID = 1");
  MifReport r;
  std::string err;
  EXPECT_FALSE(mif_read_text(bad, r, err));
  EXPECT_NE(err.find("table ID 1, expected 2"), std::string::npos) << err;
  // The line is the table ID line of the second group.
  int line = 1;
  // Counts the line ends before the changed ID line; starting from 1 gives its number as the
  // reader counts. The comparison adds 1 for each newline and 0 otherwise.
  for (size_t i = 0; i < bad.find("ID = 1", second); ++i) line += bad[i] == '\n';
  EXPECT_EQ(err.rfind("line " + std::to_string(line) + ": ", 0), 0u) << err;
}

TEST(MifRead, MissingFile) {
  MifReport r;
  std::string err;
  EXPECT_FALSE(mif_read_file("/nonexistent/dir/orvfscan.mif", r, err));
  EXPECT_NE(err.find("/nonexistent/dir/orvfscan.mif"), std::string::npos);
}

/* ---- Streaming -------------------------------------------------------- */

// Writes down every call, values joined by '|'; stops at row stop_at.
class Recorder : public MifVisitor {
 public:
  // rows_ counts up from 1 and so never equals the default -1: such a recorder takes the whole
  // report.
  explicit Recorder(int stop_at = -1) : stop_at_(stop_at) {}
  bool component(const std::string &name) override {
    log.push_back("component " + name);
    return true;
  }
  // Called when the attributes and the table ID are known but before the first row, so g.rows must
  // still be empty. While streaming, rows reach the visitor through row() alone.
  bool group(const MifGroup &g) override {
    log.push_back("group " + g.name + " " + std::to_string(g.attrs.size()) + " table " +
                  std::to_string(g.table_id));
    EXPECT_TRUE(g.rows.empty());
    return true;
  }
  // The values are logged before they are moved away. Emptying the vector must not disturb the
  // reader, which goes on to the next row after it.
  bool row(const MifGroup &g, std::vector<std::string> &values) override {
    std::string line = "row " + g.name;
    for (const std::string &v : values) line += "|" + v;
    log.push_back(line);
    // Taken away, as the whole-report reader does.
    std::vector<std::string> gone = std::move(values);
    // The row is counted and logged before the answer, so with stop_at 1 the first row is recorded
    // and then false ends the reading.
    return ++rows_ != stop_at_;
  }
  std::vector<std::string> log;

 private:
  int stop_at_;
  int rows_ = 0;
};

// The calls a visitor should see for a report read whole.
std::vector<std::string> expected_calls(const MifReport &r) {
  // The texts must be built just as Recorder builds them, since the two logs are compared as
  // strings; change one and the other has to follow.
  std::vector<std::string> log = {"component " + r.component};
  for (const MifGroup &g : r.groups) {
    log.push_back("group " + g.name + " " + std::to_string(g.attrs.size()) + " table " +
                  std::to_string(g.table_id));
    for (const auto &row : g.rows) {
      std::string line = "row " + g.name;
      for (const std::string &v : row) line += "|" + v;
      log.push_back(line);
    }
  }
  return log;
}

// Two groups with rows: the package report.
std::string two_group_report() {
  tio::TempDir dir;
  ReportsConfig cfg(dir, 0x80, 2);
  std::string pkid = "p", name = "na\"me", path = "/opt", publ = "V, Inc.", vers = "1";
  ssgen_natv_key rec{pkid.data(), name.data(), path.data(), publ.data(), vers.data()};
  EXPECT_EQ(ssio_natv_init(), 0);
  EXPECT_EQ(ssio_natv_outp_a(0x80, 0x80, "k1", &rec), 0);
  EXPECT_EQ(ssio_natv_outp_a(0x80, 0x80, "k2", &rec), 0);
  EXPECT_EQ(ssio_natv_grp_delimit(), 0);
  EXPECT_EQ(ssio_natv_outp_b(0x80, 0x80, "k3", &rec), 0);
  EXPECT_EQ(ssio_natv_rstr(), 0);
  // The text is returned, not the path, because the temporary directory belongs to this function.
  return tio::read_file(cfg.ntv);
}

TEST(MifStream, VisitorSeesWhatTheWholeReaderKeeps) {
  const std::string text = two_group_report();
  MifReport whole;
  std::string err;
  ASSERT_TRUE(mif_read_text(text, whole, err)) << err;
  ASSERT_EQ(whole.groups.size(), 2u);
  const std::vector<std::string> want = expected_calls(whole);
  // One component, two groups and three rows make six calls; the count guards against two logs
  // that agree only because both are too short.
  EXPECT_EQ(want.size(), 1u + 2 + 3);
  Recorder from_text;
  EXPECT_TRUE(mif_visit_text(text, from_text, err)) << err;
  EXPECT_EQ(from_text.log, want);
  tio::TempDir dir;
  tio::write_file(dir.file("r.mif"), text);
  Recorder from_file;
  EXPECT_TRUE(mif_visit_file(dir.file("r.mif"), from_file, err)) << err;
  EXPECT_EQ(from_file.log, want);
}

TEST(MifStream, RowsBeforeAFaultAreDelivered) {
  const std::string bad = mutate(kSmall, "\t\t{\"\",-3}\n", "\t\t{\"\",-3,4}\n");
  Recorder v;
  std::string err;
  EXPECT_FALSE(mif_visit_text(bad, v, err));
  EXPECT_EQ(err.rfind("line 25: ", 0), 0u) << err;
  ASSERT_EQ(v.log.size(), 3u);
  EXPECT_EQ(v.log.back(), "row G|a\"b\\c\t|12");
}

TEST(MifStream, VisitorStopsTheReading) {
  Recorder v(1);
  // A stop by the visitor also returns false, but with err emptied; that is how a caller tells it
  // from a fault, and the preset text proves the clearing.
  std::string err = "untouched";
  EXPECT_FALSE(mif_visit_text(kSmall, v, err));
  EXPECT_EQ(err, "");
  EXPECT_EQ(v.log.size(), 3u);  // component, group, the first row only
}

// Many rows of many lengths cross the reader's blocks at every kind of
// place; one line is longer than a block.
TEST(MifStream, FileReadInBlocksEqualsTextReadWhole) {
  // The 23 lines before the first row of kSmall.
  const std::string head = kSmall.substr(0, kSmall.find("\t\t{"));
  std::string text = head;
  // Lengths run from 0 to 96 and the numbers grow from one digit to five, so escapes, commas and
  // line ends fall at shifting offsets.
  for (int i = 0; i < 40000; i++)
    text += "\t\t{\"" + std::string(i % 97, 'a' + i % 26) + "\\x01\"," + std::to_string(i) + "}\n";
  text += "\t\t{\"" + std::string(3 << 20, 'L') + "\",7}\n";
  text += "\tEND TABLE\nEND COMPONENT\n";
  tio::TempDir dir;
  tio::write_file(dir.file("big.mif"), text);
  MifReport a, b;
  std::string err;
  ASSERT_TRUE(mif_read_text(text, a, err)) << err;
  ASSERT_TRUE(mif_read_file(dir.file("big.mif"), b, err)) << err;
  ASSERT_EQ(b.groups.size(), 1u);
  EXPECT_EQ(b.groups[0].rows.size(), 40001u);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print the values on a failure, and one of
  // them is 3 MiB long.
  EXPECT_TRUE(a.groups[0].rows == b.groups[0].rows);
  EXPECT_EQ(b.groups[0].rows.back()[0].size(), 3u << 20);
  // A fault in the last line is found with the right number.
  const size_t lines = 27 - 2 + 40001;
  tio::write_file(dir.file("big.mif"), text.substr(0, text.size() - 1));
  EXPECT_FALSE(mif_read_file(dir.file("big.mif"), b, err));
  EXPECT_EQ(err, "line " + std::to_string(lines) + ": last line has no line end");
}

TEST(MifStream, UnreadableFileIsNamed) {
  tio::TempDir dir;
  Recorder v;
  std::string err;
  // The path is a directory, which can be opened for reading on Linux but not read as a file. The
  // error must name it, and the visitor must not have been called.
  EXPECT_FALSE(mif_visit_file(dir.path(), v, err));
  EXPECT_NE(err.find(dir.path()), std::string::npos) << err;
  EXPECT_TRUE(v.log.empty());
}

}  // namespace
