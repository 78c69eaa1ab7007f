// test_scan_window.cpp: the checksum scan with several files in flight.
// A generated tree of files of mixed sizes scanned with every kernel this
// CPU runs, forced in turn, alone and with workers, gives the same reports
// byte for byte, with sums
// that OpenSSL and zlib agree with, also for sizes at the edges of the
// blocks and of long files mixed with short ones; through the exported walker, the
// callbacks, the entries passed over and the counters come in the order and
// with the values of the walk without checksums, and a callback that stops
// the walk stops it at once.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/cksum/cksum_kern.h"
#include "software/ssGen/tree_readahead.h"
#include "software/ssGen/ssgen_int.h"
#include "ssinv/scan.h"
#include "ssinv/ssgen.h"
#include "ssinv/ssinv.h"
#include "support/cfglist.h"
#include "support/fileio.h"
#include "support/reliab_util.h"

namespace {

constexpr size_t kKiB = 1024, kMiB = 1024 * 1024;

// Sizes at the edges of the quick sum, the lane blocks and the reads, then
// files large enough to span many reads; spread over folders so that files
// of a folder are in flight together and folders, links and a pipe come
// between them.
void make_tree(const std::string &root) {
  const size_t sizes[] = {
      0, 1, 1023, 1024, 1025, 64 * kKiB - 1, 64 * kKiB, 64 * kKiB + 1, 3 * kMiB + 7, 5 * kMiB};
  unsigned seed = 1;
  for (const char *d : {"", "a/", "a/b/", "c/"}) {
    if (*d) mkdir((root + "/" + d).c_str(), 0755);
    for (size_t s : sizes)
      tio::write_file(root + "/" + d + "s" + std::to_string(s), tio::noise(s, seed++));
  }
  for (int i = 0; i < 40; i++)
    tio::write_file(root + "/c/many" + std::to_string(i), tio::noise(size_t(i) * 777, seed++));
  symlink("s1", (root + "/a/link").c_str());
  mkfifo((root + "/a/fifo").c_str(), 0644);
}

struct Combo {
  cksum_kern_id crc, md5;
};

std::vector<Combo> combos() {
  std::vector<Combo> out;
  for (cksum_kern_id c :
       {CKSUM_KERN_CRC32_PORTABLE, CKSUM_KERN_CRC32_PCLMUL, CKSUM_KERN_CRC32_VPCLMUL,
        CKSUM_KERN_CRC32_VPCLMUL512})
    for (cksum_kern_id m : {CKSUM_KERN_MD5X_PORTABLE, CKSUM_KERN_MD5X_AVX2, CKSUM_KERN_MD5X_AVX512})
      if (cksum_kern_have(c) && cksum_kern_have(m)) out.push_back({c, m});
  return out;
}

// workers: none, or that many reading the files side by side.
std::string scan_report(const std::string &tree, const tio::TempDir &out,
                        const char *workers = nullptr) {
  CfgList cfg;
  scan_config(cfg, tree, out.path());
  if (workers != nullptr) cfg.elem("Worker Threads", workers);
  EXPECT_EQ(ssInvRunScan(cfg.get()), 0);
  return tio::read_file(out / "f.mif");
}

TEST(Window, EveryKernelGivesTheSameReport) {
  tio::TempDir tree("window"), out("window-out");
  make_tree(tree.path());
  auto truth = list_tree(tree.path());
  ASSERT_TRUE(cksum_kern_force(CKSUM_KERN_CRC32_PORTABLE));
  ASSERT_TRUE(cksum_kern_force(CKSUM_KERN_MD5X_PORTABLE));
  std::string ref = scan_report(tree.path(), out);
  cksum_kern_reset();
  std::vector<FileRow> rows;
  std::string why;
  ASSERT_TRUE(read_file_rows(out / "f.mif", &rows, &why)) << why;
  ASSERT_EQ(rows.size(), truth.size());
  for (const FileRow &r : rows) {
    const TrueFile &t = truth.at(r.full());
    EXPECT_EQ(r.md5, t.md5) << r.full();
    EXPECT_EQ(r.c32, t.c32) << r.full();
    EXPECT_EQ(r.q32, t.q32) << r.full();
  }
  std::vector<Combo> all = combos();
  if (all.size() == 1) GTEST_SKIP() << "this CPU runs only the portable kernels";
  for (const Combo &c : all) {
    ASSERT_TRUE(cksum_kern_force(c.crc));
    ASSERT_TRUE(cksum_kern_force(c.md5));
    std::string got = scan_report(tree.path(), out);
    std::string by_workers = scan_report(tree.path(), out, "3");
    cksum_kern_reset();
    EXPECT_TRUE(got == ref) << cksum_kern_name(c.crc) << " + " << cksum_kern_name(c.md5);
    EXPECT_TRUE(by_workers == ref) << "workers, " << cksum_kern_name(c.crc) << " + "
                                   << cksum_kern_name(c.md5);
  }
}

// Sizes at the edges of MD5's block, of a lane's block alone (64 KiB) and on
// a worker (32 KiB), and of a long file (1 MiB), mixed in each folder so
// that long and short files share the lanes, alone and with workers.
TEST(WindowLanes, LongAndShortFilesMixedHaveTheSumsOpenSslGives) {
  const size_t sizes[] = {0,           1,           63,          64,
                          65,          32 * kKiB - 1, 32 * kKiB, 32 * kKiB + 1,
                          64 * kKiB - 1, 64 * kKiB,   64 * kKiB + 1, kMiB - 1,
                          kMiB,        kMiB + 1,    9 * kMiB};
  constexpr size_t kCount = sizeof sizes / sizeof sizes[0];
  tio::TempDir tree("window-lanes"), out("window-lanes-out");
  unsigned seed = 7;
  for (int d = 0; d < 3; d++) {
    const std::string dir = tree / ("d" + std::to_string(d));
    mkdir(dir.c_str(), 0755);
    for (size_t i = 0; i < 2 * kCount; i++)  // each size twice, shifted per folder
      tio::write_file(dir + "/f" + std::to_string(i),
                      tio::noise(sizes[(i * 7 + size_t(d) * 5) % kCount], seed++));
  }
  auto truth = list_tree(tree.path());
  for (const char *workers : {"0", "1", "3", "14"}) {
    SCOPED_TRACE(std::string("workers ") + workers);
    scan_report(tree.path(), out, workers);
    std::vector<FileRow> rows;
    std::string why;
    ASSERT_TRUE(read_file_rows(out / "f.mif", &rows, &why)) << why;
    ASSERT_EQ(rows.size(), truth.size());
    int wrong = 0;
    for (const FileRow &r : rows) {
      const TrueFile &t = truth.at(r.full());
      if (r.md5 == t.md5 && r.c32 == t.c32 && r.q32 == t.q32) continue;
      if (++wrong <= 5)
        ADD_FAILURE() << r.full() << " (" << t.st.st_size << " bytes): " << r.md5 << " "
                      << r.c32 << " " << r.q32 << ", not " << t.md5 << " " << t.c32 << " "
                      << t.q32;
    }
    EXPECT_EQ(wrong, 0);
  }
}

// ---- the exported walker's order of calls ----

struct Ev {
  char kind;  // f filter, F callback, D directory filter, S passed over
  std::string text;
  std::string sums;
};

std::vector<Ev> *evs;
int stop_at = -1;  // the callback of this many-th file fails
int called = 0;

int dir_cb(const char *path, uint32_t, const struct stat *) {
  evs->push_back({'D', path, ""});
  return 1;
}
int fil_cb(const char *name, uint32_t, const struct stat *) {
  evs->push_back({'f', name, ""});
  return name[0] != 'x';
}
int file_cb(const char *dir, uint32_t, const char *name, uint32_t, const struct stat *st,
            ssgen_file_secr *, ssgen_file_head *, ssgen_file_cksm *ck) {
  evs->push_back({'F', std::string(dir) + name,
                  std::to_string(st->st_size) + " " + ck->q32 + " " + ck->c32 + " " + ck->md5});
  return ++called == stop_at;
}
void skip_cb(const char *path, uint32_t reason, void *) {
  evs->push_back({'S', std::string(path) + " " + std::to_string(reason), ""});
}

struct Walk {
  std::vector<Ev> ev;
  int rc;
  std::vector<uint64_t> stats;
};

// pure: as the library's own run walks, whose directory filter only
// answers and so may be asked while files are in flight.
Walk walk(const std::string &root, uint32_t flags, int stop, bool pure = false) {
  Walk w;
  evs = &w.ev;
  stop_at = stop;
  called = 0;
  ssgen_stat_reset();
  ssinv_set_skip_cb(skip_cb, nullptr);
  std::string start = root + "/";
  w.rc = pure ? ssgen_file_walk(file_cb, dir_cb, fil_cb, start.c_str(), flags, true)
              : ssgen_file_scan(file_cb, dir_cb, fil_cb, start.c_str(), flags);
  ssinv_set_skip_cb(nullptr, nullptr);
  for (int i = 0; i < SSGEN_ST_COUNT; i++) w.stats.push_back(ssgen_stat_get(ssgen_stat_id(i)));
  return w;
}

// Every call but those of the kinds in early, which may come early.
std::vector<std::string> seen(const Walk &w, bool with_sums, std::string early = "f") {
  std::vector<std::string> out;
  for (const Ev &e : w.ev)
    if (early.find(e.kind) == std::string::npos)
      out.push_back(e.kind + e.text + (with_sums ? " " + e.sums : ""));
  return out;
}

// The calls of one kind, in their order.
std::vector<std::string> only(const Walk &w, char kind) {
  std::vector<std::string> out;
  for (const Ev &e : w.ev)
    if (e.kind == kind) out.push_back(e.text);
  return out;
}
std::vector<std::string> filtered(const Walk &w) { return only(w, 'f'); }

// Some file filter was asked before the callback of the file before it.
bool filter_early(const Walk &w) {
  for (size_t i = 1; i + 1 < w.ev.size(); i++) {
    if (w.ev[i].kind != 'f' || w.ev[i + 1].kind != 'F') continue;
    const std::string &next = w.ev[i + 1].text;
    if (next.substr(next.rfind('/') + 1) != w.ev[i].text) return true;
  }
  return false;
}

// Some directory filter was asked before the callback of a file that
// comes before the directory in the walk without checksums (plain).
bool dir_filter_early(const Walk &w, const Walk &plain) {
  std::map<std::string, size_t> at;
  for (size_t i = 0; i < plain.ev.size(); i++) at[plain.ev[i].kind + plain.ev[i].text] = i;
  size_t last_dir = 0;
  for (const Ev &e : w.ev) {
    if (e.kind == 'D') last_dir = std::max(last_dir, at.at('D' + e.text));
    if (e.kind == 'F' && at.at('F' + e.text) < last_dir) return true;
  }
  return false;
}

bool is_sum_counter(int i) {
  return i == SSGEN_ST_BYTES_CHECKSUMMED || i == SSGEN_ST_CKSUM_UNREADABLE ||
         i == SSGEN_ST_CKSUM_CHANGED || i == SSGEN_ST_CKSUM_LIMITED ||
         i == SSGEN_ST_CKSUM_FILES_READ || i == SSGEN_ST_CACHE_MISSING;
}

class WindowOrder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tree_ = new tio::TempDir("window-order");
    make_tree(tree_->path());
    for (int i = 0; i < 6; i++)
      tio::write_file(tree_->path() + "/c/x" + std::to_string(i), "refused");
  }
  static void TearDownTestSuite() { delete tree_; }
  static tio::TempDir *tree_;
};
tio::TempDir *WindowOrder::tree_;

