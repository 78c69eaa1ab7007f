/*
** trim.cpp: tidying of one value of the package query. The query's format
** puts a blank before every value so that empty values keep their places
** when the record is split; this routine takes those blanks (and any other
** surrounding blanks, tabs and newlines) off again, in place. One function.
*/
#include <string.h>

#include "ssinv/ssgen.h"

namespace {

constexpr bool trim_is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

}  // namespace

extern "C" char *ssgen_trim(char *text) {
  if (text == nullptr) return nullptr;
  size_t lead = 0;
  while (trim_is_space(text[lead])) lead++;
  size_t len = strlen(text + lead);
  memmove(text, text + lead, len + 1);
  while (len > 0 && trim_is_space(text[len - 1])) len--;
  text[len] = '\0';
  return text;
}
