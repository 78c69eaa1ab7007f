// A tree that changes while it is walked. A second thread keeps creating,
// renaming and deleting files, replacing files by symbolic links and named
// pipes, and directories by symbolic links, next to files that stay as
// they are. Every scan must end, never follow a link (link targets lie
// outside the tree and carry names that must never be reported), never
// read a pipe (no row may carry the sums of empty contents: every regular
// file here appears with its contents at once), and report every file
// that stayed unchanged exactly once with its true values.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "ssinv/ssinv.h"
#include "support/cfglist.h"
#include "support/reliab_util.h"

namespace {

constexpr int kStableDirs = 8;
constexpr int kStableFiles = 25;
constexpr int kScans = 40;
const char *const kEmptyMd5 = "d41d8cd98f00b204e9800998ecf8427e";
const char *const kChurn = "churn\n";

class Churner {
 public:
  Churner(const std::string &root, const std::string &outside) : root_(root), outside_(outside) {}
  void start() {
    thread_ = std::thread([this] { run(); });
  }
  void stop() {
    stop_ = true;
    thread_.join();
  }
  long changes() const { return changes_; }

 private:
  // A churn file appears with its contents at once: it is written under a
  // name of its own (".wr", which may be seen empty) and renamed.
  void put_whole(const std::string &d, const std::string &name) {
    std::string w = d + "/.wr" + name;
    tio::write_file(w, kChurn);
    rename(w.c_str(), (d + "/" + name).c_str());
  }

  std::string dir(int i) { return root_ + "/s" + std::to_string(i % kStableDirs); }

  void step(long k) {
    std::string d = dir(static_cast<int>(rng_() % kStableDirs));
    std::string n = std::to_string(k);
    std::string tmp = d + "/.tmp" + n;
    switch (k % 6) {
      case 0:  // a new file, renamed, deleted a little later
        put_whole(d, "n" + n);
        rename((d + "/n" + n).c_str(), (d + "/m" + n).c_str());
        unlink((dir(static_cast<int>(k - 6)) + "/m" + std::to_string(k - 6)).c_str());
        break;
      case 1:  // a file replaced by a link to a file outside
        put_whole(d, "r" + n);
        symlink((outside_ + "/TARGET_file").c_str(), tmp.c_str());
        rename(tmp.c_str(), (d + "/r" + n).c_str());
        break;
      case 2:  // a file replaced by a named pipe
        put_whole(d, "q" + n);
        mkfifo(tmp.c_str(), 0644);
        rename(tmp.c_str(), (d + "/q" + n).c_str());
        break;
      case 3: {  // a directory replaced by a link to a directory outside
        std::string sub = d + "/cd";
        std::string away = d + "/cd.away" + n;
        if (rename(sub.c_str(), away.c_str()) == 0) {
          symlink(outside_.c_str(), sub.c_str());
        } else {
          unlink(sub.c_str());
          mkdir(sub.c_str(), 0755);
          put_whole(sub, "inner");
        }
        break;
      }
      case 4:  // old moved-away directories go
        for (int j = 0; j < 3; j++) {
          std::string away = d + "/cd.away" + std::to_string(k - 1 - 6 * j);
          unlink((away + "/inner").c_str());
          rmdir(away.c_str());
        }
        break;
      default:  // links and pipes go again
        unlink((d + "/r" + std::to_string(k - 4)).c_str());
        unlink((d + "/q" + std::to_string(k - 3)).c_str());
        break;
    }
    changes_++;
  }

  void run() {
    for (long k = 0; !stop_; k++) step(k);
  }

  std::string root_, outside_;
  std::mt19937 rng_{7};
  std::atomic<bool> stop_{false};
  std::atomic<long> changes_{0};
  std::thread thread_;
};

TEST(ChangingTree, StableFilesReportedOnceLinksAndPipesNever) {
  tio::TempDir tree("change"), outside("change-target"), out("change-out");
  tio::write_file(outside / "TARGET_file", "target\n");
  mkdir((outside / "TARGET_dir").c_str(), 0755);
  tio::write_file(outside / "TARGET_dir/TARGET_inner", "target\n");
  for (int d = 0; d < kStableDirs; d++) {
    std::string dir = tree / tio::numbered("s", d);
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    for (int f = 0; f < kStableFiles; f++)
      tio::write_file(dir + "/stable" + std::to_string(f), "stable " + std::to_string(d * 100 + f));
  }
  auto truth = list_tree(tree.path());
  ASSERT_EQ(truth.size(), static_cast<size_t>(kStableDirs * kStableFiles));

  // Counted before the churner starts: its writes hold descriptors too.
  int fds = tio::open_fds();
  Churner churn(tree.path(), outside.path());
  churn.start();
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 1200 && !done; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!done) {
      fprintf(stderr, "a scan of the changing tree did not end\n");
      abort();
    }
  });
  for (int s = 0; s < kScans; s++) {
    CfgList cfg;
    scan_config(cfg, tree.path(), out.path());
    ASSERT_EQ(ssInvRunScan(cfg.get()), 0) << "scan " << s;
    std::vector<FileRow> rows;
    std::string why;
    ASSERT_TRUE(read_file_rows(out / "f.mif", &rows, &why)) << why;
    std::map<std::string, int> seen;
    for (const FileRow &r : rows) {
      std::string p = r.full();
      EXPECT_EQ(++seen[p], 1) << "scan " << s << " twice: " << p;
      EXPECT_EQ(p.find("TARGET"), std::string::npos) << "scan " << s << " followed a link: " << p;
      if (r.name.rfind(".wr", 0) != 0) {
        EXPECT_NE(r.md5, kEmptyMd5) << "scan " << s << " read a pipe: " << p << " size " << r.size;
      }
      auto it = truth.find(p);
      if (it != truth.end()) {
        EXPECT_EQ(r.md5, it->second.md5) << p;
        EXPECT_EQ(r.size, std::to_string(it->second.st.st_size)) << p;
      }
    }
    for (const auto &[p, t] : truth) EXPECT_EQ(seen.count(p), 1u) << "scan " << s << " lost " << p;
  }
  done = true;
  churn.stop();
  watchdog.join();
  EXPECT_EQ(tio::open_fds(), fds);
  EXPECT_GT(churn.changes(), 100);
  RecordProperty("changes", static_cast<int>(churn.changes()));
}

}  // namespace