constexpr uint32_t kSums = SSGEN_FLAG_Q32 | SSGEN_FLAG_C32 | SSGEN_FLAG_MD5;

TEST_F(WindowOrder, CallbacksComeInWalkOrderWithTheirOwnSums) {
  Walk plain = walk(tree_->path(), 0, -1);
  Walk sums = walk(tree_->path(), kSums, -1);
  ASSERT_EQ(plain.rc, 0);
  ASSERT_EQ(sums.rc, 0);
  EXPECT_EQ(seen(plain, false), seen(sums, false));
  EXPECT_EQ(filtered(plain), filtered(sums));
  for (int i = 0; i < SSGEN_ST_COUNT; i++)
    if (!is_sum_counter(i)) {
      EXPECT_EQ(plain.stats[i], sums.stats[i]) << "counter " << i;
    }
  auto truth = list_tree(tree_->path());
  uint64_t total = 0;
  for (const Ev &e : sums.ev) {
    if (e.kind != 'F') continue;
    const TrueFile &t = truth.at(e.text);
    EXPECT_EQ(e.sums, std::to_string(t.st.st_size) + " " + t.q32 + " " + t.c32 + " " + t.md5);
    total += t.st.st_size;
  }
  EXPECT_EQ(sums.stats[SSGEN_ST_BYTES_CHECKSUMMED], total);
  // Files were in flight together: some filter was asked before the
  // callback of the file before it.
  EXPECT_TRUE(filter_early(sums));
  EXPECT_FALSE(dir_filter_early(sums, plain));
  // A file's filter is always asked before its callback.
  for (size_t i = 0, f = 0; i < sums.ev.size(); i++) {
    if (sums.ev[i].kind != 'F') continue;
    std::string name = sums.ev[i].text.substr(sums.ev[i].text.rfind('/') + 1);
    bool asked = false;
    for (; f < i && !asked; f++) asked = sums.ev[f].kind == 'f' && sums.ev[f].text == name;
    EXPECT_TRUE(asked) << sums.ev[i].text;
  }
}

