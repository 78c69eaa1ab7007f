/*
** ssfil.cpp: the file scan run. It opens the file-scan reports, sets up the
** run's context record, reads and prepares the lists (directories, masks,
** signature keys, filter names, drives), walks every include directory of
** every drive, and finishes or discards the reports. Ordered from the
** smallest helpers up: list preparation, the walks of one drive, the run's
** body, and last the exported entry.
*/
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>

#include "common/sys/sssys.h"
#include "software/ssGen/ssgen_int.h"
#include "software/ssInv/ssio_int.h"

#include "software/ssGen/checksum_cache.h"
#include "software/ssGen/sys_root.h"
#include "software/ssInv/ssffact.h"
#include "software/ssInv/ssfchk_int.h"
#include "software/ssInv/ssfil_int.h"
#include "ssinv/scan.h"
#include "ssinv/ssconf.h"
#include "ssinv/ssgen.h"
#include "ssinv/ssio.h"

namespace {

constexpr uint32_t kPathMax = 1024;

uint32_t len_fn(const char *s) { return static_cast<uint32_t>(strlen(s)); }

uint32_t walker_flags(uint32_t dat) {
  uint32_t flags = 0;
  if (dat & SSIO_DAT_SECR) flags |= SSGEN_FLAG_OWNER | SSGEN_FLAG_GROUP;
  if (dat & SSIO_DAT_HEADER) flags |= SSGEN_FLAG_HEADER;
  if (dat & SSIO_DAT_QUICK) flags |= SSGEN_FLAG_Q32;
  if (dat & SSIO_DAT_CRC32) flags |= SSGEN_FLAG_C32;
  if (dat & SSIO_DAT_MD5) flags |= SSGEN_FLAG_MD5;
  if (dat & SSIO_DAT_SHA256) flags |= SSGEN_FLAG_SHA256;
  // The digests the packages record, whether or not the file list shows
  // them; a source the run fails on fails it later.
  ssinv_chk_src src;
  const char *root;
  if ((dat & SSIO_DAT_PKGCHECK) && ssinv_chk_source(&src, &root) == 0)
    flags |= ssinv_chk_flags(src);
  return flags;
}

/* Takes over a packed list that a reader delivered into a->buf. */
int list_read(ssarr_array *a, int (*reader)(char **)) {
  if (reader(&a->buf) != 0 || a->buf == nullptr) return 1;
  return _ssarr_array_enum(a, len_fn) == nullptr;
}

/* An empty list gets the single entry text (of at most w - 1 bytes). */
int list_default(ssarr_array *a, uint32_t w, const char *text) {
  if (a->cnt != 0) return 0;
  if (_ssarr_array_grow(a, 1, w) == nullptr) return 1;
  memcpy(a->tbl[0], text, strlen(text) + 1);
  return 0;
}

/* In place: qsort may take a second table of the list's size, which for
** a list of short lines is several times the list itself. Equal entries
** are equal texts, so their order among themselves shows nowhere. */
void list_sort(ssarr_array *a) {
  std::sort(a->tbl, a->tbl + a->cnt, [](const char *x, const char *y) {
    return ssinv_pstrcmp(&x, &y) < 0;
  });
}

int list_fix(ssarr_array *a, char *(*fix)(char *)) {
  for (uint32_t i = 0; i < a->cnt; i++)
    if (fix(a->tbl[i]) == nullptr) return 1;
  return 0;
}

/* Platform adjustment, two spare bytes for normalisation, normalisation. */
int dirs_prep(ssarr_array *a, int (*valid)(char *)) {
  if (list_fix(a, ssgen_fix_path)) return 1;
  if (_ssarr_array_widn(a, len_fn, 2) == nullptr) return 1;
  for (uint32_t i = 0; i < a->cnt; i++)
    if (!valid(a->tbl[i])) return 1;
  return 0;
}

ssinv_comp *comp_slot(ssarr_array *a, uint32_t i) {
  return reinterpret_cast<ssinv_comp *>(a->tbl[i]);
}

/* One compiled pattern per text. Slots start with a null text so that a
** failure half-way leaves only compiled slots for the teardown. */
int comps_init(ssarr_array *cmp, uint32_t n, char *const *texts) {
  if (_ssarr_array_init(cmp, n, sizeof(ssinv_comp)) == nullptr) return 1;
  for (uint32_t i = 0; i < n; i++) comp_slot(cmp, i)->str = nullptr;
  for (uint32_t i = 0; i < n; i++)
    if (ssinv_comp_init(comp_slot(cmp, i), texts[i]) == nullptr) return 1;
  return 0;
}

int fmsk_prep(ssinv_file_glob *g) {
  if (comps_init(&g->fmsk_cmp, g->fmsk.cnt, g->fmsk.tbl)) return 1;
  for (uint32_t i = 0; i < g->fmsk_cmp.cnt; i++)
    if (ssgen_fix_name(comp_slot(&g->fmsk_cmp, i)->str) == nullptr) return 1;
  return 0;
}

/* Signature keys with one cleared seen flag each. The flags are two bytes
** apiece in the buffer alone: a pointer table for them would cost four
** times the flags, for a list of short lines more than the list itself. */
int skey_read(ssinv_file_glob *g) {
  if (list_read(&g->skey, ssio_set_skey)) return 1;
  size_t bytes = size_t(g->skey.cnt) * 2;
  g->sflg.buf = static_cast<char *>(ss_sys.malloc(bytes + 1));
  if (g->sflg.buf == nullptr) return 1;
  memset(g->sflg.buf, 0, bytes + 1);
  g->sflg.siz = uint32_t(bytes);
  return 0;
}

int dlst_read(ssinv_file_glob *g) {
  if (_ssarr_array_init(&g->dlst, kPathMax, 1) == nullptr) return 1;
  if (ssgen_get_dlst(g->dlst.buf, &g->dlst.cnt) != 0) return 1;
  if (_ssarr_array_enum(&g->dlst, len_fn) == nullptr) return 1;
  return list_default(&g->dlst, 1, "");
}

/* "Facts In": what to report of each file instead of its status. */
int facts_read(ssinv_file_glob *g) {
  char *name = nullptr;
  if (ssio_cfg().xml != nullptr && ssio_xml_cstr(&name, ssio_elem("Facts In")))
    return 1;
  return ssinv_facts_read(name, &g->facts);
}

/* Reading and preparing every list of the run, in the order they depend on
** each other. */
int lists_prep(ssinv_file_glob *g) {
  if (ssio_set_version(&g->version)) return 1;
  if (ssio_set_fsty(&g->fs)) return 1;
  if (facts_read(g)) return 1;
  if (const struct stat *root = ssgen_root_stat()) {
    g->fs.root_dev_set = true;
    g->fs.root_dev = root->st_dev;
  }
  if (list_read(&g->idir, ssio_set_idir)) return 1;
  if (list_default(&g->idir, 2, "/")) return 1;
  if (list_read(&g->edir, ssio_set_edir)) return 1;
  if (list_read(&g->fmsk, ssio_set_fmsk)) return 1;
  if ((g->dat & SSIO_DAT_MATCH) && skey_read(g)) return 1;
  if ((g->opt & SSIO_OPT_FILTER) && list_read(&g->fnam, ssio_set_fnam))
    return 1;
  if (dirs_prep(&g->idir, ssinv_inc_dir_valid)) return 1;
  if (dirs_prep(&g->edir, ssinv_exc_dir_valid)) return 1;
  if (fmsk_prep(g)) return 1;
  if (g->dat & SSIO_DAT_MATCH) list_sort(&g->skey);
  if (g->opt & SSIO_OPT_FILTER) {
    if (list_fix(&g->fnam, ssgen_fix_name)) return 1;
    list_sort(&g->fnam);
  }
  return dlst_read(g);
}

/* The directories of this drive, covered ones removed. The filter's
** failure leaves the index whole: a subtree may then be walked twice. */
int ndx_prep(ssarr_index *x, ssarr_array *a, ssarr_cmp_fn covers) {
  if (_ssarr_index_init(x, ssinv_driv_cmpr, a) == nullptr) return 1;
  _ssarr_index_fltr(x, covers);
  return 0;
}

int drive_walk(ssinv_file_glob *g, uint32_t flags) {
  const char *drive = g->dlst.tbl[g->dcur];
  g->dlen = static_cast<uint32_t>(strlen(drive));
  if (ndx_prep(&g->idir_ndx, &g->idir, ssinv_path_cmpr)) return 1;
  if (ndx_prep(&g->edir_ndx, &g->edir, ssinv_exc_path_cmpr)) return 1;
  ssinv_comps_rstr(&g->edir_cmp);
  if (comps_init(&g->edir_cmp, g->edir_ndx.cnt, g->edir_ndx.tbl)) return 1;

  char start[kPathMax + 1];
  const ssgen_file_vals vals = ssinv_file_vals_of(g);
  for (uint32_t i = 0; i < g->idir_ndx.cnt; i++) {
    const char *spec = g->idir_ndx.tbl[i];
    size_t slen = strlen(spec);
    if (g->dlen + slen > kPathMax) continue;
    memcpy(start, drive, g->dlen);
    memcpy(start + g->dlen, spec, slen + 1);
    if (ssgen_file_walk(ssinv_file_write, ssinv_dir_query, ssinv_fil_query,
                        start, flags, true, &g->fs,
                        vals.make != nullptr ? &vals : nullptr) != 0)
      return 1;
  }
  return 0;
}

}  // namespace

