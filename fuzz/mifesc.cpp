// mifesc.cpp: MIF value escaping in the "C" locale and in a UTF-8 locale
// (first input byte). The output buffer is exactly 4 bytes per input byte
// plus one. Unescaping the output must give the input back, the output
// must hold no control byte and no unescaped double quote, and its length
// must be the input's plus 1 per quote or backslash and 3 per control byte.
#include <locale.h>
#include <string.h>

#include "fuzzutil.h"
#include "software/ssInv/ssio_int.h"

namespace {

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Undoes the escapes; false when the text holds a sequence that escaping
// never writes.
bool unescape(const char *s, std::string *out) {
  for (; *s != '\0'; s++) {
    unsigned char c = static_cast<unsigned char>(*s);
    if (c == '"' || (c >= 0x01 && c <= 0x1f)) return false;
    if (c != '\\') {
      out->push_back(*s);
      continue;
    }
    s++;
    if (*s == '\\' || *s == '"') {
      out->push_back(*s);
    } else if (*s == 'x' && hexval(s[1]) >= 0 && hexval(s[2]) >= 0) {
      int v = hexval(s[1]) * 16 + hexval(s[2]);
      if (v < 0x01 || v > 0x1f) return false;
      out->push_back(static_cast<char>(v));
      s += 2;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  const char *loc = (in.byte() & 1) ? "C.UTF-8" : "C";
  FUZZ_CHECK(setlocale(LC_CTYPE, loc) != nullptr);
  std::string src = in.text();
  size_t cap = 4 * src.size() + 1;
  char *dst = static_cast<char *>(malloc(cap));
  FUZZ_CHECK(ssio_esc_fixn(dst, src.c_str()) == dst);
  size_t n = strnlen(dst, cap);
  FUZZ_CHECK(n < cap);
  size_t want = src.size();
  for (unsigned char c : src) want += c == '"' || c == '\\' ? 1 : c <= 0x1f ? 3 : 0;
  FUZZ_CHECK(n == want);
  std::string back;
  FUZZ_CHECK(unescape(dst, &back));
  FUZZ_CHECK(back == src);
  free(dst);
  setlocale(LC_CTYPE, "C");
  return 0;
}
