// test_ccache.cpp: the checksum cache through whole runs of ssInvRunScan
// on trees below the build directory: reports byte for byte those of a
// run without the cache; which files are read again (changed status,
// another inode, the racy window, a sum not held); caches that must not be
// trusted (edited, of another version, another owner's, writable by
// others, a link, a folder, a pipe); failed and cancelled runs and
// unwritable caches that leave the old cache as it was; the checksum
// limit; two commands sharing one cache; the files in walk order, a cache
// of the previous format, and workers that look files up; and /usr/share
// with and without the cache.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/sys/sssys.h"
#include "software/ssGen/checksum_cache.h"
#include "software/ssGen/tree_readahead.h"
#include "ssinv/ssinv.h"
#include "support/cfglist.h"
#include "support/filescan_mif.h"
#include "support/filescan_util.h"
#include "support/host_run.h"
#include "support/reliab_seam.h"
#include "support/reliab_util.h"
#include "support/same_text.h"

namespace {

using tio::read_file;
using tio::write_file;

struct Result {
  int rc;
  ssinv_scan_stats st;
  std::string report;
};

// One file-list scan of root; with a cache unless cache is empty.
Result scan(const std::string &root, const std::string &out, const std::string &cache,
            const std::vector<std::string> &sums = {"Quick", "Crc32", "Md5"},
            const std::string &limit = "", const std::string &workers = "") {
  CfgList cfg;
  cfg.elem("File Scan").elem("Basic").elem("Include Directory", root);
  for (const std::string &s : sums) cfg.elem(s);
  if (!limit.empty()) cfg.elem("Checksum Limit", limit);
  if (!workers.empty()) cfg.elem("Worker Threads", workers);
  cfg.elem("File Out", out);
  if (!cache.empty()) cfg.elem("Checksum Cache", cache);
  Result r;
  r.rc = ssInvRunScan(cfg.get());
  ssinv_get_scan_stats(&r.st, sizeof r.st);
  r.report = read_file(out);
  return r;
}

struct stat lstat_of(const std::string &p) {
  struct stat st {};
  lstat(p.c_str(), &st);
  return st;
}

// Waits out the racy window after the tree's last change, so that what a
// scan records now is trusted by the next one.
void settle(const std::string &root) {
  fsu::settle_times(root);
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
}

void seal(const std::string &path, std::string &bytes) {
  auto *h = reinterpret_cast<ssgen_cc_head *>(bytes.data());
  h->sum = ssgen_ccache_sum(*h, h + 1, bytes.size() - sizeof *h);
  write_file(path, bytes);
  chmod(path.c_str(), 0600);
}

// The cache file's header and entries (and whatever follows them), edited
// by fn and sealed with a right sum.
void craft(const std::string &path,
           const std::function<void(ssgen_cc_head &, ssgen_cc_entry *)> &fn) {
  std::string bytes = read_file(path);
  ASSERT_GE(bytes.size(), sizeof(ssgen_cc_head));
  auto *h = reinterpret_cast<ssgen_cc_head *>(bytes.data());
  fn(*h, reinterpret_cast<ssgen_cc_entry *>(h + 1));
  seal(path, bytes);
}

// The first slot of a crafted cache's index that holds an entry.
ssgen_cc_slot &first_used_slot(ssgen_cc_head &h, ssgen_cc_entry *e) {
  auto *x = reinterpret_cast<ssgen_cc_slot *>(e + h.count);
  size_t i = 0;
  while (x[i].at == 0) i++;
  return x[i];
}

std::vector<ssgen_cc_entry> entries_of(const std::string &path) {
  std::string bytes = read_file(path);
  if (bytes.size() < sizeof(ssgen_cc_head)) return {};
  const auto *h = reinterpret_cast<const ssgen_cc_head *>(bytes.data());
  const auto *e = reinterpret_cast<const ssgen_cc_entry *>(h + 1);
  const size_t n = std::min<size_t>(h->count, (bytes.size() - sizeof *h) / sizeof *e);
  return {e, e + n};
}

uint32_t version_of(const std::string &path) {
  std::string bytes = read_file(path);
  if (bytes.size() < sizeof(ssgen_cc_head)) return 0;
  return reinterpret_cast<const ssgen_cc_head *>(bytes.data())->version;
}

// The cache rewritten as the previous format wrote it: the same entries
// sorted by key, then device and inode, and no index.
void to_sorted(const std::string &path) {
  std::vector<ssgen_cc_entry> e = entries_of(path);
  std::sort(e.begin(), e.end(), [](const ssgen_cc_entry &x, const ssgen_cc_entry &y) {
    if (x.h0 != y.h0) return x.h0 < y.h0;
    if (x.h1 != y.h1) return x.h1 < y.h1;
    return x.dev != y.dev ? x.dev < y.dev : x.ino < y.ino;
  });
  ssgen_cc_head h{};
  memcpy(h.magic, SSGEN_CC_MAGIC, sizeof h.magic);
  h.version = SSGEN_CC_SORTED;
  h.entry_size = sizeof(ssgen_cc_entry);
  h.count = e.size();
  std::string bytes(reinterpret_cast<const char *>(&h), sizeof h);
  bytes.append(reinterpret_cast<const char *>(e.data()), e.size() * sizeof e[0]);
  seal(path, bytes);
}

// The inodes of a report's files, row by row: the walk's order.
std::vector<uint64_t> row_inodes(const std::string &report) {
  std::vector<uint64_t> inos;
  fsu::Report r = fsu::mif_read(report);
  for (const auto &row : r.rows) inos.push_back(uint64_t(lstat_of(row[2] + row[3]).st_ino));
  return inos;
}

std::vector<uint64_t> cache_inodes(const std::string &cache) {
  std::vector<uint64_t> inos;
  for (const ssgen_cc_entry &e : entries_of(cache)) inos.push_back(e.ino);
  return inos;
}

class Cache : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fsu::fs_accepted(fsu::tmp_base()))
      GTEST_SKIP() << "build folder not on an accepted file system";
    tree_.file("empty", "");
    tree_.file("one", "x");
    tree_.file("quick/1023", std::string(1023, 'a'));
    tree_.file("quick/1024", std::string(1024, 'b'));
    tree_.file("quick/1025", std::string(1025, 'c'));
    tree_.file("big/70000", std::string(70000, 'd'));
    tree_.file("deep/er/name with spaces", "spaces");
    tree_.file("a", "aaaa");
    tree_.file("b", "bbbb");
    tree_.file("c", "cccc");
    tree_.file("d", "dddd");
  }
  static constexpr uint64_t kFiles = 11;
  std::string root() const { return tree_.root(); }
  std::string fil(const std::string &n = "f.mif") const { return out_.root() + n; }
  // The report a run without the cache writes of the tree as it is now.
  std::string plain() { return scan(root(), fil("plain.mif"), "").report; }

  fsu::TempTree tree_{"cctree", fsu::tmp_base()};
  fsu::TempTree out_{"ccout", fsu::tmp_base()};
  std::string cache_ = out_.root() + "sums.cache";
};

