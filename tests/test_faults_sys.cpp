// System services failing at the n-th call: for each kind of call that the
// library makes through its seam table (allocation, opening, status,
// file-system type, directory reading, stream reading and closing, the
// pipe), a full run is repeated with the 1st, 2nd, ... call of that kind
// failing until a run meets no failure. Every run must end with 0 or 1 as
// designed for that kind, leave no descriptor open, leave behind only
// complete reports, and report nothing that the undisturbed run did not.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <set>

#include "mifread.h"
#include "ssinv/ssinv.h"
#include "support/cfglist.h"
#include "support/rpmdb.h"
#include "support/reliab_seam.h"
#include "support/reliab_util.h"

namespace {

enum Want { SUCCEEDS, FAILS, EITHER };

struct Kind {
  SysCall call;
  Want full;   // run with the lists and the native scan
  Want plain;  // file scan with the four data elements only
};

// What a failure of each kind does to the run, as designed: the walker
// passes over what it cannot examine or read; running out of descriptors
// or memory (EMFILE from the opens, ENOMEM from fdopendir) and a failing
// readdir fail the run (but a file's open that runs out while other files
// are held open is tried again once one of them is closed), as do reports, list files and the
// package query; allocation fails it except where the memory only speeds things up. A report checks
// its final name and its new file and gets its stream through the calls the walker uses too, so a
// failure of those kinds may be either; the kernel's randomness for the temporary names is only a
// convenience; a report's removals happen only after another failure. A
// failed close fails the run after a checksum read, not after a directory
// passed over. A failed program search may find the system's rpm further
// on PATH. A failing kill still kills; a failing wait is interrupted.
const Kind kKinds[] = {
    {SC_MALLOC, EITHER, EITHER},
    {SC_REALLOC, EITHER, EITHER},
    {SC_OPEN, FAILS, FAILS},
    {SC_OPENAT, EITHER, EITHER},
    {SC_CLOSE, EITHER, EITHER},
    {SC_FSTAT, EITHER, EITHER},
    {SC_FSTATAT, EITHER, EITHER},
    {SC_STAT, EITHER, SUCCEEDS},
    {SC_FSTATFS, SUCCEEDS, SUCCEEDS},
    {SC_FDOPENDIR, FAILS, FAILS},
    {SC_READDIR, FAILS, FAILS},
    {SC_CLOSEDIR, SUCCEEDS, SUCCEEDS},
    {SC_FOPEN, FAILS, FAILS},
    {SC_FDOPEN, EITHER, EITHER},
    {SC_FREAD, EITHER, SUCCEEDS},
    {SC_FCLOSE, FAILS, FAILS},
    {SC_FFLUSH, FAILS, FAILS},
    {SC_OPEN_DIR, FAILS, FAILS},
    {SC_CREATE, FAILS, FAILS},
    {SC_FSYNC, FAILS, FAILS},
    {SC_RENAMEAT, FAILS, FAILS},
    {SC_UNLINKAT, EITHER, EITHER},
    {SC_GETRANDOM, SUCCEEDS, SUCCEEDS},
    {SC_READ, EITHER, SUCCEEDS},
    {SC_READ_NOWAIT, SUCCEEDS, SUCCEEDS},
    {SC_FADVISE, SUCCEEDS, SUCCEEDS},
    {SC_FACCESSAT, EITHER, SUCCEEDS},
    {SC_PIPE2, FAILS, SUCCEEDS},
    {SC_SPAWN, FAILS, SUCCEEDS},
    {SC_POLL, FAILS, SUCCEEDS},
    {SC_KILL, SUCCEEDS, SUCCEEDS},
    {SC_WAITID, SUCCEEDS, SUCCEEDS},
};

const char *const kReports[] = {"f.mif", "s.mif", "h.mif", "n.mif"};

class SysFaults : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() {
    tree_ = new tio::TempDir("faults");
    const std::string &t = tree_->path();
    tio::write_file(t + "/a.txt", std::string(100, 'a'));
    tio::write_file(t + "/b.bin", std::string(3000, 'b'));
    mkdir((t + "/sub").c_str(), 0755);
    mkdir((t + "/sub/deep").c_str(), 0755);
    tio::write_file(t + "/sub/c", "");
    tio::write_file(t + "/sub/d", std::string(2000, 'd'));
    tio::write_file(t + "/sub/deep/e", "e\n");
    tio::write_file(t + "/sub/deep/big", std::string(200000, 'g'));  // read in blocks
    symlink("a.txt", (t + "/link").c_str());
    mkfifo((t + "/fifo").c_str(), 0644);
    // Lists and a stand-in rpm live outside the tree.
    aux_ = new tio::TempDir("faults-aux");
    tio::write_file(aux_->path() + "/sigs.txt", "00000000000000000000000000000000\nffff\n");
    tio::write_file(aux_->path() + "/filter.txt", "a.txt\nd\n");
    tio::write_file(aux_->path() + "/rpm",
                    "#!/bin/sh\n" + rpmt::kRpmEval + "printf ' pkg\\t a summary\\t a vendor\\t 1.0-1\\n\\n'\n");
    chmod((aux_->path() + "/rpm").c_str(), 0755);
    setenv("PATH", (aux_->path() + ":" + getenv("PATH")).c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete tree_;
    delete aux_;
  }

