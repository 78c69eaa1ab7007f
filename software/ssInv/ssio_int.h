/*
** ssio_int.h: module-local interface of ssio: the configuration reader's
** state, its vocabulary and lookups, the text list readers, the report
** streams and the value escaping. Not exported; the tests reach it through the
*objects.
*/
#ifndef SSINV_SSIO_INT_H
#define SSINV_SSIO_INT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string_view>

#include "software/ssGen/run_context.h"
#include "ssinv/ssconf.h"

class XmlElemAttrsList;

/* The configuration reader's state and the report streams: the current
** run context's. */
inline ssio_config &ssio_cfg() { return ssinv_run_cur().cfg; }

/* The vocabulary: one row for every element the library reads. A presence
** row sets its mask bits when the element is there; a value row with a
** value sets its option bits when the deciding "Value" is that text. */
struct ssio_elem_row {
  const char *name;
  uint32_t kind; /* SSIO_KIND_* */
  uint32_t dat, opt, scn;
  const char *value;
};

inline constexpr ssio_elem_row ssio_elems[] = {
    {"Basic", SSIO_KIND_PRESENCE, SSIO_DAT_BASIC | SSIO_DAT_SECR, 0, 0,
     nullptr},
    {"Match", SSIO_KIND_PRESENCE, SSIO_DAT_MATCH, 0, 0, nullptr},
    {"Header", SSIO_KIND_PRESENCE, SSIO_DAT_HEADER, 0, 0, nullptr},
    {"Quick", SSIO_KIND_PRESENCE, SSIO_DAT_QUICK, 0, 0, nullptr},
    {"Crc32", SSIO_KIND_PRESENCE, SSIO_DAT_CRC32, 0, 0, nullptr},
    {"Md5", SSIO_KIND_PRESENCE, SSIO_DAT_MD5, 0, 0, nullptr},
    {"Native Scan", SSIO_KIND_PRESENCE, SSIO_DAT_NATIVE, 0, SSIO_SCN_NATIVE,
     nullptr},
    {"File Scan", SSIO_KIND_PRESENCE, 0, 0, SSIO_SCN_FILE, nullptr},
    {"Exec", SSIO_KIND_PRESENCE, 0, SSIO_OPT_EXEC, 0, nullptr},
    {"Filter", SSIO_KIND_PRESENCE, 0, SSIO_OPT_FILTER, 0, nullptr},
    {"Mask Type", SSIO_KIND_VALUE, 0, SSIO_OPT_MASK_INCLUDE, 0, "Include"},
    {"Filter Tye", SSIO_KIND_VALUE, 0, SSIO_OPT_FILTER_EXCLUDE, 0, "Exclude"},
    {"DQR_Version", SSIO_KIND_VALUE, 0, 0, 0, nullptr},
    {"Sig In", SSIO_KIND_VALUE, 0, 0, 0, nullptr},
    {"Filter In", SSIO_KIND_VALUE, 0, 0, 0, nullptr},
    {"File Out", SSIO_KIND_VALUE, 0, 0, 0, nullptr},
    {"Sig Out", SSIO_KIND_VALUE, 0, 0, 0, nullptr},
    {"Header Out", SSIO_KIND_VALUE, 0, 0, 0, nullptr},
    {"Native Out", SSIO_KIND_VALUE, 0, 0, 0, nullptr},
    {"Include Directory", SSIO_KIND_LIST, 0, 0, 0, nullptr},
    {"Exclude Directory", SSIO_KIND_LIST, 0, 0, 0, nullptr},
    {"File Mask", SSIO_KIND_LIST, 0, 0, 0, nullptr},
    {"Checksum Limit", SSIO_KIND_VALUE, 0, 0, 0, nullptr},
    {"Package Timeout", SSIO_KIND_VALUE, 0, 0, 0, nullptr},
    {"Checksum Cache", SSIO_KIND_VALUE, 0, 0, 0, nullptr},
    {"Package Manager", SSIO_KIND_VALUE, 0, 0, 0, nullptr},
    {"Package Root", SSIO_KIND_VALUE, 0, 0, 0, nullptr},
    {"Package Memory", SSIO_KIND_VALUE, 0, 0, 0, nullptr},
    {"Worker Threads", SSIO_KIND_VALUE, 0, 0, 0, nullptr},
    {"File System", SSIO_KIND_LIST, 0, 0, 0, nullptr},
    {"Mode Bits", SSIO_KIND_PRESENCE, 0, SSIO_OPT_MODE_BITS, 0, nullptr},
    {"Sha256", SSIO_KIND_PRESENCE, SSIO_DAT_SHA256, 0, 0, nullptr},
    {"System Root", SSIO_KIND_VALUE, 0, 0, 0, nullptr},
    {"Facts In", SSIO_KIND_VALUE, 0, 0, 0, nullptr},
    {"Package Check", SSIO_KIND_PRESENCE, SSIO_DAT_PKGCHECK, 0, 0, nullptr},
    {"Check Out", SSIO_KIND_VALUE, 0, 0, 0, nullptr},
};