TEST_F(Cache, SecondScanTakesEverySumFromTheCacheAndWritesTheSameReport) {
  settle(root());
  const std::string want = plain();
  ASSERT_NE(want.find("d41d8cd98f00b204e9800998ecf8427e"), std::string::npos);  // empty file's MD5
  Result first = scan(root(), fil(), cache_);
  ASSERT_EQ(first.rc, 0);
  EXPECT_SAME_TEXT(first.report, want);
  EXPECT_EQ(first.st.cache_in_state, uint64_t(SSINV_CACHE_ABSENT));
  EXPECT_EQ(first.st.cache_out_fate, uint64_t(SSINV_REPORT_WRITTEN));
  EXPECT_EQ(first.st.cache_out_rows, kFiles);
  EXPECT_EQ(first.st.cksum_files_read, kFiles);
  struct stat cs = lstat_of(cache_);
  EXPECT_EQ(cs.st_mode & 07777, 0600u);
  EXPECT_EQ(cs.st_uid, geteuid());

  Result second = scan(root(), fil(), cache_);
  ASSERT_EQ(second.rc, 0);
  EXPECT_SAME_TEXT(second.report, want);
  EXPECT_EQ(second.st.cache_in_state, uint64_t(SSINV_CACHE_USED));
  EXPECT_EQ(second.st.cache_hits, kFiles);
  EXPECT_EQ(second.st.cksum_files_read, 0u);
  EXPECT_EQ(second.st.bytes_checksummed, 0u);
  EXPECT_EQ(second.st.cache_out_rows, kFiles);
  EXPECT_EQ(second.st.cache_out_fate, uint64_t(SSINV_REPORT_WRITTEN));
  EXPECT_EQ(host_list(out_.root()), (std::vector<std::string>{"f.mif", "plain.mif", "sums.cache"}));

  // One file changed: the cache is replaced, not rewritten in place, and
  // no temporary file stays.
  const std::string before = read_file(cache_);
  write_file(root() + "a", "AAAA");
  Result third = scan(root(), fil(), cache_);
  ASSERT_EQ(third.rc, 0);
  EXPECT_EQ(third.st.cache_out_fate, uint64_t(SSINV_REPORT_WRITTEN));
  EXPECT_NE(lstat_of(cache_).st_ino, cs.st_ino);
  EXPECT_NE(read_file(cache_), before);
  EXPECT_EQ(host_list(out_.root()), (std::vector<std::string>{"f.mif", "plain.mif", "sums.cache"}));
}

// While the walk takes the status of the tree's file "one", another file
// of the same bytes is put in place of the cache.
std::string swap_name, swap_bytes;
ino_t swapped_ino = 0;
int swapping_fstatat(int dirfd, const char *path, struct stat *st, int flags) {
  if (swapped_ino == 0 && strcmp(path, "one") == 0) {
    const std::string tmp = swap_name + ".copy";
    write_file(tmp, swap_bytes);
    chmod(tmp.c_str(), 0600);
    rename(tmp.c_str(), swap_name.c_str());
    swapped_ino = lstat_of(swap_name).st_ino;
  }
  return ss_sys_default.fstatat(dirfd, path, st, flags);
}

// A scan that keeps every entry of the old cache in its order leaves the
// old file in place, byte for byte: nothing is written, and the counters
// are those of a cache written anew. Anything else makes a new file: a
// file changed, one more, one fewer, another order of sums, or the old
// file replaced meanwhile by another of the same bytes.
TEST_F(Cache, AnUnchangedTreeLeavesTheOldCacheInPlace) {
  settle(root());
  for (const char *workers : {"", "4"}) {
    SCOPED_TRACE(*workers ? "4 workers" : "no workers");
    const std::vector<std::string> sums = {"Quick", "Crc32", "Md5"};
    ASSERT_EQ(scan(root(), fil(), cache_, sums, "", workers).rc, 0);
    const struct stat was = lstat_of(cache_);
    const std::string bytes = read_file(cache_);
    Result r = scan(root(), fil(), cache_, sums, "", workers);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.st.cache_hits, kFiles);
    EXPECT_EQ(r.st.cache_out_rows, kFiles);
    EXPECT_EQ(r.st.cache_out_fate, uint64_t(SSINV_REPORT_WRITTEN));
    const struct stat now = lstat_of(cache_);
    EXPECT_EQ(now.st_ino, was.st_ino);
    EXPECT_EQ(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
    EXPECT_TRUE(read_file(cache_) == bytes);
  }
  // Fewer sums asked: the entries hold fewer, so they are new ones.
  const struct stat was = lstat_of(cache_);
  Result fewer = scan(root(), fil(), cache_, {"Quick", "Md5"});
  ASSERT_EQ(fewer.rc, 0);
  EXPECT_EQ(fewer.st.cache_out_fate, uint64_t(SSINV_REPORT_WRITTEN));
  EXPECT_NE(lstat_of(cache_).st_ino, was.st_ino);
  // A part of the tree: the entries of the rest are dropped.
  Result part = scan(root() + "quick", fil(), cache_, {"Quick", "Md5"});
  ASSERT_EQ(part.rc, 0);
  EXPECT_EQ(part.st.cache_out_rows, 3u);
  EXPECT_EQ(entries_of(cache_).size(), 3u);
  // Whole again; then, while a scan runs, the same bytes put in place by
  // a copy: another file than the one it read, so it writes anew.
  Result all = scan(root(), fil(), cache_, {"Quick", "Md5"});
  ASSERT_EQ(all.rc, 0);
  EXPECT_EQ(all.st.cache_out_rows, kFiles);
  const std::string bytes = read_file(cache_);
  swap_name = cache_;
  swap_bytes = bytes;
  swapped_ino = 0;
  ss_sys.fstatat = swapping_fstatat;
  Result again = scan(root(), fil(), cache_, {"Quick", "Md5"});
  ss_sys = ss_sys_default;
  ASSERT_EQ(again.rc, 0);
  EXPECT_EQ(again.st.cache_hits, kFiles);
  EXPECT_EQ(again.st.cache_out_fate, uint64_t(SSINV_REPORT_WRITTEN));
  ASSERT_NE(swapped_ino, 0u);
  EXPECT_NE(lstat_of(cache_).st_ino, swapped_ino);
  EXPECT_TRUE(read_file(cache_) == bytes);
}

