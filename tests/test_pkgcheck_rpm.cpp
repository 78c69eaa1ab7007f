// test_pkgcheck_rpm.cpp: the package check with rpm's records. Two
// packages built here with the real rpmbuild, one with SHA-256 digests
// (rpm's default) and one with MD5, with a %config and a %ghost file, are
// installed by the real rpm into a private root with its database inside
// it; then a file is changed (same size), one removed, one replaced by a
// link, the configuration file changed, a file of the MD5 package changed
// and a file no package lists put into a packaged directory. Each finding
// must appear once with its digests (OpenSSL), the missing ghost never,
// the files rpm -Va --root flags must be exactly those, and the root must
// be as it was, to the inode and the time. Also the reader of the query's
// output over hostile text.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "software/ssGen/rpm_files.h"
#include "ssinv/scan.h"
#include "ssinv/ssinv.h"
#include "support/cfglist.h"
#include "support/filescan_mif.h"
#include "support/fileio.h"
#include "support/host_run.h"
#include "support/rpmdb.h"

namespace {

using rpmt::run_command;
using rpmt::shell_quote;
using tio::TempDir;
using tio::write_file;

const char kSpecA[] = R"(Name: rchk-a
Version: 1
Release: 1
Summary: sha256
License: MIT
BuildArch: noarch
%description
t
%install
mkdir -p %{buildroot}/usr/bin %{buildroot}/etc %{buildroot}/var/log
echo 'tool A' > %{buildroot}/usr/bin/rchk-a
echo 'gone' > %{buildroot}/usr/bin/rchk-rm
echo 'link' > %{buildroot}/usr/bin/rchk-link
echo conf > %{buildroot}/etc/rchk-a.conf
touch %{buildroot}/var/log/rchk-a.log
%files
/usr/bin/rchk-a
/usr/bin/rchk-rm
/usr/bin/rchk-link
%config /etc/rchk-a.conf
%ghost /var/log/rchk-a.log
)";

const char kSpecB[] = R"(Name: rchk-b
Version: 1
Release: 1
Summary: md5
License: MIT
BuildArch: noarch
%description
t
%install
mkdir -p %{buildroot}/usr/share/rchk
echo 'data B' > %{buildroot}/usr/share/rchk/data
echo 'data C' > %{buildroot}/usr/share/rchk/other
%files
/usr/share/rchk
)";

class RpmCheckRoot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir("rchk");
    const std::string d = dir_->path(), home = d + "/home", top = d + "/top";
    run_command("mkdir -p " + shell_quote(home) + " " + shell_quote(top) + " " +
                shell_quote(d + "/root"));
    write_file(d + "/a.spec", kSpecA);
    write_file(d + "/b.spec", kSpecB);
    int st = 0;
    const std::string build = "HOME=" + shell_quote(home) + " rpmbuild -bb --quiet --define " +
                              shell_quote("_topdir " + top) + " ";
    run_command(build + shell_quote(d + "/a.spec") + " >/dev/null 2>&1", &st);
    ASSERT_EQ(st, 0) << "rpmbuild a";
    run_command(build + "--define '_binary_filedigest_algorithm 1' " + shell_quote(d + "/b.spec") +
                    " >/dev/null 2>&1",
                &st);
    ASSERT_EQ(st, 0) << "rpmbuild b";
    run_command("HOME=" + shell_quote(home) + " rpm --root " + shell_quote(root()) +
                    " --dbpath /var/lib/rpm -i --nodeps --noscripts " + shell_quote(top) +
                    "/RPMS/noarch/*.rpm >/dev/null 2>&1",
                &st);
    ASSERT_EQ(st, 0) << "rpm -i";
    const std::string r = root();
    write_file(r + "/usr/bin/rchk-a", "tool B\n");
    ASSERT_EQ(unlink((r + "/usr/bin/rchk-rm").c_str()), 0);
    ASSERT_EQ(unlink((r + "/usr/bin/rchk-link").c_str()), 0);
    ASSERT_EQ(symlink("rchk-a", (r + "/usr/bin/rchk-link").c_str()), 0);
    write_file(r + "/etc/rchk-a.conf", "changed\n");
    write_file(r + "/usr/share/rchk/data", "data X\n");
    write_file(r + "/usr/share/rchk/stray", "stray\n");
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string root() { return dir_->path() + "/root"; }

  // Every entry of the root: path, type, size, inode, times.
  static std::string listing() {
    return run_command("find " + shell_quote(root()) +
                       " -printf '%P %y %s %i %T@ %C@\\n' | LC_ALL=C sort");
  }

  static TempDir *dir_;
};

TempDir *RpmCheckRoot::dir_ = nullptr;

