/*
** pkgsrc.h: which package source the command picks for the native scan.
** "auto" asks dpkg first (where dpkg-query is found and its database lists
** an installed package), then rpm; the probe runs the dpkg-query the
** library's query would run (found by ssgen_find_prog), with no shell,
** under the system root the scan is to look at.
*/
#ifndef SSINV_TOOL_PKGSRC_H
#define SSINV_TOOL_PKGSRC_H

#include <string>

namespace ssinv_tool {

/* The source for "rpm", "dpkg" or "auto" with root ("" for this system):
** "rpm" or "dpkg" when the library finds that program (for auto: dpkg
** only when its database lists an installed package), "" when none. */
std::string pkgsrc_pick(const std::string &want, const std::string &root);

/* The program that lists the packages of a source. */
const char *pkgsrc_program(const std::string &src);

}  // namespace ssinv_tool

#endif