TEST_F(Cache, ChangedFilesAloneAreReadAgain) {
  settle(root());
  ASSERT_EQ(scan(root(), fil(), cache_).rc, 0);
  const std::string a = root() + "a", b = root() + "b", c = root() + "c", d = root() + "d";
  // Same size, modification time set back: the change time still differs.
  struct stat sa = lstat_of(a);
  write_file(a, "AAAA");
  struct timespec back[2] = {sa.st_atim, sa.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, a.c_str(), back, 0), 0);
  // Replaced by another file of the same size and times: another inode.
  struct stat sb = lstat_of(b);
  write_file(root() + ".new", "BBBB");
  struct timespec bt[2] = {sb.st_atim, sb.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, (root() + ".new").c_str(), bt, 0), 0);
  ASSERT_EQ(rename((root() + ".new").c_str(), b.c_str()), 0);
  write_file(c, "ccccc");  // grown
  chmod(d.c_str(), 0604);  // status only
  Result r = scan(root(), fil(), cache_);
  ASSERT_EQ(r.rc, 0);
  EXPECT_SAME_TEXT(r.report, plain());
  EXPECT_NE(r.report.find(fsu::md5_hex("AAAA")), std::string::npos);
  EXPECT_NE(r.report.find(fsu::md5_hex("BBBB")), std::string::npos);
  EXPECT_EQ(r.st.cache_stale, 4u);
  EXPECT_EQ(r.st.cksum_files_read, 4u);
  EXPECT_EQ(r.st.cache_hits, kFiles - 4);
}

// With workers the cache is asked on the walker's thread before a file is
// handed over, and what the workers read is offered to the next cache.
TEST_F(Cache, WorkersReadWhatTheCacheLacksAndFillTheNextOne) {
  settle(root());
  const std::vector<std::string> sums = {"Quick", "Crc32", "Md5"};
  Result first = scan(root(), fil(), cache_, sums, "", "4");
  ASSERT_EQ(first.rc, 0);
  EXPECT_SAME_TEXT(first.report, plain());
  EXPECT_EQ(first.st.workers, 4u);
  EXPECT_EQ(first.st.cksum_files_read, kFiles);
  EXPECT_EQ(first.st.cache_out_rows, kFiles);
  write_file(root() + "c", "ccccc");
  Result second = scan(root(), fil(), cache_, sums, "", "4");
  ASSERT_EQ(second.rc, 0);
  EXPECT_SAME_TEXT(second.report, plain());
  EXPECT_EQ(second.st.cache_hits, kFiles - 1);
  EXPECT_EQ(second.st.cksum_files_read, 1u);
  EXPECT_EQ(second.st.cache_out_rows, kFiles);
}

// Entries that differ from the file in one field each, in a cache that is
// otherwise sound: each refuses every file for its reason.
TEST_F(Cache, AnEntryStandsOnlyForTheVeryStatusItWasMadeFrom) {
  settle(root());
  const std::string want = plain();
  struct Case {
    const char *what;
    void (*edit)(ssgen_cc_entry &);
    uint64_t ssinv_scan_stats::*why;
  } cases[] = {
      {"untouched", [](ssgen_cc_entry &) {}, &ssinv_scan_stats::cache_hits},
      {"inode", [](ssgen_cc_entry &e) { e.ino ^= 1; }, &ssinv_scan_stats::cache_stale},
      {"device", [](ssgen_cc_entry &e) { e.dev ^= 1; }, &ssinv_scan_stats::cache_stale},
      {"size", [](ssgen_cc_entry &e) { e.size += 1; }, &ssinv_scan_stats::cache_stale},
      {"mtime ns", [](ssgen_cc_entry &e) { e.mtime += 1; }, &ssinv_scan_stats::cache_stale},
      {"ctime ns", [](ssgen_cc_entry &e) { e.ctime -= 1; }, &ssinv_scan_stats::cache_stale},
      {"path", [](ssgen_cc_entry &e) { e.h1 ^= 1; }, &ssinv_scan_stats::cache_missing},
      {"taken 1.9 s after the change",
       [](ssgen_cc_entry &e) { e.taken = std::max(e.mtime, e.ctime) + 1'900'000'000; },
       &ssinv_scan_stats::cache_racy},
      {"sums not held", [](ssgen_cc_entry &e) { e.held = SSGEN_CC_HELD_Q32; },
       &ssinv_scan_stats::cache_lacking},
  };
  for (bool sorted : {false, true})
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.what) + (sorted ? ", previous format" : ""));
    std::remove(cache_.c_str());
    ASSERT_EQ(scan(root(), fil(), cache_).rc, 0);
    if (sorted) to_sorted(cache_);
    craft(cache_, [&](ssgen_cc_head &h, ssgen_cc_entry *e) {
      for (uint64_t i = 0; i < h.count; i++) c.edit(e[i]);
      // A changed key must keep the order the previous format's reader
      // checks; the index is by h0, which no edit changes.
      if (sorted)
        std::sort(e, e + h.count, [](const ssgen_cc_entry &x, const ssgen_cc_entry &y) {
          return x.h0 != y.h0 ? x.h0 < y.h0 : x.h1 < y.h1;
        });
    });
    Result r = scan(root(), fil(), cache_);
    ASSERT_EQ(r.rc, 0);
    EXPECT_SAME_TEXT(r.report, want);
    EXPECT_EQ(r.st.cache_in_state, uint64_t(SSINV_CACHE_USED));
    EXPECT_EQ(r.st.*c.why, kFiles);
    EXPECT_EQ(r.st.cksum_files_read, c.why == &ssinv_scan_stats::cache_hits ? 0 : kFiles);
  }
}

