/*
** suggest.h: the name probably meant when a mistyped one is not known:
** element names, options and sub-commands all ask the same rule.
*/
#ifndef SSINV_TOOL_SUGGEST_H
#define SSINV_TOOL_SUGGEST_H

#include <string>
#include <string_view>
#include <vector>

namespace ssinv_tool {

/* The name of names closest to word (letters compared without case), or
** "" when none is a slip of a few keys away. */
std::string suggest_name(std::string_view word, const std::vector<std::string> &names);

}  // namespace ssinv_tool

#endif
