/*
** test_fsty.cpp: file-system types on real mounts, in a mount namespace
** of the test process's own so that nothing stays mounted: a tmpfs below
** the include directory and an overlay as the include directory, walked
** only when "File System" names them; unknown names fail the run before
** any report; a Btrfs image on a loop device whose read-only snapshot is
** counted and not entered, and judged so by the read-aheads too. Each
** test is skipped, saying why, where the kernel or the machine does not
** let it mount. Order: helpers, mounts, the tests.
*/
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "software/ssGen/fs_types.h"
#include "ssinv/ssinv.h"
#include "support/cfglist.h"
#include "support/filescan_util.h"
#include "support/host_run.h"

namespace {

using tio::file_exists;
using tio::read_file;
using tio::write_file;

struct skip_note {
  std::string path;
  uint32_t reason;
};

extern "C" void note_skip(const char *path, uint32_t reason, void *host) {
  std::string p = path;
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  static_cast<std::vector<skip_note> *>(host)->push_back({p, reason});
}

struct ScanRun {
  int rc = -1;
  ssinv_scan_stats st{};
  std::string report;
  std::vector<skip_note> skips;
  bool skipped(const std::string &path, uint32_t reason) const {
    for (const skip_note &n : skips)
      if (n.path == path && n.reason == reason) return true;
    return false;
  }
};

ScanRun scan(const std::string &include, const std::string &out,
             const std::vector<std::string> &types, const std::string &workers = "0") {
  CfgList cfg;
  cfg.elem("File Scan").elem("Basic").elem("Md5").elem("Include Directory", include);
  cfg.elem("Worker Threads", workers).elem("File Out", out);
  for (const std::string &t : types) cfg.elem("File System", t);
  ScanRun r;
  ssinv_set_skip_cb(note_skip, &r.skips);
  r.rc = ssInvRunScan(cfg.get());
  ssinv_set_skip_cb(nullptr, nullptr);
  ssinv_get_scan_stats(&r.st, sizeof r.st);
  r.report = read_file(out);
  return r;
}

bool has(const std::string &report, const std::string &text) {
  return report.find(text) != std::string::npos;
}

// The whole process moves to a namespace of its own, once.
bool private_mounts() {
  static const bool ok =
      unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return ok;
}

// Unmounted when the test ends, before its folder is removed.
class Mounted {
 public:
  explicit Mounted(const std::string &dir) : dir_(dir) {}
  ~Mounted() {
    if (!dir_.empty()) umount2(dir_.c_str(), MNT_DETACH);
  }
  Mounted(const Mounted &) = delete;
  Mounted &operator=(const Mounted &) = delete;

 private:
  std::string dir_;
};

bool shell(const std::string &cmd) {
  return system(("{ " + cmd + "; } >/dev/null 2>&1").c_str()) == 0;
}

class FsTypes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fsu::fs_accepted(fsu::tmp_base()))
      GTEST_SKIP() << "the build directory is not on a local disk type";
    if (!private_mounts()) GTEST_SKIP() << "no mount namespace of our own here (CAP_SYS_ADMIN)";
  }
  tio::TempDir dir_{"ssinv-fsty", fsu::tmp_base()};
  std::string root_ = dir_ / "root", out_ = dir_ / "orvfscan.mif";
};

TEST_F(FsTypes, TmpfsBelowTheIncludeIsWalkedOnlyWhenNamed) {
  mkdir(root_.c_str(), 0755);
  mkdir((root_ + "/mnt").c_str(), 0755);
  write_file(root_ + "/on-disk.txt", "d");
  ASSERT_EQ(mount("tmpfs", (root_ + "/mnt").c_str(), "tmpfs", 0, "size=64k"), 0);
  Mounted m(root_ + "/mnt");
  write_file(root_ + "/mnt/in-memory.txt", "m");

  ScanRun r = scan(root_, out_, {});
  ASSERT_EQ(r.rc, 0);
  EXPECT_TRUE(has(r.report, "on-disk.txt"));
  EXPECT_FALSE(has(r.report, "in-memory.txt"));
  EXPECT_EQ(r.st.dirs_fstype, 1u);
  EXPECT_TRUE(r.skipped(root_ + "/mnt", SSINV_STAT_DIRS_FSTYPE));

  for (const char *name : {"tmpfs", "TMPFS"}) {
    SCOPED_TRACE(name);
    r = scan(root_, out_, {"overlay", name});
    ASSERT_EQ(r.rc, 0);
    EXPECT_TRUE(has(r.report, "on-disk.txt"));
    EXPECT_TRUE(has(r.report, "in-memory.txt"));
    EXPECT_EQ(r.st.dirs_fstype, 0u);
    EXPECT_EQ(r.st.files_reported, 2u);
  }
}

