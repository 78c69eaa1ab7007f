/*
** cksum_kern.cpp: the table of checksum kernels, the CPU feature tests that
** decide which rows this machine can run, and the choice kept per family.
** The choice is made on first use and stored in an atomic, so concurrent
** first calls at worst both make the same choice.
*/
#include "common/cksum/cksum_kern.h"

#include <atomic>

#ifdef CKSUM_KERN_X86
#include <cpuid.h>
#endif

namespace {

enum family { FAM_CRC32, FAM_MD5X, FAM_SHA256, FAM_SHA256X, FAM_COUNT };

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
/* The zmm form of VPCLMULQDQ needs AVX-512F besides. */
bool cpu_vpclmul512() {
  __builtin_cpu_init();
  return cpu_vpclmul() && __builtin_cpu_supports("avx512f");
}
bool cpu_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
bool cpu_bmi2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("bmi2");
}
bool cpu_avx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
}
/* SHA-NI is CPUID leaf 7's EBX bit 29; it works on xmm registers, which
** every x86-64 OS saves. The kernel's shuffles need SSSE3 and SSE4.1. */
bool cpu_shani() {
  unsigned a, b, c, d;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d) || !(b >> 29 & 1)) return false;
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
}
#endif

struct row {
  family fam;
  const char *name;
  bool (*have)();
  crc32_kern_fn crc32 = nullptr;
  md5x_kern_fn md5x = nullptr;
  sha256_kern_fn sha256 = nullptr;
  sha256x_kern_fn sha256x = nullptr;
};

constexpr row crc32_row(const char *name, bool (*have)(), crc32_kern_fn fn) {
  row r{FAM_CRC32, name, have};
  r.crc32 = fn;
  return r;
}
constexpr row md5x_row(const char *name, bool (*have)(), md5x_kern_fn fn) {
  row r{FAM_MD5X, name, have};
  r.md5x = fn;
  return r;
}
constexpr row sha256_row(const char *name, bool (*have)(), sha256_kern_fn fn) {
  row r{FAM_SHA256, name, have};
  r.sha256 = fn;
  return r;
}
constexpr row sha256x_row(const char *name, bool (*have)(),
                          sha256x_kern_fn fn) {
  row r{FAM_SHA256X, name, have};
  r.sha256x = fn;
  return r;
}

// Indexed by cksum_kern_id; a kernel not built here keeps its row, never had.
#ifdef CKSUM_KERN_X86
#define X86_KERN(fn) fn
#define X86_HAVE(fn) fn
#else
#define X86_KERN(fn) nullptr
#define X86_HAVE(fn) nullptr
#endif
constexpr row table[CKSUM_KERN_COUNT] = {
    crc32_row("portable", always, crc32_kern_portable),
    crc32_row("pclmul", X86_HAVE(cpu_pclmul), X86_KERN(crc32_kern_pclmul)),
    crc32_row("vpclmul", X86_HAVE(cpu_vpclmul), X86_KERN(crc32_kern_vpclmul)),
    crc32_row("vpclmul512", X86_HAVE(cpu_vpclmul512),
              X86_KERN(crc32_kern_vpclmul512)),
    md5x_row("portable", always, md5x_kern_portable),
    md5x_row("avx2", X86_HAVE(cpu_avx2), X86_KERN(md5x_kern_avx2)),
    md5x_row("avx512", X86_HAVE(cpu_avx512), X86_KERN(md5x_kern_avx512)),
    sha256_row("portable", always, sha256_kern_portable),
    sha256_row("bmi2", X86_HAVE(cpu_bmi2), X86_KERN(sha256_kern_bmi2)),
    sha256_row("shani", X86_HAVE(cpu_shani), X86_KERN(sha256_kern_shani)),
    sha256x_row("portable", always, sha256x_kern_portable),
    sha256x_row("avx2", X86_HAVE(cpu_avx2), X86_KERN(sha256x_kern_avx2)),
    sha256x_row("avx512", X86_HAVE(cpu_avx512), X86_KERN(sha256x_kern_avx512)),
    sha256x_row("shani", X86_HAVE(cpu_shani), X86_KERN(sha256x_kern_shani)),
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
std::atomic<int> chosen[FAM_COUNT] = {-1, -1, -1, -1};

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

sha256_kern_fn sha256_kern() { return table[used(FAM_SHA256)].sha256; }

sha256x_kern_fn sha256x_kern() { return table[used(FAM_SHA256X)].sha256x; }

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
