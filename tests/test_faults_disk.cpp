// Reports written to a full disk. First through whole runs with the
// reports on a small tmpfs that the test mounts and fills (skipped when
// mounting is not allowed): the failure then comes at a row or at the
// close, the run returns 1, the unfinished reports are removed and the
// finished ones kept. Then every write path of every report one by one:
// the report's stream is made unbuffered and fails from a chosen byte on,
// so the header, a row, the group delimiter, the trailer or the close
// fails exactly.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/sys/sssys.h"
#include "mifread.h"
#include "ssinv/ssinv.h"
#include "support/report_files.h"
#include "support/cfglist.h"
#include "support/rpmdb.h"
#include "support/reliab_util.h"

namespace {

bool exists(const std::string &p) { return access(p.c_str(), F_OK) == 0; }

bool complete(const std::string &p) {
  MifReport rep;
  std::string why;
  return mif_read_file(p, rep, why);
}

// ---- Whole runs on a full tmpfs ------------------------------------------

class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    if (mount("tmpfs", disk_.path().c_str(), "tmpfs", 0, "size=64k") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
    mounted_ = true;
    // Fill it to the last block.
    FILE *fp = fopen((disk_ / "filler").c_str(), "w");
    ASSERT_NE(fp, nullptr);
    std::string block(4096, 'x');
    while (fwrite(block.data(), 1, block.size(), fp) == block.size() && fflush(fp) == 0) {
    }
    fclose(fp);
  }
  void TearDown() override {
    if (mounted_) umount2(disk_.path().c_str(), MNT_DETACH);
  }
  void make_tree(int files, int name_len) {
    for (int i = 0; i < files; i++)
      tio::write_file(tree_ / (std::to_string(i) + std::string(name_len, 'n')), "data");
  }

  tio::TempDir disk_{"disk"}, tree_{"disk-tree"}, out_{"disk-out"};
  bool mounted_ = false;
};

TEST_F(FullDisk, CloseFailsOnSmallReport) {
  make_tree(3, 4);
  CfgList cfg;
  scan_config(cfg, tree_.path(), disk_.path());
  EXPECT_EQ(ssInvRunScan(cfg.get()), 1);
  EXPECT_FALSE(exists(disk_ / "f.mif"));
}

TEST_F(FullDisk, RowWriteFailsOnLargeReport) {
  make_tree(800, 200);  // rows well beyond one stream buffer
  CfgList cfg;
  scan_config(cfg, tree_.path(), disk_.path());
  EXPECT_EQ(ssInvRunScan(cfg.get()), 1);
  EXPECT_FALSE(exists(disk_ / "f.mif"));
}

TEST_F(FullDisk, FinishedReportsStayWhenFileListFails) {
  make_tree(3, 4);
  tio::write_file(out_ / "sigs.txt", "\n");
  CfgList cfg;
  cfg.elem("File Scan").elem("Basic").elem("Match").elem("Header");
  cfg.elem("Include Directory", tree_.path());
  cfg.elem("Sig In", out_ / "sigs.txt");
  cfg.elem("File Out", disk_ / "f.mif");
  cfg.elem("Sig Out", out_ / "s.mif");
  cfg.elem("Header Out", out_ / "h.mif");
  EXPECT_EQ(ssInvRunScan(cfg.get()), 1);
  EXPECT_FALSE(exists(disk_ / "f.mif"));
  EXPECT_TRUE(complete(out_ / "s.mif"));
  EXPECT_TRUE(complete(out_ / "h.mif"));
}