int ssinv_file_scan_walks(ssinv_file_glob *g, uint32_t flags) {
  for (g->dcur = 0; g->dcur < g->dlst.cnt; g->dcur++)
    if (drive_walk(g, flags)) return 1;
  return 0;
}

int ssinv_file_scan_int(ssinv_file_glob *g) {
  uint32_t flags = walker_flags(g->dat);
  uint64_t limit;
  uint32_t workers;
  if (ssio_set_cksm_lim(&limit) != 0 || ssio_set_wrk(&workers) != 0) return 1;
  /* Time texts use localtime_r, which reads the time zone only once per
  ** process; take up a changed TZ once per run instead. */
  tzset();
  if (lists_prep(g)) return 1;
  ssinv_chk chk;
  if (g->dat & SSIO_DAT_PKGCHECK) {
    ssinv_chk_src src;
    const char *root;
    if (ssinv_chk_source(&src, &root) != 0 ||
        ssinv_chk_init(&chk, src, root) != 0) {
      ssgen_stat_add(SSGEN_ST_CHK_PKGS_UNREADABLE);
      return 1;
    }
    g->chk = &chk;
  }
  ssinv_run_context &run = ssinv_run_cur();
  run.cksm_limit = limit;
  run.workers = workers;
  int r = ssinv_file_scan_walks(g, flags);
  if (r == 0 && g->chk != nullptr) r = ssinv_chk_rest(g->chk, g);
  g->chk = nullptr;
  return r;
}

