/*
** xmlconf.cpp: reading and writing the command's XML configuration file
** with pugixml. Order: position helper, reading (document, one element,
** the file), writing.
*/
#include "xmlconf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <sstream>

#include <pugixml.hpp>

#include "confcheck.h"
#include "paths.h"

namespace ssinv_tool {

std::pair<long, long> xmlconf_position(const std::string &text, size_t offset) {
  long line = 1, col = 1;
  for (size_t i = 0; i < offset && i < text.size(); i++) {
    if (text[i] == '\n') {
      line++;
      col = 1;
    } else {
      col++;
    }
  }
  return {line, col};
}

namespace {

// offset_debug() gives the element's name; its "<" stands just before.
ptrdiff_t node_start(pugi::xml_node n) {
  const ptrdiff_t at = n.offset_debug();
  return n.type() == pugi::node_element && at > 0 ? at - 1 : at;
}

std::string parse_error(const pugi::xml_parse_result &res) {
  // pugixml reports this status both for a wrong end tag and for an element still open at the end
  // of the text, so the message names both.
  if (res.status == pugi::status_end_element_mismatch)
    return "an end tag does not match its start tag, or an element is not closed";
  return res.description();
}

// Where each attribute starts in the tag that opens at offset, in order,
// as far as the tag reads plainly: pugixml keeps no offsets of attributes.
std::vector<ptrdiff_t> attr_starts(const std::string &text, ptrdiff_t tag) {
  std::vector<ptrdiff_t> out;
  size_t i = static_cast<size_t>(tag) + 1;
  auto blank = [&](size_t k) {
    return k < text.size() && isspace(static_cast<unsigned char>(text[k]));
  };
  auto stop = [&](size_t k) { return k >= text.size() || text[k] == '>' || text[k] == '/'; };
  while (!stop(i) && !blank(i)) i++;  // the element's name
  for (;;) {
    while (blank(i)) i++;
    if (stop(i)) return out;
    out.push_back(static_cast<ptrdiff_t>(i));
    while (!stop(i) && !blank(i) && text[i] != '=') i++;
    while (blank(i) || (i < text.size() && text[i] == '=')) i++;
    if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) return out;
    const size_t close = text.find(text[i], i + 1);
    if (close == std::string::npos) return out;
    i = close + 1;
  }
}

// Where each line starts, so that a place is found without counting the
// text before it again (a list may hold a million elements).
class LineStarts {
 public:
  explicit LineStarts(const std::string &text) {
    starts_.push_back(0);
    for (size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1))
      starts_.push_back(i + 1);
  }
  std::pair<long, long> at(size_t offset) const {
    const auto next = std::upper_bound(starts_.begin(), starts_.end(), offset);
    const size_t line = static_cast<size_t>(next - starts_.begin());
    return {static_cast<long>(line), static_cast<long>(offset - starts_[line - 1] + 1)};
  }

 private:
  std::vector<size_t> starts_;
};

struct Reader {
  const std::string &path;
  const std::string &text;
  std::string &err;
  std::vector<std::string> *warns;
  LineStarts lines{text};

  std::string where(ptrdiff_t offset) const {
    auto [line, col] = lines.at(static_cast<size_t>(offset));
    return path + ":" + std::to_string(line) + ":" + std::to_string(col);
  }

  void check(pugi::xml_node n, const Elem &e) {
    if (!warns) return;
    const ptrdiff_t tag = node_start(n);
    ElemSite at{where(tag), {}};
    const std::vector<ptrdiff_t> starts = attr_starts(text, tag);
    for (size_t i = 0; i < e.size(); i++)
      at.attrs.push_back(where(i < starts.size() ? starts[i] : tag));
    confcheck_elem(e, at, *warns);
  }

  // Always returns false, so that a caller can set err and leave in one statement.
  bool fail(ptrdiff_t offset, const std::string &what) {
    if (offset < 0) offset = 0;
    // Point at the text itself, not at the white space before it.
    while (static_cast<size_t>(offset) < text.size() &&
           isspace(static_cast<unsigned char>(text[offset])))
      offset++;
    auto [line, col] = xmlconf_position(text, offset);
    err = path + ":" + std::to_string(line) + ":" + std::to_string(col) + ": " + what;
    return false;
  }

  // A configuration element holds attributes only: nested elements or text
  // would be silently lost, so they are refused.
  bool element(pugi::xml_node n, ElemList &out) {
    for (pugi::xml_node c : n.children())
      if (c.type() == pugi::node_element || c.type() == pugi::node_pcdata ||
          c.type() == pugi::node_cdata)
        return fail(node_start(c),
                    "element <" + std::string(n.name()) + "> may hold attributes only");
    Elem e;
    // Only the attributes are kept; the element's own name is not stored.
    for (pugi::xml_attribute a : n.attributes()) e.push_back({a.name(), a.value()});
    check(n, e);
    out.push_back(std::move(e));
    return true;
  }

