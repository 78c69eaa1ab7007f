/*
** pkgsrc.h: which package source the command names for the native scan,
** and what it tells of a package scan that found none or failed. The
** choice is the library's (ssinv_natv_pick): the command only asks.
*/
#ifndef SSINV_TOOL_PKGSRC_H
#define SSINV_TOOL_PKGSRC_H

#include <cstdint>
#include <string>

namespace ssinv_tool {

/* The source for "rpm", "dpkg" or "auto" with root ("" for this system):
** "rpm" or "dpkg" when the library finds that program and a database (for
** auto: dpkg only when its database lists an installed package), "" when
** none, with the words for why in *why unless null. */
std::string pkgsrc_pick(const std::string &want, const std::string &root,
                        std::string *why = nullptr);

/* The program that lists the packages of a source. */
const char *pkgsrc_program(const std::string &src);

/* The words for a native scan's reason (ntv_reason), "" for none. */
const char *pkgsrc_reason(uint64_t why);

}  // namespace ssinv_tool

#endif
