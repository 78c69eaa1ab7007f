// rpmdb.h: helpers for the package-query tests: temporary folders and
// environment variables that put themselves back, a stand-in rpm command,
// private RPM databases built with the real rpmbuild and rpm, independent
// reads of such a database, the expected text of a package report, and the
// package key computed with OpenSSL.
#ifndef SSINV_TEST_RPMDB_H
#define SSINV_TEST_RPMDB_H

#include <optional>
#include <string>
#include <vector>

#include "support/fileio.h"

namespace rpmt {

using tio::TempDir;

// Sets (or, with nullopt, unsets) one environment variable for its lifetime.
class EnvVar {
 public:
  EnvVar(const char *name, const std::optional<std::string> &value);
  ~EnvVar();
  EnvVar(const EnvVar &) = delete;
  EnvVar &operator=(const EnvVar &) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

using tio::file_exists;
using tio::read_file;
using tio::write_file;
// Runs cmd through the shell; its standard output, and its status in *status.
std::string run_command(const std::string &cmd, int *status = nullptr);
// Quotes s for the shell.
std::string shell_quote(const std::string &s);

// The line after "#!/bin/sh" of every stand-in rpm: asked for its
// database's folder (rpm --eval, as the query asks first), it names its
// own folder and leaves an empty database file there.
extern const std::string kRpmEval;

// A stand-in for rpm in dir/bin: writes the file dir/out to its standard
// output, records its arguments one per line in dir/args and exits with
// the given status. PATH is set to dir/bin only while it lives.
class FakeRpm {
 public:
  FakeRpm(const std::string &output, int status);
  std::string args() const { return read_file(dir_.file("args")); }

 private:
  TempDir dir_;
  std::optional<EnvVar> path_;
};

// One package as the query reports it.
struct Package {
  std::string name, summary, vendor, version, release;
  bool has_vendor = true;  // false: no Vendor tag at all
};

// Builds the packages with rpmbuild (noarch, no files) into cache_dir,
// reusing what an earlier run built there from the same texts. Returns the
// package files.
std::vector<std::string> build_packages(const std::vector<Package> &pkgs,
                                        const std::string &cache_dir);

// A private database in dir/db holding the given package files, and a home
// dir/home whose .rpmmacros points rpm at it.
struct PrivateDb {
  std::string db, home;
};
PrivateDb make_private_db(const std::string &dir, const std::vector<std::string> &files);

// The packages of a database as rpm lists them with an explicit --dbpath
// and a format of its own: name, summary, vendor, version, release.
std::vector<Package> query_db(const std::string &db);

// One row of the package report: key, pkid, name, path, publ, vers.
struct ReportRow {
  std::string key, pkid, name, path, publ, vers;
};
// The header text of a package group, as the report must hold it.
std::string group_header(const std::string &group);
// The complete expected text of a package report with the given rows.
std::string report_text(const std::vector<ReportRow> &rows);
// A value escaped the way the report escapes it (C or UTF-8 locale).
std::string escape(const std::string &s);

// The package key: MD5 (OpenSSL) of summary, vendor and version-release.
std::string key_of(const std::string &name, const std::string &publ, const std::string &vers);

}  // namespace rpmt

#endif
