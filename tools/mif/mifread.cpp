// mifread.cpp: strict reader of ssinv's MIF reports. A report is read
// line by line with a recursive-descent parser that follows the writer's
// layout exactly: component opening, groups (opening, attribute blocks,
// key, table opening, rows), the blank line between groups and the
// trailer. The file holds the lookup helpers of the records first, then
// the line cursor and token helpers, the parser of each piece from the
// outside in, and the two entry points last.
#include "mifread.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

int MifGroup::column(std::string_view attr) const {
  for (std::size_t i = 0; i < attrs.size(); ++i)
    if (attrs[i].name == attr)
      return static_cast<int>(i);
  return -1;
}

const MifGroup *MifReport::group(std::string_view name) const {
  for (const MifGroup &g : groups)
    if (g.name == name)
      return &g;
  return nullptr;
}

namespace {

// Quoted text for messages; the report's own bytes are shown escaped so a
// message never carries control characters.
std::string shown(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A decimal number without sign or leading zeros; false if s is not one
// or is out of range.
bool parse_uint(std::string_view s, int &value) {
  if (s.empty() || s.size() > 9 || (s.size() > 1 && s[0] == '0'))
    return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9')
      return false;
    v = v * 10 + (c - '0');
  }
  value = v;
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;  // the writer uses lower case only
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}
  bool report(MifReport &out);
  const std::string &error() const { return error_; }

 private:
  bool fail(const std::string &msg);
  bool take(std::string_view &line, std::string_view what);
  bool expect(std::string_view exact);
  bool quoted(std::string_view line, std::string_view prefix, std::string &v);
  bool take_quoted(std::string_view prefix, std::string &value);
  bool take_number(std::string_view prefix, int &value);
  bool group(MifGroup &g);
  bool attribute(MifGroup &g);
  bool type_and_value(MifAttr &a);
  bool key(std::string_view line, MifGroup &g);
  bool table(MifGroup &g, int index);
  bool rows(MifGroup &g, std::string_view &end);
  bool row(std::string_view line, MifGroup &g);
  bool field(std::string_view &rest, const MifAttr &a, std::size_t n,
             std::string &value);
  bool string_field(std::string_view &rest, std::string &value,
                    const std::string &where);
  bool integer_field(std::string_view &rest, std::string &value,
                     const std::string &where);

  std::string_view text_;
  std::size_t pos_ = 0;
  int line_ = 0;  // number of the line last taken
  std::string error_;
};

bool Parser::fail(const std::string &msg) {
  if (error_.empty())
    error_ = "line " + std::to_string(line_) + ": " + msg;
  return false;
}

// Takes the next line; what names the expected piece for the message at
// the end of the text.
bool Parser::take(std::string_view &line, std::string_view what) {
  ++line_;
  if (pos_ >= text_.size())
    return fail("unexpected end of report, expected " + std::string(what));
  std::size_t end = text_.find('\n', pos_);
  if (end == std::string_view::npos)
    return fail("last line has no line end");
  line = text_.substr(pos_, end - pos_);
  pos_ = end + 1;
  if (line.find('\r') != std::string_view::npos)
    return fail("carriage return in line");
  if (line.find('\0') != std::string_view::npos)
    return fail("NUL byte in line");
  return true;
}

bool Parser::expect(std::string_view exact) {
  std::string_view line;
  if (!take(line, shown(exact)))
    return false;
  if (line != exact)
    return fail("expected " + shown(exact) + ", found " + shown(line));
  return true;
}

// prefix, then a non-empty name in double quotes, then the line end.
bool Parser::quoted(std::string_view line, std::string_view prefix,
                    std::string &value) {
  std::string_view want = prefix;
  if (line.substr(0, want.size()) != want || line.size() < want.size() + 3 ||
      line[want.size()] != '"' || line.back() != '"')
    return fail("expected " + shown(std::string(prefix) + "\"...\"") +
                ", found " + shown(line));
  std::string_view name = line.substr(want.size() + 1,
                                      line.size() - want.size() - 2);
  for (unsigned char c : name)
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\')
      return fail("bad character in name " + shown(name));
  value.assign(name);
  return true;
}

bool Parser::take_quoted(std::string_view prefix, std::string &value) {
  std::string_view line;
  return take(line, shown(prefix)) && quoted(line, prefix, value);
}

