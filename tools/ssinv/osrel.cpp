/*
** osrel.cpp: a system's identity from its own etc/. Order: the parser,
** opening inside the root, the identity.
*/
#include "osrel.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace ssinv_tool {

namespace {

// Gathers a system's os-release variables, host name and machine id through a descriptor of its
// root folder. system_id asks root_read for each file; root_read opens it with open_in_root, which
// tries openat2 first and open_by_parts second, and collects a bounded number of bytes. The
// os-release text then goes through osrel_parse, which keeps a line only when is_key and unquote
// both accept it. Nothing is kept between calls, and rootfd stays open for the caller.
bool is_key(std::string_view k) {
  if (k.empty()) return false;
  for (char c : k)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return !(k[0] >= '0' && k[0] <= '9');
}

// A value as a shell would read it: one quoted or plain word.
bool unquote(std::string_view v, std::string &out) {
  out.clear();
  if (v.empty()) return true;
  const char q = v[0];
  if (q != '"' && q != '\'') {
    out = v;
    return true;
  }
  for (size_t i = 1; i < v.size(); i++) {
    char c = v[i];
    // The closing quote must end the value: "a"b has its second quote at index 2, and 3 is not the
    // size 4, so it is refused.
    if (c == q) return i + 1 == v.size();
    // Runs after the quote test, so an escaped double quote is added as text instead of ending the
    // value. In single quotes a backslash stays as it is.
    if (c == '\\' && q == '"' && i + 1 < v.size()) c = v[++i];
    out += c;
  }
  return false;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

int open_by_parts(int rootfd, std::string_view path) {
  int dir = rootfd, owned = -1;
  for (;;) {
    size_t slash = path.find('/');
    std::string part(path.substr(0, slash));
    const bool last = slash == std::string_view::npos;
    // O_NOFOLLOW makes a link at this part fail the open, and O_NONBLOCK keeps a FIFO as the last
    // part from holding the caller.
    int fd = openat(dir, part.c_str(),
                    (last ? O_RDONLY | O_NONBLOCK : O_PATH | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC);
    // owned holds only folders opened in this loop, so the caller's rootfd is never closed here.
    if (owned >= 0) close(owned);
    if (fd < 0 || last) return fd;
    dir = owned = fd;
    path.remove_prefix(slash + 1);
  }
}

int open_in_root(int rootfd, const char *path) {
  struct open_how how = {};
  how.flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
  int fd = int(syscall(SYS_openat2, rootfd, path, &how, sizeof how));
  // Only errors that mean the call itself is unavailable or refused lead to the walk by parts.
  // Others, such as ENOENT, are the answer.
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != E2BIG)) return fd;
  return open_by_parts(rootfd, path);
}

std::string first_line(const std::string &s) {
  return std::string(trim(std::string_view(s).substr(0, s.find('\n'))));
}

bool is_machine_id(const std::string &s) {
  if (s.size() != 32) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

std::map<std::string, std::string> osrel_parse(std::string_view text) {
  std::map<std::string, std::string> vars;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string_view::npos) continue;
    std::string value;
    // A key given twice keeps its last accepted value.
    if (is_key(line.substr(0, eq)) && unquote(line.substr(eq + 1), value))
      vars[std::string(line.substr(0, eq))] = value;
  }
  return vars;
}

bool root_read(int rootfd, const char *path, std::string &out) {
  out.clear();
  int fd = open_in_root(rootfd, path);
  if (fd < 0) return false;
  struct stat st;
  // The type is checked on the open descriptor, so what is checked is what is read.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buf[4096];
  while (ok && out.size() < kEtcFileMax) {
    // The smaller size stops exactly at the bound; a longer file is cut there and still counts as
    // read.
    ssize_t n = read(fd, buf, std::min(sizeof buf, kEtcFileMax - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    out.append(buf, size_t(n));
  }
  close(fd);
  return ok;
}

SystemId system_id(int rootfd, bool this_host) {
  SystemId id;
  std::string text;
  // The second path is tried only when the first cannot be read, not when it parses to nothing.
  if (root_read(rootfd, "etc/os-release", text) || root_read(rootfd, "usr/lib/os-release", text))
    id.os = osrel_parse(text);
  char host[256] = "";
  if (this_host && gethostname(host, sizeof host - 1) == 0)
    id.hostname = host;
  else if (root_read(rootfd, "etc/hostname", text))
    id.hostname = first_line(text);
  if (root_read(rootfd, "etc/machine-id", text) && is_machine_id(first_line(text)))
    id.machine_id = first_line(text);
  return id;
}

}  // namespace ssinv_tool
