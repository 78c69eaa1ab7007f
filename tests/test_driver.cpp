// The scan driver: stage folding, locale save and restore, the code-set
// stage, and what is called after each kind of failure.
#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/sys/sssys.h"
#include "software/ssInv/ssio_int.h"
#include "ssinv/scan.h"
#include "support/cfglist.h"
#include "support/fileio.h"
#include "ucx/ucx.h"

namespace fs = std::filesystem;

namespace {

// Filled by the replacement services in the order the driver calls them. It is a global because
// the replacement lambdas capture nothing and can reach only static state.
std::vector<std::string> calls;
// The last object handed out by the logged cs_new, or null if there was none. cs_free compares
// against it to tell the new code-set object from the previous default.
ucx_cs *made;

// Which code-set service fails in a case.
enum Fail { NONE, OS_NAME, CS_NEW, SET_DEF, FREE_OLD, UNINIT };
// Read when a service is called, not when it is installed, so a case can change it without
// installing again.
Fail failing;

// Each replacement logs its name first and then fails or forwards to ucx_sys_default, so the log
// also shows the call that failed. ucx_sys_reset takes these replacements out, which is why
// start_case installs them anew for every case.
void install_logging_ucx() {
  ucx_sys.os_cs_name = [](char *b, int c) {
    calls.push_back("os_cs_name");
    // On the forced failure the default is not called, so the buffer b stays unwritten.
    return failing == OS_NAME ? 1 : ucx_sys_default.os_cs_name(b, c);
  };
  ucx_sys.cs_new = [](const char *n) -> ucx_cs * {
    calls.push_back("cs_new");
    if (failing == CS_NEW) return nullptr;
    return made = ucx_sys_default.cs_new(n);
  };
  ucx_sys.get_def_cs = []() {
    calls.push_back("get_def_cs");
    return ucx_sys_default.get_def_cs();
  };
  ucx_sys.set_def_cs = [](ucx_cs *cs) {
    calls.push_back("set_def_cs");
    // The forced failure leaves the real default as it was. The new object then has no other
    // owner, and the driver is expected to free it.
    return failing == SET_DEF ? 1 : ucx_sys_default.set_def_cs(cs);
  };
  ucx_sys.cs_free = [](ucx_cs *cs) {
    calls.push_back(cs == made ? "cs_free(new)" : "cs_free(old)");
    // The object is really freed even when failure is about to be reported, so the forced failure
    // does not itself leak memory.
    int r = ucx_sys_default.cs_free(cs);
    // Only freeing the old default can be made to fail; for the new object the real result is
    // passed on.
    return failing == FREE_OLD && cs != made ? 1 : r;
  };
  ucx_sys.uninit = []() {
    calls.push_back("uninit");
    // The services really end before the failure is reported, so the driver sees an error but no
    // state is left behind.
    int r = ucx_sys_default.uninit();
    return failing == UNINIT ? 1 : r;
  };
}

// Clears the call log and installs the logging services failing as asked.
void start_case(Fail fail) {
  calls.clear();
  // A pointer kept from the previous case could match an address the allocator reuses, and an old
  // default would then be logged as new.
  made = nullptr;
  failing = fail;
  install_logging_ucx();
}

// Gives each test an empty working directory and undoes changes to the locale, LC_ALL and both
// service tables afterwards.
class Driver : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_cwd_ = fs::current_path();
    // Process id and test name keep parallel runs apart: process 4711 running StageFolding uses
    // tmp/driver-4711-StageFolding.
    dir_ = fs::path(SSINV_BINARY_DIR) / "tmp" /
           ("driver-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Reports written under relative names land in dir_, where dir_empty can notice them.
    fs::current_path(dir_);
    // A null locale argument only queries. The answer is copied because a later setlocale call may
    // overwrite the returned string.
    saved_loc_ = setlocale(LC_CTYPE, nullptr);
    calls.clear();
    made = nullptr;
    failing = NONE;
  }
  void TearDown() override {
    ss_sys_reset();
    ucx_sys_reset();
    // Called through the default table, so a default code set left by a test is dropped without
    // touching the log.
    ucx_sys_default.uninit();
    setlocale(LC_CTYPE, saved_loc_.c_str());
    unsetenv("LC_ALL");
    // The process must leave the directory before it is removed; otherwise the next SetUp could
    // not read the current path.
    fs::current_path(saved_cwd_);
    fs::remove_all(dir_);
  }
  bool dir_empty() const { return fs::is_empty(dir_); }
  fs::path saved_cwd_, dir_;
  std::string saved_loc_;
};