// The include directory itself on another type: offered to the callback
// with the file-system reason, and walked once named.
TEST_F(FsTypes, OverlayIncludeDirectoryIsWalkedOnlyWhenNamed) {
  for (const char *d : {"lower", "upper", "work", "root"}) mkdir((dir_ / d).c_str(), 0755);
  write_file(dir_ / "lower/from-lower.txt", "l");
  write_file(dir_ / "upper/from-upper.txt", "u");
  const std::string opts = "lowerdir=" + (dir_ / "lower") + ",upperdir=" + (dir_ / "upper") +
                           ",workdir=" + (dir_ / "work");
  if (mount("overlay", root_.c_str(), "overlay", 0, opts.c_str()) != 0)
    GTEST_SKIP() << "the kernel does not mount an overlay here";
  Mounted m(root_);

  ScanRun r = scan(root_, out_, {});
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.st.files_reported, 0u);
  EXPECT_EQ(r.st.dirs_entered, 0u);
  EXPECT_EQ(r.st.dirs_fstype, 1u);
  ASSERT_EQ(r.skips.size(), 1u);
  EXPECT_EQ(r.skips[0].path, root_);
  EXPECT_EQ(r.skips[0].reason, static_cast<uint32_t>(SSINV_STAT_DIRS_FSTYPE));
  struct statfs sf;
  ASSERT_EQ(statfs(root_.c_str(), &sf), 0);
  EXPECT_STREQ(ssinv_fs_name(static_cast<uint32_t>(sf.f_type)), "overlay");

  r = scan(root_, out_, {"overlay"});
  ASSERT_EQ(r.rc, 0);
  EXPECT_TRUE(has(r.report, "from-lower.txt"));
  EXPECT_TRUE(has(r.report, "from-upper.txt"));
  EXPECT_EQ(r.st.dirs_fstype, 0u);
  EXPECT_TRUE(r.skips.empty());
}

// A name the library does not know, or of a pseudo file system no walk
// can make sense of, fails the run before any report is made.
TEST_F(FsTypes, UnknownTypeNameFailsBeforeAnyReport) {
  mkdir(root_.c_str(), 0755);
  write_file(root_ + "/a.txt", "a");
  for (const char *name : {"nosuchfs", "proc", "", "tmpfs "}) {
    SCOPED_TRACE(name);
    ScanRun r = scan(root_, out_, {"tmpfs", name});
    EXPECT_EQ(r.rc, 1);
    EXPECT_FALSE(file_exists(out_));
    EXPECT_EQ(r.st.fil_out_fate, static_cast<uint64_t>(SSINV_REPORT_UNTOUCHED));
  }
}

// A Btrfs file system in an image on a loop device, with a subvolume, a
// read-only snapshot of it (as snapper keeps them) and a writable one.
class BtrfsImage : public FsTypes {
 protected:
  void SetUp() override {
    FsTypes::SetUp();
    if (IsSkipped()) return;
    if (!shell("command -v mkfs.btrfs && command -v btrfs && command -v losetup"))
      GTEST_SKIP() << "mkfs.btrfs, btrfs or losetup missing (scripts/setup.sh installs them)";
    const std::string img = dir_ / "btrfs.img";
    mnt_ = dir_ / "mnt";
    mkdir(mnt_.c_str(), 0755);
    if (truncate_to(img) != 0 || !shell("mkfs.btrfs -q " + host_quote(img)))
      GTEST_SKIP() << "mkfs.btrfs could not make an image";
    // -o loop: the loop device is let go when the file system is unmounted.
    if (!shell("mount -o loop " + host_quote(img) + " " + host_quote(mnt_)))
      GTEST_SKIP() << "the image could not be mounted through a loop device here";
    mounted_ = std::make_unique<Mounted>(mnt_);
    write_file(mnt_ + "/plain.txt", "p");
    ASSERT_TRUE(shell("btrfs subvolume create " + host_quote(mnt_ + "/sv")));
    write_file(mnt_ + "/sv/in-subvolume.txt", "s");
    mkdir((mnt_ + "/.snapshots").c_str(), 0755);
    ASSERT_TRUE(shell("btrfs subvolume snapshot -r " + host_quote(mnt_ + "/sv") + " " +
                      host_quote(mnt_ + "/.snapshots/1")));
    ASSERT_TRUE(shell("btrfs subvolume snapshot " + host_quote(mnt_ + "/sv") + " " +
                      host_quote(mnt_ + "/.snapshots/2")));
  }
  static int truncate_to(const std::string &img) {
    write_file(img, "");
    return truncate(img.c_str(), 160 << 20);
  }
  std::string mnt_;
  std::unique_ptr<Mounted> mounted_;
};

