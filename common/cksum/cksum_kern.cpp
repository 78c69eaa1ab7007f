/*
** cksum_kern.cpp: the table of checksum kernels, the CPU feature tests that
** decide which rows this machine can run, and the choice kept per family.
** The choice is made on first use and stored in an atomic, so concurrent
** first calls at worst both make the same choice.
*/
#include "common/cksum/cksum_kern.h"

#include <atomic>

namespace {

enum family { FAM_CRC32, FAM_MD5X };

bool always() { return true; }

#ifdef CKSUM_KERN_X86
/* __builtin_cpu_supports also checks that the OS saves the ymm registers. */
bool cpu_pclmul() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}
bool cpu_vpclmul() {
  __builtin_cpu_init();
  return cpu_pclmul() && __builtin_cpu_supports("avx2") &&
         __builtin_cpu_supports("vpclmulqdq");
}
bool cpu_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#endif

struct row {
  family fam;
  const char *name;
  bool (*have)();
  crc32_kern_fn crc32;
  md5x_kern_fn md5x;
};

// Indexed by cksum_kern_id; a kernel not built here keeps its row, never had.
#ifdef CKSUM_KERN_X86
#define X86_KERN(fn) fn
#define X86_HAVE(fn) fn
#else
#define X86_KERN(fn) nullptr
#define X86_HAVE(fn) nullptr
#endif
constexpr row table[CKSUM_KERN_COUNT] = {
    {FAM_CRC32, "portable", always, crc32_kern_portable, nullptr},
    {FAM_CRC32, "pclmul", X86_HAVE(cpu_pclmul), X86_KERN(crc32_kern_pclmul),
     nullptr},
    {FAM_CRC32, "vpclmul", X86_HAVE(cpu_vpclmul), X86_KERN(crc32_kern_vpclmul),
     nullptr},
    {FAM_MD5X, "portable", always, nullptr, md5x_kern_portable},
    {FAM_MD5X, "avx2", X86_HAVE(cpu_avx2), nullptr, X86_KERN(md5x_kern_avx2)},
};
#undef X86_KERN
#undef X86_HAVE

bool valid(cksum_kern_id id) { return id >= 0 && id < CKSUM_KERN_COUNT; }

cksum_kern_id best(family fam) {
  int pick = -1;
  for (int i = 0; i < CKSUM_KERN_COUNT; i++)
    if (table[i].fam == fam && table[i].have != nullptr && table[i].have())
      pick = i;
  return cksum_kern_id(pick);
}

// -1 until chosen; the family's row otherwise.
std::atomic<int> chosen[2] = {-1, -1};

cksum_kern_id used(family fam) {
  int id = chosen[fam].load(std::memory_order_relaxed);
  if (id < 0) {
    id = best(fam);
    chosen[fam].store(id, std::memory_order_relaxed);
  }
  return cksum_kern_id(id);
}

}  // namespace

crc32_kern_fn crc32_kern() { return table[used(FAM_CRC32)].crc32; }

md5x_kern_fn md5x_kern() { return table[used(FAM_MD5X)].md5x; }

bool cksum_kern_have(cksum_kern_id id) {
  return valid(id) && table[id].have != nullptr && table[id].have();
}

const char *cksum_kern_name(cksum_kern_id id) {
  return valid(id) ? table[id].name : nullptr;
}

cksum_kern_id cksum_kern_used(cksum_kern_id id) {
  return valid(id) ? used(table[id].fam) : id;
}

bool cksum_kern_force(cksum_kern_id id) {
  if (!cksum_kern_have(id)) return false;
  chosen[table[id].fam].store(id, std::memory_order_relaxed);
  return true;
}

void cksum_kern_reset() {
  for (auto &c : chosen) c.store(-1, std::memory_order_relaxed);
}
