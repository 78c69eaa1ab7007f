/*
** paths.h: paths of the command line as the shell means them: relative to
** the current directory, made absolute and cleaned lexically ("." and ".."
** resolved without asking the file system, as realpath -s does), before
** the library, which runs with no idea of the user's directory, sees them.
*/
#ifndef SSINV_TOOL_PATHS_H
#define SSINV_TOOL_PATHS_H

#include <string>

namespace ssinv_tool {

/* path without "." and ".." components or doubled slashes; ".." above the
** root stays at the root; a trailing slash is kept. An empty path stays
** empty. */
std::string path_clean(const std::string &path);

/* path made absolute against the current directory and cleaned. False with
** err set when the current directory cannot be told. */
bool path_absolute(const std::string &path, std::string &out, std::string &err);

/* Whether two paths name one file: the same name in the same folder
** (reached through any links), or two names of one file that exists. */
bool path_same_file(const std::string &a, const std::string &b);

/* path (absolute or not) inside the folder root as if root were "/",
** opened with flags: no link, absolute or relative, and no ".." leads out
** (openat2 with RESOLVE_IN_ROOT; where the kernel lacks it, -1 with errno
** ENOSYS). -1 with errno on failure. */
int path_open_inside(const std::string &root, const std::string &path, int flags);

/* The reason errno e gives, in the lower case of a message's middle:
** "permission denied", "is a directory". */
std::string path_reason(int e);

}  // namespace ssinv_tool

#endif
