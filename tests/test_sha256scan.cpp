// test_sha256scan.cpp: "Sha256" in the file scan through ssInvRunScan.
// The File_SHA256 column of a generated tree against OpenSSL under every
// single-stream kernel, with and without workers and the checksum cache
// (and a cache of the format before it); /usr/share against OpenSSL; the
// header with the element; and the texts left empty: a link, a pipe, a
// file above the checksum limit, one changed or unreadable while read.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/cksum/cksum_kern.h"
#include "common/sys/sssys.h"
#include "software/ssGen/checksum_cache.h"
#include "software/ssGen/tree_readahead.h"
#include "ssinv/ssgen.h"
#include "ssinv/ssinv.h"
#include "ssinv/ssio.h"
#include "support/cfglist.h"
#include "support/fileio.h"
#include "support/filescan_mif.h"
#include "support/filescan_util.h"
#include "support/reports_golden.h"

namespace {

constexpr size_t kSha = 14;  // File_SHA256, after the fourteen

struct Result {
  int rc;
  ssinv_scan_stats st;
  fsu::Report rep;
};

Result scan(const std::string &root, const std::string &out, const std::vector<std::string> &elems,
            const std::string &workers = "0", const std::string &cache = "",
            const std::string &limit = "") {
  CfgList cfg;
  cfg.elem("File Scan").elem("Include Directory", root).elem("File Out", out);
  for (const std::string &e : elems) cfg.elem(e);
  cfg.elem("Worker Threads", workers);
  if (!cache.empty()) cfg.elem("Checksum Cache", cache);
  if (!limit.empty()) cfg.elem("Checksum Limit", limit);
  Result r;
  r.rc = ssInvRunScan(cfg.get());
  ssinv_get_scan_stats(&r.st, sizeof r.st);
  r.rep = fsu::mif_read(out);
  return r;
}

// Rows whose SHA-256 is not the file's as OpenSSL reads it now; the first
// few are told.
int wrong_sums(const fsu::Report &r, size_t *empty = nullptr) {
  int wrong = 0;
  for (const auto &row : r.rows) {
    if (row.size() != kSha + 1) {
      if (++wrong <= 5) ADD_FAILURE() << row.size() << " columns";
      continue;
    }
    const std::string path = row[2] + row[3];
    if (row[kSha].empty()) {
      if (empty) ++*empty;
      continue;
    }
    const std::string want = tio::sha256_hex(tio::read_file(path));
    if (row[kSha] != want && ++wrong <= 5)
      ADD_FAILURE() << path << ": " << row[kSha] << ", OpenSSL " << want;
  }
  return wrong;
}

const size_t kSizes[] = {0,    1,    55,   56,    63,    64,    1023,     1024,
                         1025, 65535, 65536, 65537, 3 << 20, 9 << 20, 9 << 20 | 77};

struct Case {
  cksum_kern_id kern;
  const char *workers;
};

class TreeSums : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (!fsu::fs_accepted(fsu::tmp_base())) GTEST_SKIP() << "build folder not accepted";
    if (!cksum_kern_have(GetParam().kern))
      GTEST_SKIP() << "CPU lacks " << cksum_kern_name(GetParam().kern) << ": skipped";
    ASSERT_TRUE(cksum_kern_force(GetParam().kern));
    std::string bytes;
    uint32_t x = 2463534242u;
    for (size_t n : kSizes) {
      bytes.resize(n);
      for (char &c : bytes) c = static_cast<char>((x ^= x << 13, x ^= x >> 17, x ^= x << 5));
      tree_.file("s/" + std::to_string(n) + (n == 0 ? "" : "b"), bytes);
      tree_.file("d" + std::to_string(n % 7) + "/f" + std::to_string(n), bytes);
    }
  }
  void TearDown() override { cksum_kern_reset(); }
  fsu::TempTree tree_{"shatree", fsu::tmp_base()};
  fsu::TempTree out_{"shaout", fsu::tmp_base()};
  const size_t files_ = 2 * std::size(kSizes);
};

TEST_P(TreeSums, EveryFileAsOpenSslHasIt) {
  Result r = scan(tree_.root(), out_.root() + "f.mif", {"Basic", "Md5", "Sha256"},
                  GetParam().workers);
  ASSERT_EQ(r.rc, 0);
  ASSERT_TRUE(r.rep.ok) << r.rep.error;
  ASSERT_EQ(r.rep.rows.size(), files_);
  size_t empty = 0;
  EXPECT_EQ(wrong_sums(r.rep, &empty), 0);
  EXPECT_EQ(empty, 0u);
  for (const auto &row : r.rep.rows)
    EXPECT_EQ(row[13], tio::md5_hex(tio::read_file(row[2] + row[3]))) << row[3];
  EXPECT_EQ(r.st.cksum_files_read, files_);
}

