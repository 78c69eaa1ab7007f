// Repeated runs: one process calls ssInvRunScan 1,000 times, cycling
// through configurations that succeed and ones that fail (a missing list
// file, an unwritable report, a malformed element, allocation and pipe
// failures through the seam table). Every run must give the same result
// and the same report bytes as the first run of its configuration, and
// after a warm-up neither the open descriptors nor the heap in use may grow
// (LeakSanitizer checks the rest in the sanitizer build).
#include <errno.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "common/sys/sssys.h"
#include "ssinv/ssinv.h"
#include "support/cfglist.h"
#include "support/rpmdb.h"
#include "support/reliab_util.h"

namespace {

using tio::kSanitized;

constexpr int kRuns = 1000;
constexpr int kWarmUp = 50;

// A missing report must not compare equal to an empty one.
std::string slurp(const std::string &p) {
  return tio::file_exists(p) ? tio::read_file(p) : "<missing>";
}

int malloc_calls;
void *fail_tenth_malloc(size_t n) {
  return ++malloc_calls == 10 ? nullptr : ss_sys_default.malloc(n);
}
int no_pipe(int fds[2], int) {
  (void)fds;
  errno = EMFILE;
  return -1;
}

struct Config {
  const char *name;
  std::function<void(CfgList &)> build;
  std::function<void()> seam;  // installed for the run, or empty
};

class Repeat : public ::testing::Test {
 protected:
  void SetUp() override {
    tio::write_file(tree_ / "a.txt", "alpha\n");
    tio::write_file(tree_ / "b.bin", std::string(5000, 'b'));
    mkdir((tree_ / "sub").c_str(), 0755);
    tio::write_file(tree_ / "sub/c", "gamma");
    symlink("a.txt", (tree_ / "link").c_str());
    tio::write_file(aux_ / "sigs.txt", "0123456789abcdef0123456789abcdef\n");
    tio::write_file(aux_ / "filter.txt", "a.txt\n");
    tio::write_file(aux_ / "rpm",
                    "#!/bin/sh\n" + rpmt::kRpmEval + "printf ' p\\t s\\t v\\t 1-1\\n\\n q\\t t\\t w\\t 2-2\\n\\n'\n");
    chmod((aux_ / "rpm").c_str(), 0755);
    path_ = getenv("PATH");
    setenv("PATH", (aux_.path() + ":" + path_).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", path_.c_str(), 1); }

  std::vector<Config> configs() {
    const std::string t = tree_.path(), o = out_.path(), a = aux_.path();
    return {
        {"full", [=](CfgList &c) { scan_config(c, t, o); }, nullptr},
        {"lists",
         [=](CfgList &c) {
           scan_config(c, t, o, {"Basic", "Md5", "Match", "Header", "Filter"});
           c.elem("Sig In", a + "/sigs.txt").elem("Filter In", a + "/filter.txt");
         },
         nullptr},
        {"no sig list",
         [=](CfgList &c) {
           scan_config(c, t, o, {"Basic", "Match"});
           c.elem("Sig In", a + "/missing.txt");
         },
         nullptr},
        {"unwritable report",
         [=](CfgList &c) {
           c.elem("File Out", o + "/no/such/dir/f.mif");
           scan_config(c, t, o);
         },
         nullptr},
        {"malformed",
         [=](CfgList &c) {
           scan_config(c, t, o);
           c.raw({{"Name", "Mask Type"}, {"value", "Include"}});
         },
         nullptr},
        {"allocation", [=](CfgList &c) { scan_config(c, t, o); },
         [] {
           malloc_calls = 0;
           ss_sys.malloc = fail_tenth_malloc;
         }},
        {"native",
         [=](CfgList &c) {
           scan_config(c, t, o, {"Basic"});
           c.elem("Native Scan");
         },
         nullptr},
        {"no pipe",
         [=](CfgList &c) {
           scan_config(c, t, o, {"Basic"});
           c.elem("Native Scan");
         },
         [] { ss_sys.pipe2 = no_pipe; }},
    };
  }

  // The result and every report's bytes.
  std::string run(const Config &c) {
    for (const char *f : {"f.mif", "s.mif", "h.mif", "n.mif"}) unlink((out_ / f).c_str());
    CfgList cfg;
    c.build(cfg);
    if (c.seam) c.seam();
    int r = ssInvRunScan(cfg.get());
    ss_sys_reset();
    std::string all = "result " + std::to_string(r);
    for (const char *f : {"f.mif", "s.mif", "h.mif", "n.mif"}) all += "\n--" + slurp(out_ / f);
    return all;
  }

  tio::TempDir tree_{"repeat"}, out_{"repeat-out"}, aux_{"repeat-aux"};
  std::string path_;
};

TEST_F(Repeat, ThousandRunsSameResultsNoGrowth) {
  std::vector<Config> cs = configs();
  std::vector<std::string> first(cs.size());
  int fds = 0;
  size_t heap = 0;
  for (int i = 0; i < kRuns; i++) {
    const Config &c = cs[i % cs.size()];
    std::string got = run(c);
    std::string &want = first[i % cs.size()];
    if (want.empty()) {
      want = got;
      continue;
    }
    ASSERT_EQ(got, want) << "run " << i << " (" << c.name << ")";
    if (i == kWarmUp) {
      fds = tio::open_fds();
      heap = mallinfo2().uordblks;
    }
  }
  // Each configuration did what it is there for.
  for (size_t k = 0; k < cs.size(); k++) {
    bool fails = k >= 2 && k != 6;
    EXPECT_EQ(first[k].rfind(fails ? "result 1" : "result 0", 0), 0u) << cs[k].name;
  }
  EXPECT_EQ(tio::open_fds(), fds);
  if (!kSanitized) {
    size_t now = mallinfo2().uordblks;
    EXPECT_LE(now, heap + 16 * 1024) << "heap in use grew from " << heap << " to " << now;
  }
}

}  // namespace
