/*
** rpm_files.h: rpm's records of the files its packages installed, from
** one fixed query run through the runner (no shell, the deadline, the
** cancellation): per package its name, arch and digest algorithm, then
** per file its flags, mode, state, digest and name. The reader of that
** output takes it as hostile text: it never fails, it counts what it
** refuses. Internal.
*/
#ifndef SSINV_RPM_FILES_H
#define SSINV_RPM_FILES_H

#include <stdint.h>

#include <string>
#include <string_view>

#include "software/ssGen/dpkg_files.h"
#include "software/ssGen/pkg_file_map.h"

/* The query's marks: a package's line starts with kRpmPkgMark, fields
** are apart by kRpmSep. Neither is a byte a name of a package has. */
constexpr char kRpmPkgMark = '\x1e';
constexpr char kRpmSep = '\x1f';

/* rpm's file flags and states the check reads. */
enum : uint32_t {
  SSGEN_RPMFILE_CONFIG = 1u << 0,
  SSGEN_RPMFILE_DOC = 1u << 1,
  SSGEN_RPMFILE_GHOST = 1u << 6,
};
constexpr int SSGEN_RPMFILE_STATE_NORMAL = 0;

/* One package's header line. */
struct rpm_pkg_rec {
  std::string_view name, arch;
  pkgf_algo algo; /* of every digest of the package */
};

/* One file of the package last handed on. digest empty: none recorded
** (a directory, a link, a ghost). */
struct rpm_file_rec {
  uint32_t flags;
  uint32_t mode;
  int state;
  std::string_view digest, path;
};

/* rpm's number of a digest algorithm as the check names it: 1 md5, 8
** sha256, others (sha1, sha384, sha512, ...) other. */
pkgf_algo rpm_algo_of(std::string_view number);

/* The query's output. on_pkg(rec) for each package line, on_file(rec)
** for each file line after it whose fields hold (its path passes the path
** rule, its numbers are numbers); a file line before any package, or one
** that does not hold, is refused. */
template <class OnPkg, class OnFile>
pkgf_tally rpm_files_read(std::string_view text, OnPkg on_pkg, OnFile on_file);

/* The fixed query format (rpm --qf). */
extern const char kRpmFilesFormat[];

/* The rpm database of root ("/": this system) read into *map: for this
** system rpm's own database, checked to be there first (asked without
** one, rpm makes one); below a root a private copy of the one found
** inside it. false with *why when there is none or the query failed. */
bool pkgf_load_rpm(const char *root, pkgf_map *map, std::string *why);

/* ---- Template body ------------------------------------------------------ */

namespace pkgf_detail {

/* Splits line at kRpmSep into n fields; false for another count. */
inline bool split_fields(std::string_view line, std::string_view *out, size_t n) {
  size_t at = 0;
  for (size_t i = 0; i < n; i++) {
    size_t sep = i + 1 < n ? line.find(kRpmSep, at) : line.size();
    if (sep == std::string_view::npos) return false;
    out[i] = line.substr(at, sep - at);
    at = sep + 1;
  }
  return line.find(kRpmSep, out[n - 1].data() - line.data()) == std::string_view::npos;
}

/* A decimal number of at most 10 digits (rpm writes flags and modes so). */
inline bool number(std::string_view s, uint64_t *v) {
  if (s.empty() || s.size() > 10) return false;
  *v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    *v = *v * 10 + uint64_t(c - '0');
  }
  return true;
}

}  // namespace pkgf_detail

template <class OnPkg, class OnFile>
pkgf_tally rpm_files_read(std::string_view text, OnPkg on_pkg, OnFile on_file) {
  pkgf_tally t;
  size_t at = 0;
  std::string_view line;
  bool in_pkg = false;
  while (pkgf_detail::next_line(text, &at, &line)) {
    if (line.empty()) continue;
    std::string_view f[5];
    if (line[0] == kRpmPkgMark) {
      in_pkg = pkgf_detail::split_fields(line.substr(1), f, 3) && !f[0].empty();
      if (!in_pkg) {
        t.refused++;
        continue;
      }
      on_pkg(rpm_pkg_rec{f[0], f[1], rpm_algo_of(f[2])});
      continue;
    }
    uint64_t flags, mode, state = 0;
    // rpm writes a state of -1 for a file it found missing at install.
    bool state_ok = false;
    if (pkgf_detail::split_fields(line, f, 5))
      state_ok = f[2] == "-1" || pkgf_detail::number(f[2], &state);
    if (!in_pkg || !state_ok || !pkgf_detail::number(f[0], &flags) ||
        !pkgf_detail::number(f[1], &mode) || flags > UINT32_MAX ||
        mode > UINT32_MAX || pkgf_path_check(f[4]) != pkgf_path::ok ||
        f[3].size() > 128) {
      t.refused++;
      continue;
    }
    t.taken++;
    on_file(rpm_file_rec{uint32_t(flags), uint32_t(mode),
                         f[2] == "-1" ? -1 : int(state), f[3], f[4]});
  }
  return t;
}

#endif
