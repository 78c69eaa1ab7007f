/*
** ssfrec.cpp: the values and rows of one file of the file scan. First the
** record values (size text, the three identifiers as MD5 over UTF-8 forms,
** the time texts and the permission text, with the set-id and sticky bits
** when the run asks for them), then the per-file output that the walker
** calls back for every file: it decides from the run's filter names,
** signature keys and header keys which reports get a row, and hands the
** rows to the report writer; a file the run's facts name ("Facts In") is
** reported with their mode, owners and times. With workers, the worker
** that read a file makes the costly values (the file identifier and the
** local times) and the walker writes their texts.
*/
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <array>
#include <atomic>

#include "software/ssInv/ssffact.h"
#include "software/ssInv/ssfchk_int.h"
#include "software/ssInv/ssfil_int.h"
#include "ssinv/cksum.h"
#include "ssinv/ssconf.h"
#include "ssinv/ssio.h"
#include "ucx/ucx.h"

namespace {

constexpr int kMd5 = 1;
constexpr size_t kTimeCap = 27;
constexpr const char kTimeFmt[] = "%Y-%m-%d-%H.%M.%S.000000";
/* The MD5 of the empty message: the key of empty header data. */
constexpr const char kEmptyMd5[] = "d41d8cd98f00b204e9800998ecf8427e";

/* One UTF-8 form in a buffer of three bytes per source byte plus one. The
** empty text (every header text here) is empty in any code set, and the
** conversion is not worth a call per file. */
template <size_t N>
struct Utf8 {
  std::array<char, 3 * N + 1> buf;
  uint32_t len = 0;
  explicit Utf8(const char *src) {
    if (src[0] != '\0')
      len = static_cast<uint32_t>(
          ucx_to_utf8(nullptr, src, -1, buf.data(), buf.size()));
  }
};

char *put2(char *p, int v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
  return p + 2;
}

/* What strftime writes for kTimeFmt, for four-digit years; three times per
** file, strftime's generality shows in a scan's profile. */
void time_text(char *out, const struct tm &tm) {
  int year = tm.tm_year + 1900;
  char *p = put2(put2(out, year / 100), year % 100);
  *p++ = '-';
  p = put2(p, tm.tm_mon + 1);
  *p++ = '-';
  p = put2(p, tm.tm_mday);
  *p++ = '-';
  p = put2(p, tm.tm_hour);
  *p++ = '.';
  p = put2(p, tm.tm_min);
  *p++ = '.';
  p = put2(p, tm.tm_sec);
  memcpy(p, ".000000", 8);
}

/* A local time, as much of it as its text needs: localtime_r's part, which
** a worker takes, kept apart from the text, which the walker writes. ok is
** false when localtime cannot convert the time. */
struct stamp {
  int32_t year; /* as tm_year */
  uint8_t mon, mday, hour, min, sec;
  bool ok;
};

stamp stamp_of(time_t t) {
  struct tm tm;
  if (localtime_r(&t, &tm) == nullptr) return stamp{};
  return {tm.tm_year,
          static_cast<uint8_t>(tm.tm_mon),
          static_cast<uint8_t>(tm.tm_mday),
          static_cast<uint8_t>(tm.tm_hour),
          static_cast<uint8_t>(tm.tm_min),
          static_cast<uint8_t>(tm.tm_sec),
          true};
}

/* A time localtime could not convert, or whose text would not fit, leaves
** its text empty. */
void stamp_text(char *out, const stamp &s) {
  out[0] = '\0';
  if (!s.ok) return;
  struct tm tm = {};
  tm.tm_year = s.year;
  tm.tm_mon = s.mon;
  tm.tm_mday = s.mday;
  tm.tm_hour = s.hour;
  tm.tm_min = s.min;
  tm.tm_sec = s.sec;
  int year = tm.tm_year + 1900;
  if (year >= 1000 && year <= 9999)
    time_text(out, tm);
  else if (strftime(out, kTimeCap, kTimeFmt, &tm) == 0)
    out[0] = '\0';
}

void time_calc(char *out, time_t t) { stamp_text(out, stamp_of(t)); }

/* Through the run's cache where one runs; slot is the time's column. */
void time_calc_run(char *out, time_t t, int slot) {
  if (fg == nullptr) return time_calc(out, t);
  auto &c = fg->rec.times[slot];
  if (!c.valid || c.t != t) {
    time_calc(c.text, t);
    c.t = t;
    c.valid = true;
  }
  memcpy(out, c.text, kTimeCap);
}

}  // namespace

