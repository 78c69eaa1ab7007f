// test_sysroot.cpp: "System Root", a scan of another system as it sees
// itself. A root is built here from small .deb packages that the real dpkg
// installs into it, with its own etc/passwd and etc/group naming users the
// machine lacks; its rows carry the paths inside it and its owners' names,
// a copy at another place gives the same rows but for the times a copy
// cannot keep, and its packages are those of its own database. Hostile
// roots: links out of it in every place a name is resolved, parts swapped
// for links while scans run (the attacker uid 65534), reports and caches
// asked inside it; nothing under the root ever changes. An overlay root in
// a private mount namespace is walked. The resolver without openat2 goes
// through the seam and must agree with the kernel's.
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/sys/sssys.h"
#include "software/ssGen/sys_root.h"
#include "ssinv/scan.h"
#include "ssinv/ssconf.h"
#include "ssinv/ssinv.h"
#include "ssinv/ssio.h"
#include "support/cfglist.h"
#include "support/debpkg.h"
#include "support/filescan_mif.h"
#include "support/filescan_util.h"
#include "support/fileio.h"
#include "support/host_run.h"
#include "support/rpmdb.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kImgUser = 4242;
constexpr gid_t kImgGroup = 4343;
constexpr uid_t kNoEntry = 4444;

// Columns of the file list.
enum { kPathId, kFileId, kPath, kName, kSize, kAtime, kCtime, kMtime, kPerms, kOwner, kGroup };

const std::string kPasswd =
    "root:x:0:0:root:/root:/bin/sh\n"
    "imgsvc:x:4242:4343:service of the image:/srv:/bin/sh\n"
    "imgsvc-second:x:4242:4343:a second name, never taken:/srv:/bin/sh\n";
const std::string kGroupFile = "root:x:0:\nimggrp:x:4343:imgsvc\n";

bool host_knows_uid(uid_t u) { return getpwuid(u) != nullptr; }

void shell(const std::string &cmd) { ASSERT_EQ(system(cmd.c_str()), 0) << cmd; }

// The root's files: packages, the id databases and files of its users.
void fill_root(const std::string &root, const std::string &work) {
  debt::PrivateRoot pr(root);
  std::vector<std::string> debs;
  for (const char *n : {"imgpkg-one", "imgpkg-two"})
    debs.push_back(debt::build_deb({n, "1.0-1", "all", "A package of the image", "I <i@example.org>"},
                                   work));
  ASSERT_EQ(pr.dpkg("-i", debs), 0);
  fs::create_directories(root + "/etc");
  tio::write_file(root + "/etc/passwd", kPasswd);
  tio::write_file(root + "/etc/group", kGroupFile);
  fs::create_directories(root + "/srv/data");
  tio::write_file(root + "/srv/data/owned", "by the image's user\n");
  tio::write_file(root + "/srv/data/nobody-here", "by an id without an entry\n");
  ASSERT_EQ(chown((root + "/srv/data/owned").c_str(), kImgUser, kImgGroup), 0);
  ASSERT_EQ(chown((root + "/srv/data/nobody-here").c_str(), kNoEntry, kNoEntry), 0);
}

struct Scan {
  int rc = -1;
  fsu::Report files, packages;
};

Scan scan_root(const std::string &root, const std::string &out,
               const std::vector<std::pair<std::string, std::string>> &more = {},
               const std::string &pkgs = "dpkg") {
  CfgList cfg;
  cfg.elem("File Scan").elem("Basic").elem("File Out", out + "/f.mif");
  if (!pkgs.empty())
    cfg.elem("Native Scan").elem("Package Manager", pkgs).elem("Native Out", out + "/p.mif");
  if (!root.empty()) cfg.elem("System Root", root);
  for (const auto &[n, v] : more) v.empty() ? cfg.elem(n) : cfg.elem(n, v);
  Scan s;
  s.rc = ssInvRunScan(cfg.get());
  s.files = fsu::mif_read(out + "/f.mif");
  if (!pkgs.empty()) s.packages = fsu::mif_read(out + "/p.mif");
  return s;
}

