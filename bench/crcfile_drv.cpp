// crcfile_drv.cpp: the CRC-32 of one file, by the library's cksum_file or
// by zlib reading 1 MiB blocks, for bench/crc_file.sh to time as a whole
// process. Usage: crcfile_drv lib|zlib FILE; prints the CRC in hex.
#include <fcntl.h>
#include <stdio.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include <zlib.h>

#include "ssinv/cksum.h"

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  if (strcmp(argv[1], "lib") == 0) {
    char out[64];
    if (cksum_file(cksum_num("CRC32"), out, argv[2]) == nullptr) return 1;
    puts(out);
    return 0;
  }
  int fd = open(argv[2], O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  // On a cache line's start, as the library's buffer: the kernel's copy
  // into one off it takes three times as long on AMD Zen 3.
  constexpr size_t kBuf = 1 << 20;
  std::vector<unsigned char> mem(kBuf + 64);
  unsigned char *buf = mem.data() + (64 - uintptr_t(mem.data()) % 64) % 64;
  uLong crc = crc32(0, nullptr, 0);
  for (ssize_t n; (n = read(fd, buf, kBuf)) > 0;)
    crc = crc32(crc, buf, static_cast<uInt>(n));
  close(fd);
  printf("%08lx\n", crc);
  return 0;
}
