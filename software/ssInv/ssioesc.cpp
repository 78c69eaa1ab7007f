/*
** ssioesc.cpp: escaping of MIF string values. A value is copied character
** by character of the current LC_CTYPE locale so that a multibyte
** character is never split; a backslash, a double quote and the control
** bytes 0x01-0x1F become escape sequences. The file holds the one-byte
** encoder first, then the bounded copy, then the unbounded entry.
*/
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <cstddef>

#include "software/ssInv/ssio_int.h"

namespace {

// A backslash or a double quote: written after a backslash.
bool quoted(unsigned char b) { return b == 0x5C || b == 0x22; }
// A control byte: written as \xHH.
bool control(unsigned char b) { return b >= 0x01 && b <= 0x1F; }

// Writes the escape for the one-byte character b, or nothing when b needs
// none; returns the number of bytes written.
size_t esc_byte(char *out, unsigned char b) {
  static constexpr char hex[] = "0123456789abcdef";
  if (quoted(b)) {
    out[0] = '\\';
    out[1] = static_cast<char>(b);
    return 2;
  }
  if (control(b)) {
    out[0] = '\\';
    out[1] = 'x';
    out[2] = hex[b >> 4];
    out[3] = hex[b & 0x0F];
    return 4;
  }
  return 0;
}

// Length of the character at s: 0 at the terminator, and an invalid or
// incomplete sequence counts as one byte. Each character starts from the
// initial state, as mblen's did, but in a state of the call's own: mblen's
// hidden one is shared by every thread.
size_t char_len(const char *s, size_t mb_max) {
  unsigned char b = static_cast<unsigned char>(*s);
  // Every locale encoding the C library supports is a superset of ASCII
  // whose multibyte characters start with a byte of 0x80 or more, so an
  // ASCII byte at a character start is a character of its own; mbrlen for
  // each of them costs a fifth of a scan.
  if (mb_max == 1 || b < 0x80) return b != 0 ? 1 : 0;
  mbstate_t st{};
  size_t n = mbrlen(s, mb_max, &st);
  return n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) ? 1 : n;
}

// An ASCII byte that needs no escape: most of every path.
bool plain(unsigned char b) {
  return b != 0 && b < 0x80 && !quoted(b) && !control(b);
}

}  // namespace

char *ssio_esc_fixn_lim(char *dst, const char *src, size_t lim) {
  const size_t mb_max = MB_CUR_MAX;
  char *out = dst;
  size_t used = 0;
  for (;;) {
    // A run of plain bytes is copied as one: a byte at a time, the copy
    // showed in the profile of every scan.
    size_t k = 0;
    while (k < lim - used && plain(static_cast<unsigned char>(src[k]))) k++;
    memcpy(out, src, k);
    out += k;
    src += k;
    used += k;
    size_t n = char_len(src, mb_max);
    if (n == 0 || n > lim - used) break;
    size_t w = esc_byte(out, static_cast<unsigned char>(*src));
    if (w == 0) {
      memcpy(out, src, n);
      w = n;
    }
    out += w;
    src += n;
    used += n;
  }
  *out = '\0';
  return dst;
}

char *ssio_esc_fixn(char *dst, const char *src) {
  return ssio_esc_fixn_lim(dst, src, static_cast<size_t>(-1));
}
