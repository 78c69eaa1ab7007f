/*
** fs_types.cpp: the file-system types a walk enters (fs_types.h). One table
** names every type the library knows by the number statfs reports: local disks,
** walked by every run; types a run may name to be walked too (memory, overlay,
** network, removable media); and pseudo file systems, named in messages only,
** since no walk can make sense of them. Then the snapshot rule and the verdict
** of a device, remembered. Order: the table, its lookups, the judgement of one
** directory.
*/
#include "software/ssGen/fs_types.h"

#include <linux/btrfs.h>
#include <sys/ioctl.h>

#include <iterator>
#include <string_view>

#include "common/sys/sssys.h"
#include "ssinv/scan.h"

namespace {

struct fs_row {
  const char *name;
  uint32_t magic;
  int kind; /* SSINV_FS_* */
};

/* The first row of a number gives its name; later rows are other names
** for it. */
constexpr fs_row kTypes[] = {
    {"ext4", 0xEF53u, SSINV_FS_LOCAL},
    {"ext3", 0xEF53u, SSINV_FS_LOCAL},
    {"ext2", 0xEF53u, SSINV_FS_LOCAL},
    {"ext2-old", 0xEF51u, SSINV_FS_LOCAL},
    {"xfs", 0x58465342u, SSINV_FS_LOCAL},
    {"jfs", 0x3153464Au, SSINV_FS_LOCAL},
    {"reiserfs", 0x52654973u, SSINV_FS_LOCAL},
    {"vxfs", 0xA501FCF5u, SSINV_FS_LOCAL},
    {"btrfs", 0x9123683Eu, SSINV_FS_LOCAL},
    {"zfs", 0x2FC12FC1u, SSINV_FS_LOCAL},
    {"f2fs", 0xF2F52010u, SSINV_FS_LOCAL},
    {"bcachefs", 0xCA451A4Eu, SSINV_FS_LOCAL},
    {"overlay", 0x794C7630u, SSINV_FS_NAMED},
    {"tmpfs", 0x01021994u, SSINV_FS_NAMED},
    {"ramfs", 0x858458F6u, SSINV_FS_NAMED},
    {"nfs", 0x6969u, SSINV_FS_NAMED},
    {"nfs4", 0x6969u, SSINV_FS_NAMED},
    {"cifs", 0xFF534D42u, SSINV_FS_NAMED},
    {"smb3", 0xFF534D42u, SSINV_FS_NAMED},
    {"smb2", 0xFE534D42u, SSINV_FS_NAMED},
    {"smb", 0x517Bu, SSINV_FS_NAMED},
    {"ceph", 0x00C36400u, SSINV_FS_NAMED},
    {"gfs2", 0x01161970u, SSINV_FS_NAMED},
    {"ocfs2", 0x7461636Fu, SSINV_FS_NAMED},
    {"afs", 0x5346414Fu, SSINV_FS_NAMED},
    {"9p", 0x01021997u, SSINV_FS_NAMED},
    {"fuse", 0x65735546u, SSINV_FS_NAMED},
    {"fuseblk", 0x65735546u, SSINV_FS_NAMED},
    {"vfat", 0x4D44u, SSINV_FS_NAMED},
    {"msdos", 0x4D44u, SSINV_FS_NAMED},
    {"exfat", 0x2011BAB0u, SSINV_FS_NAMED},
    {"ntfs", 0x5346544Eu, SSINV_FS_NAMED},
    {"ntfs3", 0x7366746Eu, SSINV_FS_NAMED},
    {"hfsplus", 0x482Bu, SSINV_FS_NAMED},
    {"hfs", 0x4244u, SSINV_FS_NAMED},
    {"nilfs2", 0x3434u, SSINV_FS_NAMED},
    {"iso9660", 0x9660u, SSINV_FS_NAMED},
    {"udf", 0x15013346u, SSINV_FS_NAMED},
    {"squashfs", 0x73717368u, SSINV_FS_NAMED},
    {"erofs", 0xE0F5E1E2u, SSINV_FS_NAMED},
    {"ecryptfs", 0xF15Fu, SSINV_FS_NAMED},
    {"zonefs", 0x5A4F4653u, SSINV_FS_NAMED},
    {"proc", 0x9FA0u, SSINV_FS_PSEUDO},
    {"sysfs", 0x62656572u, SSINV_FS_PSEUDO},
    {"devpts", 0x1CD1u, SSINV_FS_PSEUDO},
    {"cgroup2", 0x63677270u, SSINV_FS_PSEUDO},
    {"cgroup", 0x27E0EBu, SSINV_FS_PSEUDO},
    {"debugfs", 0x64626720u, SSINV_FS_PSEUDO},
    {"tracefs", 0x74726163u, SSINV_FS_PSEUDO},
    {"securityfs", 0x73636673u, SSINV_FS_PSEUDO},
    {"configfs", 0x62656570u, SSINV_FS_PSEUDO},
    {"pstore", 0x6165676Cu, SSINV_FS_PSEUDO},
    {"bpf", 0xCAFE4A11u, SSINV_FS_PSEUDO},
    {"efivarfs", 0xDE5E81E4u, SSINV_FS_PSEUDO},
    {"hugetlbfs", 0x958458F6u, SSINV_FS_PSEUDO},
    {"mqueue", 0x19800202u, SSINV_FS_PSEUDO},
    {"autofs", 0x0187u, SSINV_FS_PSEUDO},
    {"binfmt_misc", 0x42494E4Du, SSINV_FS_PSEUDO},
};
static_assert(std::size(kTypes) <= 64, "a run's set is one bit per row");

constexpr uint32_t kBtrfs = 0x9123683Eu;
/* The inode of every Btrfs subvolume's root directory. */
constexpr ino_t kSubvolRoot = 256;

char fold(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

/* ASCII only: a locale's case rules must not change what a name means. */
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

/* The row a run may name as name, or the table's size. */
size_t nameable_row(const char *name) {
  for (size_t i = 0; i < std::size(kTypes); i++)
    if (kTypes[i].kind != SSINV_FS_PSEUDO && same_name(kTypes[i].name, name))
      return i;
  return std::size(kTypes);
}

}  // namespace

bool ssgen_fs_add(ssgen_fs_set *set, const char *name) {
  size_t i = nameable_row(name);
  if (i == std::size(kTypes)) return false;
  set->rows |= uint64_t{1} << i;
  return true;
}

bool ssgen_fs_accepts(const ssgen_fs_set *set, uint32_t magic) {
  uint64_t named = set != nullptr ? set->rows : 0;
  for (size_t i = 0; i < std::size(kTypes); i++)
    if (kTypes[i].magic == magic &&
        (kTypes[i].kind == SSINV_FS_LOCAL || (named >> i & 1u)))
      return true;
  return false;
}

const char *ssgen_fs_name(uint32_t magic) {
  for (const fs_row &r : kTypes)
    if (r.magic == magic) return r.name;
  return nullptr;
}

/* Asked of the directory itself: a read-only mount (statfs's ST_RDONLY)
** is no snapshot, and a disk mounted read-only, as a service's sandbox
** mounts it, must still be walked. */
ssgen_stat_id ssgen_fs_judge(const ssgen_fs_set *set, int fd,
                             const struct stat &st, uint32_t magic) {
  bool root_dev = set != nullptr && set->root_dev_set && set->root_dev == st.st_dev;
  if (!root_dev && !ssgen_fs_accepts(set, magic)) return SSGEN_ST_DIRS_FSTYPE;
  if (magic != kBtrfs || st.st_ino != kSubvolRoot) return SSGEN_ST_COUNT;
  __u64 flags = 0;
  // A directory opened as a path only cannot be asked; it is not read.
  if (ioctl(fd, BTRFS_IOC_SUBVOL_GETFLAGS, &flags) != 0) return SSGEN_ST_COUNT;
  return (flags & BTRFS_SUBVOL_RDONLY) ? SSGEN_ST_DIRS_SNAPSHOT
                                       : SSGEN_ST_COUNT;
}

ssgen_stat_id ssgen_fs_verdict(const ssgen_fs_set *set, int fd,
                               const struct stat &st, ssgen_fs_memo *memo,
                               bool start, bool seam) {
  if (memo->known && memo->dev == st.st_dev) return memo->why;
  struct statfs sf;
  if ((seam ? ss_sys.fstatfs(fd, &sf) : fstatfs(fd, &sf)) != 0)
    return SSGEN_ST_DIRS_FSTYPE;
  memo->why = ssgen_fs_judge(set, fd, st, ssgen_fs_magic(sf));
  if (start && memo->why == SSGEN_ST_DIRS_SNAPSHOT) memo->why = SSGEN_ST_COUNT;
  memo->dev = st.st_dev;
  memo->known = true;
  return memo->why;
}

bool ssgen_fs_enters(const ssgen_fs_set *set, int fd, const struct stat &st,
                     ssgen_fs_memo *memo) {
  return ssgen_fs_verdict(set, fd, st, memo, false, false) == SSGEN_ST_COUNT;
}

extern "C" const char *ssinv_fs_name(uint32_t magic) {
  return ssgen_fs_name(magic);
}

extern "C" int ssinv_fs_magic(const char *name, uint32_t *magic) {
  size_t i = name != nullptr ? nameable_row(name) : std::size(kTypes);
  if (i == std::size(kTypes)) return 1;
  if (magic != nullptr) *magic = kTypes[i].magic;
  return 0;
}

extern "C" const char *ssinv_fs_type(uint32_t i, uint32_t *magic, int *kind) {
  if (i >= std::size(kTypes)) return nullptr;
  if (magic != nullptr) *magic = kTypes[i].magic;
  if (kind != nullptr) *kind = kTypes[i].kind;
  return kTypes[i].name;
}
