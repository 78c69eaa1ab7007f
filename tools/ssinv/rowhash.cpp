/*
** rowhash.cpp: SipHash-2-4 with the 128-bit output, fed in pieces. Order:
** the key, the rounds, feeding, finishing.
*/
#include "rowhash.h"

#include <sys/random.h>

#include <cstring>

namespace ssinv_tool {

// Draws a key and hashes bytes under it to 128 bits. The constructor mixes the key into four state
// words; bytes() packs input into little-endian 8-byte words, parking a partial one in tail_, and
// block() absorbs each full word. done() alters the state as it finishes, so call it once, after
// the last input.
HashKey hashkey_rand() {
  HashKey k;
  uint64_t w[2] = {0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull};
  // A failing source leaves a known key: a diff stays right, only less
  // hard to attack with names prepared for it.
  if (getrandom(w, sizeof w, 0) != static_cast<ssize_t>(sizeof w)) {
    // A short read may have overwritten part of w, so both words are set again.
    w[0] = 0x0706050403020100ull;
    w[1] = 0x0f0e0d0c0b0a0908ull;
  }
  k.k0 = w[0];
  k.k1 = w[1];
  return k;
}

namespace {

// b must be 1 to 63, since shifting by 64 is undefined.
inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void sipround(uint64_t &v0, uint64_t &v1, uint64_t &v2, uint64_t &v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

}  // namespace

RowHasher::RowHasher(const HashKey &key)
    : v0_(key.k0 ^ 0x736f6d6570736575ull),
      v1_(key.k1 ^ 0x646f72616e646f6dull ^ 0xee),
      v2_(key.k0 ^ 0x6c7967656e657261ull),
      v3_(key.k1 ^ 0x7465646279746573ull) {}

void RowHasher::block(uint64_t m) {
  v3_ ^= m;
  sipround(v0_, v1_, v2_, v3_);
  sipround(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

void RowHasher::bytes(const void *data, size_t n) {
  const auto *p = static_cast<const unsigned char *>(data);
  size_t used = count_ % 8;
  count_ += n;
  // Completes a parked word first: with 5 bytes held and 10 fed, 3 fill the word and 7 are left
  // for tail_.
  while (used != 0 && n > 0) {
    tail_ |= static_cast<uint64_t>(*p++) << (8 * used);
    n--;
    if (++used == 8) {
      block(tail_);
      tail_ = 0;
      used = 0;
    }
  }
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t m = 0;
    for (int i = 7; i >= 0; i--) m = (m << 8) | p[i];
    block(m);
  }
  // Bytes remain here only when tail_ is empty, so the shifts start at 0.
  for (size_t i = 0; i < n; i++) tail_ |= static_cast<uint64_t>(p[i]) << (8 * i);
}

void RowHasher::field(std::string_view v) {
  const uint32_t n = static_cast<uint32_t>(v.size());
  const unsigned char len[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                static_cast<unsigned char>(n >> 16),
                                static_cast<unsigned char>(n >> 24)};
  bytes(len, sizeof len);
  bytes(v.data(), v.size());
}

Hash128 RowHasher::done() {
  // tail_ holds at most 7 bytes, leaving the top byte for the length modulo 256: 300 bytes give
  // 44.
  block(tail_ | (static_cast<uint64_t>(count_) << 56));
  v2_ ^= 0xee;
  for (int i = 0; i < 4; i++) sipround(v0_, v1_, v2_, v3_);
  Hash128 h;
  h.lo = v0_ ^ v1_ ^ v2_ ^ v3_;
  // Makes the second half differ from the first.
  v1_ ^= 0xdd;
  for (int i = 0; i < 4; i++) sipround(v0_, v1_, v2_, v3_);
  h.hi = v0_ ^ v1_ ^ v2_ ^ v3_;
  return h;
}

}  // namespace ssinv_tool
