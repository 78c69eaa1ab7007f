/*
** checksum_cache.cpp: the checksum cache. Its file is a header (magic, format
** version, entry size, count, the CRC-32 of the whole file with that field
** zeroed, and the index's size) followed by fixed-size entries in the walk
** order of the scan that wrote them and an index of them by a 128-bit hash
** of the path (open addressing; version 2: entries sorted by that hash, no
** index). An entry holds the file's device, inode, size, modification and
** change times in nanoseconds, a moment no later than its status and sums
** were taken, and the sums (quick CRC-32, CRC-32, MD5, SHA-256) with a mark
** of which it holds. The old cache is mapped read-only and shared by every
** thread that looks files up: a lookup first tries the entry after the one
** its cursor last found (a scan of an unchanged tree meets its files in the
** order they were written), then the index. The new one is built in walk
** order on the walker's thread in an anonymous mapping that grows without a
** copy; its index is made when the scan is over, in one pass that also
** drops a file the walk met twice under one path. While the walk keeps the
** old entries in their order, none is copied, and a scan that kept them all
** leaves the old file in place: it is the new cache already. The path hash
** only finds entries: an entry is taken only for the very inode with the
** very status it was made from, so a collision or a wrong index costs a
** read, never a wrong sum. Memory: the old file mapped, and the new table
** of 128 bytes an entry with an index of 16 to 32 bytes an entry. Order:
** the format, the run's state, hashing and texts, reading and trusting the
** old cache, lookup and record, writing, the entry points.
*/
#include "software/ssGen/checksum_cache.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "common/sys/ssrepl.h"
#include "common/sys/sssys.h"
#include "software/ssGen/ssgen_int.h"
#include "common/cksum/cksum_int.h"
#include "ssinv/cksum.h"

