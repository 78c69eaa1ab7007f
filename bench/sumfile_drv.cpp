// sumfile_drv.cpp: one checksum of one file through the library, for
// bench/sha256.sh to time as a whole process beside `openssl dgst`.
// Usage: sumfile_drv [--stream] NAME FILE (NAME as cksum_num takes it:
// CRC32, MD5, SHA256); prints the checksum in hex. By default the file goes
// through cksum_file (which holds a read lease on it); with --stream it is
// opened here and read through cksum_filep, the engine and reads alone.
#include <stdio.h>
#include <string.h>

#include "ssinv/cksum.h"

namespace {

char *sum(bool stream, int num, char *out, const char *path) {
  if (!stream) return cksum_file(num, out, path);
  FILE *fp = fopen(path, "rb");
  if (fp == nullptr) return nullptr;
  char *r = cksum_filep(num, out, fp);
  fclose(fp);
  return r;
}

}  // namespace

int main(int argc, char **argv) {
  bool stream = argc == 4 && strcmp(argv[1], "--stream") == 0;
  if (argc != 3 + stream) {
    fprintf(stderr, "usage: sumfile_drv [--stream] CRC32|MD5|SHA256 FILE\n");
    return 2;
  }
  const char *name = argv[1 + stream], *path = argv[2 + stream];
  int num = cksum_num(name);
  char out[65];
  if (num < 0 || cksum_rsize(num) + 1u > sizeof out) {
    fprintf(stderr, "sumfile_drv: unknown checksum %s\n", name);
    return 2;
  }
  if (sum(stream, num, out, path) == nullptr) {
    perror(path);
    return 1;
  }
  puts(out);
  return 0;
}