TEST_F(Driver, NullListFailsAndKeepsLocale) {
  ASSERT_NE(setlocale(LC_CTYPE, "C"), nullptr);
  setenv("LC_ALL", "C.UTF-8", 1);
  EXPECT_EQ(ssInvRunScan(nullptr), 1);
  EXPECT_STREQ(setlocale(LC_CTYPE, nullptr), "C");
  EXPECT_TRUE(dir_empty());
}

TEST_F(Driver, NoScanElementsRunsNothing) {
  CfgList cfg;
  // None of these elements asks for a scan, so the missing directory is never visited and cannot
  // fail the run.
  cfg.elem("Basic").elem("Md5").elem("Include Directory", "/nonexistent");
  EXPECT_EQ(ssInvRunScan(cfg.get()), 0);
  EXPECT_TRUE(dir_empty());
}

TEST_F(Driver, LocaleComesFromEnvironmentDuringTheCall) {
  ASSERT_NE(setlocale(LC_CTYPE, "C"), nullptr);
  setenv("LC_ALL", "C.UTF-8", 1);
  // Static so that the captureless lambda can reach it. It is set to 0 separately because a static
  // keeps its value when the test is repeated.
  static size_t mb_max_during;
  mb_max_during = 0;
  ucx_sys.os_cs_name = [](char *b, int c) {
    // os_cs_name is called in the middle of the run, which makes it a probe for the locale then in
    // force. MB_CUR_MAX is 1 in "C" and larger in UTF-8.
    mb_max_during = MB_CUR_MAX;
    return ucx_sys_default.os_cs_name(b, c);
  };
  CfgList cfg;
  EXPECT_EQ(ssInvRunScan(cfg.get()), 0);
  EXPECT_GT(mb_max_during, 1u);  // multibyte characters measured in UTF-8
  EXPECT_STREQ(setlocale(LC_CTYPE, nullptr), "C");
}

TEST_F(Driver, UnknownEnvironmentLocaleLeavesLocaleAlone) {
  ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  // setlocale rejects an unknown name and changes nothing, and the driver does not count that as a
  // failure.
  setenv("LC_ALL", "xx_NOWHERE.BOGUS", 1);
  CfgList cfg;
  EXPECT_EQ(ssInvRunScan(cfg.get()), 0);
  EXPECT_STREQ(setlocale(LC_CTYPE, nullptr), "C.UTF-8");
}

struct FoldCase {
  const char *what;
  Fail fail;
  bool bad_option;  // a "Mask Type" whose second attribute is misnamed
  bool bad_name;    // a "File Out" whose second attribute is misnamed
  int result;
  std::vector<std::string> calls;
};

// The complete sequence. The rows with a malformed configuration expect it too: a failure there
// makes the result 1 but does not cut the code-set stage short.
const std::vector<std::string> full = {"os_cs_name", "cs_new",       "get_def_cs",
                                       "set_def_cs", "cs_free(old)", "uninit"};

// Each row pairs one failure with the result and the exact calls. A failed set frees the new
// object and stops, and a failed free of the old one stops before uninit. A null from cs_new skips
// straight to uninit and still gives 0.
const std::vector<FoldCase> fold_cases = {
    {"all well", NONE, false, false, 0, full},
    {"no code-set name", OS_NAME, false, false, 1, {"os_cs_name"}},
    {"no code-set object is not a failure",
     CS_NEW,
     false,
     false,
     0,
     {"os_cs_name", "cs_new", "uninit"}},
    {"default cannot be set",
     SET_DEF,
     false,
     false,
     1,
     {"os_cs_name", "cs_new", "get_def_cs", "set_def_cs", "cs_free(new)"}},
    {"old default cannot be freed",
     FREE_OLD,
     false,
     false,
     1,
     {"os_cs_name", "cs_new", "get_def_cs", "set_def_cs", "cs_free(old)"}},
    {"services cannot be ended", UNINIT, false, false, 1, full},
    {"configuration malformed at init", NONE, false, true, 1, full},
    {"option mask malformed", NONE, true, false, 1, full},
};

