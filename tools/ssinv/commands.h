/*
** commands.h: the sub-commands of ssinv. Each takes the arguments after
** its name and returns the process's exit status: 0 success, 1 the scan
** failed, 2 bad usage or a failed check (nothing written); "diff" gives 0
** and 1 for no difference and some, 2 for trouble.
*/
#ifndef SSINV_TOOL_COMMANDS_H
#define SSINV_TOOL_COMMANDS_H

#include <string>
#include <vector>

namespace ssinv_tool {

int scan_main(const std::vector<std::string> &args);
int convert_main(const std::vector<std::string> &args);
int diff_main(const std::vector<std::string> &args);
int sbom_main(const std::vector<std::string> &args);
int push_main(const std::vector<std::string> &args);
/* "verify": 0 nothing found that counts, 1 found, 2 trouble. */
int verify_main(const std::vector<std::string> &args);

}  // namespace ssinv_tool

#endif