// The second scan takes every sum from the cache, the same texts.
TEST_P(TreeSums, TheCacheGivesTheSameSums) {
  fsu::settle_times(tree_.root());
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  const std::string cache = out_.root() + "sums.cache";
  Result first = scan(tree_.root(), out_.root() + "a.mif", {"Basic", "Sha256"},
                      GetParam().workers, cache);
  ASSERT_EQ(first.rc, 0);
  EXPECT_EQ(first.st.cache_out_rows, files_);
  Result second = scan(tree_.root(), out_.root() + "b.mif", {"Basic", "Sha256"},
                       GetParam().workers, cache);
  ASSERT_EQ(second.rc, 0);
  EXPECT_EQ(second.st.cache_hits, files_);
  EXPECT_EQ(second.st.cksum_files_read, 0u);
  ASSERT_EQ(second.rep.rows.size(), files_);
  EXPECT_EQ(wrong_sums(second.rep), 0);
  EXPECT_TRUE(second.rep.text == first.rep.text) << "the report differs with the cache";
}

// Long files hashed ahead of the walk by workers carry their SHA-256 to
// the walk: only settled files are, so the tree waits out the racy window.
TEST_P(TreeSums, LongFilesHashedAheadKeepTheirSums) {
  if (std::string(GetParam().workers) == "0") GTEST_SKIP() << "no workers, nothing ahead";
  for (int i = 0; i < 400; i++) tree_.file("a/m" + std::to_string(i), std::to_string(i));
  // One long file in each folder: the one the walk meets second is met
  // after the other folder's files.
  tree_.file("a/long", tio::noise(size_t(TREE_AHEAD_LONG) + 77, 31));
  tree_.file("b/long", tio::noise(size_t(TREE_AHEAD_LONG) + 78, 32));
  fsu::settle_times(tree_.root());
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  // Whether the listing gets ahead of the walk is the scheduler's call: on
  // a loaded machine it may not in a few rounds, so rounds go on for a
  // bounded time, and only a run where nothing was taken is left unjudged.
  uint64_t taken = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int round = 0; taken == 0 && (round < 5 || std::chrono::steady_clock::now() < until);
       round++) {
    Result r = scan(tree_.root(), out_.root() + "f.mif", {"Basic", "Md5", "Sha256"},
                    GetParam().workers);
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.rep.rows.size(), files_ + 402);
    EXPECT_EQ(wrong_sums(r.rep), 0);
    taken += tree_ahead_counts_now().taken;
  }
  if (taken == 0) GTEST_SKIP() << "no file was hashed ahead in 20 s (machine busy): sums unjudged";
}

std::string case_name(const testing::TestParamInfo<Case> &i) {
  return std::string(cksum_kern_name(i.param.kern)) + "_workers" + i.param.workers;
}

INSTANTIATE_TEST_SUITE_P(Kernels, TreeSums,
                         testing::Values(Case{CKSUM_KERN_SHA256_PORTABLE, "0"},
                                         Case{CKSUM_KERN_SHA256_PORTABLE, "8"},
                                         Case{CKSUM_KERN_SHA256_BMI2, "0"},
                                         Case{CKSUM_KERN_SHA256_BMI2, "8"},
                                         Case{CKSUM_KERN_SHA256_SHANI, "0"},
                                         Case{CKSUM_KERN_SHA256_SHANI, "8"}),
                         case_name);

class Sha256Scan : public testing::Test {
 protected:
  void SetUp() override {
    if (!fsu::fs_accepted(fsu::tmp_base())) GTEST_SKIP() << "build folder not accepted";
  }
  fsu::TempTree tree_{"shatree", fsu::tmp_base()};
  fsu::TempTree out_{"shaout", fsu::tmp_base()};
};

