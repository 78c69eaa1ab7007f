/*
** pkgsrc.cpp: the command's choice of package source. Order: the probe of
** the dpkg database, then the choice.
*/
#include "pkgsrc.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "precheck.h"
#include "ssinv/ssgen.h"

extern char **environ;

namespace ssinv_tool {

namespace {

bool installed_state(const char *line) {
  for (const char *s : {"installed", "triggers-awaited", "triggers-pending"})
    if (strcmp(line, s) == 0) return true;
  return false;
}

// dpkg-query's standard output through a pipe, its standard error into
// /dev/null: the probe's warnings are not the scan's. The program is the
// one the library's query would run, found by the same search.
pid_t spawn_query(std::vector<std::string> &args, int *out) {
  char prog[PATH_MAX];
  if (ssgen_find_prog(args[0].c_str(), prog, sizeof prog) != 0) return -1;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, prog, &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (pid < 0) close(fds[0]);
  *out = fds[0];
  return pid;
}

// Whether the database lists a package in a state dpkg takes as installed.
// Stops reading at the first: the query is then ended, not waited out.
bool dpkg_lists_installed(const std::string &root) {
  std::vector<std::string> args = {"dpkg-query"};
  if (!root.empty()) args.insert(args.end(), {"--root", root});
  args.insert(args.end(), {"-W", "-f", "${db:Status-Status}\\n"});
  int fd = -1;
  pid_t pid = spawn_query(args, &fd);
  if (pid < 0) return false;
  FILE *fp = fdopen(fd, "r");
  bool found = false;
  char line[64];
  while (!found && fp != nullptr && fgets(line, sizeof line, fp) != nullptr) {
    line[strcspn(line, "\n")] = '\0';
    found = installed_state(line);
  }
  if (found) kill(pid, SIGTERM);
  if (fp != nullptr)
    fclose(fp);
  else
    close(fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return found;
}

}  // namespace

const char *pkgsrc_program(const std::string &src) { return src == "dpkg" ? "dpkg-query" : "rpm"; }

std::string pkgsrc_pick(const std::string &want, const std::string &root) {
  if (want != "auto") return precheck_on_path(pkgsrc_program(want)) ? want : "";
  if (precheck_on_path("dpkg-query") && dpkg_lists_installed(root)) return "dpkg";
  return precheck_on_path("rpm") ? "rpm" : "";
}

}  // namespace ssinv_tool
