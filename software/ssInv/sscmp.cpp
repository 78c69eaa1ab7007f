/*
** sscmp.cpp: compiled name patterns. A pattern's kind (exact, begins-with,
** ends-with, contains) is decided once, when it is compiled, and kept as
** its match function, so that every test during a walk is a single string
** operation. The file holds the four match functions first, then the
** compilation, the release and the comparison of two patterns.
*/
#include "ssinv/sscmp.h"

#include <string.h>

#include "common/sys/sssys.h"
#include "software/ssInv/sscmp_int.h"

int ssinv_comp_match_exact(const ssinv_comp *p, const char *text, uint32_t) {
  return strcmp(text, p->str) == 0;
}

int ssinv_comp_match_bwith(const ssinv_comp *p, const char *text, uint32_t) {
  return strncmp(text, p->str, p->len) == 0;
}

// The caller knows the text's length, so the tail is found without
// measuring the text again.
int ssinv_comp_match_ewith(const ssinv_comp *p, const char *text,
                           uint32_t len) {
  return len >= p->len && memcmp(text + (len - p->len), p->str, p->len) == 0;
}

int ssinv_comp_match_contn(const ssinv_comp *p, const char *text, uint32_t) {
  return strstr(text, p->str) != nullptr;
}

extern "C" ssinv_comp *ssinv_comp_init(ssinv_comp *p, const char *text) {
  p->match = ssinv_comp_match_exact;
  size_t n = strlen(text);
  p->len = 0;
  p->str = (char *)ss_sys.malloc(n + 1);
  if (p->str == nullptr) return nullptr;
  memcpy(p->str, text, n + 1);
  p->len = (uint32_t)n;
  if (p->len == 0) return p;

  // The trailing star is noted before the leading one is removed, so that
  // a lone "*" stays an ends-with pattern for the empty text.
  bool tail = p->str[p->len - 1] == '*';
  if (p->str[0] == '*') {
    memmove(p->str, p->str + 1, p->len);
    p->len--;
    p->match = ssinv_comp_match_ewith;
  }
  if (tail && p->len != 0) {
    p->str[--p->len] = '\0';
    p->match = p->match == ssinv_comp_match_exact ? ssinv_comp_match_bwith
                                                  : ssinv_comp_match_contn;
  }
  return p;
}

extern "C" void ssinv_comp_rstr(ssinv_comp *p) {
  if (p->str == nullptr) return;
  ss_sys.free(p->str);
  p->str = nullptr;
  p->len = 0;
}

extern "C" int ssinv_comp_cmpr(const ssinv_comp *a, const ssinv_comp *b) {
  if (b->match(b, a->str, a->len)) return -1;
  if (a->match(a, b->str, b->len)) return 1;
  return 0;
}
