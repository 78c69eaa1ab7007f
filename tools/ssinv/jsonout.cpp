/*
** jsonout.cpp: JSON values for byte strings. Order: UTF-8 measuring,
** base64, quoting, integers.
*/
#include "jsonout.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace ssinv_tool {

// Turns byte strings into JSON text, choosing the form from the content. json_quote first runs
// utf8_valid, which steps through the text by the lengths utf8_length returns; a single 0 sends
// the whole string through base64 instead of the escaping loop. json_integer passes its digits on
// bare only when integer_fits accepts them and they are spelled as JSON allows, and otherwise
// falls back on json_quote. utf8_length reads p[0] before it looks at n, so its caller must have
// at least one byte left.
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
  // The length test comes first, so p[1] is not read when the sequence is cut short.
  if (n < len || p[1] < lo || p[1] > hi) return 0;
  for (size_t i = 2; i < len; i++)
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  return len;
}

bool utf8_valid(std::string_view s) {
  const auto *p = reinterpret_cast<const unsigned char *>(s.data());
  for (size_t i = 0, len; i < s.size(); i += len)
    if ((len = utf8_length(p + i, s.size() - i)) == 0) return false;
  return true;
}

std::string base64(std::string_view bytes) {
  static constexpr char digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    unsigned v = p[i] << 16;
    if (n > 1) v |= p[i + 1] << 8;
    if (n > 2) v |= p[i + 2];
    // n input bytes give n + 1 digits and the rest is padding: the single byte "M" (0x4D) makes v
    // 0x4D0000, hence "TQ==".
    for (size_t k = 0; k < 4; k++) out += k <= n ? digits[(v >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

std::string json_quote(std::string_view text) {
  if (!utf8_valid(text)) {
    std::string out = "{\"base64\":\"";
    out += base64(text);
    out += "\"}";
    return out;
  }
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char esc[8];
      snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

bool integer_fits(const std::string &digits, long long &value) {
  char *end = nullptr;
  errno = 0;
  value = strtoll(digits.c_str(), &end, 10);
  // strtoll reports overflow only through errno, and an empty string would pass the end test, so
  // each needs its own check.
  return !digits.empty() && errno == 0 && *end == '\0';
}

std::string json_integer(const std::string &digits) {
  const size_t lead = digits.starts_with('-') ? 1 : 0;
  // A leading zero is allowed only as the sole digit: "0" and "-0" stay numbers, while "-07" and a
  // bare "-" become strings.
  const bool plain = digits.size() > lead && (digits[lead] != '0' || digits.size() == lead + 1);
  long long v;
  return plain && integer_fits(digits, v) ? digits : json_quote(digits);
}

}  // namespace ssinv_tool
