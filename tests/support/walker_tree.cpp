/*
** walker_tree.cpp: the temporary trees, file-system checks, the child
** process running as nobody and the hang guard of walker_tree.h, in that
** order, then the independent checksums.
*/
#include "support/walker_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <openssl/evp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <stdexcept>

#include "ssinv/scan.h"

namespace walker_test {

namespace {

// Builds the file trees and child processes that walker tests run on. A setup step that fails
// throws through check with the text of errno, while node leaves the decision to its caller.
// as_nobody and in_child differ only in the prepare step they give fork_run, which carries the
// answer back through a pipe. hang_guard uses the process's one alarm, so two guards must not
// overlap.
void check(bool ok, const std::string &what) {
  if (!ok) throw std::runtime_error(what + ": " + strerror(errno));
}

}  // namespace

tmp_tree::tmp_tree(const std::string &base) : dir_("walker_tmp", base), root_(dir_.path() + "/") {}

void tmp_tree::dir(const std::string &rel) const {
  check(mkdir(path(rel).c_str(), 0755) == 0, "mkdir " + rel);
}

void tmp_tree::file(const std::string &rel, const std::string &data) const {
  FILE *fp = fopen(path(rel).c_str(), "wb");
  check(fp != nullptr, "fopen " + rel);
  check(fwrite(data.data(), 1, data.size(), fp) == data.size(), "fwrite");
  check(fclose(fp) == 0, "fclose " + rel);
}

void tmp_tree::link(const std::string &rel, const std::string &target) const {
  check(symlink(target.c_str(), path(rel).c_str()) == 0, "symlink " + rel);
}

void tmp_tree::fifo(const std::string &rel) const {
  check(mkfifo(path(rel).c_str(), 0644) == 0, "mkfifo " + rel);
}

bool tmp_tree::node(const std::string &rel, mode_t mode, dev_t dev) const {
  return mknod(path(rel).c_str(), mode, dev) == 0;
}

std::string fs_skip_reason(const std::string &path) {
  struct statfs sf;
  if (statfs(path.c_str(), &sf) != 0) return "cannot query " + path;
  uint32_t magic;
  int kind;
  for (uint32_t i = 0; ssinv_fs_type(i, &magic, &kind) != nullptr; i++)
    if (magic == static_cast<uint32_t>(sf.f_type) && kind == SSINV_FS_LOCAL) return "";
  char buf[128];
  snprintf(buf, sizeof buf,
           "file-system type 0x%lx of the build directory "
           "is not one the walker enters",
           static_cast<unsigned long>(sf.f_type));
  return buf;
}

std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  // The + 1 keeps seed 0 from starting at zero, a state the shifts and xors below could never
  // leave.
  uint32_t x = seed * 2654435761u + 1;
  for (auto &c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

namespace {

/* Forks; the child runs fn after prepare (false: exit 3) and sends back
** what fn returned. */
std::string fork_run(const std::function<bool()> &prepare, const std::function<std::string()> &fn,
                     std::string *why) {
  int p[2];
  check(pipe(p) == 0, "pipe");
  // Empties the stdio buffers first; the child would inherit their content and could write it a
  // second time.
  fflush(nullptr);
  pid_t pid = fork();
  check(pid >= 0, "fork");
  if (pid == 0) {
    close(p[0]);
    if (!prepare()) _exit(3);
    std::string out = fn();
    ssize_t w = write(p[1], out.data(), out.size());
    _exit(w == static_cast<ssize_t>(out.size()) ? 0 : 4);
  }
  // Without this the parent would hold the write end open itself, and read would never report the
  // end.
  close(p[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, n);
  close(p[0]);
  int status = 0;
  // Comes after the reading: a child whose answer overfills the pipe blocks in write until it is
  // drained, so waiting first would hang both.
  waitpid(pid, &status, 0);
  // *why is written only on these paths, so it must be empty before the call to mean success
  // afterwards.
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 3)
    *why = "the child process could not run as nobody";
  else if (WEXITSTATUS(status) != 0)
    *why = "the child process failed";
  else if (out.compare(0, 5, "SKIP ") == 0)
    *why = out.substr(5);
  return out;
}

}  // namespace

std::string as_nobody(const std::function<std::string()> &fn, std::string *why) {
  // Groups go before the user: once setuid has given up root, setgroups and setgid would be
  // refused.
  return fork_run(
      [] { return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0; }, fn,
      why);
}

std::string in_child(const std::function<std::string()> &fn, std::string *why) {
  return fork_run([] { return true; }, fn, why);
}

namespace {
// Uses write and _exit because both may be called from a signal handler; stdio may not.
void on_alarm(int) {
  static const char msg[] = "hang_guard: the test hung\n";
  ssize_t w = write(2, msg, sizeof msg - 1);
  (void)w;
  _exit(99);
}
}  // namespace

hang_guard::hang_guard(unsigned seconds) {
  // Handler before alarm, since the default action of SIGALRM would end the process without the
  // message.
  signal(SIGALRM, on_alarm);
  alarm(seconds);
}

hang_guard::~hang_guard() {
  alarm(0);
  signal(SIGALRM, SIG_DFL);
}

}  // namespace walker_test
