/*
** lists_ctx.cpp: see lists_ctx.h. The steps follow the run's preparation
** in its order; the platform's name and path hooks change nothing here
** and are left out.
*/
#include "support/lists_ctx.h"

#include <string.h>

#include "common/sys/sssys.h"

namespace {

// Fills a file-scan record from plain test texts, using the library's own array, index and pattern
// routines, and releases it in the destructor. The order in build() matters: lists are loaded and
// normalised before the indexes are made over them, and the exclude patterns are compiled from the
// filtered index. The first step that fails ends the build and leaves ok false with the record
// partly filled. The remaining helpers convert between texts and the library's packed lists,
// arrays and indexes.
uint32_t len_of(const char *s) { return (uint32_t)strlen(s); }

bool load(ssarr_array *a, const Texts &texts) {
  a->buf = lists_packed(texts);
  return a->buf != nullptr && _ssarr_array_enum(a, len_of) != nullptr;
}

bool normalise(ssarr_array *a, int (*valid)(char *)) {
  // The validators get a writable text, so the widening comes before them.
  if (_ssarr_array_widn(a, len_of, 2) == nullptr) return false;
  for (uint32_t i = 0; i < a->cnt; i++)
    if (!valid(a->tbl[i])) return false;
  return true;
}

bool compile(ssarr_array *slots, char *const *texts, uint32_t n) {
  if (_ssarr_array_init(slots, n, sizeof(ssinv_comp)) == nullptr) return false;
  for (uint32_t i = 0; i < n; i++)
    if (ssinv_comp_init((ssinv_comp *)slots->tbl[i], texts[i]) == nullptr) return false;
  return true;
}

bool select(ssarr_index *x, ssarr_array *a, ssarr_cmp_fn covers) {
  if (_ssarr_index_init(x, ssinv_driv_cmpr, a) == nullptr) return false;
  _ssarr_index_fltr(x, covers);
  return true;
}

bool build(ssinv_file_glob *g, const Texts &idir, const Texts &edir, const Texts &fmsk,
           const std::string &drive) {
  if (!load(&g->idir, idir) || !load(&g->edir, edir) || !load(&g->fmsk, fmsk)) return false;
  // Without an include folder the list becomes the single entry "/", which takes two bytes with
  // its NUL.
  if (g->idir.cnt == 0) {
    if (_ssarr_array_grow(&g->idir, 1, 2) == nullptr) return false;
    strcpy(g->idir.tbl[0], "/");
  }
  if (!normalise(&g->idir, ssinv_inc_dir_valid) || !normalise(&g->edir, ssinv_exc_dir_valid))
    return false;
  if (!compile(&g->fmsk_cmp, g->fmsk.tbl, g->fmsk.cnt)) return false;
  if (_ssarr_array_init(&g->dlst, 1024, 1) == nullptr) return false;
  memcpy(g->dlst.buf, drive.c_str(), drive.size() + 1);
  // This second NUL is the empty text that closes the packed list.
  g->dlst.buf[drive.size() + 1] = '\0';
  if (_ssarr_array_enum(&g->dlst, len_of) == nullptr) return false;
  // An empty drive packs to a list without entries. One empty text is put in then, because tbl[0]
  // is read just below.
  if (g->dlst.cnt == 0) {
    if (_ssarr_array_grow(&g->dlst, 1, 1) == nullptr) return false;
    g->dlst.tbl[0][0] = '\0';
  }
  g->dcur = 0;
  g->dlen = (uint32_t)strlen(g->dlst.tbl[0]);
  if (!select(&g->idir_ndx, &g->idir, ssinv_path_cmpr) ||
      !select(&g->edir_ndx, &g->edir, ssinv_exc_path_cmpr))
    return false;
  // Slot i belongs to entry i of the filtered index, not of g->edir, so this has to follow the
  // select above.
  return compile(&g->edir_cmp, g->edir_ndx.tbl, g->edir_ndx.cnt);
}

}  // namespace

char *lists_packed(const Texts &texts) {
  std::string bytes;
  // "a" and "bc" pack to a, NUL, b, c, NUL, NUL: six bytes. No texts at all give a single NUL.
  for (const std::string &t : texts) bytes.append(t).push_back('\0');
  bytes.push_back('\0');
  char *p = (char *)ss_sys.malloc(bytes.size());
  if (p != nullptr) memcpy(p, bytes.data(), bytes.size());
  return p;
}

ListsCtx::ListsCtx(uint32_t dat, uint32_t opt, const Texts &idir, const Texts &edir,
                   const Texts &fmsk, const std::string &drive) {
  ssinv_file_glob_init(&g, dat, opt);
  // fg is one shared pointer: a second live context would take it over, and whichever is destroyed
  // first sets it to null for both.
  fg = &g;
  ok = build(&g, idir, edir, fmsk, drive);
}

ListsCtx::~ListsCtx() {
  // Runs after a failed build as well, on whatever was filled in by then.
  ssinv_file_glob_rstr(&g);
  fg = nullptr;
}

Texts lists_texts(const ssarr_array &a) {
  Texts v;
  for (uint32_t i = 0; i < a.cnt; i++) v.emplace_back(a.tbl[i]);
  return v;
}

Texts lists_texts(const ssarr_index &x) {
  Texts v;
  for (uint32_t i = 0; i < x.cnt; i++) v.emplace_back(x.tbl[i]);
  return v;
}