bool Parser::take_number(std::string_view prefix, int &value) {
  std::string_view line;
  if (!take(line, shown(prefix)))
    return false;
  if (line.substr(0, prefix.size()) != prefix ||
      !parse_uint(line.substr(prefix.size()), value))
    return fail("expected " + shown(std::string(prefix) + "<number>") +
                ", found " + shown(line));
  return true;
}

// Component opening, the groups, the trailer, and nothing after it.
bool Parser::report(MifReport &out) {
  if (!expect("START COMPONENT") || !take_quoted("NAME = ", out.component))
    return false;
  for (int index = 0;; ++index) {
    MifGroup g;
    std::string_view after;
    if (!group(g) || !table(g, index) || !rows(g, after))
      return false;
    out.groups.push_back(std::move(g));
    if (after == "END COMPONENT")
      break;
    // Only the blank line of the group delimiter may follow a table.
    if (!after.empty())
      return fail("expected \"END COMPONENT\" or an empty line, found " +
                  shown(after));
  }
  if (pos_ != text_.size()) {
    ++line_;
    return fail("text after \"END COMPONENT\"");
  }
  return true;
}

// Group opening, attribute blocks, key and group closing.
bool Parser::group(MifGroup &g) {
  if (!expect("\tSTART GROUP") || !take_quoted("\t\tNAME = ", g.name) ||
      !expect("\t\tCLASS = \"DMTF|" + g.name + "|1.0\""))
    return false;
  std::string_view line;
  for (;;) {
    if (!take(line, "\"\\t\\tSTART ATTRIBUTE\" or \"\\t\\tKEY = \""))
      return false;
    if (line != "\t\tSTART ATTRIBUTE")
      break;
    if (!attribute(g))
      return false;
  }
  if (g.attrs.empty())
    return fail("group " + shown(g.name) + " has no attribute");
  return key(line, g) && expect("\tEND GROUP");
}

bool Parser::attribute(MifGroup &g) {
  MifAttr a;
  if (!take_quoted("\t\t\tNAME = ", a.name) || !take_number("\t\t\tID = ", a.id))
    return false;
  if (a.id != static_cast<int>(g.attrs.size()) + 1)
    return fail("attribute ID " + std::to_string(a.id) + ", expected " +
                std::to_string(g.attrs.size() + 1));
  if (!type_and_value(a) || !expect("\t\tEND ATTRIBUTE"))
    return false;
  g.attrs.push_back(std::move(a));
  return true;
}

// "STRING(w)" with the initial value "" or "INTEGER" with 0.
bool Parser::type_and_value(MifAttr &a) {
  constexpr std::string_view prefix = "\t\t\tTYPE = ";
  std::string_view line;
  if (!take(line, shown(prefix)))
    return false;
  std::string_view type = line.substr(0, prefix.size()) == prefix
                              ? line.substr(prefix.size())
                              : std::string_view();
  a.integer = type == "INTEGER";
  bool ok = a.integer;
  if (!ok && type.size() > 8 && type.substr(0, 7) == "STRING(" &&
      type.back() == ')')
    ok = parse_uint(type.substr(7, type.size() - 8), a.width) && a.width > 0;
  if (!ok)
    return fail("expected \"\\t\\t\\tTYPE = STRING(<width>)\" or "
                "\"\\t\\t\\tTYPE = INTEGER\", found " + shown(line));
  return expect(a.integer ? "\t\t\tVALUE = 0" : "\t\t\tVALUE = \"\"");
}

// Attribute IDs of the group, comma-separated, each once.
bool Parser::key(std::string_view line, MifGroup &g) {
  constexpr std::string_view prefix = "\t\tKEY = ";
  if (line.substr(0, prefix.size()) != prefix)
    return fail("expected \"\\t\\tSTART ATTRIBUTE\" or \"\\t\\tKEY = \", found " +
                shown(line));
  std::string_view rest = line.substr(prefix.size());
  std::vector<bool> seen(g.attrs.size() + 1, false);
  for (;;) {
    std::size_t comma = rest.find(',');
    int id = 0;
    if (!parse_uint(rest.substr(0, comma), id) || id < 1 ||
        id > static_cast<int>(g.attrs.size()) || seen[id])
      return fail("bad key " + shown(line.substr(prefix.size())));
    seen[id] = true;
    if (comma == std::string_view::npos)
      break;
    rest.remove_prefix(comma + 1);
  }
  g.key.assign(line.substr(prefix.size()));
  return true;
}

