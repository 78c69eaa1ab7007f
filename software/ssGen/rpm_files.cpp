/*
** rpm_files.cpp: rpm's file records into the package file map. First the
** query and the digest names, then the reading of the query's output
** (twice over the text in memory: once for the names installed for two
** architectures, once to fill the map), then the run of the query for this
** system or a root.
*/
#include "software/ssGen/rpm_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <vector>

#include "common/sys/sssys.h"
#include "software/ssGen/pdb.h"
#include "software/ssGen/ssgen_int.h"

const char kRpmFilesFormat[] =
    "\x1e%{NAME}\x1f%{ARCH}\x1f%{FILEDIGESTALGO}\n"
    "[%{FILEFLAGS}\x1f%{FILEMODES}\x1f%{FILESTATES}\x1f%{FILEDIGESTS}\x1f%{"
    "FILENAMES}\n]";

pkgf_algo rpm_algo_of(std::string_view number) {
  // A package without the tag is from before rpm recorded one: MD5.
  if (number == "1" || number == "(none)" || number.empty()) return pkgf_algo::md5;
  if (number == "8") return pkgf_algo::sha256;
  return pkgf_algo::other;
}

namespace {

/* The output of the query, whole: the runner bounds it. */
int read_all(FILE *fp, void *ctx) {
  std::string &out = *static_cast<std::string *>(ctx);
  char buf[65536];
  size_t n = fread(buf, 1, sizeof buf, fp);
  out.append(buf, n);
  return 0;
}

struct file_row {
  std::string_view path, digest;
  bool conf, judged;
};

/* One package's files into the map, once its lines are all read. */
void put_package(pkgf_map *map, const std::string &id, pkgf_algo algo,
                 const std::vector<file_row> &files) {
  uint32_t pkg = map->add_pkg(id);
  for (const file_row &f : files) map->add_path(pkg, f.path);
  map->pkg_done(pkg);
  const size_t len = pkgf_algo_len(algo);
  for (const file_row &f : files) {
    if (!f.judged) {
      map->set_digest(pkg, f.path, pkgf_algo::none, nullptr, false, true);
      continue;
    }
    if (f.digest.empty()) continue;
    uint8_t dig[64];
    if (algo == pkgf_algo::other) {
      map->set_digest(pkg, f.path, algo, nullptr, f.conf);
    } else if (len * 2 == f.digest.size() && pkgf_hex(f.digest, dig, len * 2)) {
      map->set_digest(pkg, f.path, algo, dig, f.conf);
    } else {
      map->counts.refused++;
    }
  }
}

/* The names rpm has installed for more than one architecture. */
std::set<std::string_view> twin_names(std::string_view text) {
  std::map<std::string_view, std::set<std::string_view>> archs;
  rpm_files_read(
      text, [&](const rpm_pkg_rec &p) { archs[p.name].insert(p.arch); },
      [](const rpm_file_rec &) {});
  std::set<std::string_view> twins;
  for (const auto &[name, set] : archs)
    if (set.size() > 1) twins.insert(name);
  return twins;
}

void fill(std::string_view text, pkgf_map *map) {
  const std::set<std::string_view> twins = twin_names(text);
  std::string id;
  pkgf_algo algo = pkgf_algo::md5;
  std::vector<file_row> files;
  bool open = false;
  auto flush = [&] {
    if (open) put_package(map, id, algo, files);
    files.clear();
  };
  pkgf_tally t = rpm_files_read(
      text,
      [&](const rpm_pkg_rec &p) {
        flush();
        open = true;
        map->counts.packages++;
        id.assign(p.name);
        if (twins.count(p.name)) id.append(".").append(p.arch);
        algo = p.algo;
      },
      [&](const rpm_file_rec &f) {
        // A ghost, a file not installed (--excludedocs, another colour, a
        // shared network path) is the package's, never judged.
        const bool judged = !(f.flags & SSGEN_RPMFILE_GHOST) &&
                            f.state == SSGEN_RPMFILE_STATE_NORMAL;
        const bool reg = S_ISREG(f.mode);
        files.push_back({f.path, reg ? f.digest : std::string_view(),
                         (f.flags & SSGEN_RPMFILE_CONFIG) != 0, judged});
      });
  flush();
  map->counts.refused += t.refused;
}

}  // namespace

bool pkgf_load_rpm(const char *root, pkgf_map *map, std::string *why) {
  const bool own = root == nullptr || strcmp(root, "/") == 0;
  std::string out;
  uint32_t r;
  ssgen_pdb_copy copy;
  if (own) {
    if ((r = ssgen_pdb_find(ssinv_run_cur(), ssgen_pkg::rpm, nullptr)) != SSINV_NTV_NONE) {
      *why = "no rpm database";
      return false;
    }
    const char *argv[] = {"rpm", "-qa", "--qf", kRpmFilesFormat, nullptr};
    r = ssgen_natv_run(ssinv_run_cur(), argv, read_all, &out);
  } else {
    if ((r = copy.make(ssinv_run_cur(), ssgen_pkg::rpm, root)) != SSINV_NTV_NONE) {
      *why = "no rpm database below the root, or it could not be copied";
      return false;
    }
    const char *argv[] = {"rpm",  "--dbpath",      copy.dir(), "-qa",
                          "--qf", kRpmFilesFormat, nullptr};
    r = ssgen_natv_run(ssinv_run_cur(), argv, read_all, &out);
  }
  if (r != SSINV_NTV_NONE) {
    *why = "the rpm query failed";
    return false;
  }
  fill(out, map);
  out.clear();
  out.shrink_to_fit();
  int rootfd = ss_sys.openat(AT_FDCWD, own ? "/" : root,
                             O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  if (rootfd >= 0) {
    pkgf_load_links(rootfd, map);
    ss_sys.close(rootfd);
  }
  map->finish();
  return true;
}
