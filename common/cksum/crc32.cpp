/*
** crc32.cpp: the CRC-32 engine (reflected, polynomial 0xEDB88320, preset
** and final complement, as in ISO 3309 / ITU-T V.42) behind the checksum
** dispatcher. The file holds the lookup tables, all built at compile time
** from the standard 256-entry table, then the bytewise update, the sliced
** update (the portable kernel), and the start, update, finish and text
** operations; the update runs the kernel chosen for this CPU.
*/
#include <stddef.h>
#include <stdint.h>

#include <array>

#include "common/cksum/cksum_int.h"
#include "common/cksum/cksum_kern.h"
#include "ssinv/cksum.h"

namespace {

constexpr uint32_t kPoly = 0xEDB88320u;
constexpr size_t kSlices = 16;

using crc_table = std::array<uint32_t, 256>;

constexpr crc_table make_table() {
  crc_table t{};
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t c = n;
    for (int k = 0; k < 8; k++) c = (c & 1) ? kPoly ^ (c >> 1) : c >> 1;
    t[n] = c;
  }
  return t;
}

constexpr crc_table table = make_table();

/* slice[k][n] is the register after byte n followed by k zero bytes, from a
** register of 0: it lets sixteen bytes be folded in with sixteen independent
** lookups instead of a chain of sixteen. */
constexpr std::array<crc_table, kSlices> make_slices() {
  std::array<crc_table, kSlices> s{};
  s[0] = table;
  for (size_t k = 1; k < kSlices; k++)
    for (size_t n = 0; n < 256; n++)
      s[k][n] = (s[k - 1][n] >> 8) ^ table[s[k - 1][n] & 0xFF];
  return s;
}

constexpr std::array<crc_table, kSlices> slice = make_slices();

/* Byte by byte, so the result does not depend on the host's byte order; the
** compiler makes one load of it on little-endian hosts. */
inline uint32_t load_le32(const unsigned char *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
         uint32_t(p[3]) << 24;
}

inline uint32_t fold_word(uint32_t w, size_t top) {
  return slice[top][w & 0xFF] ^ slice[top - 1][(w >> 8) & 0xFF] ^
         slice[top - 2][(w >> 16) & 0xFF] ^ slice[top - 3][w >> 24];
}

/* The part of a 16-byte slice's fold that does not depend on the register:
** its last twelve bytes. */
inline uint32_t fold_tail(const unsigned char *p) {
  return fold_word(load_le32(p + 4), 11) ^ fold_word(load_le32(p + 8), 7) ^
         fold_word(load_le32(p + 12), 3);
}

/* Register and data parts of a slice are kept apart and the data part is
** computed one slice ahead: folded together, the compiler chains all sixteen
** lookups behind the register, which halves the speed. */
uint32_t update_slices(uint32_t c, const unsigned char *data, size_t n) {
  uint32_t tail = fold_tail(data);
  for (; n > 1; n--, data += kSlices) {
    uint32_t next = fold_tail(data + kSlices);
    c = fold_word(c ^ load_le32(data), 15) ^ tail;
    tail = next;
  }
  return fold_word(c ^ load_le32(data), 15) ^ tail;
}

}  // namespace

void crc32_update_bytewise(crc32_ctx *ctx, const unsigned char *data,
                           uint32_t len) {
  uint32_t c = ctx->crc;
  for (uint32_t i = 0; i < len; i++) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  ctx->crc = c;
}

uint32_t crc32_kern_portable(uint32_t reg, const unsigned char *data,
                             size_t len) {
  size_t slices = len / kSlices;
  if (slices > 0) reg = update_slices(reg, data, slices);
  data += slices * kSlices;
  for (size_t i = 0; i < len % kSlices; i++)
    reg = table[(reg ^ data[i]) & 0xFF] ^ (reg >> 8);
  return reg;
}

extern "C" void crc32_init(crc32_ctx *ctx) { ctx->crc = 0xFFFFFFFFu; }

extern "C" void crc32_update(crc32_ctx *ctx, const unsigned char *data,
                             uint32_t len) {
  ctx->crc = crc32_kern()(ctx->crc, data, len);
}

extern "C" void crc32_final(crc32_ctx *ctx, uint32_t *result) {
  *result = ~ctx->crc;
}

extern "C" int crc32_tostr(char *out, const uint32_t *result) {
  static constexpr char kHex[] = "0123456789abcdef";
  uint32_t v = *result;
  for (int i = 7; i >= 0; i--, v >>= 4) out[i] = kHex[v & 0xF];
  out[8] = '\0';
  return 8;
}
