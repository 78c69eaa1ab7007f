/*
** test_sbom.cpp: the package listing with every field and "ssinv sbom".
** The listing is compared row by row with dpkg-query and rpm asked with
** formats of their own, for this machine and for private roots whose
** databases hold hostile values; every document is checked by the
** official CycloneDX 1.6 schema (ajv) or for SPDX 2.3's required fields,
** and every package URL parsed back by packageurl-js and compared field
** by field with the package's values. Order: helpers, the listing, the
** documents, usage and failures.
*/
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "ssinv/pkglist.h"
#include "ssinv/scan.h"
#include "support/fileio.h"
#include "support/host_run.h"
#include "support/json_strict.h"
#include "support/rpmdb.h"

namespace {

using tio::TempDir;

// One listing row held as owned strings, so that rows stay usable after the callback has returned.
// collect() fills it by position, so the order of the fields is part of the contract between the
// two.
struct Pkg {
  std::string manager, name, epoch, version, release, arch, source, source_version, supplier,
      summary, state;
  uint64_t size = 0;
};

// Callback for ssinv_list_pkgs. host is the vector that list() passes in, and rows are appended in
// the order they arrive. The result 0 lets the listing go on; a nonzero result ends it, as the
// stop callback further down shows.
int collect(const ssinv_pkg *p, void *host) {
  auto *v = static_cast<std::vector<Pkg> *>(host);
  // The values go in by position, in the order Pkg declares them. All but the last are strings, so
  // a swapped pair would still compile and land in the wrong fields.
  v->push_back({p->manager, p->name, p->epoch, p->version, p->release, p->arch, p->source,
                p->source_version, p->supplier, p->summary, p->state, p->installed_size});
  return 0;
}

// Collects a whole listing; a null root means this machine. After a failure the vector still holds
// the rows delivered before it, so callers check *why before they trust the rows.
std::vector<Pkg> list(const char *want, const char *root, uint32_t *why) {
  std::vector<Pkg> v;
  *why = ssinv_list_pkgs(want, root, 0, collect, &v);
  return v;
}

// Splits at newlines without a last empty row: "a\nb\n" gives "a" and "b", and empty text gives no
// rows. Empty lines in the middle are kept, so row numbers still match the command's output.
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    // A last line without a newline counts too: the end of the text stands in for it, and at then
    // moves past the size and ends the loop.
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

// The whole version as the manager writes it.
std::string deb_version(const Pkg &p) {
  // Separators appear only with their part. Epoch "1", version "2.0+dfsg~rc1" and release "3" give
  // "1:2.0+dfsg~rc1-3", while epoch "2", version "0.9" and no release give "2:0.9".
  return (p.epoch.empty() ? "" : p.epoch + ":") + p.version +
         (p.release.empty() ? "" : "-" + p.release);
}

// One row per package the way an independent query prints it, with a
// separator no test value holds.
std::string row_of(const Pkg &p) {
  // The fields stand in the order of the format in dpkg_rows, less its leading state. dpkg counts
  // Installed-Size in KiB and the listing in bytes, so 12288 is printed as 12.
  if (p.manager == "dpkg")
    return p.name + "|" + deb_version(p) + "|" + p.arch + "|" + p.source + "|" +
           p.source_version + "|" + p.supplier + "|" + p.summary + "|" +
           std::to_string(p.size / 1024);
  // The order of the format in rpm_rows. Epoch and release are columns of their own here, and the
  // size is compared in bytes without scaling.
  return p.name + "|" + p.epoch + "|" + p.version + "|" + p.release + "|" + p.arch + "|" +
         p.supplier + "|" + p.summary + "|" + std::to_string(p.size);
}

// An empty admindir asks for this machine's own database. The state is queried as the first column
// only to choose rows, and is cut off again so that the rest lines up with row_of.
std::vector<std::string> dpkg_rows(const std::string &admindir) {
  // dpkg-query itself turns the two characters \n at the end into a line break; without them all
  // packages would run into one line.
  const std::string f =
      "${db:Status-Status}|${Package}|${Version}|${Architecture}|${source:Package}|"
      "${source:Version}|${Maintainer}|${binary:Summary}|${Installed-Size}\\n";
  std::vector<std::string> rows;
  const std::string cmd = "dpkg-query " +
                          (admindir.empty() ? "" : "--admindir " + rpmt::shell_quote(admindir)) +
                          " -W -f " + rpmt::shell_quote(f);
  for (const std::string &l : lines(rpmt::run_command(cmd))) {
    const std::string state = l.substr(0, l.find('|'));
    // These three states count as installed; the trigger states belong to packages that are
    // unpacked and configured but have trigger work pending. A row starting "config-files|" is
    // dropped, which is how a removed package stays out of the expected rows.
    if (state == "installed" || state == "triggers-awaited" || state == "triggers-pending")
      rows.push_back(l.substr(state.size() + 1));
  }
  return rows;
}

// The conditional form prints nothing for a tag the package lacks, where a plain tag would print
// "(none)". Of the two bars after it, the first closes the conditional and the second is the
// column separator.
std::vector<std::string> rpm_rows(const std::string &dbpath) {
  const std::string f =
      "%{NAME}|%|EPOCH?{%{EPOCH}}:{}||%{VERSION}|%{RELEASE}|%|ARCH?{%{ARCH}}:{}||"
      "%|VENDOR?{%{VENDOR}}:{}||%{SUMMARY}|%{LONGSIZE}\\n";
  return lines(rpmt::run_command("rpm -qa --dbpath " + rpmt::shell_quote(dbpath) + " --qf " +
                                 rpmt::shell_quote(f)));
}

// Row by row; on a difference the first few, bounded.
void expect_rows(const std::vector<Pkg> &got, const std::vector<std::string> &want) {
  // A wrong count does not end the check, as the rows both sides have can still show where they
  // part. Rows are matched by index, so the order must agree as well, and one missing package
  // makes the rows after it differ too. That is why the output stops at five rows of 300 bytes a
  // side.
  EXPECT_EQ(got.size(), want.size());
  int shown = 0;
  for (size_t i = 0; i < std::min(got.size(), want.size()) && shown < 5; i++) {
    const std::string g = row_of(got[i]);
    if (g == want[i]) continue;
    ADD_FAILURE() << "row " << i << ":\n got  " << g.substr(0, 300) << "\n want "
                  << want[i].substr(0, 300);
    shown++;
  }
}

// A private root with a dpkg status file written here, so that it can hold
// what dpkg-deb would refuse to build.
struct DebField {
  // Filled by position in hostile_debs(). version is the whole string with epoch and revision. An
  // empty source or multi_arch leaves that line out of the status file.
  std::string name, version, arch, summary, maintainer, source, multi_arch;
  // Last and with a default, so that only an entry that is not installed has to name its status.
  std::string status = "install ok installed";
};

// Writes one stanza per package in dpkg's status format. The blank line at the end of each stanza
// separates it from the next; without it two packages would merge into one.
std::string status_text(const std::vector<DebField> &pkgs) {
  std::string s;
  for (const DebField &p : pkgs) {
    s += "Package: " + p.name + "\nStatus: " + p.status + "\nPriority: optional\nMaintainer: " +
         p.maintainer + "\nArchitecture: " + p.arch + "\n";
    // Optional fields are left out rather than written empty. Without a Source line dpkg-query
    // reports the package's own name and version as its source.
    if (!p.multi_arch.empty()) s += "Multi-Arch: " + p.multi_arch + "\n";
    if (!p.source.empty()) s += "Source: " + p.source + "\n";
    // Only the first line of the description is the summary; the indented line continues the field
    // and must not show up in a row. The size is 12 KiB for every package, hence 12 * 1024 bytes
    // in the listing.
    s += "Version: " + p.version + "\nInstalled-Size: 12\nDescription: " + p.summary +
         "\n more text\n\n";
  }
  return s;
}

// Carries both VERSION_ID and VERSION_CODENAME, so the expected qualifier "debian-12" also shows
// that the number goes before the code name.
const std::string kOsRelease =
    "ID=debian\nVERSION_ID=\"12\"\nVERSION_CODENAME=bookworm\n"
    "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n";

// Builds the root under t and returns its path, which is valid only while t lives. Parents come
// before children in the list because mkdir makes one level at a time. The updates folder stays
// empty but has to exist, since dpkg scans it when it opens a database.
std::string make_deb_root(const TempDir &t, const std::vector<DebField> &pkgs) {
  const std::string root = t.file("root");
  for (const char *d : {"root", "root/etc", "root/var", "root/var/lib", "root/var/lib/dpkg",
                        "root/var/lib/dpkg/updates"})
    mkdir(t.file(d).c_str(), 0755);
  rpmt::write_file(root + "/var/lib/dpkg/status", status_text(pkgs));
  rpmt::write_file(root + "/etc/os-release", kOsRelease);
  // The host name and machine id are the values the document's subject is expected to carry.
  rpmt::write_file(root + "/etc/hostname", "deb-root\n");
  rpmt::write_file(root + "/etc/machine-id", "0123456789abcdef0123456789abcdef\n");
  return root;
}

// Long enough to show a summary cut by a fixed buffer.
const std::string kLong(10240, 'L');

// Each entry covers one case: quotes, control bytes and bytes that are not UTF-8, with a source of
// another name and version; a second architecture; a name in capitals with a very long summary; a
// rebuild whose source has the same name but the version 4.5-6 instead of 4.5-6+b1; and a removed
// package. Tests rely on libmulti being at index 1 and on four of the five being listed.
std::vector<DebField> hostile_debs() {
  return {
      {"hostile", "1:2.0+dfsg~rc1-3", "amd64",
       "say \"hi\" \\ \x01\x7f tab\there \xff\xfe end", "\"Q, R\" <q@example.org> \xe9",
       "hostile-src (1:9.0~rc1-2)", ""},
      {"libmulti", "3.1-1", "i386", "multi-arch", "M <m@example.org>", "", "same"},
      {"Upper.Case", "2:0.9", "all", kLong, "U <u@example.org>", "", ""},
      {"plainsrc", "4.5-6+b1", "amd64", "binNMU", "P <p@example.org>", "plainsrc (4.5-6)", ""},
      {"gone", "1.0", "all", "removed", "G <g@example.org>", "", "", "deinstall ok config-files"},
  };
}

// A private root whose rpm database holds packages built here.
std::string make_rpm_root(const TempDir &t) {
  // Returns an empty string when a package cannot be built or entered in the database, and the
  // callers skip their test then. The path is valid only while t lives.
  const std::string root = t.file("rroot");
  for (const char *d : {"rroot", "rroot/etc", "rroot/var", "rroot/var/lib", "work", "work/home"})
    mkdir(t.file(d).c_str(), 0755);
  rpmt::write_file(root + "/etc/os-release", "ID=fedora\nVERSION_ID=40\n");
  // HOME points at this folder during the build, so rpmbuild takes its database path from here and
  // uses neither the user's macros nor the machine's database.
  rpmt::write_file(t.file("work/home/.rpmmacros"), "%_dbpath " + t.file("work/db") + "\n");
  // The first package has an epoch and a vendor, the second neither, so that present and absent
  // tags are both compared.
  const std::vector<std::string> specs = {
      "Name: withepoch\nEpoch: 7\nVersion: 2.0+git~rc1\nRelease: 3.fc40\n"
      "Summary: a \"quoted\" summary\nVendor: Fedora Project\nLicense: MIT\n",
      "Name: plain\nVersion: 1.0\nRelease: 1\nSummary: no vendor\nLicense: MIT\n"};
  std::string files;
  for (size_t i = 0; i < specs.size(); i++) {
    const std::string spec = t.file("work/p" + std::to_string(i) + ".spec");
    // With noarch the packages land in RPMS/noarch whatever the machine is, which is the folder
    // the install below takes them from.
    rpmt::write_file(spec, specs[i] + "BuildArch: noarch\n\n%description\nTest.\n\n%files\n");
    int st = 0;
    rpmt::run_command("HOME=" + rpmt::shell_quote(t.file("work/home")) +
                          " rpmbuild -bb --nodeps --quiet --define " +
                          rpmt::shell_quote("_topdir " + t.file("work/top")) + " " +
                          rpmt::shell_quote(spec) + " >/dev/null 2>&1",
                      &st);
    if (st != 0) return "";
  }
  const std::string dbdir = root + "/var/lib/rpm";
  mkdir(dbdir.c_str(), 0755);
  int st = 0;
  // --justdb enters the packages in the database without unpacking files, and --noscripts runs
  // none of their scripts, so nothing outside the private root is installed. The status is that of
  // the whole chain, so a failed --initdb counts as well.
  rpmt::run_command("rpm --initdb --dbpath " + rpmt::shell_quote(dbdir) +
                        " && rpm -i --justdb --nodeps --noscripts --dbpath " +
                        rpmt::shell_quote(dbdir) + " " + rpmt::shell_quote(t.file("work/top")) +
                        "/RPMS/noarch/*.rpm 2>/dev/null",
                    &st);
  return st == 0 ? root : "";
}

// The npm tools the checker needs, installed by the fixture into the build.
std::string node_dir() { return SSINV_BINARY_DIR "/sbom-npm"; }

// Looks only for the folders of the two packages and does not start node; both must be there.
bool have_node() {
  struct stat st;
  return stat((node_dir() + "/node_modules/packageurl-js").c_str(), &st) == 0 &&
         stat((node_dir() + "/node_modules/@cyclonedx/cyclonedx-library").c_str(), &st) == 0;
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave the helper and the test would run on.
#define NEED_NODE()                                                                    \
  if (!have_node()) GTEST_SKIP() << "npm tools missing in " << node_dir()              \
                                 << " (no npm or no registry): SBOM checks skipped"

// The checker's verdict on a document, and its package URLs parsed back.
std::vector<tjson::Value> check(const std::string &doc, const std::string &kind) {
  // NODE_PATH lets the script load its modules from the build folder, which is not among the
  // parents of the source folder it lies in.
  HostResult r = host_run({"node", SSINV_SOURCE_DIR "/tests/sbom/check.js", doc, kind},
                          {"", {"NODE_PATH=" + node_dir() + "/node_modules"}});
  // Not an ASSERT, so the output is still parsed and returned after a failure. The checker writes
  // one JSON value per line, and callers compare the number of values with the number of packages.
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
  std::vector<tjson::Value> out;
  std::string why;
  EXPECT_TRUE(tjson::parse_lines(r.out, out, &why)) << why;
  return out;
}

// A URL without qualifiers reads as the empty string, so callers can compare the result directly
// with a package field.
std::string qual(const tjson::Value &purl, const std::string &key) {
  const tjson::Value *q = purl.get("qualifiers");
  return q == nullptr ? "" : q->str(key);
}

// Folds ASCII letters only and leaves other bytes alone, whatever the locale. It is used for deb
// names, which package URLs write in lower case; rpm names keep their case.
std::string lower(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// Each package URL, as packageurl-js reads it, names the package's own
// values; the listing's packages in the same order.
void expect_purls(const std::vector<tjson::Value> &got, const std::vector<Pkg> &pkgs,
                  const std::string &ns, const std::string &distro) {
  // The lists are matched by index, so their sizes must agree before the loop. A failed ASSERT
  // here leaves only this helper, and the calling test goes on.
  ASSERT_EQ(got.size(), pkgs.size());
  for (size_t i = 0; i < pkgs.size(); i++) {
    const Pkg &p = pkgs[i];
    const tjson::Value *u = got[i].get("purl");
    ASSERT_NE(u, nullptr);
    SCOPED_TRACE(p.name);
    EXPECT_EQ(u->str("type"), p.manager == "dpkg" ? "deb" : "rpm");
    EXPECT_EQ(u->str("namespace"), ns);
    EXPECT_EQ(qual(*u, "arch"), p.arch);
    EXPECT_EQ(qual(*u, "distro"), distro);
    if (p.manager == "dpkg") {
      EXPECT_EQ(u->str("name"), lower(p.name));
      EXPECT_EQ(u->str("version"), deb_version(p));
      const tjson::Value *s = got[i].get("source_purl");
      // An empty source means the package is its own source. For plainsrc the names match but the
      // versions 4.5-6 and 4.5-6+b1 do not, so a source URL is due; for libmulti both match and
      // none may appear.
      const std::string src = p.source.empty() ? p.name : p.source;
      const std::string srcv = p.source_version.empty() ? deb_version(p) : p.source_version;
      if (src == p.name && srcv == deb_version(p)) {
        EXPECT_EQ(s, nullptr);
        continue;
      }
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->str("name"), lower(src));
      EXPECT_EQ(s->str("version"), srcv);
      // A source package has no architecture of its own, so its URL carries the word "source"
      // there.
      EXPECT_EQ(qual(*s, "arch"), "source");
    } else {
      EXPECT_EQ(u->str("name"), p.name);
      EXPECT_EQ(u->str("version"), p.version + "-" + p.release);
      // For rpm the epoch is a qualifier and not part of the version: withepoch has the version
      // "2.0+git~rc1-3.fc40" and epoch 7. A deb URL keeps the epoch inside the version, as in
      // "1:2.0+dfsg~rc1-3".
      EXPECT_EQ(qual(*u, "epoch"), p.epoch);
    }
  }
}

// Runs the built program as a process of its own with "sbom" before args, so the tests see its
// real exit status, output and messages.
HostResult sbom(const std::vector<std::string> &args) {
  std::vector<std::string> argv = {host_ssinv(), "sbom"};
  argv.insert(argv.end(), args.begin(), args.end());
  return host_run(argv);
}

TEST(PkgList, ThisMachineMatchesDpkgQueryRowByRow) {
  if (rpmt::run_command("command -v dpkg-query").empty()) GTEST_SKIP() << "no dpkg-query";
  uint32_t why = 0;
  // dpkg is named instead of "auto", so the rows always come from the database that dpkg-query
  // reads.
  std::vector<Pkg> got = list("dpkg", nullptr, &why);
  ASSERT_EQ(why, uint32_t(SSINV_NTV_NONE));
  expect_rows(got, dpkg_rows(""));
}

TEST(PkgList, HostileDpkgRootWholeValuesInstalledOnly) {
  TempDir t;
  const std::string root = make_deb_root(t, hostile_debs());
  uint32_t why = 0;
  std::vector<Pkg> got = list("auto", root.c_str(), &why);
  ASSERT_EQ(why, uint32_t(SSINV_NTV_NONE));
  expect_rows(got, dpkg_rows(root + "/var/lib/dpkg"));
  // Five stanzas were written and the removed one is left out.
  ASSERT_EQ(got.size(), 4u);
  // Keyed by the name as listed, which is why Upper.Case is looked up as "upper.case". Asking for
  // a name that is not there makes an empty entry, so the comparison fails instead of reading past
  // anything.
  std::map<std::string, Pkg> by;
  for (const Pkg &p : got) by[p.name] = p;
  EXPECT_EQ(by["hostile"].epoch, "1");
  EXPECT_EQ(by["hostile"].version, "2.0+dfsg~rc1");
  EXPECT_EQ(by["hostile"].release, "3");
  EXPECT_EQ(by["hostile"].source, "hostile-src");
  EXPECT_EQ(by["hostile"].source_version, "1:9.0~rc1-2");
  EXPECT_EQ(by["libmulti"].arch, "i386");
  // Compared as a bool so that a failure prints only the length and not ten thousand letters.
  EXPECT_TRUE(by["upper.case"].summary == kLong) << by["upper.case"].summary.size();
  EXPECT_EQ(by["upper.case"].size, 12u * 1024);
  // count() and not [], which would create the entry it is meant to find missing.
  EXPECT_EQ(by.count("gone"), 0u);
}

TEST(PkgList, RecordPastTheBoundFailsAndHostStops) {
  TempDir t;
  std::vector<DebField> pkgs = hostile_debs();
  uint32_t why = 0;
  const std::string root = make_deb_root(t, pkgs);
  // The host's stop ends the listing as a cancellation.
  int calls = 0;
  // Captures nothing, so that it converts to a plain function pointer; the counter travels through
  // the host pointer. It returns 0 on the first call and 1 on the second.
  auto stop = [](const ssinv_pkg *, void *h) { return ++*static_cast<int *>(h) >= 2 ? 1 : 0; };
  EXPECT_EQ(ssinv_list_pkgs("dpkg", root.c_str(), 0, stop, &calls),
            uint32_t(SSINV_NTV_CANCELLED));
  // Exactly two: after the nonzero answer no further package may be delivered, though four are
  // installed.
  EXPECT_EQ(calls, 2);
  // Makes the record of libmulti longer than the limit. The first root is already written and
  // keeps the short one; the second needs its own TempDir because the root's name inside it is
  // fixed.
  pkgs[1].summary = std::string(SSINV_PKG_RECORD_MAX + 10, 'x');
  TempDir t2;
  const std::string big = make_deb_root(t2, pkgs);
  std::vector<Pkg> got = list("dpkg", big.c_str(), &why);
  EXPECT_EQ(why, uint32_t(SSINV_NTV_FAILED));
  // At most the one package before the overlong record may have been delivered; nothing after it
  // is listed.
  EXPECT_LE(got.size(), 1u);
}

TEST(PkgList, PrivateRpmRootMatchesRpmRowByRow) {
  TempDir t;
  const std::string root = make_rpm_root(t);
  if (root.empty()) GTEST_SKIP() << "rpmbuild could not build the test packages";
  uint32_t why = 0;
  std::vector<Pkg> got = list("rpm", root.c_str(), &why);
  ASSERT_EQ(why, uint32_t(SSINV_NTV_NONE));
  expect_rows(got, rpm_rows(root + "/var/lib/rpm"));
  ASSERT_EQ(got.size(), 2u);
  for (const Pkg &p : got) {
    EXPECT_EQ(p.arch, "noarch");
    // Each package was built from a spec of its own name, so the name of its source package is the
    // same.
    EXPECT_EQ(p.source, p.name);
    EXPECT_EQ(p.state, "installed");
  }
}

// "auto" as the pick decides it: a dpkg database that lists nothing
// installed gives way to rpm's, and the listing then holds rpm's packages.
TEST(PkgList, AutoTakesWhatThePickTakes) {
  TempDir t;
  const std::string root = make_rpm_root(t);
  if (root.empty()) GTEST_SKIP() << "rpmbuild could not build the test packages";
  // Puts a dpkg database next to rpm's in the same root, so both managers can be found there.
  for (const char *d : {"/var/lib/dpkg", "/var/lib/dpkg/updates"})
    mkdir((root + d).c_str(), 0755);
  struct Case {
    std::vector<DebField> debs;
    std::string manager;
  } cases[] = {
      {{{"gone", "1.0", "all", "removed", "G <g@example.org>", "", "", "deinstall ok config-files"}},
       "rpm"},
      {hostile_debs(), "dpkg"},
  };
  for (const Case &c : cases) {
    // Only the status file changes between the cases; the rpm database keeps its two packages. In
    // the second case both managers have something installed, and dpkg wins.
    rpmt::write_file(root + "/var/lib/dpkg/status", status_text(c.debs));
    const char *src = nullptr;
    ASSERT_EQ(ssinv_natv_pick("auto", root.c_str(), &src), uint32_t(SSINV_NTV_NONE));
    EXPECT_EQ(std::string(src), c.manager);
    uint32_t why = 0;
    std::vector<Pkg> got = list("auto", root.c_str(), &why);
    EXPECT_EQ(why, uint32_t(SSINV_NTV_NONE));
    // The loop below would pass on an empty listing without checking anything.
    ASSERT_FALSE(got.empty());
    for (const Pkg &p : got) EXPECT_EQ(p.manager, c.manager);
  }
  uint32_t why = 0;
  // A manager name the listing does not know fails and does not fall back to "auto".
  list("yum", root.c_str(), &why);
  EXPECT_EQ(why, uint32_t(SSINV_NTV_FAILED));
}

TEST(Sbom, ThisMachineCycloneDxAndSpdxValid) {
  NEED_NODE();
  uint32_t why = 0;
  std::vector<Pkg> pkgs = list("auto", nullptr, &why);
  ASSERT_EQ(why, uint32_t(SSINV_NTV_NONE));
  TempDir t;
  for (const char *fmt : {"cyclonedx", "spdx"}) {
    const std::string out = t.file(std::string(fmt) + ".json");
    HostResult r = sbom({"--format", fmt, "--output", out});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    // The document lists everything installed, and the file must be readable and writable by its
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::vector<tjson::Value> purls = check(out, fmt);
    // The machine is shared: only the count and the URL rules are compared.
    EXPECT_EQ(purls.size(), pkgs.size()) << fmt;
  }
}

TEST(Sbom, HostileDpkgRootSchemaValidPurlsRoundTrip) {
  NEED_NODE();
  TempDir t;
  const std::string root = make_deb_root(t, hostile_debs());
  uint32_t why = 0;
  std::vector<Pkg> pkgs = list("auto", root.c_str(), &why);
  ASSERT_EQ(why, uint32_t(SSINV_NTV_NONE));
  for (const char *fmt : {"cyclonedx", "spdx"}) {
    const std::string out = t.file(std::string(fmt) + ".json");
    HostResult r = sbom({"--format", fmt, "--root", root, "--output", out});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<tjson::Value> got = check(out, fmt);
    if (std::string(fmt) == "cyclonedx")
      expect_purls(got, pkgs, "debian", "debian-12");
    else
      EXPECT_EQ(got.size(), pkgs.size());
  }
  tjson::Value doc;
  ASSERT_TRUE(tjson::parse(rpmt::read_file(t.file("cyclonedx.json")), doc));
  // The subject is the machine described: its name comes from the root's etc/hostname and its
  // first property from etc/machine-id, not from the host that runs the test.
  const tjson::Value *subject = doc.get("metadata")->get("component");
  EXPECT_EQ(subject->str("name"), "deb-root");
  EXPECT_EQ(subject->get("properties")->items[0].str("value"),
            "0123456789abcdef0123456789abcdef");
  // The operating system comes first and the packages follow in listing order, which makes item 1
  // the package "hostile".
  const tjson::Value &os = doc.get("components")->items[0];
  EXPECT_EQ(os.str("type"), "operating-system");
  EXPECT_EQ(os.str("name"), "debian");
  EXPECT_EQ(os.str("version"), "12");
  // Bytes that are not UTF-8 are written as \xHH, the rest as they are.
  const tjson::Value &h = doc.get("components")->items[1];
  EXPECT_EQ(h.str("description"), "say \"hi\" \\ \x01\x7f tab\there \\xff\\xfe end");
  EXPECT_EQ(h.get("supplier")->str("name"), "\"Q, R\" <q@example.org> \\xe9");
}

TEST(Sbom, RpmRootSchemaValidPurlsRoundTrip) {
  NEED_NODE();
  TempDir t;
  const std::string root = make_rpm_root(t);
  if (root.empty()) GTEST_SKIP() << "rpmbuild could not build the test packages";
  uint32_t why = 0;
  std::vector<Pkg> pkgs = list("auto", root.c_str(), &why);
  ASSERT_EQ(why, uint32_t(SSINV_NTV_NONE));
  const std::string out = t.file("r.json");
  // Without --format the command writes CycloneDX, and the check right after holds it to that.
  HostResult r = sbom({"--root", root, "--output", out});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_purls(check(out, "cyclonedx"), pkgs, "fedora", "fedora-40");
  // Writes to the same path again, so an existing output file has to be replaced whole by the new
  // document.
  ASSERT_EQ(sbom({"--format", "spdx", "--root", root, "--output", out}).status, 0);
  EXPECT_EQ(check(out, "spdx").size(), pkgs.size());
}

TEST(Sbom, FilesOfAReportWithTheirSums) {
  NEED_NODE();
  TempDir t;
  const std::string root = make_deb_root(t, hostile_debs());
  mkdir(t.file("tree").c_str(), 0755);
  // The names cover a plain one, one that JSON must escape and one with a byte that is not UTF-8;
  // the bodies differ in length, so a size given to the wrong file shows.
  const std::map<std::string, std::string> files = {
      {"plain", "abc"}, {"with \"quote\"", "hello"}, {"bytes\xff", std::string(5000, 'z')}};
  for (const auto &[name, body] : files) rpmt::write_file(t.file("tree/" + name), body);
  // The scan leaves its report orvfscan.mif in the output folder, and the sbom command takes the
  // files and their MD5 sums from that report.
  HostResult scan = host_run({host_ssinv(), "scan", "--file-scan", "--basic", "--md5",
                              "--include", t.file("tree"), "--out-dir", t.file("")});
  ASSERT_EQ(scan.status, 0) << scan.err;
  const std::string out = t.file("f.json");
  HostResult r = sbom({"--root", root, "--files", t.file("orvfscan.mif"), "--output", out});
  ASSERT_EQ(r.status, 0) << r.err;
  check(out, "cyclonedx");
  tjson::Value doc;
  ASSERT_TRUE(tjson::parse(rpmt::read_file(out), doc));
  size_t seen = 0;
  for (const tjson::Value &c : doc.get("components")->items) {
    // The operating system and the packages are in the same list.
    if (c.str("type") != "file") continue;
    seen++;
    const std::string path = c.str("name");
    const std::string name = path.substr(path.rfind('/') + 1);
    SCOPED_TRACE(path);
    // The name as text: its one byte that is not UTF-8 as \xff.
    const std::string real = name == "bytes\\xff" ? "bytes\xff" : name;
    // Must hold before files.at(real) below, which would throw for an unknown name.
    ASSERT_EQ(files.count(real), 1u);
    // Read from standard input so that md5sum prints no file name: for names with special
    // characters it would put a backslash before the sum, and the first 32 characters would be
    // wrong.
    const std::string md5 = rpmt::run_command("md5sum < " + rpmt::shell_quote(t.file("tree/" + real)));
    EXPECT_EQ(c.get("hashes")->items[0].str("content"), md5.substr(0, 32));
    EXPECT_EQ(c.get("properties")->items[0].str("value"),
              std::to_string(files.at(real).size()));
  }
  EXPECT_EQ(seen, files.size());
}

// A real SIGINT while the query runs: the query's group is killed, the
// command exits 130 within the bound and leaves nothing at the output.
TEST(Sbom, InterruptStopsTheQueryAndLeavesNothing) {
  TempDir t;
  const std::string root = make_deb_root(t, hostile_debs());
  mkdir(t.file("bin").c_str(), 0755);
  rpmt::write_file(t.file("bin/dpkg-query"),
                   "#!/bin/sh\necho $$ > " + rpmt::shell_quote(t.file("pid")) + "\nexec sleep 20\n");
  chmod(t.file("bin/dpkg-query").c_str(), 0755);
  const std::string out = t.file("x.json");
  // The shell waits up to 100 * 0.05 = 5 s for the id, so the signal arrives while the query is
  // really running. A non-interactive sh starts background commands with SIGINT ignored, so the
  // expected status also needs the program to set its own handler.
  const std::string script =
      "PATH=" + rpmt::shell_quote(t.file("bin")) + ":/usr/bin:/bin; export PATH\n" +
      rpmt::shell_quote(host_ssinv()) + " sbom --root " + rpmt::shell_quote(root) +
      " --output " + rpmt::shell_quote(out) +
      " 2>/dev/null & p=$!\n"
      "i=0; while [ ! -s " + rpmt::shell_quote(t.file("pid")) + " ] && [ $i -lt 100 ]; do "
      "sleep 0.05; i=$((i+1)); done\n"
      "kill -INT $p; wait $p; echo $?\n";
  HostResult r = host_run({"sh", "-c", script});
  // 130 is 128 plus 2, the number of SIGINT.
  EXPECT_EQ(r.out, "130\n") << r.err;
  EXPECT_FALSE(rpmt::file_exists(out));
  const std::string pid = rpmt::read_file(t.file("pid"));
  // An empty file would mean the query never started, and stoi would throw on it.
  ASSERT_FALSE(pid.empty());
  // Signal 0 is not delivered; the call only tells whether the process exists.
  EXPECT_NE(kill(std::stoi(pid), 0), 0) << "the query outlived the command";
}

// The root's etc/ is read inside it: a link that points out of it (an
// absolute name the host has, or one climbing above the root) resolves
// inside the root or not at all, never to the host's file.
TEST(Sbom, RootLinksStayInsideTheRoot) {
  TempDir t;
  const std::string root = make_deb_root(t, hostile_debs());
  mkdir(t.file("outside").c_str(), 0755);
  rpmt::write_file(t.file("outside/os-release"), "ID=evil\nVERSION_ID=6\n");
  for (const char *d : {"/usr", "/usr/lib"}) mkdir((root + d).c_str(), 0755);
  // The second place for os-release, used when the one in etc/ does not resolve.
  rpmt::write_file(root + "/usr/lib/os-release", "ID=inroot\nVERSION_ID=1\n");
  // symlink does not replace an existing file, so the plain files from make_deb_root have to go
  // first.
  for (const char *f : {"/etc/os-release", "/etc/hostname", "/etc/machine-id"}) unlink((root + f).c_str());
  // Read inside the root, this absolute path leads to a folder the root does not have, so
  // usr/lib/os-release is used and "evil" never appears.
  ASSERT_EQ(symlink(t.file("outside/os-release").c_str(), (root + "/etc/os-release").c_str()), 0);
  // Climbing stops at the root, so this link ends at itself, as does the absolute machine-id link
  // below. Neither can be resolved, hence the name "unknown" and no properties.
  ASSERT_EQ(symlink("../../../../../../etc/hostname", (root + "/etc/hostname").c_str()), 0);
  ASSERT_EQ(symlink("/etc/machine-id", (root + "/etc/machine-id").c_str()), 0);
  // Without --output the document goes to standard output.
  HostResult r = sbom({"--root", root});
  ASSERT_EQ(r.status, 0) << r.err;
  tjson::Value doc;
  ASSERT_TRUE(tjson::parse(r.out, doc));
  const tjson::Value &os = doc.get("components")->items[0];
  EXPECT_EQ(os.str("name"), "inroot");
  const tjson::Value *subject = doc.get("metadata")->get("component");
  EXPECT_EQ(subject->str("name"), "unknown");
  EXPECT_EQ(subject->get("properties"), nullptr);
  EXPECT_NE(r.out.find("distro=inroot-1"), std::string::npos);
}

// The distro qualifier: ID-VERSION_ID, else VERSION_CODENAME, else ID.
TEST(Sbom, DistroQualifierFallsBackInOrder) {
  // The third case also shows that quotes around a value are removed and that the namespace is put
  // in lower case while the qualifier keeps the case of ID.
  struct Case {
    std::string os_release, purl;
  } cases[] = {
      {"ID=debian\nVERSION_ID=\"12\"\nVERSION_CODENAME=bookworm\n",
       "pkg:deb/debian/libmulti@3.1-1?arch=i386&distro=debian-12"},
      {"ID=debian\nVERSION_CODENAME=trixie\n",
       "pkg:deb/debian/libmulti@3.1-1?arch=i386&distro=trixie"},
      {"ID='Ubuntu'\n", "pkg:deb/ubuntu/libmulti@3.1-1?arch=i386&distro=Ubuntu"},
  };
  for (const Case &c : cases) {
    TempDir t;
    const std::string root = make_deb_root(t, hostile_debs());
    rpmt::write_file(root + "/etc/os-release", c.os_release);
    HostResult r = sbom({"--root", root});
    ASSERT_EQ(r.status, 0) << r.err;
    // The search includes the closing quote, so a URL with anything after the distro would not
    // match.
    EXPECT_NE(r.out.find("\"purl\":\"" + c.purl + "\""), std::string::npos) << c.os_release;
  }
}

TEST(Sbom, UsageAndFailures) {
  TempDir t;
  const std::string root = make_deb_root(t, hostile_debs());
  // Status 2 stands for a command line that cannot be used, which includes a root that does not
  // exist; status 1 for a run that failed later. An empty says matches any message, so that case
  // tests the status alone.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      {{"--format", "xml"}, 2, "cyclonedx or spdx"},
      {{"--formt", "spdx"}, 2, "did you mean --format"},
      {{"--format", "spdx", "--files", "x.mif"}, 2, "SHA-1"},
      {{"--output"}, 2, "needs a value"},
      {{"--root", t.file("none")}, 2, "none"},
      {{"--root", root, "--output", t.file("no/such/dir/x.json")}, 1, ""},
      {{"--root", root, "--files", t.file("missing.mif"), "--output", t.file("f.json")}, 1,
       "missing.mif"},
  };
  for (const Case &c : cases) {
    HostResult r = sbom(c.args);
    // The "--output" case has a single argument, so the second is read only when there is one.
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // The run with the missing report failed and must leave no document behind, not even a partial
  // one.
  EXPECT_FALSE(rpmt::file_exists(t.file("f.json")));
  // A misspelt command gets a suggestion, just as a misspelt option does above.
  EXPECT_EQ(host_run({host_ssinv(), "sbon"}).err.find("did you mean sbom?") != std::string::npos,
            true);
}

}  // namespace
