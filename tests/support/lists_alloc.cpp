/*
** lists_alloc.cpp: the counting allocator behind lists_alloc.h. Blocks it
** hands out come from the default malloc; the bookkeeping lives in a map
** outside the seam, so that it never counts itself.
*/
#include "support/lists_alloc.h"

#include <malloc.h>
#include <string.h>

#include <map>

#include "common/sys/sssys.h"

namespace lists_alloc {
namespace {

int g_calls = 0;
int g_failures = 0;
int g_fail_at = 0;
bool g_moving = false;
std::map<const void *, size_t> *g_blocks = nullptr;

bool refuse() {
  ++g_calls;
  if (g_fail_at != 0 && g_calls == g_fail_at) {
    ++g_failures;
    return true;
  }
  return false;
}

void *count_malloc(size_t n) {
  if (refuse()) return nullptr;
  void *p = ss_sys_default.malloc(n == 0 ? 1 : n);
  if (p != nullptr) (*g_blocks)[p] = n;
  return p;
}

void *moving_realloc(void *old, size_t n) {
  void *p = ss_sys_default.malloc(n == 0 ? 1 : n);
  if (p == nullptr) return nullptr;
  auto it = g_blocks->find(old);
  // A block from before the install is copied by what it can hold.
  size_t keep = it == g_blocks->end() ? malloc_usable_size(old) : it->second;
  memcpy(p, old, keep < n ? keep : n);
  if (it != g_blocks->end()) g_blocks->erase(it);
  ss_sys_default.free(old);
  return p;
}

void *count_realloc(void *old, size_t n) {
  if (refuse()) return nullptr;
  void *p;
  if (old != nullptr && g_moving) {
    p = moving_realloc(old, n);
  } else {
    p = ss_sys_default.realloc(old, n);
    if (p != nullptr && old != nullptr) g_blocks->erase(old);
  }
  if (p != nullptr) (*g_blocks)[p] = n;
  return p;
}

void count_free(void *p) {
  if (p != nullptr) g_blocks->erase(p);
  ss_sys_default.free(p);
}

}  // namespace

void install(int fail_at, bool moving) {
  if (g_blocks == nullptr) g_blocks = new std::map<const void *, size_t>;
  g_blocks->clear();
  g_calls = g_failures = 0;
  g_fail_at = fail_at;
  g_moving = moving;
  ss_sys.malloc = count_malloc;
  ss_sys.realloc = count_realloc;
  ss_sys.free = count_free;
}

void remove() {
  ss_sys_reset();
  if (g_blocks != nullptr) g_blocks->clear();
  g_calls = g_failures = g_fail_at = 0;
  g_moving = false;
}

int calls() { return g_calls; }
int failures() { return g_failures; }
size_t live() { return g_blocks == nullptr ? 0 : g_blocks->size(); }

size_t size_of(const void *p) {
  if (g_blocks == nullptr) return 0;
  auto it = g_blocks->find(p);
  return it == g_blocks->end() ? 0 : it->second;
}

bool is_live(const void *p) { return g_blocks != nullptr && g_blocks->count(p) != 0; }

}  // namespace lists_alloc
