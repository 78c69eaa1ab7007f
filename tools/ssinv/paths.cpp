/*
** paths.cpp: lexical cleaning and absolute forms of command-line paths,
** and errno reasons for messages. Order: cleaning, absolute form, reasons.
*/
#include "paths.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

namespace ssinv_tool {

// Turns command-line paths into cleaned or absolute text, compares two of them, opens one inside a
// given root, and words errno values. path_clean works on the text alone and serves both
// path_absolute, which puts the current directory in front of a relative path, and path_same_file,
// which then asks the file system about inodes. Failures come back as a false result with words
// from path_reason, or as -1 with errno.
std::string path_clean(const std::string &path) {
  if (path.empty()) return path;
  std::vector<std::string> parts;
  size_t at = 0;
  // The bound includes the size, so a trailing slash yields one last empty part, which is dropped.
  // After the last part, at is size + 1 and the loop ends.
  while (at <= path.size()) {
    const size_t slash = std::min(path.find('/', at), path.size());
    const std::string part = path.substr(at, slash - at);
    if (part == "..") {
      // A ".." removes a real name before it; with none left it is kept in a relative path and
      // dropped in an absolute one. So "a/../../b" becomes "../b", and "/../b" becomes "/b".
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

namespace {

bool same_inode(const std::string &a, const std::string &b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The folder and the last name of a cleaned path.
std::pair<std::string, std::string> split_last(const std::string &p) {
  const size_t at = p.rfind('/');
  if (at == std::string::npos) return {".", p};
  return {at == 0 ? "/" : p.substr(0, at), p.substr(at + 1)};
}

}  // namespace

bool path_same_file(const std::string &a, const std::string &b) {
  const auto [da, na] = split_last(path_clean(a));
  const auto [db, nb] = split_last(path_clean(b));
  // Comparing folder and name first also matches files that do not exist yet, such as outputs. The
  // second test finds links and other names of an existing file.
  return (!na.empty() && na == nb && same_inode(da, db)) || same_inode(a, b);
}

std::string path_reason(int e) {
  std::string s = strerror(e);
  // A text that opens with two capitals is left alone, as it probably starts with an abbreviation.
  if (!s.empty() && isupper(static_cast<unsigned char>(s[0])) &&
      (s.size() < 2 || !isupper(static_cast<unsigned char>(s[1]))))
    s[0] = static_cast<char>(tolower(static_cast<unsigned char>(s[0])));
  return s;
}

int path_open_inside(const std::string &root, const std::string &path, int flags) {
  const int rootfd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (rootfd < 0) return -1;
  struct open_how how {};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
  const long fd = syscall(SYS_openat2, rootfd, path.c_str(), &how, sizeof how);
  // Saved before close, which may overwrite errno.
  const int err = errno;
  close(rootfd);
  if (fd < 0 && err == EPERM) errno = ENOSYS;  // a filter refused the call
  else errno = err;
  return static_cast<int>(fd);
}

}  // namespace ssinv_tool
