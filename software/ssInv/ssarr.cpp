/*
** ssarr.cpp: packed string arrays and the pointer indexes built on them.
** An array keeps its entries in two allocations, a pointer table and one
** character buffer, and rebases the table whenever the buffer moves; an
** index owns only its table. The file runs from the shared helpers (sizes,
** rebasing) through the array operations (init, grow, widen, enum), the
** index operations (init, grow, the two redundancy filters) to release and
** zeroing. All memory goes through the system-service table.
*/
#include "ssinv/ssarr.h"

#include <stdint.h>
#include <string.h>

#include "common/sys/sssys.h"

namespace {

// Sizes are worked out in 64 bits: a count times a width that does not fit
// the record's 32-bit fields fails like an allocation instead of wrapping.
constexpr uint64_t kMax32 = UINT32_MAX;

bool fits32(uint64_t v) { return v <= kMax32; }

char **table_alloc(char **old, uint64_t entries) {
  size_t bytes = (size_t)(entries + 1) * sizeof(char *);
  if (old == nullptr) return (char **)ss_sys.malloc(bytes);
  return (char **)ss_sys.realloc(old, bytes);
}

// realloc has already released the old block, so the distance is taken on
// addresses, never by dereferencing or comparing the stale pointer.
void rebase(char **tbl, uint32_t cnt, uintptr_t from, char *to) {
  if (tbl == nullptr || (uintptr_t)to == from) return;
  for (uint32_t i = 0; i < cnt; i++) tbl[i] = to + ((uintptr_t)tbl[i] - from);
}

// One half of _ssarr_array_init. A block taken fresh is only handed back
// (and dropped if the other half fails); a reallocated one goes into the
// record at once with its new figure, so the record never holds a stale
// pointer whatever happens next.
struct Step {
  void *fresh = nullptr;
  bool failed = false;
};

Step init_table(ssarr_array *a, uint32_t n) {
  Step s;
  if (a->tbl == nullptr) {
    s.fresh = table_alloc(nullptr, n);
    s.failed = s.fresh == nullptr;
  } else if (a->max < n) {
    char **tbl = table_alloc(a->tbl, n);
    s.failed = tbl == nullptr;
    if (tbl != nullptr) {
      a->tbl = tbl;
      a->max = n;
    }
  }
  return s;
}

Step init_buffer(ssarr_array *a, uint64_t bytes) {
  Step s;
  if (a->buf == nullptr) {
    s.fresh = ss_sys.malloc((size_t)bytes + 1);
    s.failed = s.fresh == nullptr;
  } else if (a->siz < bytes) {
    uintptr_t old = (uintptr_t)a->buf;
    char *buf = (char *)ss_sys.realloc(a->buf, (size_t)bytes + 1);
    s.failed = buf == nullptr;
    if (buf != nullptr) {
      // The entries may outlive a failure of the table half.
      rebase(a->tbl, a->cnt, old, buf);
      a->buf = buf;
      a->siz = (uint32_t)bytes;
    }
  }
  return s;
}

void place_slots(ssarr_array *a, uint32_t first, uint32_t n, uint32_t w) {
  for (uint32_t k = 0; k < n; k++)
    a->tbl[first + k] = a->buf + (size_t)w * (first + k);
  a->tbl[first + n] = nullptr;
}

// The index table after a filter: entries the working copy still holds,
// in order. An all-zero index has no table to write its null slot into.
void compact(ssarr_index *x, char **keep, uint32_t cnt) {
  if (x->tbl == nullptr) return;
  uint32_t k = 0;
  for (uint32_t i = 0; i < cnt; i++)
    if (keep[i] != nullptr) x->tbl[k++] = keep[i];
  x->tbl[k] = nullptr;
  x->cnt = k;
}

void mark(char **keep, char **tbl, uint32_t i, uint32_t j, ssarr_cmp_fn cmp) {
  int r = cmp(tbl[i], tbl[j]);
  if (r < 0)
    keep[i] = nullptr;
  else if (r > 0)
    keep[j] = nullptr;
}

char **copy_table(const ssarr_index *x) {
  size_t bytes = ((size_t)x->cnt + 1) * sizeof(char *);
  char **keep = (char **)ss_sys.malloc(bytes);
  if (keep != nullptr && x->tbl != nullptr) memcpy(keep, x->tbl, bytes);
  return keep;
}

}  // namespace

namespace {

// Appends the selected pointers of a's entries after x's, then the null.
ssarr_index *append_selected(ssarr_index *x, ssarr_sel_fn sel, ssarr_array *a) {
  for (uint32_t i = 0; i < a->cnt; i++) {
    char *p = sel(a->tbl[i]);
    if (p != nullptr) x->tbl[x->cnt++] = p;
  }
  x->tbl[x->cnt] = nullptr;
  return x;
}

}  // namespace

extern "C" ssarr_array *_ssarr_array_init(ssarr_array *a, uint32_t n,
                                          uint32_t w) {
  uint64_t bytes = (uint64_t)n * w;
  if (!fits32(bytes)) return nullptr;
  Step tbl = init_table(a, n);
  Step buf = init_buffer(a, bytes);
  if (tbl.failed || buf.failed) {
    if (tbl.fresh != nullptr) ss_sys.free(tbl.fresh);
    if (buf.fresh != nullptr) ss_sys.free(buf.fresh);
    return nullptr;
  }
  if (tbl.fresh != nullptr) a->tbl = (char **)tbl.fresh;
  if (buf.fresh != nullptr) a->buf = (char *)buf.fresh;
  // Slots start zeroed: a pattern slot must read as "not compiled" (null
  // text) until its owner fills it, or a teardown after a failed run
  // would release whatever the memory held.
  memset(a->buf, 0, (size_t)bytes + 1);
  a->siz = (uint32_t)bytes;
  a->cnt = n;
  a->max = n;
  place_slots(a, 0, n, w);
  return a;
}

