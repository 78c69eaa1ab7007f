// same_text.cpp: line by line comparison and masked rows. Order: showing
// a line, the comparison, the masking visitor.
#include "support/same_text.h"

#include <cstdio>

#include "mifread.h"

namespace ttext {

namespace {

// Serves tests that compare or normalise long texts. same_text steps through both texts at once
// with next_line and passes only the lines it prints to shown, which keeps the message short
// however much differs. rows_without is separate: the MIF reader drives a Masker, whose group call
// finds the column that its row calls then mask, while the text gathers in out.
constexpr size_t kShownLines = 5;
constexpr size_t kShownBytes = 200;

std::string shown(std::string_view line) {
  std::string out;
  for (size_t i = 0; i < line.size() && i < kShownBytes; i++) {
    // Unsigned, so that UTF-8 bytes from 0x80 up pass unchanged; where char is signed they would
    // be negative, fall below 0x20 and be escaped.
    const auto c = static_cast<unsigned char>(line[i]);
    if (c >= 0x20 && c != 0x7F) {
      out += line[i];
      continue;
    }
    char esc[8];
    snprintf(esc, sizeof esc, "\\x%02x", c);
    out += esc;
  }
  if (line.size() > kShownBytes) out += "... (" + std::to_string(line.size()) + " bytes)";
  return out;
}

// The line at pos (without its end), pos moved past it; false at the end.
bool next_line(std::string_view text, size_t &pos, std::string_view &line) {
  if (pos >= text.size()) return false;
  const size_t nl = text.find('\n', pos);
  const size_t end = nl == std::string_view::npos ? text.size() : nl;
  line = text.substr(pos, end - pos);
  // Past the newline, or one past the size when the last line has none; both end the next call.
  // "a\n" and "a" each give the single line "a".
  pos = end + 1;
  return true;
}

}  // namespace

::testing::AssertionResult same_text(const char *ea, const char *eb, std::string_view a,
                                     std::string_view b) {
  if (a == b) return ::testing::AssertionSuccess();
  ::testing::AssertionResult r = ::testing::AssertionFailure();
  r << ea << " and " << eb << " differ (" << a.size() << " and " << b.size() << " bytes)";
  size_t pa = 0, pb = 0, differ = 0;
  for (size_t n = 1;; n++) {
    std::string_view la, lb;
    const bool ha = next_line(a, pa, la), hb = next_line(b, pb, lb);
    if (!ha && !hb) break;
    // A missing line leaves an empty view, so ha == hb is what tells it from a line that is really
    // empty.
    if (ha == hb && la == lb) continue;
    // Counting goes on after the fifth for the closing total: 7 differing lines print 5 and "2
    // more".
    if (++differ > kShownLines) continue;
    r << "\n  line " << n << ":\n    " << ea << ": " << (ha ? shown(la) : "(no such line)")
      << "\n    " << eb << ": " << (hb ? shown(lb) : "(no such line)");
  }
  if (differ > kShownLines) r << "\n  and " << differ - kShownLines << " more differing lines";
  return r;
}

namespace {

class Masker : public MifVisitor {
 public:
  explicit Masker(std::string_view attr) : attr_(attr) {}
  bool group(const MifGroup &g) override {
    col_ = g.column(attr_);
    out += "group " + g.name + "\n";
    return true;
  }
  bool row(const MifGroup &, std::vector<std::string> &values) override {
    for (size_t i = 0; i < values.size(); i++) {
      if (i) out += '\t';
      if (static_cast<int>(i) == col_)
        out += '*';
      else
        escape(values[i]);
    }
    out += '\n';
    return true;
  }
  std::string out;

 private:
  // Keeps a row on one line and its tabs as separators only; the backslash is doubled so that a
  // real tab and the two characters \t stay distinct.
  void escape(const std::string &v) {
    for (const char c : v) {
      const char *e = c == '\\'   ? "\\\\"
                      : c == '\t' ? "\\t"
                      : c == '\n' ? "\\n"
                      : c == '\r' ? "\\r"
                                  : nullptr;
      if (e)
        out += e;
      else
        out += c;
    }
  }
  std::string_view attr_;
  int col_ = -1;
};

}  // namespace

std::string rows_without(std::string_view report, std::string_view attr) {
  Masker m(attr);
  std::string error;
  if (mif_visit_text(report, m, error)) return std::move(m.out);
  ADD_FAILURE() << "the MIF reader refuses the report: " << error;
  return "unreadable report: " + error;
}

}  // namespace ttext
