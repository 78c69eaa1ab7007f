/*
** own_reports.cpp: the run's own report files. A scan of a tree that holds its
** own reports would list a report while it is being written, or the one it
** is about to replace; the report writer notes their device and inode in
** the run's context and the walker passes over what matches. A handful of
** slots, searched in full: the walker asks once per regular file.
*/
#include "software/ssGen/ssgen_int.h"

void ssgen_ownf_set(unsigned slot, const struct stat *st) {
  auto &slots = ssinv_run_cur().own_files;
  if (slot < slots.size())
    slots[slot] = ssgen_own_file{true, st->st_dev, st->st_ino};
}

void ssgen_ownf_clear(unsigned slot) {
  auto &slots = ssinv_run_cur().own_files;
  if (slot < slots.size()) slots[slot] = ssgen_own_file{};
}

void ssgen_ownf_clear_all() {
  ssinv_run_cur().own_files.fill(ssgen_own_file{});
}

bool ssgen_ownf_is(const struct stat *st) {
  for (const ssgen_own_file &o : ssinv_run_cur().own_files)
    if (o.used && o.dev == st->st_dev && o.ino == st->st_ino) return true;
  return false;
}