TEST_F(WindowOrder, AFailingCallbackStopsTheWalkThere) {
  int files = 0;
  for (const Ev &e : walk(tree_->path(), 0, -1).ev) files += e.kind == 'F';
  for (int k : {1, 2, 7, 20, files}) {
    int fds = tio::open_fds();
    Walk plain = walk(tree_->path(), 0, k);
    Walk sums = walk(tree_->path(), kSums, k);
    EXPECT_EQ(tio::open_fds(), fds) << k;
    EXPECT_EQ(plain.rc, 1);
    EXPECT_EQ(sums.rc, 1);
    EXPECT_EQ(seen(plain, false), seen(sums, false)) << "stopped at " << k;
    for (int i = 0; i < SSGEN_ST_COUNT; i++)
      if (!is_sum_counter(i)) {
        EXPECT_EQ(plain.stats[i], sums.stats[i]) << "counter " << i << " at " << k;
      }
    EXPECT_EQ(sums.stats[SSGEN_ST_FILES_REPORTED], uint64_t(k));
  }
}

// The library's own run: directory filters may come early too; the
// callbacks, the entries passed over and the counters do not move, and a
// failing callback is still the last call.
TEST_F(WindowOrder, AnAnsweringDirectoryFilterIsAskedAhead) {
  Walk plain = walk(tree_->path(), 0, -1);
  Walk sums = walk(tree_->path(), kSums, -1, true);
  ASSERT_EQ(sums.rc, 0);
  EXPECT_EQ(seen(plain, false, "fD"), seen(sums, false, "fD"));
  EXPECT_EQ(only(plain, 'D'), only(sums, 'D'));
  EXPECT_EQ(filtered(plain), filtered(sums));
  EXPECT_TRUE(dir_filter_early(sums, plain));
  for (int i = 0; i < SSGEN_ST_COUNT; i++)
    if (!is_sum_counter(i)) {
      EXPECT_EQ(plain.stats[i], sums.stats[i]) << "counter " << i;
    }
  for (int k : {1, 7, 20}) {
    Walk p = walk(tree_->path(), 0, k);
    Walk s = walk(tree_->path(), kSums, k, true);
    EXPECT_EQ(s.rc, 1);
    EXPECT_EQ(seen(p, false, "fD"), seen(s, false, "fD")) << "stopped at " << k;
    EXPECT_EQ(s.ev.back().kind, 'F') << k;
    for (int i = 0; i < SSGEN_ST_COUNT; i++)
      if (!is_sum_counter(i)) {
        EXPECT_EQ(p.stats[i], s.stats[i]) << "counter " << i << " at " << k;
      }
  }
}