TEST_F(FullDisk, PackageReportFailsFileScanStillRuns) {
  make_tree(3, 4);
  tio::TempDir bin("disk-bin");
  tio::write_file(bin / "rpm", "#!/bin/sh\n" + rpmt::kRpmEval + "printf ' p\\t s\\t v\\t 1-1\\n\\n'\n");
  chmod((bin / "rpm").c_str(), 0755);
  std::string path = getenv("PATH");
  setenv("PATH", (bin.path() + ":" + path).c_str(), 1);
  CfgList cfg;
  cfg.elem("File Scan").elem("Native Scan").elem("Basic");
  cfg.elem("Include Directory", tree_.path());
  cfg.elem("File Out", out_ / "f2.mif");
  cfg.elem("Native Out", disk_ / "n.mif");
  EXPECT_EQ(ssInvRunScan(cfg.get()), 1);
  setenv("PATH", path.c_str(), 1);
  EXPECT_FALSE(exists(disk_ / "n.mif"));
  EXPECT_TRUE(complete(out_ / "f2.mif"));
}

// ---- Every write path, one at a time --------------------------------------

// The stream of the report under test: unbuffered, into the real file,
// refusing every write that would go beyond the budget.
struct Sink {
  std::string name;
  int fd = -1;
  size_t written = 0;
  size_t budget = SIZE_MAX;
  bool fail_close = false;
} sink;

ssize_t sink_write(void *, const char *b, size_t n) {
  if (sink.written + n > sink.budget) return errno = ENOSPC, -1;
  ssize_t r = write(sink.fd, b, n);
  if (r > 0) sink.written += static_cast<size_t>(r);
  return r;
}

int sink_close(void *) {
  int r = close(sink.fd);
  return sink.fail_close ? (errno = EIO, -1) : r;
}

FILE *sink_make(const char *path, int fd, const char *mode) {
  if (sink.name != path) return ss_sys_default.fdopen(fd, mode);
  sink.fd = fd;
  FILE *fp = fopencookie(nullptr, mode, {nullptr, sink_write, nullptr, sink_close});
  setvbuf(fp, nullptr, _IONBF, 0);
  return fp;
}

// The report writer's large stream buffer is refused, so that the stream
// stays unbuffered and each write reaches the sink at once.
void *no_big_buffer(size_t n) { return n >= 16384 ? nullptr : ss_sys_default.malloc(n); }

enum Step { HEAD, ROW, DELIM, TRAILER, CLOSE, NONE };
const char *const kStep[] = {"header", "row", "delimiter", "trailer", "close", "none"};

struct Outcome {
  int failed_at = NONE;     // first operation that returned non-zero
  size_t bytes[NONE] = {};  // bytes in the sink after each step
};

