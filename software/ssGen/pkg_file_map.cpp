/*
** pkg_file_map.cpp: the package file map. Paths live once in one text
** block and entries are 16 bytes, so the map stays within twice the size
** of the database's own file lists. Ordered: the digest names, building
** (packages, paths, digests, diversions, links, the finishing sort), then
** the questions a file scan asks, then reading a root's directory links.
*/
#include "software/ssGen/pkg_file_map.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "common/sys/sssys.h"
#include "software/ssGen/dpkg_files.h"
#include "software/ssGen/sys_root.h"

const char *pkgf_algo_name(pkgf_algo a) {
  switch (a) {
    case pkgf_algo::md5:
      return "md5";
    case pkgf_algo::sha256:
      return "sha256";
    case pkgf_algo::other:
      return "other";
    case pkgf_algo::none:
      break;
  }
  return "";
}

size_t pkgf_algo_len(pkgf_algo a) {
  return a == pkgf_algo::md5 ? 16 : a == pkgf_algo::sha256 ? 32 : 0;
}

/* ---- Building --------------------------------------------------------- */

namespace {

/* Gives back a block's spare room when it is worth the copy. */
template <class V>
void shrink(V &v) {
  if (v.capacity() - v.size() > v.size() / 8) v.shrink_to_fit();
}

}  // namespace

uint32_t pkgf_map::put_text(std::string_view s) {
  uint32_t off = static_cast<uint32_t>(text_.size());
  text_.insert(text_.end(), s.begin(), s.end());
  return off;
}

void pkgf_map::reserve(size_t text, size_t entries) {
  text_.reserve(text);
  ents_.reserve(entries);
}

uint32_t pkgf_map::add_pkg(std::string_view name) {
  pkgs_.emplace_back(name);
  pkg_first_ = ents_.size();
  return static_cast<uint32_t>(pkgs_.size() - 1);
}

void pkgf_map::add_path(uint32_t pkg, std::string_view p) {
  // The text block is addressed with 32 bits.
  if (text_.size() + p.size() > UINT32_MAX) {
    counts.refused++;
    return;
  }
  ents_.push_back(ent{put_text(p), static_cast<uint16_t>(p.size()), 0,
                      pkgf_algo::none, pkg, 0});
}

void pkgf_map::pkg_done(uint32_t) {
  auto first = ents_.begin() + std::ptrdiff_t(pkg_first_);
  auto by_path = [this](const ent &a, const ent &b) {
    return path(a) < path(b);
  };
  // dpkg writes most lists in order already.
  if (!std::is_sorted(first, ents_.end(), by_path))
    std::sort(first, ents_.end(), by_path);
  auto same = [this](const ent &a, const ent &b) { return path(a) == path(b); };
  ents_.erase(std::unique(first, ents_.end(), same), ents_.end());
}

void pkgf_map::set_digest(uint32_t pkg, std::string_view p, pkgf_algo algo,
                          const uint8_t *dig, bool conf, bool quiet) {
  auto first = ents_.begin() + std::ptrdiff_t(pkg_first_);
  auto it = std::lower_bound(first, ents_.end(), p,
                             [this](const ent &e, std::string_view k) {
                               return path(e) < k;
                             });
  if (it == ents_.end() || path(*it) != p) {
    // Recorded but not listed: still the package's file.
    if (text_.size() + p.size() > UINT32_MAX) return;
    ent e{put_text(p), static_cast<uint16_t>(p.size()), 0, pkgf_algo::none,
          pkg, 0};
    it = ents_.insert(it, e);
  }
  it->algo = algo;
  if (conf) it->flags |= CONF;
  if (quiet) it->flags |= QUIET;
  size_t n = pkgf_algo_len(algo);
  if (n == 0) return;
  it->dig = static_cast<uint32_t>(digs_.size());
  digs_.insert(digs_.end(), dig, dig + n);
}

void pkgf_map::add_diversion(std::string_view from, std::string_view to,
                             std::string_view by) {
  divs_.emplace_back(from);
  divs_.emplace_back(to);
  divs_.emplace_back(by);
}

void pkgf_map::add_dir_link(std::string_view name, std::string_view target) {
  links_.emplace_back(std::string(name), std::string(target));
}

void pkgf_map::move_path(ent &e, std::string_view to) {
  if (to.size() > SSGEN_PKGF_PATH_MAX ||
      text_.size() + to.size() > UINT32_MAX) {
    counts.refused++;
    return;
  }
  e.off = put_text(to);
  e.len = static_cast<uint16_t>(to.size());
}