// Paths near the longest the walk takes, many to a folder: their bytes,
// not the entries, bound the window then, and its ring of paths wraps
// many times, with workers and without.
// A folder tree.path()/ddd.../ddd... of about len bytes, made.
std::string deep_dir(const tio::TempDir &tree, size_t len) {
  std::string dir = tree.path();
  while (dir.size() < len) {
    const size_t n = std::min<size_t>(200, len - dir.size());
    dir += '/';
    dir.append(n, 'd');
    EXPECT_EQ(mkdir(dir.c_str(), 0755), 0);
  }
  return dir;
}

// The walk with sums, alone and with workers: every file once, in the
// order of the walk without sums, with the sums OpenSSL and zlib give.
void expect_walks_with_true_sums(const tio::TempDir &tree) {
  auto truth = list_tree(tree.path());
  Walk plain = walk(tree.path(), 0, -1);
  for (unsigned workers : {0u, 4u}) {
    ssgen_wrk_set(workers);
    Walk sums = walk(tree.path(), kSums, -1);
    ssgen_wrk_set(0);
    ASSERT_EQ(sums.rc, 0);
    EXPECT_EQ(seen(plain, false), seen(sums, false)) << workers;
    size_t files = 0;
    for (const Ev &e : sums.ev) {
      if (e.kind != 'F') continue;
      const TrueFile &t = truth.at(e.text);
      EXPECT_EQ(e.sums, std::to_string(t.st.st_size) + " " + t.q32 + " " + t.c32 + " " + t.md5);
      files++;
    }
    EXPECT_EQ(files, truth.size()) << workers;
  }
}