const std::vector<std::string> *row_of(const fsu::Report &r, const std::string &path) {
  for (const auto &row : r.rows)
    if (row.size() > kGroup && row[kPath] + row[kName] == path) return &row;
  return nullptr;
}

// The first rows (at most five) in which two reports differ, but for the
// columns skipped.
std::string first_differences(const fsu::Report &a, const fsu::Report &b,
                              const std::set<int> &skip) {
  std::string out;
  int told = 0;
  if (a.rows.size() != b.rows.size())
    out += "rows: " + std::to_string(a.rows.size()) + " and " + std::to_string(b.rows.size()) + "\n";
  for (size_t i = 0; i < std::min(a.rows.size(), b.rows.size()) && told < 5; i++)
    for (size_t c = 0; c < a.rows[i].size(); c++)
      if (!skip.count(int(c)) && (c >= b.rows[i].size() || a.rows[i][c] != b.rows[i][c])) {
        out += "row " + std::to_string(i) + " column " + std::to_string(c) + ": " +
               a.rows[i][c] + " | " + (c < b.rows[i].size() ? b.rows[i][c] : "") + "\n";
        told++;
        break;
      }
  return out;
}

// Every entry below dir with what a scan could change: kind, size, the
// three times in nanoseconds and the inode number.
std::map<std::string, std::string> listing(const std::string &dir) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    struct stat st;
    if (lstat(it->path().c_str(), &st) != 0) continue;
    out[it->path()] = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                      std::to_string(st.st_atim.tv_sec) + "." + std::to_string(st.st_atim.tv_nsec) +
                      " " + std::to_string(st.st_mtim.tv_sec) + "." +
                      std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ctim.tv_sec) +
                      "." + std::to_string(st.st_ctim.tv_nsec) + " " + std::to_string(st.st_ino);
  }
  return out;
}

std::string listing_difference(const std::map<std::string, std::string> &a,
                               const std::map<std::string, std::string> &b) {
  std::string out;
  int told = 0;
  for (const auto &[p, v] : a) {
    auto it = b.find(p);
    if (it == b.end() || it->second != v) {
      out += p + ": " + v + " | " + (it == b.end() ? "gone" : it->second) + "\n";
      if (++told == 5) return out;
    }
  }
  for (const auto &[p, v] : b)
    if (!a.count(p) && told++ < 5) out += p + ": new\n";
  return out;
}

// Access times a read of the tree does not move: after every other time
// (relatime moves one at or before the change and modification times).
void atimes_ahead(const std::string &dir) {
  shell("find '" + dir + "' -exec touch -h -a -d '+1 hour' {} +");
}

class SysRoot : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    work_ = new tio::TempDir("ssinv-sysroot", fsu::tmp_base());
    fs::create_directories(root());
    fill_root(root(), work_->path());
  }
  static void TearDownTestSuite() { delete work_; }
  static std::string root() { return work_->path() + "/img"; }
  void TearDown() override { ss_sys_reset(); }
  static tio::TempDir *work_;
  tio::TempDir out_{"ssinv-sysroot-out", fsu::tmp_base()};
};
tio::TempDir *SysRoot::work_ = nullptr;