/* An element's name, for a lookup: a name missing from the vocabulary
** stops the build, so no reader can look for an element hosts are not
** told about. */
consteval const char *ssio_elem(std::string_view name) {
  for (const ssio_elem_row &r : ssio_elems)
    if (name == r.name) return r.name;
  throw "not in the vocabulary";
}

int ssio_xml_bool_sim(unsigned short *flag, const char *name);
int ssio_xml_bool(unsigned short *flag, const char *name, const char *value);
/* ORs into *mask the bits of field that the vocabulary's rows set for the
** recorded list; 1 when a value test meets a malformed element. */
int ssio_xml_mask(uint32_t *mask, uint32_t ssio_elem_row::*field);
int ssio_xml_cstr(char **out, const char *name);
int ssio_xml_slst(char **out, const char *name);

/* 1 when two reports the run opens (the data mask, and the scan mask scn)
** have one final name: the same folder, reached through any links, and the
** same name in it. Those reports' outcomes say not created. 1 too when
** the file scan's checksum cache is one of the run's lists or reports
** (that name, or another name of that very file), told in cache_refused. */
int ssio_rpt_check(uint32_t scn);

/* A row of the package check report ("Check Out"), when it is open; the
** texts as written but for the path, name and package, escaped here. 1
** when the row could not be written. */
int ssio_chk_outp(const char *path_id, const char *dir, const char *name,
                  const char *pkid, const char *state, const char *want,
                  const char *got, const char *algo);

/* Whether the package report is open, so that its rows are written. */
bool ssio_natv_opened();

/* Text list files: the largest list read (bytes). */
constexpr unsigned long long SSIO_TXT_MAX = 256ull << 20;
/* The file name's lines as a new packed list in *out; 1 when it cannot be
** opened, is not a regular file, is larger than SSIO_TXT_MAX, or fails. */
int ssio_txt_slst(char **out, const char *name);
/* At most cap - 2 bytes of fd into buf, then turned into entries. */
int ssio_txt_slst_fd(char *buf, int fd, unsigned int cap);
/* The n bytes in buf (cap n + 2) into entries; 1 for a NUL among them. */
int ssio_txt_slst_int(char *buf, size_t n);

/* "Checksum Limit": bytes, SSGEN_CKSM_NO_LIMIT when absent; "Package
** Timeout": seconds, 600 when absent. 1 for an element whose second
** attribute is not "Value" or whose value is not a number in range. */
int ssio_set_cksm_lim(uint64_t *bytes);
int ssio_set_natv_tmo(uint32_t *secs);
/* "Package Memory": the package programs' address space in bytes,
** SSGEN_NATV_MEM_DEF (1 GiB) when absent; 1 for a value that is not a
** number from 1 below RLIM_INFINITY. */
int ssio_set_natv_mem(uint64_t *bytes);
/* "Worker Threads": 0 when absent; 1 for a value that is not a number
** from 0 to SSIO_WRK_MAX. */
constexpr uint32_t SSIO_WRK_MAX = 256;
int ssio_set_wrk(uint32_t *count);

/* "File System": the file-system types the run walks besides the local
** ones, added to *set. 1 for an element whose second attribute is not
** "Value", or a name of no type a walk may enter. */
struct ssgen_fs_set;
int ssio_set_fsty(ssgen_fs_set *set);

/* The package source: "Package Manager" is "rpm" (also when absent),
** "dpkg" or "auto" (the one found at run time); "Package Root" the absolute
** path of a directory, null when absent. 1 (rpm, no root) for an element
** whose second attribute is not "Value", another source, or a root that is
** not such a directory. */
enum : uint32_t { SSIO_PKG_RPM = 0, SSIO_PKG_DPKG = 1, SSIO_PKG_AUTO = 2 };
/* The source's "Package Manager" value, or null for none of them. */
const char *ssio_pkg_name(uint32_t src);
/* The source a "Package Manager" value names (null: rpm): 0, or 1 for a
** value that is none of them. */
int ssio_pkg_src(const char *value, uint32_t *src);
int ssio_set_natv_src(uint32_t *src, const char **root);

/* "System Root": the absolute path of the directory taken as "/" for the
** whole run, null when absent or "/". 1 (null) for an element whose second
** attribute is not "Value", or a value that is not an absolute path of a
** directory. */
int ssio_set_sysroot(const char **root);
/* With a system root open (sys_root.h): 1 when a report the run opens
** (scan mask scn), the checksum cache or the package query's temporary
** folder lies inside it, each such report told as not created. */
int ssio_rpt_root_check(uint32_t scn, int rootfd);

/* Escapes src into dst (at least 4 * strlen(src) + 1 bytes); returns dst. */
char *ssio_esc_fixn(char *dst, const char *src);
/* As ssio_esc_fixn, but copies only the longest run of whole characters of
** at most lim source bytes (dst: at least 4 * lim + 1 bytes). */
char *ssio_esc_fixn_lim(char *dst, const char *src, size_t lim);

#endif
