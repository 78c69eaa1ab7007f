/*
** rowhash.h: a keyed 128-bit hash of a report row's values (SipHash-2-4
** with its 128-bit output). "ssinv diff" keeps only such hashes of the
** older report's rows; a key drawn afresh for each run means nobody can
** prepare two file names, or two sets of values, that collide.
*/
#ifndef SSINV_TOOL_ROWHASH_H
#define SSINV_TOOL_ROWHASH_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ssinv_tool {

struct Hash128 {
  uint64_t lo = 0, hi = 0;
  bool operator==(const Hash128 &o) const { return lo == o.lo && hi == o.hi; }
  bool operator!=(const Hash128 &o) const { return !(*this == o); }
};

struct HashKey {
  uint64_t k0 = 0, k1 = 0;
};

/* A key from the kernel's random source; a fixed one only if that fails. */
HashKey hashkey_rand();

/* SipHash-2-4-128 fed in pieces: any split of the same bytes gives the
** same result. lo holds the first eight bytes of the output as a
** little-endian number, hi the last eight. */
class RowHasher {
 public:
  explicit RowHasher(const HashKey &key);
  void bytes(const void *data, size_t n);
  /* A value with its length first, so that the fields of a row cannot
  ** run into each other ("ab","c" is not "a","bc"). */
  void field(std::string_view v);
  Hash128 done();

 private:
  void block(uint64_t m);
  uint64_t v0_, v1_, v2_, v3_;
  uint64_t tail_ = 0; /* bytes not yet a whole word, little-endian */
  size_t count_ = 0;  /* bytes fed so far */
};

}  // namespace ssinv_tool

#endif