// Table opening: same name and class as the group, IDs counting from 1.
bool Parser::table(MifGroup &g, int index) {
  if (!expect("\tSTART TABLE") || !expect("\t\tNAME = \"" + g.name + "\"") ||
      !take_number("\t\tID = ", g.table_id))
    return false;
  if (g.table_id != index + 1)
    return fail("table ID " + std::to_string(g.table_id) + ", expected " +
                std::to_string(index + 1));
  return expect("\t\tCLASS = \"DMTF|" + g.name + "|1.0\"");
}

// Rows up to the table's end; end receives the line after "\tEND TABLE".
bool Parser::rows(MifGroup &g, std::string_view &end) {
  std::string_view line;
  for (;;) {
    if (!take(line, "a row or \"\\tEND TABLE\""))
      return false;
    if (line == "\tEND TABLE")
      break;
    if (!row(line, g))
      return false;
  }
  return take(end, "\"END COMPONENT\"");
}

bool Parser::row(std::string_view line, MifGroup &g) {
  if (line.substr(0, 3) != "\t\t{")
    return fail("expected a row or \"\\tEND TABLE\", found " + shown(line));
  std::string_view rest = line.substr(3);
  std::vector<std::string> values(g.attrs.size());
  for (std::size_t i = 0; i < g.attrs.size(); ++i) {
    if (i > 0) {
      if (rest.empty() || rest[0] != ',')
        return fail("field " + std::to_string(i + 1) + " (" + g.attrs[i].name +
                    "): missing");
      rest.remove_prefix(1);
    }
    if (!field(rest, g.attrs[i], i + 1, values[i]))
      return false;
  }
  if (rest != "}")
    return fail("expected \"}\" and the line end after field " +
                std::to_string(g.attrs.size()) + ", found " + shown(rest));
  g.rows.push_back(std::move(values));
  return true;
}

bool Parser::field(std::string_view &rest, const MifAttr &a, std::size_t n,
                   std::string &value) {
  std::string where = "field " + std::to_string(n) + " (" + a.name + ")";
  return a.integer ? integer_field(rest, value, where)
                   : string_field(rest, value, where);
}

// A quoted value with the writer's escapes: \\ \" and \xhh for the bytes
// 0x01-0x1F, which never occur raw.
bool Parser::string_field(std::string_view &rest, std::string &value,
                          const std::string &where) {
  if (rest.empty() || rest[0] != '"')
    return fail(where + ": expected a quoted value");
  std::size_t i = 1;
  for (;; ++i) {
    if (i >= rest.size())
      return fail(where + ": missing closing quote");
    unsigned char c = static_cast<unsigned char>(rest[i]);
    if (c == '"')
      break;
    if (c < 0x20)
      return fail(where + ": raw control byte " + shown(rest.substr(i, 1)));
    if (c != '\\') {
      value += static_cast<char>(c);
      continue;
    }
    char e = i + 1 < rest.size() ? rest[i + 1] : '\0';
    if (e == '\\' || e == '"') {
      value += e;
      ++i;
      continue;
    }
    int hi = e == 'x' && i + 3 < rest.size() ? hex_digit(rest[i + 2]) : -1;
    int lo = hi >= 0 ? hex_digit(rest[i + 3]) : -1;
    int b = hi * 16 + lo;
    if (lo < 0 || b < 0x01 || b > 0x1F)
      return fail(where + ": bad escape " + shown(rest.substr(i, 4)));
    value += static_cast<char>(b);
    i += 3;
  }
  rest.remove_prefix(i + 1);
  return true;
}

bool Parser::integer_field(std::string_view &rest, std::string &value,
                           const std::string &where) {
  std::size_t i = !rest.empty() && rest[0] == '-' ? 1 : 0;
  std::size_t digits = i;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
    ++digits;
  if (digits == i)
    return fail(where + ": expected an integer");
  value.assign(rest.substr(0, digits));
  rest.remove_prefix(digits);
  return true;
}

}  // namespace

bool mif_read_text(std::string_view text, MifReport &out, std::string &error) {
  out = MifReport();
  Parser p(text);
  if (p.report(out)) {
    error.clear();
    return true;
  }
  error = p.error();
  return false;
}

bool mif_read_file(const std::string &path, MifReport &out, std::string &error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    error = "cannot read " + path;
    return false;
  }
  return mif_read_text(text.str(), out, error);
}