TEST(WindowPaths, LongPathsWrapTheirRingAndKeepTheirOrder) {
  tio::TempDir tree("window-long");
  const std::string dir = deep_dir(tree, 1010);
  for (int i = 0; i < 1500; i++)
    tio::write_file(dir + "/" + std::string(240, 'f') + std::to_string(i), tio::numbered("x", i));
  expect_walks_with_true_sums(tree);
}

// Paths of exactly 1023 bytes: the ring of paths fills to its very last
// byte (256 KiB alone, 1 MiB with workers), and the next path must start
// over at its beginning, not past its end.
TEST(WindowPaths, PathsThatFillTheRingExactlyStartItOver) {
  tio::TempDir tree("window-exact");
  const std::string dir = deep_dir(tree, 800);
  const size_t name_len = 1023 - dir.size() - 1;
  ASSERT_GE(name_len, 8u);
  for (int i = 0; i < 2100; i++) {
    std::string n = std::to_string(i);
    tio::write_file(dir + "/" + std::string(name_len - n.size(), 'f') + n, n);
  }
  expect_walks_with_true_sums(tree);
}

// ---- long files hashed ahead ----

// Files long enough to be hashed ahead: one in a folder the walk reaches
// after hundreds of small files, one deeper, a hard link to the first, and
// one the file filter refuses (its name starts with x).
constexpr size_t kLong = size_t(TREE_AHEAD_LONG) + kMiB;

// The folder of dir's two subfolders that dir lists last, the other first.
void listed_in_order(const std::string &dir, std::string *first, std::string *last) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  while (struct dirent *e = readdir(d))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  closedir(d);
  ASSERT_EQ(names.size(), 2u);
  *first = dir + "/" + names[0];
  *last = dir + "/" + names[1];
}

// Sums taken ahead stand only for files that had not changed for 2 s.
void wait_until_settled() { std::this_thread::sleep_for(std::chrono::milliseconds(2100)); }

struct LongTree {
  tio::TempDir tree{"window-longfiles"};
  std::string early, late;  // the root's two folders, in walk order
  LongTree() {
    mkdir((tree / "p").c_str(), 0755);
    mkdir((tree / "q").c_str(), 0755);
    listed_in_order(tree.path(), &early, &late);
    for (int i = 0; i < 300; i++)
      tio::write_file(early + "/s" + std::to_string(i), tio::noise(size_t(i) * 131, 500 + i));
    mkdir((late + "/d").c_str(), 0755);
    tio::write_file(late + "/long1", tio::noise(kLong, 1));
    tio::write_file(late + "/d/long2", tio::noise(kLong + 12345, 2));
    tio::write_file(late + "/xlong", tio::noise(kLong, 3));
    link((late + "/long1").c_str(), (late + "/d/hard").c_str());
  }
};

// Called, when set, as the walk's own thread asks about a directory (the
// listing ahead asks on workers).
std::thread::id walk_thread;
void (*dir_hook)(const char *path) = nullptr;
int any_dir(const char *path, uint32_t, const struct stat *) {
  if (dir_hook != nullptr && std::this_thread::get_id() == walk_thread) dir_hook(path);
  return 1;
}
int not_x(const char *name, uint32_t, const struct stat *) { return name[0] != 'x'; }

std::vector<std::string> *long_rows;
int long_file_cb(const char *dir, uint32_t, const char *name, uint32_t, const struct stat *st,
                 ssgen_file_secr *, ssgen_file_head *, ssgen_file_cksm *ck) {
  long_rows->push_back(std::string(dir) + name + " " + std::to_string(st->st_size) + " " +
                       ck->q32 + " " + ck->c32 + " " + ck->md5);
  return 0;
}

// The library's own walk: filters that only answer, asked on any thread.
std::vector<std::string> long_walk(const std::string &root, unsigned workers, int *rc) {
  std::vector<std::string> rows;
  long_rows = &rows;
  ssgen_stat_reset();
  ssgen_wrk_set(workers);
  std::string start = root + "/";
  walk_thread = std::this_thread::get_id();
  *rc = ssgen_file_walk(long_file_cb, any_dir, not_x, start.c_str(), kSums, true);
  ssgen_wrk_set(0);
  return rows;
}

std::string true_row(const std::string &path, const TrueFile &t) {
  return path + " " + std::to_string(t.st.st_size) + " " + t.q32 + " " + t.c32 + " " + t.md5;
}

