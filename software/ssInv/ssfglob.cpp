/*
** ssfglob.cpp: the file scan's context record. One record holds every list,
** index and compiled pattern of a run; the callbacks of the walk reach it
** through the module pointer fg. The file holds fg, the release of
** compiled patterns, then the set-up and the teardown of a record.
*/
#include <initializer_list>

#include "software/ssInv/ssffact.h"
#include "software/ssInv/ssfil_int.h"

ssinv_file_glob *fg = nullptr;

// Texts are nulled too: the slots may outlive a failed re-init and then
// reach the run's teardown.
void ssinv_comps_rstr(ssarr_array *slots) {
  for (uint32_t i = 0; i < slots->cnt; i++) {
    ssinv_comp *p = reinterpret_cast<ssinv_comp *>(slots->tbl[i]);
    if (p->str != nullptr) ssinv_comp_rstr(p);
    p->str = nullptr;
  }
}

int ssinv_file_glob_init(ssinv_file_glob *g, uint32_t dat, uint32_t opt) {
  g->dat = dat;
  g->opt = opt;
  g->version = 2;
  for (ssarr_array *a :
       {&g->idir, &g->edir, &g->fmsk, &g->edir_cmp, &g->fmsk_cmp, &g->fnam,
        &g->skey, &g->hkey, &g->sflg, &g->dlst})
    _ssarr_array_zero(a);
  _ssarr_index_zero(&g->idir_ndx);
  _ssarr_index_zero(&g->edir_ndx);
  g->dlen = 0;
  g->dcur = 0;
  g->rec = ssinv_rec_cache{};
  g->fs = ssgen_fs_set{};
  g->facts = nullptr;
  return 0;
}

// Pattern texts first: their slots vanish with the arrays. Everything is
// left all-zero, so a second teardown finds nothing to release.
int ssinv_file_glob_rstr(ssinv_file_glob *g) {
  ssinv_comps_rstr(&g->edir_cmp);
  ssinv_comps_rstr(&g->fmsk_cmp);
  _ssarr_array_rstr(&g->idir);
  _ssarr_array_rstr(&g->edir);
  _ssarr_array_rstr(&g->fmsk);
  _ssarr_index_rstr(&g->idir_ndx);
  _ssarr_index_rstr(&g->edir_ndx);
  _ssarr_array_rstr(&g->edir_cmp);
  _ssarr_array_rstr(&g->fmsk_cmp);
  _ssarr_array_rstr(&g->fnam);
  _ssarr_array_rstr(&g->skey);
  _ssarr_array_rstr(&g->hkey);
  _ssarr_array_rstr(&g->sflg);
  _ssarr_array_rstr(&g->dlst);
  delete g->facts;
  g->facts = nullptr;
  return 0;
}