// A cache of the format before SHA-256 is another version: not used, and
// rebuilt; a cache made without "Sha256" lacks the sum and is read again.
TEST_F(Sha256Scan, AnOlderCacheIsRebuilt) {
  tree_.file("a", "aaaa");
  tree_.file("b", std::string(70000, 'b'));
  fsu::settle_times(tree_.root());
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  const std::string cache = out_.root() + "sums.cache";
  ASSERT_EQ(scan(tree_.root(), out_.root() + "f.mif", {"Basic", "Md5"}, "0", cache).rc, 0);
  Result lacking = scan(tree_.root(), out_.root() + "f.mif", {"Basic", "Sha256"}, "0", cache);
  ASSERT_EQ(lacking.rc, 0);
  EXPECT_EQ(lacking.st.cache_in_state, uint64_t(SSINV_CACHE_USED));
  EXPECT_EQ(lacking.st.cache_lacking, 2u);
  EXPECT_EQ(lacking.st.cksum_files_read, 2u);
  EXPECT_EQ(wrong_sums(lacking.rep), 0);

  std::string bytes = tio::read_file(cache);
  ASSERT_GE(bytes.size(), sizeof(ssgen_cc_head));
  auto *h = reinterpret_cast<ssgen_cc_head *>(bytes.data());
  h->version = 1;
  h->sum = ssgen_ccache_sum(*h, h + 1, bytes.size() - sizeof *h);
  tio::write_file(cache, bytes);
  chmod(cache.c_str(), 0600);
  Result old = scan(tree_.root(), out_.root() + "f.mif", {"Basic", "Sha256"}, "0", cache);
  ASSERT_EQ(old.rc, 0);
  EXPECT_EQ(old.st.cache_in_state, uint64_t(SSINV_CACHE_VERSION));
  EXPECT_EQ(old.st.cache_out_fate, uint64_t(SSINV_REPORT_WRITTEN));
  EXPECT_EQ(old.st.cksum_files_read, 2u);
  Result again = scan(tree_.root(), out_.root() + "f.mif", {"Basic", "Sha256"}, "0", cache);
  EXPECT_EQ(again.st.cache_in_state, uint64_t(SSINV_CACHE_USED));
  EXPECT_EQ(again.st.cache_hits, 2u);
  EXPECT_EQ(wrong_sums(again.rep), 0);
}

// The header gains one attribute at the end of the group, with "Mode
// Bits" too; without the element it is the golden one.
TEST_F(Sha256Scan, TheHeaderAppendsFileSha256) {
  tree_.file("a", "a");
  const std::string sha_attr =
      "\t\tSTART ATTRIBUTE\n"
      "\t\t\tNAME = \"File_SHA256\"\n"
      "\t\t\tID = 15\n"
      "\t\t\tTYPE = STRING(64)\n"
      "\t\t\tVALUE = \"\"\n"
      "\t\tEND ATTRIBUTE\n";
  const std::string key = "\t\tKEY = 1,2\n";
  std::string want = golden::kFilHead;
  ASSERT_NE(want.find(key), std::string::npos);
  want.insert(want.find(key), sha_attr);
  const std::string desc = "\t\tDESCRIPTION = \"" SSIO_DESC_MODE_BITS "\"\n";
  std::string want_bits = want;
  const std::string cls = "\t\tCLASS = \"DMTF|ORV_Software_Files|1.0\"\n";
  want_bits.insert(want_bits.find(cls) + cls.size(), desc);
  const struct {
    std::vector<std::string> elems;
    const std::string &head;
  } cases[] = {
      {{"Basic", "Sha256"}, want},
      {{"Sha256", "Basic", "Mode Bits"}, want_bits},
  };
  for (const auto &c : cases) {
    Result r = scan(tree_.root(), out_.root() + "f.mif", c.elems);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.rep.text.compare(0, c.head.size(), c.head), 0) << r.rep.text.substr(0, 4000);
    ASSERT_EQ(r.rep.rows.size(), 1u);
    EXPECT_EQ(r.rep.rows[0].at(kSha), tio::sha256_hex("a"));
  }
  Result plain = scan(tree_.root(), out_.root() + "f.mif", {"Basic", "Md5"});
  EXPECT_EQ(plain.rep.text.compare(0, strlen(golden::kFilHead), golden::kFilHead), 0);
  ASSERT_EQ(plain.rep.rows.size(), 1u);
  EXPECT_EQ(plain.rep.rows[0].size(), 14u);
}

// Texts left empty, as File_MD5's: a link and a pipe (never read), and a
// file above the checksum limit, whose quick CRC-32 is still taken.
TEST_F(Sha256Scan, EmptyWhereMd5IsEmpty) {
  const std::string f = tree_.file("f", "data");
  const std::string big = tree_.file("big", std::string(5000, 'x'));
  const std::string link = tree_.root() + "link", fifo = tree_.root() + "fifo";
  ASSERT_EQ(symlink("f", link.c_str()), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const uint32_t flags = SSGEN_FLAG_MD5 | SSGEN_FLAG_SHA256;
  for (const std::string &p : {link, fifo, f}) {
    char q32[9] = "", c32[9] = "", md5[33] = "x", sha[65] = "x";
    ssgen_file_cksm rec{q32, c32, md5, sha};
    EXPECT_EQ(ssgen_get_cksm(flags, &rec, p.c_str()), 0) << p;
    EXPECT_EQ(sha, p == f ? tio::sha256_hex("data") : "") << p;
    EXPECT_EQ(md5, p == f ? tio::md5_hex("data") : "") << p;
  }
  // A host that never asks leaves the record's fourth member alone.
  char q32[9] = "", c32[9] = "", md5[33] = "";
  ssgen_file_cksm three{q32, c32, md5, nullptr};
  EXPECT_EQ(ssgen_get_cksm(SSGEN_FLAG_MD5, &three, f.c_str()), 0);
  EXPECT_EQ(std::string(md5), tio::md5_hex("data"));

  Result r = scan(tree_.root(), out_.root() + "f.mif", {"Basic", "Quick", "Md5", "Sha256"}, "0",
                  "", "4096");
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.rep.rows.size(), 2u);  // the link and the pipe get no row
  for (const auto &row : r.rep.rows) {
    const bool above = row[3] == "big";
    EXPECT_EQ(row[kSha], above ? "" : tio::sha256_hex("data")) << row[3];
    EXPECT_EQ(row[13].empty(), above) << row[3];
    EXPECT_FALSE(row[12].empty()) << row[3];
  }
  EXPECT_EQ(r.st.cksum_limited, 1u);
}

