/*
** ssfchk.cpp: the package check of a file scan. Before the walks it reads
** what the system's package database records of every installed file
** (pkg_file_map); for each regular file the walk hands back it writes a
** row when the file is changed, a configuration file changed, not listed
** by any package in a packaged directory (unowned), or could not be
** judged; after the walks, a row for each packaged file the walk never met
** in its directories: missing, not a file, or not checked. Ordered: the
** row texts, the set-up, the per-file judgement, the end.
*/
#include "software/ssInv/ssfchk_int.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "common/sys/sssys.h"
#include "software/ssGen/dpkg_files.h"
#include "software/ssGen/pdb.h"
#include "software/ssGen/rpm_files.h"
#include "software/ssGen/sys_root.h"
#include "software/ssGen/ssgen_int.h"
#include "software/ssInv/ssfil_int.h"
#include "software/ssInv/ssio_int.h"
#include "ssinv/pkgcheck.h"

namespace {

constexpr char kChanged[] = "changed";
constexpr char kConfChanged[] = "config changed";
constexpr char kMissing[] = "missing";
constexpr char kUnowned[] = "unowned";
constexpr char kNotFile[] = "not a file";
constexpr char kNotChecked[] = "not checked";

/* Why a packaged file was not judged, in its row's Check_Got. */
constexpr char kWhyNoDigest[] = "(no digest recorded)";
constexpr char kWhyOtherAlgo[] = "(digest not computed)";
constexpr char kWhyLimit[] = "(above the checksum limit)";
constexpr char kWhyUnread[] = "(unreadable or changed while read)";
constexpr char kWhyNotReached[] = "(not reached by the walk)";
constexpr char kWhyUnknown[] = "(status unknown)";

void hex_of(const uint8_t *d, size_t n, char *out) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < n; i++) {
    out[2 * i] = kHex[d[i] >> 4];
    out[2 * i + 1] = kHex[d[i] & 15];
  }
  out[2 * n] = '\0';
}

/* One row for entry e of file dir + name; got may be null. */
int put(const ssinv_chk &c, const pkgf_map::ent *e, const char *dir,
        const char *name, const char *state, const char *got) {
  char path_id[33], want[65] = "";
  if (ssinv_path_id_calc(path_id, dir) != 0) return 1;
  std::string pkid;
  const char *algo = "";
  if (e != nullptr) {
    pkid = c.map.pkg(*e);
    size_t n = pkgf_algo_len(e->algo);
    if (n != 0) hex_of(c.map.digest(*e), n, want);
    algo = pkgf_algo_name(e->algo);
  }
  return ssio_chk_outp(path_id, dir, name, pkid.c_str(), state, want,
                       got != nullptr ? got : "", algo);
}

/* The counter of a finding's state. */
ssgen_stat_id counter_of(const char *state) {
  if (state == kChanged) return SSGEN_ST_CHK_CHANGED;
  if (state == kConfChanged) return SSGEN_ST_CHK_CONF_CHANGED;
  if (state == kMissing) return SSGEN_ST_CHK_MISSING;
  if (state == kUnowned) return SSGEN_ST_CHK_UNOWNED;
  if (state == kNotFile) return SSGEN_ST_CHK_NOT_FILE;
  return SSGEN_ST_CHK_NOT_CHECKED;
}

int finding(const ssinv_chk &c, const pkgf_map::ent *e, const char *dir,
            const char *name, const char *state, const char *got) {
  ssgen_stat_add(counter_of(state));
  return put(c, e, dir, name, state, got);
}

