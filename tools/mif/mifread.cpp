// mifread.cpp: strict reader of ssinv's MIF reports. A report is read
// line by line with a recursive-descent parser that follows the writer's
// layout exactly: component opening, groups (opening, attribute blocks,
// key, table opening, rows), the blank line between groups and the
// trailer. Lines come from the whole text or from a file read a block at a
// time; the parser hands groups and rows to a visitor as it meets them,
// and the whole-report reader is one such visitor. The file holds the
// lookup helpers of the records first, then the line sources, the token
// helpers, the parser of each piece from the outside in, and the entry
// points last.
#include "mifread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

int MifGroup::column(std::string_view attr) const {
  for (std::size_t i = 0; i < attrs.size(); ++i)
    if (attrs[i].name == attr) return static_cast<int>(i);
  return -1;
}

const MifGroup *MifReport::group(std::string_view name) const {
  for (const MifGroup &g : groups)
    if (g.name == name) return &g;
  return nullptr;
}

bool MifVisitor::component(const std::string &) { return true; }
bool MifVisitor::group(const MifGroup &) { return true; }
void MifVisitor::row_start(std::uint64_t) {}

namespace {

// The longest row the library writes, a header-data row with every text at
// its width and every byte escaped, is under 8 KiB. The bound leaves hand-made
// reports ample room; past it a line is no report's, and reading it on would
// only grow memory (up to twice the bound is held).
constexpr std::size_t kLongestLine = std::size_t(4) << 20;

// Where the parser's lines come from. A line is valid until the next call.
class LineSource {
 public:
  enum class Got { line, end, unterminated, too_long, failed };
  virtual ~LineSource() = default;
  virtual Got next(std::string_view &line) = 0;
  // Why the last call gave Got::failed.
  virtual std::string failure() const { return {}; }
  // Byte offset in the text of the line last returned.
  std::uint64_t offset() const { return offset_; }

 protected:
  std::uint64_t offset_ = 0;
};

class TextLines : public LineSource {
 public:
  explicit TextLines(std::string_view text) : text_(text) {}
  Got next(std::string_view &line) override {
    if (pos_ >= text_.size()) return Got::end;
    std::size_t end = text_.find('\n', pos_);
    if (std::min(end, text_.size()) - pos_ > kLongestLine) {
      pos_ = text_.size();
      return Got::too_long;
    }
    if (end == std::string_view::npos) {
      pos_ = text_.size();
      return Got::unterminated;
    }
    line = text_.substr(pos_, end - pos_);
    offset_ = pos_;
    pos_ = end + 1;
    return Got::line;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

struct FileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};

// Reads blocks into a buffer that grows only for a line longer than it.
class FileLines : public LineSource {
 public:
  FileLines(std::FILE *f, std::string path)
      : file_(f), path_(std::move(path)), buf_(kBlock, '\0') {}
  Got next(std::string_view &line) override;
  std::string failure() const override {
    return "cannot read " + path_ + ": " + std::strerror(errno_);
  }

 private:
  static constexpr std::size_t kBlock = 256 * 1024;
  bool refill();

  std::unique_ptr<std::FILE, FileCloser> file_;
  std::string path_;
  std::string buf_;
  std::size_t begin_ = 0, end_ = 0;
  std::uint64_t base_ = 0;   // offset in the file of buf_[0]
  std::size_t scanned_ = 0;  // bytes after begin_ known to hold no line end
  bool eof_ = false;
  int errno_ = 0;
};

LineSource::Got FileLines::next(std::string_view &line) {
  for (;;) {
    const char *from = buf_.data() + begin_ + scanned_;
    const void *nl = std::memchr(from, '\n', end_ - begin_ - scanned_);
    if (nl) {
      std::size_t len = static_cast<const char *>(nl) - (buf_.data() + begin_);
      if (len > kLongestLine) return Got::too_long;
      line = std::string_view(buf_.data() + begin_, len);
      offset_ = base_ + begin_;
      begin_ += len + 1;
      scanned_ = 0;
      return Got::line;
    }
    scanned_ = end_ - begin_;
    if (scanned_ > kLongestLine) return Got::too_long;
    if (eof_) {
      Got got = begin_ == end_ ? Got::end : Got::unterminated;
      begin_ = end_;
      scanned_ = 0;
      return got;
    }
    if (!refill()) return Got::failed;
  }
}

// Moves the unfinished line to the front, doubling the buffer when that
// line fills it, and reads what follows.
bool FileLines::refill() {
  std::size_t kept = end_ - begin_;
  if (begin_ > 0) std::memmove(buf_.data(), buf_.data() + begin_, kept);
  base_ += begin_;
  begin_ = 0;
  end_ = kept;
  if (end_ == buf_.size()) buf_.resize(buf_.size() * 2);
  std::size_t n = std::fread(buf_.data() + end_, 1, buf_.size() - end_, file_.get());
  end_ += n;
  if (n > 0) return true;
  if (std::ferror(file_.get())) {
    errno_ = errno;
    return false;
  }
  eof_ = true;
  return true;
}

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
  if (s.empty() || s.size() > 9 || (s.size() > 1 && s[0] == '0')) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  value = v;
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // the writer uses lower case only
}

class Parser {
 public:
  Parser(LineSource &lines, MifVisitor &visitor) : lines_(lines), visitor_(visitor) {}
  bool report();
  // One row line of g alone, its values left in values().
  bool lone_row(std::string_view line, const MifGroup &g);
  std::vector<std::string> &values() { return values_; }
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
  bool row(std::string_view line, const MifGroup &g);
  bool field(std::string_view &rest, const MifAttr &a, std::size_t n, std::string &value);
  bool string_field(std::string_view &rest, std::string &value, const MifAttr &a, std::size_t n);
  bool integer_field(std::string_view &rest, std::string &value, const MifAttr &a, std::size_t n);
  bool field_fail(const MifAttr &a, std::size_t n, const std::string &msg);

