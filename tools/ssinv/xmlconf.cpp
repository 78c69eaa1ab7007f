/*
** xmlconf.cpp: reading and writing the command's XML configuration file
** with pugixml. Order: position helper, reading (file, document, one
** element), writing.
*/
#include "xmlconf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <sstream>

#include <pugixml.hpp>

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
  if (res.status == pugi::status_end_element_mismatch)
    return "an end tag does not match its start tag, or an element is not closed";
  return res.description();
}

struct Reader {
  const std::string &path;
  const std::string &text;
  std::string &err;

  bool fail(ptrdiff_t offset, const std::string &what) {
    if (offset < 0) offset = 0;
    // Point at the text itself, not at the white space before it.
    while (static_cast<size_t>(offset) < text.size() && isspace(static_cast<unsigned char>(text[offset])))
      offset++;
    auto [line, col] = xmlconf_position(text, offset);
    err = path + ":" + std::to_string(line) + ":" + std::to_string(col) +
          ": " + what;
    return false;
  }

  // A configuration element holds attributes only: nested elements or text
  // would be silently lost, so they are refused.
  bool element(pugi::xml_node n, ElemList &out) {
    for (pugi::xml_node c : n.children())
      if (c.type() == pugi::node_element || c.type() == pugi::node_pcdata ||
          c.type() == pugi::node_cdata)
        return fail(node_start(c),
                    "element <" + std::string(n.name()) +
                        "> may hold attributes only");
    Elem e;
    for (pugi::xml_attribute a : n.attributes())
      e.push_back({a.name(), a.value()});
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

  bool document(ElemList &out) {
    pugi::xml_document doc;
    pugi::xml_parse_result res =
        doc.load_buffer(text.data(), text.size(), pugi::parse_default);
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

// Opened without waiting and read only when it is a regular file of a size
// the library would also read as a list, so that a FIFO or a device named
// as configuration cannot hold the command.
constexpr off_t kConfigMax = off_t(256) << 20;

bool read_config(const std::string &path, std::string &text, std::string &err) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    err = path + ": cannot be read: " + strerror(errno);
    return false;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (!ok)
    err = path + ": cannot be read: " + strerror(errno);
  else if (!S_ISREG(st.st_mode))
    err = path + ": not a regular file", ok = false;
  else if (st.st_size > kConfigMax)
    err = path + ": larger than 256 MiB", ok = false;
  if (ok) {
    text.resize(static_cast<size_t>(st.st_size));
    size_t n = 0;
    while (n < text.size()) {
      const ssize_t got = read(fd, text.data() + n, text.size() - n);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      n += static_cast<size_t>(got);
    }
    text.resize(n);
    if (n != static_cast<size_t>(st.st_size))
      err = path + ": cannot be read", ok = false;
  }
  close(fd);
  return ok;
}

}  // namespace

bool xmlconf_load(const std::string &path, ElemList &out, std::string &err) {
  std::string text;
  if (!read_config(path, text, err)) return false;
  Reader rd{path, text, err};
  return rd.document(out);
}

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
