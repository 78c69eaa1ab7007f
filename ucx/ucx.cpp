/*
** ucx.cpp: our code-set services. A code-set object holds the name of a
** code set and, unless it is UTF-8, an iconv conversion from it to UTF-8.
** One object is the default; conversions with a null object use it, and it
** is made from the current LC_CTYPE code set when first needed. An iconv
** descriptor keeps the state of its conversion, so a conversion takes one
** of the object's spare descriptors (or opens its own) and gives it back:
** threads converting at once never share one. Order: object helpers, the
** default, then conversion.
*/
#include "ucx/ucx.h"

#include <ctype.h>
#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>

namespace {

/* More than the threads of one run: the workers at most and the caller. */
constexpr int kSpares = 80;
const iconv_t kNoCd = reinterpret_cast<iconv_t>(-1);

}  // namespace

struct ucx_cs {
  char name[64];
  bool utf8;
  std::atomic<iconv_t> spare[kSpares];
};

namespace {

ucx_cs *def_cs;

/* A descriptor for this thread alone: a spare one, or a new one. */
iconv_t cd_take(ucx_cs *cs) {
  for (auto &s : cs->spare) {
    if (s.load(std::memory_order_relaxed) == kNoCd) continue;
    iconv_t cd = s.exchange(kNoCd, std::memory_order_acquire);
    if (cd != kNoCd) return cd;
  }
  return iconv_open("UTF-8", cs->name);
}

/* Kept as a spare while there is room. */
void cd_give(ucx_cs *cs, iconv_t cd) {
  for (auto &s : cs->spare) {
    iconv_t none = kNoCd;
    if (s.compare_exchange_strong(none, cd, std::memory_order_release,
                                  std::memory_order_relaxed))
      return;
  }
  iconv_close(cd);
}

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
  for (auto &s : cs->spare) s.store(kNoCd, std::memory_order_relaxed);
  if (!cs->utf8) {
    iconv_t cd = iconv_open("UTF-8", name);
    if (cd == kNoCd) {
      delete cs;
      return nullptr;
    }
    cs->spare[0].store(cd, std::memory_order_relaxed);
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
  for (auto &s : cs->spare)
    if (s.load(std::memory_order_relaxed) != kNoCd) iconv_close(s.load());
  delete cs;
  return 0;
}

int ucx_uninit() { return ucx_cs_free(def_cs); }

int ucx_to_utf8(ucx_cs *cs, const char *src, int srclen, char *dst, int cap) {
  if (src == nullptr || dst == nullptr || cap <= 0) return 0;
  size_t len = srclen < 0 ? strlen(src) : static_cast<size_t>(srclen);
  if (cs == nullptr) cs = default_cs();
  if (cs == nullptr || cs->utf8) return copy_through(src, len, dst, cap);

  iconv_t cd = cd_take(cs);
  if (cd == kNoCd) return copy_through(src, len, dst, cap);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char *in = const_cast<char *>(src);
  char *out = dst;
  size_t inleft = len, outleft = static_cast<size_t>(cap);
  bool ok = iconv(cd, &in, &inleft, &out, &outleft) != static_cast<size_t>(-1) &&
            iconv(cd, nullptr, nullptr, &out, &outleft) !=
                static_cast<size_t>(-1);
  cd_give(cs, cd);
  if (!ok) return copy_through(src, len, dst, cap);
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