  LineSource &lines_;
  MifVisitor &visitor_;
  int line_ = 0;  // number of the line last taken
  std::string error_;
  // Reused from row to row: its strings keep their capacity.
  std::vector<std::string> values_;
};

bool Parser::fail(const std::string &msg) {
  if (error_.empty()) error_ = "line " + std::to_string(line_) + ": " + msg;
  return false;
}

// Takes the next line; what names the expected piece for the message at
// the end of the text.
bool Parser::take(std::string_view &line, std::string_view what) {
  ++line_;
  switch (lines_.next(line)) {
    case LineSource::Got::end:
      return fail("unexpected end of report, expected " + std::string(what));
    case LineSource::Got::unterminated:
      return fail("last line has no line end");
    case LineSource::Got::too_long:
      return fail("line longer than the " + std::to_string(kLongestLine) +
                  " bytes any report line holds");
    case LineSource::Got::failed:
      error_ = lines_.failure();
      return false;
    case LineSource::Got::line:
      break;
  }
  if (line.find('\r') != std::string_view::npos) return fail("carriage return in line");
  if (line.find('\0') != std::string_view::npos) return fail("NUL byte in line");
  return true;
}

bool Parser::expect(std::string_view exact) {
  std::string_view line;
  if (!take(line, shown(exact))) return false;
  if (line != exact) return fail("expected " + shown(exact) + ", found " + shown(line));
  return true;
}

// prefix, then a non-empty name in double quotes, then the line end.
bool Parser::quoted(std::string_view line, std::string_view prefix, std::string &value) {
  std::string_view want = prefix;
  if (line.substr(0, want.size()) != want || line.size() < want.size() + 3 ||
      line[want.size()] != '"' || line.back() != '"')
    return fail("expected " + shown(std::string(prefix) + "\"...\"") + ", found " + shown(line));
  std::string_view name = line.substr(want.size() + 1, line.size() - want.size() - 2);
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
  if (!take(line, shown(prefix))) return false;
  if (line.substr(0, prefix.size()) != prefix || !parse_uint(line.substr(prefix.size()), value))
    return fail("expected " + shown(std::string(prefix) + "<number>") + ", found " + shown(line));
  return true;
}

// Component opening, the groups, the trailer, and nothing after it.
// A visitor's refusal returns false with error_ still empty.
bool Parser::report() {
  std::string component;
  if (!expect("START COMPONENT") || !take_quoted("NAME = ", component) ||
      !visitor_.component(component))
    return false;
  for (int index = 0;; ++index) {
    MifGroup g;
    std::string_view after;
    if (!group(g) || !table(g, index) || !visitor_.group(g) || !rows(g, after)) return false;
    if (after == "END COMPONENT") break;
    // Only the blank line of the group delimiter may follow a table.
    if (!after.empty())
      return fail("expected \"END COMPONENT\" or an empty line, found " + shown(after));
  }
  ++line_;
  std::string_view extra;
  switch (lines_.next(extra)) {
    case LineSource::Got::end:
      return true;
    case LineSource::Got::failed:
      error_ = lines_.failure();
      return false;
    default:
      return fail("text after \"END COMPONENT\"");
  }
}

// Group opening, the description if any, attribute blocks, key and group
// closing.
bool Parser::group(MifGroup &g) {
  if (!expect("\tSTART GROUP") || !take_quoted("\t\tNAME = ", g.name) ||
      !expect("\t\tCLASS = \"DMTF|" + g.name + "|1.0\""))
    return false;
  constexpr std::string_view desc = "\t\tDESCRIPTION = ";
  constexpr std::string_view want = "\"\\t\\tSTART ATTRIBUTE\" or \"\\t\\tKEY = \"";
  std::string_view line;
  if (!take(line, want)) return false;
  if (line.starts_with(desc) && (!quoted(line, desc, g.description) || !take(line, want)))
    return false;
  while (line == "\t\tSTART ATTRIBUTE") {
    if (!attribute(g) || !take(line, want)) return false;
  }
  if (g.attrs.empty()) return fail("group " + shown(g.name) + " has no attribute");
  return key(line, g) && expect("\tEND GROUP");
}

bool Parser::attribute(MifGroup &g) {
  MifAttr a;
  if (!take_quoted("\t\t\tNAME = ", a.name) || !take_number("\t\t\tID = ", a.id)) return false;
  if (a.id != static_cast<int>(g.attrs.size()) + 1)
    return fail("attribute ID " + std::to_string(a.id) + ", expected " +
                std::to_string(g.attrs.size() + 1));
  if (!type_and_value(a) || !expect("\t\tEND ATTRIBUTE")) return false;
  g.attrs.push_back(std::move(a));
  return true;
}

// "STRING(w)" with the initial value "" or "INTEGER" with 0.
bool Parser::type_and_value(MifAttr &a) {
  constexpr std::string_view prefix = "\t\t\tTYPE = ";
  std::string_view line;
  if (!take(line, shown(prefix))) return false;
  std::string_view type =
      line.substr(0, prefix.size()) == prefix ? line.substr(prefix.size()) : std::string_view();
  a.integer = type == "INTEGER";
  bool ok = a.integer;
  if (!ok && type.size() > 8 && type.substr(0, 7) == "STRING(" && type.back() == ')')
    ok = parse_uint(type.substr(7, type.size() - 8), a.width) && a.width > 0;
  if (!ok)
    return fail(
        "expected \"\\t\\t\\tTYPE = STRING(<width>)\" or "
        "\"\\t\\t\\tTYPE = INTEGER\", found " +
        shown(line));
  return expect(a.integer ? "\t\t\tVALUE = 0" : "\t\t\tVALUE = \"\"");
}

// Attribute IDs of the group, comma-separated, each once.
bool Parser::key(std::string_view line, MifGroup &g) {
  constexpr std::string_view prefix = "\t\tKEY = ";
  if (line.substr(0, prefix.size()) != prefix)
    return fail("expected \"\\t\\tSTART ATTRIBUTE\" or \"\\t\\tKEY = \", found " + shown(line));
  std::string_view rest = line.substr(prefix.size());
  std::vector<bool> seen(g.attrs.size() + 1, false);
  for (;;) {
    std::size_t comma = rest.find(',');
    int id = 0;
    if (!parse_uint(rest.substr(0, comma), id) || id < 1 || id > static_cast<int>(g.attrs.size()) ||
        seen[id])
      return fail("bad key " + shown(line.substr(prefix.size())));
    seen[id] = true;
    if (comma == std::string_view::npos) break;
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
    if (!take(line, "a row or \"\\tEND TABLE\"")) return false;
    if (line == "\tEND TABLE") break;
    if (!row(line, g)) return false;
  }
  return take(end, "\"END COMPONENT\"");
}

bool Parser::row(std::string_view line, const MifGroup &g) {
  if (line.substr(0, 3) != "\t\t{")
    return fail("expected a row or \"\\tEND TABLE\", found " + shown(line));
  std::string_view rest = line.substr(3);
  // Empty again when the visitor moved the values out.
  std::vector<std::string> &values = values_;
  values.resize(g.attrs.size());
  for (std::size_t i = 0; i < g.attrs.size(); ++i) {
    if (i > 0) {
      if (rest.empty() || rest[0] != ',') return field_fail(g.attrs[i], i + 1, "missing");
      rest.remove_prefix(1);
    }
    values[i].clear();
    if (!field(rest, g.attrs[i], i + 1, values[i])) return false;
  }
  if (rest != "}")
    return fail("expected \"}\" and the line end after field " + std::to_string(g.attrs.size()) +
                ", found " + shown(rest));
  visitor_.row_start(lines_.offset());
  return visitor_.row(g, values);
}

bool Parser::lone_row(std::string_view line, const MifGroup &g) {
  if (line.find('\r') != std::string_view::npos) return fail("carriage return in line");
  if (line.find('\0') != std::string_view::npos) return fail("NUL byte in line");
  return row(line, g);
}

bool Parser::field(std::string_view &rest, const MifAttr &a, std::size_t n, std::string &value) {
  return a.integer ? integer_field(rest, value, a, n) : string_field(rest, value, a, n);
}

// The field's name is put together only for a message: rows are many.
bool Parser::field_fail(const MifAttr &a, std::size_t n, const std::string &msg) {
  return fail("field " + std::to_string(n) + " (" + a.name + "): " + msg);
}

// A quoted value with the writer's escapes: \\ \" and \xhh for the bytes
// 0x01-0x1F, which never occur raw.
bool Parser::string_field(std::string_view &rest, std::string &value, const MifAttr &a,
                          std::size_t n) {
  if (rest.empty() || rest[0] != '"') return field_fail(a, n, "expected a quoted value");
  std::size_t i = 1;
  for (;; ++i) {
    if (i >= rest.size()) return field_fail(a, n, "missing closing quote");
    unsigned char c = static_cast<unsigned char>(rest[i]);
    if (c == '"') break;
    if (c < 0x20) return field_fail(a, n, "raw control byte " + shown(rest.substr(i, 1)));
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
      return field_fail(a, n, "bad escape " + shown(rest.substr(i, 4)));
    value += static_cast<char>(b);
    i += 3;
  }
  rest.remove_prefix(i + 1);
  return true;
}

bool Parser::integer_field(std::string_view &rest, std::string &value, const MifAttr &a,
                           std::size_t n) {
  std::size_t i = !rest.empty() && rest[0] == '-' ? 1 : 0;
  std::size_t digits = i;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == i) return field_fail(a, n, "expected an integer");
  value.assign(rest.substr(0, digits));
  rest.remove_prefix(digits);
  return true;
}

