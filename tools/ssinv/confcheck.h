/*
** confcheck.h: mistakes in a configuration element that the library would
** pass over in silence (it ignores what it does not know), told as
** warnings with the place they stand and, where one is close, the name
** that was probably meant. Every rule is asked of the library's published
** vocabulary, so the warnings follow the library as it grows.
*/
#ifndef SSINV_TOOL_CONFCHECK_H
#define SSINV_TOOL_CONFCHECK_H

#include <string>
#include <vector>

#include "elems.h"

namespace ssinv_tool {

/* Where an element and each of its attributes stand, as message prefixes
** ("FILE:LINE:COLUMN" or "--elem 'TEXT'"); attrs may be shorter than the
** element, the element's place then stands for the rest. */
struct ElemSite {
  std::string elem;
  std::vector<std::string> attrs;
};

/* Appends one "PLACE: warning: ..." line per mistake in e. A relative path
** is told too, since a list's paths are taken as written. */
void confcheck_elem(const Elem &e, const ElemSite &at, std::vector<std::string> &warns);

/* The known element name closest to name, or "" when none is close. */
std::string confcheck_suggest(const std::string &name);

}  // namespace ssinv_tool

#endif
