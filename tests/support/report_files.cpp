// report_files.cpp: see report_files.h.
#include "support/report_files.h"

#include <limits.h>
#include <unistd.h>

#include <filesystem>

#include "common/sys/sssys.h"

namespace {

// Recognises a report's temporary file by the shape of its name and lets a test supply the stream
// for it. report_streams stores make here and hooks ss_sys.fdopen; the hook has no captures, so it
// reaches make through this variable.
ReportStreamFn g_make;

// The eight extra characters are two dots and a six-character suffix: "f.mif" has 5,
// ".f.mif.Ab12Cd" has 13.
bool is_tmp_of(const std::string &name, const std::string &base) {
  return name.size() == base.size() + 8 && name[0] == '.' &&
         name.compare(1, base.size(), base) == 0 && name[base.size() + 1] == '.';
}

// The final name a temporary file stands for: ".NAME.XXXXXX" -> "NAME".
std::string final_of(int fd) {
  char buf[PATH_MAX];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::filesystem::path p(std::string(buf, static_cast<size_t>(n)));
  std::string name = p.filename();
  // A name of another shape is passed on unchanged, with its full path.
  if (name.size() < 9 || name[0] != '.') return p;
  // For ".f.mif.Ab12Cd" this takes 13 - 8 = 5 characters from position 1, "f.mif".
  return p.parent_path() / name.substr(1, name.size() - 8);
}

}  // namespace

std::vector<std::string> report_tmps(const std::string &dir) {
  std::vector<std::string> out;
  for (const auto &e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename();
    if (name.size() > 8 && name[0] == '.' && name[name.size() - 7] == '.') out.push_back(e.path());
  }
  return out;
}

std::string report_tmp(const std::string &final_name) {
  std::filesystem::path p(final_name);
  std::string dir = p.parent_path().empty() ? "." : p.parent_path().string();
  for (const std::string &t : report_tmps(dir))
    if (is_tmp_of(std::filesystem::path(t).filename(), p.filename())) return t;
  return "";
}

void report_streams(ReportStreamFn make) {
  g_make = make;
  ss_sys.fdopen = [](int fd, const char *mode) -> FILE * {
    // Streams opened for anything but writing bypass make.
    if (mode[0] != 'w') return ss_sys_default.fdopen(fd, mode);
    return g_make(final_of(fd).c_str(), fd, mode);
  };
}
