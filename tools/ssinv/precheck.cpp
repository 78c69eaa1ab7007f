/*
** precheck.cpp: checks of the element list before the scan: include
** directories, output directories, the two input lists, the rpm command.
** Order: path helpers, the single checks, the entry point.
*/
#include "precheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <set>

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
    msgs.push_back(named + (errno == ENOENT ? " does not exist"
                                    : std::string(": ") + strerror(errno)));
  } else if (!S_ISDIR(st.st_mode)) {
    msgs.push_back(named + " is not a directory");
  } else if (writable && access(dir.c_str(), W_OK | X_OK) != 0) {
    msgs.push_back(named + " is not writable");
  }
}

void check_readable(const std::string &need, const std::string &path,
                    const std::string &option, std::vector<std::string> &msgs) {
  std::string why;
  // Without waiting: a FIFO in the list's place must not hold the command.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat st;
  if (fd < 0)
    why = strerror(errno);
  else if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))
    why = "not a file";
  else if (!S_ISREG(st.st_mode))
    why = "not a regular file";
  if (fd >= 0) close(fd);
  if (!why.empty())
    msgs.push_back(need + " " + quoted(path) + ": " + why + " (name it with " +
                   option + ")");
}

// The directory as the walker will open it, as the library normalises it.
std::string start_path(const std::string &spec) {
  std::string out(spec.size() + 3, '\0');
  if (ssinv_dir_norm(spec.c_str(), 0, out.data(), out.size()) != 0) return spec;
  out.resize(strlen(out.c_str()));
  return out;
}

void check_includes(const ListFacts &f, std::vector<std::string> &msgs) {
  if (!f.idirs_ok) return;
  for (const std::string &spec : f.idirs)
    check_dir("include directory", start_path(spec), false, msgs, spec);
}

void check_outputs(const ListFacts &f, const std::string &out_dir,
                   std::vector<std::string> &msgs) {
  std::set<std::string> seen;
  if (!out_dir.empty()) {
    check_dir("output directory", out_dir, true, msgs);
    seen.insert(out_dir);
  }
  for (const auto &[which, name] : f.reports) {
    if (name.empty()) continue;
    const std::string dir = dir_of(name);
    if (seen.insert(dir).second && seen.insert(dir + "/").second)
      check_dir("output directory", dir, true, msgs);
  }
}

}  // namespace

// The library's own search, so that the check and the query agree.
bool precheck_on_path(const std::string &name) {
  char path[PATH_MAX];
  return ssgen_find_prog(name.c_str(), path, sizeof path) == 0;
}

std::vector<std::string> precheck_run(const ListFacts &f,
                                      const std::string &out_dir) {
  std::vector<std::string> msgs;
  const bool file = f.scn & SSIO_SCN_FILE, natv = f.scn & SSIO_SCN_NATIVE;
  if (file) check_includes(f, msgs);
  check_outputs(f, out_dir, msgs);
  if (file && (f.dat & SSIO_DAT_MATCH))
    check_readable("--match needs a readable signature list;", f.sig_in,
                   "--sig-in", msgs);
  if (file && (f.opt & SSIO_OPT_FILTER))
    check_readable("--filter needs a readable filter list;", f.filter_in,
                   "--filter-in", msgs);
  if (natv && !precheck_on_path("rpm"))
    msgs.push_back("the native scan needs the rpm command, and there is none on PATH");
  return msgs;
}

}  // namespace ssinv_tool