extern "C" ssarr_array *_ssarr_array_grow(ssarr_array *a, uint32_t n,
                                          uint32_t w) {
  if (n == 0) return a;
  if (w == 0) return nullptr;
  uint64_t siz = a->siz + (uint64_t)n * w;
  uint64_t cnt = (uint64_t)a->cnt + n;
  if (!fits32(siz) || !fits32(cnt)) return nullptr;

  uintptr_t old = (uintptr_t)a->buf;
  char *buf = (char *)ss_sys.realloc(a->buf, (size_t)siz + 1);
  if (buf == nullptr) return nullptr;
  rebase(a->tbl, a->cnt, old, buf);
  a->buf = buf;
  a->siz = (uint32_t)siz;

  if (cnt > a->max) {
    char **tbl = table_alloc(a->tbl, cnt);
    if (tbl == nullptr) return nullptr;
    a->tbl = tbl;
    a->max = (uint32_t)cnt;
  }
  place_slots(a, a->cnt, n, w);
  a->cnt = (uint32_t)cnt;
  return a;
}

extern "C" ssarr_array *_ssarr_array_widn(ssarr_array *a, ssarr_len_fn len,
                                          uint32_t x) {
  if (x == 0) return a;
  uint64_t siz = a->siz + (uint64_t)a->cnt * x;
  if (!fits32(siz)) return nullptr;
  char *buf = (char *)ss_sys.malloc((size_t)siz + 1);
  if (buf == nullptr) return nullptr;
  char *pos = buf;
  for (uint32_t i = 0; i < a->cnt; i++) {
    uint32_t l = len(a->tbl[i]);
    memcpy(pos, a->tbl[i], (size_t)l + 1);
    a->tbl[i] = pos;
    pos += (size_t)l + 1 + x;
  }
  ss_sys.free(a->buf);
  a->buf = buf;
  a->siz = (uint32_t)siz;
  return a;
}

extern "C" ssarr_array *_ssarr_array_enum(ssarr_array *a, ssarr_len_fn len) {
  uint64_t count = 0;
  size_t off = 0;
  for (uint32_t l; (l = len(a->buf + off)) != 0; off += (size_t)l + 1) count++;
  if (!fits32(count) || !fits32(off)) return nullptr;
  char **tbl = table_alloc(nullptr, count);
  if (tbl == nullptr) return nullptr;
  ss_sys.free(a->tbl);
  a->tbl = tbl;
  a->cnt = a->max = (uint32_t)count;
  a->siz = (uint32_t)off;
  off = 0;
  for (uint32_t i = 0; i < a->cnt; i++) {
    tbl[i] = a->buf + off;
    off += (size_t)len(tbl[i]) + 1;
  }
  tbl[a->cnt] = nullptr;
  return a;
}

extern "C" ssarr_index *_ssarr_index_init(ssarr_index *x, ssarr_sel_fn sel,
                                          ssarr_array *a) {
  if (x->tbl == nullptr || x->max < a->cnt) {
    char **tbl = table_alloc(x->tbl, a->cnt);
    if (tbl == nullptr) return nullptr;
    x->tbl = tbl;
  }
  x->max = a->cnt;
  x->cnt = 0;
  return append_selected(x, sel, a);
}

extern "C" ssarr_index *_ssarr_index_grow(ssarr_index *x, ssarr_sel_fn sel,
                                          ssarr_array *a) {
  uint64_t want = (uint64_t)x->cnt + a->cnt;
  if (!fits32(want)) return nullptr;
  if (want > x->max) {
    char **tbl = table_alloc(x->tbl, want);
    if (tbl == nullptr) return nullptr;
    x->tbl = tbl;
  }
  if (x->tbl == nullptr) return nullptr;
  x->max = (uint32_t)want;
  return append_selected(x, sel, a);
}

extern "C" ssarr_index *_ssarr_index_fltr(ssarr_index *x, ssarr_cmp_fn cmp) {
  char **keep = copy_table(x);
  if (keep == nullptr) return nullptr;
  for (uint32_t i = 0; i < x->cnt; i++)
    for (uint32_t j = i + 1; j < x->cnt; j++) mark(keep, x->tbl, i, j, cmp);
  compact(x, keep, x->cnt);
  ss_sys.free(keep);
  return x;
}

extern "C" ssarr_index *_ssarr_index_flin(ssarr_index *x, ssarr_cmp_fn cmp) {
  char **keep = copy_table(x);
  if (keep == nullptr) return nullptr;
  for (uint32_t i = 0; i + 1 < x->cnt; i++) mark(keep, x->tbl, i, i + 1, cmp);
  compact(x, keep, x->cnt);
  ss_sys.free(keep);
  return x;
}

extern "C" void _ssarr_array_rstr(ssarr_array *a) {
  ss_sys.free(a->tbl);
  ss_sys.free(a->buf);
  _ssarr_array_zero(a);
}

extern "C" void _ssarr_index_rstr(ssarr_index *x) {
  ss_sys.free(x->tbl);
  _ssarr_index_zero(x);
}

extern "C" void _ssarr_array_zero(ssarr_array *a) {
  a->tbl = nullptr;
  a->cnt = 0;
  a->max = 0;
  a->buf = nullptr;
  a->siz = 0;
}

extern "C" void _ssarr_index_zero(ssarr_index *x) {
  x->tbl = nullptr;
  x->cnt = 0;
  x->max = 0;
}
