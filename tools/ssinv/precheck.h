/*
** precheck.h: the checks the command makes before the library runs, so
** that a mistake in the command line is told in words (exit status 2)
** instead of as a failed scan with its reports removed.
*/
#ifndef SSINV_TOOL_PRECHECK_H
#define SSINV_TOOL_PRECHECK_H

#include <string>
#include <vector>

#include "elems.h"

namespace ssinv_tool {

/* One message per failed check of what the library reads from the list;
** empty when the scan may run. */
std::vector<std::string> precheck_run(const ListFacts &f, const std::string &out_dir,
                                      const std::string &root = "");

/* The include directory spec as the walker opens and names it, as the
** library normalises it. */
std::string precheck_start(const std::string &spec);

/* Whether an executable of that name is found on PATH, as the library
** searches it (absolute entries only). */
bool precheck_on_path(const std::string &name);

}  // namespace ssinv_tool

#endif