/* The MD5 of the directory's UTF-8 form, once per directory in a run. */
int ssinv_path_id_calc(char *out, const char *dir) {
  size_t dlen = strlen(dir);
  ssinv_rec_cache *c = fg != nullptr ? &fg->rec : nullptr;
  if (c != nullptr && c->dlen == dlen && memcmp(c->dir, dir, dlen) == 0) {
    memcpy(out, c->path_id, 33);
    return 0;
  }
  Utf8<1024> u_dir(dir);
  if (cksum_mem_simple(kMd5, out, u_dir.buf.data(), u_dir.len) == nullptr)
    return 1;
  if (c != nullptr && dlen < sizeof c->dir) {
    memcpy(c->dir, dir, dlen);
    c->dlen = static_cast<uint32_t>(dlen);
    memcpy(c->path_id, out, 33);
  }
  return 0;
}

namespace {

/* The status size is 64-bit here: up to 20 digits and the terminator. */
void size_calc(char *out, uint64_t v) {
  char tmp[20];
  int n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (int i = 0; i < n; i++) out[i] = tmp[n - 1 - i];
  out[n] = '\0';
}

/* With "Mode Bits", ls -l's letters: the set-user-id, set-group-id and
** sticky bits take the execute places of owner, group and other, lower
** case over an execute bit, upper case without one. */
void perm_calc(char *out, mode_t mode, bool special) {
  static constexpr char kLetters[] = "rwxrwxrwx";
  for (int i = 0; i < 9; i++)
    out[i] = (mode & (0400u >> i)) ? kLetters[i] : '-';
  out[9] = '\0';
  if (!special) return;
  static constexpr struct {
    mode_t bit;
    int at;
    char with_x, without_x;
  } kSpecial[] = {
      {S_ISUID, 2, 's', 'S'}, {S_ISGID, 5, 's', 'S'}, {S_ISVTX, 8, 't', 'T'}};
  for (const auto &b : kSpecial)
    if (mode & b.bit) out[b.at] = out[b.at] == 'x' ? b.with_x : b.without_x;
}

/* The entry of a sorted table equal to text, or null. */
char **tbl_find(const ssarr_array &a, const char *text) {
  if (a.cnt == 0) return nullptr;
  return static_cast<char **>(
      bsearch(&text, a.tbl, a.cnt, sizeof(char *), ssinv_pstrcmp));
}

/* Records a header key; 1 when the table cannot grow. */
int hkey_add(const char *key) {
  if (_ssarr_array_grow(&fg->hkey, 1, 33) == nullptr) return 1;
  memcpy(fg->hkey.tbl[fg->hkey.cnt - 1], key, 33);
  qsort(fg->hkey.tbl, fg->hkey.cnt, sizeof(char *), ssinv_pstrcmp);
  return 0;
}

/* The filter list decides the file-list row (first mask). */
uint32_t fnam_mask(const char *name) {
  if (!(fg->dat & SSIO_DAT_BASIC) || !(fg->opt & SSIO_OPT_FILTER)) return 0;
  bool found = tbl_find(fg->fnam, name) != nullptr;
  bool excl = (fg->opt & SSIO_OPT_FILTER_EXCLUDE) != 0;
  return found == excl ? SSIO_DAT_BASIC : 0;
}

/* Signature keys: clears the signature row in the first mask when the key
** is not listed, in the second when its seen flag was already set. */
void skey_mask(const char *file_id, uint32_t *m1, uint32_t *m2) {
  char **hit =
      (fg->dat & SSIO_DAT_MATCH) ? tbl_find(fg->skey, file_id) : nullptr;
  if (hit == nullptr) {
    *m1 &= ~SSIO_DAT_MATCH;
    return;
  }
  char *slot = fg->sflg.buf + 2 * (hit - fg->skey.tbl);
  uint16_t seen;
  memcpy(&seen, slot, sizeof seen);
  if (seen != 0) *m2 &= ~SSIO_DAT_MATCH;
  seen = 1;
  memcpy(slot, &seen, sizeof seen);
}

/* Version 1 reports each header key once. 1 when the key cannot be kept. */
int hkey_mask(const char *header_key, const ssgen_file_head *head,
              uint32_t *m2) {
  if (fg->version != 1) return 0;
  bool found =
      (fg->dat & SSIO_DAT_HEADER) && tbl_find(fg->hkey, header_key) != nullptr;
  if (found || head->name[0] == '\0') {
    *m2 &= ~SSIO_DAT_HEADER;
    return 0;
  }
  return (fg->dat & SSIO_DAT_HEADER) ? hkey_add(header_key) : 0;
}

}  // namespace