TEST_F(Cache, FileWrittenWithinTheRacyWindowIsReadAgain) {
  settle(root());
  write_file(root() + "a", "AAAA");  // same size, just before the scan
  ASSERT_EQ(scan(root(), fil(), cache_).rc, 0);
  Result r = scan(root(), fil(), cache_);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.st.cache_racy, 1u);
  EXPECT_EQ(r.st.cksum_files_read, 1u);
  EXPECT_EQ(r.st.cache_hits, kFiles - 1);
  EXPECT_SAME_TEXT(r.report, plain());
}

// A sum the cache lacks has the file read once for all; sums the scan did
// not ask for are not carried into the new cache.
TEST_F(Cache, SumsNotHeldAreReadAndSumsNotAskedAreDropped) {
  settle(root());
  const struct {
    std::vector<std::string> sums;
    uint64_t hits, lacking;
  } steps[] = {
      {{"Quick"}, 0, 0},
      {{"Quick", "Md5"}, 0, kFiles},
      {{"Md5"}, kFiles, 0},
      {{"Quick", "Md5"}, 0, kFiles},
      {{"Quick", "Md5"}, kFiles, 0},
  };
  for (size_t i = 0; i < std::size(steps); i++) {
    SCOPED_TRACE(i);
    Result r = scan(root(), fil(), cache_, steps[i].sums);
    ASSERT_EQ(r.rc, 0);
    EXPECT_SAME_TEXT(r.report, scan(root(), fil("plain.mif"), "", steps[i].sums).report);
    EXPECT_EQ(r.st.cache_hits, steps[i].hits);
    EXPECT_EQ(r.st.cache_lacking, steps[i].lacking);
    EXPECT_EQ(r.st.cksum_files_read, kFiles - steps[i].hits);
  }
}

// A file above the checksum limit gets no whole-file sums when it is read,
// so it gets none from the cache either.
TEST_F(Cache, FilesAboveTheChecksumLimitTakeNoWholeSumsFromTheCache) {
  settle(root());
  ASSERT_EQ(scan(root(), fil(), cache_).rc, 0);
  const std::vector<std::string> all = {"Quick", "Crc32", "Md5"};
  Result r = scan(root(), fil(), cache_, all, "1024");
  ASSERT_EQ(r.rc, 0);
  EXPECT_SAME_TEXT(r.report, scan(root(), fil("plain.mif"), "", all, "1024").report);
  EXPECT_EQ(r.st.cksum_limited, 2u);  // 1025 and 70000 bytes
  EXPECT_EQ(r.st.cache_hits, kFiles - 2);
  EXPECT_EQ(r.st.cksum_files_read, 2u);
}

TEST_F(Cache, ScanWithoutSumsLeavesTheCacheAlone) {
  settle(root());
  ASSERT_EQ(scan(root(), fil(), cache_).rc, 0);
  const std::string before = read_file(cache_);
  Result r = scan(root(), fil(), cache_, {});
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.st.cache_in_state, uint64_t(SSINV_CACHE_UNUSED));
  EXPECT_EQ(r.st.cache_out_fate, uint64_t(SSINV_REPORT_UNTOUCHED));
  EXPECT_SAME_TEXT(read_file(cache_), before);
}

// ---- Walk order, the previous format, workers ------------------------------

// The entries are in the order the files were handed back, whatever the
// worker count; a repeat scan finds each file just past the one before.
// Files changed, replaced, added and removed between the scans are read
// again, with the same counts at every worker count.
TEST_F(Cache, EntriesInWalkOrderAndTheSameCountsAtEveryWorkerCount) {
  const std::vector<std::string> sums = {"Quick", "Crc32", "Md5"};
  for (int i = 0; i < 40; i++) tree_.file("many/f" + std::to_string(i), std::to_string(i));
  const uint64_t files = kFiles + 40;
  const char *counts[] = {"0", "1", "8", "14", "64"};
  for (const char *workers : counts) {
    SCOPED_TRACE(workers);
    tree_.file("many/gone", "gone");
    unlink((root() + "many/new").c_str());
    settle(root());
    std::remove(cache_.c_str());
    Result first = scan(root(), fil(), cache_, sums, "", workers);
    ASSERT_EQ(first.rc, 0);
    EXPECT_EQ(version_of(cache_), SSGEN_CC_VERSION);
    EXPECT_EQ(cache_inodes(cache_), row_inodes(fil()));
    EXPECT_EQ(first.st.cache_out_rows, files + 1);
    Result again = scan(root(), fil(), cache_, sums, "", workers);
    EXPECT_EQ(again.st.cache_hits, files + 1);
    EXPECT_EQ(cache_inodes(cache_), row_inodes(fil()));

    write_file(root() + "many/f3", "grown");
    write_file(root() + "many/.f7", "77");
    ASSERT_EQ(rename((root() + "many/.f7").c_str(), (root() + "many/f7").c_str()), 0);
    chmod((root() + "many/f11").c_str(), 0604);
    unlink((root() + "many/gone").c_str());
    tree_.file("many/new", "new");
    Result r = scan(root(), fil(), cache_, sums, "", workers);
    ASSERT_EQ(r.rc, 0);
    EXPECT_SAME_TEXT(r.report, scan(root(), fil("plain.mif"), "", sums, "", workers).report);
    EXPECT_EQ(r.st.cache_hits, files - 3);
    EXPECT_EQ(r.st.cache_stale, 3u);
    EXPECT_EQ(r.st.cache_missing, 1u);
    EXPECT_EQ(r.st.cksum_files_read, 4u);
    EXPECT_EQ(r.st.cache_out_rows, files + 1);
    EXPECT_EQ(cache_inodes(cache_), row_inodes(fil()));
    // Restored for the next count.
    write_file(root() + "many/f3", "3");
  }
}

