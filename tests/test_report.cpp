// test_report.cpp: the MIF report writer. Exact report texts for headers,
// rows and trailers; which reports the data mask creates; the failure
// paths of opening, writing, finishing and discarding, reached through
// failing streams and the ss_sys seam.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include "common/sys/sssys.h"
#include "software/ssInv/ssio_int.h"
#include "ssinv/ssio.h"
#include "support/reports_golden.h"
#include "support/reports_util.h"
#include "support/locales.h"
#include "support/fileio.h"
#include "support/report_files.h"
#include "support/same_text.h"

namespace {

using golden::kFilHead;
using golden::kNtvDelim;
using golden::kNtvHead;
using golden::kSigHead;
using golden::kTrailer;

// Record values for one file; texts owned here so the records can point
// into them.
struct FileRow {
  // The two ids differ so that swapped columns show: a file-list row begins with path_id, a
  // signature row with file_id.
  std::string path_id = "0123456789abcdef0123456789abcdef";
  std::string file_id = "fedcba9876543210fedcba9876543210";
  std::string hdr_key = "00000000000000000000000000000001";
  std::string dir = "/usr/lib/";
  std::string name = "libc.so";
  std::string size = "1234";
  // The three times differ by one second each, so a row that mixes them up does not match the
  // expected text.
  std::string atime = "2024-01-02 03:04:05";
  std::string ctime = "2024-01-02 03:04:06";
  std::string mtime = "2024-01-02 03:04:07";
  std::string perms = "-rw-r--r--";
  std::string owner = "root", group = "wheel";
  // The file-list row prints c32 before q32, the reverse of their order in the checksum record.
  std::string q32 = "0badf00d", c32 = "deadbeef";
  std::string md5 = "d41d8cd98f00b204e9800998ecf8427e";
  std::string h_name = "N", h_publ = "P", h_vers = "V", h_desc = "D";
  std::string h_lang = "L", h_lang_id = "0409", h_code_pg = "1252";

  // Builds the records anew on each call, so a test can change a field between two writes and the
  // next row shows it. The records only borrow the strings and are good for this one call. The
  // masks and the result are passed straight through: 0 for success, also when no row was due, and
  // 1 for a failed write.
  int write(uint32_t m1, uint32_t m2) {
    ssgen_file_secr secr{owner.data(), group.data()};
    ssgen_file_head head{h_name.data(), h_publ.data(),    h_vers.data(),   h_desc.data(),
                         h_lang.data(), h_lang_id.data(), h_code_pg.data()};
    ssgen_file_cksm cksm{q32.data(), c32.data(), md5.data(), nullptr};
    return ssio_file_outp(m1, m2, path_id.c_str(), file_id.c_str(), hdr_key.c_str(), dir.c_str(),
                          name.c_str(), size.c_str(), atime.c_str(), ctime.c_str(), mtime.c_str(),
                          perms.c_str(), &secr, &head, &cksm);
  }
};

struct PkgRow {
  std::string key = "0123456789abcdef0123456789abcdef";
  std::string pkid = "bash", name = "GNU Bourne Again shell", path = "";
  std::string publ = "Debian", vers = "5.2.15-2";

