/*
** host_run.cpp: the helpers of host_run.h. Order: temporary folder,
** running a program, files.
*/
#include "support/host_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// Runs a program in a forked child whose output goes to two unlinked temporary files, and reads
// those back once the child has ended. Because they are files and not pipes, the parent can simply
// wait: a child that writes a lot does not block on a full pipe. The quoting and listing helpers
// stand apart from this and share no state with it.
int temp_fd() {
  char tmpl[] = "/tmp/ssinv-out-XXXXXX";
  const int fd = mkstemp(tmpl);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  unlink(tmpl);
  return fd;
}

std::string slurp_fd(int fd) {
  std::string s;
  char buf[65536];
  // The child wrote through duplicates of this descriptor, which share its file offset, so reading
  // must first go back to the start.
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, n);
  close(fd);
  return s;
}

[[noreturn]] void child(const std::vector<std::string> &argv, const HostRunOpts &o, int out,
                        int err) {
  // Status 126 means the folder could not be entered, 127 below that the program could not be
  // started. _exit keeps the forked copy from running the test's exit handlers.
  if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
  for (const std::string &e : o.env) {
    const size_t eq = e.find('=');
    setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
  }
  const int in = open("/dev/null", O_RDONLY);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  // As from a user's shell: nothing the test harness left open.
  closefrom(3);
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

}  // namespace

HostResult host_run(const std::vector<std::string> &argv, const HostRunOpts &opts) {
  const int out = temp_fd(), err = temp_fd();
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) child(argv, opts, out, err);
  int st = 0;
  waitpid(pid, &st, 0);
  HostResult r;
  // A child killed by signal 9 gives 128 + 9 = 137.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = slurp_fd(out);
  r.err = slurp_fd(err);
  return r;
}

std::string host_quote(const std::string &s) {
  std::string q = "'";
  for (char c : s) {
    // A single quote cannot stand inside single quotes, so the text is closed, an escaped quote
    // added and the text reopened: it's becomes 'it'\''s'.
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

std::vector<std::string> host_list(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  if (!d) return names;
  while (struct dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}