TEST_F(SysRoot, RowsAreThoseOfTheSystemAsItSeesItself) {
  ASSERT_FALSE(host_knows_uid(kImgUser)) << "this machine has a user " << kImgUser;
  Scan s = scan_root(root(), out_.path());
  ASSERT_EQ(s.rc, 0);
  ASSERT_TRUE(s.files.ok) << s.files.error;
  for (const auto &row : s.files.rows) {
    ASSERT_GT(row.size(), size_t(kGroup));
    EXPECT_EQ(row[kPath].rfind(root(), 0), std::string::npos) << row[kPath];
    EXPECT_EQ(row[kPath][0], '/') << row[kPath];
  }
  const auto *owned = row_of(s.files, "/srv/data/owned");
  ASSERT_NE(owned, nullptr);
  EXPECT_EQ((*owned)[kOwner], "imgsvc");  // the first line of the id
  EXPECT_EQ((*owned)[kGroup], "imggrp");
  EXPECT_EQ((*owned)[kPathId], tio::md5_hex(std::string("/srv/data/")));
  const auto *none = row_of(s.files, "/srv/data/nobody-here");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ((*none)[kOwner], std::to_string(kNoEntry));
  EXPECT_EQ((*none)[kGroup], std::to_string(kNoEntry));
  EXPECT_NE(row_of(s.files, "/usr/share/doc/imgpkg-one/all"), nullptr)
      << s.files.text.substr(0, 2000);
  // The packages are the root's, from its own database.
  const std::string pkgs = tio::read_file(out_ / "p.mif");
  for (const debt::Listed &p : debt::query_root(root()))
    EXPECT_NE(pkgs.find("\"" + p.package + "\""), std::string::npos) << p.package;
  EXPECT_NE(pkgs.find("\"imgpkg-two\""), std::string::npos);
  ssinv_scan_stats st;
  ssinv_get_scan_stats(&st, sizeof st);
  EXPECT_EQ(st.packages_reported, 2u);
}

TEST_F(SysRoot, ACopyElsewhereGivesTheSameRowsButForAccessAndChangeTimes) {
  tio::TempDir copies("ssinv-sysroot-copy", fsu::tmp_base());
  const std::string other = copies / "deeper/place/img";
  fs::create_directories(copies / "deeper/place");
  shell("cp -a '" + root() + "' '" + other + "'");
  tio::TempDir out2("ssinv-sysroot-out", fsu::tmp_base());
  // A spelling with ".." and "//" names the same place.
  Scan a = scan_root(copies.path() + "/deeper//place/../place/img", out_.path(), {{"Sha256", ""}});
  Scan b = scan_root(root(), out2.path(), {{"Sha256", ""}});
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(b.rc, 0);
  ASSERT_TRUE(a.files.ok && b.files.ok);
  EXPECT_GT(a.files.rows.size(), 10u);
  EXPECT_EQ(first_differences(a.files, b.files, {kAtime, kCtime}), "");
  EXPECT_EQ(tio::read_file(out_ / "p.mif"), tio::read_file(out2 / "p.mif"));
}

TEST_F(SysRoot, IncludeAndExcludeDirectoriesAreInsideTheRoot) {
  Scan s = scan_root(root(), out_.path(),
                     {{"Include Directory", "/usr/share/doc"},
                      {"Include Directory", "srv"},
                      {"Exclude Directory", "/usr/share/doc/imgpkg-two"}},
                     "");
  ASSERT_EQ(s.rc, 0);
  ASSERT_TRUE(s.files.ok);
  ASSERT_FALSE(s.files.rows.empty());
  for (const auto &row : s.files.rows) {
    const std::string &p = row[kPath];
    EXPECT_TRUE(p.rfind("/usr/share/doc/imgpkg-one/", 0) == 0 || p.rfind("/srv/", 0) == 0) << p;
  }
}

TEST_F(SysRoot, SlashIsNoRootAndGivesTheSameReport) {
  tio::TempDir tree("ssinv-sysroot-plain", fsu::tmp_base());
  tio::write_file(tree / "a.txt", "a");
  tio::write_file(tree / "b.txt", "bb");
  tio::TempDir out2("ssinv-sysroot-out", fsu::tmp_base());
  Scan with = scan_root("/", out_.path(), {{"Include Directory", tree.path()}}, "");
  Scan without = scan_root("", out2.path(), {{"Include Directory", tree.path()}}, "");
  ASSERT_EQ(with.rc, 0);
  ASSERT_EQ(without.rc, 0);
  EXPECT_EQ(with.files.rows.size(), 2u);
  EXPECT_TRUE(with.files.text == without.files.text)
      << first_differences(with.files, without.files, {});
}

