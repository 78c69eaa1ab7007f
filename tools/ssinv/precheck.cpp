/*
** precheck.cpp: checks of the element list before the scan: include
** directories, output directories, the two input lists, the package
** elements, the root and the package query program.
** Order: path helpers, the single checks, the entry point.
*/
#include "precheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <map>
#include <set>

#include "paths.h"
#include "ssinv/ssinv.h"

namespace ssinv_tool {

namespace {

std::string quoted(const std::string &s) { return "'" + s + "'"; }

std::string dir_of(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Directories only: a file in their place, or a missing one, is an error.
void check_dir(const std::string &what, const std::string &dir, bool writable,
               std::vector<std::string> &msgs, const std::string &shown = "") {
  const std::string named = what + " " + quoted(shown.empty() ? dir : shown);
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 && errno == ENOTDIR) {
    msgs.push_back(named + " is not a directory");
  } else if (stat(dir.c_str(), &st) != 0) {
    msgs.push_back(named +
                   (errno == ENOENT ? " does not exist" : std::string(": ") + path_reason(errno)));
  } else if (!S_ISDIR(st.st_mode)) {
    msgs.push_back(named + " is not a directory");
  } else if (writable && access(dir.c_str(), W_OK | X_OK) != 0) {
    msgs.push_back(named + " is not writable");
  }
}

// The line of a list's first NUL byte, or 0: the library refuses such a
// list without saying where.
size_t nul_line(int fd) {
  char buf[1 << 16];
  size_t line = 1;
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    const char *end = buf + n, *nul = static_cast<const char *>(memchr(buf, '\0', n));
    line += std::count(static_cast<const char *>(buf), nul ? nul : end, '\n');
    if (nul) return line;
  }
}

void check_readable(const std::string &need, const std::string &path, const std::string &option,
                    std::vector<std::string> &msgs) {
  std::string why;
  // Without waiting: a FIFO in the list's place must not hold the command.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat st;
  if (fd < 0)
    why = path_reason(errno);
  else if (fstat(fd, &st) != 0)
    why = path_reason(errno);
  else if (S_ISDIR(st.st_mode))
    why = path_reason(EISDIR);
  else if (!S_ISREG(st.st_mode))
    why = "not a regular file";
  const size_t line = why.empty() ? nul_line(fd) : 0;
  if (fd >= 0) close(fd);
  if (!why.empty())
    msgs.push_back(need + " " + quoted(path) + ": " + why + " (name it with " + option + ")");
  else if (line > 0)
    msgs.push_back(path + ":" + std::to_string(line) +
                   ": a NUL byte, which no entry of a list may hold; the library refuses the "
                   "whole list");
}

}  // namespace

std::string precheck_start(const std::string &spec) {
  std::string out(spec.size() + 3, '\0');
  if (ssinv_dir_norm(spec.c_str(), 0, out.data(), out.size()) != 0) return spec;
  out.resize(strlen(out.c_str()));
  return out;
}

namespace {

// A directory that exists but cannot be listed would be a scan of nothing
// that reports success.
void check_listable(const std::string &dir, const std::string &shown,
                    std::vector<std::string> &msgs) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return;
  }
  msgs.push_back("include directory " + quoted(shown) + " cannot be read: " + path_reason(errno));
}

// Inside a system root an include directory is that system's: resolved
// inside it as the walk resolves it, never a name of this one.
void check_includes_in_root(const ListFacts &f, std::vector<std::string> &msgs) {
  for (const std::string &spec : f.idirs) {
    const int fd = path_open_inside(f.sys_root, precheck_start(spec), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
      close(fd);
      continue;
    }
    // Without openat2 the library resolves part by part; it tells then.
    if (errno == ENOSYS) break;
    msgs.push_back("include directory " + quoted(spec) + " inside the root " +
                   quoted(f.sys_root) + ": " +
                   (errno == ENOENT ? std::string("does not exist") : path_reason(errno)));
  }
}

void check_includes(const ListFacts &f, std::vector<std::string> &msgs) {
  if (!f.idirs_ok) return;
  if (!f.sys_root.empty()) return check_includes_in_root(f, msgs);
  for (const std::string &spec : f.idirs) {
    const size_t before = msgs.size();
    check_dir("include directory", precheck_start(spec), false, msgs, spec);
    if (msgs.size() == before) check_listable(precheck_start(spec), spec, msgs);
  }
}

// Whether a file can be made in dir, asked by making one: the kernel alone
// knows (a pseudo file system takes none, whatever its modes say). The
// unnamed file vanishes on close; where there is none, a named probe is
// made exclusively and removed at once. 0 or the errno.
int probe_create(const std::string &dir) {
  int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    close(fd);
    return 0;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
  const std::string probe =
      (dir.ends_with("/") ? dir : dir + "/") + ".ssinv-probe-" + std::to_string(getpid());
  fd = open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  close(fd);
  unlink(probe.c_str());
  return 0;
}