namespace {

/* A worker's part of a file's values: the costly ones, from its name and
** status alone; 72 bytes a slot of the window. */
struct file_made {
  char file_id[33];
  stamp times[3]; /* access, change, modification */
};
static_assert(sizeof(file_made) == 72, "the size the window's note states");

/* The texts of one file's row but for the walker's identifiers. */
struct file_vals {
  char file_id[33];
  char atime[kTimeCap], ctime[kTimeCap], mtime[kTimeCap];
  char perms[10], size[21];
};

/* The MD5 of the UTF-8 forms of the name and the size text. */
int file_id_calc(char *out, const char *name, const char *size) {
  Utf8<256> u_name(name);
  Utf8<20> u_size(size);
  return cksum_mem(kMd5, out, 2, u_name.buf.data(), u_name.len,
                   u_size.buf.data(), u_size.len) == nullptr;
}

/* The values from made, a worker's part, or else made here, the times
** through the run's cache. */
int vals_calc(file_vals &v, const char *name, const struct stat *st,
              const file_made *made) {
  size_calc(v.size, static_cast<uint64_t>(st->st_size));
  if (made != nullptr) {
    memcpy(v.file_id, made->file_id, sizeof v.file_id);
    stamp_text(v.atime, made->times[0]);
    stamp_text(v.ctime, made->times[1]);
    stamp_text(v.mtime, made->times[2]);
  } else {
    if (file_id_calc(v.file_id, name, v.size)) return 1;
    time_calc_run(v.atime, st->st_atime, 0);
    time_calc_run(v.ctime, st->st_ctime, 1);
    time_calc_run(v.mtime, st->st_mtime, 2);
  }
  perm_calc(v.perms, st->st_mode,
            fg != nullptr && (fg->opt & SSIO_OPT_MODE_BITS) != 0);
  return 0;
}

/* The walker's values: the directory's identifier and the header key. */
int ids_calc(const char *dir, const ssgen_file_head *head, char *path_id,
             char *header_key) {
  if (ssinv_path_id_calc(path_id, dir)) return 1;
  /* This platform supplies no header data, so nearly every key is that of
  ** the empty message. */
  Utf8<128> u_hname(head->name);
  Utf8<128> u_hpubl(head->publ);
  Utf8<32> u_hvers(head->vers);
  if (u_hname.len + u_hpubl.len + u_hvers.len == 0)
    memcpy(header_key, kEmptyMd5, sizeof kEmptyMd5);
  else if (cksum_mem(kMd5, header_key, 3, u_hname.buf.data(), u_hname.len,
                     u_hpubl.buf.data(), u_hpubl.len, u_hvers.buf.data(),
                     u_hvers.len) == nullptr)
    return 1;
  return 0;
}

/* Each walk's mark: a worker's last times hold for one walk only, as the
** time zone may change between runs. */
std::atomic<uint64_t> walks{0};

/* A worker's last time of each column and its stamp, as the walker's
** cache (ssinv_rec_cache) keeps its texts: the files of one directory
** share times, and localtime_r takes a lock every thread shares. */
struct last_stamp {
  uint64_t walk = 0;
  time_t t;
  stamp s;
};
thread_local last_stamp worker_last[3];

stamp stamp_in(uint64_t walk, int col, time_t t) {
  last_stamp &l = worker_last[col];
  if (l.walk != walk || l.t != t) l = {walk, t, stamp_of(t)};
  return l.s;
}

/* Any thread; ctx is the walk's mark. */
bool made_calc(const void *ctx, const char *path, uint32_t plen, uint32_t,
               const struct stat *st, void *out) {
  const uint64_t walk = *static_cast<const uint64_t *>(ctx);
  auto &m = *static_cast<file_made *>(out);
  char size[21];
  size_calc(size, static_cast<uint64_t>(st->st_size));
  if (file_id_calc(m.file_id, path + plen, size)) return false;
  m.times[0] = stamp_in(walk, 0, st->st_atime);
  m.times[1] = stamp_in(walk, 1, st->st_ctime);
  m.times[2] = stamp_in(walk, 2, st->st_mtime);
  return true;
}

}  // namespace