// A cache the previous format wrote (sorted by key, no index) is used as
// it is, and replaced by one of this format.
TEST_F(Cache, ACacheOfThePreviousFormatIsUsed) {
  settle(root());
  for (const char *workers : {"0", "4"}) {
    SCOPED_TRACE(workers);
    std::remove(cache_.c_str());
    ASSERT_EQ(scan(root(), fil(), cache_, {"Quick", "Crc32", "Md5"}, "", workers).rc, 0);
    to_sorted(cache_);
    ASSERT_EQ(version_of(cache_), SSGEN_CC_SORTED);
    Result r = scan(root(), fil(), cache_, {"Quick", "Crc32", "Md5"}, "", workers);
    ASSERT_EQ(r.rc, 0);
    EXPECT_SAME_TEXT(r.report, plain());
    EXPECT_EQ(r.st.cache_in_state, uint64_t(SSINV_CACHE_USED));
    EXPECT_EQ(r.st.cache_hits, kFiles);
    EXPECT_EQ(r.st.cksum_files_read, 0u);
    EXPECT_EQ(version_of(cache_), SSGEN_CC_VERSION);
    EXPECT_EQ(scan(root(), fil(), cache_, {"Quick", "Crc32", "Md5"}, "", workers).st.cache_hits,
              kFiles);
  }
}

// Statuses of the tree's files (Cache::SetUp) taken on the caller's thread.
std::atomic<int> main_stats{0};
int counting_fstatat(int dirfd, const char *path, struct stat *st, int flags) {
  static const std::vector<std::string> names = {"empty", "one",  "1023", "1024", "1025", "70000",
                                                 "name with spaces", "a", "b", "c", "d"};
  if (gettid() == getpid() && std::find(names.begin(), names.end(), path) != names.end())
    main_stats++;
  return ss_sys_default.fstatat(dirfd, path, st, flags);
}

// With workers and the cache, the workers take the files' statuses and
// look them up: the caller's thread takes none of the files'.
TEST_F(Cache, WorkersTakeTheStatusAndLookTheFileUp) {
  settle(root());
  ASSERT_EQ(scan(root(), fil(), cache_, {"Quick", "Md5"}, "", "4").rc, 0);
  main_stats = 0;
  ss_sys.fstatat = counting_fstatat;
  Result r = scan(root(), fil(), cache_, {"Quick", "Md5"}, "", "4");
  ss_sys = ss_sys_default;
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.st.cache_hits, kFiles);
  EXPECT_EQ(r.st.workers, 4u);
  EXPECT_EQ(main_stats.load(), 0);
}

// With an old cache a job holds more files, all of them to read when they
// all changed: workers refill their lanes from such jobs.
TEST_F(Cache, WorkersReadEveryFileOfAChangedTree) {
  constexpr int kMany = 400;
  for (int i = 0; i < kMany; i++) tree_.file("many/" + std::to_string(i), std::to_string(i));
  settle(root());
  ASSERT_EQ(scan(root(), fil(), cache_, {"Quick", "Crc32", "Md5"}, "", "4").rc, 0);
  for (int i = 0; i < kMany; i++) write_file(root() + "many/" + std::to_string(i), std::to_string(i + kMany));
  const std::string want = plain();
  Result r = scan(root(), fil(), cache_, {"Quick", "Crc32", "Md5"}, "", "4");
  ASSERT_EQ(r.rc, 0);
  EXPECT_SAME_TEXT(r.report, want);
  EXPECT_EQ(r.st.cache_hits, kFiles);
  EXPECT_EQ(r.st.cksum_files_read, uint64_t(kMany));
  EXPECT_EQ(r.st.cache_out_rows, kFiles + kMany);
}