TEST_F(BtrfsImage, ReadOnlySnapshotIsCountedNotEntered) {
  for (const char *workers : {"0", "8"}) {
    SCOPED_TRACE(workers);
    ScanRun r = scan(mnt_, out_, {}, workers);
    ASSERT_EQ(r.rc, 0);
    EXPECT_TRUE(has(r.report, "plain.txt"));
    EXPECT_TRUE(has(r.report, mnt_ + "/sv/"));
    EXPECT_TRUE(has(r.report, mnt_ + "/.snapshots/2/"));
    EXPECT_FALSE(has(r.report, mnt_ + "/.snapshots/1/"));
    EXPECT_EQ(r.st.files_reported, 3u);
    EXPECT_EQ(r.st.dirs_snapshot, 1u);
    EXPECT_EQ(r.st.dirs_fstype, 0u);
    EXPECT_TRUE(r.skipped(mnt_ + "/.snapshots/1", SSINV_STAT_DIRS_SNAPSHOT));
  }
}

// Named as the include directory, a snapshot is walked: it was asked for.
TEST_F(BtrfsImage, SnapshotNamedAsTheIncludeIsWalked) {
  ScanRun r = scan(mnt_ + "/.snapshots/1", out_, {});
  ASSERT_EQ(r.rc, 0);
  EXPECT_TRUE(has(r.report, "in-subvolume.txt"));
  EXPECT_EQ(r.st.files_reported, 1u);
  EXPECT_EQ(r.st.dirs_snapshot, 0u);
}

// A read-only mount is no snapshot: a disk a service's sandbox mounts
// read-only is walked whole, its snapshots still passed over.
TEST_F(BtrfsImage, ReadOnlyMountIsWalked) {
  const std::string ro = dir_ / "ro";
  mkdir(ro.c_str(), 0755);
  ASSERT_EQ(mount(mnt_.c_str(), ro.c_str(), nullptr, MS_BIND | MS_REC, nullptr), 0);
  Mounted m(ro);
  ASSERT_EQ(mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
  struct statfs sf;
  ASSERT_EQ(statfs(ro.c_str(), &sf), 0);
  ASSERT_TRUE(sf.f_flags & ST_RDONLY);
  ScanRun r = scan(ro, out_, {});
  ASSERT_EQ(r.rc, 0);
  EXPECT_TRUE(has(r.report, ro + "/sv/"));
  EXPECT_EQ(r.st.files_reported, 3u);
  EXPECT_EQ(r.st.dirs_snapshot, 1u);
}

// The read-aheads ask the same rule of a directory on another device:
// a writable subvolume is read ahead, a read-only snapshot is not, and a
// type not walked only when the run names it. The memo answers for the
// device it last asked about.
TEST_F(BtrfsImage, ReadAheadsJudgeAsTheWalkDoes) {
  const std::string shm = mnt_ + "/sv/shm";
  mkdir(shm.c_str(), 0755);
  ASSERT_EQ(mount("tmpfs", shm.c_str(), "tmpfs", 0, "size=64k"), 0);
  Mounted m(shm);
  ssgen_fs_set tmpfs;
  ASSERT_TRUE(ssgen_fs_add(&tmpfs, "tmpfs"));
  const struct {
    std::string dir;
    const ssgen_fs_set *set;
    bool enters;
  } cases[] = {
      {mnt_ + "/sv", nullptr, true},
      {mnt_ + "/.snapshots/1", nullptr, false},
      {mnt_ + "/.snapshots/2", nullptr, true},
      {mnt_ + "/.snapshots", nullptr, true},
      {shm, nullptr, false},
      {shm, &tmpfs, true},
      {mnt_ + "/.snapshots/1", &tmpfs, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.dir);
    const int fd = open(c.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    ssgen_fs_memo memo;
    EXPECT_EQ(ssgen_fs_enters(c.set, fd, st, &memo), c.enters);
    // Asked again on its device, the memo answers without a look.
    EXPECT_EQ(ssgen_fs_enters(c.set, -1, st, &memo), c.enters);
    close(fd);
  }
}

}  // namespace