int ssinv_file_calc(const char *dir, uint32_t, const char *name, uint32_t,
                    const struct stat *st, const ssgen_file_head *head,
                    char *path_id, char *file_id, char *header_key, char *atime,
                    char *ctime, char *mtime, char *perms, char *size) {
  file_vals v;
  if (vals_calc(v, name, st, nullptr) ||
      ids_calc(dir, head, path_id, header_key))
    return 1;
  memcpy(file_id, v.file_id, sizeof v.file_id);
  memcpy(atime, v.atime, kTimeCap);
  memcpy(ctime, v.ctime, kTimeCap);
  memcpy(mtime, v.mtime, kTimeCap);
  memcpy(perms, v.perms, sizeof v.perms);
  memcpy(size, v.size, sizeof v.size);
  return 0;
}

ssgen_file_vals ssinv_file_vals_of(ssinv_file_glob *g) {
  /* The facts replace a file's status on the walker's thread, and the
  ** default code set must exist before workers convert through it. */
  if (g->facts != nullptr || ucx_get_def_cs() == nullptr) return {};
  g->rec.walk = walks.fetch_add(1, std::memory_order_relaxed) + 1;
  return {made_calc, &g->rec.walk, sizeof(file_made)};
}

int ssinv_file_write(const char *dir, uint32_t dlen, const char *name,
                     uint32_t nlen, const struct stat *st,
                     ssgen_file_secr *secr, ssgen_file_head *head,
                     ssgen_file_cksm *cksm) {
  char path_id[33], header_key[33];
  struct stat told;
  const auto *made =
      static_cast<const file_made *>(ssinv_run_cur().file_vals);
  if (ssinv_facts_apply(fg->facts, dir, name, st, &told)) {
    st = &told;
    made = nullptr;
    uint32_t owners = (fg->dat & SSIO_DAT_SECR) ? SSGEN_FLAG_OWNER | SSGEN_FLAG_GROUP : 0;
    if (ssgen_get_secr(owners, secr, dir, st) != 0) return 1;
  }
  file_vals v;
  if (vals_calc(v, name, st, made) || ids_calc(dir, head, path_id, header_key))
    return 1;

  uint32_t m1 = fg->dat, m2 = fg->dat;
  m1 &= ~fnam_mask(name);
  skey_mask(v.file_id, &m1, &m2);
  if (hkey_mask(header_key, head, &m2)) return 1;
  if (head->name[0] == '\0') m2 &= ~SSIO_DAT_HEADER;

  if (fg->chk != nullptr &&
      ssinv_chk_file(fg->chk, dir, dlen, name, nlen, st, cksm) != 0)
    return 1;
  // The check's MD5 is not the file list's unless the list asks for it.
  ssgen_file_cksm sums = *cksm;
  if (!(fg->dat & SSIO_DAT_MD5)) sums.md5 = const_cast<char *>("");
  return ssio_file_outp(m1, m2, path_id, v.file_id, header_key, dir, name,
                        v.size, v.atime, v.ctime, v.mtime, v.perms, secr, head,
                        &sums)
             ? 1
             : 0;
}