// The walk's status of a long file waits (5 s at most) until the listing
// ahead has hashed as many as expected, so that hashing ahead is not a race.
uint64_t want_hashed = 0;
int fstatat_after_hashing(int dirfd, const char *path, struct stat *st, int flags) {
  if (strncmp(path, "long", 4) == 0)
    for (int i = 0; i < 500 && tree_ahead_counts_now().hashed < want_hashed; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return ss_sys_default.fstatat(dirfd, path, st, flags);
}

// Long files are hashed ahead only when the cache does not hold them: all
// at the first run, none at the repeat, the changed one after a change;
// what was hashed ahead then stands in the cache. Reports are those of the
// scan without workers each time.
TEST_F(Cache, LongFilesAreHashedAheadWhenTheCacheLacksThem) {
  for (int i = 0; i < 2; i++)
    write_file(root() + "long" + std::to_string(i), tio::noise(TREE_AHEAD_LONG + i, 40 + i));
  settle(root());
  struct Round {
    const char *what;
    uint64_t hits, hashed;
  } rounds[] = {{"first", 0, 2},
                {"repeat", kFiles + 2, 0},
                {"one changed", kFiles + 1, 1},
                {"repeat after it", kFiles + 2, 0}};
  for (const Round &round : rounds) {
    SCOPED_TRACE(round.what);
    if (std::string_view(round.what) == "one changed") {
      write_file(root() + "long1", tio::noise(TREE_AHEAD_LONG + 1, 99));
      std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    }
    const std::string want = plain();
    want_hashed = round.hashed;
    ss_sys.fstatat = fstatat_after_hashing;
    Result r = scan(root(), fil(), cache_, {"Quick", "Crc32", "Md5"}, "", "8");
    ss_sys = ss_sys_default;
    ASSERT_EQ(r.rc, 0);
    EXPECT_SAME_TEXT(r.report, want);
    EXPECT_EQ(r.st.cache_hits, round.hits);
    EXPECT_EQ(r.st.cache_out_rows, kFiles + 2);
    const tree_ahead_counts c = tree_ahead_counts_now();
    EXPECT_EQ(c.hashed, round.hashed);
    EXPECT_EQ(c.taken, round.hashed);
  }
}

// ---- Caches that are not trusted -----------------------------------------

// In a fresh folder below the system's temp folder, as it is handed to
// another user.
class Untrusted : public Cache {
 protected:
  tio::TempDir dir_;
  std::string name_ = dir_ / "sums.cache";
  std::string good_;  // a sound cache of the tree, kept aside
  void SetUp() override {
    Cache::SetUp();
    if (IsSkipped()) return;
    settle(root());
    ASSERT_EQ(scan(root(), fil(), name_).rc, 0);
    good_ = read_file(name_);
  }
};

TEST_F(Untrusted, IgnoredForEveryReasonAndNeverFailsTheScan) {
  const std::string want = plain();
  const std::string aside = dir_ / "aside.cache";
  struct Case {
    const char *what;
    std::function<void()> make;
    uint64_t state;
    uint64_t fate;
  } cases[] = {
      {"a byte edited",
       [&] {
         std::string b = good_;
         b[b.size() / 2] ^= 1;
         write_file(name_, b);
       },
       SSINV_CACHE_DAMAGED, SSINV_REPORT_WRITTEN},
      {"one byte short", [&] { write_file(name_, good_.substr(0, good_.size() - 1)); },
       SSINV_CACHE_DAMAGED, SSINV_REPORT_WRITTEN},
      {"an entry short",
       [&] { write_file(name_, good_.substr(0, good_.size() - sizeof(ssgen_cc_entry))); },
       SSINV_CACHE_DAMAGED, SSINV_REPORT_WRITTEN},
      {"empty", [&] { write_file(name_, ""); }, SSINV_CACHE_DAMAGED, SSINV_REPORT_WRITTEN},
      {"another version",
       [&] {
         write_file(name_, good_);
         craft(name_, [](ssgen_cc_head &h, ssgen_cc_entry *) { h.version++; });
       },
       SSINV_CACHE_VERSION, SSINV_REPORT_WRITTEN},
      {"previous format, out of order",
       [&] {
         write_file(name_, good_);
         to_sorted(name_);
         craft(name_, [](ssgen_cc_head &h, ssgen_cc_entry *e) { std::swap(e[0], e[h.count - 1]); });
       },
       SSINV_CACHE_DAMAGED, SSINV_REPORT_WRITTEN},
      {"an index slot past the entries",
       [&] {
         write_file(name_, good_);
         craft(name_, [](ssgen_cc_head &h, ssgen_cc_entry *e) {
           first_used_slot(h, e).at = uint32_t(h.count + 1);
         });
       },
       SSINV_CACHE_DAMAGED, SSINV_REPORT_WRITTEN},
      {"an entry left out of the index",
       [&] {
         write_file(name_, good_);
         craft(name_, [](ssgen_cc_head &h, ssgen_cc_entry *e) {
           first_used_slot(h, e) = ssgen_cc_slot{};
         });
       },
       SSINV_CACHE_DAMAGED, SSINV_REPORT_WRITTEN},
      {"an index of another size",
       [&] {
         write_file(name_, good_);
         craft(name_, [](ssgen_cc_head &h, ssgen_cc_entry *) { h.idx_bits++; });
       },
       SSINV_CACHE_DAMAGED, SSINV_REPORT_WRITTEN},
      {"more entries than the file holds",
       [&] {
         write_file(name_, good_);
         craft(name_, [](ssgen_cc_head &h, ssgen_cc_entry *) { h.count += 1; });
       },
       SSINV_CACHE_DAMAGED, SSINV_REPORT_WRITTEN},
      {"another user's",
       [&] {
         write_file(name_, good_);
         ASSERT_EQ(chown(name_.c_str(), 65534, 65534), 0);
       },
       SSINV_CACHE_NOT_OWNED, SSINV_REPORT_WRITTEN},
      {"group-writable",
       [&] {
         write_file(name_, good_);
         chmod(name_.c_str(), 0620);
       },
       SSINV_CACHE_WRITABLE, SSINV_REPORT_WRITTEN},
      {"world-writable",
       [&] {
         write_file(name_, good_);
         chmod(name_.c_str(), 0602);
       },
       SSINV_CACHE_WRITABLE, SSINV_REPORT_WRITTEN},
      {"a link to a sound cache",
       [&] {
         write_file(aside, good_);
         chmod(aside.c_str(), 0600);
         ASSERT_EQ(symlink(aside.c_str(), name_.c_str()), 0);
       },
       SSINV_CACHE_NOT_REGULAR, SSINV_REPORT_NOT_CREATED},
      {"a folder", [&] { ASSERT_EQ(mkdir(name_.c_str(), 0700), 0); }, SSINV_CACHE_NOT_REGULAR,
       SSINV_REPORT_NOT_CREATED},
      {"a pipe", [&] { ASSERT_EQ(mkfifo(name_.c_str(), 0600), 0); }, SSINV_CACHE_NOT_REGULAR,
       SSINV_REPORT_NOT_CREATED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(name_.c_str());
    std::remove(aside.c_str());
    c.make();
    const struct stat before = lstat_of(name_);
    Result r = scan(root(), fil(), name_);
    ASSERT_EQ(r.rc, 0);
    EXPECT_SAME_TEXT(r.report, want);
    EXPECT_EQ(r.st.cache_in_state, c.state);
    EXPECT_EQ(r.st.cache_hits, 0u);
    EXPECT_EQ(r.st.cksum_files_read, kFiles);
    EXPECT_EQ(r.st.cache_out_fate, c.fate);
    const struct stat after = lstat_of(name_);
    if (c.fate == SSINV_REPORT_WRITTEN) {
      // Replaced by a sound cache of this user's own.
      EXPECT_EQ(after.st_uid, geteuid());
      EXPECT_EQ(after.st_mode & 07777, 0600u);
      EXPECT_EQ(scan(root(), fil(), name_).st.cache_hits, kFiles);
    } else {
      // Left as it was, and a link's target neither read for trust nor written.
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode, before.st_mode);
    }
    if (std::string(c.what).starts_with("a link")) {
      EXPECT_SAME_TEXT(read_file(aside), good_);
    }
    if (S_ISDIR(after.st_mode)) rmdir(name_.c_str());
  }
}

// ---- Failed runs and caches that cannot be written -------------------------

TEST_F(Untrusted, FailedScanLeavesTheCacheAsItWas) {
  const struct stat before = lstat_of(name_);
  // The report's folder is missing: the run fails before the walk.
  Result r = scan(root(), dir_ / "no/such/f.mif", name_);
  EXPECT_EQ(r.rc, 1);
  // The report cannot be put in place: the run fails after the walk.
  seam_arm(SC_RENAMEAT, 1);
  Result s = scan(root(), fil(), name_);
  seam_disarm();
  EXPECT_EQ(s.rc, 1);
  EXPECT_EQ(s.st.cache_out_fate, uint64_t(SSINV_REPORT_UNTOUCHED));
  EXPECT_SAME_TEXT(read_file(name_), good_);
  EXPECT_EQ(lstat_of(name_).st_ino, before.st_ino);
  EXPECT_EQ(host_list(dir_.path()), std::vector<std::string>{"sums.cache"});
}

// Only cancellation ends the hashing of a terabyte of zeros in a test's time.
TEST_F(Untrusted, CancelledScanLeavesTheCacheAsItWas) {
  const struct stat before = lstat_of(name_);
  const std::string huge = root() + "huge";
  int fd = open(huge.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  const bool sparse = ftruncate(fd, off_t(1) << 40) == 0;
  close(fd);
  if (!sparse) GTEST_SKIP() << "this file system takes no 1 TB file";
  std::atomic<bool> done{false};
  std::thread canceller([&] {
    wait_for_walk(done, std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ssinv_cancel_scan();
  });
  Result r = scan(root(), fil(), name_);
  done = true;
  canceller.join();
  unlink(huge.c_str());
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.st.scan_cancelled, 1u);
  EXPECT_SAME_TEXT(read_file(name_), good_);
  EXPECT_EQ(lstat_of(name_).st_ino, before.st_ino);
  EXPECT_EQ(host_list(dir_.path()), std::vector<std::string>{"sums.cache"});
}

TEST_F(Untrusted, UnwritableCacheNeverFailsTheScanAndLeavesTheOldOne) {
  write_file(root() + "a", "AAAA");  // so that a new cache is written
  const std::string want = plain();
  const struct stat before = lstat_of(name_);
  // Calls of the cache that come after those of the one report.
  const struct {
    const char *what;
    SysCall call;
    int nth;
  } faults[] = {
      {"its new file", SC_CREATE, 2},
      {"its data onto the disk", SC_FSYNC, 3},
      {"its rename", SC_RENAMEAT, 2},
      {"the new table", SC_MMAP, 2},
      {"its index", SC_MMAP, 3},
  };
  for (const auto &f : faults) {
    SCOPED_TRACE(f.what);
    seam_arm(f.call, f.nth);
    Result r = scan(root(), fil(), name_);
    const bool tripped = seam_tripped();
    seam_disarm();
    EXPECT_TRUE(tripped);
    ASSERT_EQ(r.rc, 0);
    EXPECT_SAME_TEXT(r.report, want);
    EXPECT_EQ(r.st.cache_out_fate, uint64_t(SSINV_REPORT_NOT_CREATED));
    EXPECT_SAME_TEXT(read_file(name_), good_);
    EXPECT_EQ(lstat_of(name_).st_ino, before.st_ino);
    EXPECT_EQ(host_list(dir_.path()), std::vector<std::string>{"sums.cache"});
  }
  Result r = scan(root(), fil(), dir_ / "missing/sums.cache");
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.st.cache_in_state, uint64_t(SSINV_CACHE_ABSENT));
  EXPECT_EQ(r.st.cache_out_fate, uint64_t(SSINV_REPORT_NOT_CREATED));
}

TEST_F(Untrusted, FullDiskLeavesTheOldCache) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  tio::TempDir disk;
  if (mount("tmpfs", disk.path().c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
  const std::string name = disk / "sums.cache";
  Result first = scan(root(), fil(), name);
  // Filled to the last block.
  FILE *fp = fopen((disk / "filler").c_str(), "w");
  ASSERT_NE(fp, nullptr);
  std::string block(4096, 'x');
  while (fwrite(block.data(), 1, block.size(), fp) == block.size() && fflush(fp) == 0) {
  }
  fclose(fp);
  const std::string old = read_file(name);
  write_file(root() + "a", "AAAA");  // so that a new cache is written
  Result r = scan(root(), fil(), name);
  const std::vector<std::string> left = host_list(disk.path());
  const std::string now = read_file(name);
  umount2(disk.path().c_str(), MNT_DETACH);
  EXPECT_EQ(first.st.cache_out_fate, uint64_t(SSINV_REPORT_WRITTEN));
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.st.cache_hits, kFiles - 1);
  EXPECT_EQ(r.st.cache_out_fate, uint64_t(SSINV_REPORT_NOT_CREATED));
  EXPECT_EQ(now, old);
  EXPECT_EQ(left, (std::vector<std::string>{"filler", "sums.cache"}));
}

// ---- Two commands at once, and a real tree ----------------------------------

// A cache named as one of the run's lists or reports, by its own text,
// by a text that leads to it, or by another name of the very file, is a
// configuration error before anything is written: no report, every file
// as it was.
TEST_F(Cache, CacheNamedAsAListOrReportIsRefusedBeforeAnythingIsWritten) {
  const std::string o = out_.root();
  const std::vector<std::pair<std::string, std::string>> files = {
      {"Sig In", o + "sigs.txt"},   {"Filter In", o + "filter.txt"},
      {"File Out", o + "f.mif"},    {"Sig Out", o + "s.mif"},
      {"Header Out", o + "h.mif"},  {"Native Out", o + "n.mif"}};
  for (size_t i = 0; i < files.size(); i++) {
    const std::string &path = files[i].second;
    const std::string slash = path.substr(0, path.rfind('/'));
    const std::string base = path.substr(path.rfind('/') + 1);
    for (const std::string &cache : {path, slash + "/./" + base, slash + "//" + base,
                                     o + "hard-link"}) {
      SCOPED_TRACE(files[i].first + " as " + cache);
      for (const auto &f : files) write_file(f.second, "was " + f.first + "\n");
      unlink((o + "hard-link").c_str());
      ASSERT_EQ(link(path.c_str(), (o + "hard-link").c_str()), 0);
      CfgList cfg;
      cfg.elem("File Scan").elem("Basic").elem("Md5").elem("Include Directory", root());
      for (const auto &f : files) cfg.elem(f.first, f.second);
      cfg.elem("Checksum Cache", cache);
      EXPECT_EQ(ssInvRunScan(cfg.get()), 1);
      ssinv_scan_stats st;
      ssinv_get_scan_stats(&st, sizeof st);
      EXPECT_EQ(st.cache_out_fate, uint64_t(SSINV_REPORT_NOT_CREATED));
      EXPECT_EQ(st.files_seen, 0u);
      for (const auto &f : files) EXPECT_EQ(read_file(f.second), "was " + f.first + "\n") << f.first;
    }
  }
  // Another file in the same folder is a cache like any other.
  CfgList cfg;
  cfg.elem("File Scan").elem("Basic").elem("Md5").elem("Include Directory", root());
  for (const auto &f : files) cfg.elem(f.first, f.second);
  cfg.elem("Checksum Cache", o + "sums.cache");
  unlink((o + "f.mif").c_str());
  EXPECT_EQ(ssInvRunScan(cfg.get()), 0);
  EXPECT_FALSE(read_file(o + "f.mif").empty());
}

TEST_F(Cache, TwoCommandsAtOnceEachLeaveACompleteCache) {
  settle(root());
  auto run = [&](const std::string &out) {
    return host_run({host_ssinv(), "scan", "--include", root(), "--basic", "--quick", "--md5",
                     "--file-out", out, "--cache", cache_});
  };
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    HostResult a, b;
    std::thread ta([&] { a = run(fil("a.mif")); });
    std::thread tb([&] { b = run(fil("b.mif")); });
    ta.join();
    tb.join();
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(a.err.find("warning"), std::string::npos) << a.err;
    EXPECT_SAME_TEXT(read_file(fil("a.mif")), read_file(fil("b.mif")));
    Result r = scan(root(), fil(), cache_, {"Quick", "Md5"});
    EXPECT_EQ(r.st.cache_in_state, uint64_t(SSINV_CACHE_USED));
    EXPECT_EQ(r.st.cache_hits, kFiles);
  }
  EXPECT_EQ(host_list(out_.root()),
            (std::vector<std::string>{"a.mif", "b.mif", "f.mif", "orvhscan.txt", "sums.cache"}));
}

