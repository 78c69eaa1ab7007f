/*
** osrel.h: what a system's own etc/ says of it (os-release, hostname,
** machine-id), read inside its root: no link leads out of it, no file is
** read past a small bound, nothing is written.
*/
#ifndef SSINV_TOOL_OSREL_H
#define SSINV_TOOL_OSREL_H

#include <map>
#include <string>
#include <string_view>

namespace ssinv_tool {

/* The most bytes read of any of these files. */
constexpr size_t kEtcFileMax = 64 * 1024;

/* The variables of os-release text (KEY=value lines, values plain or in
** double or single quotes with backslash escapes); comments, blank and
** malformed lines passed over. */
std::map<std::string, std::string> osrel_parse(std::string_view text);

/* File path (relative) below the folder rootfd as if it were "/": its
** first kEtcFileMax bytes in out. Links are followed only within the root
** (openat2 RESOLVE_IN_ROOT; without it none is followed). False when it
** cannot be opened or is no regular file. */
bool root_read(int rootfd, const char *path, std::string &out);

/* A system's identity from below rootfd: os-release (etc/, else usr/lib/),
** the host name (etc/hostname; this machine's own name when this_host)
** and the machine id (etc/machine-id, when 32 hex digits). */
struct SystemId {
  std::map<std::string, std::string> os;
  std::string hostname;
  std::string machine_id;
};
SystemId system_id(int rootfd, bool this_host);

}  // namespace ssinv_tool

#endif
