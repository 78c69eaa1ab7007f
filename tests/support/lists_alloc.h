/*
** lists_alloc.h: a counting allocator for the system-service table. While
** installed it numbers every malloc and realloc, can make the n-th one
** fail, can make every realloc move its block (so that rebasing is always
** exercised), and keeps the size of each live block so that a test can
** check what was asked for and that nothing was left behind.
*/
#ifndef SSINV_TESTS_LISTS_ALLOC_H
#define SSINV_TESTS_LISTS_ALLOC_H

#include <stddef.h>

namespace lists_alloc {

// Installs the allocator in ss_sys; fail_at 0 means no call fails.
void install(int fail_at = 0, bool moving_realloc = false);
// Puts the default entries back (ss_sys_reset) and forgets the counts.
void remove();

int calls();                    // malloc and realloc calls since install
int failures();                 // calls refused
size_t live();                  // blocks taken through the seam and not yet freed
size_t size_of(const void *p);  // requested size of a live block, or 0
bool is_live(const void *p);

// Installs on construction, removes on destruction.
struct Scope {
  explicit Scope(int fail_at = 0, bool moving_realloc = false) { install(fail_at, moving_realloc); }
  ~Scope() { remove(); }
  Scope(const Scope &) = delete;
  Scope &operator=(const Scope &) = delete;
};

}  // namespace lists_alloc

#endif