int ssinv_file_scan_glob(uint32_t dat, uint32_t opt) {
  ssinv_file_glob g;
  if (ssinv_file_glob_init(&g, dat, opt) != 0) return 1;
  fg = &g;
  int rc = ssinv_file_scan_int(&g);
  int rs = ssinv_file_glob_rstr(&g);
  fg = nullptr;
  return rs != 0 ? 1 : rc;
}

namespace {

int file_scan_reported(uint32_t dat, uint32_t opt, const char *cache) {
  /* A report that could not be created must not leave the others open
  ** and headed on disk: discard all of them. */
  if (ssio_file_init() != 0) {
    ssio_file_abrt();
    return 1;
  }
  ssgen_ccache_init(cache, walker_flags(dat));
  int rc = ssinv_file_scan_glob(dat, opt);
  /* Only a scan whose reports are in place speaks for the tree. */
  if (rc == 0 && ssio_file_rstr() == 0) {
    ssgen_ccache_rstr();
    return 0;
  }
  ssgen_ccache_abrt();
  ssio_file_abrt();
  return 1;
}

}  // namespace

extern "C" int ssinv_file_scan(uint32_t dat, uint32_t opt) {
  const char *cache;
  if (ssio_get_ccache(&cache) != 0) {
    ssio_file_abrt();
    return 1;
  }
  int rc = file_scan_reported(dat, opt, cache);
  ssinv_run_record_reports(ssinv_run_cur(), SSIO_RPT_FIL, SSIO_RPT_HDR);
  ssinv_run_record_reports(ssinv_run_cur(), SSIO_RPT_CHK, SSIO_RPT_CHK);
  return rc;
}