/* The walk's directory (ending in '/') as a path of the system: without
** the root in front and without the trailing slash ("/" stays). false
** for a directory outside the root. */
bool inside_dir(const ssinv_chk &c, std::string_view dir, std::string_view *in) {
  if (dir.size() < c.root.size() + 1 ||
      dir.compare(0, c.root.size(), c.root) != 0 || dir[c.root.size()] != '/')
    return false;
  dir.remove_prefix(c.root.size());
  if (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  *in = dir;
  return true;
}

/* One packaged entry of a file the walk met. */
int judge(const ssinv_chk &c, const pkgf_map::ent &e, const char *dir,
          const char *name, const struct stat *st,
          const ssgen_file_cksm *cksm) {
  if (e.flags & pkgf_map::QUIET) return 0;
  if (e.algo == pkgf_algo::none)
    return finding(c, &e, dir, name, kNotChecked, kWhyNoDigest);
  if (e.algo != pkgf_algo::md5 && e.algo != pkgf_algo::sha256)
    return finding(c, &e, dir, name, kNotChecked, kWhyOtherAlgo);
  const char *got = e.algo == pkgf_algo::md5 ? cksm->md5 : cksm->sha256;
  if (got == nullptr || got[0] == '\0') {
    if (e.algo == pkgf_algo::sha256 && cksm->sha256 == nullptr)
      return finding(c, &e, dir, name, kNotChecked, kWhyOtherAlgo);
    bool limited = uint64_t(st->st_size) > ssgen_cksm_lim_get();
    return finding(c, &e, dir, name, kNotChecked,
                   limited ? kWhyLimit : kWhyUnread);
  }
  ssgen_stat_add(SSGEN_ST_CHK_FILES);
  char want[65];
  hex_of(c.map.digest(e), pkgf_algo_len(e.algo), want);
  if (strcmp(want, got) == 0) return 0;
  return finding(c, &e, dir, name,
                 (e.flags & pkgf_map::CONF) ? kConfChanged : kChanged, got);
}

/* Whether the walk of g would have entered every directory from one of
** its include directories down to host (a path ending in '/'). */
bool in_scope(ssinv_file_glob *g, std::string &host) {
  for (uint32_t i = 0; i < g->idir_ndx.cnt; i++) {
    const char *inc = g->idir_ndx.tbl[i];
    size_t ilen = strlen(inc);
    if (host.compare(0, ilen, inc) != 0) continue;
    for (size_t at = ilen - 1; at < host.size(); at = host.find('/', at + 1)) {
      char keep = host[at + 1];
      host[at + 1] = '\0';
      bool entered = ssinv_dir_query(host.c_str(), uint32_t(at + 1), nullptr);
      host[at + 1] = keep;
      if (!entered) return false;
      if (at + 1 == host.size()) break;
    }
    return true;
  }
  return false;
}

}  // namespace

ssinv_chk::~ssinv_chk() {
  if (rootfd >= 0) ss_sys.close(rootfd);
}

int ssinv_chk_source(ssinv_chk_src *src, const char **root) {
  uint32_t pkg;
  const char *pkg_root;
  if (ssio_set_natv_src(&pkg, &pkg_root) != 0) return 1;
  *root = pkg_root != nullptr ? pkg_root : "/";
  if (pkg != SSIO_PKG_AUTO) {
    *src = pkg == SSIO_PKG_DPKG ? ssinv_chk_src::dpkg : ssinv_chk_src::rpm;
    return 0;
  }
  if (ssgen_pdb_find(ssinv_run_cur(), ssgen_pkg::dpkg, pkg_root) == SSINV_NTV_NONE) {
    *src = ssinv_chk_src::dpkg;
    return 0;
  }
  *src = ssinv_chk_src::rpm;
  return ssgen_pdb_find(ssinv_run_cur(), ssgen_pkg::rpm, pkg_root) == SSINV_NTV_NONE ? 0 : 1;
}

uint32_t ssinv_chk_flags(ssinv_chk_src src) {
  return src == ssinv_chk_src::dpkg ? SSGEN_FLAG_MD5
                                    : SSGEN_FLAG_MD5 | SSGEN_FLAG_SHA256;
}

