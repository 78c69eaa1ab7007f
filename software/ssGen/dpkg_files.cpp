/*
** dpkg_files.cpp: dpkg's records of installed files, read from a root
** without running anything. First the path and hex rules the readers of
** dpkg_files.h share, then the reading of one bounded file below the
** root, then the loading of a whole database into a pkg_file_map: the
** status file's installed packages, each one's list, digests and
** configuration files, the diversions and the root's directory links.
*/
#include "software/ssGen/dpkg_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>

#include "common/sys/sssys.h"
#include "software/ssGen/sys_root.h"
#include "software/ssGen/pkg_file_map.h"
#include "software/ssGen/ssgen_int.h"

pkgf_path pkgf_path_check(std::string_view p) {
  if (p == "/.") return pkgf_path::root;
  if (p.size() < 2 || p[0] != '/' || p.size() > SSGEN_PKGF_PATH_MAX)
    return pkgf_path::refused;
  if (p.find('\0') != std::string_view::npos) return pkgf_path::refused;
  size_t at = 1;
  while (at <= p.size()) {
    size_t slash = p.find('/', at);
    if (slash == std::string_view::npos) slash = p.size();
    std::string_view part = p.substr(at, slash - at);
    if (part.empty() || part == "." || part == "..") return pkgf_path::refused;
    at = slash + 1;
  }
  return pkgf_path::ok;
}

namespace {

// A digit's value, 16 for any other byte: one lookup per character, since
// every line of every md5sums file passes through here.
constexpr auto kHexVal = [] {
  std::array<uint8_t, 256> t{};
  for (auto &v : t) v = 16;
  for (int c = 0; c < 10; c++) t['0' + c] = uint8_t(c);
  for (int c = 0; c < 6; c++) t['a' + c] = t['A' + c] = uint8_t(10 + c);
  return t;
}();

}  // namespace

