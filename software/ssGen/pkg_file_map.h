/*
** pkg_file_map.h: what the package database of one root records of the
** files its installed packages hold, held compactly for a file scan to
** ask: for a path, every package that lists it with the digest recorded
** and whether it is a configuration file; for a directory, whether it
** holds a packaged file; and which packaged files the walk never met.
** Paths are those of the root as it sees itself, after dpkg's diversions
** and through the root's own top-level directory links (/bin -> usr/bin on
** a merged /usr), so they are the paths the walk meets. Built once per
** run (dpkg_files.cpp reads dpkg's records; rpm's are added the same way).
** Internal.
*/
#ifndef SSINV_PKG_FILE_MAP_H
#define SSINV_PKG_FILE_MAP_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

/* The digest a package records for a file. */
enum class pkgf_algo : uint8_t { none, md5, sha256, other };
/* Its name in a report ("" for none). */
const char *pkgf_algo_name(pkgf_algo a);
/* Its length in bytes (0 for none and other). */
size_t pkgf_algo_len(pkgf_algo a);

/* What building the map met. */
struct pkgf_counts {
  uint64_t packages = 0;         /* installed packages read */
  uint64_t unreadable = 0;       /* of those, records missing or refused */
  uint64_t entries = 0;          /* paths held */
  uint64_t refused = 0;          /* lines refused in all the records */
  uint64_t diverted = 0;         /* paths moved by a diversion */
  uint64_t relinked = 0;         /* paths moved through a directory link */
};

class pkgf_map {
 public:
  /* QUIET: the package's, never judged (rpm's ghosts and files it did
  ** not install). */
  enum : uint8_t { CONF = 1, LEAF = 2, MET = 4, QUIET = 8 };
  struct ent {
    uint32_t off;  /* the path in text_ */
    uint16_t len;
    uint8_t flags;
    pkgf_algo algo;
    uint32_t pkg; /* in pkgs_ */
    uint32_t dig; /* first byte in digs_ */
  };

  /* ---- building, in this order ---- */
  /* Room for text bytes of paths and that many entries, so that the
  ** blocks are not moved while they grow. */
  void reserve(size_t text, size_t entries);
  /* A new package (its full name); its index. */
  uint32_t add_pkg(std::string_view name);
  /* The paths one package lists; then its digests, matched to them. */
  void add_path(uint32_t pkg, std::string_view path);
  void pkg_done(uint32_t pkg);
  /* A digest of one of pkg's paths (added when it lists no such path);
  ** conf marks a configuration file. */
  void set_digest(uint32_t pkg, std::string_view path, pkgf_algo algo,
                  const uint8_t *dig, bool conf, bool quiet = false);
  /* dpkg's diversion of from to to by package by (":" local). */
  void add_diversion(std::string_view from, std::string_view to,
                     std::string_view by);
  /* Top-level directory link name -> target directory (both absolute). */
  void add_dir_link(std::string_view name, std::string_view target);
  /* Applies diversions and links, sorts, and finds the directories. */
  void finish();

  /* ---- asking ---- */
  /* The entries of path, in package order: [first, second). */
  std::pair<size_t, size_t> find(std::string_view path) const;
  /* Whether dir (without a trailing slash) holds a packaged file. */
  bool holds(std::string_view dir) const;
  const ent &at(size_t i) const { return ents_[i]; }
  ent &at(size_t i) { return ents_[i]; }
  size_t size() const { return ents_.size(); }
  std::string_view path(const ent &e) const {
    return std::string_view(text_.data() + e.off, e.len);
  }
  std::string_view pkg(const ent &e) const { return pkgs_[e.pkg]; }
  const uint8_t *digest(const ent &e) const { return digs_.data() + e.dig; }
  /* Directories that hold every one that holds packaged files, none
  ** below another and none more than levels deep. */
  std::vector<std::string> covering_dirs(unsigned levels = 3) const;
  /* Bytes held. */
  size_t bytes() const;

  pkgf_counts counts;

 private:
  uint32_t put_text(std::string_view s);
  std::string_view text_of(uint32_t off, uint16_t len) const {
    return std::string_view(text_.data() + off, len);
  }
  void move_path(ent &e, std::string_view to);
  void apply_diversions();
  void apply_links();

  std::vector<char> text_;
  std::vector<std::string> pkgs_;
  std::vector<ent> ents_;
  std::vector<uint8_t> digs_;
  size_t pkg_first_ = 0; /* the package being built's first entry */
  /* Directories holding a leaf, as (off, len) into text_, sorted. */
  std::vector<std::pair<uint32_t, uint16_t>> dirs_;
  std::vector<std::string> divs_; /* from, to, by, from, ... */
  std::vector<std::pair<std::string, std::string>> links_;
};

/* The package database of root ("/": this system) read into *map: dpkg's
** records below root/var/lib/dpkg, every name resolved inside root.
** false (with *why) when there is none or it cannot be read at all; a
** package whose records are missing or refused is counted and passed
** over. */
bool pkgf_load_dpkg(const char *root, pkgf_map *map, std::string *why);

/* The top-level directory links of the root open as rootfd (as /bin ->
** usr/bin), read and resolved inside it, added to *map. */
void pkgf_load_links(int rootfd, pkgf_map *map);

#endif