TEST_F(Driver, StageFolding) {
  for (const auto &c : fold_cases) {
    SCOPED_TRACE(c.what);
    start_case(c.fail);
    CfgList cfg;
    // Neither malformed list holds a scan element, so a result of 1 comes from reading the
    // configuration, not from a scan.
    if (c.bad_option) cfg.raw({{"Name", "Mask Type"}, {"value", "Include"}});
    if (c.bad_name) cfg.raw({{"Name", "File Out"}, {"Valu", "x.mif"}});
    std::string before = setlocale(LC_CTYPE, nullptr);
    EXPECT_EQ(ssInvRunScan(cfg.get()), c.result);
    // Compares whole sequences, so an extra, missing or reordered call fails the case.
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(before, setlocale(LC_CTYPE, nullptr));
    ss_sys_reset();
    ucx_sys_reset();
    ucx_sys_default.uninit();  // the failed cases may leave a default
  }
}

TEST_F(Driver, FailedNativeScanStillRunsTheFileScan) {
  fs::create_directories(dir_ / "tree");
  {
    FILE *f = fopen((dir_ / "tree" / "f").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("x", f);
    fclose(f);
  }
  ss_sys.spawn = [](pid_t *, const char *, char *const[], char *const[],
                    const ss_spawn_opts *) { return EAGAIN; };
  CfgList cfg;
  cfg.elem("Native Scan").elem("File Scan").elem("Basic");
  cfg.elem("Include Directory", (dir_ / "tree").string());
  cfg.elem("File Out", (dir_ / "files.mif").string());
  cfg.elem("Native Out", (dir_ / "pkgs.mif").string());
  EXPECT_EQ(ssInvRunScan(cfg.get()), 1);
  EXPECT_FALSE(fs::exists(dir_ / "pkgs.mif"));  // discarded by its own scan
  EXPECT_TRUE(fs::exists(dir_ / "files.mif"));  // the file scan's stays
}

TEST_F(Driver, NativeScanRunsBeforeTheFileScan) {
  static std::vector<std::string> order;
  order.clear();
  ss_sys.spawn = [](pid_t *, const char *, char *const[], char *const[], const ss_spawn_opts *) {
    order.push_back("native");
    return EAGAIN;
  };
  ss_sys.create = [](int d, const char *p, int f, mode_t m) {
    if (std::string(p).find("files.mif") != std::string::npos) order.push_back("file");
    return ss_sys_default.create(d, p, f, m);
  };
  CfgList cfg;
  cfg.elem("File Scan").elem("Native Scan").elem("Quick");
  cfg.elem("Include Directory", dir_.string());
  cfg.elem("File Out", (dir_ / "files.mif").string());
  cfg.elem("Native Out", (dir_ / "pkgs.mif").string());
  EXPECT_EQ(ssInvRunScan(cfg.get()), 1);
  EXPECT_EQ(order, (std::vector<std::string>{"native", "file"}));
}

// A locale name of 128 characters is saved, changed and restored; a longer
// one cannot be saved, so the locale is left alone for the whole call. The
// names are copies of the C.utf8 locale under LOCPATH.
TEST_F(Driver, LongLocaleNameBoundary) {
  const fs::path src = "/usr/lib/locale/C.utf8";
  if (!fs::is_directory(src)) GTEST_SKIP() << "no compiled C.utf8 locale to copy";
  static std::string during;
  ucx_sys.os_cs_name = [](char *b, int c) {
    during = setlocale(LC_CTYPE, nullptr);
    return ucx_sys_default.os_cs_name(b, c);
  };
  const struct {
    size_t len;
    bool changed;
  } cases[] = {{128, true}, {129, false}, {200, false}};
  // The C library looks for locale directories under LOCPATH, so a copied directory's name becomes
  // a locale name.
  setenv("LOCPATH", (dir_ / "loc").c_str(), 1);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.len);
    const std::string name(c.len, 'q');
    fs::create_directories(dir_ / "loc");
    fs::copy(src, dir_ / "loc" / name, fs::copy_options::recursive);
    ASSERT_NE(setlocale(LC_CTYPE, name.c_str()), nullptr);
    // The environment asks for "C", which differs from the current long name, so a change made
    // during the call is visible.
    setenv("LC_ALL", "C", 1);
    during.clear();
    CfgList cfg;
    EXPECT_EQ(ssInvRunScan(cfg.get()), 0);
    // With 128 characters the probe sees "C"; with 129 or 200 it still sees the long name itself.
    EXPECT_EQ(during, c.changed ? "C" : name);
    EXPECT_EQ(setlocale(LC_CTYPE, nullptr), name);
    ASSERT_NE(setlocale(LC_CTYPE, "C"), nullptr);
  }
  // TearDown does not clear LOCPATH, and dir_ is about to be removed.
  unsetenv("LOCPATH");
}