  bool root(pugi::xml_node r, ElemList &out) {
    for (pugi::xml_node c : r.children()) {
      if (c.type() == pugi::node_element) {
        if (!element(c, out)) return false;
      } else if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
        return fail(c.offset_debug(), "text outside a configuration element");
      }
    }
    return true;
  }

  // A NUL would end a value early where the library reads it; XML allows
  // none, though pugixml reads "&#0;" as one.
  bool no_nul() {
    const size_t raw = text.find('\0');
    if (raw != std::string::npos) return fail(static_cast<ptrdiff_t>(raw), "a NUL byte, which no configuration may hold");
    for (size_t at = text.find("&#"); at != std::string::npos; at = text.find("&#", at + 2)) {
      size_t i = at + 2;
      if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) i++;
      const size_t zeros = i;
      while (i < text.size() && text[i] == '0') i++;
      if (i > zeros && i < text.size() && text[i] == ';')
        return fail(static_cast<ptrdiff_t>(at),
                    std::string(1, '"')
                        .append(text, at, i + 1 - at)
                        .append("\" stands for NUL, which XML does not allow and no value may hold"));
    }
    return true;
  }

  bool document(ElemList &out) {
    if (!no_nul()) return false;
    pugi::xml_document doc;
    pugi::xml_parse_result res = doc.load_buffer(text.data(), text.size(), pugi::parse_default);
    if (!res) return fail(res.offset, parse_error(res));
    pugi::xml_node r;
    for (pugi::xml_node c : doc.children()) {
      if (c.type() != pugi::node_element) continue;
      if (r) return fail(node_start(c), "a second root element");
      r = c;
    }
    ElemList got;
    if (!root(r, got)) return false;
    out.insert(out.end(), got.begin(), got.end());
    return true;
  }
};

}  // namespace

namespace {

// Larger than any list a person writes, small enough to hold at once.
constexpr off_t kConfigMax = off_t(16) << 20;

// Only a regular file is read, with its size known before anything is
// allocated for it; the read stops at the bound should the file grow.
bool read_config(const std::string &path, std::string &text, std::string &err) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer. The type is then tested
  // on the descriptor, so the file tested is the file read.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    err = path + ": cannot be read: " + path_reason(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0)
    err = path + ": cannot be read: " + path_reason(errno);
  else if (S_ISDIR(st.st_mode))
    err = path + ": cannot be read: " + path_reason(EISDIR);
  else if (!S_ISREG(st.st_mode))
    err = path + ": cannot be read: not a regular file";
  else if (st.st_size > kConfigMax)
    err = path + ": " + std::to_string(st.st_size) +
          " bytes, more than the 16 MiB a configuration file may hold";
  // err doubles as the failure flag and must be empty on entry: leftover text would skip the read
  // and return false.
  if (err.empty()) {
    text.resize(static_cast<size_t>(st.st_size));
    size_t n = 0;
    for (;;) {
      // A full buffer grows so that the next read can meet the end of the file. A 100-byte file
      // fills 100 bytes, grows to 4196, reads 0 and is cut back to 100. Growth stops one byte past
      // the limit, and filling that byte proves the file too large.
      if (n == text.size() && text.size() <= static_cast<size_t>(kConfigMax))
        text.resize(std::min(text.size() + 4096, static_cast<size_t>(kConfigMax) + 1));
      if (n == text.size()) break;
      const ssize_t got = read(fd, text.data() + n, text.size() - n);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) err = path + ": cannot be read: " + path_reason(errno);
      if (got <= 0) break;
      n += static_cast<size_t>(got);
    }
    text.resize(n);
    if (err.empty() && n > static_cast<size_t>(kConfigMax))
      err = path + ": grew past the 16 MiB a configuration file may hold while being read";
  }
  close(fd);
  return err.empty();
}

}  // namespace

bool xmlconf_load(const std::string &path, ElemList &out, std::string &err,
                  std::vector<std::string> *warns) {
  std::string text;
  if (!read_config(path, text, err)) return false;
  std::vector<std::string> found;
  // Warnings go to found first, so a file that fails midway adds none to the caller's list.
  Reader rd{path, text, err, warns ? &found : nullptr};
  if (!rd.document(out)) return false;
  if (warns) warns->insert(warns->end(), found.begin(), found.end());
  return true;
}

// The names "ssinv" and "elem" are free choices, as the reader looks at neither. pugixml escapes
// special characters in values when saving and decodes them when loading.
std::string xmlconf_text(const ElemList &l) {
  pugi::xml_document doc;
  pugi::xml_node r = doc.append_child("ssinv");
  for (const Elem &e : l) {
    pugi::xml_node n = r.append_child("elem");
    for (const Attr &a : e) n.append_attribute(a.name.c_str()) = a.value.c_str();
  }
  std::ostringstream ss;
  doc.save(ss, "  ");
  return ss.str();
}

}  // namespace ssinv_tool