  // The second flag chooses the group: rows of the first belong before ssio_natv_grp_delimit, rows
  // of the second after it. Both masks default to 0x80 because a package row is written only when
  // both have that bit.
  int write(bool second, uint32_t m1 = 0x80, uint32_t m2 = 0x80) {
    ssgen_natv_key rec{pkid.data(), name.data(), path.data(), publ.data(), vers.data()};
    return second ? ssio_natv_outp_b(m1, m2, key.c_str(), &rec)
                  : ssio_natv_outp_a(m1, m2, key.c_str(), &rec);
  }
};

// Sets LC_CTYPE for one test and restores the previous setting.

class ReportTest : public ::testing::Test {
 protected:
  tio::TempDir dir_;
};

/* ---- Exact texts ------------------------------------------------------ */

TEST_F(ReportTest, AllFourReportsHeadersAndTrailers) {
  ReportsConfig cfg(dir_, 0xFF, 2);
  ASSERT_EQ(ssio_file_init(), 0);
  ASSERT_EQ(ssio_natv_init(), 0);
  // The delimiter is written even when no package was found, so the report always has both groups.
  // It belongs between opening and finishing the package report.
  ASSERT_EQ(ssio_natv_grp_delimit(), 0);
  EXPECT_EQ(ssio_file_rstr(), 0);
  EXPECT_EQ(ssio_natv_rstr(), 0);
  EXPECT_SAME_TEXT(tio::read_file(cfg.fil), std::string(kFilHead) + kTrailer);
  EXPECT_SAME_TEXT(tio::read_file(cfg.sig), std::string(kSigHead) + kTrailer);
  EXPECT_SAME_TEXT(tio::read_file(cfg.hdr), golden::hdr_head(2) + kTrailer);
  // A native scan that finds no package.
  EXPECT_SAME_TEXT(tio::read_file(cfg.ntv), std::string(kNtvHead) + kNtvDelim + kTrailer);
  // Finishing a report clears its stream pointer. A pointer that is still set afterwards marks a
  // report that was not finished, which the failure tests below rely on.
  EXPECT_EQ(ssio_cfg().fil_out_fp, nullptr);
  EXPECT_EQ(ssio_cfg().ntv_out_fp, nullptr);
}

// "Mode Bits" describes the file list's group, right after its class, and
// nothing else: every other option, and every other report, keeps the
// header as it always was.
TEST_F(ReportTest, ModeBitsDescribeOnlyTheFileListGroup) {
  const std::string klass = "\t\tCLASS = \"DMTF|ORV_Software_Files|1.0\"\n";
  std::string described = kFilHead;
  const size_t at = described.find(klass);
  ASSERT_NE(at, std::string::npos);
  // The expected header is made from the usual one by inserting a single line, so any other
  // difference between the two headers fails the comparison too.
  described.insert(at + klass.size(), "\t\tDESCRIPTION = \"" SSIO_DESC_MODE_BITS "\"\n");
  const struct {
    uint32_t opt;
    bool described;
  } cases[] = {
      {0, false},
      {SSIO_OPT_FILTER | SSIO_OPT_EXEC | SSIO_OPT_MASK_INCLUDE | SSIO_OPT_FILTER_EXCLUDE, false},
      {SSIO_OPT_MODE_BITS, true},
      {SSIO_OPT_MODE_BITS | SSIO_OPT_EXEC, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.opt);
    // All rounds use the same report names, so each one replaces the reports of the round before.
    ReportsConfig cfg(dir_, 0xFF, 2, c.opt);
    ASSERT_EQ(ssio_file_init(), 0);
    ASSERT_EQ(ssio_natv_init(), 0);
    ASSERT_EQ(ssio_natv_grp_delimit(), 0);
    ASSERT_EQ(ssio_file_rstr(), 0);
    ASSERT_EQ(ssio_natv_rstr(), 0);
    EXPECT_SAME_TEXT(tio::read_file(cfg.fil), (c.described ? described : kFilHead) + kTrailer);
    EXPECT_SAME_TEXT(tio::read_file(cfg.sig), std::string(kSigHead) + kTrailer);
    EXPECT_SAME_TEXT(tio::read_file(cfg.hdr), golden::hdr_head(2) + kTrailer);
    EXPECT_SAME_TEXT(tio::read_file(cfg.ntv), std::string(kNtvHead) + kNtvDelim + kTrailer);
  }
}

// A child process (the package query's rpm) must not inherit a report.
TEST_F(ReportTest, ReportsAreClosedOnExec) {
  ReportsConfig cfg(dir_, 0xFF, 2);
  ASSERT_EQ(ssio_file_init(), 0);
  ASSERT_EQ(ssio_natv_init(), 0);
  for (FILE *fp : {ssio_cfg().fil_out_fp, ssio_cfg().sig_out_fp, ssio_cfg().hdr_out_fp, ssio_cfg().ntv_out_fp}) {
    ASSERT_NE(fp, nullptr);
    // The flag is checked on the descriptor behind each stream, since that is what a child process
    // would inherit.
    EXPECT_NE(fcntl(fileno(fp), F_GETFD) & FD_CLOEXEC, 0);
  }
  // Nothing is finished here; discarding closes the four streams and removes their temporary
  // files.
  EXPECT_EQ(ssio_file_abrt(), 0);
  EXPECT_EQ(ssio_natv_abrt(), 0);
}

// Only version 1 gives the single-column key. 0 and 3 are treated like 2, so an unexpected version
// falls back to the two-column key.
TEST_F(ReportTest, HeaderKeyFollowsVersion) {
  const struct {
    uint32_t version;
    const char *key;
  } cases[] = {
      {1, "\t\tKEY = 1\n"}, {2, "\t\tKEY = 6,7\n"}, {0, "\t\tKEY = 6,7\n"}, {3, "\t\tKEY = 6,7\n"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.version);
    ReportsConfig cfg(dir_, 0x08, c.version);
    ASSERT_EQ(ssio_file_init(), 0);
    ASSERT_EQ(ssio_file_rstr(), 0);
    std::string text = tio::read_file(cfg.hdr);
    EXPECT_SAME_TEXT(text, golden::hdr_head(c.version) + kTrailer);
    // Looks for the key line directly, because the expected header is itself computed from the
    // version and could otherwise agree with a wrong key.
    EXPECT_NE(text.find(c.key), std::string::npos);
  }
}

TEST_F(ReportTest, FileListRowEscapesPathAndName) {
  ReportsConfig cfg(dir_, 0x01, 2);
  FileRow r;
  // One character for each escaping rule: a quote and a backslash get a backslash in front, and
  // the tab becomes the four characters \x09. The two bytes of the accented letter in the name are
  // copied as they are, and the size is written without quotes.
  r.dir = "/tmp/a\"b\\c\td/";
  r.name = "caf\xc3\xa9.txt";
  ASSERT_EQ(ssio_file_init(), 0);
  ASSERT_EQ(r.write(0x01, 0x01), 0);
  ASSERT_EQ(ssio_file_rstr(), 0);
  const std::string row =
      "\t\t{\"0123456789abcdef0123456789abcdef\","
      "\"fedcba9876543210fedcba9876543210\","
      "\"/tmp/a\\\"b\\\\c\\x09d/\",\"caf\xc3\xa9.txt\",1234,"
      "\"2024-01-02 03:04:05\",\"2024-01-02 03:04:06\","
      "\"2024-01-02 03:04:07\",\"-rw-r--r--\",\"root\",\"wheel\","
      "\"deadbeef\",\"0badf00d\",\"d41d8cd98f00b204e9800998ecf8427e\"}\n";
  EXPECT_SAME_TEXT(tio::read_file(cfg.fil), kFilHead + row + kTrailer);
}

TEST_F(ReportTest, Utf8NameCopiedWholeInUtf8Locale) {
  CtypeLocale loc("C.UTF-8");
  if (!loc.ok()) GTEST_SKIP() << "C.UTF-8 locale not available";
  ReportsConfig cfg(dir_, 0x03, 2);
  FileRow r;
  // Characters of two and three bytes stand right before a quote or a backslash, so the writer
  // must step over the whole character and still escape the one that follows.
  r.dir = "/srv/\xc3\xa9t\xc3\xa9\"/";
  r.name = "\xe2\x82\xac\\x";
  ASSERT_EQ(ssio_file_init(), 0);
  ASSERT_EQ(r.write(0x03, 0x03), 0);
  ASSERT_EQ(ssio_file_rstr(), 0);
  std::string fil = tio::read_file(cfg.fil);
  EXPECT_NE(fil.find(",\"/srv/\xc3\xa9t\xc3\xa9\\\"/\",\"\xe2\x82\xac\\\\x\",1234,"),
            std::string::npos);
  // A signature row has only three fields, the file id, the path id and the directory; the file
  // name does not appear in it.
  EXPECT_SAME_TEXT(tio::read_file(cfg.sig), kSigHead +
                                         std::string("\t\t{\"fedcba9876543210fedcba9876543210\","
                                                     "\"0123456789abcdef0123456789abcdef\","
                                                     "\"/srv/\xc3\xa9t\xc3\xa9\\\"/\"}\n") +
                                         kTrailer);
}

TEST_F(ReportTest, HeaderRowEscapesTextFields) {
  ReportsConfig cfg(dir_, 0x08, 1);
  FileRow r;
  r.h_name = "A\"B";
  r.h_publ = "C\\D";
  r.h_vers = "1\t2";
  r.h_desc = "line\nbreak";
  // A control character without a short form: it comes out as \x1f, by the same rule that turns
  // the tab into \x09 and the newline into \x0a.
  r.h_lang = "\x1f";
  r.h_lang_id = "04\"09";  // written as handed in
  // Not escaped either: the single backslash comes out single, while the one in h_publ is doubled.
  // Whoever fills the language id and the code page must supply text that needs no escaping.
  r.h_code_pg = "12\\52";
  r.dir = "/opt/\"x\"/";
  r.name = "n\\m";
  ASSERT_EQ(ssio_file_init(), 0);
  ASSERT_EQ(r.write(0x08, 0x08), 0);
  ASSERT_EQ(ssio_file_rstr(), 0);
  const std::string row =
      "\t\t{\"00000000000000000000000000000001\",\"A\\\"B\",\"C\\\\D\","
      "\"1\\x092\",\"line\\x0abreak\",\"0123456789abcdef0123456789abcdef\","
      "\"fedcba9876543210fedcba9876543210\",\"/opt/\\\"x\\\"/\",\"n\\\\m\","
      "1234,\"\\x1f\",\"04\"09\",\"12\\52\"}\n";
  EXPECT_SAME_TEXT(tio::read_file(cfg.hdr), golden::hdr_head(1) + row + kTrailer);
}

TEST_F(ReportTest, PackageRowsInBothGroups) {
  ReportsConfig cfg(dir_, 0x80, 2);
  PkgRow a, b;
  a.name = "say \"hi\"";
  a.publ = "back\\slash";
  b.pkid = "tab\there";
  b.vers = "1.0";
  ASSERT_EQ(ssio_natv_init(), 0);
  ASSERT_EQ(a.write(false), 0);
  // Ends the first group and opens the second, so the order of the calls alone decides which table
  // a row lands in; a goes before it and b after it.
  ASSERT_EQ(ssio_natv_grp_delimit(), 0);
  ASSERT_EQ(b.write(true), 0);
  ASSERT_EQ(ssio_natv_rstr(), 0);
  const std::string row_a =
      "\t\t{\"0123456789abcdef0123456789abcdef\",\"bash\","
      "\"say \\\"hi\\\"\",\"\",\"back\\\\slash\",\"5.2.15-2\"}\n";
  const std::string row_b =
      "\t\t{\"0123456789abcdef0123456789abcdef\",\"tab\\x09here\","
      "\"GNU Bourne Again shell\",\"\",\"Debian\",\"1.0\"}\n";
  EXPECT_SAME_TEXT(tio::read_file(cfg.ntv), kNtvHead + row_a + kNtvDelim + row_b + kTrailer);
}

TEST_F(ReportTest, PackageRowNeedsBothMasks) {
  ReportsConfig cfg(dir_, 0x80, 2);
  PkgRow p;
  ASSERT_EQ(ssio_natv_init(), 0);
  EXPECT_EQ(p.write(false, 0x80, 0x00), 0);
  EXPECT_EQ(p.write(false, 0x00, 0x80), 0);
  // 0x7F has every lower bit but not 0x80, and that is enough to suppress the row. A suppressed
  // row returns 0, as it is not an error.
  EXPECT_EQ(p.write(false, 0x7F, 0xFF), 0);
  ASSERT_EQ(ssio_natv_grp_delimit(), 0);
  ASSERT_EQ(ssio_natv_rstr(), 0);
  EXPECT_SAME_TEXT(tio::read_file(cfg.ntv), std::string(kNtvHead) + kNtvDelim + kTrailer);
}

/* ---- Which rows a file gets ------------------------------------------- */

TEST_F(ReportTest, RowMasksSelectRows) {
  // The three rows follow different rules. A file-list row needs 0x01 in both masks and a header
  // row 0x08 in both, but a signature row needs 0x02 in the first mask only. So 0x0B with 0x01
  // gives the file-list and signature rows and no header row.
  const struct {
    uint32_t m1, m2;
    bool fil, sig, hdr;
  } cases[] = {
      {0x01, 0x01, true, false, false},  {0x01, 0x00, false, false, false},
      {0x00, 0x01, false, false, false}, {0x02, 0x00, false, true, false},
      {0x02, 0x02, false, true, false},  {0x00, 0x02, false, false, false},
      {0x08, 0x08, false, false, true},  {0x08, 0x00, false, false, false},
      {0x0B, 0x0B, true, true, true},    {0x0B, 0x01, true, true, false},
      {0x10, 0x10, false, false, false}, {0x75, 0x75, true, false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.m1 << "/" << c.m2);
    // A data mask of 0x0B opens all three file reports, so whether a row appears depends on the
    // row masks alone.
    ReportsConfig cfg(dir_, 0x0B, 2);
    FileRow r;
    ASSERT_EQ(ssio_file_init(), 0);
    ASSERT_EQ(r.write(c.m1, c.m2), 0);
    ASSERT_EQ(ssio_file_rstr(), 0);
    auto has_row = [](const std::string &path) {
      // Two tabs and an opening brace start a row and occur in neither the headers nor the
      // trailer, so finding them once is enough.
      return tio::read_file(path).find("\t\t{") != std::string::npos;
    };
    EXPECT_EQ(has_row(cfg.fil), c.fil);
    EXPECT_EQ(has_row(cfg.sig), c.sig);
    EXPECT_EQ(has_row(cfg.hdr), c.hdr);
  }
}

TEST_F(ReportTest, RowsOfOneFileInEveryReport) {
  ReportsConfig cfg(dir_, 0x0B, 2);
  FileRow r;
  ASSERT_EQ(ssio_file_init(), 0);
  ASSERT_EQ(r.write(0x0B, 0x0B), 0);
  r.dir = "/second/";
  ASSERT_EQ(r.write(0x0B, 0x0B), 0);
  ASSERT_EQ(ssio_file_rstr(), 0);
  for (const std::string *p : {&cfg.fil, &cfg.sig, &cfg.hdr}) {
    std::string text = tio::read_file(*p);
    // The directory serves as the marker because it is a field that the rows of all three reports
    // have; a signature row has no file name to search for.
    size_t first = text.find("\"/usr/lib/\"");
    size_t second = text.find("\"/second/\"");
    EXPECT_NE(first, std::string::npos) << *p;
    EXPECT_NE(second, std::string::npos) << *p;
    EXPECT_LT(first, second) << *p;
  }
}

/* ---- Data mask -------------------------------------------------------- */

TEST_F(ReportTest, DataMaskChoosesReports) {
  // Any of 0x01, 0x04, 0x10, 0x20 and 0x40 creates the file list. The signature, header and
  // package reports each have one bit of their own: 0x02, 0x08 and 0x80.
  const struct {
    uint32_t dat;
    bool fil, sig, hdr, ntv;
  } cases[] = {
      {0x00, false, false, false, false}, {0x01, true, false, false, false},
      {0x04, true, false, false, false},  {0x10, true, false, false, false},
      {0x20, true, false, false, false},  {0x40, true, false, false, false},
      {0x02, false, true, false, false},  {0x08, false, false, true, false},
      {0x80, false, false, false, true},  {0x7F, true, true, true, false},
      {0x82, false, true, false, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "dat 0x" << std::hex << c.dat);
    // A new directory for each case, so that reports from an earlier mask cannot be taken for
    // those of the current one.
    tio::TempDir d;
    ReportsConfig cfg(d, c.dat, 2);
    // A report that is not asked for leaves a file of its name alone.
    for (const std::string *p : {&cfg.fil, &cfg.sig, &cfg.hdr, &cfg.ntv})
      tio::write_file(*p, "keep");
    ASSERT_EQ(ssio_file_init(), 0);
    ASSERT_EQ(ssio_natv_init(), 0);
    EXPECT_EQ(ssio_natv_grp_delimit(), 0);
    EXPECT_EQ(ssio_file_rstr(), 0);
    EXPECT_EQ(ssio_natv_rstr(), 0);
    // A report that was chosen holds at least its header and trailer and so differs from "keep";
    // one that was not chosen must still hold exactly that text.
    EXPECT_EQ(tio::read_file(cfg.fil) != "keep", c.fil);
    EXPECT_EQ(tio::read_file(cfg.sig) != "keep", c.sig);
    EXPECT_EQ(tio::read_file(cfg.hdr) != "keep", c.hdr);
    EXPECT_EQ(tio::read_file(cfg.ntv) != "keep", c.ntv);
  }
}

TEST_F(ReportTest, QuickAloneGivesHeaderAndTrailerOnly) {
  ReportsConfig cfg(dir_, 0x10, 2);
  FileRow r;
  ASSERT_EQ(ssio_file_init(), 0);
  EXPECT_EQ(r.write(0x10, 0x10), 0);
  // The first mask decides here: it lacks 0x01, so even a second mask with every bit set yields no
  // row. The file list exists only because 0x10 in the data mask opens it.
  EXPECT_EQ(r.write(0x10, 0xFF), 0);
  ASSERT_EQ(ssio_file_rstr(), 0);
  EXPECT_SAME_TEXT(tio::read_file(cfg.fil), std::string(kFilHead) + kTrailer);
  EXPECT_FALSE(tio::file_exists(cfg.sig));
  EXPECT_FALSE(tio::file_exists(cfg.hdr));
}

TEST_F(ReportTest, NoNativeBitNoPackageReport) {
  ReportsConfig cfg(dir_, 0x7F, 2);
  PkgRow p;
  EXPECT_EQ(ssio_natv_init(), 0);
  EXPECT_EQ(ssio_cfg().ntv_out_fp, nullptr);
  // With the package report switched off, every call of its sequence does nothing and returns 0,
  // so a caller can run the sequence without asking whether the report is on.
  EXPECT_EQ(p.write(false), 0);
  EXPECT_EQ(ssio_natv_grp_delimit(), 0);
  EXPECT_EQ(p.write(true), 0);
  EXPECT_EQ(ssio_natv_rstr(), 0);
  EXPECT_EQ(ssio_natv_abrt(), 0);
  EXPECT_FALSE(tio::file_exists(cfg.ntv));
}

TEST_F(ReportTest, ExistingReportIsTruncated) {
  ReportsConfig cfg(dir_, 0x01, 2);
  // Far longer than the new report, so old bytes left behind would show up after the trailer.
  tio::write_file(cfg.fil, std::string(100000, 'x'));
  ASSERT_EQ(ssio_file_init(), 0);
  ASSERT_EQ(ssio_file_rstr(), 0);
  EXPECT_SAME_TEXT(tio::read_file(cfg.fil), std::string(kFilHead) + kTrailer);
}

/* ---- Values longer than their column ---------------------------------- */

std::string repeat(const std::string &s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Field 3 of the only row in a file-list report.
std::string row_dir_field(const std::string &text) {
  size_t row = text.find("\t\t{");
  // Fields are separated by quote, comma, quote. The first search ends the path id, the second the
  // file id, and adding 3 steps over the separator to the first character of the directory. This
  // works only while the directory itself does not contain that sequence.
  size_t start = text.find("\",\"", text.find("\",\"", row) + 3) + 3;
  size_t end = text.find("\",\"", start);
  return text.substr(start, end - start);
}

// The limit is 1027 bytes of the value before escaping. 1026 letters and a two-byte character make
// 1028: the C locale keeps the first byte of that character, UTF-8 drops it whole and leaves 1026.
// With 1025 letters the character just fits. 2,000 quotes become 1027 escaped ones, which take up
// 2,054 bytes in the report.
TEST_F(ReportTest, OverlongValueIsCutAtCharacter) {
  const struct {
    const char *locale;
    std::string dir, expect;
  } cases[] = {
      {"C", std::string(5000, 'a'), std::string(1027, 'a')},
      {"C", std::string(1027, 'b'), std::string(1027, 'b')},
      {"C", std::string(1026, 'c') + "\xc3\xa9", std::string(1026, 'c') + "\xc3"},
      {"C.UTF-8", std::string(1026, 'd') + "\xc3\xa9", std::string(1026, 'd')},
      {"C.UTF-8", std::string(1025, 'e') + "\xc3\xa9", std::string(1025, 'e') + "\xc3\xa9"},
      {"C", std::string(2000, '"'), repeat("\\\"", 1027)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.locale << " " << c.dir.size());
    // Has to be in force before the row is written, since the locale decides where a character
    // ends.
    CtypeLocale loc(c.locale);
    if (!loc.ok()) GTEST_SKIP() << c.locale << " locale not available";
    tio::TempDir d;
    ReportsConfig cfg(d, 0x01, 2);
    FileRow r;
    r.dir = c.dir;
    ASSERT_EQ(ssio_file_init(), 0);
    ASSERT_EQ(r.write(0x01, 0x01), 0);
    ASSERT_EQ(ssio_file_rstr(), 0);
    EXPECT_EQ(row_dir_field(tio::read_file(cfg.fil)), c.expect);
  }
}

/* ---- Opening failures ------------------------------------------------- */

TEST_F(ReportTest, SignatureReportCannotBeCreated) {
  ReportsConfig cfg(dir_, 0x0B, 2);
  // A directory of the report's name is refused, and the discard must not
  // remove it.
  ASSERT_EQ(mkdir(cfg.sig.c_str(), 0755), 0);
  // One report that cannot be created makes the result 1, but the others are still opened. The
  // caller must therefore discard after a failed init, or their streams and temporary files stay
  // behind.
  EXPECT_EQ(ssio_file_init(), 1);
  ASSERT_NE(ssio_cfg().fil_out_fp, nullptr);
  EXPECT_EQ(ssio_cfg().sig_out_fp, nullptr);
  ASSERT_NE(ssio_cfg().hdr_out_fp, nullptr);
  // The header may still sit in the stream's buffer; without the flush the temporary file could
  // look empty.
  ASSERT_EQ(fflush(ssio_cfg().fil_out_fp), 0);
  EXPECT_SAME_TEXT(tio::read_file(report_tmp(cfg.fil)), kFilHead);
  EXPECT_EQ(ssio_file_abrt(), 0);
  EXPECT_EQ(report_tmps(dir_.path()), std::vector<std::string>{});
  EXPECT_EQ(ssio_cfg().fil_out_fp, nullptr);
  EXPECT_EQ(ssio_cfg().hdr_out_fp, nullptr);
  EXPECT_FALSE(tio::file_exists(cfg.fil));
  EXPECT_FALSE(tio::file_exists(cfg.hdr));
  struct stat st;
  ASSERT_EQ(stat(cfg.sig.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(ReportTest, EveryReportFailsToOpen) {
  // Declared before cfg, so the text behind c_str() outlives the configuration that is pointed at
  // it.
  std::string missing = dir_.file("no/such/dir.mif");
  ReportsConfig cfg(dir_, 0xFF, 2);
  ssio_cfg().fil_out = ssio_cfg().sig_out = ssio_cfg().hdr_out = ssio_cfg().ntv_out = missing.c_str();
  EXPECT_EQ(ssio_file_init(), 1);
  EXPECT_EQ(ssio_natv_init(), 1);
  // With no stream open there is nothing to discard, and that counts as success; a caller may
  // discard after any failed init.
  EXPECT_EQ(ssio_file_abrt(), 0);
  EXPECT_EQ(ssio_natv_abrt(), 0);
}

TEST_F(ReportTest, AbortAfterInitRemovesEveryReport) {
  ReportsConfig cfg(dir_, 0xFF, 2);
  FileRow r;
  PkgRow p;
  ASSERT_EQ(ssio_file_init(), 0);
  ASSERT_EQ(ssio_natv_init(), 0);
  ASSERT_EQ(r.write(0xFF, 0xFF), 0);
  ASSERT_EQ(p.write(false), 0);
  // Only the temporary files exist until a report is finished.
  for (const std::string *f : {&cfg.fil, &cfg.sig, &cfg.hdr, &cfg.ntv}) {
    EXPECT_NE(report_tmp(*f), "") << *f;
    EXPECT_FALSE(tio::file_exists(*f)) << *f;
  }
  EXPECT_EQ(ssio_file_abrt(), 0);
  EXPECT_EQ(ssio_natv_abrt(), 0);
  for (const std::string *f : {&cfg.fil, &cfg.sig, &cfg.hdr, &cfg.ntv})
    EXPECT_FALSE(tio::file_exists(*f)) << *f;
  EXPECT_EQ(report_tmps(dir_.path()), std::vector<std::string>{});
  // Nothing is left to discard a second time.
  EXPECT_EQ(ssio_file_abrt(), 0);
  EXPECT_EQ(ssio_natv_abrt(), 0);
}

TEST_F(ReportTest, FailedRemovalIsReported) {
  ReportsConfig cfg(dir_, 0x01, 2);
  ASSERT_EQ(ssio_file_init(), 0);
  // The assignment sets errno and the comma expression then returns -1, as a failing unlinkat
  // would.
  ss_sys.unlinkat = [](int, const char *, int) { return errno = EROFS, -1; };
  EXPECT_EQ(ssio_file_abrt(), 1);
  // The stream is closed and its pointer cleared even though the file could not be removed, so a
  // second discard would not try again.
  EXPECT_EQ(ssio_cfg().fil_out_fp, nullptr);
  ss_sys_reset();
  // The temporary file is still there, which shows that the result of 1 told the truth.
  EXPECT_NE(report_tmp(cfg.fil), "");
}

TEST_F(ReportTest, BufferRefusalIsNoFailure) {
  ReportsConfig cfg(dir_, 0x01, 2);
  // The writer asks for its own stream buffer through this entry. When it gets none it must carry
  // on with the buffering the stream already has.
  ss_sys.malloc = [](size_t) -> void * { return nullptr; };
  FileRow r;
  ASSERT_EQ(ssio_file_init(), 0);
  ASSERT_EQ(r.write(0x01, 0x01), 0);
  ASSERT_EQ(ssio_file_rstr(), 0);
  std::string text = tio::read_file(cfg.fil);
  // sizeof counts the closing NUL of the array, hence the minus 1 to get the length of the text.
  EXPECT_EQ(text.substr(0, sizeof kFilHead - 1), kFilHead);
  EXPECT_EQ(text.substr(text.size() - (sizeof kTrailer - 1)), kTrailer);
  EXPECT_NE(text.find("\t\t{"), std::string::npos);
}

/* ---- Failing streams -------------------------------------------------- */

// Streams that fail on chosen writes, handed out by a replaced fopen for
// chosen report names. The file of that name is created too, so that a
// discard has something to remove.
struct FailSink {
  std::string name;    // report name whose open is redirected here
  int fail_from = -1;  // first failing write call (0-based), -1: none
  int fail_only = -1;  // the one failing write call, -1: none
  // Counts failed calls as well, so the failure positions refer to the writes as the stream
  // attempts them.
  int calls = 0;
  std::string data;
  int fd = -1;  // the report's new file, closed with the stream
};

// A deque: the streams hold pointers to its elements.
std::deque<FailSink> g_sinks;

ssize_t sink_write(void *cookie, const char *buf, size_t n) {
  FailSink &s = *static_cast<FailSink *>(cookie);
  int call = s.calls++;
  // fail_from needs the check for -1, because every call number is greater than that; fail_only
  // does not, as no call number equals -1. With fail_only at 1, call 0 succeeds, call 1 fails and
  // call 2 succeeds again.
  if ((s.fail_from >= 0 && call >= s.fail_from) || call == s.fail_only) {
    errno = ENOSPC;
    return -1;
  }
  s.data.append(buf, n);
  return static_cast<ssize_t>(n);
}

// The sink owns the descriptor of the real file. Its close result goes back to fclose, so closing
// the stream also releases the file.
int sink_close(void *cookie) { return close(static_cast<FailSink *>(cookie)->fd); }

FILE *sink_make(const char *path, int fd, const char *mode) {
  for (FailSink &s : g_sinks) {
    if (s.name != path) continue;
    // The real file receives no data in this case; its descriptor is kept only so that sink_close
    // can release it.
    s.fd = fd;
    FILE *fp = fopencookie(&s, mode, {nullptr, sink_write, nullptr, sink_close});
    // Unbuffered until the writer installs its own buffer, so that a test
    // that refuses the buffer sees each write reach the sink.
    setvbuf(fp, nullptr, _IONBF, 0);
    return fp;
  }
  // Names without a sink get an ordinary stream, so the other reports of the same test reach their
  // files.
  return ss_sys_default.fdopen(fd, mode);
}

class FailingStreamTest : public ReportTest {
 protected:
  // The sinks are global and the streams point into them, so each test has to finish or discard
  // its reports before the list is cleared again.
  void SetUp() override { g_sinks.clear(); }
  void TearDown() override { g_sinks.clear(); }
  // Redirects the report name to a sink; unbuffered when nobuf.
  void redirect(const std::string &name, int fail_from, int fail_only, bool nobuf) {
    g_sinks.push_back({name, fail_from, fail_only, 0, {}});
    report_streams(sink_make);
    // Refusing the buffer keeps the stream unbuffered, and each write of the writer becomes one
    // sink call. Only then do the failure numbers used in the tests match single writes.
    if (nobuf) ss_sys.malloc = [](size_t) -> void * { return nullptr; };
  }
};

TEST_F(FailingStreamTest, FileListTrailerFailsOthersFinished) {
  ReportsConfig cfg(dir_, 0x0B, 2);
  // Buffered as in a run: the loss shows when the trailer is flushed.
  redirect(cfg.fil, 0, -1, false);
  // Succeeds although every write to the sink fails, because the header is still in the buffer.
  ASSERT_EQ(ssio_file_init(), 0);
  EXPECT_EQ(ssio_file_rstr(), 1);
  // A report that could not be finished keeps its pointer, which tells the discard what to remove.
  // The other two were finished in the same call, and the discard must leave them alone.
  EXPECT_NE(ssio_cfg().fil_out_fp, nullptr);
  EXPECT_EQ(ssio_cfg().sig_out_fp, nullptr);
  EXPECT_EQ(ssio_cfg().hdr_out_fp, nullptr);
  EXPECT_SAME_TEXT(tio::read_file(cfg.sig), std::string(kSigHead) + kTrailer);
  EXPECT_SAME_TEXT(tio::read_file(cfg.hdr), golden::hdr_head(2) + kTrailer);
  EXPECT_EQ(ssio_file_abrt(), 0);
  EXPECT_FALSE(tio::file_exists(cfg.fil));
  EXPECT_TRUE(tio::file_exists(cfg.sig));
  EXPECT_TRUE(tio::file_exists(cfg.hdr));
}

TEST_F(FailingStreamTest, DevFullReportCannotBeFinished) {
  if (!tio::file_exists("/dev/full")) GTEST_SKIP() << "/dev/full not present";
  ReportsConfig cfg(dir_, 0x03, 2);
  // /dev/full must never be a name the discard removes: only the new
  // file's descriptor is sent there.
  tio::write_file(cfg.fil, "");
  // A lambda passed as a plain function pointer cannot capture, so the name has to be static. It
  // is assigned separately because an initialiser would run only once in the process.
  static std::string target;
  target = cfg.fil;
  report_streams([](const char *path, int fd, const char *mode) {
    if (target == path) {
      int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
      // dup2 puts /dev/full behind the descriptor number that the writer already holds. The
      // report's name still belongs to an ordinary file, while every flush to it fails with
      // ENOSPC.
      if (full < 0 || dup2(full, fd) < 0) return static_cast<FILE *>(nullptr);
      close(full);
    }
    return ss_sys_default.fdopen(fd, mode);
  });
  ASSERT_EQ(ssio_file_init(), 0);
  EXPECT_EQ(ssio_file_rstr(), 1);
  EXPECT_SAME_TEXT(tio::read_file(cfg.sig), std::string(kSigHead) + kTrailer);
  EXPECT_EQ(ssio_file_abrt(), 0);
  // The file that stood under this name before the run must be gone too, so that a failed run does
  // not leave an older report to be taken for a new one.
  EXPECT_FALSE(tio::file_exists(cfg.fil));
  EXPECT_TRUE(tio::file_exists(cfg.sig));
  EXPECT_TRUE(tio::file_exists("/dev/full"));
}

TEST_F(FailingStreamTest, UnbufferedTrailerWriteFails) {
  ReportsConfig cfg(dir_, 0x03, 2);
  // Header is write 0, the trailer write 1.
  redirect(cfg.sig, -1, 1, true);
  ASSERT_EQ(ssio_file_init(), 0);
  EXPECT_EQ(ssio_file_rstr(), 1);
  // The file list is finished although the signature report fails: each report is completed on its
  // own, and one failure makes the common result 1.
  EXPECT_EQ(ssio_cfg().fil_out_fp, nullptr);
  EXPECT_NE(ssio_cfg().sig_out_fp, nullptr);
  EXPECT_SAME_TEXT(tio::read_file(cfg.fil), std::string(kFilHead) + kTrailer);
  EXPECT_EQ(ssio_file_abrt(), 0);
  EXPECT_FALSE(tio::file_exists(cfg.sig));
  EXPECT_TRUE(tio::file_exists(cfg.fil));
}

TEST_F(FailingStreamTest, LostHeaderOfHeaderReportShowsAtTrailer) {
  ReportsConfig cfg(dir_, 0x08, 2);
  // Only the first header write fails; every later write succeeds.
  redirect(cfg.hdr, -1, 0, true);
  EXPECT_EQ(ssio_file_init(), 0);  // these writes are not checked
  // Only the first write failed, and the trailer itself went out. The loss is still noticed
  // because the error mark of a stdio stream stays set until it is cleared.
  EXPECT_EQ(ssio_file_rstr(), 1);
  EXPECT_NE(ssio_cfg().hdr_out_fp, nullptr);
  EXPECT_EQ(ssio_file_abrt(), 0);
  EXPECT_FALSE(tio::file_exists(cfg.hdr));
}

TEST_F(FailingStreamTest, LostHeaderOfHeaderReportShowsAtNextRow) {
  ReportsConfig cfg(dir_, 0x08, 2);
  redirect(cfg.hdr, -1, 2, true);  // the table opening is lost
  FileRow r;
  EXPECT_EQ(ssio_file_init(), 0);
  // The row's own writes succeed; the 1 comes from the header write lost before it. A scan thus
  // learns of the damage at the first row and not only at the end.
  EXPECT_EQ(r.write(0x08, 0x08), 1);
  EXPECT_EQ(ssio_file_abrt(), 0);
  EXPECT_FALSE(tio::file_exists(cfg.hdr));
}

TEST_F(FailingStreamTest, HeaderWriteFailureKeepsStreamOpen) {
  ReportsConfig cfg(dir_, 0x83, 2);
  redirect(cfg.fil, 0, -1, true);
  redirect(cfg.ntv, 0, -1, true);
  // The file list's header write fails and gives the 1, yet the signature report is opened all the
  // same. Both streams stay set, so the discard can remove both files.
  EXPECT_EQ(ssio_file_init(), 1);
  EXPECT_NE(ssio_cfg().fil_out_fp, nullptr);
  EXPECT_NE(ssio_cfg().sig_out_fp, nullptr);
  EXPECT_EQ(ssio_natv_init(), 1);
  EXPECT_NE(ssio_cfg().ntv_out_fp, nullptr);
  // The package report is discarded separately from the file reports; a caller that opened both
  // kinds has to make both calls.
  EXPECT_EQ(ssio_natv_abrt(), 0);
  EXPECT_EQ(ssio_cfg().ntv_out_fp, nullptr);
  EXPECT_FALSE(tio::file_exists(cfg.ntv));
  EXPECT_EQ(ssio_file_abrt(), 0);
  EXPECT_FALSE(tio::file_exists(cfg.fil));
  EXPECT_FALSE(tio::file_exists(cfg.sig));
}

TEST_F(FailingStreamTest, RowWriteFailureStopsTheFile) {
  ReportsConfig cfg(dir_, 0x0B, 2);
  // File-list header succeeds, its first row fails.
  redirect(cfg.fil, 1, -1, true);
  FileRow r;
  ASSERT_EQ(ssio_file_init(), 0);
  // The rows of one file are written in a fixed order, file list, signature, header, and the first
  // failure ends the call.
  EXPECT_EQ(r.write(0x0B, 0x0B), 1);
  // The signature and header rows of that file were not written.
  EXPECT_EQ(ssio_file_rstr(), 1);
  EXPECT_SAME_TEXT(tio::read_file(cfg.sig), std::string(kSigHead) + kTrailer);
  EXPECT_SAME_TEXT(tio::read_file(cfg.hdr), golden::hdr_head(2) + kTrailer);
  EXPECT_EQ(ssio_file_abrt(), 0);
}

TEST_F(FailingStreamTest, SignatureRowFailureSkipsHeaderRow) {
  ReportsConfig cfg(dir_, 0x0B, 2);
  redirect(cfg.sig, 1, -1, true);
  FileRow r;
  ASSERT_EQ(ssio_file_init(), 0);
  EXPECT_EQ(r.write(0x0B, 0x0B), 1);
  EXPECT_EQ(ssio_file_rstr(), 1);
  // The file-list row was written before the signature row failed and is not taken back, so after
  // a failed call the reports may disagree about that file.
  EXPECT_NE(tio::read_file(cfg.fil).find("\t\t{"), std::string::npos);
  EXPECT_SAME_TEXT(tio::read_file(cfg.hdr), golden::hdr_head(2) + kTrailer);
  EXPECT_EQ(ssio_file_abrt(), 0);
}

TEST_F(FailingStreamTest, PackageRowAndDelimiterFailures) {
  ReportsConfig cfg(dir_, 0x80, 2);
  // Write 0, the header, succeeds and every later one fails, so the row, the delimiter and the
  // trailer must each report the failure themselves.
  redirect(cfg.ntv, 1, -1, true);
  PkgRow p;
  ASSERT_EQ(ssio_natv_init(), 0);
  EXPECT_EQ(p.write(false), 1);
  EXPECT_EQ(ssio_natv_grp_delimit(), 1);
  EXPECT_EQ(ssio_natv_rstr(), 1);
  EXPECT_EQ(ssio_natv_abrt(), 0);
  EXPECT_FALSE(tio::file_exists(cfg.ntv));
}

// A close that fails still closes: the discard must remove the file
// without closing the stream a second time.
TEST_F(FailingStreamTest, CloseFailureLeavesReportUnfinished) {
  ReportsConfig cfg(dir_, 0x81, 2);
  static int closes = 0;
  // Set again here because the static initialiser runs only once, while the test can be repeated
  // within one process.
  closes = 0;
  ss_sys.fclose = [](FILE *fp) {
    ++closes;
    // The real stream is closed first, so nothing leaks, and only the result is turned into a
    // failure.
    ss_sys_default.fclose(fp);
    return EOF;
  };
  ASSERT_EQ(ssio_file_init(), 0);
  ASSERT_EQ(ssio_natv_init(), 0);
  EXPECT_EQ(ssio_file_rstr(), 1);
  EXPECT_EQ(ssio_natv_rstr(), 1);
  // The pointer stays set although the stream behind it is closed. It now only marks the report as
  // unfinished and must not be used for writing or closing.
  EXPECT_NE(ssio_cfg().fil_out_fp, nullptr);
  EXPECT_NE(ssio_cfg().ntv_out_fp, nullptr);
  EXPECT_EQ(closes, 2);
  EXPECT_EQ(ssio_file_rstr(), 1);  // still unfinished, nothing touched
  EXPECT_EQ(closes, 2);
  EXPECT_EQ(ssio_file_abrt(), 0);
  EXPECT_EQ(ssio_natv_abrt(), 0);
  // The count stays at two, one close for each report, so the discard removed the files without
  // touching the closed streams.
  EXPECT_EQ(closes, 2);
  EXPECT_FALSE(tio::file_exists(cfg.fil));
  EXPECT_FALSE(tio::file_exists(cfg.ntv));
}

}  // namespace
