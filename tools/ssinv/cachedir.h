/*
** cachedir.h: where "--cache default" keeps the checksum cache: a folder
** of the user's own (/var/cache/ssinv for root, else $XDG_CACHE_HOME/ssinv
** or ~/.cache/ssinv), one file in it per set of include directories (and system root).
*/
#ifndef SSINV_TOOL_CACHEDIR_H
#define SSINV_TOOL_CACHEDIR_H

#include <string>
#include <vector>

namespace ssinv_tool {

/* The default cache's folder for the running user. */
std::string cachedir_folder();

/* The cache file in folder for a run over these include directories (as
** the library reads them; none means "/"): named by the MD5 of the set of
** their absolute, normalised forms, so that an order or a spelling of the
** same set shares one cache. With a system root (root not empty) its
** real path is part of the name too: one path inside two roots is two
** files. */
std::string cachedir_file(const std::string &folder, const std::vector<std::string> &idirs,
                          const std::string &root = "");

/* Makes folder and any missing parents, mode 0700. Empty on success, else
** why not. */
std::string cachedir_make(const std::string &folder);

}  // namespace ssinv_tool

#endif