namespace {

/* ---- Format ----------------------------------------------------------- */

/* Marks of the sums an entry holds. */
constexpr uint32_t kHeldQ32 = SSGEN_CC_HELD_Q32, kHeldC32 = SSGEN_CC_HELD_C32,
                   kHeldMd5 = SSGEN_CC_HELD_MD5,
                   kHeldSha256 = SSGEN_CC_HELD_SHA256;
constexpr uint32_t kHeldAll = kHeldQ32 | kHeldC32 | kHeldMd5 | kHeldSha256;

/* A change within this long before the sums were taken may share the
** timestamp of a later change, which would then go unseen. Linux cannot be
** asked for a file system's tick; some of the accepted ones keep whole
** seconds, and the kernel stamps from a clock that lags by a tick, so one
** second is not quite enough. */
constexpr int64_t kRacyNs = 2'000'000'000;

using cc_head = ssgen_cc_head;
using cc_entry = ssgen_cc_entry;
using cc_slot = ssgen_cc_slot;

/* Positions in the index are 32-bit, + 1. */
constexpr uint64_t kMostEntries = uint64_t(1) << 31;
constexpr uint32_t kLeastBits = 4; /* the index a multiple of an entry */

/* The index's size for n entries: at most half full. */
uint32_t idx_bits_for(uint64_t n) {
  uint32_t b = kLeastBits;
  while ((uint64_t(1) << b) < 2 * n) b++;
  return b;
}

/* ---- The run's state -------------------------------------------------- */

struct cc_run {
  bool on = false;
  const char *path = nullptr;
  int64_t since = 0;   /* the run's start: before any status it takes */
  void *map = nullptr; /* the old cache file, read-only */
  size_t map_n = 0;
  const cc_entry *old = nullptr;
  size_t old_n = 0;
  const cc_slot *old_idx = nullptr; /* null: sorted by key (version 2) */
  size_t old_mask = 0;
  uint32_t walker_at = 0; /* the walker's own cursor */
  struct stat old_st;     /* the old file as it was mapped */
  /* While true, the new table is the old one's first `same` entries,
  ** not copied yet: a repeat scan of an unchanged tree leaves the old
  ** file as it is. */
  bool lazy = false;
  size_t same = 0;
  cc_entry *tbl = nullptr; /* the new cache, in walk order */
  size_t n = 0, cap = 0;
  cc_slot *idx = nullptr; /* its index, made at the end */
  size_t idx_n = 0;
  bool lost = false; /* the new table could not grow: nothing is written */
};

cc_run run;

constexpr size_t kPage = 4096;
size_t pages(size_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }

void cc_free() {
  if (run.map) ss_sys.munmap(run.map, run.map_n);
  if (run.tbl) ss_sys.munmap(run.tbl, pages(run.cap * sizeof(cc_entry)));
  if (run.idx) ss_sys.munmap(run.idx, pages(run.idx_n * sizeof(cc_slot)));
  run = cc_run{};
}

/* ---- Hashing, times and texts ----------------------------------------- */

uint64_t rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

uint64_t mix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

void mix_word(uint64_t &a, uint64_t &b, uint64_t w) {
  a = rotl((a ^ w) * 0x9E3779B97F4A7C15ull, 31);
  b = rotl((b + w) * 0xC2B2AE3D27D4EB4Full, 29) ^ a;
}

/* Two lanes over 8-byte words, then a finaliser each: a cheap 128-bit
** hash; its quality only spreads the keys (see the top of the file). */
void path_hash(const char *p, size_t n, uint64_t *h0, uint64_t *h1) {
  uint64_t a = 0x243F6A8885A308D3ull ^ n, b = 0x13198A2E03707344ull + n;
  size_t i = 0;
  uint64_t w;
  for (; i + 8 <= n; i += 8) {
    memcpy(&w, p + i, 8);
    mix_word(a, b, w);
  }
  w = 0;
  memcpy(&w, p + i, n - i);
  mix_word(a, b, w);
  *h0 = mix64(a ^ rotl(b, 17));
  *h1 = mix64(b + a);
}

/* A time in ns, false when it does not fit: such a file is not cached. */
bool ns_of(const struct timespec &ts, int64_t *out) {
  return !__builtin_mul_overflow(int64_t(ts.tv_sec), int64_t(1000000000),
                                 out) &&
         !__builtin_add_overflow(*out, int64_t(ts.tv_nsec), out);
}

int64_t now_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

/* The entry's key and status for a file; false when a time does not fit. */
bool entry_of(const char *path, size_t plen, const struct stat *st,
              cc_entry *e) {
  memset(e, 0, sizeof *e);
  path_hash(path, plen, &e->h0, &e->h1);
  e->dev = uint64_t(st->st_dev);
  e->ino = uint64_t(st->st_ino);
  e->size = int64_t(st->st_size);
  return ns_of(st->st_mtim, &e->mtime) && ns_of(st->st_ctim, &e->ctime);
}

uint32_t held_of(uint32_t flags) {
  return ((flags & SSGEN_FLAG_Q32) ? kHeldQ32 : 0) |
         ((flags & SSGEN_FLAG_C32) ? kHeldC32 : 0) |
         ((flags & SSGEN_FLAG_MD5) ? kHeldMd5 : 0) |
         ((flags & SSGEN_FLAG_SHA256) ? kHeldSha256 : 0);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

/* Exactly 2 * n lower-case hex digits, as the checksum engines write
** them, so that the text rebuilt from the bytes is the same. */
bool hex_bytes(const char *t, unsigned char *out, size_t n) {
  for (size_t i = 0; i < n; i++) {
    int hi = hex_digit(t[2 * i]), lo = hi < 0 ? -1 : hex_digit(t[2 * i + 1]);
    if (lo < 0) return false;
    out[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return t[2 * n] == '\0';
}

bool hex_word(const char *t, uint32_t *out) {
  unsigned char b[4];
  if (!hex_bytes(t, b, 4)) return false;
  *out =
      uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  return true;
}

/* The sums of rec that want asks for into e; false unless all are there. */
bool sums_in(uint32_t want, const ssgen_file_cksm *rec, cc_entry *e) {
  if ((want & kHeldQ32) && !hex_word(rec->q32, &e->q32)) return false;
  if ((want & kHeldC32) && !hex_word(rec->c32, &e->c32)) return false;
  if ((want & kHeldMd5) && !hex_bytes(rec->md5, e->md5, 16)) return false;
  if ((want & kHeldSha256) && !hex_bytes(rec->sha256, e->sha256, 32))
    return false;
  e->held = want;
  return true;
}

void sums_out(uint32_t want, const cc_entry &e, ssgen_file_cksm *rec) {
  if (want & kHeldQ32) crc32_tostr(rec->q32, &e.q32);
  if (want & kHeldC32) crc32_tostr(rec->c32, &e.c32);
  if (want & kHeldMd5) md5_tostr(rec->md5, e.md5);
  if (want & kHeldSha256) sha256_tostr(rec->sha256, e.sha256);
}

bool key_less(const cc_entry &a, const cc_entry &b) {
  return a.h0 != b.h0 ? a.h0 < b.h0 : a.h1 < b.h1;
}

bool same_key(const cc_entry &a, const cc_entry &b) {
  return a.h0 == b.h0 && a.h1 == b.h1;
}

bool same_file(const cc_entry &a, const cc_entry &b) {
  return same_key(a, b) && a.dev == b.dev && a.ino == b.ino;
}

uint32_t tag_of(const cc_entry &e) { return uint32_t(e.h0 >> 32); }

/* ---- Reading and trusting the old cache ------------------------------- */

}  // namespace

namespace {

void crc_more(crc32_ctx &ctx, const void *body, size_t bytes) {
  const unsigned char *p = static_cast<const unsigned char *>(body);
  for (size_t left = bytes; left > 0;) {
    uint32_t k = uint32_t(std::min<size_t>(left, 1u << 30));
    crc32_update(&ctx, p, k);
    p += k;
    left -= k;
  }
}

crc32_ctx crc_of_head(const cc_head &h) {
  cc_head z = h;
  z.sum = 0;
  crc32_ctx ctx;
  crc32_init(&ctx);
  crc32_update(&ctx, reinterpret_cast<const unsigned char *>(&z), sizeof z);
  return ctx;
}

uint32_t crc_end(crc32_ctx &ctx) {
  uint32_t sum;
  crc32_final(&ctx, &sum);
  return sum;
}

}  // namespace

uint32_t ssgen_ccache_sum(const ssgen_cc_head &h, const void *body,
                          size_t bytes) {
  crc32_ctx ctx = crc_of_head(h);
  crc_more(ctx, body, bytes);
  return crc_end(ctx);
}

namespace {

bool helds_known(const cc_entry *e, size_t n) {
  for (size_t i = 0; i < n; i++)
    if ((e[i].held & ~kHeldAll) != 0) return false;
  return true;
}

/* Sorted by key: what version 2 wrote. */
bool sorted(const cc_entry *e, size_t n) {
  for (size_t i = 1; i < n; i++)
    if (key_less(e[i], e[i - 1])) return false;
  return true;
}

/* Every entry in the index once at most and none outside: what this
** module writes. Whether a slot's entry belongs there is not checked (it
** would cost a random read for each): a wrong slot only misses. */
bool index_sound(const cc_slot *x, size_t slots, size_t n) {
  size_t used = 0;
  for (size_t i = 0; i < slots; i++) {
    if (x[i].at == 0) continue;
    if (x[i].at > n) return false;
    used++;
  }
  return used == n;
}

/* The entries and index bytes a version 3 header of a file of size
** bytes says it has; false unless they make up the file exactly. */
bool v3_sized(const cc_head &h, size_t size) {
  if (h.count >= kMostEntries || h.idx_bits < idx_bits_for(h.count) ||
      h.idx_bits > idx_bits_for(kMostEntries))
    return false;
  const uint64_t body = h.count * sizeof(cc_entry) +
                        (uint64_t(1) << h.idx_bits) * sizeof(cc_slot);
  return body == size - sizeof h;
}

/* The mapped file's state: whether its contents can be used. */
int map_judge(const void *map, size_t size) {
  const cc_head &h = *static_cast<const cc_head *>(map);
  if (memcmp(h.magic, SSGEN_CC_MAGIC, sizeof h.magic) != 0)
    return SSINV_CACHE_DAMAGED;
  if (h.version != SSGEN_CC_VERSION && h.version != SSGEN_CC_SORTED)
    return SSINV_CACHE_VERSION;
  const bool v2 = h.version == SSGEN_CC_SORTED;
  if (h.entry_size != sizeof(cc_entry) ||
      !(v2 ? h.count == (size - sizeof h) / sizeof(cc_entry)
           : v3_sized(h, size)))
    return SSINV_CACHE_DAMAGED;
  const cc_entry *e = reinterpret_cast<const cc_entry *>(&h + 1);
  if (ssgen_ccache_sum(h, e, size - sizeof h) != h.sum ||
      !helds_known(e, h.count))
    return SSINV_CACHE_DAMAGED;
  const bool sound =
      v2 ? sorted(e, h.count)
         : index_sound(reinterpret_cast<const cc_slot *>(e + h.count),
                       size_t(1) << h.idx_bits, h.count);
  return sound ? SSINV_CACHE_USED : SSINV_CACHE_DAMAGED;
}

/* The open file's state before anything in it is read. */
int file_judge(int fd, struct stat *st) {
  if (ss_sys.fstat(fd, st) != 0) return SSINV_CACHE_UNREADABLE;
  if (!S_ISREG(st->st_mode)) return SSINV_CACHE_NOT_REGULAR;
  if (st->st_uid != geteuid()) return SSINV_CACHE_NOT_OWNED;
  if (st->st_mode & (S_IWGRP | S_IWOTH)) return SSINV_CACHE_WRITABLE;
  size_t size = size_t(st->st_size);
  if (size < sizeof(cc_head) || (size - sizeof(cc_head)) % sizeof(cc_entry))
    return SSINV_CACHE_DAMAGED;
  return SSINV_CACHE_USED;
}

int open_failure(int err) {
  if (err == ENOENT) return SSINV_CACHE_ABSENT;
  if (err == ELOOP) return SSINV_CACHE_NOT_REGULAR;
  return SSINV_CACHE_UNREADABLE;
}

/* Maps the file at path when it can be trusted; returns its state. Only
** a regular file is opened, never through a link and never waiting on a
** pipe put in its place. */
int cc_read(const char *path) {
  struct stat st;
  if (ss_sys.fstatat(AT_FDCWD, path, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return open_failure(errno);
  if (!S_ISREG(st.st_mode)) return SSINV_CACHE_NOT_REGULAR;
  int fd = ss_sys.open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return open_failure(errno);
  int state = file_judge(fd, &st);
  void *map = MAP_FAILED;
  if (state == SSINV_CACHE_USED)
    map =
        ss_sys.mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  ss_sys.close(fd);
  if (state != SSINV_CACHE_USED) return state;
  if (map == MAP_FAILED) return SSINV_CACHE_UNREADABLE;
  run.map = map;
  run.map_n = size_t(st.st_size);
  /* Read through once for the checksum. Advice only: a refusal changes
  ** nothing. */
  madvise(map, run.map_n, MADV_SEQUENTIAL);
  state = map_judge(map, run.map_n);
  if (state != SSINV_CACHE_USED) return state;
  const cc_head &h = *static_cast<const cc_head *>(map);
  run.old = reinterpret_cast<const cc_entry *>(&h + 1);
  run.old_n = size_t(h.count);
  if (h.version == SSGEN_CC_SORTED) {
    madvise(map, run.map_n, MADV_RANDOM);  // searched by key
  } else {
    madvise(map, run.map_n, MADV_NORMAL);
    run.old_idx = reinterpret_cast<const cc_slot *>(run.old + run.old_n);
    run.old_mask = (size_t(1) << h.idx_bits) - 1;
    /* Only a file as this build writes it can stand for the new one. */
    run.lazy = h.idx_bits == idx_bits_for(run.old_n);
    run.old_st = st;
  }
  return state;
}

/* ---- Lookup and record ------------------------------------------------ */

/* The new table gets room for about as many files as the old one held,
** and grows by half without copying when the tree has grown. */
bool tbl_room() {
  if (run.lost) return false;
  if (run.n < run.cap) return true;
  size_t cap =
      run.cap ? run.cap + run.cap / 2 : run.old_n + run.old_n / 8 + 4096;
  size_t was = pages(run.cap * sizeof(cc_entry)),
         want = pages(cap * sizeof(cc_entry));
  void *p = run.tbl ? ss_sys.mremap(run.tbl, was, want, MREMAP_MAYMOVE)
                    : ss_sys.mmap(nullptr, want, PROT_READ | PROT_WRITE,
                                  MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    /* The next cache would lack these files: none is written. */
    if (run.tbl) ss_sys.munmap(run.tbl, was);
    run.tbl = nullptr;
    run.n = run.cap = 0;
    run.lost = true;
    return false;
  }
  run.tbl = static_cast<cc_entry *>(p);
  run.cap = want / sizeof(cc_entry);
  return true;
}

void tbl_add(const cc_entry &e) {
  if (tbl_room()) run.tbl[run.n++] = e;
}

/* The new table differs from the old one's start from here on: the
** entries it shares with it are copied into it. */
void tbl_own() {
  if (!run.lazy) return;
  run.lazy = false;
  if (run.same == 0 || !tbl_room()) return;
  memcpy(run.tbl, run.old, run.same * sizeof(cc_entry));
  run.n = run.same;
}

/* Whether the walk kept the old table whole, in its order, and the old
** file is still the one mapped: it then is the new cache already. */
bool old_stands() {
  struct stat st;
  return run.lazy && run.same == run.old_n &&
         ss_sys.fstatat(AT_FDCWD, run.path, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         ssgen_cksm_same(&st, &run.old_st);
}

/* The first old entry not below cur's key. The keys are spread evenly, so
** the search starts where the key's value puts it and widens from there:
** a few neighbouring cache lines instead of a binary search's leaps
** across the whole table. */
const cc_entry *key_first(const cc_entry &cur) {
  const size_t n = run.old_n;
  size_t at = size_t((unsigned __int128)cur.h0 * n >> 64), lo = at, hi = at;
  for (size_t step = 8; lo > 0 && !key_less(run.old[lo - 1], cur); step *= 2)
    lo = lo > step ? lo - step : 0;
  for (size_t step = 8; hi < n && key_less(run.old[hi], cur); step *= 2)
    hi = std::min(n, hi + step);
  return std::lower_bound(run.old + lo, run.old + hi, cur, key_less);
}

/* The old entry of this very inode under this path's key in a sorted
** cache, or null; *why says what refuses the file otherwise. */
const cc_entry *sorted_find(const cc_entry &cur, ssgen_stat_id *why) {
  const cc_entry *end = run.old + run.old_n;
  const cc_entry *e = key_first(cur);
  *why = SSGEN_ST_CACHE_MISSING;
  for (; e != end && same_key(*e, cur); e++) {
    *why = SSGEN_ST_CACHE_STALE;
    if (e->dev == cur.dev && e->ino == cur.ino) return e;
  }
  return nullptr;
}

/* The same through the index; *seen is set to an entry under the key. */
const cc_entry *index_find(const cc_entry &cur, const cc_entry **seen) {
  const uint32_t tag = tag_of(cur);
  size_t i = size_t(cur.h0) & run.old_mask;
  for (unsigned k = 0; k < SSGEN_CC_PROBES; k++, i = (i + 1) & run.old_mask) {
    const cc_slot x = run.old_idx[i];
    if (x.at == 0) break;
    if (x.tag != tag) continue;
    const cc_entry *e = run.old + (x.at - 1);
    if (!same_key(*e, cur)) continue;
    *seen = e;
    if (e->dev == cur.dev && e->ino == cur.ino) return e;
  }
  return nullptr;
}

/* The old entry of this very inode under this path's key, or null; *why
** says what refuses the file otherwise. The entry at *at is tried first;
** *at moves past an entry found under the key. */
const cc_entry *old_find(const cc_entry &cur, uint32_t *at,
                         ssgen_stat_id *why) {
  if (run.old_idx == nullptr) return sorted_find(cur, why);
  const cc_entry *seen = nullptr, *e = nullptr;
  if (*at < run.old_n && same_file(run.old[*at], cur))
    seen = e = run.old + *at;
  else
    e = index_find(cur, &seen);
  *why = seen ? SSGEN_ST_CACHE_STALE : SSGEN_ST_CACHE_MISSING;
  if (seen) *at = uint32_t(seen - run.old) + 1;
  return e;
}

/* Whether a file last changed at mtime and ctime was changed long enough
** before taken for its sums to stand for it later. */
bool calm(int64_t mtime, int64_t ctime, int64_t taken) {
  int64_t before;
  return !__builtin_sub_overflow(taken, kRacyNs, &before) && mtime <= before &&
         ctime <= before;
}

/* Why the old entry cannot stand for the file now, or SSGEN_ST_COUNT. */
ssgen_stat_id old_refusal(const cc_entry &e, const cc_entry &cur,
                          uint32_t want) {
  if (e.size != cur.size || e.mtime != cur.mtime || e.ctime != cur.ctime)
    return SSGEN_ST_CACHE_STALE;
  if (!calm(e.mtime, e.ctime, e.taken)) return SSGEN_ST_CACHE_RACY;
  if ((e.held & want) != want) return SSGEN_ST_CACHE_LACKING;
  return SSGEN_ST_COUNT;
}

/* ---- Writing ---------------------------------------------------------- */

/* Where e goes in the index x (mask + 1 slots): the free slot, or null
** when it is there already (the walk met the file twice under one path)
** or lies too far from its own (dropped: read again next time). */
cc_slot *idx_place(cc_slot *x, size_t mask, const cc_entry &e) {
  const uint32_t tag = tag_of(e);
  size_t i = size_t(e.h0) & mask;
  for (unsigned k = 0; k < SSGEN_CC_PROBES; k++, i = (i + 1) & mask) {
    if (x[i].at == 0) return &x[i];
    if (x[i].tag == tag && same_file(run.tbl[x[i].at - 1], e)) return nullptr;
  }
  return nullptr;
}

/* The index of the new table, which keeps the first entry of each file
** in walk order; false when out of memory. */
bool idx_make(uint32_t bits) {
  if (run.n >= kMostEntries) return false;
  const size_t slots = size_t(1) << bits, mask = slots - 1;
  void *p = ss_sys.mmap(nullptr, pages(slots * sizeof(cc_slot)),
                        PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                        -1, 0);
  if (p == MAP_FAILED) return false;
  run.idx = static_cast<cc_slot *>(p);
  run.idx_n = slots;
  size_t k = 0;
  for (size_t i = 0; i < run.n; i++) {
    cc_slot *x = idx_place(run.idx, mask, run.tbl[i]);
    if (x == nullptr) continue;
    if (k != i) run.tbl[k] = run.tbl[i];
    *x = cc_slot{tag_of(run.tbl[k]), uint32_t(++k)};
  }
  run.n = k;
  return true;
}

cc_head head_of(uint32_t bits) {
  cc_head h{};
  memcpy(h.magic, SSGEN_CC_MAGIC, sizeof h.magic);
  h.version = SSGEN_CC_VERSION;
  h.entry_size = sizeof(cc_entry);
  h.count = run.n;
  h.idx_bits = bits;
  crc32_ctx ctx = crc_of_head(h);
  crc_more(ctx, run.tbl, run.n * sizeof(cc_entry));
  crc_more(ctx, run.idx, run.idx_n * sizeof(cc_slot));
  h.sum = crc_end(ctx);
  return h;
}

/* Header and entries into the new file, then on disk; fd is consumed. */
int tmp_fill(int fd, const cc_head &h) {
  FILE *fp = ss_sys.fdopen(fd, "w");
  if (fp == nullptr) {
    ss_sys.close(fd);
    return 1;
  }
  bool ok =
      fwrite(&h, sizeof h, 1, fp) == 1 &&
      (run.n == 0 || fwrite(run.tbl, sizeof(cc_entry), run.n, fp) == run.n) &&
      fwrite(run.idx, sizeof(cc_slot), run.idx_n, fp) == run.idx_n;
  ok = ok && ss_sys.fflush(fp) == 0 && !ferror(fp) && ss_sys.fsync(fd) == 0;
  return (ss_sys.fclose(fp) == 0 && ok) ? 0 : 1;
}

/* The new cache as a new file beside the old one's name, put in place. */
int cc_write(const cc_head &h) {
  char dir[PATH_MAX];
  const char *base;
  if (!ss_name_split(run.path, dir, &base)) return 1;
  int dirfd = ss_repl_dir(dir);
  if (dirfd < 0) return 1;
  struct stat st;
  char tmp[NAME_MAX + 1];
  int rc = 1, fd = -1;
  if (ss_final_state(dirfd, base, &st) >= 0 &&
      (fd = ss_tmp_create(dirfd, base, tmp, &st)) >= 0) {
    ss_file_id made = ss_id_of(st);
    rc = tmp_fill(fd, h) != 0 || ss_tmp_place(dirfd, tmp, base) != 0;
    if (rc != 0) ss_unlink_reg(dirfd, tmp, &made);
  }
  ss_sys.close(dirfd);
  return rc;
}

/* The new table, its index and file, in place of the old cache; false
** when any of them could not be made. */
bool cc_save() {
  tbl_own();
  /* The old cache is done with: its memory goes before the index's comes. */
  if (run.map) ss_sys.munmap(run.map, run.map_n);
  run.map = nullptr;
  run.old = nullptr;
  run.old_idx = nullptr;
  const uint32_t bits = idx_bits_for(run.n);
  return !run.lost && idx_make(bits) && cc_write(head_of(bits)) == 0;
}

}  // namespace

/* ---- Entry points ----------------------------------------------------- */

/* The file scan calls init and rstr on the caller's thread, outside its
** walks, with its run current. */
void ssgen_ccache_init(const char *path, uint32_t flags) {
  ssinv_run_context &rc = ssinv_run_cur();
  cc_free();
  ssgen_stat_set(rc, SSGEN_ST_CACHE_IN_STATE, SSINV_CACHE_UNUSED);
  ssgen_stat_set(rc, SSGEN_ST_CACHE_OUT_ROWS, 0);
  ssgen_stat_set(rc, SSGEN_ST_CACHE_OUT_FATE, SSINV_REPORT_UNTOUCHED);
  if (path == nullptr || held_of(flags) == 0) return;
  run.on = true;
  run.path = path;
  run.since = now_ns();
  int state = cc_read(path);
  if (state != SSINV_CACHE_USED && run.map) {
    ss_sys.munmap(run.map, run.map_n);
    run.map = nullptr;
    run.map_n = 0;
  }
  ssgen_stat_set(rc, SSGEN_ST_CACHE_IN_STATE, uint64_t(state));
}

bool ssgen_ccache_on() { return run.on; }

bool ssgen_ccache_has_old() { return run.old != nullptr; }

void ssgen_ccache_key(const char *path, size_t plen, uint64_t *h0,
                      uint64_t *h1) {
  path_hash(path, plen, h0, h1);
}

int64_t ssgen_ccache_now() { return now_ns(); }

bool ssgen_ccache_calm(const struct stat *st, int64_t taken) {
  int64_t mtime, ctime;
  return ns_of(st->st_mtim, &mtime) && ns_of(st->st_ctim, &ctime) &&
         calm(mtime, ctime, taken);
}

const ssgen_cc_entry *ssgen_ccache_look(const ssinv_run_context &rc,
                                        uint32_t flags, const char *path,
                                        size_t plen, const struct stat *st,
                                        uint32_t *at, ssgen_file_cksm *rec,
                                        ssgen_stat_id *why) {
  *why = SSGEN_ST_COUNT;
  if (!run.on) return nullptr;
  /* Such a file gets no whole-file sums when it is read, so none from
  ** here either. */
  if ((flags & (SSGEN_FLAG_C32 | SSGEN_FLAG_MD5 | SSGEN_FLAG_SHA256)) &&
      uint64_t(st->st_size) > rc.cksm_limit)
    return nullptr;
  cc_entry cur;
  *why = SSGEN_ST_CACHE_MISSING;
  const cc_entry *e =
      entry_of(path, plen, st, &cur) ? old_find(cur, at, why) : nullptr;
  const uint32_t want = held_of(flags);
  if (e != nullptr) *why = old_refusal(*e, cur, want);
  if (*why != SSGEN_ST_COUNT) return nullptr;
  if (rec != nullptr) sums_out(want, *e, rec);
  *why = SSGEN_ST_CACHE_HITS;
  return e;
}

const ssgen_cc_entry *ssgen_ccache_find(ssinv_run_context &rc, uint32_t flags,
                                        const char *path, size_t plen,
                                        const struct stat *st,
                                        ssgen_file_cksm *rec) {
  ssgen_stat_id why;
  const cc_entry *e =
      ssgen_ccache_look(rc, flags, path, plen, st, &run.walker_at, rec, &why);
  if (why != SSGEN_ST_COUNT) ssgen_stat_add(rc, why);
  return e;
}

void ssgen_ccache_keep(uint32_t flags, const ssgen_cc_entry *e) {
  if (!run.on || run.lost) return;
  const uint32_t held = held_of(flags);
  if (run.lazy && e == run.old + run.same && e->held == held) {
    run.same++;
    return;
  }
  tbl_own();
  cc_entry keep = *e;
  keep.held = held;
  tbl_add(keep);
}

void ssgen_ccache_note(uint32_t flags, const char *path, size_t plen,
                       const struct stat *st, const ssgen_file_cksm *rec) {
  if (!run.on || run.lost) return;
  cc_entry e;
  if (!entry_of(path, plen, st, &e) || !sums_in(held_of(flags), rec, &e))
    return;
  e.taken = run.since;
  tbl_own();
  tbl_add(e);
}

void ssgen_ccache_rstr() {
  if (!run.on) return;
  ssinv_run_context &rc = ssinv_run_cur();
  size_t rows = run.same;
  bool written = old_stands();
  if (!written) {
    written = cc_save();
    rows = run.n;
  }
  if (written) ssgen_stat_set(rc, SSGEN_ST_CACHE_OUT_ROWS, rows);
  ssgen_stat_set(rc, SSGEN_ST_CACHE_OUT_FATE,
                 written ? SSINV_REPORT_WRITTEN : SSINV_REPORT_NOT_CREATED);
  cc_free();
}

void ssgen_ccache_abrt() { cc_free(); }