void check_report(const std::string &label, const std::string &name, bool dir_ok,
                  std::vector<std::string> &msgs) {
  struct stat st;
  if (stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    msgs.push_back(label + " report " + quoted(name) + ": " + path_reason(EISDIR));
    return;
  }
  if (!dir_ok) return;
  if (const int e = probe_create(dir_of(name)); e != 0)
    msgs.push_back(label + " report " + quoted(name) + " cannot be created: " + path_reason(e));
}

void check_outputs(const ListFacts &f, const std::string &out_dir, std::vector<std::string> &msgs) {
  std::map<std::string, bool> dir_ok; /* by path, with and without "/" */
  auto check_once = [&](const std::string &dir) {
    const std::string key =
        dir.size() > 1 && dir.ends_with("/") ? dir.substr(0, dir.size() - 1) : dir;
    if (auto it = dir_ok.find(key); it != dir_ok.end()) return it->second;
    const size_t before = msgs.size();
    check_dir("output directory", dir, true, msgs);
    return dir_ok[key] = msgs.size() == before;
  };
  if (!out_dir.empty()) check_once(out_dir);
  for (const auto &[which, name] : f.reports) {
    if (name.empty()) continue;
    check_report(report_label(which), name, check_once(dir_of(name)), msgs);
  }
}

// An inventory never writes into what it inventories: the library refuses
// the run for these, and here it is said which and why.
void check_not_in_root(const ListFacts &f, std::vector<std::string> &msgs) {
  if (f.sys_root.empty()) return;
  const std::string why = " lies inside the system root " + quoted(f.sys_root) +
                          ", and nothing is written into a system being inventoried";
  for (const auto &[which, name] : f.reports)
    if (!name.empty() && ssinv_root_holds(f.sys_root.c_str(), name.c_str()))
      msgs.push_back(std::string(report_label(which)) + " report " + quoted(name) + why);
  if ((f.scn & SSIO_SCN_FILE) && !f.cache.empty() &&
      ssinv_root_holds(f.sys_root.c_str(), f.cache.c_str()))
    msgs.push_back("the checksum cache " + quoted(f.cache) + why);
  const char *tmp = getenv("TMPDIR");
  const std::string tmp_dir = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  if ((f.scn & SSIO_SCN_NATIVE) &&
      ssinv_root_holds(f.sys_root.c_str(), (tmp_dir + "/x").c_str()))
    msgs.push_back("the temporary folder " + quoted(tmp_dir) + why + " (set TMPDIR)");
}

}  // namespace

// The library's own search, so that the check and the query agree.
bool precheck_on_path(const std::string &name) {
  char path[PATH_MAX];
  return ssgen_find_prog(name.c_str(), path, sizeof path) == 0;
}

std::vector<std::string> precheck_run(const ListFacts &f, const std::string &out_dir,
                                      const std::string &root) {
  std::vector<std::string> msgs;
  const bool file = f.scn & SSIO_SCN_FILE, natv = f.scn & SSIO_SCN_NATIVE;
  if (file) check_includes(f, msgs);
  check_outputs(f, out_dir, msgs);
  if (file && (f.dat & SSIO_DAT_MATCH))
    check_readable("--match needs a readable signature list;", f.sig_in, "--sig-in", msgs);
  if (file && (f.opt & SSIO_OPT_FILTER))
    check_readable("--filter needs a readable filter list;", f.filter_in, "--filter-in", msgs);
  const size_t told = msgs.size();
  if (!root.empty()) check_dir("root", root, false, msgs);
  if (!f.sys_root_ok && msgs.size() == told)
    msgs.push_back("\"System Root\" must be the absolute path of a directory");
  if (msgs.size() == told) check_not_in_root(f, msgs);
  // A bad root from --root is told above; one from a file, here.
  if (!f.pkgs_ok && msgs.size() == told)
    msgs.push_back(
        "\"Package Manager\" must be rpm, dpkg or auto and \"Package Root\" the "
        "absolute path of a directory");
  // The library refuses the run for them whichever scans it runs.
  for (const std::string &t : f.fs_types)
    if (ssinv_fs_magic(t.c_str(), nullptr) != 0)
      msgs.push_back("\"File System\" " + quoted(t) +
                     " names no file-system type a scan can walk (see --fs in ssinv scan --help)");
  // Auto's failure to find a source is the scan's, which the file scan
  // outlives.
  const char *prog = f.pkg_src == "dpkg" ? "dpkg-query" : "rpm";
  if (natv && f.pkg_src != "auto" && !precheck_on_path(prog))
    msgs.push_back(std::string("the native scan needs the ") + prog +
                   " command, and there is none on PATH");

  return msgs;
}

}  // namespace ssinv_tool
