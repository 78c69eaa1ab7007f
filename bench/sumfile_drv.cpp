// sumfile_drv.cpp: one checksum of one file through the library's
// cksum_file, for bench/sha256.sh to time as a whole process beside
// `openssl dgst`. Usage: sumfile_drv NAME FILE (NAME as cksum_num takes
// it: CRC32, MD5, SHA256); prints the checksum in hex.
#include <stdio.h>

#include "ssinv/cksum.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: sumfile_drv CRC32|MD5|SHA256 FILE\n");
    return 2;
  }
  int num = cksum_num(argv[1]);
  char out[65];
  if (num < 0 || cksum_rsize(num) + 1u > sizeof out) {
    fprintf(stderr, "sumfile_drv: unknown checksum %s\n", argv[1]);
    return 2;
  }
  if (cksum_file(num, out, argv[2]) == nullptr) {
    perror(argv[2]);
    return 1;
  }
  puts(out);
  return 0;
}