// A diversion moves every package's file but the diverter's own; a local
// one (":") moves every package's.
void pkgf_map::apply_diversions() {
  if (divs_.empty()) return;
  std::vector<size_t> order;
  for (size_t i = 0; i + 2 < divs_.size(); i += 3) order.push_back(i);
  std::sort(order.begin(), order.end(),
            [this](size_t a, size_t b) { return divs_[a] < divs_[b]; });
  std::string to;
  for (ent &e : ents_) {
    std::string_view p = path(e);
    auto it = std::lower_bound(
        order.begin(), order.end(), p,
        [this](size_t i, std::string_view k) { return divs_[i] < k; });
    if (it == order.end() || divs_[*it] != p) continue;
    const std::string &by = divs_[*it + 2];
    std::string_view name = pkgs_[e.pkg];
    name = name.substr(0, name.find(':'));
    if (by != ":" && by == name) continue;
    to = divs_[*it + 1];
    move_path(e, to);
    counts.diverted++;
  }
}

// A path below a directory link of the root is the path the walk meets
// through the link's target; the link itself is no file to check.
void pkgf_map::apply_links() {
  if (links_.empty()) return;
  std::string to;
  size_t keep = 0;
  for (size_t i = 0; i < ents_.size(); i++) {
    ent e = ents_[i];
    std::string_view p = path(e);
    bool drop = false;
    for (const auto &[name, target] : links_) {
      if (p == name && e.algo == pkgf_algo::none) {
        drop = true;
        break;
      }
      if (p.size() <= name.size() || p.compare(0, name.size(), name) != 0 ||
          p[name.size()] != '/')
        continue;
      to.assign(target == "/" ? "" : target);
      to.append(p.substr(name.size()));
      move_path(e, to);
      counts.relinked++;
      break;
    }
    if (!drop) ents_[keep++] = e;
  }
  ents_.resize(keep);
}

void pkgf_map::finish() {
  apply_diversions();
  apply_links();
  std::sort(ents_.begin(), ents_.end(), [this](const ent &a, const ent &b) {
    int c = path(a).compare(path(b));
    return c != 0 ? c < 0 : a.pkg < b.pkg;
  });
  // The same path twice for one package (a link and its target listed):
  // the one with a digest stays.
  size_t keep = 0;
  for (size_t i = 0; i < ents_.size(); i++) {
    if (keep > 0 && ents_[keep - 1].pkg == ents_[i].pkg &&
        path(ents_[keep - 1]) == path(ents_[i])) {
      if (ents_[keep - 1].algo == pkgf_algo::none) ents_[keep - 1] = ents_[i];
      continue;
    }
    ents_[keep++] = ents_[i];
  }
  ents_.resize(keep);
  shrink(ents_);
  // A directory holds a packaged file when a package records a digest for
  // a file in it: listed directories and links alone make none.
  dirs_.clear();
  for (ent &e : ents_) {
    if (e.algo == pkgf_algo::none) continue;
    e.flags |= LEAF;
    std::string_view p = path(e);
    size_t slash = p.find_last_of('/');
    uint16_t len = static_cast<uint16_t>(slash == 0 ? 1 : slash);
    dirs_.emplace_back(e.off, len);
  }
  auto dir_less = [this](const std::pair<uint32_t, uint16_t> &a,
                         const std::pair<uint32_t, uint16_t> &b) {
    return text_of(a.first, a.second) < text_of(b.first, b.second);
  };
  std::sort(dirs_.begin(), dirs_.end(), dir_less);
  dirs_.erase(std::unique(dirs_.begin(), dirs_.end(),
                          [this](const auto &a, const auto &b) {
                            return text_of(a.first, a.second) ==
                                   text_of(b.first, b.second);
                          }),
              dirs_.end());
  dirs_.shrink_to_fit();
  counts.entries = ents_.size();
  divs_.clear();
  divs_.shrink_to_fit();
  shrink(text_);
  shrink(digs_);
}

/* ---- Asking ----------------------------------------------------------- */

std::pair<size_t, size_t> pkgf_map::find(std::string_view p) const {
  auto lo = std::lower_bound(
      ents_.begin(), ents_.end(), p,
      [this](const ent &e, std::string_view k) { return path(e) < k; });
  auto hi = lo;
  while (hi != ents_.end() && path(*hi) == p) ++hi;
  return {size_t(lo - ents_.begin()), size_t(hi - ents_.begin())};
}

bool pkgf_map::holds(std::string_view dir) const {
  auto it = std::lower_bound(
      dirs_.begin(), dirs_.end(), dir,
      [this](const std::pair<uint32_t, uint16_t> &d, std::string_view k) {
        return text_of(d.first, d.second) < k;
      });
  return it != dirs_.end() && text_of(it->first, it->second) == dir;
}

