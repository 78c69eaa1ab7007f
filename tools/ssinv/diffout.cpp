/*
** diffout.cpp: the lines of "ssinv diff". Order: escaping, the writer's
** set-up, the text form, the JSON form, counts.
*/
#include "diffout.h"

#include "jsonout.h"
#include "termtext.h"

namespace ssinv_tool {

namespace {

// Null means that the byte has no short form; ls_escape then decides between octal and copying it
// as it is.
const char *c_escape(unsigned char c) {
  switch (c) {
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\v':
      return "\\v";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    case '\\':
      return "\\\\";
    case ' ':
      return "\\ ";
    default:
      return nullptr;
  }
}

// Writes three digits in every case, high bits first, so that a digit following in the value
// cannot be read as part of the escape. Byte 27 gives 0, 3, 3, hence \033.
void octal(unsigned char c, std::string &out) {
  out += '\\';
  out += static_cast<char>('0' + (c >> 6));
  out += static_cast<char>('0' + ((c >> 3) & 7));
  out += static_cast<char>('0' + (c & 7));
}

}  // namespace

std::string ls_escape(std::string_view s) {
  if (s.empty()) return "''";
  std::string out;
  const auto *p = reinterpret_cast<const unsigned char *>(s.data());
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = p[i];
    const size_t len = utf8_length(p + i, s.size() - i);
    if (const char *e = c_escape(c)) {
      out += e;
    } else if (const size_t bad = term_unsafe(p + i, s.size() - i)) {
      // The whole unsafe run is written byte by byte, so the exact bytes can be recovered from the
      // line.
      for (size_t k = 0; k < bad; k++) octal(p[i + k], out);
      i += bad;
      continue;
    } else {
      out.append(s.substr(i, len));
      i += len;
      continue;
    }
    i++;
  }
  return out;
}

DiffWriter::DiffWriter(ConvOutput &out, bool json, bool packages)
    : out_(out), json_(json), packages_(packages) {}

void DiffWriter::only(bool added, bool removed, bool changed) {
  // The slots follow the order of the enum Change, as do counts_ and the marks in text();
  // reordering the enum means changing all of them.
  show_[0] = added;
  show_[1] = removed;
  show_[2] = changed;
}

const char *DiffWriter::name(Change c) const {
  switch (c) {
    case Change::added:
      return packages_ ? "installed" : "added";
    case Change::removed:
      return "removed";
    case Change::changed:
      return "changed";
  }
  return "";
}

bool DiffWriter::put(const Difference &d) {
  const int i = static_cast<int>(d.what);
  // A filtered difference is not counted and returns true, so the caller does not take it for a
  // failed output.
  if (!show_[i]) return true;
  counts_[i]++;
  line_.clear();
  if (json_)
    json(d);
  else
    text(d);
  return out_.put(line_);
}

// "+ /etc/new.conf", "- bash 5.1-2", "~ /etc/passwd  size 1820 -> 1901".
void DiffWriter::text(const Difference &d) {
  static const char marks[] = {'+', '-', '~'};
  line_ += marks[static_cast<int>(d.what)];
  for (const std::string &w : d.words) {
    line_ += ' ';
    line_ += ls_escape(w);
  }
  // Both rows are dereferenced here, so changes may be filled only when old_row and new_row are
  // both set.
  for (const AttrChange &c : d.changes) {
    line_ += "  ";
    line_ += c.label;
    line_ += ' ';
    line_ += ls_escape((*d.old_row)[c.col]);
    line_ += " -> ";
    line_ += ls_escape((*d.new_row)[c.col]);
  }
  line_ += '\n';
}

// The value as the report types it: INTEGER bare, STRING quoted.
static void json_value(const MifAttr &a, const std::string &v, std::string &out) {
  out += a.integer ? json_integer(v) : json_quote(v);
}

// With cols null the whole row is written in attribute order; otherwise just those columns, in the
// order given: {2, 0} writes attribute 2, then attribute 0. The row needs a value for each column
// used.
void DiffWriter::json_row(const MifGroup &g, const std::vector<std::string> &row,
                          const std::vector<int> *cols) {
  line_ += '{';
  const size_t n = cols ? cols->size() : g.attrs.size();
  for (size_t i = 0; i < n; i++) {
    const size_t c = cols ? (*cols)[i] : i;
    if (i) line_ += ',';
    line_ += json_quote(g.attrs[c].name);
    line_ += ':';
    json_value(g.attrs[c], row[c], line_);
  }
  line_ += '}';
}

// {"change":"changed","key":{...},"changes":{"File_Size":{"old":3,"new":5}}};
// an added item carries its whole row as "new", a removed one as "old".
void DiffWriter::json(const Difference &d) {
  const MifGroup &g = *d.group;
  line_ += "{\"change\":\"";
  line_ += name(d.what);
  line_ += "\",\"key\":";
  // The key comes from the new row when there is one, and from the old row for a removed item, so
  // at least one must be set.
  json_row(g, d.new_row ? *d.new_row : *d.old_row, &d.key);
  if (d.what == Change::changed) {
    line_ += ",\"changes\":{";
    for (size_t i = 0; i < d.changes.size(); i++) {
      const MifAttr &a = g.attrs[d.changes[i].col];
      if (i) line_ += ',';
      line_ += json_quote(a.name);
      line_ += ":{\"old\":";
      json_value(a, (*d.old_row)[d.changes[i].col], line_);
      line_ += ",\"new\":";
      json_value(a, (*d.new_row)[d.changes[i].col], line_);
      line_ += '}';
    }
    line_ += '}';
  } else {
    line_ += d.what == Change::added ? ",\"new\":" : ",\"old\":";
    json_row(g, d.what == Change::added ? *d.new_row : *d.old_row, nullptr);
  }
  // Inserted unescaped just inside the closing brace, so the text must be valid JSON members with
  // a leading comma. Empty by default, which adds nothing.
  line_ += hosts_;
  line_ += "}\n";
}

// Shown kinds appear even at zero, hidden ones not at all. With removals hidden and counts of 2
// and 0 the result is "2 added, 0 changed", or "2 installed, 0 changed" for packages; with
// everything hidden it is empty.
std::string DiffWriter::counts() const {
  std::string s;
  for (int i = 0; i < 3; i++) {
    if (!show_[i]) continue;
    if (!s.empty()) s += ", ";
    s += std::to_string(counts_[i]) + " " + name(static_cast<Change>(i));
  }
  return s;
}

}  // namespace ssinv_tool