TEST_F(SysRoot, ABadRootFailsBeforeAnyReport) {
  tio::write_file(out_ / "file", "");
  const std::string cases[] = {"relative/img", out_ / "missing", out_ / "file", "-"};
  for (const std::string &bad : cases) {
    Scan s = scan_root(bad, out_.path());
    EXPECT_EQ(s.rc, 1) << bad;
    EXPECT_FALSE(tio::file_exists(out_ / "f.mif")) << bad;
    EXPECT_FALSE(tio::file_exists(out_ / "p.mif")) << bad;
  }
  const char *got = "unset";
  CfgList cfg;
  cfg.elem("System Root", "relative");
  ASSERT_EQ(ssio_init(cfg.get()), 0);
  EXPECT_EQ(ssio_get_sysroot(&got), 1);
  EXPECT_EQ(got, nullptr);
  ssio_rstr(cfg.get());
}

// Nothing is written into what is inventoried: reports, the cache and the
// package query's temporary folder inside the root are refused, and the
// root is left as it was.
TEST_F(SysRoot, NothingIsWrittenInsideTheRoot) {
  tio::TempDir t("ssinv-sysroot-into", fsu::tmp_base());
  const std::string img = t / "img";
  shell("cp -a '" + root() + "' '" + img + "'");
  fs::create_directories(img + "/tmp");
  ASSERT_EQ(symlink((img + "/srv").c_str(), (t / "into-srv").c_str()), 0);
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, std::string>> elems;
    std::string tmpdir;
  } cases[] = {
      {"file list", {{"File Out", img + "/srv/f.mif"}}, ""},
      {"file list through a link", {{"File Out", t / "into-srv/f.mif"}}, ""},
      {"package report", {{"Native Out", img + "/p.mif"}}, ""},
      {"cache", {{"Checksum Cache", img + "/var/cache.bin"}, {"Md5", ""}}, ""},
      {"temporary folder", {}, img + "/tmp"},
  };
  atimes_ahead(img);
  const auto before = listing(img);
  for (const Case &c : cases) {
    std::optional<rpmt::EnvVar> tmp;
    if (!c.tmpdir.empty()) tmp.emplace("TMPDIR", c.tmpdir);
    CfgList cfg;
    // The first element of a name is the one read.
    for (const auto &[n, v] : c.elems) v.empty() ? cfg.elem(n) : cfg.elem(n, v);
    cfg.elem("File Scan").elem("Basic").elem("File Out", out_ / "f.mif");
    cfg.elem("Native Scan").elem("Package Manager", "dpkg").elem("Native Out", out_ / "p.mif");
    cfg.elem("System Root", img);
    EXPECT_EQ(ssInvRunScan(cfg.get()), 1) << c.what;
    EXPECT_FALSE(tio::file_exists(out_ / "f.mif")) << c.what;
    EXPECT_EQ(listing_difference(before, listing(img)), "") << c.what;
  }
  // The command says which and why.
  HostResult r = host_run({host_ssinv(), "scan", "--root", img, "--out-dir", img + "/srv"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("lies inside the system root"), std::string::npos) << r.err;
  EXPECT_EQ(listing_difference(before, listing(img)), "");
}

// A whole scan, files with every checksum and packages with both sources,
// leaves every entry of the root as it was.
TEST_F(SysRoot, NothingUnderTheRootChangesDuringAScan) {
  tio::TempDir t("ssinv-sysroot-still", fsu::tmp_base());
  const std::string img = t / "img";
  shell("cp -a '" + root() + "' '" + img + "'");
  atimes_ahead(img);
  const auto before = listing(img);
  for (const char *src : {"dpkg", "rpm"}) {
    tio::TempDir out("ssinv-sysroot-out", fsu::tmp_base());
    Scan s = scan_root(img, out.path(), {{"Md5", ""}, {"Crc32", ""}, {"Sha256", ""}}, src);
    // No rpm database there: that scan fails, and writes nothing there.
    EXPECT_EQ(s.rc, std::string(src) == "rpm" ? 1 : 0) << src;
    EXPECT_EQ(listing_difference(before, listing(img)), "") << src;
  }
}