std::string late_dir;
void pause_at_late(const char *path) {
  if (late_dir == path) std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

TEST(WindowLongFiles, SumsTakenAheadAreTheTrueOnesInWalkOrder) {
  LongTree t;
  wait_until_settled();
  int rc = 0;
  std::vector<std::string> alone = long_walk(t.tree.path(), 0, &rc);
  ASSERT_EQ(rc, 0);
  auto truth = list_tree(t.tree.path());
  std::vector<std::string> want;
  for (const std::string &row : alone) {
    std::string path = row.substr(0, row.find(' '));
    if (path.find("/x") == std::string::npos) want.push_back(true_row(path, truth.at(path)));
  }
  ASSERT_EQ(want.size(), truth.size() - 1);
  uint64_t taken = 0;
  // Two workers have no time to spare for it: nothing is hashed ahead.
  for (unsigned workers : {2u, 8u, 16u}) {
    for (int round = 0; round < 3; round++) {
      std::vector<std::string> rows = long_walk(t.tree.path(), workers, &rc);
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(rows, want) << workers;
      tree_ahead_counts c = tree_ahead_counts_now();
      // The refused file is never hashed; the hard link's second name only
      // when the walk took the first one's sums before the listing met it.
      EXPECT_LE(c.hashed, workers > 2 ? 3u : 0u) << workers;
      EXPECT_LE(c.taken, c.hashed) << workers;
      taken += c.taken;
    }
  }
  EXPECT_GT(taken, 0u);
  // With the refused one the only long file left, none is hashed ahead,
  // though the walk waits at its folder for the listing to have met it.
  for (const char *gone : {"/long1", "/d/hard", "/d/long2"})
    ASSERT_EQ(unlink((t.late + gone).c_str()), 0);
  late_dir = t.late + "/";
  dir_hook = pause_at_late;
  long_walk(t.tree.path(), 8, &rc);
  dir_hook = nullptr;
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(tree_ahead_counts_now().hashed, 0u);
}

// Hashed ahead, then rewritten in place (same size) before the walk gets
// there: the window reads it again and reports the new contents. The walk
// is held where it is about to enter the file's folder (it has handed
// nothing of it to the workers yet) until the file has been hashed; it is
// the tree's only file hashed ahead.
std::string rewrite_dir, rewrite_path, rewrite_with;
void rewrite_once_hashed(const char *path) {
  if (rewrite_dir != path) return;
  for (int i = 0; i < 1000 && tree_ahead_counts_now().hashed == 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(tree_ahead_counts_now().hashed, 1u);
  int fd = open(rewrite_path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(pwrite(fd, rewrite_with.data(), rewrite_with.size(), 0),
            ssize_t(rewrite_with.size()));
  close(fd);
}

TEST(WindowLongFiles, OneChangedAfterItWasHashedIsReadAgain) {
  LongTree t;
  ASSERT_EQ(unlink((t.late + "/d/hard").c_str()), 0);
  ASSERT_EQ(unlink((t.late + "/long1").c_str()), 0);
  wait_until_settled();
  rewrite_dir = t.late + "/d/";
  rewrite_path = t.late + "/d/long2";
  rewrite_with = tio::noise(kLong + 12345, 77);
  dir_hook = rewrite_once_hashed;
  int rc = 0;
  std::vector<std::string> rows = long_walk(t.tree.path(), 8, &rc);
  dir_hook = nullptr;
  ASSERT_EQ(rc, 0);
  auto truth = list_tree(t.tree.path());
  EXPECT_EQ(truth.at(rewrite_path).md5, tio::md5_hex(rewrite_with));
  size_t checked = 0;
  for (const std::string &row : rows) {
    std::string path = row.substr(0, row.find(' '));
    EXPECT_EQ(row, true_row(path, truth.at(path)));
    checked++;
  }
  EXPECT_EQ(checked, truth.size() - 1);
  EXPECT_EQ(tree_ahead_counts_now().taken, 0u);
}

// A file changed within the last 2 s may change again unseen within one
// tick of the file system's clock: it is read in its turn only.
TEST(WindowLongFiles, RecentlyChangedOnesAreNotHashedAhead) {
  LongTree t;
  int rc = 0;
  std::vector<std::string> rows = long_walk(t.tree.path(), 8, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(tree_ahead_counts_now().hashed, 0u);
  auto truth = list_tree(t.tree.path());
  for (const std::string &row : rows) {
    std::string path = row.substr(0, row.find(' '));
    EXPECT_EQ(row, true_row(path, truth.at(path)));
  }
}

}  // namespace
