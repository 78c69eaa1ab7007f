/*
** ucx.cpp: our code-set services. A code-set object holds the name of a
** code set and, unless it is UTF-8, an iconv conversion from it to UTF-8.
** One object is the default; conversions with a null object use it, and it
** is made from the current LC_CTYPE code set when first needed. Order:
** object helpers, the default, then conversion.
*/
#include "ucx/ucx.h"

#include <ctype.h>
#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <stdlib.h>
#include <string.h>

#include <new>

struct ucx_cs {
  char name[64];
  bool utf8;
  iconv_t cd;
};

namespace {

ucx_cs *def_cs;

/* "UTF-8", "utf8", "UTF_8" and the like all name UTF-8. */
bool names_utf8(const char *name) {
  char folded[8];
  size_t n = 0;
  for (const char *p = name; *p != '\0'; p++) {
    if (*p == '-' || *p == '_') continue;
    if (n == sizeof folded - 1) return false;
    folded[n++] = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
  }
  folded[n] = '\0';
  return strcmp(folded, "utf8") == 0;
}

ucx_cs *default_cs() {
  if (def_cs == nullptr) def_cs = ucx_cs_new(nl_langinfo(CODESET));
  return def_cs;
}

/* Copies what fits: a text we cannot convert must still give the same
** bytes every time, so that identifiers computed from it stay stable. */
int copy_through(const char *src, size_t len, char *dst, int cap) {
  size_t n = len < static_cast<size_t>(cap) ? len : static_cast<size_t>(cap);
  memcpy(dst, src, n);
  return static_cast<int>(n);
}

}  // namespace

int ucx_os_cs_name(char *buf, int cap) {
  const char *name = nl_langinfo(CODESET);
  if (buf == nullptr || name == nullptr || cap <= 0) return 1;
  size_t len = strlen(name);
  if (len == 0 || len >= static_cast<size_t>(cap)) return 1;
  memcpy(buf, name, len + 1);
  return 0;
}

ucx_cs *ucx_cs_new(const char *name) {
  if (name == nullptr || strlen(name) >= sizeof(ucx_cs::name)) return nullptr;
  ucx_cs *cs = new (std::nothrow) ucx_cs;
  if (cs == nullptr) return nullptr;
  strcpy(cs->name, name);
  cs->utf8 = names_utf8(name);
  cs->cd = reinterpret_cast<iconv_t>(-1);
  if (!cs->utf8) {
    cs->cd = iconv_open("UTF-8", name);
    if (cs->cd == reinterpret_cast<iconv_t>(-1)) {
      delete cs;
      return nullptr;
    }
  }
  return cs;
}

ucx_cs *ucx_get_def_cs() { return default_cs(); }

int ucx_set_def_cs(ucx_cs *cs) {
  if (cs == nullptr) return 1;
  def_cs = cs;
  return 0;
}

int ucx_cs_free(ucx_cs *cs) {
  if (cs == nullptr) return 0;
  if (cs == def_cs) def_cs = nullptr;
  if (!cs->utf8) iconv_close(cs->cd);
  delete cs;
  return 0;
}

int ucx_uninit() { return ucx_cs_free(def_cs); }

int ucx_to_utf8(ucx_cs *cs, const char *src, int srclen, char *dst, int cap) {
  if (src == nullptr || dst == nullptr || cap <= 0) return 0;
  size_t len = srclen < 0 ? strlen(src) : static_cast<size_t>(srclen);
  if (cs == nullptr) cs = default_cs();
  if (cs == nullptr || cs->utf8) return copy_through(src, len, dst, cap);

  iconv(cs->cd, nullptr, nullptr, nullptr, nullptr);
  char *in = const_cast<char *>(src);
  char *out = dst;
  size_t inleft = len, outleft = static_cast<size_t>(cap);
  if (iconv(cs->cd, &in, &inleft, &out, &outleft) == static_cast<size_t>(-1) ||
      iconv(cs->cd, nullptr, nullptr, &out, &outleft) ==
          static_cast<size_t>(-1))
    return copy_through(src, len, dst, cap);
  return static_cast<int>(out - dst);
}

const ucx_sys_table ucx_sys_default = {
    .os_cs_name = ucx_os_cs_name,
    .cs_new = ucx_cs_new,
    .get_def_cs = ucx_get_def_cs,
    .set_def_cs = ucx_set_def_cs,
    .cs_free = ucx_cs_free,
    .uninit = ucx_uninit,
};

ucx_sys_table ucx_sys = ucx_sys_default;

void ucx_sys_reset() { ucx_sys = ucx_sys_default; }
