/*
** walker_drv.cpp: a small program that runs the directory walker over one
** tree the way a file scan would and prints one line per file (path, size,
** owner, group and the sums asked for), so that walker_bench.sh can time it
** against find. Arguments: start directory, walker flags (hex).
*/
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "ssinv/ssgen.h"

namespace {

int dir_ok(const char *, uint32_t, const struct stat *) { return 1; }
int fil_ok(const char *, uint32_t, const struct stat *) { return 1; }

int print_file(const char *dir, uint32_t, const char *name, uint32_t,
               const struct stat *st, ssgen_file_secr *secr, ssgen_file_head *,
               ssgen_file_cksm *sums) {
  printf("%s%s %lld %s %s %s %s\n", dir, name,
         static_cast<long long>(st->st_size), secr->owner, secr->group,
         sums->c32, sums->md5);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s START/ FLAGS\n", argv[0]);
    return 2;
  }
  uint32_t flags = static_cast<uint32_t>(strtoul(argv[2], nullptr, 16));
  return ssgen_file_scan(print_file, dir_ok, fil_ok, argv[1], flags);
}
