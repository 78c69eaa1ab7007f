// dpkg_drv.cpp: a host for timing the dpkg scan against the bare query, so
// that both sides pay the same process start. "scan DIR N" runs the native
// scan with the dpkg source N times through ssInvRunScan, the report in
// DIR; "query N" runs dpkg-query with the scan's format N times without a
// shell, its output read and thrown away. Exit status 1 on any failure.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ssinv/ssinv.h"

extern char **environ;

namespace {

char kFormat[] =
    "${db:Status-Status}\\n ${binary:Package}\\t ${binary:Summary}\\t "
    "${Maintainer}\\t "
    "${Version}\\n\\n";

bool bare_query() {
  int fds[2];
  if (pipe(fds) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  char prog[] = "dpkg-query", w[] = "-W", f[] = "-f";
  char *argv[] = {prog, w, f, kFormat, nullptr};
  pid_t pid;
  const int rc = posix_spawnp(&pid, prog, &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  char buf[65536];
  while (rc == 0 && read(fds[0], buf, sizeof buf) > 0) {
  }
  close(fds[0]);
  int st = 0;
  return rc == 0 && waitpid(pid, &st, 0) == pid && st == 0;
}

bool scan(const std::string &report) {
  char name[] = "Name", value[] = "Value", natv[] = "Native Scan",
       out[] = "Native Out", src[] = "Package Manager", dpkg[] = "dpkg";
  std::string path = report;
  XmlElemAttrsList list;
  auto add = [&](char *n, char *v) {
    auto *e = new XmlElemAttrs;
    e->addAttr(new attr{name, n});
    if (v != nullptr) e->addAttr(new attr{value, v});
    list.addXmlElemAttrs(e);
  };
  add(natv, nullptr);
  add(out, path.data());
  add(src, dpkg);
  return ssInvRunScan(&list) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "query" && argc == 3) {
    for (int i = atoi(argv[2]); i > 0; i--)
      if (!bare_query()) return 1;
    return 0;
  }
  if (what == "scan" && argc == 4) {
    const std::string report = std::string(argv[2]) + "/orvrscan.mif";
    for (int i = atoi(argv[3]); i > 0; i--)
      if (!scan(report)) return 1;
    return 0;
  }
  fprintf(stderr, "usage: dpkg_drv query N | scan DIR N\n");
  return 2;
}