TEST_F(Cache, CommandTellsTheFilesTakenFromTheCache) {
  settle(root());
  auto run = [&] {
    return host_run({host_ssinv(), "scan", "--include", root(), "--basic", "--crc32", "--file-out",
                     fil(), "--cache", cache_});
  };
  HostResult first = run(), second = run();
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(first.out.find("Checksums of 0 files from the cache, 11 files read"), std::string::npos)
      << first.out;
  EXPECT_NE(second.out.find("Checksums of 11 files from the cache, 0 files read"),
            std::string::npos)
      << second.out;
  chmod(cache_.c_str(), 0666);
  HostResult third = run();
  EXPECT_EQ(third.status, 0);
  EXPECT_NE(third.err.find("ignored: writable by other users"), std::string::npos) << third.err;
  HostResult fourth = host_run({host_ssinv(), "scan", "--include", root(), "--basic", "--crc32",
                                "--file-out", fil(), "--cache", out_.root() + "missing/x.cache"});
  EXPECT_EQ(fourth.status, 0);
  EXPECT_NE(fourth.err.find("could not be written; the previous one is left as it was"),
            std::string::npos)
      << fourth.err;
}

#if !defined(__SANITIZE_ADDRESS__)
// A live tree: a read of a file under /usr/share between the scans (by
// anything on the machine) moves its access time, which the cache does not
// decide; every other byte must be the same.
TEST(CacheOnUsrShare, ReportsAreByteIdenticalWithAndWithoutTheCache) {
  if (!fsu::fs_accepted("/usr/share/")) GTEST_SKIP() << "/usr/share not on an accepted file system";
  fsu::TempTree out("ccusr", fsu::tmp_base());
  const std::string cache = out.root() + "usr.cache";
  Result plain = scan("/usr/share/", out.root() + "plain.mif", "");
  Result first = scan("/usr/share/", out.root() + "first.mif", cache);
  Result second = scan("/usr/share/", out.root() + "second.mif", cache);
  ASSERT_EQ(plain.rc | first.rc | second.rc, 0);
  EXPECT_GT(plain.st.files_reported, 1000u);
  const std::string want = ttext::rows_without(plain.report, "File_A_Time");
  EXPECT_SAME_TEXT(ttext::rows_without(first.report, "File_A_Time"), want);
  EXPECT_SAME_TEXT(ttext::rows_without(second.report, "File_A_Time"), want);
  EXPECT_EQ(second.st.cache_in_state, uint64_t(SSINV_CACHE_USED));
  // Files changed in the last seconds may be read again; nearly all are not.
  EXPECT_GT(second.st.cache_hits, plain.st.files_reported * 99 / 100);
  EXPECT_EQ(second.st.cache_hits + second.st.cksum_files_read, second.st.files_reported);
}
#endif

}  // namespace
