/*
** purl.cpp: package URLs and SBOM text. Order: encoding, the two types,
** text.
*/
#include "purl.h"

#include "jsonout.h"

namespace ssinv_tool {

namespace {

// Builds package URLs for deb and rpm packages and makes arbitrary bytes fit for a text field.
// purl_deb and purl_rpm share one path: head writes the type, namespace and name, the version
// follows, and qualify appends the qualifiers, with each variable piece passed through
// purl_encode. text_utf8 stands apart and only shares the hex digits.
constexpr char kHex[] = "0123456789ABCDEF";

// package-url's allowed set, and the colon, which it never encodes.
bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '.' || c == '-' || c == '_' || c == '~' || c == ':';
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// Qualifiers in the order of their keys, as package-url sorts them;
// an empty value is left out with its key.
void qualify(std::string &purl, std::string_view key, std::string_view value, bool &first) {
  // Returning before first is changed lets the next value that is present still open the list with
  // '?'.
  if (value.empty()) return;
  purl += first ? '?' : '&';
  first = false;
  purl.append(key);
  purl += '=';
  purl += purl_encode(value);
}

std::string head(std::string_view type, const PurlDistro &d, std::string_view name) {
  std::string p = "pkg:";
  p.append(type);
  p += '/';
  if (!d.id.empty()) p += purl_encode(lower(d.id)) + "/";
  return p + purl_encode(name);
}

}  // namespace

std::string purl_encode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // The unsigned type keeps c >> 4 within 0 to 15 for bytes above 127; a '+' (0x2B) gives digits 2
  // and 11, so %2B.
  for (unsigned char c : s) {
    if (unreserved(c)) {
      out += char(c);
      continue;
    }
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string purl_deb(const PurlDistro &d, std::string_view name, std::string_view version,
                     std::string_view arch) {
  // The name is lower-cased here, while purl_rpm keeps its case.
  std::string p = head("deb", d, lower(name));
  if (!version.empty()) p.append(1, '@').append(purl_encode(version));
  bool first = true;
  qualify(p, "arch", arch, first);
  qualify(p, "distro", d.distro, first);
  return p;
}

std::string purl_rpm(const PurlDistro &d, std::string_view name, std::string_view version,
                     std::string_view release, std::string_view epoch, std::string_view arch) {
  std::string p = head("rpm", d, name);
  std::string vr(version);
  if (!release.empty()) vr.append(1, '-').append(release);
  if (!vr.empty()) p.append(1, '@').append(purl_encode(vr));
  bool first = true;
  // The calls follow the alphabetical order of the keys, which qualify does not sort itself.
  qualify(p, "arch", arch, first);
  qualify(p, "distro", d.distro, first);
  qualify(p, "epoch", epoch, first);
  return p;
}

std::string text_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto *p = reinterpret_cast<const unsigned char *>(s.data());
  size_t i = 0;
  while (i < s.size()) {
    size_t n = utf8_length(p + i, s.size() - i);
    if (n > 0) {
      out.append(s.substr(i, n));
      i += n;
      continue;
    }
    out += "\\x";
    // Setting bit 0x20 turns 'A' (0x41) into 'a' (0x61) and leaves digits unchanged, since they
    // already have it. Byte 0xFF thus becomes \xff.
    out += char(kHex[p[i] >> 4] | 0x20);
    out += char(kHex[p[i] & 15] | 0x20);
    // Only one byte is passed over, so a well-formed character right after a bad byte is still
    // found.
    i++;
  }
  return out;
}

}  // namespace ssinv_tool
