/*
** ssiopkg.cpp: the configuration elements of the package source: which
** query lists the packages ("Package Manager": rpm, dpkg, or auto for the
** one found) and the root of the system it is asked about ("Package
** Root", the run's "System Root" unless named). Both are checked before any report is opened, so that a value no
** query can use fails the run up front.
*/
#include <string.h>
#include <sys/stat.h>

#include "common/sys/sssys.h"
#include "software/ssInv/ssio_int.h"
#include "software/ssInv/ssntv_int.h"
#include "ssinv/scan.h"
#include "ssinv/ssconf.h"

namespace {

struct pkg_src_name {
  const char *value;
  uint32_t src;
};

constexpr pkg_src_name kSources[] = {{"rpm", SSIO_PKG_RPM},
                                     {"dpkg", SSIO_PKG_DPKG},
                                     {"auto", SSIO_PKG_AUTO}};

int src_of(const char *value, uint32_t *src) {
  for (const pkg_src_name &s : kSources) {
    if (strcmp(s.value, value) == 0) {
      *src = s.src;
      return 0;
    }
  }
  return 1;
}

int read_src(uint32_t *src) {
  char *value;
  if (ssio_xml_cstr(&value, ssio_elem("Package Manager")) != 0) return 1;
  if (value == nullptr) return 0;
  return src_of(value, src);
}

// Absolute only: rpm refuses a relative root, and the same text must name
// the same directory to every query.
int dir_value(const char *value) {
  struct stat st;
  return value[0] != '/' || ss_sys.stat(value, &st) != 0 || !S_ISDIR(st.st_mode);
}

int read_root(const char **root) {
  char *value;
  if (ssio_xml_cstr(&value, ssio_elem("Package Root")) != 0) return 1;
  if (value == nullptr) return ssio_set_sysroot(root);
  if (dir_value(value)) return 1;
  *root = value;
  return 0;
}

}  // namespace

int ssio_set_sysroot(const char **root) {
  *root = nullptr;
  char *value = nullptr;
  if (ssio_cfg().xml != nullptr &&
      ssio_xml_cstr(&value, ssio_elem("System Root")) != 0)
    return 1;
  if (value == nullptr) return 0;
  if (dir_value(value)) return 1;
  if (strcmp(value, "/") != 0) *root = value;
  return 0;
}

int ssio_set_natv_src(uint32_t *src, const char **root) {
  *src = SSIO_PKG_RPM;
  *root = nullptr;
  if (ssio_cfg().xml == nullptr) return 0;
  if (read_src(src) != 0 || read_root(root) != 0) {
    *src = SSIO_PKG_RPM;
    *root = nullptr;
    return 1;
  }
  return 0;
}

int ssio_pkg_src(const char *value, uint32_t *src) {
  *src = SSIO_PKG_RPM;
  return value == nullptr ? 0 : src_of(value, src);
}

const char *ssio_pkg_name(uint32_t src) {
  for (const pkg_src_name &n : kSources)
    if (n.src == src) return n.value;
  return nullptr;
}

extern "C" SSINV_API int ssio_get_pkgs(const char **src, const char **root) {
  uint32_t s;
  const char *r;
  int rc = ssio_set_natv_src(&s, &r);
  if (src != nullptr) *src = ssio_pkg_name(s);
  if (root != nullptr) *root = r;
  return rc;
}

extern "C" SSINV_API int ssio_get_sysroot(const char **root) {
  const char *r;
  int rc = ssio_set_sysroot(&r);
  if (root != nullptr) *root = r;
  return rc;
}

extern "C" SSINV_API uint32_t ssinv_natv_pick(const char *want,
                                              const char *root,
                                              const char **src) {
  uint32_t s = SSIO_PKG_RPM;
  if (src != nullptr) *src = nullptr;
  if (want != nullptr && src_of(want, &s) != 0) return SSINV_NTV_FAILED;
  uint32_t got = s;
  uint32_t why = ssinv_natv_pick_src(ssinv_run_cur(), s, root, &got);
  if (why == SSINV_NTV_NONE && src != nullptr) *src = ssio_pkg_name(got);
  return why;
}
