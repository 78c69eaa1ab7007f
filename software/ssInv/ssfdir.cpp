/*
** ssfdir.cpp: the include and exclude directories of the file scan. They
** arrive as free text and are brought, in place, into
** one canonical form (optional drive prefix, a leading "/" or, for
** excludes, "*" "/", no "//" or "/./", a trailing "/"); every scan steps by
** whole characters of the current LC_CTYPE locale, so that a separator
** byte inside a multibyte character is never taken for one. The file runs
** from the character helpers through the in-place edits and the two
** normalisers to the cover comparison and the drive selector.
*/
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "software/ssInv/ssfil_int.h"

namespace {

// An invalid or incomplete sequence counts as a one-byte character. Each
// character starts from the initial state in a state of the call's own
// (mblen's hidden one is shared by every thread).
size_t char_step(const char *s) {
  mbstate_t st{};
  size_t k = mbrlen(s, MB_CUR_MAX, &st);
  return k == 0 || k == static_cast<size_t>(-1) || k == static_cast<size_t>(-2)
             ? 1
             : k;
}

// Position of the first character c, or the string's length.
size_t find_char(const char *s, char c) {
  size_t i = 0;
  while (s[i] != '\0' && s[i] != c) i += char_step(s + i);
  return i;  // a character never holds a NUL: the walk ends on the terminator
}

void insert_byte(char *s, size_t at, char c) {
  memmove(s + at + 1, s + at, strlen(s + at) + 1);
  s[at] = c;
}

void delete_bytes(char *s, size_t at, size_t n) {
  memmove(s + at, s + at + n, strlen(s + at + n) + 1);
}

// A trailing "/*" loses its star; any other end gets a "/".
void close_with_slash(char *s) {
  for (size_t i = 0; s[i] != '\0'; i += char_step(s + i)) {
    if (s[i] == '/' && s[i + 1] == '*' && s[i + 2] == '\0') {
      s[i + 1] = '\0';
      return;
    }
  }
  insert_byte(s, strlen(s), '/');
}

// Deletes n bytes wherever the text at a character start begins with pat,
// testing the same position again after each deletion.
void delete_where(char *s, const char *pat, size_t n) {
  size_t plen = strlen(pat);
  for (size_t i = 0; s[i] != '\0';) {
    if (strncmp(s + i, pat, plen) == 0)
      delete_bytes(s, i, n);
    else
      i += char_step(s + i);
  }
}

void normalise(char *s, bool exclude) {
  size_t len = strlen(s);
  size_t slash = find_char(s, '/');
  size_t colon = find_char(s, ':');
  size_t star = exclude ? find_char(s, '*') : len;
  bool drive = colon < len && colon != 0 && colon < slash && colon < star;
  size_t pre = drive ? colon + 1 : 0;

  bool starred = exclude && s[pre] == '*' && s[pre + 1] == '/';
  if (!starred) insert_byte(s, pre, '/');
  close_with_slash(s);
  delete_where(s, "//", 1);
  delete_where(s, "/./", 2);
}

bool begins_with(const char *s, const char *prefix) {
  return strncmp(s, prefix, strlen(prefix)) == 0;
}

}  // namespace

int ssinv_inc_dir_valid(char *spec) {
  normalise(spec, false);
  return 1;
}

int ssinv_exc_dir_valid(char *spec) {
  normalise(spec, true);
  return 1;
}

// A starred text covers every path in which it occurs; a plain one covers
// the paths it begins, and never a starred one.
int ssinv_path_cmpr(const char *a, const char *b) {
  bool star_a = *a == '*';
  bool star_b = *b == '*';
  a += star_a;
  b += star_b;
  bool plain = !star_a && !star_b;
  if (strstr(a, b) != nullptr && (star_b || (plain && begins_with(a, b))))
    return -1;
  if (strstr(b, a) != nullptr && (star_a || (plain && begins_with(b, a))))
    return 1;
  return 0;
}

namespace {

// Whether the exclude pattern of y refuses every directory that x refuses.
bool exc_subsumes(const char *x, const char *y) {
  if (*y != '*') return strcmp(x, y) == 0;
  x += *x == '*';
  size_t lx = strlen(x), ly = strlen(y + 1);
  return lx >= ly && memcmp(x + lx - ly, y + 1, ly) == 0;
}

}  // namespace

// Excludes compile to patterns that refuse one directory (plain) or every
// directory with a given ending (starred), never a whole subtree; dropping
// /usr/ because / is excluded too would let an include of /usr walk it.
// So an exclude is redundant only where the other pattern refuses all it does.
int ssinv_exc_path_cmpr(const char *a, const char *b) {
  if (exc_subsumes(a, b)) return -1;
  if (exc_subsumes(b, a)) return 1;
  return 0;
}

char *ssinv_driv_cmpr(char *spec) {
  if (*spec == '/' || *spec == '*') return spec;
  // strncmp rather than memcmp: spec may be shorter than the prefix.
  if (strncmp(spec, fg->dlst.tbl[fg->dcur], fg->dlen) == 0)
    return spec + fg->dlen;
  return nullptr;
}