// Links out of the root, absolute and relative, in every place a name is
// resolved: the include directories, the id databases, the walk.
TEST_F(SysRoot, LinksLeadNowhereOutOfTheRoot) {
  tio::TempDir t("ssinv-sysroot-links", fsu::tmp_base());
  const std::string img = t / "img", host = t / "host";
  fs::create_directories(host + "/etc");
  tio::write_file(host + "/secret-of-the-host", "s");
  tio::write_file(host + "/etc/passwd", "hostonly:x:4242:4343::/:/bin/sh\n");
  tio::write_file(host + "/etc/group", "hostonlygrp:x:4343:\n");
  fs::create_directories(img + "/usr");
  fs::create_directories(img + "/data");
  tio::write_file(img + "/data/file", "f");
  ASSERT_EQ(chown((img + "/data/file").c_str(), kImgUser, kImgGroup), 0);
  ASSERT_EQ(symlink("/", (img + "/usr/root-link").c_str()), 0);
  ASSERT_EQ(symlink(host.c_str(), (img + "/abs-out").c_str()), 0);
  ASSERT_EQ(symlink("../../../../../../../../host", (img + "/rel-out").c_str()), 0);
  ASSERT_EQ(symlink("../host/etc", (img + "/etc").c_str()), 0);
  const std::string includes[] = {"/", "/abs-out", "/rel-out", "/usr/root-link",
                                  "/usr/root-link/../../abs-out", "/etc"};
  for (const std::string &inc : includes) {
    Scan s = scan_root(img, out_.path(), {{"Include Directory", inc}}, "");
    ASSERT_EQ(s.rc, 0) << inc;
    for (const auto &row : s.files.rows) {
      EXPECT_NE(row[kName], "secret-of-the-host") << inc;
      EXPECT_NE(row[kName], "passwd") << inc;
      EXPECT_NE(row[kOwner], "hostonly") << inc;
    }
  }
  Scan s = scan_root(img, out_.path(), {}, "");
  ASSERT_EQ(s.rc, 0);
  const auto *f = row_of(s.files, "/data/file");
  ASSERT_NE(f, nullptr);
  // etc leads out: the root has no user database, and the ids are numbers.
  EXPECT_EQ((*f)[kOwner], std::to_string(kImgUser));
  EXPECT_EQ((*f)[kGroup], std::to_string(kImgGroup));
  // etc/passwd a link to the host's shadow file, etc a loop.
  fs::remove(img + "/etc");
  fs::create_directories(img + "/etc");
  ASSERT_EQ(symlink("/etc/shadow", (img + "/etc/passwd").c_str()), 0);
  ASSERT_EQ(symlink("../etc/group", (img + "/etc/group").c_str()), 0);
  s = scan_root(img, out_.path(), {}, "");
  ASSERT_EQ(s.rc, 0);
  f = row_of(s.files, "/data/file");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ((*f)[kOwner], std::to_string(kImgUser));
  EXPECT_EQ((*f)[kGroup], std::to_string(kImgGroup));
}