int ssinv_chk_init(ssinv_chk *c, ssinv_chk_src src, const char *root) {
  std::string why;
  const bool read = src == ssinv_chk_src::dpkg
                        ? pkgf_load_dpkg(root, &c->map, &why)
                        : pkgf_load_rpm(root, &c->map, &why);
  if (!read) return 1;
  ssgen_stat_add(SSGEN_ST_CHK_PKGS_UNREADABLE, c->map.counts.unreadable);
  // With a "System Root" the walk names paths as the system sees them;
  // with a "Package Root" alone, as this one does, the root in front.
  c->root = ssgen_root_fd() >= 0 ? "" : root;
  while (!c->root.empty() && c->root.back() == '/') c->root.pop_back();
  c->rootfd = ss_sys.openat(AT_FDCWD, root, O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  return c->rootfd < 0 ? 1 : 0;
}

int ssinv_chk_file(ssinv_chk *c, const char *dir, uint32_t dlen,
                   const char *name, uint32_t nlen, const struct stat *st,
                   const ssgen_file_cksm *cksm) {
  std::string_view in;
  if (!inside_dir(*c, std::string_view(dir, dlen), &in)) return 0;
  char key[SSGEN_PKGF_PATH_MAX + 2];
  const size_t sep = in.size() > 1 ? 1 : 0;
  if (in.size() + sep + nlen > SSGEN_PKGF_PATH_MAX) return 0;
  in.copy(key, in.size());
  if (sep) key[in.size()] = '/';
  memcpy(key + in.size() + sep, name, nlen);
  auto [lo, hi] = c->map.find(std::string_view(key, in.size() + sep + nlen));
  if (lo == hi)
    return c->map.holds(in) ? finding(*c, nullptr, dir, name, kUnowned, nullptr)
                            : 0;
  for (size_t i = lo; i < hi; i++) {
    pkgf_map::ent &e = c->map.at(i);
    e.flags |= pkgf_map::MET;
    if (judge(*c, e, dir, name, st, cksm) != 0) return 1;
  }
  return 0;
}

int ssinv_chk_rest(ssinv_chk *c, ssinv_file_glob *g) {
  std::string host, dir;
  for (size_t i = 0; i < c->map.size(); i++) {
    const pkgf_map::ent &e = c->map.at(i);
    if ((e.flags & pkgf_map::MET) || !(e.flags & pkgf_map::LEAF)) continue;
    std::string_view p = c->map.path(e);
    size_t slash = p.find_last_of('/');
    dir.assign(c->root).append(p.substr(0, slash + 1));
    if (!in_scope(g, dir)) continue;
    host.assign(p.substr(slash + 1));
    // Resolved inside the root, the last part never followed.
    int fd = ssgen_root_openat(c->rootfd, std::string(p.substr(1)).c_str(),
                               O_PATH | O_NOFOLLOW);
    struct stat st;
    const char *state = kNotChecked, *got = kWhyUnknown;
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
      state = kMissing;
      got = nullptr;
    } else if (fd >= 0 && ss_sys.fstat(fd, &st) == 0) {
      state = S_ISREG(st.st_mode) ? kNotChecked : kNotFile;
      got = S_ISREG(st.st_mode) ? kWhyNotReached : nullptr;
    }
    if (fd >= 0) ss_sys.close(fd);
    if (finding(*c, &e, dir.c_str(), host.c_str(), state, got) != 0) return 1;
  }
  return 0;
}

extern "C" int ssinv_pkg_dirs(const char *want, const char *root,
                              ssinv_dir_cb cb, void *host) {
  uint32_t pkg;
  if (ssio_pkg_src(want != nullptr ? want : "auto", &pkg) != 0) return 1;
  if (root != nullptr && strcmp(root, "/") == 0) root = nullptr;
  if (pkg == SSIO_PKG_AUTO)
    pkg = ssgen_pdb_find(ssinv_run_cur(), ssgen_pkg::dpkg, root) == SSINV_NTV_NONE ? SSIO_PKG_DPKG
                                                                  : SSIO_PKG_RPM;
  pkgf_map map;
  std::string why;
  const char *top = root != nullptr ? root : "/";
  if (!(pkg == SSIO_PKG_DPKG ? pkgf_load_dpkg(top, &map, &why)
                             : pkgf_load_rpm(top, &map, &why)))
    return 1;
  for (const std::string &d : map.covering_dirs()) cb(d.c_str(), host);
  return 0;
}
