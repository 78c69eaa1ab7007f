// mifread.cpp: the MIF reader of `ssinv convert`. In one mode the input is
// a report text: reading it must not crash, and a report it accepts must
// read back the same after being written out again. In the other the input
// describes a report (names, descriptions, attributes, keys, rows of
// arbitrary bytes); written out in the library's layout with the library's
// escaping, it must be accepted and read back equal.
#include <locale.h>
#include <string.h>

#include "fuzzutil.h"
#include "mifread.h"
#include "software/ssInv/ssio_int.h"

namespace {

// Room for four bytes per input byte plus the terminator: a two-byte value of 0x01 and a quote
// needs 4 + 2 + 1 = 7 of the 9 bytes given. The value is passed as a C string, so it must hold no
// NUL; cells from in.text() never do.
std::string escaped(const std::string &v) {
  std::vector<char> buf(4 * v.size() + 1);
  return ssio_esc_fixn(buf.data(), v.c_str());
}

// Only text cells go through escaped(); names, descriptions and keys are written as they are, so
// they must already be free of quotes and backslashes.
std::string render(const MifReport &r) {
  std::string out = "START COMPONENT\nNAME = \"" + r.component + "\"\n";
  for (size_t gi = 0; gi < r.groups.size(); gi++) {
    const MifGroup &g = r.groups[gi];
    out +=
        "\tSTART GROUP\n\t\tNAME = \"" + g.name + "\"\n\t\tCLASS = \"DMTF|" + g.name + "|1.0\"\n";
    if (!g.description.empty()) out += "\t\tDESCRIPTION = \"" + g.description + "\"\n";
    for (const MifAttr &a : g.attrs) {
      out += "\t\tSTART ATTRIBUTE\n\t\t\tNAME = \"" + a.name +
             "\"\n\t\t\tID = " + std::to_string(a.id) + "\n\t\t\tTYPE = " +
             (a.integer ? "INTEGER" : "STRING(" + std::to_string(a.width) + ")") +
             "\n\t\t\tVALUE = " + (a.integer ? "0" : "\"\"") + "\n\t\tEND ATTRIBUTE\n";
    }
    out += "\t\tKEY = " + g.key + "\n\tEND GROUP\n\tSTART TABLE\n\t\tNAME = \"" + g.name +
           "\"\n\t\tID = " + std::to_string(g.table_id) + "\n\t\tCLASS = \"DMTF|" + g.name +
           "|1.0\"\n";
    for (const auto &row : g.rows) {
      out += "\t\t{";
      // The row's index also picks the attribute, so a row must not have more cells than the group
      // has attributes.
      for (size_t i = 0; i < row.size(); i++) {
        if (i > 0) out += ",";
        out += g.attrs[i].integer ? row[i] : "\"" + escaped(row[i]) + "\"";
      }
      out += "}\n";
    }
    // The last table also closes the component, so END COMPONENT is written only if there is at
    // least one group.
    out += gi + 1 < r.groups.size() ? "\tEND TABLE\n\n" : "\tEND TABLE\nEND COMPONENT\n";
  }
  return out;
}

// Sizes are compared before any indexing. Cells compare as text, so an integer such as "-007" must
// come back with its sign and zeros.
bool same(const MifReport &a, const MifReport &b) {
  if (a.component != b.component || a.groups.size() != b.groups.size()) return false;
  for (size_t i = 0; i < a.groups.size(); i++) {
    const MifGroup &x = a.groups[i], &y = b.groups[i];
    if (x.name != y.name || x.table_id != y.table_id || x.key != y.key || x.rows != y.rows ||
        x.description != y.description || x.attrs.size() != y.attrs.size())
      return false;
    for (size_t k = 0; k < x.attrs.size(); k++)
      if (x.attrs[k].name != y.attrs[k].name || x.attrs[k].id != y.attrs[k].id ||
          x.attrs[k].integer != y.attrs[k].integer || x.attrs[k].width != y.attrs[k].width)
        return false;
  }
  return true;
}

// A name the layout allows: printable ASCII without quote or backslash.
std::string name_from(FuzzInput &in) {
  std::string s;
  // One to twelve characters, so a name is never empty, even once the input has run out and byte()
  // gives 0.
  for (uint8_t n = in.byte() % 12 + 1; n > 0; n--) {
    // The range is 0x20 to 0x7e. A byte of 2 gives 0x22, the quote, which becomes an underscore.
    char c = static_cast<char>(0x20 + in.byte() % 0x5f);
    s.push_back(c == '"' || c == '\\' ? '_' : c);
  }
  return s;
}

MifReport describe(FuzzInput &in) {
  MifReport r;
  r.component = name_from(in);
  for (int ng = in.byte() % 3 + 1, gi = 0; gi < ng; gi++) {
    MifGroup g;
    g.name = name_from(in);
    g.table_id = gi + 1;
    if (in.byte() % 4 == 0) g.description = name_from(in);
    int na = in.byte() % 6 + 1;
    for (int k = 1; k <= na; k++) {
      MifAttr a;
      a.name = name_from(in);
      a.id = k;
      a.integer = in.byte() % 4 == 0;
      // The width is not written for an integer, so the reader has to report 0 there for same() to
      // hold.
      a.width = a.integer ? 0 : in.byte() % 2000 + 1;
      g.attrs.push_back(a);
    }
    // The key is the id of an existing attribute: with na = 3, a byte of 7 gives 7 % 3 + 1 = 2.
    g.key = std::to_string(in.byte() % na + 1);
    for (int nr = in.byte() % 5; nr > 0; nr--) {
      std::vector<std::string> row;
      for (const MifAttr &a : g.attrs) {
        if (!a.integer) {
          row.push_back(in.text());
          continue;
        }
        std::string v = in.byte() % 4 == 0 ? "-" : "";
        for (uint8_t d = in.byte() % 12 + 1; d > 0; d--)
          v.push_back(static_cast<char>('0' + in.byte() % 10));
        row.push_back(v);
      }
      g.rows.push_back(row);
    }
    r.groups.push_back(g);
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setlocale(LC_CTYPE, "C");
  FuzzInput in(data, size);
  bool structured = in.byte() & 1;
  MifReport first, second;
  std::string err;
  if (structured) {
    first = describe(in);
  } else if (!mif_read_text(in.rest(), first, err)) {
    // rfind from position 0 tests the prefix: each rejection must name a line first.
    FUZZ_CHECK(err.rfind("line ", 0) == 0);
    return 0;
  }
  std::string text = render(first);
  bool ok = mif_read_text(text, second, err);
  // Printed before the check, which aborts and would lose the reader's reason.
  if (!ok) fprintf(stderr, "rejected: %s\n", err.c_str());
  FUZZ_CHECK(ok);
  FUZZ_CHECK(same(first, second));
  return 0;
}