class WritePaths : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg_.elem("Basic").elem("Match").elem("Header").elem("Native Scan");
    for (const char *k : {"File Out", "Sig Out", "Header Out", "Native Out"})
      cfg_.elem(k, out_ / (std::string(k).substr(0, 1) + ".mif"));
    ASSERT_EQ(ssio_init(cfg_.get()), 0);
    uint32_t dat;
    ASSERT_EQ(ssio_set_dat(&dat), 0);
    ASSERT_EQ(dat, 0x8fu);
  }
  void TearDown() override {
    ss_sys_reset();
    ssio_rstr(cfg_.get());
  }
  void arm(const std::string &file, size_t budget, bool fail_close) {
    sink = Sink{out_ / file, -1, 0, budget, fail_close};
    report_streams(sink_make);
    ss_sys.malloc = no_big_buffer;
  }

  // The file scan's calls in order; stops at the first failure and then
  // discards, as the run does.
  Outcome file_run() {
    Outcome o;
    ssgen_file_secr secr{const_cast<char *>("root"), const_cast<char *>("root")};
    char e[] = "";
    ssgen_file_head head{e, e, e, e, e, e, e};
    ssgen_file_cksm ck{const_cast<char *>("00000000"), const_cast<char *>("00000000"),
                       const_cast<char *>("d41d8cd98f00b204e9800998ecf8427e"), nullptr};
    const char *id = "0123456789abcdef0123456789abcdef";
    auto step = [&](Step s, int r) {
      o.bytes[s] = sink.written;
      if (r != 0 && o.failed_at == NONE) o.failed_at = s;
      return r == 0;
    };
    if (step(HEAD, ssio_file_init()) &&
        step(ROW, ssio_file_outp(0xff, 0xff, id, id, id, "/d\"ir/", "na\\me", "4", "t", "t", "t",
                                 "-rw-r--r--", &secr, &head, &ck)) &&
        step(TRAILER, ssio_file_rstr()))
      return o;
    ssio_file_abrt();
    return o;
  }

  Outcome natv_run() {
    Outcome o;
    char p[] = "pkg", n[] = "name \"q\"", e[] = "", v[] = "vendor", ver[] = "1-1";
    ssgen_natv_key rec{p, n, e, v, ver};
    auto step = [&](Step s, int r) {
      o.bytes[s] = sink.written;
      if (r != 0 && o.failed_at == NONE) o.failed_at = s;
      return r == 0;
    };
    if (step(HEAD, ssio_natv_init()) &&
        step(ROW, ssio_natv_outp_a(0x80, 0x80, "0123456789abcdef0123456789abcdef", &rec)) &&
        step(DELIM, ssio_natv_grp_delimit()) && step(TRAILER, ssio_natv_rstr()))
      return o;
    ssio_natv_abrt();
    return o;
  }

  void check_file_report(const char *file) {
    arm(file, SIZE_MAX, false);
    Outcome probe = file_run();
    ASSERT_EQ(probe.failed_at, NONE) << file;
    ASSERT_TRUE(complete(out_ / file)) << file;
    // The header report's header writes are not checked: its failure
    // shows at the row.
    bool hdr = std::string(file) == "H.mif";
    const Step fail_steps[] = {HEAD, ROW, TRAILER, CLOSE};
    for (Step s : fail_steps) {
      size_t before = s == HEAD ? 0 : s == ROW ? probe.bytes[HEAD] : probe.bytes[ROW];
      arm(file, s == CLOSE ? SIZE_MAX : before, s == CLOSE);
      Outcome o = file_run();
      Step want = s == CLOSE ? TRAILER : (hdr && s == HEAD) ? ROW : s;
      EXPECT_EQ(o.failed_at, want) << file << " failing at " << kStep[s];
      EXPECT_FALSE(exists(out_ / file)) << file << " failing at " << kStep[s];
      for (const char *other : {"F.mif", "S.mif", "H.mif"}) {
        if (std::string(other) == file) continue;
        // Finished reports stay, complete; unfinished ones are removed.
        if (want == TRAILER) {
          EXPECT_TRUE(complete(out_ / other)) << other << " after " << file << " " << kStep[s];
        } else {
          EXPECT_FALSE(exists(out_ / other)) << other << " after " << file << " " << kStep[s];
        }
        unlink((out_ / other).c_str());
      }
    }
  }

  tio::TempDir out_{"paths"};
  CfgList cfg_;
};

TEST_F(WritePaths, FileListReport) { check_file_report("F.mif"); }
TEST_F(WritePaths, SignatureReport) { check_file_report("S.mif"); }
TEST_F(WritePaths, HeaderReport) { check_file_report("H.mif"); }

TEST_F(WritePaths, PackageReport) {
  arm("N.mif", SIZE_MAX, false);
  Outcome probe = natv_run();
  ASSERT_EQ(probe.failed_at, NONE);
  ASSERT_TRUE(complete(out_ / "N.mif"));
  for (Step s : {HEAD, ROW, DELIM, TRAILER, CLOSE}) {
    size_t before = s == HEAD ? 0 : s == CLOSE ? SIZE_MAX : probe.bytes[s - 1];
    arm("N.mif", before, s == CLOSE);
    Outcome o = natv_run();
    EXPECT_EQ(o.failed_at, s == CLOSE ? TRAILER : s) << kStep[s];
    EXPECT_FALSE(exists(out_ / "N.mif")) << kStep[s];
  }
}

}  // namespace
