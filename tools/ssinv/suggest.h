/*
** suggest.h: the name probably meant when a mistyped one is not known:
** element names, options and sub-commands all ask the same rule; and the
** value of a sub-command's option, taken or refused the same way.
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

/* A sub-command's option args[*i] that takes a value, put into slot (null
** for an option the sub-command does not know) and *i moved past it: ""
** when taken, else what was wrong, with the nearest of names. */
std::string take_option_value(const std::vector<std::string> &args, size_t *i,
                              std::string *slot, const std::vector<std::string> &names);

}  // namespace ssinv_tool

#endif