  void configure(CfgList &cfg, const std::string &out) {
    bool full = GetParam();
    std::vector<std::string> data = kFullData;
    if (full) data.insert(data.end(), {"Match", "Header", "Native Scan", "Filter"});
    scan_config(cfg, tree_->path(), out, data);
    if (full) {
      cfg.elem("Sig In", aux_->path() + "/sigs.txt");
      cfg.elem("Filter In", aux_->path() + "/filter.txt");
    }
  }

  // Each report left behind must be complete.
  void check_reports(const tio::TempDir &out, int r, const std::string &what) {
    for (const char *name : kReports) {
      std::string path = out / name;
      if (access(path.c_str(), F_OK) != 0) {
        bool wanted = GetParam() || std::string(name) == "f.mif";
        if (r == 0 && wanted) ADD_FAILURE() << what << ": " << name << " missing after success";
        continue;
      }
      MifReport rep;
      std::string why;
      EXPECT_TRUE(mif_read_file(path, rep, why))
          << what << ": " << name << " left unfinished: " << why;
      unlink(path.c_str());
    }
    // One failure never keeps a run from removing its temporary files.
    for (const auto &e : std::filesystem::directory_iterator(out.path()))
      ADD_FAILURE() << what << ": left behind " << e.path();
  }

  static tio::TempDir *tree_, *aux_;
};

tio::TempDir *SysFaults::tree_, *SysFaults::aux_;

TEST_P(SysFaults, NthCallFails) {
  tio::TempDir out("faults-out");
  std::map<std::string, FileRow> base;
  {
    CfgList cfg;
    configure(cfg, out.path());
    ASSERT_EQ(ssInvRunScan(cfg.get()), 0);
    std::vector<FileRow> rows;
    std::string why;
    ASSERT_TRUE(read_file_rows(out / "f.mif", &rows, &why)) << why;
    for (const FileRow &r : rows) base[r.full()] = r;
    ASSERT_EQ(base.size(), GetParam() ? 2u : 6u);  // the filter keeps a.txt and d
    check_reports(out, 0, "undisturbed");
  }
  std::map<SysCall, int> faulted;  // runs with a failure, per kind
  for (const Kind &k : kKinds) {
    Want want = GetParam() ? k.full : k.plain;
    for (int n = 1; n < 10000; n++) {
      std::string what = std::string(sys_call_name(k.call)) + " #" + std::to_string(n);
      CfgList cfg;
      configure(cfg, out.path());
      int fds = tio::open_fds();
      seam_arm(k.call, n);
      int r = ssInvRunScan(cfg.get());
      bool hit = seam_tripped();
      seam_disarm();
      EXPECT_EQ(tio::open_fds(), fds) << what << ": descriptors left open";
      ASSERT_TRUE(r == 0 || r == 1) << what;
      if (hit && want != EITHER) {
        EXPECT_EQ(r, want == SUCCEEDS ? 0 : 1) << what;
      }
      if (!hit) {
        EXPECT_EQ(r, 0) << what;
        faulted[k.call] = n - 1;
      }
      if (r == 0) {
        std::vector<FileRow> rows;
        std::string why;
        ASSERT_TRUE(read_file_rows(out / "f.mif", &rows, &why)) << what << ": " << why;
        std::set<std::string> seen;
        for (const FileRow &row : rows) {
          EXPECT_TRUE(seen.insert(row.full()).second) << what << ": twice " << row.full();
          auto it = base.find(row.full());
          if (it == base.end()) {
            ADD_FAILURE() << what << ": unexpected row " << row.full();
            continue;
          }
          EXPECT_EQ(row.size, it->second.size) << what;
          // A file that could not be read has empty sums, never wrong ones.
          if (!row.md5.empty()) {
            EXPECT_EQ(row.md5, it->second.md5) << what;
          }
          if (!row.c32.empty()) {
            EXPECT_EQ(row.c32, it->second.c32) << what;
          }
        }
        if (!hit) {
          EXPECT_EQ(rows.size(), base.size()) << what;
        }
      }
      check_reports(out, r, what);
      if (!hit) break;
    }
  }
  // The loop reached the calls a scan cannot do without.
  for (SysCall c :
       {SC_MALLOC, SC_OPENAT, SC_FSTATAT, SC_READDIR, SC_FCLOSE, SC_READ, SC_READ_NOWAIT, SC_FDOPEN,
        SC_OPEN_DIR, SC_CREATE, SC_FSYNC, SC_RENAMEAT, SC_GETRANDOM})
    EXPECT_GT(faulted[c], 0) << sys_call_name(c);
  if (GetParam()) {
    for (SysCall c : {SC_SPAWN, SC_PIPE2, SC_POLL, SC_KILL, SC_WAITID, SC_STAT})
      EXPECT_GT(faulted[c], 0) << sys_call_name(c);
  }
  std::string counts;
  for (const auto &[c, n] : faulted)
    counts += std::string(sys_call_name(c)) + "=" + std::to_string(n) + " ";
  RecordProperty("faulted_runs", counts);
  std::cout << "runs with a failure: " << counts << "\n";
}

INSTANTIATE_TEST_SUITE_P(Runs, SysFaults, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Full" : "Plain"; });

}  // namespace
