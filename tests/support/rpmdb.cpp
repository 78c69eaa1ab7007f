// rpmdb.cpp: see rpmdb.h. Ordered as the header: folders and environment,
// files and commands, the stand-in rpm, packages and databases, the report
// reader, the key.
#include "support/rpmdb.h"

#include <dirent.h>
#include <ftw.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace rpmt {

// Supplies the package-query tests with an environment, an rpm and the report text to expect.
// Commands run through the shell by run_command, with texts quoted by shell_quote. FakeRpm puts a
// script in place of rpm on PATH, while build_packages, make_private_db and query_db use the real
// tools on folders of their own. The last part writes a report from rows, so that a test can
// compare it with the one produced.
EnvVar::EnvVar(const char *name, const std::optional<std::string> &value) : name_(name) {
  if (const char *old = getenv(name)) old_ = old;
  if (value)
    setenv(name, value->c_str(), 1);
  else
    unsetenv(name);
}

EnvVar::~EnvVar() {
  // An empty old_ means the variable was not set, which differs from set to an empty text, so it
  // is removed again.
  if (old_)
    setenv(name_.c_str(), old_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

std::string run_command(const std::string &cmd, int *status) {
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) throw std::runtime_error("popen " + cmd);
  std::string out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  // pclose gives a wait status, not an exit code. A shell that exited with 3 yields 3, one ended
  // by a signal yields -1.
  int st = pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

std::string shell_quote(const std::string &s) {
  std::string q = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the text, adds an escaped quote
  // and opens it again: it's becomes 'it'\''s'.
  for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Answers --eval with the script's own folder, after creating an empty rpmdb.sqlite there. It
// exits before the script records its arguments, so such a call leaves the args file alone.
const std::string kRpmEval =
    "[ \"$1\" = --eval ] && { d=${0%/*}; : >\"$d/rpmdb.sqlite\"; echo \"$d\"; exit 0; }\n";

FakeRpm::FakeRpm(const std::string &output, int status) {
  mkdir(dir_.file("bin").c_str(), 0755);
  write_file(dir_.file("out"), output);
  // PATH will hold only the bin folder, so cat needs its full path, while printf and exit are
  // built into the shell. Each call overwrites args, one argument to a line.
  std::string script = "#!/bin/sh\n" + kRpmEval + "printf '%s\\n' \"$@\" > " + shell_quote(dir_.file("args")) +
                       "\n/bin/cat " + shell_quote(dir_.file("out")) + "\nexit " +
                       std::to_string(status) + "\n";
  write_file(dir_.file("bin/rpm"), script);
  chmod(dir_.file("bin/rpm").c_str(), 0755);
  path_.emplace("PATH", dir_.file("bin"));
}

namespace {

std::string spec_text(const Package &p) {
  std::string s = "Name: " + p.name + "\nVersion: " + p.version + "\nRelease: " + p.release +
                  "\nSummary: " + p.summary + "\nLicense: MIT\nBuildArch: noarch\n";
  // Without has_vendor the tag is left out altogether, which is not the same as an empty vendor.
  if (p.has_vendor) s += "Vendor: " + p.vendor + "\n";
  return s + "\n%description\nA package of the package-query tests.\n\n%files\n";
}

std::string rpm_file_name(const Package &p) {
  return p.name + "-" + p.version + "-" + p.release + ".noarch.rpm";
}

// rpmbuild gets a home of its own, so that neither it nor anything it runs
// reads the machine's macros or database.
void build_into(const std::vector<Package> &pkgs, const std::string &out) {
  TempDir work;
  mkdir(work.file("home").c_str(), 0755);
  write_file(work.file("home/.rpmmacros"), "%_dbpath " + work.file("db") + "\n");
  for (size_t i = 0; i < pkgs.size(); i++) {
    std::string spec = work.file(tio::numbered("p", i) + ".spec");
    write_file(spec, spec_text(pkgs[i]));
    int st = 0;
    run_command("HOME=" + shell_quote(work.file("home")) +
                    " rpmbuild -bb --nodeps --quiet --define " +
                    shell_quote("_topdir " + work.file("top")) + " " + shell_quote(spec) +
                    " >/dev/null 2>&1",
                &st);
    std::string built = work.file("top/RPMS/noarch/" + rpm_file_name(pkgs[i]));
    if (st != 0 || !file_exists(built)) throw std::runtime_error("rpmbuild failed for " + spec);
    // rename cannot cross file systems, so out must be on the one that holds the work folder;
    // otherwise this throws.
    if (rename(built.c_str(), (out + "/" + rpm_file_name(pkgs[i])).c_str()) != 0)
      throw std::runtime_error("cannot move " + built);
  }
}

}  // namespace

std::vector<std::string> build_packages(const std::vector<Package> &pkgs,
                                        const std::string &cache_dir) {
  // The folder is named by a hash of all the spec texts, so a change to any package, or to their
  // order, builds a new set. The \x01 marks where one spec ends.
  std::string all;
  for (const auto &p : pkgs) all += spec_text(p) + '\x01';
  std::string dir = cache_dir + "/" + tio::md5_hex(all);
  mkdir(cache_dir.c_str(), 0755);
  if (!file_exists(dir)) {
    // Built aside and renamed into place, so that test processes running
    // side by side never see half a cache.
    std::string tmp = dir + ".tmp" + std::to_string(getpid());
    mkdir(tmp.c_str(), 0755);
    build_into(pkgs, tmp);
    // The rename fails when another process has already put its filled folder there. That one
    // holds the same packages, so this copy is dropped and the other used.
    if (rename(tmp.c_str(), dir.c_str()) != 0) run_command("rm -rf " + shell_quote(tmp));
  }
  std::vector<std::string> files;
  for (const auto &p : pkgs) files.push_back(dir + "/" + rpm_file_name(p));
  return files;
}

PrivateDb make_private_db(const std::string &dir, const std::vector<std::string> &files) {
  PrivateDb db{dir + "/db", dir + "/home"};
  mkdir(dir.c_str(), 0755);
  mkdir(db.db.c_str(), 0755);
  mkdir(db.home.c_str(), 0755);
  // An rpm run with HOME set to this folder finds the private database without a --dbpath.
  write_file(db.home + "/.rpmmacros", "%_dbpath " + db.db + "\n");
  int st = 0;
  run_command("rpm --initdb --dbpath " + shell_quote(db.db) + " 2>/dev/null", &st);
  if (st != 0) throw std::runtime_error("rpm --initdb failed");
  // rpm -i with no package to install is an error, so an empty database is finished here.
  if (files.empty()) return db;
  // --justdb records the packages without unpacking their files; --nodeps is needed because the
  // new database holds nothing that could meet a dependency.
  std::string cmd = "rpm -i --justdb --nodeps --noscripts --dbpath " + shell_quote(db.db);
  for (const auto &f : files) {
    cmd += ' ';
    cmd += shell_quote(f);
  }
  run_command(cmd + " 2>/dev/null", &st);
  if (st != 0) throw std::runtime_error("rpm -i failed");
  return db;
}

std::vector<Package> query_db(const std::string &db) {
  int st = 0;
  // The doubled backslashes leave \n for rpm to turn into line ends, so each package prints as
  // five lines.
  std::string out = run_command(
      "rpm -qa --dbpath " + shell_quote(db) +
          " --qf '%{NAME}\\n%{SUMMARY}\\n%{VENDOR}\\n%{VERSION}\\n%{RELEASE}\\n' 2>/dev/null",
      &st);
  if (st != 0) throw std::runtime_error("rpm -qa failed");
  std::istringstream in(out);
  std::vector<Package> pkgs;
  Package p;
  // Reads in the order of the query format, so the two must change together. A package is added
  // only when all five lines are there. For a missing vendor rpm prints "(none)", and that text is
  // what lands in p.vendor.
  while (std::getline(in, p.name) && std::getline(in, p.summary) && std::getline(in, p.vendor) &&
         std::getline(in, p.version) && std::getline(in, p.release))
    pkgs.push_back(p);
  return pkgs;
}

namespace {

// Each pair is an attribute's name and its longest string. The position gives the ID, so the first
// is 1, and KEY = 1 below names Entry_Key.
const char *const kAttrs[6][2] = {{"Entry_Key", "32"},   {"Entry_PkId", "64"},
                                  {"Entry_Name", "128"}, {"Entry_Path", "1024"},
                                  {"Entry_Publ", "128"}, {"Entry_Vers", "64"}};

// Ends with the table still open: rows come next, and the caller writes END TABLE.
std::string group_pieces(const std::string &group, int id) {
  std::string s =
      "\tSTART GROUP\n\t\tNAME = \"" + group + "\"\n\t\tCLASS = \"DMTF|" + group + "|1.0\"\n";
  for (int i = 0; i < 6; i++)
    s += std::string("\t\tSTART ATTRIBUTE\n\t\t\tNAME = \"") + kAttrs[i][0] +
         "\"\n\t\t\tID = " + std::to_string(i + 1) + "\n\t\t\tTYPE = STRING(" + kAttrs[i][1] +
         ")\n\t\t\tVALUE = \"\"\n\t\tEND ATTRIBUTE\n";
  return s + "\t\tKEY = 1\n\tEND GROUP\n\tSTART TABLE\n\t\tNAME = \"" + group +
         "\"\n\t\tID = " + std::to_string(id) + "\n\t\tCLASS = \"DMTF|" + group + "|1.0\"\n";
}

const char kComponent[] = "START COMPONENT\nNAME = \"Orvane Inventory Registry Scan MIF\"\n";

}  // namespace

std::string group_header(const std::string &group) {
  return group_pieces(group, group == "ORV_Registry_Entries" ? 1 : 2);
}

std::string escape(const std::string &s) {
  std::string out;
  static const char hex[] = "0123456789abcdef";
  for (unsigned char c : s) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x01 && c <= 0x1f) {
      // Two hex digits, high half first: a tab (0x09) becomes \x09 and 0x1b becomes \x1b. Bytes
      // from 0x7f up pass unchanged, which keeps UTF-8 text whole.
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string report_text(const std::vector<ReportRow> &rows) {
  std::string s = kComponent + group_header("ORV_Registry_Entries");
  // The key goes in as given; the other five fields are escaped.
  for (const auto &r : rows)
    s += "\t\t{\"" + r.key + "\",\"" + escape(r.pkid) + "\",\"" + escape(r.name) + "\",\"" +
         escape(r.path) + "\",\"" + escape(r.publ) + "\",\"" + escape(r.vers) + "\"}\n";
  // The second table is written even though it has no rows.
  s += "\tEND TABLE\n\n" + group_header("ORV_AppPath_Registry_Entries");
  return s + "\tEND TABLE\nEND COMPONENT\n";
}

// Joins the raw texts in this order with nothing between them: "a", "b" and "1" hash as "ab1".
std::string key_of(const std::string &name, const std::string &publ, const std::string &vers) {
  return tio::md5_hex(name + publ + vers);
}

}  // namespace rpmt
