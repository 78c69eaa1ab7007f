/*
** ssiorpt.cpp: the five MIF reports of a run (file list, signatures,
** header data, packages, package check): creating them with their headers, writing rows,
** finishing them with their trailers, and discarding them after a failure.
** The file holds, in order: the attribute tables and the header texts,
** which are built from the tables at compile time; the report records and
** the helpers that open, finish and discard one report; the file-scan
** operations; the package operations; which reports a run opens.
*/
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string_view>

#include "common/sys/ssrepl.h"
#include "common/sys/sssys.h"
#include "software/ssGen/pdb.h"
#include "software/ssGen/ssgen_int.h"
#include "software/ssGen/sys_root.h"
#include "software/ssInv/ssio_int.h"
#include "ssinv/ssconf.h"
#include "ssinv/scan.h"
#include "ssinv/ssio.h"

namespace {

/* ---- Layout tables and header texts ---------------------------------- */

struct mif_attr {
  std::string_view name;
  unsigned width;  // 0: INTEGER
};

struct mif_group {
  std::string_view name;
  std::span<const mif_attr> attrs;
  unsigned table_id;
};

// "Sha256" appends the last one; without it the group ends with File_MD5.
constexpr mif_attr fil_attrs_sha256[] = {
    {"Path_Id", 32},     {"File_Id", 32},     {"File_Path", 1024},
    {"File_Name", 256},  {"File_Size", 0},    {"File_A_Time", 26},
    {"File_C_Time", 26}, {"File_M_Time", 26}, {"File_Perms", 16},
    {"File_Owner", 32},  {"File_Group", 32},  {"File_C32", 8},
    {"File_Q32", 8},     {"File_MD5", 32},    {"File_SHA256", 64},
};
constexpr std::span<const mif_attr> fil_attrs{fil_attrs_sha256,
                                              std::size(fil_attrs_sha256) - 1};
constexpr mif_attr sig_attrs[] = {
    {"Sig_Key", 32}, {"Path_Id", 32}, {"File_Path", 1024}};
constexpr mif_attr hdr_attrs[] = {
    {"Header_Key", 32},     {"Header_Name", 128}, {"Header_Publ", 128},
    {"Header_Vers", 32},    {"Header_Desc", 128}, {"Path_Id", 32},
    {"File_Id", 32},        {"File_Path", 1024},  {"File_Name", 256},
    {"File_Size", 0},       {"Header_Lang", 128}, {"Header_Lang_Id", 16},
    {"Header_Code_Pg", 16},
};
constexpr mif_attr ntv_attrs[] = {
    {"Entry_Key", 32},    {"Entry_PkId", 64},  {"Entry_Name", 128},
    {"Entry_Path", 1024}, {"Entry_Publ", 128}, {"Entry_Vers", 64},
};

// Check_PkId: dpkg keeps a package's records as info/NAME:ARCH.md5sums,
// which a file system holds to 255 bytes, and rpm its packages as files
// of the same bound; so no installed name reaches 256.
constexpr mif_attr chk_attrs[] = {
    {"Path_Id", 32},     {"File_Path", 1024},  {"File_Name", 256},
    {"Check_PkId", 256}, {"Check_State", 16},  {"Check_Want", 64},
    {"Check_Got", 64},   {"Check_Algo", 8},
};

constexpr mif_group fil_group{"ORV_Software_Files", fil_attrs, 1};
constexpr mif_group fil_group_sha256{"ORV_Software_Files", fil_attrs_sha256,
                                     1};
constexpr mif_group sig_group{"ORV_Signature_Keys", sig_attrs, 1};
constexpr mif_group hdr_group{"ORV_Header_Data", hdr_attrs, 1};
constexpr mif_group ntv_group_a{"ORV_Registry_Entries", ntv_attrs, 1};
constexpr mif_group ntv_group_b{"ORV_AppPath_Registry_Entries", ntv_attrs, 2};
constexpr mif_group chk_group{"ORV_Software_Checks", chk_attrs, 1};

// Width of a named attribute; a name missing from the table stops the
// build, so an escape buffer can never fall out of step with its column.
constexpr unsigned width_of(std::span<const mif_attr> attrs,
                            std::string_view name) {
  for (const mif_attr &a : attrs)
    if (a.name == name) return a.width;
  throw "no such attribute";
}

// Two sinks for the same piece writers: one measures, one fills.
struct count_sink {
  std::size_t n = 0;
  constexpr void put(std::string_view s) { n += s.size(); }
};

template <std::size_t N>
struct fill_sink {
  std::array<char, N> text{};
  std::size_t n = 0;
  constexpr void put(std::string_view s) {
    for (char c : s) text[n++] = c;
  }
};

template <class S>
constexpr void put_num(S &s, unsigned v) {
  char d[10]{};
  int i = 10;
  do {
    d[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  s.put(std::string_view(d + i, static_cast<std::size_t>(10 - i)));
}

template <class S>
constexpr void put_comp(S &s, std::string_view comp) {
  s.put("START COMPONENT\nNAME = \"");
  s.put(comp);
  s.put("\"\n");
}

template <class S>
constexpr void put_attr(S &s, const mif_attr &a, unsigned id) {
  s.put("\t\tSTART ATTRIBUTE\n\t\t\tNAME = \"");
  s.put(a.name);
  s.put("\"\n\t\t\tID = ");
  put_num(s, id);
  s.put("\n\t\t\tTYPE = ");
  if (a.width == 0) {
    s.put("INTEGER");
  } else {
    s.put("STRING(");
    put_num(s, a.width);
    s.put(")");
  }
  s.put("\n\t\t\tVALUE = ");
  s.put(a.width == 0 ? "0" : "\"\"");
  s.put("\n\t\tEND ATTRIBUTE\n");
}

// Group opening, then its attribute blocks.
template <class S>
constexpr void put_group_open(S &s, const mif_group &g) {
  s.put("\tSTART GROUP\n\t\tNAME = \"");
  s.put(g.name);
  s.put("\"\n\t\tCLASS = \"DMTF|");
  s.put(g.name);
  s.put("|1.0\"\n");
}

template <class S>
constexpr void put_attrs(S &s, const mif_group &g) {
  unsigned id = 1;
  for (const mif_attr &a : g.attrs) put_attr(s, a, id++);
}

template <class S>
constexpr void put_group(S &s, const mif_group &g) {
  put_group_open(s, g);
  put_attrs(s, g);
}

template <class S>
constexpr void put_key(S &s, std::string_view key) {
  s.put("\t\tKEY = ");
  s.put(key);
  s.put("\n");
}

// Group closing and table opening.
template <class S>
constexpr void put_table(S &s, const mif_group &g) {
  s.put("\tEND GROUP\n\tSTART TABLE\n\t\tNAME = \"");
  s.put(g.name);
  s.put("\"\n\t\tID = ");
  put_num(s, g.table_id);
  s.put("\n\t\tCLASS = \"DMTF|");
  s.put(g.name);
  s.put("|1.0\"\n");
}

// Runs the piece writer F once to measure and once to fill, both at
// compile time; F is a captureless lambda taking a sink.
template <class F>
constexpr auto mif_text(F) {
  constexpr std::size_t n = [] {
    count_sink c;
    F{}(c);
    return c.n;
  }();
  fill_sink<n> s;
  F{}(s);
  return s.text;
}

template <std::size_t N>
constexpr std::string_view view(const std::array<char, N> &a) {
  return std::string_view(a.data(), a.size());
}

// With "Mode Bits" the group says so between its class and its attributes.
template <bool ModeBits, bool Sha256>
struct fil_head_w {
  template <class S>
  constexpr void operator()(S &s) const {
    const mif_group &g = Sha256 ? fil_group_sha256 : fil_group;
    put_comp(s, "Orvane Inventory File Scan MIF");
    put_group_open(s, g);
    if (ModeBits) s.put("\t\tDESCRIPTION = \"" SSIO_DESC_MODE_BITS "\"\n");
    put_attrs(s, g);
    put_key(s, "1,2");
    put_table(s, g);
  }
};
constexpr auto fil_head = mif_text(fil_head_w<false, false>{});
constexpr auto fil_head_mode_bits = mif_text(fil_head_w<true, false>{});
constexpr auto fil_head_sha256 = mif_text(fil_head_w<false, true>{});
constexpr auto fil_head_mode_bits_sha256 = mif_text(fil_head_w<true, true>{});

std::string_view fil_head_of(uint32_t opt, uint32_t dat) {
  const bool mode = (opt & SSIO_OPT_MODE_BITS) != 0;
  if (dat & SSIO_DAT_SHA256)
    return mode ? view(fil_head_mode_bits_sha256) : view(fil_head_sha256);
  return mode ? view(fil_head_mode_bits) : view(fil_head);
}
constexpr auto sig_head = mif_text([](auto &s) {
  put_comp(s, "Orvane Inventory Signature Scan MIF");
  put_group(s, sig_group);
  put_key(s, "1,2");
  put_table(s, sig_group);
});
// The header report's key depends on the version, so its header is
// written in three parts.
constexpr auto hdr_head = mif_text([](auto &s) {
  put_comp(s, "Orvane Inventory Header Scan MIF");
  put_group(s, hdr_group);
});
constexpr auto hdr_table = mif_text([](auto &s) { put_table(s, hdr_group); });
constexpr std::string_view hdr_key_v1 = "\t\tKEY = 1\n";
constexpr std::string_view hdr_key_v2 = "\t\tKEY = 6,7\n";
constexpr auto ntv_head = mif_text([](auto &s) {
  put_comp(s, "Orvane Inventory Registry Scan MIF");
  put_group(s, ntv_group_a);
  put_key(s, "1");
  put_table(s, ntv_group_a);
});
constexpr auto ntv_delim = mif_text([](auto &s) {
  s.put("\tEND TABLE\n\n");
  put_group(s, ntv_group_b);
  put_key(s, "1");
  put_table(s, ntv_group_b);
});
constexpr auto chk_head = mif_text([](auto &s) {
  put_comp(s, "Orvane Inventory Package Check MIF");
  put_group(s, chk_group);
  put_key(s, "1,3,4");
  put_table(s, chk_group);
});
constexpr std::string_view mif_trailer = "\tEND TABLE\nEND COMPONENT\n";

// A row's values: quoted text, or a number written bare.
struct col {
  const char *text;
  bool quoted = true;
};
constexpr col bare(const char *text) { return col{text, false}; }

// A row, "\t\t{" and its values separated by commas and "}\n", built in
// memory and written with as few calls as fit: fprintf's parsing of a
// dozen conversions per row showed in a scan's profile. 0 when written.
class row_out {
 public:
  explicit row_out(FILE *fp) : fp_(fp) { put("\t\t{", 3); }
  void add(const col &c) {
    if (cols_++ > 0) put(",", 1);
    if (c.quoted) put("\"", 1);
    put(c.text, strlen(c.text));
    if (c.quoted) put("\"", 1);
  }
  int end() {
    put("}\n", 2);
    flush();
    return failed_ ? -1 : 0;
  }

 private:
  void put(const char *p, size_t n) {
    if (n > sizeof buf_ - len_) flush();
    if (n > sizeof buf_) return write(p, n);
    memcpy(buf_ + len_, p, n);
    len_ += n;
  }
  void flush() {
    write(buf_, len_);
    len_ = 0;
  }
  void write(const char *p, size_t n) {
    if (n > 0 && fwrite(p, 1, n, fp_) != n) failed_ = true;
  }
  FILE *fp_;
  char buf_[4096];
  size_t len_ = 0;
  int cols_ = 0;
  bool failed_ = false;
};

int put_row(FILE *fp, std::initializer_list<col> cols) {
  row_out row(fp);
  for (const col &c : cols) row.add(c);
  return row.end();
}

// Escape buffer for a column of width W: escaping turns a byte into at
// most four, so a value of W + 3 bytes fits; anything longer is cut at a
// character boundary rather than written past the buffer.
template <unsigned W>
struct esc_buf {
  char text[4 * (W + 4)];
  const char *put(const char *src) {
    return ssio_esc_fixn_lim(text, src, W + 3);
  }
};

/* ---- Report records --------------------------------------------------- */

// Fewer write calls per report than the default block-sized buffer.
constexpr std::size_t rpt_buf_size = 64 * 1024;

struct report {
  FILE *ssio_config::*fp;          // its stream; non-null while marked open
  const char *ssio_config::*name;  // the configuration reader's file name
  uint32_t file;               // SSIO_FILE_* of its name
  unsigned idx;                // SSIO_RPT_* of its outcome
  unsigned slot;               // first of its two own-file slots
  char *buf = nullptr;         // stdio buffer, freed when the stream is closed
  bool closed = false;         // closed by a finish whose close failed
  int dirfd = -1;              // the final name's folder while created
  int fd = -1;                 // the temporary file, owned by the stream
  const char *base = nullptr;  // the final name within the folder
  char tmp[NAME_MAX + 1] = "";
  ss_file_id made{};  // the temporary file
  ss_file_id prev{};  // the regular file at the final name at creation
  FILE *&stream() const { return ssio_cfg().*fp; }
  ssio_rpt_outcome &outcome() const { return ssio_cfg().rpt[idx]; }
  const char *file_name() const { return ssio_cfg().*name; }
};

report rpt_fil{&ssio_config::fil_out_fp, &ssio_config::fil_out,
               SSIO_FILE_FILE_OUT, SSIO_RPT_FIL, 0};
report rpt_sig{&ssio_config::sig_out_fp, &ssio_config::sig_out,
               SSIO_FILE_SIG_OUT, SSIO_RPT_SIG, 2};
report rpt_hdr{&ssio_config::hdr_out_fp, &ssio_config::hdr_out,
               SSIO_FILE_HEADER_OUT, SSIO_RPT_HDR, 4};
report rpt_ntv{&ssio_config::ntv_out_fp, &ssio_config::ntv_out,
               SSIO_FILE_NATIVE_OUT, SSIO_RPT_NTV, 6};
report rpt_chk{&ssio_config::chk_out_fp, &ssio_config::chk_out,
               SSIO_FILE_CHECK_OUT, SSIO_RPT_CHK, 8};

constexpr std::array<report *, 4> file_reports = {&rpt_fil, &rpt_sig, &rpt_hdr,
                                                  &rpt_chk};
constexpr std::array<report *, 5> all_reports = {&rpt_fil, &rpt_sig, &rpt_hdr,
                                                 &rpt_ntv, &rpt_chk};

// Which scan opens each report and on which data-mask bits: the opener
// and a host's question both read this table.
struct rpt_rule {
  uint32_t file;  // SSIO_FILE_* of its name
  uint32_t scn;
  uint32_t dat;
};
constexpr rpt_rule rpt_rules[] = {
    {SSIO_FILE_FILE_OUT, SSIO_SCN_FILE, SSIO_DAT_FILE_LIST},
    {SSIO_FILE_SIG_OUT, SSIO_SCN_FILE, SSIO_DAT_MATCH},
    {SSIO_FILE_HEADER_OUT, SSIO_SCN_FILE, SSIO_DAT_HEADER},
    {SSIO_FILE_NATIVE_OUT, SSIO_SCN_NATIVE, SSIO_DAT_NATIVE},
    {SSIO_FILE_CHECK_OUT, SSIO_SCN_FILE, SSIO_DAT_PKGCHECK},
};

bool rpt_asked(uint32_t file, uint32_t dat) {
  for (const rpt_rule &r : rpt_rules)
    if (r.file == file) return (dat & r.dat) != 0;
  return false;
}

// Drops whatever an earlier run left recorded, without touching it: its
// buffer may still belong to a stream that was never closed.
void rpt_forget(report &r) {
  r.stream() = nullptr;
  r.buf = nullptr;
  r.closed = false;
  r.dirfd = r.fd = -1;
  r.made = r.prev = ss_file_id{};
  ssgen_ownf_clear(r.slot);
  ssgen_ownf_clear(r.slot + 1);
}

// A report about to be tried starts with no rows and an untouched name.
void rpt_reset(report &r) {
  rpt_forget(r);
  r.outcome() = ssio_rpt_outcome{0, SSINV_REPORT_UNTOUCHED};
}

void rpt_fate(const report &r, uint64_t fate) { r.outcome().fate = fate; }

// Undoes a creation that got no stream.
void tmp_drop(report &r) {
  ss_sys.close(r.fd);
  r.fd = -1;
  ss_unlink_reg(r.dirfd, r.tmp, r.made.known ? &r.made : nullptr);
}

void dir_close(report &r) {
  if (r.dirfd >= 0) ss_sys.close(r.dirfd);
  r.dirfd = -1;
}

// The folder, the final name's state, the temporary file and its stream.
FILE *rpt_create(report &r) {
  char dir[PATH_MAX];
  if (!ss_name_split(r.file_name(), dir, &r.base)) return nullptr;
  if ((r.dirfd = ss_repl_dir(dir)) < 0) return nullptr;
  struct stat st;
  int was = ss_final_state(r.dirfd, r.base, &st);
  if (was < 0) return nullptr;
  r.prev = was ? ss_id_of(st) : ss_file_id{};
  if ((r.fd = ss_tmp_create(r.dirfd, r.base, r.tmp, &st)) < 0) return nullptr;
  r.made = ss_id_of(st);
  FILE *fp = ss_sys.fdopen(r.fd, "w");
  if (fp == nullptr) {
    tmp_drop(r);
    return nullptr;
  }
  ssgen_ownf_set(r.slot, &st);
  if (was) {
    struct stat old;
    old.st_dev = r.prev.dev;
    old.st_ino = r.prev.ino;
    ssgen_ownf_set(r.slot + 1, &old);
  }
  return fp;
}

int rpt_open(report &r) {
  errno = 0;
  FILE *fp = rpt_create(r);
  if (fp == nullptr) {
    if (ssgen_err_fatal(errno)) ssio_cfg().rpt_starved++;
    dir_close(r);
    rpt_fate(r, SSINV_REPORT_NOT_CREATED);
    return 1;
  }
  // Without the large buffer the report is only slower, so a refusal is
  // no failure.
  r.buf = static_cast<char *>(ss_sys.malloc(rpt_buf_size));
  if (r.buf != nullptr && setvbuf(fp, r.buf, _IOFBF, rpt_buf_size) != 0) {
    ss_sys.free(r.buf);
    r.buf = nullptr;
  }
  r.stream() = fp;
  r.closed = false;
  return 0;
}

// The stream's error flag decides, not the count alone: stdio does not
// always report a failed write in fwrite's result, and a flag set by an
// earlier unchecked write means text is missing from the report.
int rpt_status(FILE *fp, bool wrote) { return wrote && !ferror(fp) ? 0 : 1; }

int rpt_put(const report &r, std::string_view text) {
  size_t n = fwrite(text.data(), 1, text.size(), r.stream());
  return rpt_status(r.stream(), n == text.size());
}

// One row written: a failed one was already told by its status.
int rpt_row(const report &r, int status) {
  if (status == 0) r.outcome().rows++;
  return status;
}

int rpt_open_head(report &r, std::string_view head) {
  if (rpt_open(r) != 0) return 1;
  return rpt_put(r, head);
}

int rpt_close(report &r) {
  int rc = ss_sys.fclose(r.stream());
  ss_sys.free(r.buf);
  r.buf = nullptr;
  r.fd = -1;
  r.closed = true;
  return rc == 0 ? 0 : 1;
}

// Trailer, flush, data on disk, close: only a sealed file is put in place.
int rpt_seal(report &r) {
  if (rpt_put(r, mif_trailer) != 0) return 1;
  if (ss_sys.fflush(r.stream()) != 0 || ss_sys.fsync(r.fd) != 0) return 1;
  return rpt_close(r);
}

// Onto the final name, then the folder on disk (see ssrepl.h).
int rpt_place(report &r) { return ss_tmp_place(r.dirfd, r.tmp, r.base); }

// The result says whether the report is still marked open (unfinished).
int rpt_finish(report &r) {
  if (r.stream() == nullptr) return 0;
  if (r.closed) return 1;
  if (rpt_seal(r) != 0 || rpt_place(r) != 0) return 1;
  dir_close(r);
  r.stream() = nullptr;
  r.closed = false;
  rpt_fate(r, SSINV_REPORT_WRITTEN);
  return 0;
}

// Removes the temporary file and, so that an old report is not taken for
// this run's, the very file that was at the final name when it was created
// (or this run's own, when its rename got through but not the folder's
// sync); a complete report another run put there meanwhile stays.
int rpt_discard(report &r) {
  if (r.stream() == nullptr) return 0;
  if (!r.closed) rpt_close(r);
  int rc = ss_unlink_reg(r.dirfd, r.tmp, &r.made);
  if (r.prev.known) rc |= ss_unlink_reg(r.dirfd, r.base, &r.prev);
  rc |= ss_unlink_reg(r.dirfd, r.base, &r.made);
  dir_close(r);
  rpt_forget(r);
  rpt_fate(r, SSINV_REPORT_DISCARDED);
  return rc;
}

// Whether two report names lead to one file: the same name in the same
// folder, reached through any links as the creation will. Folders are
// asked only for equal names; one that cannot be asked fails its own
// creation later.
bool same_final(const report &a, const report &b) {
  char da[PATH_MAX], db[PATH_MAX];
  const char *ba, *bb;
  if (!ss_name_split(a.file_name(), da, &ba) ||
      !ss_name_split(b.file_name(), db, &bb) || strcmp(ba, bb) != 0)
    return false;
  struct stat sa, sb;
  return ss_sys.stat(da, &sa) == 0 && ss_sys.stat(db, &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Two reports of one run with one final name: one would silently replace
// the other. Both are refused before anything is created.
template <std::size_t N>
int rpt_clash(const std::array<report *, N> &rs, uint32_t opened) {
  int rc = 0;
  for (std::size_t i = 0; i < N; i++)
    for (std::size_t j = i + 1; j < N; j++) {
      if (!(opened & (1u << rs[i]->file)) || !(opened & (1u << rs[j]->file)) ||
          !same_final(*rs[i], *rs[j]))
        continue;
      rpt_fate(*rs[i], SSINV_REPORT_NOT_CREATED);
      rpt_fate(*rs[j], SSINV_REPORT_NOT_CREATED);
      rc = 1;
    }
  return rc;
}

// Header report: its header writes are not checked here; a failure shows
// at the next row or the trailer through the stream's error flag.
int hdr_open() {
  if (rpt_open(rpt_hdr) != 0) return 1;
  rpt_put(rpt_hdr, view(hdr_head));
  rpt_put(rpt_hdr, ssio_cfg().version == 1 ? hdr_key_v1 : hdr_key_v2);
  rpt_put(rpt_hdr, view(hdr_table));
  return 0;
}

int fil_outp(const char *path_id, const char *file_id, const char *dir,
             const char *name, const char *size, const char *atime,
             const char *ctime, const char *mtime, const char *perms,
             const ssgen_file_secr *secr, const ssgen_file_cksm *cksm) {
  // A user or group database may hold any byte in a name.
  esc_buf<width_of(fil_attrs, "File_Owner")> e_owner;
  esc_buf<width_of(fil_attrs, "File_Group")> e_group;
  const col c_owner{e_owner.put(secr->owner)}, c_group{e_group.put(secr->group)};
  int n = (ssio_cfg().dat & SSIO_DAT_SHA256)
              ? put_row(ssio_cfg().fil_out_fp,
                        {{path_id}, {file_id}, {dir}, {name}, bare(size),
                         {atime}, {ctime}, {mtime}, {perms}, c_owner, c_group,
                         {cksm->c32}, {cksm->q32}, {cksm->md5},
                         {cksm->sha256}})
              : put_row(ssio_cfg().fil_out_fp,
                        {{path_id}, {file_id}, {dir}, {name}, bare(size),
                         {atime}, {ctime}, {mtime}, {perms}, c_owner, c_group,
                         {cksm->c32}, {cksm->q32}, {cksm->md5}});
  return rpt_row(rpt_fil, rpt_status(ssio_cfg().fil_out_fp, n >= 0));
}

int hdr_outp(const char *header_key, const char *path_id, const char *file_id,
             const char *dir, const char *name, const char *size,
             const ssgen_file_head *head) {
  esc_buf<width_of(hdr_attrs, "Header_Name")> e_name;
  esc_buf<width_of(hdr_attrs, "Header_Publ")> e_publ;
  esc_buf<width_of(hdr_attrs, "Header_Vers")> e_vers;
  esc_buf<width_of(hdr_attrs, "Header_Desc")> e_desc;
  esc_buf<width_of(hdr_attrs, "Header_Lang")> e_lang;
  int n = put_row(ssio_cfg().hdr_out_fp,
                  {{header_key}, {e_name.put(head->name)},
                   {e_publ.put(head->publ)}, {e_vers.put(head->vers)},
                   {e_desc.put(head->desc)}, {path_id}, {file_id}, {dir},
                   {name}, bare(size), {e_lang.put(head->lang)},
                   {head->lang_id}, {head->code_pg}});
  return rpt_row(rpt_hdr, rpt_status(ssio_cfg().hdr_out_fp, n >= 0));
}

int natv_outp(uint32_t mask1, uint32_t mask2, const char *key,
              const ssgen_natv_key *rec) {
  if (ssio_cfg().ntv_out_fp == nullptr ||
      (mask1 & mask2 & SSIO_DAT_NATIVE) == 0)
    return 0;
  esc_buf<width_of(ntv_attrs, "Entry_PkId")> e_pkid;
  esc_buf<width_of(ntv_attrs, "Entry_Name")> e_name;
  esc_buf<width_of(ntv_attrs, "Entry_Path")> e_path;
  esc_buf<width_of(ntv_attrs, "Entry_Publ")> e_publ;
  esc_buf<width_of(ntv_attrs, "Entry_Vers")> e_vers;
  int n = put_row(ssio_cfg().ntv_out_fp,
                  {{key}, {e_pkid.put(rec->pkid)}, {e_name.put(rec->name)},
                   {e_path.put(rec->path)}, {e_publ.put(rec->publ)},
                   {e_vers.put(rec->vers)}});
  return rpt_row(rpt_ntv, rpt_status(ssio_cfg().ntv_out_fp, n >= 0));
}

}  // namespace

/* ---- File-scan reports ------------------------------------------------ */

extern "C" int ssio_file_init(void) {
  for (report *r : file_reports) rpt_reset(*r);
  const uint32_t dat = ssio_cfg().dat;
  if (rpt_clash(file_reports, ssio_get_rpts(dat, SSIO_SCN_FILE)) != 0)
    return 1;
  int rc = 0;
  if (rpt_asked(SSIO_FILE_FILE_OUT, dat))
    rc |= rpt_open_head(rpt_fil, fil_head_of(ssio_cfg().opt, dat));
  if (rpt_asked(SSIO_FILE_SIG_OUT, dat))
    rc |= rpt_open_head(rpt_sig, view(sig_head));
  if (rpt_asked(SSIO_FILE_HEADER_OUT, dat)) rc |= hdr_open();
  if (rpt_asked(SSIO_FILE_CHECK_OUT, dat))
    rc |= rpt_open_head(rpt_chk, view(chk_head));
  return rc;
}

int ssio_chk_outp(const char *path_id, const char *dir, const char *name,
                  const char *pkid, const char *state, const char *want,
                  const char *got, const char *algo) {
  FILE *fp = ssio_cfg().chk_out_fp;
  if (fp == nullptr) return 0;
  esc_buf<width_of(chk_attrs, "File_Path")> e_dir;
  esc_buf<width_of(chk_attrs, "File_Name")> e_name;
  esc_buf<width_of(chk_attrs, "Check_PkId")> e_pkid;
  int n = put_row(fp, {{path_id}, {e_dir.put(dir)}, {e_name.put(name)},
                       {e_pkid.put(pkid)}, {state}, {want}, {got}, {algo}});
  return rpt_row(rpt_chk, rpt_status(fp, n >= 0));
}

extern "C" int ssio_file_outp(
    uint32_t mask1, uint32_t mask2, const char *path_id, const char *file_id,
    const char *header_key, const char *dir, const char *name, const char *size,
    const char *atime, const char *ctime, const char *mtime, const char *perms,
    const ssgen_file_secr *secr, const ssgen_file_head *head,
    const ssgen_file_cksm *cksm) {
  const bool fil =
      ssio_cfg().fil_out_fp != nullptr && (mask1 & mask2 & SSIO_DAT_BASIC);
  const bool sig = ssio_cfg().sig_out_fp != nullptr && (mask1 & SSIO_DAT_MATCH);
  const bool hdr =
      ssio_cfg().hdr_out_fp != nullptr && (mask1 & mask2 & SSIO_DAT_HEADER);
  if (!fil && !sig && !hdr) return 0;
  // Path and name are escaped once for all the rows of this file.
  esc_buf<width_of(fil_attrs, "File_Path")> e_dir;
  esc_buf<width_of(fil_attrs, "File_Name")> e_name;
  const char *d = e_dir.put(dir);
  const char *n = (fil || hdr) ? e_name.put(name) : "";
  if (fil && fil_outp(path_id, file_id, d, n, size, atime, ctime, mtime, perms,
                      secr, cksm) != 0)
    return 1;
  if (sig && rpt_row(rpt_sig,
                     rpt_status(ssio_cfg().sig_out_fp,
                                put_row(ssio_cfg().sig_out_fp,
                                        {{file_id}, {path_id}, {d}}) >= 0)))
    return 1;
  if (hdr && hdr_outp(header_key, path_id, file_id, d, n, size, head) != 0)
    return 1;
  return 0;
}

extern "C" int ssio_file_rstr(void) {
  int rc = 0;
  for (report *r : file_reports) rc |= rpt_finish(*r);
  return rc;
}

extern "C" int ssio_file_abrt(void) {
  int rc = 0;
  for (report *r : file_reports) rc |= rpt_discard(*r);
  return rc;
}

/* ---- Package report --------------------------------------------------- */

extern "C" int ssio_natv_init(void) {
  rpt_reset(rpt_ntv);
  if (!rpt_asked(SSIO_FILE_NATIVE_OUT, ssio_cfg().dat)) return 0;
  return rpt_open_head(rpt_ntv, view(ntv_head));
}

extern "C" int ssio_natv_outp_a(uint32_t mask1, uint32_t mask2, const char *key,
                                const ssgen_natv_key *rec) {
  return natv_outp(mask1, mask2, key, rec);
}

extern "C" int ssio_natv_grp_delimit(void) {
  if (ssio_cfg().ntv_out_fp == nullptr) return 0;
  return rpt_put(rpt_ntv, view(ntv_delim));
}

extern "C" int ssio_natv_outp_b(uint32_t mask1, uint32_t mask2, const char *key,
                                const ssgen_natv_key *rec) {
  return natv_outp(mask1, mask2, key, rec);
}

extern "C" int ssio_natv_rstr(void) { return rpt_finish(rpt_ntv); }

extern "C" int ssio_natv_abrt(void) { return rpt_discard(rpt_ntv); }

bool ssio_natv_opened() { return ssio_cfg().ntv_out_fp != nullptr; }

/* ---- What a run opens ------------------------------------------------- */

extern "C" uint32_t ssio_get_rpts(uint32_t dat, uint32_t scn) {
  uint32_t out = 0;
  for (const rpt_rule &r : rpt_rules)
    if ((scn & r.scn) != 0 && (dat & r.dat) != 0) out |= 1u << r.file;
  return out;
}

/* ---- The run's reports together --------------------------------------- */

namespace {

// Whether two names lead to one file: the same name in the same folder,
// reached through any links, or two names of one file that exists.
bool same_file(const char *a, const char *b) {
  char da[PATH_MAX], db[PATH_MAX];
  const char *ba, *bb;
  struct stat sa, sb;
  if (ss_name_split(a, da, &ba) && ss_name_split(b, db, &bb) &&
      strcmp(ba, bb) == 0 && ss_sys.stat(da, &sa) == 0 &&
      ss_sys.stat(db, &sb) == 0 && sa.st_dev == sb.st_dev &&
      sa.st_ino == sb.st_ino)
    return true;
  return ss_sys.stat(a, &sa) == 0 && ss_sys.stat(b, &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A checksum cache that is one of the run's lists or reports would be
// written over it at the end of a successful scan: refused before
// anything is written. It is only used by a file scan.
int cache_clash(uint32_t scn) {
  ssio_cfg().cache_refused = false;
  const char *cache = nullptr;
  if (!(scn & SSIO_SCN_FILE) || ssio_get_ccache(&cache) != 0 ||
      cache == nullptr)
    return 0;
  const ssio_config &cfg = ssio_cfg();
  for (const char *name : {cfg.sig_inp, cfg.flt_inp, cfg.fil_out, cfg.sig_out,
                           cfg.hdr_out, cfg.ntv_out, cfg.chk_out})
    if (name != nullptr && same_file(cache, name)) {
      ssio_cfg().cache_refused = true;
      return 1;
    }
  return 0;
}

}  // namespace

int ssio_rpt_check(uint32_t scn) {
  int rc = rpt_clash(all_reports, ssio_get_rpts(ssio_cfg().dat, scn));
  return cache_clash(scn) != 0 ? 1 : rc;
}

// An inventory never writes into what it inventories: not a report, not
// the cache, not the package query's copy of a database.
int ssio_rpt_root_check(uint32_t scn, int rootfd) {
  int rc = 0;
  const uint32_t opened = ssio_get_rpts(ssio_cfg().dat, scn);
  for (report *r : all_reports)
    if ((opened & (1u << r->file)) && r->file_name() != nullptr &&
        ssgen_root_holds_name(rootfd, r->file_name())) {
      rpt_fate(*r, SSINV_REPORT_NOT_CREATED);
      rc = 1;
    }
  const char *cache = nullptr;
  if ((scn & SSIO_SCN_FILE) && ssio_get_ccache(&cache) == 0 &&
      cache != nullptr && ssgen_root_holds_name(rootfd, cache)) {
    ssio_cfg().cache_refused = true;
    rc = 1;
  }
  if ((scn & SSIO_SCN_NATIVE) &&
      ssgen_root_holds_dir(rootfd, ssgen_pdb_temp_base().c_str())) {
    ssgen_natv_fail(SSINV_NTV_FAILED);
    rc = 1;
  }
  return rc;
}