// A writer in another thread between the reader's reads: where the reader
// holds the file's read lease, the writer waits on it until it is given
// back, and the sums are left empty either way.
std::function<void()> g_change;
std::atomic<int> g_reads;
std::atomic<bool> g_changed;

ssize_t read_then_change(int fd, void *b, size_t n) {
  if (++g_reads == 2 && g_change) {
    std::thread(g_change).detach();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!g_changed && std::chrono::steady_clock::now() < until) {
      if (fcntl(fd, F_GETLEASE) == F_UNLCK) break;  // a break is pending
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return ss_sys_default.read(fd, b, n);
}

ssize_t read_fails(int fd, void *b, size_t n) {
  if (++g_reads == 2) return errno = EIO, -1;
  return ss_sys_default.read(fd, b, n);
}

TEST_F(Sha256Scan, EmptyWhenChangedOrUnreadableWhileRead) {
  const std::string f = tree_.file("f", std::string(3 * (1 << 20) + 1000, 'a'));
  const struct timespec old[2] = {{978307200, 0}, {978307200, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), old, 0), 0);
  g_changed = false;
  g_change = [f] {
    int fd = open(f.c_str(), O_WRONLY | O_APPEND);
    if (fd >= 0) {
      (void)!write(fd, "more", 4);
      close(fd);
    }
    g_changed = true;
  };
  const struct {
    const char *what;
    ssize_t (*read)(int, void *, size_t);
    uint64_t ssinv_scan_stats::*counted;
  } cases[] = {{"changed", read_then_change, &ssinv_scan_stats::cksum_changed},
               {"unreadable", read_fails, &ssinv_scan_stats::cksum_unreadable}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    g_reads = 0;
    ss_sys.read = c.read;
    Result r = scan(tree_.root(), out_.root() + "f.mif", {"Basic", "Md5", "Sha256"});
    ss_sys_reset();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (c.read == read_then_change && !g_changed && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.rep.rows.size(), 1u);
    EXPECT_EQ(r.rep.rows[0].at(kSha), "");
    EXPECT_EQ(r.rep.rows[0].at(13), "");
    EXPECT_EQ(r.st.*c.counted, 1u);
  }
  g_change = nullptr;
}

// /usr/share against OpenSSL, one thread and eight: the machine is live,
// so a sum that differs counts only for a file unchanged since the scan.
TEST(Sha256System, UsrShareAsOpenSslHasIt) {
  fsu::TempTree out{"shasys", fsu::tmp_base()};
  for (const char *workers : {"0", "8"}) {
    SCOPED_TRACE(workers);
    const time_t started = time(nullptr);
    CfgList cfg;
    cfg.elem("File Scan").elem("Basic").elem("Sha256").elem("Include Directory", "/usr/share/");
    cfg.elem("Worker Threads", workers).elem("File Out", out.root() + "f.mif");
    ASSERT_EQ(ssInvRunScan(cfg.get()), 0);
    fsu::Report r = fsu::mif_read(out.root() + "f.mif");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_GT(r.rows.size(), 1000u);
    size_t summed = 0;
    int wrong = 0;
    for (const auto &row : r.rows) {
      ASSERT_EQ(row.size(), kSha + 1);
      if (row[kSha].empty()) continue;
      summed++;
      const std::string path = row[2] + row[3];
      struct stat st;
      if (lstat(path.c_str(), &st) != 0 || st.st_ctime >= started) continue;
      const std::string want = tio::sha256_hex(tio::read_file(path));
      if (row[kSha] != want && ++wrong <= 5)
        ADD_FAILURE() << path << ": " << row[kSha] << ", OpenSSL " << want;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(summed, r.rows.size() * 9 / 10);
  }
}

}  // namespace
