// debpkg.h: helpers for the dpkg package-query tests: small .deb packages
// built with dpkg-deb from folders written here, a private system root
// with a dpkg database of its own that dpkg installs them into (never the
// machine's), a stand-in dpkg-query, and independent reads of a database
// with a query format of our own.
#ifndef SSINV_TEST_DEBPKG_H
#define SSINV_TEST_DEBPKG_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/rpmdb.h"

namespace debt {

// One package to build.
struct Deb {
  std::string name, version, arch, summary, maintainer;
  std::string multi_arch = {};  // "" or "same"
  bool conffile = false;        // ships /etc/<name>.conf as a conffile
  bool failing_postinst = false;
  std::string interest = {};  // a directory its triggers watch
  std::string file_in = {};   // a directory it puts a file in
  // Further files: absolute path and content; "/etc/..." ones may be
  // named in conffiles.
  std::vector<std::pair<std::string, std::string>> files = {};
  std::vector<std::string> conffiles = {};
};

// dpkg-deb --build of the package in dir; the .deb's path.
std::string build_deb(const Deb &d, const std::string &dir);

// The architecture of this machine's dpkg, and another one.
std::string native_arch();
std::string foreign_arch();

// A system root in dir with an empty dpkg database of its own.
class PrivateRoot {
 public:
  explicit PrivateRoot(const std::string &dir);
  const std::string &root() const { return root_; }
  std::string admindir() const { return root_ + "/var/lib/dpkg"; }
  void add_arch(const std::string &arch);
  // dpkg with these actions and the files (scripts run without chroot);
  // its exit status.
  int dpkg(const std::string &actions, const std::vector<std::string> &files = {});

 private:
  std::string root_;
};

// A package as an independent read of a database gives it.
struct Listed {
  std::string package, arch, multi_arch, state, maintainer, version, synopsis;
  // The name dpkg gives a package of this architecture and kind.
  std::string pkid() const { return multi_arch == "same" ? package + ":" + arch : package; }
  bool installed() const {
    return state == "installed" || state == "triggers-awaited" || state == "triggers-pending";
  }
};

// Every package of the database below root ("" for the machine's own),
// through dpkg-query -W with a format of our own, in dpkg-query's order.
std::vector<Listed> query_root(const std::string &root);

// A stand-in dpkg-query in dir/bin, first on PATH while it lives: writes
// dir/out, records its arguments one per line in dir/args, exits status.
class FakeDpkgQuery {
 public:
  FakeDpkgQuery(const std::string &output, int status);
  std::string args() const { return rpmt::read_file(dir_.file("args")); }

 private:
  rpmt::TempDir dir_;
  std::optional<rpmt::EnvVar> path_;
};

}  // namespace debt

#endif
