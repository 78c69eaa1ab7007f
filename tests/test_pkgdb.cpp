// test_pkgdb.cpp: where the package queries find their database, and what
// they leave behind. "auto" through stand-ins and the machine's own dpkg;
// the reason a native scan fails, for every way it can; the bounds on a
// package program's memory and output; roots whose
// database is missing (real rpm: nothing under the root is created or
// changed), whose database is reached through links an attacker (uid
// 65534) planted towards the host, whose files are absurdly large; the
// private copy a query reads, and that it is gone afterwards.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/sys/sssys.h"
#include "software/ssGen/ssgen_int.h"
#include "software/ssInv/ssio_int.h"
#include "ssinv/scan.h"
#include "ssinv/ssgen.h"
#include "ssinv/ssio.h"
#include "support/cfglist.h"
#include "support/debpkg.h"
#include "support/rpmdb.h"

namespace {

namespace fs = std::filesystem;

constexpr const char kStatus[] =
    "Package: pkgdbtest\n"
    "Status: install ok installed\n"
    "Maintainer: M <m@example.org>\n"
    "Architecture: all\n"
    "Version: 1.0\n"
    "Description: A package of the database tests\n"
    "\n";

void put(const std::string &path, const std::string &text) {
  fs::create_directories(fs::path(path).parent_path());
  rpmt::write_file(path, text);
}

void put_script(const std::string &path, const std::string &body) {
  put(path, "#!/bin/sh\n" + body + "\n");
  chmod(path.c_str(), 0755);
}

ssinv_scan_stats stats() {
  ssinv_scan_stats st;
  ssinv_get_scan_stats(&st, sizeof st);
  return st;
}

// Every entry below root with what a write would change; a link's target.
std::vector<std::string> listing(const std::string &root) {
  std::vector<std::string> out;
  for (const fs::directory_entry &e : fs::recursive_directory_iterator(root)) {
    struct stat st;
    if (lstat(e.path().c_str(), &st) != 0) continue;
    std::string row = e.path().string() + " " + std::to_string(st.st_mode) + " " +
                      std::to_string(st.st_uid) + " " + std::to_string(st.st_size) + " " +
                      std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) +
                      " " + std::to_string(st.st_ctim.tv_sec) + "." +
                      std::to_string(st.st_ctim.tv_nsec);
    if (S_ISLNK(st.st_mode)) row += " -> " + fs::read_symlink(e.path()).string();
    out.push_back(row);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The first rows where two listings part, at most five.
std::string first_differences(const std::vector<std::string> &a,
                              const std::vector<std::string> &b) {
  std::string d;
  int told = 0;
  for (size_t i = 0; i < std::max(a.size(), b.size()) && told < 5; i++) {
    const std::string x = i < a.size() ? a[i] : "(none)", y = i < b.size() ? b[i] : "(none)";
    if (x == y) continue;
    d += "before: " + x + "\nafter:  " + y + "\n";
    told++;
  }
  return d;
}

// A native scan of root (null: this system) with source src ("" for none);
// its result.
int run_native(const std::string &report, const char *src, const char *root,
               const char *timeout = nullptr) {
  CfgList cfg;
  cfg.elem("Native Scan").elem("Native Out", report);
  if (src != nullptr && *src) cfg.elem("Package Manager", src);
  if (root != nullptr) cfg.elem("Package Root", root);
  if (timeout != nullptr) cfg.elem("Package Timeout", timeout);
  return ssInvRunScan(cfg.get());
}

class PkgDb : public testing::Test {
 protected:
  void TearDown() override { ss_sys_reset(); }
  rpmt::TempDir t_;
};

// ---- auto --------------------------------------------------------------

TEST_F(PkgDb, AutoTakesWhatTheTableSays) {
  const struct {
    const char *what;
    const char *want;
    const char *dpkg_states;  // null: no dpkg-query
    bool dpkg_db;             // its status file is there
    int rpm;                  // 0 none, 1 without a database, 2 with one
    const char *src;          // null: none
    uint32_t why;
  } cases[] = {
      {"dpkg lists an installed package", "auto", "config-files\ninstalled\n", true, 2, "dpkg",
       SSINV_NTV_NONE},
      {"triggers pending count as installed", "auto", "triggers-pending\n", true, 0, "dpkg",
       SSINV_NTV_NONE},
      {"dpkg lists only removed packages", "auto", "config-files\n", true, 2, "rpm",
       SSINV_NTV_NONE},
      {"dpkg without its status file", "auto", "installed\n", false, 2, "rpm", SSINV_NTV_NONE},
      {"rpm without a database", "auto", "config-files\n", true, 1, nullptr,
       SSINV_NTV_NO_DATABASE},
      {"no dpkg-query, rpm without a database", "auto", nullptr, true, 1, nullptr,
       SSINV_NTV_NO_DATABASE},
      {"neither program", "auto", nullptr, true, 0, nullptr, SSINV_NTV_NO_PROGRAM},
      {"rpm named, with a database", "rpm", "installed\n", true, 2, "rpm", SSINV_NTV_NONE},
      {"rpm named, without one", "rpm", "installed\n", true, 1, nullptr, SSINV_NTV_NO_DATABASE},
      {"absent is rpm", nullptr, "installed\n", true, 2, "rpm", SSINV_NTV_NONE},
      {"dpkg named, an empty database", "dpkg", "", true, 0, "dpkg", SSINV_NTV_NONE},
      {"dpkg named, no program", "dpkg", nullptr, true, 2, nullptr, SSINV_NTV_NO_PROGRAM},
      {"another source", "yum", "installed\n", true, 2, nullptr, SSINV_NTV_FAILED},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    rpmt::TempDir bin, admin;
    if (c.dpkg_db) rpmt::write_file(admin / "status", "");
    if (c.dpkg_states) {
      rpmt::write_file(bin / "states", c.dpkg_states);
      put_script(bin / "dpkg-query", "exec /bin/cat " + rpmt::shell_quote(bin / "states"));
    }
    if (c.rpm == 1) put_script(bin / "rpm", "echo /nonexistent/rpmdb");
    if (c.rpm == 2) put_script(bin / "rpm", rpmt::kRpmEval + "exit 0");
    rpmt::EnvVar path("PATH", bin.path());
    rpmt::EnvVar dpkg_admin("DPKG_ADMINDIR", admin.path());
    const char *src = "unset";
    EXPECT_EQ(ssinv_natv_pick(c.want, nullptr, &src), c.why);
    if (c.src)
      EXPECT_STREQ(src, c.src);
    else
      EXPECT_EQ(src, nullptr);
  }
}

// On this Debian machine: as many rows as dpkg-query lists installed.
TEST_F(PkgDb, AutoListsTheMachinesDpkgPackages) {
  size_t want = 0;
  for (const debt::Listed &p : debt::query_root(""))
    if (p.installed()) want++;
  if (want == 0) GTEST_SKIP() << "this machine's dpkg lists no installed package";
  const std::string report = t_ / "n.mif";
  ASSERT_EQ(run_native(report, "auto", nullptr), 0);
  EXPECT_EQ(stats().ntv_reason, uint64_t(SSINV_NTV_NONE));
  EXPECT_EQ(stats().ntv_out_rows, want);
  const char *src = nullptr;
  EXPECT_EQ(ssinv_natv_pick("auto", nullptr, &src), uint32_t(SSINV_NTV_NONE));
  EXPECT_STREQ(src, "dpkg");
}

// The file scan still runs when auto finds nothing; the reason is told.
TEST_F(PkgDb, AutoWithoutASourceFailsOnlyTheNativeScan) {
  rpmt::TempDir bin;
  put(t_ / "tree/a", "abc");
  rpmt::EnvVar path("PATH", bin.path());
  CfgList cfg;
  cfg.elem("Native Scan").elem("Native Out", t_ / "n.mif").elem("Package Manager", "auto");
  cfg.elem("File Scan").elem("Basic").elem("File Out", t_ / "f.mif");
  cfg.elem("Include Directory", t_ / "tree");
  EXPECT_EQ(ssInvRunScan(cfg.get()), 1);
  const ssinv_scan_stats st = stats();
  EXPECT_EQ(st.ntv_reason, uint64_t(SSINV_NTV_NO_PROGRAM));
  EXPECT_EQ(st.fil_out_fate, uint64_t(SSINV_REPORT_WRITTEN));
  EXPECT_EQ(st.fil_out_rows, 1u);
  EXPECT_FALSE(rpmt::file_exists(t_ / "n.mif"));
}

// ---- the reason ---------------------------------------------------------

// Every way a native scan fails, for both sources, through stand-ins.
TEST_F(PkgDb, EveryFailureNamesItsReason) {
  const struct {
    const char *what;
    const char *body;  // null: no program
    const char *timeout;
    uint32_t why;
  } cases[] = {
      {"no program", nullptr, nullptr, SSINV_NTV_NO_PROGRAM},
      {"the query fails", "exit 3", nullptr, SSINV_NTV_FAILED},
      {"output no query gives", "echo nonsense; echo; exit 0", nullptr, SSINV_NTV_FAILED},
      {"past the deadline", "exec /bin/sleep 100", "1", SSINV_NTV_TIMED_OUT},
  };
  for (const char *src : {"rpm", "dpkg"}) {
    const std::string prog = std::string(src) == "rpm" ? "rpm" : "dpkg-query";
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(src) + ": " + c.what);
      rpmt::TempDir bin;
      if (c.body)
        put_script(bin / prog, (prog == "rpm" ? rpmt::kRpmEval : "") + c.body);
      rpmt::EnvVar path("PATH", bin.path());
      EXPECT_EQ(run_native(t_ / "n.mif", src, nullptr, c.timeout), 1);
      EXPECT_EQ(stats().ntv_reason, uint64_t(c.why));
      EXPECT_FALSE(rpmt::file_exists(t_ / "n.mif"));
    }
  }
  // rpm with no database where its macros put it.
  rpmt::TempDir bin;
  put_script(bin / "rpm", "[ \"$1\" = --eval ] && echo " + bin.path() + "/none; exit 0");
  rpmt::EnvVar path("PATH", bin.path());
  EXPECT_EQ(run_native(t_ / "n.mif", "rpm", nullptr), 1);
  EXPECT_EQ(stats().ntv_reason, uint64_t(SSINV_NTV_NO_DATABASE));
}