// Cut to a few levels, since each include is a walk of its own whose
// workers drain at its end: /usr/share/doc rather than its thousand
// folders. The walk then meets a few more files, no more rows.
std::vector<std::string> pkgf_map::covering_dirs(unsigned levels) const {
  std::vector<std::string> cut;
  for (const auto &d : dirs_) {
    std::string_view dir = text_of(d.first, d.second);
    size_t at = 0;
    for (unsigned n = 0; n < levels && at != std::string_view::npos; n++)
      at = dir.find('/', at + 1);
    cut.emplace_back(at == std::string_view::npos ? dir : dir.substr(0, at));
  }
  std::sort(cut.begin(), cut.end());
  cut.erase(std::unique(cut.begin(), cut.end()), cut.end());
  // Sorted, a directory's descendants follow it, perhaps after siblings
  // such as "/usr/lib-x" that sort between: each is tested against every
  // kept ancestor of its own.
  std::vector<std::string> out;
  for (const std::string &dir : cut) {
    bool covered = false;
    for (size_t at = dir.find('/', 1); at != std::string::npos && !covered;
         at = dir.find('/', at + 1))
      covered = std::binary_search(out.begin(), out.end(), dir.substr(0, at));
    if (dir != "/" && std::binary_search(out.begin(), out.end(), std::string("/")))
      covered = true;
    if (!covered) out.push_back(dir);
  }
  return out;
}

size_t pkgf_map::bytes() const {
  size_t n = text_.capacity() + ents_.capacity() * sizeof(ent) +
             digs_.capacity() + dirs_.capacity() * sizeof dirs_[0];
  for (const std::string &p : pkgs_) n += sizeof p + p.capacity();
  return n;
}

/* ---- A root's directory links ----------------------------------------- */

namespace {

/* target, read from the link /name, as a path of the root: relative to
** the root's top, ".." held at the top as the kernel holds it there. */
std::string resolve(std::string_view target) {
  std::vector<std::string_view> parts;
  size_t at = 0;
  while (at <= target.size()) {
    size_t slash = target.find('/', at);
    if (slash == std::string_view::npos) slash = target.size();
    std::string_view part = target.substr(at, slash - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = slash + 1;
  }
  std::string out;
  for (std::string_view p : parts) out.append("/").append(p);
  return out.empty() ? "/" : out;
}

}  // namespace

void pkgf_load_links(int rootfd, pkgf_map *map) {
  int fd = ss_sys.openat(rootfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return;
  ss_dir *d = ss_sys.fdopendir(fd);
  if (d == nullptr) {
    ss_sys.close(fd);
    return;
  }
  std::vector<std::pair<std::string, std::string>> links;
  constexpr size_t kLinksMax = 64;
  while (struct dirent *e = ss_sys.readdir(d)) {
    if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) continue;
    struct stat st;
    if (ss_sys.fstatat(rootfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(st.st_mode) || links.size() >= kLinksMax)
      continue;
    char buf[SSGEN_PKGF_PATH_MAX + 1];
    ssize_t n = readlinkat(rootfd, e->d_name, buf, sizeof buf);
    if (n <= 0 || size_t(n) >= sizeof buf) continue;
    links.emplace_back(std::string("/") + e->d_name,
                       resolve(std::string_view(buf, size_t(n))));
  }
  ss_sys.closedir(d);
  // A target reached through another top-level link (/lib64 -> lib/x,
  // /lib -> usr/lib) is followed a bounded number of times.
  for (auto &[name, target] : links)
    for (int hop = 0; hop < 8; hop++) {
      bool moved = false;
      for (const auto &[n2, t2] : links)
        if (target.size() >= n2.size() && target.compare(0, n2.size(), n2) == 0 &&
            (target.size() == n2.size() || target[n2.size()] == '/')) {
          std::string next = t2 == "/" ? std::string() : t2;
          next.append(target, n2.size(), std::string::npos);
          if (next.empty()) next.push_back('/');
          target = std::move(next);
          moved = true;
          break;
        }
      if (!moved) break;
    }
  for (const auto &[name, target] : links) {
    // Only a link to a directory inside the root moves paths.
    int dfd = target == "/" ? -1
                            : ssgen_root_openat(rootfd, target.c_str() + 1,
                                                O_PATH | O_DIRECTORY);
    if (dfd < 0) continue;
    ss_sys.close(dfd);
    if (target != name) map->add_dir_link(name, target);
  }
}