bool pkgf_hex(std::string_view text, uint8_t *out, size_t n) {
  if (text.size() != n || n % 2 != 0) return false;
  unsigned bad = 0;
  for (size_t i = 0; i < n; i += 2) {
    unsigned hi = kHexVal[uint8_t(text[i])], lo = kHexVal[uint8_t(text[i + 1])];
    bad |= hi | lo;
    out[i / 2] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return (bad & 16) == 0;
}

namespace {

constexpr const char kAdmin[] = "var/lib/dpkg";
/* A package's list or digests above this is refused (this machine's
** largest list is under 1 MiB); the status file may be larger. */
constexpr uint64_t kRecordMax = 64ull << 20;
constexpr uint64_t kStatusMax = 256ull << 20;
/* Paths held in all, past which the database is refused as a whole. */
constexpr size_t kEntriesMax = 16u << 20;

struct fd_own {
  int fd;
  explicit fd_own(int f) : fd(f) {}
  ~fd_own() {
    if (fd >= 0) ss_sys.close(fd);
  }
  fd_own(const fd_own &) = delete;
  fd_own &operator=(const fd_own &) = delete;
};

enum class got { ok, absent, refused };

/* The regular file fd (not a link, not above cap) into *out. */
got read_fd(int fd, uint64_t cap, std::string *out) {
  if (fd < 0) return errno == ENOENT ? got::absent : got::refused;
  fd_own own(fd);
  struct stat st;
  if (ss_sys.fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      uint64_t(st.st_size) > cap)
    return got::refused;
  out->clear();
  out->resize(size_t(st.st_size));
  size_t done = 0;
  for (;;) {
    // One byte past the status size tells a file that grew.
    if (done == out->size()) out->resize(done + 4096);
    ssize_t n = ss_sys.read(fd, out->data() + done, out->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return got::refused;
    if (n == 0) break;
    done += size_t(n);
    if (done > cap) return got::refused;
  }
  out->resize(done);
  return got::ok;
}

/* name in the open folder dirfd, never through a link. */
got read_at(int dirfd, const std::string &name, uint64_t cap,
            std::string *out) {
  int fd = ss_sys.openat(dirfd, name.c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  return read_fd(fd, cap, out);
}

struct loader {
  int rootfd = -1;
  int infofd = -1;
  pkgf_map *map;
  std::string buf;

  bool installed(const dpkg_stanza &s) {
    std::string_view st = s.status;
    size_t sp = st.find_last_of(' ');
    if (sp == std::string_view::npos) return false;
    return ssgen_dpkg_listed(std::string(st.substr(sp + 1)).c_str());
  }

  /* dpkg names the records of a package installed for several
  ** architectures with ":arch"; the id is how dpkg names it. */
  bool read_list(const dpkg_stanza &s, std::string *id) {
    std::string plain(s.package), full = plain + ":" + std::string(s.arch);
    const bool same = s.multi_arch == "same";
    for (const std::string &cand : {same ? full : plain, same ? plain : full}) {
      if (read_at(infofd, cand + ".list", kRecordMax, &buf) == got::ok) {
        *id = cand;
        return true;
      }
    }
    return false;
  }

  void package(const dpkg_stanza &s) {
    if (s.package.empty() || !installed(s)) return;
    map->counts.packages++;
    std::string id;
    if (map->size() >= kEntriesMax || !read_list(s, &id)) {
      map->counts.unreadable++;
      return;
    }
    uint32_t pkg = map->add_pkg(id);
    pkgf_tally t = dpkg_list_read(buf, [&](std::string_view p) {
      if (map->size() < kEntriesMax) map->add_path(pkg, p);
    });
    map->pkg_done(pkg);
    uint64_t refused = t.refused;
    got g = read_at(infofd, id + ".md5sums", kRecordMax, &buf);
    if (g == got::ok)
      refused += dpkg_md5sums_read(buf, [&](std::string_view p,
                                            const uint8_t *d) {
                   map->set_digest(pkg, p, pkgf_algo::md5, d, false);
                 }).refused;
    refused += dpkg_conffiles_read(s.conffiles, [&](const dpkg_conffile &c) {
                 if (c.obsolete) return;
                 map->set_digest(pkg, c.path,
                                 c.has_digest ? pkgf_algo::md5 : pkgf_algo::none,
                                 c.md5, true);
               }).refused;
    map->counts.refused += refused;
    if (refused != 0 || g == got::refused) map->counts.unreadable++;
  }
};

/* The bytes of the lists in infofd, to size the map once: growing it
** moved the whole block several times. */
uint64_t lists_bytes(int infofd) {
  int fd = ss_sys.openat(infofd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return 0;
  ss_dir *d = ss_sys.fdopendir(fd);
  if (d == nullptr) {
    ss_sys.close(fd);
    return 0;
  }
  uint64_t total = 0;
  while (struct dirent *e = ss_sys.readdir(d)) {
    size_t n = strlen(e->d_name);
    struct stat st;
    if (n > 5 && strcmp(e->d_name + n - 5, ".list") == 0 &&
        ss_sys.fstatat(infofd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) && uint64_t(st.st_size) <= kRecordMax)
      total += uint64_t(st.st_size);
  }
  ss_sys.closedir(d);
  return total;
}

}  // namespace

bool pkgf_load_dpkg(const char *root, pkgf_map *map, std::string *why) {
  loader l;
  l.map = map;
  fd_own rootfd(ss_sys.openat(AT_FDCWD, root,
                              O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
  if (rootfd.fd < 0) {
    *why = std::string("cannot open the root: ") + strerror(errno);
    return false;
  }
  l.rootfd = rootfd.fd;
  const std::string admin = kAdmin;
  std::string status;
  got g = read_fd(ssgen_root_openat(rootfd.fd, (admin + "/status").c_str(),
                                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK),
                  kStatusMax, &status);
  if (g != got::ok) {
    *why = g == got::absent ? "no dpkg database (var/lib/dpkg/status)"
                            : "dpkg's status file cannot be read or is too large";
    return false;
  }
  fd_own info(ssgen_root_openat(rootfd.fd, (admin + "/info").c_str(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  // Without the folder (a distroless image keeps only the status) every
  // package's records are missing, which counts them, not a failure.
  if (info.fd < 0 && errno != ENOENT) {
    *why = "dpkg's info folder cannot be opened";
    return false;
  }
  l.infofd = info.fd;
  // Paths of this machine average 60 bytes; a few are moved and appended.
  const uint64_t lists =
      info.fd < 0 ? 0 : std::min<uint64_t>(lists_bytes(info.fd), 256u << 20);
  map->reserve(size_t(lists + lists / 16), size_t(lists / 56 + 1024));
  dpkg_status_read(status, [&](const dpkg_stanza &s) { l.package(s); });
  status.clear();
  status.shrink_to_fit();
  std::string divs;
  g = read_fd(ssgen_root_openat(rootfd.fd, (admin + "/diversions").c_str(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK),
              kRecordMax, &divs);
  if (g == got::ok)
    map->counts.refused +=
        dpkg_diversions_read(divs, [&](std::string_view f, std::string_view t,
                                       std::string_view b) {
          map->add_diversion(f, t, b);
        }).refused;
  else if (g == got::refused)
    map->counts.refused++;
  pkgf_load_links(rootfd.fd, map);
  map->finish();
  return true;
}
