/*
** own_reports.cpp: the run's own report files. A scan of a tree that holds its
** own reports would list a report while it is being written, or the one it
** is about to replace; the report writer notes their device and inode here
** and the walker passes over what matches. A handful of slots, searched in
** full: the walker asks once per regular file.
*/
#include <array>

#include "software/ssGen/ssgen_int.h"

namespace {

struct ownf {
  bool used;
  dev_t dev;
  ino_t ino;
};

std::array<ownf, SSGEN_OWNF_SLOTS> slots{};

}  // namespace

void ssgen_ownf_set(unsigned slot, const struct stat *st) {
  if (slot < slots.size()) slots[slot] = ownf{true, st->st_dev, st->st_ino};
}

void ssgen_ownf_clear(unsigned slot) {
  if (slot < slots.size()) slots[slot] = ownf{};
}

void ssgen_ownf_clear_all() { slots.fill(ownf{}); }

bool ssgen_ownf_is(const struct stat *st) {
  for (const ownf &o : slots)
    if (o.used && o.dev == st->st_dev && o.ino == st->st_ino) return true;
  return false;
}
