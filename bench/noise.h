// noise.h: the benchmarks' input bytes: xorshift noise, which no checksum
// engine can shortcut, from a state the caller keeps between calls.
#ifndef SSINV_BENCH_NOISE_H
#define SSINV_BENCH_NOISE_H

#include <stddef.h>
#include <stdint.h>

inline void fill_noise(unsigned char *p, size_t n, uint64_t &x) {
  for (size_t i = 0; i < n; i++) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    p[i] = (unsigned char)(x >> 24);
  }
}

#endif
