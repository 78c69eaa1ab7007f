/*
** hostid.cpp: the sidecar's text, written and read back. Order: escaping,
** the writer, the reader's checks of a line, the reader, the time, JSON.
*/
#include "hostid.h"

#include <ctime>

#include "jsonout.h"

namespace ssinv_tool {

namespace {

// Turns a HostId into the sidecar's text and back, and into JSON. hostid_format writes the format
// line first, then the set values, then a line for each report, escaping values and names.
// hostid_parse reverses this under strict bounds: it checks a line's raw bytes, splits it at the
// first '=', and hands it to take_line, which unescapes the value and stores it. Writer and reader
// must change together: the keys in hostid_format and those in the fields table have to match, and
// a changed kFormat makes the reader refuse sidecars that carry the old one.
constexpr const char *kFormat = "1";

// Printable UTF-8 stays as it is, so that the file reads as text.
void escape(std::string_view v, std::string &out) {
  static constexpr char hex[] = "0123456789abcdef";
  const auto *p = reinterpret_cast<const unsigned char *>(v.data());
  for (size_t i = 0; i < v.size();) {
    const size_t len = utf8_length(p + i, v.size() - i);
    // Sequences longer than one byte are copied whole. A lone byte is copied only if it is
    // printable ASCII other than the backslash; the rest is escaped byte by byte, so a tab becomes
    // \x09. A value of 512 bytes grows to at most 2048, well inside kHostMaxLine.
    if (len > 1 || (len == 1 && p[i] >= 0x20 && p[i] != 0x7f && p[i] != '\\')) {
      out.append(v.substr(i, len));
      i += len;
      continue;
    }
    if (p[i] == '\\') {
      out += "\\\\";
    } else {
      out += "\\x";
      out += hex[p[i] >> 4];
      out += hex[p[i] & 15];
    }
    i++;
  }
}

// An empty value writes no line at all, because take_line refuses a known key without a value.
void put(std::string &out, const char *key, std::string_view v) {
  if (v.empty()) return;
  out += key;
  out += '=';
  escape(v, out);
  out += '\n';
}

}  // namespace

std::string hostid_format(const HostId &id) {
  std::string out = "format=";
  out += kFormat;
  out += '\n';
  put(out, "host_name", id.host_name);
  put(out, "machine_id", id.machine_id);
  put(out, "os_id", id.os_id);
  put(out, "os_version_id", id.os_version_id);
  put(out, "os_pretty_name", id.os_pretty_name);
  put(out, "scan_start", id.scan_start);
  put(out, "ssinv_version", id.version);
  // The lines above number at most 8, so 56 reports fit before hostid_parse would refuse the text
  // for its 64-line bound.
  for (const HostReport &r : id.reports) {
    out += "report=" + std::to_string(r.size) + ' ' + r.sha256 + ' ';
    escape(r.name, out);
    out += '\n';
  }
  return out;
}

namespace {

bool key_ok(std::string_view k) {
  if (k.empty() || k.size() > 32) return false;
  for (char c : k)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// Upper-case digits are read too, although escape() writes lower case.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The raw bytes are checked by the caller; only the escapes are read here.
bool unescape(std::string_view v, std::string &out, std::string &why) {
  out.clear();
  for (size_t i = 0; i < v.size(); i++) {
    if (v[i] != '\\') {
      out += v[i];
      continue;
    }
    if (i + 1 < v.size() && v[i + 1] == '\\') {
      out += '\\';
      i++;
      continue;
    }
    // Both digits must lie inside v: for "\x41" at the very end, i + 3 is the last index. A failed
    // first digit leaves lo at -1 as well, so the one test below covers each malformed form.
    const int hi = i + 3 < v.size() && v[i + 1] == 'x' ? hex_digit(v[i + 2]) : -1;
    const int lo = hi >= 0 ? hex_digit(v[i + 3]) : -1;
    if (lo < 0) return why = "a backslash that is not \\\\ or \\xHH", false;
    if (hi == 0 && lo == 0) return why = "an escaped NUL", false;
    out += static_cast<char>(hi << 4 | lo);
    // With the loop's own step this passes the four bytes of \xHH.
    i += 3;
  }
  return true;
}

// Works on the line before unescaping. Control bytes are therefore refused when raw but can still
// come in as \xHH, which is how the writer stores them.
bool line_bytes_ok(std::string_view line, std::string &why) {
  if (line.size() > kHostMaxLine)
    return why = "longer than " + std::to_string(kHostMaxLine) + " bytes", false;
  if (!utf8_valid(line)) return why = "not UTF-8", false;
  for (unsigned char c : line)
    if (c < 0x20 || c == 0x7f) return why = "a control byte", false;
  return true;
}

// At most 19 digits are taken, and 9999999999999999999 is below 2^64, so v cannot overflow. "0" is
// accepted but "007" is not, which leaves one spelling for each number.
bool digits_of(std::string_view s, uint64_t &v) {
  if (s.empty() || s.size() > 19 || (s.size() > 1 && s[0] == '0')) return false;
  v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

// "SIZE SHA256 NAME", NAME a base name.
bool report_of(std::string_view v, HostReport &r, std::string &why) {
  const size_t a = v.find(' ');
  // Only the first two blanks separate fields; the name is all that follows and may hold blanks
  // itself.
  const size_t b = a == std::string_view::npos ? a : v.find(' ', a + 1);
  if (b == std::string_view::npos) return why = "a report is \"SIZE SHA256 NAME\"", false;
  if (!digits_of(v.substr(0, a), r.size)) return why = "a report's size is not a number", false;
  r.sha256 = std::string(v.substr(a + 1, b - a - 1));
  bool hex = r.sha256.size() == 64;
  for (char c : r.sha256) hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  if (!hex) return why = "a report's SHA-256 is not 64 lower-case hex digits", false;
  if (!unescape(v.substr(b + 1), r.name, why)) return false;
  // Checked after unescaping, so that a slash written as \x2f is caught too. The name must stay
  // within the sidecar's folder.
  if (r.name.empty() || r.name == "." || r.name == ".." || r.name.find('/') != std::string::npos)
    return why = "a report's name is not a file name", false;
  return true;
}

// Compares the shape only: a 'd' in form stands for any digit and the other characters for
// themselves. Ranges are not checked, so a month of 99 passes.
bool time_ok(std::string_view t) {
  constexpr std::string_view form = "dddd-dd-ddTdd:dd:ddZ";
  if (t.size() != form.size()) return false;
  for (size_t i = 0; i < form.size(); i++)
    if (form[i] == 'd' ? t[i] < '0' || t[i] > '9' : t[i] != form[i]) return false;
  return true;
}

struct Field {
  const char *key;
  std::string HostId::*value;
};

// A field's index is its bit in take_line's seen mask, so the table must not outgrow the bits of
// an unsigned. os_codename is absent because the text does not carry it.
constexpr Field fields[] = {
    {"host_name", &HostId::host_name},
    {"machine_id", &HostId::machine_id},
    {"os_id", &HostId::os_id},
    {"os_version_id", &HostId::os_version_id},
    {"os_pretty_name", &HostId::os_pretty_name},
    {"scan_start", &HostId::scan_start},
    {"ssinv_version", &HostId::version},
};

// One line after the first. seen: the fields already given.
bool take_line(std::string_view key, std::string_view raw, HostId &id, unsigned &seen,
               std::string &why) {
  if (key == "report") {
    HostReport r;
    if (!report_of(raw, r, why)) return false;
    // Names must be unique, since hostid_beside decides on the first entry that matches. The line
    // bound keeps this pairwise search short.
    for (const HostReport &o : id.reports)
      if (o.name == r.name) return why = "report \"" + r.name + "\" listed twice", false;
    id.reports.push_back(std::move(r));
    return true;
  }
  for (size_t i = 0; i < std::size(fields); i++) {
    if (key != fields[i].key) continue;
    if (seen & (1u << i)) return why = "key \"" + std::string(key) + "\" given twice", false;
    seen |= 1u << i;
    std::string &v = id.*fields[i].value;
    if (!unescape(raw, v, why)) return false;
    if (v.empty()) return why = "key \"" + std::string(key) + "\" without a value", false;
    if (key == "scan_start" && !time_ok(v))
      return why = "scan_start is not YYYY-MM-DDTHH:MM:SSZ", false;
    return true;
  }
  // An unknown key is accepted without being stored or checked for repetition; its value is not
  // even unescaped.
  return true;
}

}  // namespace

bool hostid_parse(std::string_view text, HostId &id, std::string &err) {
  id = HostId{};
  if (text.size() > kHostMaxBytes)
    return err = "larger than " + std::to_string(kHostMaxBytes) + " bytes", false;
  // The required last newline shows a text that was cut off, and it guarantees that find() below
  // hits a newline for each line.
  if (text.empty() || text.back() != '\n') return err = "incomplete: no last newline", false;
  unsigned seen = 0;
  size_t n = 0;
  for (size_t at = 0; at < text.size(); n++) {
    const size_t nl = text.find('\n', at);
    const std::string_view line = text.substr(at, nl - at);
    at = nl + 1;
    std::string why;
    const std::string where = "line " + std::to_string(n + 1) + ": ";
    if (n >= kHostMaxLines)
      return err = where + "more than " + std::to_string(kHostMaxLines) + " lines", false;
    if (!line_bytes_ok(line, why)) return err = where + why, false;
    const size_t eq = line.find('=');
    const std::string_view key = line.substr(0, eq);
    // An empty line has no '=' and is refused here, so blank lines are not allowed between
    // entries.
    if (eq == std::string_view::npos || !key_ok(key))
      return err = where + "not key=value with a key of a-z, 0-9 and _", false;
    const std::string_view raw = line.substr(eq + 1);
    // The first line must be exactly the format line, so no other key is interpreted under an
    // unknown format.
    if (n == 0 && (key != "format" || raw != kFormat))
      return err = where + "not \"format=1\"", false;
    if (n > 0 && !take_line(key, raw, id, seen, why)) return err = where + why, false;
  }
  return true;
}

// Returns an empty text when the time cannot be converted; put() then leaves scan_start out.
std::string hostid_now() {
  const time_t now = time(nullptr);
  struct tm t {};
  char buf[32];
  if (!gmtime_r(&now, &t) || strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &t) == 0) return "";
  return buf;
}

std::string hostid_json(const HostId &id) {
  auto field = [](std::string &o, const char *key, const std::string &v) {
    if (v.empty()) return;
    // The object starts as "{", so a size above 1 means that a member is already there and needs a
    // comma.
    if (o.size() > 1) o += ',';
    o += json_quote(key);
    o += ':';
    o += json_quote(v);
  };
  std::string o(1, '{');
  field(o, "name", id.host_name);
  field(o, "machine_id", id.machine_id);
  // The "os" object appears only if it would have a member. os_codename does not count, as it is
  // not part of the JSON.
  if (!id.os_id.empty() || !id.os_version_id.empty() || !id.os_pretty_name.empty()) {
    std::string os(1, '{');
    field(os, "id", id.os_id);
    field(os, "version_id", id.os_version_id);
    field(os, "pretty_name", id.os_pretty_name);
    os += '}';
    if (o.size() > 1) o += ',';
    o += "\"os\":";
    o += os;
  }
  field(o, "scan_start", id.scan_start);
  o += '}';
  return o;
}

}  // namespace ssinv_tool
