// debpkg.cpp: see debpkg.h. Ordered as the header: packages, the root,
// the independent read, the stand-in.
#include "support/debpkg.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <sstream>
#include <stdexcept>

namespace debt {

using rpmt::run_command;
using rpmt::shell_quote;
using rpmt::write_file;

namespace {

// Builds small .deb packages, installs them into a private dpkg root and reads a dpkg database
// back for comparison. The path build_deb returns goes to PrivateRoot::dpkg, and query_root then
// lists what the root holds. FakeDpkgQuery puts a script with chosen output and exit status in
// place of the real query tool. A failed build, query or added architecture throws, while
// PrivateRoot::dpkg returns the exit status, so a test can expect a failure.
void make_dirs(const std::string &path) { run_command("mkdir -p " + shell_quote(path)); }

std::string control_text(const Deb &d) {
  std::string s = "Package: " + d.name + "\nVersion: " + d.version + "\nArchitecture: " + d.arch +
                  "\nMaintainer: " + d.maintainer + "\n";
  if (!d.multi_arch.empty()) s += "Multi-Arch: " + d.multi_arch + "\n";
  // The line starting with a space continues Description; query_root reads back only the first
  // line, the summary.
  return s + "Description: " + d.summary + "\n A package of the dpkg query tests.\n";
}

std::string trim_nl(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

}  // namespace

std::string build_deb(const Deb &d, const std::string &dir) {
  // The architecture is in the folder and .deb names, so one package can be built for two
  // architectures in the same dir.
  const std::string src = dir + "/src-" + d.name + "-" + d.arch;
  make_dirs(src + "/DEBIAN");
  make_dirs(src + "/usr/share/doc/" + d.name);
  // Named after the architecture, so that "same" builds of one package do not collide on this path
  // when installed together.
  write_file(src + "/usr/share/doc/" + d.name + "/" + d.arch, d.arch + "\n");
  write_file(src + "/DEBIAN/control", control_text(d));
  if (d.conffile) {
    make_dirs(src + "/etc");
    write_file(src + "/etc/" + d.name + ".conf", "setting\n");
    write_file(src + "/DEBIAN/conffiles", "/etc/" + d.name + ".conf\n");
  }
  // dpkg runs this script while configuring; its exit status 1 leaves the package half-configured.
  if (d.failing_postinst) {
    write_file(src + "/DEBIAN/postinst", "#!/bin/sh\nexit 1\n");
    chmod((src + "/DEBIAN/postinst").c_str(), 0755);
  }
  if (!d.interest.empty()) write_file(src + "/DEBIAN/triggers", "interest " + d.interest + "\n");
  if (!d.file_in.empty()) {
    make_dirs(src + d.file_in);
    write_file(src + d.file_in + "/" + d.name, "x\n");
  }
  for (const auto &[path, text] : d.files) {
    // Drops the last component: /etc/a/b.conf needs the folder /etc/a.
    make_dirs(src + path.substr(0, path.rfind('/')));
    write_file(src + path, text);
  }
  if (!d.conffiles.empty()) {
    // This write replaces the conffiles list written above, so the package's own .conf entry has
    // to be repeated.
    std::string list = d.conffile ? "/etc/" + d.name + ".conf\n" : "";
    for (const std::string &c : d.conffiles) list += c + "\n";
    write_file(src + "/DEBIAN/conffiles", list);
  }
  const std::string deb = dir + "/" + d.name + "_" + d.arch + ".deb";
  int st = 0;
  // --root-owner-group records root as the files' owner without the build running as root.
  run_command("dpkg-deb --root-owner-group -Zgzip --build " + shell_quote(src) + " " +
                  shell_quote(deb) + " >/dev/null 2>&1",
              &st);
  if (st != 0) throw std::runtime_error("dpkg-deb failed for " + d.name);
  return deb;
}

std::string native_arch() { return trim_nl(run_command("dpkg --print-architecture")); }

std::string foreign_arch() { return native_arch() == "i386" ? "amd64" : "i386"; }

PrivateRoot::PrivateRoot(const std::string &dir) : root_(dir) {
  for (const char *sub : {"/info", "/updates", "/triggers"}) make_dirs(admindir() + sub);
  write_file(admindir() + "/status", "");
}

void PrivateRoot::add_arch(const std::string &arch) {
  int st = 0;
  run_command("dpkg --root=" + shell_quote(root_) + " --add-architecture " + shell_quote(arch),
              &st);
  if (st != 0) throw std::runtime_error("dpkg --add-architecture failed");
}

int PrivateRoot::dpkg(const std::string &actions, const std::vector<std::string> &files) {
  // DPKG_ADMINDIR of a test must not lead dpkg away from this root.
  std::string cmd = "env -u DPKG_ADMINDIR dpkg --root=" + shell_quote(root_) +
                    " --force-not-root --force-script-chrootless " + actions;
  for (const std::string &f : files) {
    cmd += ' ';
    cmd += shell_quote(f);
  }
  int st = 0;
  run_command(cmd + " >/dev/null 2>&1", &st);
  return st;
}

std::vector<Listed> query_root(const std::string &root) {
  // Fields apart by \x1f, records by \x1e: no value holds either.
  const std::string fmt =
      "${Package}\x1f${Architecture}\x1f${Multi-Arch}\x1f${Status}\x1f${Maintainer}\x1f"
      "${Version}\x1f${Description}\x1e";
  std::string cmd = "env -u DPKG_ADMINDIR dpkg-query";
  if (!root.empty()) cmd += " --root=" + shell_quote(root);
  int st = 0;
  const std::string out = run_command(cmd + " -W -f " + shell_quote(fmt) + " 2>/dev/null", &st);
  if (st != 0) throw std::runtime_error("dpkg-query -W failed");
  std::vector<Listed> pkgs;
  std::istringstream in(out);
  // Each record ends with \x1e, so nothing follows the last one and no empty package is added.
  for (std::string rec; std::getline(in, rec, '\x1e');) {
    std::istringstream r(rec);
    Listed p;
    std::string status;
    std::getline(r, p.package, '\x1f');
    std::getline(r, p.arch, '\x1f');
    std::getline(r, p.multi_arch, '\x1f');
    std::getline(r, status, '\x1f');
    std::getline(r, p.maintainer, '\x1f');
    std::getline(r, p.version, '\x1f');
    // Description can span several lines; stopping at the line end keeps the synopsis and drops
    // the rest.
    std::getline(r, p.synopsis, '\n');
    // "install ok installed" gives "installed"; without a space, rfind's npos plus 1 is 0 and the
    // whole text is kept.
    p.state = status.substr(status.rfind(' ') + 1);  // "want flag state"
    pkgs.push_back(p);
  }
  return pkgs;
}

FakeDpkgQuery::FakeDpkgQuery(const std::string &output, int status) {
  mkdir(dir_.file("bin").c_str(), 0755);
  write_file(dir_.file("out"), output);
  // The script overwrites args on each call, so only the last call's arguments remain. It names
  // cat by full path because PATH is changed below.
  const std::string script =
      "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + shell_quote(dir_.file("args")) + "\n/bin/cat " +
      shell_quote(dir_.file("out")) + "\nexit " + std::to_string(status) + "\n";
  write_file(dir_.file("bin/dpkg-query"), script);
  chmod(dir_.file("bin/dpkg-query").c_str(), 0755);
  path_.emplace("PATH", dir_.file("bin"));
}

}  // namespace debt
