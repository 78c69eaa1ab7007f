/*
** ssntv.cpp: the native scan run. Opens the package report, lists the
** packages of the first group through the package query with a key for
** each, writes the group delimiter and the (empty) second group, and
** finishes the report, or discards it after any failure. Ordered bottom-up:
** the key, the package callbacks, the context and the two groups, the body,
** then the exported run.
*/
#include "software/ssInv/ssntv_int.h"

#include "software/ssGen/pdb.h"
#include "software/ssGen/ssgen_int.h"
#include "software/ssInv/ssio_int.h"
#include "ssinv/cksum.h"
#include "ssinv/scan.h"
#include "ssinv/ssconf.h"
#include "ssinv/ssio.h"
#include "ucx/ucx.h"

namespace {

// Three bytes of UTF-8 for each character the query lets a field hold.
constexpr int kNameCap = 385;
constexpr int kPublCap = 385;
constexpr int kVersCap = 193;
constexpr int kMd5 = 1;
// The package report's bit, given as both row masks: a row is written
// whenever the report is open.
constexpr uint32_t kNatvMask = SSIO_DAT_NATIVE;

using natv_outp = int (*)(uint32_t, uint32_t, const char *,
                          const ssgen_natv_key *);

int ssinv_natv_write(ssgen_natv_key *rec, natv_outp outp) {
  char key[33];
  if (ssinv_natv_key_calc(rec, key) != 0) return 1;
  if (outp(kNatvMask, kNatvMask, key, rec) != 0) return 1;
  // Without a report the row writer writes nothing: no row to count.
  if (ssio_natv_opened()) ssgen_stat_add(SSGEN_ST_PACKAGES_REPORTED);
  return 0;
}

}  // namespace

int ssinv_natv_key_calc(const ssgen_natv_key *rec, char *key) {
  char name[kNameCap], publ[kPublCap], vers[kVersCap];
  int nlen = ucx_to_utf8(nullptr, rec->name, -1, name, kNameCap);
  int plen = ucx_to_utf8(nullptr, rec->publ, -1, publ, kPublCap);
  int vlen = ucx_to_utf8(nullptr, rec->vers, -1, vers, kVersCap);
  const char *sum =
      cksum_mem(kMd5, key, 3, static_cast<const void *>(name),
                static_cast<uint32_t>(nlen), static_cast<const void *>(publ),
                static_cast<uint32_t>(plen), static_cast<const void *>(vers),
                static_cast<uint32_t>(vlen));
  return sum == nullptr ? 1 : 0;
}

int ssinv_natv_write_a(ssgen_natv_key *rec) {
  return ssinv_natv_write(rec, ssio_natv_outp_a);
}

int ssinv_natv_write_b(ssgen_natv_key *rec) {
  return ssinv_natv_write(rec, ssio_natv_outp_b);
}

uint32_t ssinv_natv_pick_src(ssinv_run_context &run, uint32_t src,
                             const char *root, uint32_t *got) {
  static_assert(uint32_t(ssgen_pkg::rpm) == SSIO_PKG_RPM &&
                uint32_t(ssgen_pkg::dpkg) == SSIO_PKG_DPKG &&
                uint32_t(ssgen_pkg::any) == SSIO_PKG_AUTO);
  ssgen_pkg kind = ssgen_pkg::rpm;
  uint32_t why = ssgen_natv_pick(run, ssgen_pkg(src), root, &kind);
  *got = uint32_t(kind);
  return why;
}

int ssinv_natv_glob_init(ssinv_natv_glob *glob, uint32_t, uint32_t) {
  ssinv_run_context &run = ssinv_run_cur();
  if (ssio_set_natv_src(&glob->src, &glob->root) != 0) return 1;
  // A source named is asked as it is, so that it says why it fails.
  if (glob->src == SSIO_PKG_AUTO &&
      ssgen_natv_fail(run, ssinv_natv_pick_src(run, glob->src, glob->root,
                                               &glob->src)))
    return 1;
  run.natv_root = glob->root;
  return 0;
}

int ssinv_natv_glob_rstr(ssinv_natv_glob *) { return 0; }

int ssinv_natv_scan_int_a(ssinv_natv_glob *glob) {
  int r = glob->src == SSIO_PKG_DPKG ? ssgen_dpkg_scan_a(ssinv_natv_write_a)
                                     : ssgen_natv_scan_a(ssinv_natv_write_a);
  return r != 0 ? 1 : 0;
}

int ssinv_natv_scan_int_b(ssinv_natv_glob *) {
  return ssgen_natv_scan_b(ssinv_natv_write_b) != 0 ? 1 : 0;
}

namespace {

int ssinv_natv_scan_groups(ssinv_natv_glob *glob) {
  if (ssinv_natv_scan_int_a(glob) != 0) return 1;
  if (ssio_natv_grp_delimit() != 0) return 1;
  return ssinv_natv_scan_int_b(glob);
}

}  // namespace

namespace {

int natv_scan_reported(uint32_t dat, uint32_t opt) {
  if (ssio_natv_init() != 0) {
    // Opened but not headed: a header-less file must not stay behind as
    // if it were a report (with nothing opened this discards nothing).
    ssio_natv_abrt();
    return 1;
  }
  if (ssinv_natv_scan_glob(dat, opt) == 0 && ssio_natv_rstr() == 0) return 0;
  ssio_natv_abrt();
  return 1;
}

}  // namespace

int ssinv_natv_scan_glob(uint32_t dat, uint32_t opt) {
  ssinv_natv_glob glob;
  uint32_t timeout;
  uint64_t memory;
  if (ssio_set_natv_tmo(&timeout) != 0 || ssio_set_natv_mem(&memory) != 0)
    return 1;
  // The bounds hold for the choice of source too. They and the root are
  // the run context's, gone with the configuration (ssio_rstr).
  ssinv_run_context &run = ssinv_run_cur();
  run.natv_tmo = timeout;
  run.natv_mem = memory;
  int result = ssinv_natv_glob_init(&glob, dat, opt) != 0
                   ? 1
                   : ssinv_natv_scan_groups(&glob);
  if (ssinv_natv_glob_rstr(&glob) != 0) return 1;
  return result;
}

extern "C" int ssinv_natv_scan(uint32_t dat, uint32_t opt) {
  // A package element no query can use fails before the report exists.
  uint32_t src;
  const char *root;
  if (ssio_set_natv_src(&src, &root) != 0) return 1;
  int rc = natv_scan_reported(dat, opt);
  ssinv_run_record_reports(ssinv_run_cur(), SSIO_RPT_NTV, SSIO_RPT_NTV);
  return rc;
}
