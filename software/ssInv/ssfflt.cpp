/*
** ssfflt.cpp: the scan filters and the sort order of the run's tables. The
** walker asks the directory filter before it opens a directory and the
** file filter for every regular file; both read the run's record through
** fg and are called for every entry of the walked trees, so they allocate
** nothing and make no system call. The file holds the directory filter,
** the file filter, then the pointer-table comparison.
*/
#include <string.h>

#include "software/ssInv/ssfil_int.h"
#include "ssinv/ssconf.h"

namespace {

constexpr mode_t kExecBits = 0111;

// The first pattern of the slots that matches text, or null.
const ssinv_comp *first_match(const ssarr_array &slots, const char *text,
                              uint32_t len) {
  for (uint32_t i = 0; i < slots.cnt; i++) {
    const ssinv_comp *p = (const ssinv_comp *)slots.tbl[i];
    if (p->match(p, text, len)) return p;
  }
  return nullptr;
}

}  // namespace

// Exclude patterns are compiled without the drive prefix.
int ssinv_dir_query(const char *path, uint32_t len, const struct stat *) {
  return first_match(fg->edir_cmp, path + fg->dlen, len - fg->dlen) == nullptr;
}

int ssinv_fil_query(const char *name, uint32_t len, const struct stat *st) {
  if ((fg->opt & SSIO_OPT_EXEC) != 0 && (st->st_mode & kExecBits) == 0)
    return 0;
  bool hit = first_match(fg->fmsk_cmp, name, len) != nullptr;
  return (fg->opt & SSIO_OPT_MASK_INCLUDE) != 0 ? hit : !hit;
}

int ssinv_pstrcmp(const void *a, const void *b) {
  return strcmp(*(const char *const *)a, *(const char *const *)b);
}