TEST_F(RpmCheckRoot, EachPlantedFindingOnceWithItsDigests) {
  const std::string before = listing();
  TempDir out("rchk-out");
  rpmt::EnvVar lc("LC_ALL", "C.UTF-8");
  CfgList cfg;
  cfg.elem("File Scan")
      .elem("Package Check")
      .elem("Package Manager", "rpm")
      .elem("Package Root", root())
      .elem("Include Directory", root())
      .elem("Check Out", out.file("orvkscan.mif"));
  ASSERT_EQ(ssInvRunScan(cfg.get()), 0);
  fsu::Report rep = fsu::mif_read(out.file("orvkscan.mif"));
  ASSERT_TRUE(rep.ok) << rep.error;
  std::vector<std::string> got;
  for (const auto &row : rep.rows)
    got.push_back(row[4] + "|" + row[1].substr(root().size()) + row[2] + "|" + row[3] + "|" +
                  row[5] + "|" + row[6] + "|" + row[7]);
  std::sort(got.begin(), got.end());
  auto s = [](const std::string &t) { return tio::sha256_hex(t); };
  auto m = [](const std::string &t) { return tio::md5_hex(t); };
  std::vector<std::string> want = {
      "changed|/usr/bin/rchk-a|rchk-a|" + s("tool A\n") + "|" + s("tool B\n") + "|sha256",
      "changed|/usr/share/rchk/data|rchk-b|" + m("data B\n") + "|" + m("data X\n") + "|md5",
      "config changed|/etc/rchk-a.conf|rchk-a|" + s("conf\n") + "|" + s("changed\n") + "|sha256",
      "missing|/usr/bin/rchk-rm|rchk-a|" + s("gone\n") + "||sha256",
      "not a file|/usr/bin/rchk-link|rchk-a|" + s("link\n") + "||sha256",
      "unowned|/usr/share/rchk/stray||||",
  };
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  ssinv_scan_stats st;
  ssinv_get_scan_stats(&st, sizeof st);
  EXPECT_EQ(st.chk_files, 4u);  // rchk-a, its conffile, rchk-b's two
  EXPECT_EQ(st.chk_not_checked, 0u) << "the ghost is never judged";
  EXPECT_EQ(listing(), before) << "the root changed";
}

TEST_F(RpmCheckRoot, RpmVerifyFlagsTheSameFiles) {
  HostResult ours = host_run({host_ssinv(), "verify", "--root", root()});
  EXPECT_EQ(ours.status, 1) << ours.err;
  std::set<std::string> a, b;
  std::istringstream oin(ours.out);
  for (std::string l; std::getline(oin, l);)
    if (l.find("\tunowned\t") == std::string::npos) a.insert(l.substr(l.rfind('\t') + 1));
  const std::string home = dir_->path() + "/home";
  std::istringstream tin(run_command("HOME=" + shell_quote(home) + " rpm --root " +
                                     shell_quote(root()) + " --dbpath /var/lib/rpm -Va 2>&1"));
  for (std::string l; std::getline(tin, l);) {
    size_t at = l.find(" /");
    ASSERT_NE(at, std::string::npos) << l;
    b.insert(l.substr(at + 1));
  }
  EXPECT_EQ(a, b);
}

TEST(RpmFilesReader, HostileOutputIsCounted) {
  const std::string text = std::string("0\x1f") + "33188\x1f" + "0\x1f" + "ab\x1f/before/any\n" +
                           "\x1e" + "p\x1f" + "noarch\x1f" + "8\n" +
                           "0\x1f" + "33188\x1f" + "0\x1f" + "ab\x1f/usr/bin/ok\n" +
                           "0\x1f" + "33188\x1f" + "-1\x1f\x1f/usr/bin/missing-at-install\n" +
                           "x\x1f" + "33188\x1f" + "0\x1f" + "ab\x1f/usr/bin/badflags\n" +
                           "0\x1f" + "33188\x1f" + "0\x1f" + "ab\x1f/usr/../etc/shadow\n" +
                           "0\x1f" + "33188\x1f" + "0\x1f" + "ab\x1f/usr/bin/x\x1fmore\n" +
                           "0\x1f" + "33188\x1f" + "0\n" + "\x1e\x1f\x1f\n";
  std::vector<std::string> files, pkgs;
  pkgf_tally t = rpm_files_read(
      text, [&](const rpm_pkg_rec &p) { pkgs.emplace_back(p.name); },
      [&](const rpm_file_rec &f) { files.emplace_back(f.path); });
  EXPECT_EQ(pkgs, std::vector<std::string>{"p"});
  EXPECT_EQ(files, (std::vector<std::string>{"/usr/bin/ok", "/usr/bin/missing-at-install"}));
  EXPECT_EQ(t.refused, 6u);
  EXPECT_EQ(rpm_algo_of("8"), pkgf_algo::sha256);
  EXPECT_EQ(rpm_algo_of("(none)"), pkgf_algo::md5);
  EXPECT_EQ(rpm_algo_of("10"), pkgf_algo::other);
}

}  // namespace
