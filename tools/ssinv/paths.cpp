/*
** paths.cpp: lexical cleaning and absolute forms of command-line paths,
** and errno reasons for messages. Order: cleaning, absolute form, reasons.
*/
#include "paths.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace ssinv_tool {

// Rewrites paths as text alone, so a symbolic link before ".." is not followed. path_absolute puts
// the current directory before a relative path and sends every path through path_clean. When that
// directory cannot be had, its message ends in path_reason's wording.
std::string path_clean(const std::string &path) {
  if (path.empty()) return path;
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    const size_t slash = std::min(path.find('/', at), path.size());
    const std::string part = path.substr(at, slash - at);
    if (part == "..") {
      // A ".." removes the last kept name but not an earlier "..": "../x/../../y" becomes
      // "../../y". With no name left to remove, only a relative path keeps it.
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (path[0] != '/')
        parts.push_back(part);
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = slash + 1;
  }
  std::string out = path[0] == '/' ? "/" : "";
  for (size_t i = 0; i < parts.size(); i++) out += (i ? "/" : "") + parts[i];
  // Returns before the slash step, so "a/../" gives ".", not "./".
  if (out.empty()) return ".";
  if (path.back() == '/' && out.back() != '/') out += '/';
  return out;
}

bool path_absolute(const std::string &path, std::string &out, std::string &err) {
  if (path.empty() || path[0] == '/') {
    out = path_clean(path);
    return true;
  }
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) {
    err =
        "cannot tell the current directory, so not where '" + path + "' is: " + path_reason(errno);
    return false;
  }
  out = path_clean(std::string(cwd) + "/" + path);
  return true;
}

std::string path_reason(int e) {
  std::string s = strerror(e);
  // A second capital marks an acronym, which keeps its case.
  if (!s.empty() && isupper(static_cast<unsigned char>(s[0])) &&
      (s.size() < 2 || !isupper(static_cast<unsigned char>(s[1]))))
    s[0] = static_cast<char>(tolower(static_cast<unsigned char>(s[0])));
  return s;
}

}  // namespace ssinv_tool
