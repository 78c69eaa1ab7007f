/*
** termtext.cpp: terminal-safe text. Order: the controls, escaping.
*/
#include "termtext.h"

#include "jsonout.h"

namespace ssinv_tool {

namespace {

// UTF-8 forms of U+0080-U+009F (C1) and of the bidirectional controls:
// U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069.
bool control_char(const unsigned char *p, size_t len) {
  if (len == 2) return (p[0] == 0xC2 && p[1] <= 0x9F) || (p[0] == 0xD8 && p[1] == 0x9C);
  if (len != 3 || p[0] != 0xE2) return false;
  if (p[1] == 0x80) return p[2] == 0x8E || p[2] == 0x8F || (p[2] >= 0xAA && p[2] <= 0xAE);
  return p[1] == 0x81 && p[2] >= 0xA6 && p[2] <= 0xA9;
}

}  // namespace

size_t term_unsafe(const unsigned char *p, size_t n) {
  // Reads p[0] before looking at n, so n must be at least 1. Tab and newline count as controls
  // too, which keeps escaped text on one line.
  if (p[0] < 0x20 || p[0] == 0x7F) return 1;
  const size_t len = utf8_length(p, n);
  if (len == 0) return 1;
  return control_char(p, len) ? len : 0;
}

std::string term_text(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  const auto *p = reinterpret_cast<const unsigned char *>(s.data());
  for (size_t i = 0; i < s.size();) {
    // A result of 0 implies that utf8_length found a whole character, so len below is at least 1
    // and the loop always moves on.
    const size_t bad = term_unsafe(p + i, s.size() - i);
    if (bad == 0) {
      const size_t len = utf8_length(p + i, s.size() - i);
      out.append(s.substr(i, len));
      i += len;
      continue;
    }
    // Each byte is written by itself: U+0085, the bytes C2 85, becomes \xc2\x85. The output is
    // printable ASCII and a backslash is not escaped, so a second pass changes nothing.
    for (size_t k = 0; k < bad; k++, i++) {
      out += "\\x";
      out += hex[p[i] >> 4];
      out += hex[p[i] & 15];
    }
  }
  return out;
}

void term_say(std::string_view line) { fprintf(stderr, "ssinv: %s\n", term_text(line).c_str()); }

}  // namespace ssinv_tool
