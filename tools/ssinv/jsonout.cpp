/*
** jsonout.cpp: JSON string literals. Order: UTF-8 measuring, quoting.
*/
#include "jsonout.h"

#include <cstdio>

namespace ssinv_tool {

size_t utf8_length(const unsigned char *p, size_t n) {
  const unsigned char c = p[0];
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF; /* range of the second byte */
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF)
    len = 2;
  else if (c >= 0xE0 && c <= 0xEF)
    len = 3;
  else if (c >= 0xF0 && c <= 0xF4)
    len = 4;
  else
    return 0;
  if (c == 0xE0) lo = 0xA0; /* no overlong forms */
  if (c == 0xED) hi = 0x9F; /* no surrogates */
  if (c == 0xF0) lo = 0x90;
  if (c == 0xF4) hi = 0x8F; /* nothing above U+10FFFF */
  if (n < len || p[1] < lo || p[1] > hi) return 0;
  for (size_t i = 2; i < len; i++)
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  return len;
}

std::string json_quote(const std::string &text) {
  std::string out = "\"";
  const auto *p = reinterpret_cast<const unsigned char *>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    const size_t len = utf8_length(p + i, n - i);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || len == 0) {
      char esc[8];
      snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out.append(reinterpret_cast<const char *>(p + i), len);
      i += len;
      continue;
    }
    i++;
  }
  return out + "\"";
}

}  // namespace ssinv_tool