// The code-set stage around a file scan that succeeds: a missing code-set
// object is no failure, a failed end of the services fails the call; in
// both the scan ran and its report is complete and closed.
TEST_F(Driver, CodeSetOutcomesAroundASuccessfulScan) {
  const struct {
    Fail fail;
    int result;
  } cases[] = {{CS_NEW, 0}, {UNINIT, 1}};
  fs::create_directories(dir_ / "tree");
  tio::write_file((dir_ / "tree" / "f").string(), "x");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fail);
    start_case(c.fail);
    CfgList cfg;
    cfg.elem("File Scan").elem("Basic").elem("Include Directory", (dir_ / "tree").string());
    cfg.elem("File Out", (dir_ / "files.mif").string());
    EXPECT_EQ(ssInvRunScan(cfg.get()), c.result);
    EXPECT_EQ(calls.back(), "uninit");
    EXPECT_EQ(ssio_cfg().fil_out_fp, nullptr);
    const std::string text = tio::read_file((dir_ / "files.mif").string());
    EXPECT_NE(text.find("\",\"f\",1,"), std::string::npos);
    const std::string trailer = "\tEND TABLE\nEND COMPONENT\n";
    ASSERT_GE(text.size(), trailer.size());
    EXPECT_EQ(text.substr(text.size() - trailer.size()), trailer);
    ss_sys_reset();
    ucx_sys_reset();
    ucx_sys_default.uninit();
  }
}

// "Native Scan" alone: the package report is written and no tree walked.
TEST_F(Driver, OnlyNativeScanRunsNoFileScan) {
  // A query that lists nothing and succeeds, whatever rpm is installed;
  // asked where its database is, rpm names a folder that holds one.
  static std::string db;
  db = (dir_ / "db").string();
  fs::create_directories(db);
  std::ofstream(db + "/rpmdb.sqlite").close();
  ss_sys.spawn = [](pid_t *pid, const char *, char *const given[], char *const envp[],
                    const ss_spawn_opts *o) {
    const bool eval = given[1] != nullptr && std::string(given[1]) == "--eval";
    char *argv[] = {const_cast<char *>(eval ? "echo" : "true"), db.data(), nullptr};
    return ss_sys_default.spawn(pid, eval ? "/bin/echo" : "/bin/true", argv, envp, o);
  };
  CfgList cfg;
  cfg.elem("Native Scan").elem("Include Directory", dir_.string());
  cfg.elem("Native Out", (dir_ / "pkgs.mif").string());
  EXPECT_EQ(ssInvRunScan(cfg.get()), 0);
  EXPECT_TRUE(fs::exists(dir_ / "pkgs.mif"));
  EXPECT_FALSE(fs::exists(dir_ / "orvfscan.mif"));
  ssinv_scan_stats st;
  ssinv_get_scan_stats(&st, sizeof st);
  EXPECT_EQ(st.dirs_entered, 0u);
}

// An empty "Sig Out" value is a name of its own, and creating it fails.
TEST_F(Driver, EmptySignatureReportNameFailsTheRun) {
  tio::write_file((dir_ / "sigs.txt").string(), "");
  CfgList cfg;
  cfg.elem("File Scan").elem("Match").elem("Include Directory", dir_.string());
  cfg.elem("Sig In", (dir_ / "sigs.txt").string()).elem("Sig Out", "");
  EXPECT_EQ(ssInvRunScan(cfg.get()), 1);
  EXPECT_EQ(ssio_cfg().sig_out_fp, nullptr);
}

}  // namespace