// Cancelled while the query runs, also below a root: the reason, and the
// private copy gone.
TEST_F(PkgDb, CancelledQueryNamesItsReasonAndLeavesNoCopy) {
  put(t_ / "root/var/lib/dpkg/status", kStatus);
  fs::create_directories(t_ / "tmp");
  for (const char *root : {static_cast<const char *>(nullptr), "root"}) {
    SCOPED_TRACE(root ? "below a root" : "this system");
    rpmt::TempDir bin;
    const std::string started = bin / "started";
    put_script(bin / "dpkg-query", "touch " + started + "; exec sleep 100");
    rpmt::EnvVar path("PATH", bin.path() + ":/usr/bin:/bin");
    rpmt::EnvVar tmpdir("TMPDIR", t_ / "tmp");
    std::atomic<bool> done{false};
    std::thread canceller([&] {
      // Bounded: ten seconds at most.
      for (int i = 0; i < 1000 && !done && !rpmt::file_exists(started); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ssinv_cancel_scan();
    });
    const std::string r = root ? t_ / root : "";
    EXPECT_EQ(run_native(t_ / "n.mif", "dpkg", root ? r.c_str() : nullptr), 1);
    done = true;
    canceller.join();
    EXPECT_EQ(stats().ntv_reason, uint64_t(SSINV_NTV_CANCELLED));
    EXPECT_TRUE(fs::is_empty(t_ / "tmp"));
  }
}

// ---- roots ---------------------------------------------------------------

// A root without an rpm database: the real rpm would create one (where
// this machine's macros put it, below the root); nothing is created or
// changed, and the scan fails saying why, whichever source is asked.
TEST_F(PkgDb, RootWithoutADatabaseIsLeftAsItWas) {
  const std::string root = t_ / "img";
  put(root + "/etc/os-release", "ID=test\n");
  fs::create_directories(root + "/root");
  fs::create_directories(root + "/var/lib");
  fs::create_directories(root + "/usr/lib");
  rpmt::EnvVar home("HOME", "/root");
  const std::vector<std::string> before = listing(root);
  for (const char *src : {"rpm", "auto", "dpkg", ""}) {
    SCOPED_TRACE(src);
    EXPECT_EQ(run_native(t_ / "n.mif", src, root.c_str()), 1);
    EXPECT_EQ(stats().ntv_reason, uint64_t(SSINV_NTV_NO_DATABASE));
    EXPECT_FALSE(rpmt::file_exists(t_ / "n.mif"));
    const std::vector<std::string> after = listing(root);
    EXPECT_TRUE(before == after) << first_differences(before, after);
  }
}

// A root with a real rpm database: its rows, and the root as it was (rpm
// opening it there would touch its journal files).
TEST_F(PkgDb, RootWithAnRpmDatabaseIsReadFromACopy) {
  const std::vector<rpmt::Package> pkgs = {{"pkgdbtest-a", "Read from a copy", "V", "1.0", "1"}};
  const std::vector<std::string> files =
      rpmt::build_packages(pkgs, std::string(SSINV_BINARY_DIR) + "/rpmcache-pkgdb");
  const std::string root = t_ / "img";
  fs::create_directories(root + "/usr/lib/sysimage");
  rpmt::PrivateDb db = rpmt::make_private_db(t_ / "made", files);
  fs::rename(db.db, root + "/usr/lib/sysimage/rpm");
  // As Fedora has it: the old place a link to the new one.
  fs::create_directories(root + "/var/lib");
  fs::create_symlink("../../usr/lib/sysimage/rpm", root + "/var/lib/rpm");
  fs::create_directories(t_ / "tmp");
  rpmt::EnvVar tmpdir("TMPDIR", t_ / "tmp");
  const std::vector<std::string> before = listing(root);
  ASSERT_EQ(run_native(t_ / "n.mif", "rpm", root.c_str()), 0);
  EXPECT_EQ(stats().ntv_out_rows, 1u);
  EXPECT_NE(rpmt::read_file(t_ / "n.mif").find("\"pkgdbtest-a\""), std::string::npos);
  const std::vector<std::string> after = listing(root);
  EXPECT_TRUE(before == after) << first_differences(before, after);
  EXPECT_TRUE(fs::is_empty(t_ / "tmp"));
  const char *src = nullptr;
  EXPECT_EQ(ssinv_natv_pick("auto", root.c_str(), &src), uint32_t(SSINV_NTV_NONE));
  EXPECT_STREQ(src, "rpm");
}

// Runs fn as uid 65534 in a child; its exit status.
template <typename Fn>
int as_nobody(Fn fn) {
  pid_t pid = fork();
  if (pid == 0) {
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(99);
    _exit(fn() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool link_at(const std::string &target, const std::string &at) {
  std::error_code ec;
  fs::create_directories(fs::path(at).parent_path(), ec);
  fs::create_symlink(target, at, ec);
  return !ec;
}

// Roots an attacker made, each leading its database out to the host's (the
// machine's dpkg database, the test's own rpm database): no query reads
// them, none follows a link out.
TEST_F(PkgDb, LinksOutOfAHostileRootAreNeverFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become uid 65534";
  ASSERT_TRUE(rpmt::file_exists("/var/lib/dpkg/status"));
  const std::vector<rpmt::Package> pkgs = {{"pkgdbtest-victim", "The host's", "V", "1", "1"}};
  rpmt::PrivateDb victim = rpmt::make_private_db(
      t_ / "victim",
      rpmt::build_packages(pkgs, std::string(SSINV_BINARY_DIR) + "/rpmcache-pkgdb-victim"));
  chmod(t_.path().c_str(), 0755);
  const struct {
    const char *what, *src, *target, *at;
  } cases[] = {
      {"the dpkg folder to the host's", "dpkg", "/var/lib/dpkg", "var/lib/dpkg"},
      {"the status file to the host's", "dpkg", "/var/lib/dpkg/status", "var/lib/dpkg/status"},
      {"var to the host's", "dpkg", "/var", "var"},
      {"climbing out", "dpkg", "../../../../../../../../../../var/lib/dpkg", "var/lib/dpkg"},
      {"auto through a link", "auto", "/var/lib/dpkg", "var/lib/dpkg"},
      {"the rpm folder to the host's", "rpm", victim.db.c_str(), "var/lib/rpm"},
      {"the new rpm folder to the host's", "rpm", victim.db.c_str(), "usr/lib/sysimage/rpm"},
      {"the rpm database file to the host's", "rpm", "", "var/lib/rpm/rpmdb.sqlite"},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string root = t_ / ("hostile" + std::to_string(n++));
    fs::create_directories(root);
    chown(root.c_str(), 65534, 65534);
    const std::string target = *c.target ? c.target : victim.db + "/rpmdb.sqlite";
    ASSERT_EQ(as_nobody([&] { return link_at(target, root + "/" + c.at); }), 0);
    const std::string report = t_ / "n.mif";
    EXPECT_EQ(run_native(report, c.src, root.c_str()), 1);
    EXPECT_EQ(stats().ntv_reason, uint64_t(SSINV_NTV_NO_DATABASE));
    EXPECT_EQ(stats().ntv_out_rows, 0u);
    EXPECT_FALSE(rpmt::file_exists(report));
  }
}

// A link inside the root that names a place in the root (absolutely) is
// taken there; without openat2 no link is taken at all, and a root
// without links is still read.
TEST_F(PkgDb, LinksInsideTheRootResolveInIt) {
  const std::string root = t_ / "img";
  put(root + "/srv/dpkgdb/status", kStatus);
  ASSERT_TRUE(link_at("/srv/dpkgdb", root + "/var/lib/dpkg"));
  put(t_ / "plain/var/lib/dpkg/status", kStatus);
  const std::string report = t_ / "n.mif";
  ASSERT_EQ(run_native(report, "dpkg", root.c_str()), 0);
  EXPECT_EQ(stats().ntv_out_rows, 1u);
  EXPECT_NE(rpmt::read_file(report).find("\"pkgdbtest\""), std::string::npos);
  // A kernel without openat2.
  ss_sys.openat2 = [](int, const char *, int, unsigned long long) { return errno = ENOSYS, -1; };
  EXPECT_EQ(run_native(report, "dpkg", root.c_str()), 1);
  EXPECT_EQ(stats().ntv_reason, uint64_t(SSINV_NTV_NO_DATABASE));
  EXPECT_EQ(run_native(report, "dpkg", (t_ / "plain").c_str()), 0);
  EXPECT_EQ(stats().ntv_out_rows, 1u);
}

// A database file past the bound is refused before any of it is copied;
// the private folder is private while the query runs and gone after.
TEST_F(PkgDb, CopyIsBoundedPrivateAndRemoved) {
  fs::create_directories(t_ / "tmp");
  rpmt::EnvVar tmpdir("TMPDIR", t_ / "tmp");
  const std::string big = t_ / "big";
  put(big + "/var/lib/dpkg/status", "");
  ASSERT_EQ(truncate((big + "/var/lib/dpkg/status").c_str(), off_t(1) << 31), 0);
  EXPECT_EQ(run_native(t_ / "n.mif", "dpkg", big.c_str()), 1);
  EXPECT_EQ(stats().ntv_reason, uint64_t(SSINV_NTV_FAILED));
  EXPECT_TRUE(fs::is_empty(t_ / "tmp"));

  const std::string root = t_ / "img";
  put(root + "/var/lib/dpkg/status", kStatus);
  put(root + "/var/lib/dpkg/updates/0001", "");
  rpmt::TempDir bin;
  put_script(bin / "dpkg-query", "stat -c '%a %U' \"$2\" > " + bin.path() +
                                     "/mode; ls \"$2\" \"$2/updates\" > " + bin.path() +
                                     "/names; exit 2");
  {
    rpmt::EnvVar path("PATH", bin.path() + ":/usr/bin:/bin");
    EXPECT_EQ(run_native(t_ / "n.mif", "dpkg", root.c_str()), 1);
    EXPECT_EQ(stats().ntv_reason, uint64_t(SSINV_NTV_FAILED));
  }
  EXPECT_EQ(rpmt::read_file(bin / "mode"), "700 root\n");
  EXPECT_NE(rpmt::read_file(bin / "names").find("status"), std::string::npos);
  EXPECT_NE(rpmt::read_file(bin / "names").find("0001"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(t_ / "tmp"));
}

// ---- bounds ----------------------------------------------------------------

// The address space a query program starts with: 1 GiB, or what "Package
// Memory" says; a value that is no such number fails before any report.
TEST_F(PkgDb, ProgramsStartWithTheMemoryBound) {
  rpmt::TempDir bin;
  put_script(bin / "dpkg-query",
             "printf 'installed\\n p\\t s\\t m\\t %s\\n\\n' \"$(ulimit -v)\"");
  rpmt::EnvVar path("PATH", bin.path());
  const std::string report = t_ / "n.mif";
  for (const auto &c : {std::pair<const char *, const char *>{nullptr, "\"1048576\""},
                        {"536870912", "\"524288\""}}) {
    SCOPED_TRACE(c.first ? c.first : "default");
    CfgList cfg;
    cfg.elem("Native Scan").elem("Native Out", report).elem("Package Manager", "dpkg");
    if (c.first) cfg.elem("Package Memory", c.first);
    ASSERT_EQ(ssInvRunScan(cfg.get()), 0);
    EXPECT_NE(rpmt::read_file(report).find(c.second), std::string::npos)
        << rpmt::read_file(report);
  }
  for (const char *bad : {"0", "", "-1", "1G", "18446744073709551615", " 5"}) {
    SCOPED_TRACE(bad);
    unlink(report.c_str());
    CfgList cfg;
    cfg.elem("Native Scan").elem("Native Out", report).elem("Package Manager", "dpkg");
    cfg.elem("Package Memory", bad);
    EXPECT_EQ(ssInvRunScan(cfg.get()), 1);
    EXPECT_FALSE(rpmt::file_exists(report));
    EXPECT_EQ(stats().ntv_out_fate, uint64_t(SSINV_REPORT_UNTOUCHED));
  }
}

// A 2 GiB sparse status file: the real dpkg-query would hold all of it in
// memory; within the bound it fails at once.
TEST_F(PkgDb, HugeStatusFileMeetsTheMemoryBound) {
  const std::string admin = t_ / "admin";
  put(admin + "/status", "");
  ASSERT_EQ(truncate((admin + "/status").c_str(), off_t(2) << 30), 0);
  rpmt::EnvVar dpkg_admin("DPKG_ADMINDIR", admin);
  EXPECT_EQ(run_native(t_ / "n.mif", "dpkg", nullptr), 1);
  EXPECT_EQ(stats().ntv_reason, uint64_t(SSINV_NTV_FAILED));
  struct rusage ru;
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &ru), 0);
  EXPECT_LT(ru.ru_maxrss, 1L << 20) << "KiB of the largest child";
}

// More than 256 MiB of output fails the query, and no more is read.
TEST_F(PkgDb, OutputPastItsBoundFailsTheQuery) {
  rpmt::TempDir bin;
  // One record that never ends: the reader passes over all of it.
  put_script(bin / "dpkg-query", "/usr/bin/yes installed | /usr/bin/head -c 400000000");
  rpmt::EnvVar path("PATH", bin.path());
  EXPECT_EQ(run_native(t_ / "n.mif", "dpkg", nullptr), 1);
  EXPECT_EQ(stats().ntv_reason, uint64_t(SSINV_NTV_FAILED));
  EXPECT_EQ(stats().natv_killed, 1u);
  EXPECT_FALSE(rpmt::file_exists(t_ / "n.mif"));
}

}  // namespace