// Keeps every group and row in a MifReport.
class Collector : public MifVisitor {
 public:
  explicit Collector(MifReport &out) : out_(out) {}
  bool component(const std::string &name) override {
    out_.component = name;
    return true;
  }
  bool group(const MifGroup &g) override {
    out_.groups.push_back(g);
    return true;
  }
  bool row(const MifGroup &, std::vector<std::string> &values) override {
    out_.groups.back().rows.push_back(std::move(values));
    return true;
  }

 private:
  MifReport &out_;
};

bool visit(LineSource &lines, MifVisitor &v, std::string &error) {
  Parser p(lines, v);
  bool ok = p.report();
  error = ok ? std::string() : p.error();
  return ok;
}

}  // namespace

bool mif_visit_text(std::string_view text, MifVisitor &v, std::string &error) {
  TextLines lines(text);
  return visit(lines, v, error);
}

// A report is a regular file, opened without waiting (a FIFO without a
// writer would block the open); "/dev/stdin" is the caller's standard
// input, whatever it is.
bool mif_visit_file(const std::string &path, MifVisitor &v, std::string &error) {
  const int fd = path == "/dev/stdin"
                     ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                     : open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (path != "/dev/stdin" && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    error = "cannot open " + path + ": " +
            (S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file");
    close(fd);
    return false;
  }
  if (path != "/dev/stdin") fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE *f = fdopen(fd, "rb");
  if (!f) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  FileLines lines(f, path);
  return visit(lines, v, error);
}

namespace {

// Takes the row the lone parser hands on.
class OneRow : public MifVisitor {
 public:
  explicit OneRow(std::vector<std::string> &out) : out_(out) {}
  bool row(const MifGroup &, std::vector<std::string> &values) override {
    out_.swap(values);
    return true;
  }

 private:
  std::vector<std::string> &out_;
};

}  // namespace

bool mif_parse_row(std::string_view line, const MifGroup &g, std::vector<std::string> &values,
                   std::string &error) {
  TextLines none({});
  OneRow keep(values);
  Parser p(none, keep);
  if (p.lone_row(line, g)) {
    error.clear();
    return true;
  }
  // The parser counts no line here: drop its "line 0: ".
  error = p.error().substr(p.error().find(": ") + 2);
  return false;
}

bool mif_read_text(std::string_view text, MifReport &out, std::string &error) {
  out = MifReport();
  Collector c(out);
  return mif_visit_text(text, c, error);
}

bool mif_read_file(const std::string &path, MifReport &out, std::string &error) {
  out = MifReport();
  Collector c(out);
  return mif_visit_file(path, c, error);
}