// Parts of the root swapped for links out of it while scans run: the
// attacker (uid 65534) owns a folder inside and swaps it, and a folder of
// the include path, for links to a folder of this machine, in a loop
// bounded in time. No scan lists a file of that folder.
TEST_F(SysRoot, PartsSwappedForLinksDuringTheScanLeadNowhere) {
  tio::TempDir t("ssinv-sysroot-swap", tio::system_tmp());
  const std::string img = t / "img", host = t / "host";
  fs::create_directories(host + "/sub");
  tio::write_file(host + "/secret-of-the-host", "s");
  tio::write_file(host + "/sub/secret-of-the-host", "s");
  fs::create_directories(img + "/var/att/sub");
  for (int i = 0; i < 50; i++) tio::write_file(img + "/var/att/sub/f" + std::to_string(i), "x");
  shell("chown -R 65534:65534 '" + img + "/var/att'");
  const std::string dir = img + "/var/att/sub", aside = img + "/var/att/aside";
  const std::string target = host + "/sub", stop = t / "stop";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  int attacker_rc = -1;
  std::thread attacker([&] {
    attacker_rc = tio::as_attacker([&] {
      const char *d = dir.c_str(), *a = aside.c_str(), *tg = target.c_str(), *st = stop.c_str();
      (void)!write(ready[1], "r", 1);
      struct stat sb;
      for (long i = 0; i < 2000000 && stat(st, &sb) != 0; i++) {
        if (rename(d, a) != 0) continue;
        if (symlink(tg, d) == 0) unlink(d);
        rename(a, d);
      }
      return 0;
    });
    // An attacker that never began lets the test go on, to fail.
    (void)!write(ready[1], "e", 1);
  });
  char c = 'e';
  (void)!read(ready[0], &c, 1);
  if (c != 'r') {
    attacker.join();
    close(ready[0]);
    close(ready[1]);
    FAIL() << "the attacker did not begin: " << attacker_rc;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int scans = 0, leaks = 0;
  while (std::chrono::steady_clock::now() < deadline && scans < 400) {
    for (const char *inc : {"/", "/var/att/sub"}) {
      Scan s = scan_root(img, out_.path(), {{"Include Directory", inc}}, "");
      scans++;
      for (const auto &row : s.files.rows)
        if (row[kName] == "secret-of-the-host") leaks++;
    }
  }
  tio::write_file(stop, "");
  attacker.join();
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(attacker_rc, 0);
  EXPECT_GT(scans, 0);
  EXPECT_EQ(leaks, 0);
}

// A container's root on overlayfs, a type no walk enters unless named, is
// walked as the run's root; a tmpfs mount below it is not.
TEST_F(SysRoot, AnOverlayRootIsWalked) {
  if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no mount namespace of our own here (CAP_SYS_ADMIN)";
  tio::TempDir t("ssinv-sysroot-ovl", fsu::tmp_base());
  for (const char *d : {"lower/usr/bin", "upper/etc", "work", "merged"})
    fs::create_directories(t / d);
  tio::write_file(t / "lower/usr/bin/tool", "t");
  tio::write_file(t / "upper/etc/passwd", kPasswd);
  const std::string opts = "lowerdir=" + t / "lower" + ",upperdir=" + t / "upper" +
                           ",workdir=" + t / "work";
  if (mount("overlay", (t / "merged").c_str(), "overlay", 0, opts.c_str()) != 0)
    GTEST_SKIP() << "the kernel refuses an overlay mount here: " << strerror(errno);
  fs::create_directories(t / "merged/run");
  ASSERT_EQ(mount("tmpfs", (t / "merged/run").c_str(), "tmpfs", 0, "size=64k"), 0);
  tio::write_file(t / "merged/run/in-memory", "m");
  Scan s = scan_root(t / "merged", out_.path(), {}, "");
  umount2((t / "merged/run").c_str(), MNT_DETACH);
  umount2((t / "merged").c_str(), MNT_DETACH);
  ASSERT_EQ(s.rc, 0);
  EXPECT_NE(row_of(s.files, "/usr/bin/tool"), nullptr) << s.files.text;
  EXPECT_NE(row_of(s.files, "/etc/passwd"), nullptr);
  EXPECT_EQ(row_of(s.files, "/run/in-memory"), nullptr);
}

// ---- the resolver ------------------------------------------------------

int openat2_missing(int, const char *, int, unsigned long long) {
  errno = ENOSYS;
  return -1;
}

std::string inode_of(int fd) {
  struct stat st;
  if (fd < 0) return "error " + std::to_string(errno);
  fstat(fd, &st);
  close(fd);
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// Part by part, the kernel's rule: every name resolves to what openat2
// with RESOLVE_IN_ROOT gives, or fails where it fails.
TEST(SysRootResolve, PartByPartAgreesWithTheKernel) {
  tio::TempDir t("ssinv-sysroot-resolve", fsu::tmp_base());
  const std::string img = t / "img";
  for (const char *d : {"img/a/b/c", "img/etc", "host/etc"}) fs::create_directories(t / d);
  tio::write_file(img + "/a/b/c/file", "f");
  tio::write_file(img + "/etc/passwd", "p");
  tio::write_file(t / "host/etc/passwd", "h");
  const std::pair<const char *, const char *> links[] = {
      {"a/abs", "/a/b"},         {"a/rel", "b/c"},        {"a/up", "../../../.."},
      {"a/b/dotdot", "../../etc"}, {"a/loop1", "loop2"},  {"a/loop2", "loop1"},
      {"a/out", "../../host"},   {"a/dangling", "nowhere"}, {"etc/self", "../etc/passwd"},
  };
  for (const auto &[at, to] : links) ASSERT_EQ(symlink(to, (img + "/" + at).c_str()), 0);
  const char *names[] = {"/",          "a/b/c/file",        "/a/abs/c/file",
                         "a/rel/file", "a/up/etc/passwd",   "a/b/dotdot/passwd",
                         "a/loop1",    "a/out/etc/passwd",  "a/dangling",
                         "etc/self",   "../../etc/passwd",  "a/b/c/file/",
                         "a/b/c/",     "a/abs/../../etc/passwd", "a//b/./c/file"};
  const int rootfd = open(img.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(rootfd, 0);
  for (int flags : {O_RDONLY, O_PATH, O_RDONLY | O_DIRECTORY}) {
    for (const char *n : names) {
      ss_sys_reset();
      const std::string kernel = inode_of(ssgen_root_openat(rootfd, n, flags));
      ss_sys.openat2 = openat2_missing;
      const std::string parts = inode_of(ssgen_root_openat(rootfd, n, flags));
      ss_sys_reset();
      EXPECT_EQ(parts, kernel) << n << " flags " << flags;
    }
  }
  close(rootfd);
}

TEST(SysRootIds, FirstNameOfAnIdAndLinesPassedOver) {
  ssgen_id_names n;
  using namespace std::string_literals;
  n.parse("root:x:0:0::/:/bin/sh\nfirst:x:7:7\nsecond:x:7:7\n+nis:x:8:8\n-gone:x:9:9\n"
          ":x:10:10\nbig:x:4294967296:1\nneg:x:-1:1\nnoid:x::1\nn\0ul:x:11:1\n"
          "last:x:4294967295:1"s);
  EXPECT_STREQ(n.find(0), "root");
  EXPECT_STREQ(n.find(7), "first");
  for (uint32_t id : {8u, 9u, 10u, 11u, 1u}) EXPECT_EQ(n.find(id), nullptr) << id;
  EXPECT_STREQ(n.find(4294967295u), "last");
}

}  // namespace

namespace {

std::string cache_of(const std::vector<std::string> &args) {
  std::vector<std::string> argv = {host_ssinv(), "scan", "--print-config", "--basic", "--md5", "--cache",
                                   "default"};
  argv.insert(argv.end(), args.begin(), args.end());
  HostResult r = host_run(argv);
  const std::string tag = "<elem Name=\"Checksum Cache\" Value=\"";
  const size_t at = r.out.find(tag);
  if (r.status != 0 || at == std::string::npos) return "status " + std::to_string(r.status);
  return r.out.substr(at + tag.size(), r.out.find('"', at + tag.size()) - at - tag.size());
}

// One path inside two roots is two caches; without a root the name is
// the one it always was.
TEST_F(SysRoot, CommandKeysTheDefaultCacheByTheRoot) {
  tio::TempDir other("ssinv-sysroot-other", fsu::tmp_base());
  const std::string plain = cache_of({"--include", "/usr"});
  const std::string in_a = cache_of({"--root", root(), "--include", "/usr"});
  const std::string in_b = cache_of({"--root", other.path(), "--include", "/usr"});
  EXPECT_NE(plain.find("/cksums-" + tio::md5_hex(std::string("/usr/\n")) + ".cache"),
            std::string::npos)
      << plain;
  EXPECT_NE(in_a, plain);
  EXPECT_NE(in_a, in_b);
  EXPECT_EQ(in_a, cache_of({"--root", root() + "/.", "--include", "usr"}));
  EXPECT_NE(in_a.find("/cksums-"), std::string::npos) << in_a;
}

// The command's inventory of a root: inside paths, its owners, and with
// no package database there the package scan left out with a note.
TEST_F(SysRoot, CommandInventoriesARootAsItSeesItself) {
  HostResult r = host_run({host_ssinv(), "scan", "--root", root(), "--out-dir", out_.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  const fsu::Report files = fsu::mif_read(out_ / "orvfscan.mif");
  const auto *owned = row_of(files, "/srv/data/owned");
  ASSERT_NE(owned, nullptr);
  EXPECT_EQ((*owned)[kOwner], "imgsvc");
  EXPECT_NE(tio::read_file(out_ / "orvrscan.mif").find("\"imgpkg-one\""), std::string::npos);

  tio::TempDir bare("ssinv-sysroot-bare", fsu::tmp_base());
  fs::create_directories(bare / "bin");
  tio::write_file(bare / "bin/busybox", "b");
  tio::TempDir out2("ssinv-sysroot-out", fsu::tmp_base());
  r = host_run({host_ssinv(), "scan", "--root", bare.path(), "--out-dir", out2.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE((r.out + r.err).find("no package database found: the package scan is left out"),
            std::string::npos)
      << r.out << r.err;
  EXPECT_NE(row_of(fsu::mif_read(out2 / "orvfscan.mif"), "/bin/busybox"), nullptr);
  EXPECT_FALSE(tio::file_exists(out2 / "orvrscan.mif"));
}

}  // namespace

namespace {

// A distroless image has no status file but one stanza file per package
// in var/lib/dpkg/status.d/ (and their sums beside them): read as dpkg's
// database, with auto too.
TEST(SysRootPackages, DistrolessStatusFolderIsADpkgDatabase) {
  tio::TempDir t("ssinv-sysroot-distroless", fsu::tmp_base());
  const std::string img = t / "img", sd = img + "/var/lib/dpkg/status.d";
  fs::create_directories(sd);
  tio::write_file(sd + "/base-files",
                  "Package: base-files\nVersion: 12.4+deb12u5\nArchitecture: amd64\n"
                  "Maintainer: Santiago Vila <sanvila@debian.org>\nDescription: Debian base system "
                  "miscellaneous files\n");
  tio::write_file(sd + "/base-files.md5sums", "d41d8cd98f00b204e9800998ecf8427e  etc/issue\n");
  tio::write_file(sd + "/tzdata", "Package: tzdata\nVersion: 2024a-0+deb12u1\nArchitecture: all\n"
                                  "Maintainer: GNU Libc Maintainers <debian-glibc@lists.debian.org>\n"
                                  "Description: time zone and daylight-saving time data\n\n");
  tio::TempDir out("ssinv-sysroot-out", fsu::tmp_base());
  for (const char *src : {"dpkg", "auto"}) {
    CfgList cfg;
    cfg.elem("Native Scan").elem("Package Manager", src).elem("Native Out", out / "p.mif");
    cfg.elem("System Root", img);
    ASSERT_EQ(ssInvRunScan(cfg.get()), 0) << src;
    const std::string text = tio::read_file(out / "p.mif");
    EXPECT_NE(text.find("\"base-files\",\"Debian base system miscellaneous files\""),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"tzdata\""), std::string::npos);
    EXPECT_EQ(text.find("md5sums"), std::string::npos);
    ssinv_scan_stats st;
    ssinv_get_scan_stats(&st, sizeof st);
    EXPECT_EQ(st.packages_reported, 2u) << src;
  }
}

}  // namespace
