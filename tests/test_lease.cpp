// test_lease.cpp: sums a writer cannot make stale. As root, with nobody
// (uid 65534, on a thread of its own whose credentials alone are
// dropped) as the writer of a file in root's tree: a file held open for
// writing, or mapped shared-writable, gets empty sums, counted as changed
// and kept out of the checksum cache; a writer opening the file while it
// is read gets it as soon as the block in hand is read, the file's sums
// empty, and a writer process opening one of many long files read side by
// side, in a lane or waiting for one, waits a few blocks at most; the
// cache no longer reports the MD5 of pages rewritten through a
// mapping; no signal of a lease's break ever reaches the process, with or
// without workers; and a file read without a lease (none to be had) keeps
// its sums but stays out of the cache.
#include <errno.h>
#include <fcntl.h>
#include <dirent.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/sys/sssys.h"
#include "software/ssGen/checksum_cache.h"
#include "ssinv/cksum.h"
#include "ssinv/ssinv.h"
#include "support/cfglist.h"
#include "support/reliab_util.h"

namespace {

using clk = std::chrono::steady_clock;
using tio::md5_hex;
constexpr uid_t kNobody = 65534;

struct Scanned {
  int rc;
  ssinv_scan_stats st;
  std::map<std::string, FileRow> rows;  // by name
};

Scanned scan(const std::string &root, const std::string &out, const std::string &workers,
         const std::string &cache = "") {
  CfgList cfg;
  scan_config(cfg, root, out);
  if (!workers.empty()) cfg.elem("Worker Threads", workers);
  if (!cache.empty()) cfg.elem("Checksum Cache", cache);
  Scanned r;
  r.rc = ssInvRunScan(cfg.get());
  ssinv_get_scan_stats(&r.st, sizeof r.st);
  std::vector<FileRow> rows;
  std::string why;
  if (read_file_rows(out + "/f.mif", &rows, &why))
    for (const FileRow &row : rows) r.rows[row.name] = row;
  return r;
}

// Runs fn on a thread with nobody's credentials: the raw calls change the
// calling thread's only, where the C library's would change them all.
std::thread as_nobody(std::function<void()> fn) {
  return std::thread([fn] {
    if (syscall(SYS_setgroups, 0, nullptr) != 0 ||
        syscall(SYS_setresgid, kNobody, kNobody, kNobody) != 0 ||
        syscall(SYS_setresuid, kNobody, kNobody, kNobody) != 0)
      return;  // the writer's wait then ends on its bound
    fn();
  });
}

// Until pred holds, or the bound has passed.
bool wait_until(const std::function<bool()> &pred, std::chrono::milliseconds bound) {
  const auto end = clk::now() + bound;
  while (!pred()) {
    if (clk::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The inodes the checksum cache file holds entries for.
std::vector<ino_t> cached_inodes(const std::string &cache) {
  std::vector<ino_t> inos;
  std::string bytes = tio::read_file(cache);
  if (bytes.size() < sizeof(ssgen_cc_head)) return inos;
  const auto *e = reinterpret_cast<const ssgen_cc_entry *>(bytes.data() + sizeof(ssgen_cc_head));
  const size_t n = reinterpret_cast<const ssgen_cc_head *>(bytes.data())->count;
  for (size_t i = 0; i < n; i++) inos.push_back(ino_t(e[i].ino));
  return inos;
}

ino_t ino_of(const std::string &p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return st.st_ino;
}

bool holds(const std::vector<ino_t> &v, ino_t i) {
  return std::find(v.begin(), v.end(), i) != v.end();
}

// A tree of root's with one file of nobody's, "f", and one that nobody
// cannot write, "g"; reports and the cache elsewhere.
class Lease : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, for an attacker of another uid";
    ASSERT_EQ(chmod(tree_.path().c_str(), 0755), 0);
    tio::write_file(f(), std::string(kSize, 'a'));
    ASSERT_EQ(chown(f().c_str(), kNobody, kNobody), 0);
    tio::write_file(tree_ / "g", "other");
    cache_ = aux_ / "cache";
  }
  std::string f() const { return tree_ / "f"; }
  static constexpr size_t kSize = (3u << 20) + 1000;  // read in several blocks
  tio::TempDir tree_{"lease"}, out_{"lease-out"}, aux_{"lease-aux"};
  std::string cache_;
};

// ---- a writer holding the file ------------------------------------------

struct Hold {
  const char *what;
  // Takes hold of the file at path for writing; what it returns lets go.
  std::function<std::function<void()>(const std::string &)> take;
};

const Hold kHolds[] = {
    {"open_for_writing",
     [](const std::string &p) -> std::function<void()> {
       int fd = open(p.c_str(), O_WRONLY);
       return [fd] { close(fd); };
     }},
    {"mapped_shared_writable",
     [](const std::string &p) -> std::function<void()> {
       int fd = open(p.c_str(), O_RDWR);
       void *m = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
       close(fd);  // the mapping alone keeps it writable
       return [m] {
         if (m != MAP_FAILED) munmap(m, 4096);
       };
     }},
};

class LeaseHeld : public Lease,
                  public testing::WithParamInterface<std::tuple<Hold, const char *>> {};

TEST_P(LeaseHeld, FileHasEmptySumsCountedAndNotCached) {
  const Hold &h = std::get<0>(GetParam());
  std::atomic<bool> held{false}, release{false};
  std::thread w = as_nobody([&] {
    std::function<void()> let_go = h.take(f());
    held = true;
    wait_until([&] { return release.load(); }, std::chrono::seconds(30));
    let_go();
  });
  ASSERT_TRUE(wait_until([&] { return held.load(); }, std::chrono::seconds(10)));
  Scanned r = scan(tree_.path(), out_.path(), std::get<1>(GetParam()), cache_);
  release = true;
  w.join();
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows["f"].size, std::to_string(kSize));
  EXPECT_EQ(r.rows["f"].q32, "");
  EXPECT_EQ(r.rows["f"].c32, "");
  EXPECT_EQ(r.rows["f"].md5, "");
  EXPECT_EQ(r.rows["g"].md5, md5_hex(std::string("other")));
  EXPECT_EQ(r.st.cksum_changed, 1u);
  EXPECT_EQ(r.st.cksum_unleased, 0u);
  std::vector<ino_t> in = cached_inodes(cache_);
  EXPECT_FALSE(holds(in, ino_of(f())));
  EXPECT_TRUE(holds(in, ino_of(tree_ / "g")));
}

INSTANTIATE_TEST_SUITE_P(Writers, LeaseHeld,
                         testing::Combine(testing::ValuesIn(kHolds),
                                          testing::Values("", "4")),
                         [](const auto &i) {
                           return std::string(std::get<0>(i.param).what) +
                                  (*std::get<1>(i.param) ? "_workers" : "_alone");
                         });

// ---- a writer opening the file while it is read -------------------------

struct MidRead {
  int reads = 0;
  int fd = -1;  // the file's, once its second block is asked for
  std::atomic<bool> opened{false}, wrote{false};
  bool held_back = false;  // the writer waited while the block was read
  std::thread writer;
};
MidRead *g_mid;

// The second read of the long file starts nobody's writer and waits until
// its open waits on the lease (without one, until it has opened).
ssize_t read_then_open(int fd, void *b, size_t n) {
  struct stat st;
  if (g_mid != nullptr && fstat(fd, &st) == 0 && st.st_uid == kNobody && ++g_mid->reads == 2) {
    MidRead *m = g_mid;
    m->fd = fd;
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    char target[4096];
    ssize_t len = readlink(path, target, sizeof target - 1);
    target[len > 0 ? len : 0] = '\0';
    std::string p = target;
    const bool leased = fcntl(fd, F_GETLEASE) == F_RDLCK;
    m->writer = as_nobody([m, p] {
      int w = open(p.c_str(), O_WRONLY);
      m->opened = true;
      if (w >= 0 && pwrite(w, "b", 1, 0) == 1) m->wrote = true;
      close(w);
    });
    wait_until([&] { return m->opened || (leased && fcntl(fd, F_GETLEASE) == F_UNLCK); },
               std::chrono::seconds(10));
    m->held_back = !m->opened;
  }
  return ss_sys_default.read(fd, b, n);
}

class LeaseMidRead : public Lease, public testing::WithParamInterface<const char *> {};

TEST_P(LeaseMidRead, WriterGetsTheFileAfterOneBlockAndTheSumsAreEmpty) {
  MidRead m;
  g_mid = &m;
  ss_sys.read = read_then_open;
  Scanned r = scan(tree_.path(), out_.path(), GetParam(), cache_);
  ss_sys_reset();
  g_mid = nullptr;
  // Had the lease been kept to the read's end or to the kernel's
  // lease-break-time (45 s), the writer would still wait here.
  bool opened = wait_until([&] { return m.opened.load(); }, std::chrono::seconds(10));
  if (m.writer.joinable()) m.writer.join();
  ASSERT_EQ(r.rc, 0);
  ASSERT_GE(m.reads, 2) << "the long file was not read in blocks";
  EXPECT_TRUE(m.held_back);
  EXPECT_TRUE(opened);
  EXPECT_TRUE(m.wrote.load());
  EXPECT_EQ(r.rows["f"].md5, "");
  EXPECT_EQ(r.rows["f"].c32, "");
  EXPECT_EQ(r.st.cksum_changed, 1u);
  EXPECT_FALSE(holds(cached_inodes(cache_), ino_of(f())));
  EXPECT_EQ(r.rows["g"].md5, md5_hex(std::string("other")));
}

INSTANTIATE_TEST_SUITE_P(Writers, LeaseMidRead, testing::Values("", "4"),
                         [](const auto &i) {
                           return std::string(*i.param ? "workers" : "alone");
                         });

// ---- a writer process while lanes read long files ------------------------

// Many long files read side by side, each read slowed until the writer is
// in: nobody's file among them is the writer's, opened by another process
// while the scan holds it open, in a lane or waiting for one.
struct LaneWriter {
  std::string victim;
  int go = -1;  // a byte starts the writer
  std::atomic<bool> fired{false}, slow{true};
};
LaneWriter *g_lw;

// Whether this process holds path open under a read lease.
bool leased_here(const std::string &path) {
  DIR *d = opendir("/proc/self/fd");
  bool found = false;
  while (struct dirent *e = d != nullptr ? readdir(d) : nullptr) {
    char link[300], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%s", e->d_name);
    ssize_t len = readlink(link, target, sizeof target - 1);
    if (len <= 0) continue;
    target[len] = '\0';
    if (path == target && fcntl(atoi(e->d_name), F_GETLEASE) == F_RDLCK) found = true;
  }
  if (d != nullptr) closedir(d);
  return found;
}

ssize_t slow_read(int fd, void *b, size_t n) {
  LaneWriter *lw = g_lw;
  if (lw != nullptr && !lw->fired.load() && leased_here(lw->victim) && !lw->fired.exchange(true))
    (void)!write(lw->go, "g", 1);
  if (lw != nullptr && lw->slow.load()) usleep(2000);
  return ss_sys_default.read(fd, b, n);
}

// The names of dir in the order readdir gives them, which the walk meets.
std::vector<std::string> listed(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  while (struct dirent *e = d != nullptr ? readdir(d) : nullptr)
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  if (d != nullptr) closedir(d);
  return names;
}

struct LaneCase {
  const char *name;
  const char *workers;
  size_t victim_at;  // in readdir order: past the lanes, it waits for one
};

class LeaseLanes : public Lease, public testing::WithParamInterface<LaneCase> {};

TEST_P(LeaseLanes, AWriterProcessWaitsAFewBlocksAtMost) {
  constexpr int kFiles = 24;
  constexpr off_t kLong = 32 << 20;  // holes: read as zeros, no disk
  tio::TempDir dir{"lease-lanes"};
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  for (int i = 0; i < kFiles; i++) {
    int fd = open((dir / ("l" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, kLong), 0);
    close(fd);
  }
  std::vector<std::string> order = listed(dir.path());
  ASSERT_EQ(order.size(), size_t(kFiles));
  LaneWriter lw;
  lw.victim = dir / order[GetParam().victim_at];
  ASSERT_EQ(chown(lw.victim.c_str(), kNobody, kNobody), 0);
  int go[2], res[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(res), 0);
  lw.go = go[1];
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {  // the writer: nobody, opening the file to write
    char c;
    if (read(go[0], &c, 1) != 1 || setgroups(0, nullptr) != 0 ||
        setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0)
      _exit(2);
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    int fd = open(lw.victim.c_str(), O_WRONLY);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    int64_t ns = (t1.tv_sec - t0.tv_sec) * 1000000000LL + (t1.tv_nsec - t0.tv_nsec);
    if (fd < 0) ns = -1;
    _exit(write(res[1], &ns, sizeof ns) == ssize_t(sizeof ns) ? 0 : 3);
  }
  close(go[0]);
  close(res[1]);
  // The reads go slowly until the writer is in or 10 s have passed.
  std::atomic<int64_t> waited{-2};
  std::thread watch([&] {
    struct pollfd p = {res[0], POLLIN, 0};
    int64_t ns = -2;
    if (poll(&p, 1, 10000) == 1 && read(res[0], &ns, sizeof ns) != ssize_t(sizeof ns)) ns = -2;
    waited = ns;
    lw.slow = false;
  });
  g_lw = &lw;
  ss_sys.read = slow_read;
  Scanned r = scan(dir.path(), out_.path(), GetParam().workers);
  ss_sys_reset();
  g_lw = nullptr;
  lw.slow = false;
  watch.join();
  if (!lw.fired.exchange(true)) (void)!write(go[1], "g", 1);  // never left waiting
  close(go[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  close(res[0]);
  ASSERT_EQ(r.rc, 0);
  // Before a writer waits the kernel's lease-break-time (45 s), a lane
  // gives the lease back: a few blocks of every lane at most.
  EXPECT_GE(waited.load(), 0) << "the writer's open was not done within 10 s";
  EXPECT_LT(waited.load(), 4000000000LL) << "the writer waited " << waited.load() / 1000000 << " ms";
  const std::string zeros = md5_hex(std::string(size_t(kLong), '\0'));
  for (const std::string &name : order) {
    SCOPED_TRACE(name);
    EXPECT_EQ(r.rows[name].md5, dir / name == lw.victim ? "" : zeros);
  }
  EXPECT_EQ(r.st.cksum_changed, 1u);
}

// Alone, sixteen lanes: the third file is read in one, the twentieth waits
// for one; with workers, each reads in eight lanes and takes more jobs.
const LaneCase kLaneCases[] = {
    {"alone_in_a_lane", "", 2},
    {"alone_waiting_for_a_lane", "", 19},
    {"workers_in_a_lane", "4", 2},
    {"workers_later_file", "4", 19},
};

INSTANTIATE_TEST_SUITE_P(Writers, LeaseLanes, testing::ValuesIn(kLaneCases),
                         [](const auto &i) { return std::string(i.param.name); });

// ---- no signal reaches the host ------------------------------------------

std::atomic<int> g_caught{0};
void count_signal(int) { g_caught++; }

// A handler for every signal that can be caught, put back when done.
class AllSignals {
 public:
  AllSignals() {
    for (int s = 1; s < NSIG; s++) {
      struct sigaction sa {};
      sa.sa_handler = count_signal;
      sigemptyset(&sa.sa_mask);
      old_[s].sa_handler = SIG_ERR;
      if (s != SIGKILL && s != SIGSTOP && sigaction(s, &sa, &old_[s]) != 0)
        old_[s].sa_handler = SIG_ERR;  // reserved by the C library
    }
  }
  ~AllSignals() {
    for (int s = 1; s < NSIG; s++)
      if (old_[s].sa_handler != SIG_ERR) sigaction(s, &old_[s], nullptr);
  }

 private:
  struct sigaction old_[NSIG];
};

TEST_F(Lease, NoSignalOfABreakReachesTheProcess) {
  constexpr int kFiles = 48;
  for (int i = 0; i < kFiles; i++) {
    std::string p = tree_ / ("w" + std::to_string(i));
    tio::write_file(p, std::string(300 * 1000, char('a' + i % 26)));
    ASSERT_EQ(chown(p.c_str(), kNobody, kNobody), 0);
  }
  AllSignals handlers;
  raise(SIGUSR1);  // the handlers do count
  ASSERT_EQ(g_caught.load(), 1);
  g_caught = 0;
  std::atomic<bool> stop{false};
  std::atomic<long> breaks{0};
  // nobody opens file after file to write without waiting: each open
  // breaks whatever lease the scan holds on it.
  std::thread w = as_nobody([&] {
    const auto end = clk::now() + std::chrono::seconds(60);
    for (int i = 0; !stop && clk::now() < end; i = (i + 1) % kFiles) {
      int fd = open((tree_ / ("w" + std::to_string(i))).c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0 && errno == EWOULDBLOCK) breaks++;
      if (fd >= 0) close(fd);
    }
  });
  uint64_t changed[2] = {0, 0};
  const char *workers[2] = {"", "4"};
  for (int k = 0; k < 2; k++)
    for (int i = 0; i < 20 && changed[k] < 3; i++) {
      Scanned r = scan(tree_.path(), out_.path(), workers[k]);
      ASSERT_EQ(r.rc, 0);
      changed[k] += r.st.cksum_changed;
    }
  stop = true;
  w.join();
  EXPECT_GT(breaks.load(), 0);
  EXPECT_GT(changed[0], 0u) << "no lease was broken without workers";
  EXPECT_GT(changed[1], 0u) << "no lease was broken with workers";
  EXPECT_EQ(g_caught.load(), 0);
}

// ---- the mapping rewritten after a cached scan ---------------------------

TEST_F(Lease, PagesRewrittenThroughAMappingAreNotReportedStale) {
  std::atomic<int> step{0};
  std::atomic<bool> next{false};
  // nobody dirties the first page, waits out the cache's racy window while
  // root scans, then rewrites it: neither time moves.
  std::thread w = as_nobody([&] {
    int fd = open(f().c_str(), O_RDWR);
    auto *m = static_cast<char *>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    if (m == MAP_FAILED) return;
    memset(m, 'X', 4096);
    step = 1;
    wait_until([&] { return next.load(); }, std::chrono::seconds(30));
    memset(m, 'Y', 4096);
    munmap(m, 4096);
    close(fd);
    step = 2;
  });
  ASSERT_TRUE(wait_until([&] { return step.load() == 1; }, std::chrono::seconds(10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  Scanned first = scan(tree_.path(), out_.path(), "", cache_);
  next = true;
  ASSERT_TRUE(wait_until([&] { return step.load() == 2; }, std::chrono::seconds(10)));
  w.join();
  ASSERT_EQ(first.rc, 0);
  EXPECT_EQ(first.rows["f"].md5, "");
  Scanned second = scan(tree_.path(), out_.path(), "", cache_);
  ASSERT_EQ(second.rc, 0);
  EXPECT_EQ(second.rows["f"].md5, md5_hex(tio::read_file(f())));
}

// ---- no lease to be had --------------------------------------------------

int refuse_lease(int fd, int cmd, void *arg) {
  if (cmd == F_SETLEASE) return errno = EINVAL, -1;  // as a file system without leases
  return ss_sys_default.fcntl(fd, cmd, arg);
}

TEST_F(Lease, WithoutALeaseTheSumsAreKeptButNotCached) {
  for (const char *workers : {"", "4"}) {
    SCOPED_TRACE(*workers ? "workers" : "alone");
    unlink(cache_.c_str());
    ss_sys.fcntl = refuse_lease;
    Scanned r = scan(tree_.path(), out_.path(), workers, cache_);
    ss_sys_reset();
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.rows["f"].md5, md5_hex(tio::read_file(f())));
    EXPECT_EQ(r.rows["g"].md5, md5_hex(std::string("other")));
    EXPECT_EQ(r.st.cksum_unleased, 2u);
    EXPECT_EQ(r.st.cksum_changed, 0u);
    EXPECT_TRUE(cached_inodes(cache_).empty());
  }
}

// An ordinary user gets no lease on another user's file: the scan run as
// nobody, in a child, over root's files.
TEST_F(Lease, AnotherUsersFileIsReadWithoutALease) {
  ASSERT_EQ(chown(out_.path().c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chown(aux_.path().c_str(), kNobody, kNobody), 0);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(p[0]);
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0)
      _exit(2);
    Scanned r = scan(tree_.path(), out_.path(), "", cache_);
    uint64_t v[3] = {uint64_t(r.rc), r.st.cksum_unleased, r.rows["g"].md5 == md5_hex(std::string("other"))};
    _exit(write(p[1], v, sizeof v) == ssize_t(sizeof v) ? 0 : 3);
  }
  close(p[1]);
  uint64_t v[3] = {9, 0, 0};
  ssize_t got = read(p[0], v, sizeof v);
  close(p[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_EQ(got, ssize_t(sizeof v));
  EXPECT_EQ(v[0], 0u);
  EXPECT_EQ(v[1], 1u);  // g is root's; f is nobody's own
  EXPECT_EQ(v[2], 1u);
  std::vector<ino_t> in = cached_inodes(cache_);
  EXPECT_FALSE(holds(in, ino_of(tree_ / "g")));
  EXPECT_TRUE(holds(in, ino_of(f())));
}

// ---- the exported file checksum ------------------------------------------

TEST_F(Lease, FileChecksumOfAFileOpenForWritingIsRefused) {
  char out[33];
  const std::string want = md5_hex(tio::read_file(f()));
  std::atomic<bool> held{false}, release{false};
  std::thread w = as_nobody([&] {
    int fd = open(f().c_str(), O_WRONLY);
    held = true;
    wait_until([&] { return release.load(); }, std::chrono::seconds(30));
    close(fd);
  });
  ASSERT_TRUE(wait_until([&] { return held.load(); }, std::chrono::seconds(10)));
  EXPECT_EQ(cksum_file(1, out, f().c_str()), nullptr);
  EXPECT_EQ(cksum_file_quick(1, out, f().c_str(), 10), nullptr);
  release = true;
  w.join();
  ASSERT_NE(cksum_file(1, out, f().c_str()), nullptr);
  EXPECT_EQ(std::string(out), want);
}

}  // namespace
