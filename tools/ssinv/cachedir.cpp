/*
** cachedir.cpp: the default checksum cache's folder and name (see
** cachedir.h). Order: the folder, the name, making the folder.
*/
#include "cachedir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "ssinv/ssinv.h"

namespace ssinv_tool {

namespace {

std::string home() {
  const char *h = getenv("HOME");
  if (h != nullptr && h[0] == '/') return h;
  const struct passwd *pw = getpwuid(geteuid());
  return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "/";
}

// The include directory as the walker starts it, made absolute.
std::string start_of(const std::string &spec) {
  std::string out(spec.size() + 3, '\0');
  if (ssinv_dir_norm(spec.c_str(), 0, out.data(), out.size()) == 0)
    out.resize(strlen(out.c_str()));
  else
    out = spec;
  if (out.starts_with("/")) return out;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return out;
  return std::string(cwd) + (std::string_view(cwd).ends_with("/") ? "" : "/") + out;
}

}  // namespace

std::string cachedir_folder() {
  if (geteuid() == 0) return "/var/cache/ssinv";
  // A relative XDG_CACHE_HOME is to be ignored.
  const char *x = getenv("XDG_CACHE_HOME");
  if (x != nullptr && x[0] == '/') return std::string(x) + "/ssinv";
  return home() + "/.cache/ssinv";
}

std::string cachedir_file(const std::string &folder, const std::vector<std::string> &idirs,
                          const std::string &root) {
  std::vector<std::string> set;
  for (const std::string &d : idirs) set.push_back(start_of(d));
  if (set.empty()) set.push_back("/");
  std::sort(set.begin(), set.end());
  set.erase(std::unique(set.begin(), set.end()), set.end());
  // No line of the set begins with "root=": none but a root's starts so.
  // The root by its real path: every spelling of one folder shares a cache.
  std::string key;
  if (!root.empty()) {
    char *real = realpath(root.c_str(), nullptr);
    key = "root=" + std::string(real != nullptr ? real : root.c_str()) + '\n';
    free(real);
  }
  for (const std::string &d : set) key += d + '\n';
  char md5[33];
  cksum_mem_simple(1, md5, key.data(), static_cast<uint32_t>(key.size()));
  return folder + "/cksums-" + md5 + ".cache";
}

std::string cachedir_make(const std::string &folder) {
  for (size_t at = 1; at <= folder.size(); at++) {
    if (at < folder.size() && folder[at] != '/') continue;
    const std::string part = folder.substr(0, at);
    if (mkdir(part.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return part + ": " + strerror(errno);
  }
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return folder + ": not a directory";
  return "";
}

}  // namespace ssinv_tool
