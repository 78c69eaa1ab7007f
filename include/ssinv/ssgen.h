/*
** ssgen.h: lower-level interface, for a host that drives the stages
** itself; ssinv.h brings it. The platform-specific scanners. The directory walker and its
** hooks, the owner/group and checksum lookups of one file, the package
** queries through rpm and dpkg, and the value records they hand on.
*/
#ifndef SSINV_SSGEN_H
#define SSINV_SSGEN_H

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

#include "ssinv/export.h"

/* Owner and group of the current file (buffers of at least 33 bytes). */
typedef struct ssgen_file_secr {
  char *owner;
  char *group;
} ssgen_file_secr;

/* Header data of the current file; all seven texts are empty here. */
typedef struct ssgen_file_head {
  char *name;
  char *publ;
  char *vers;
  char *desc;
  char *lang;
  char *lang_id;
  char *code_pg;
} ssgen_file_head;

/* Checksums as lower-case hex: q32 and c32 of 9 bytes, md5 of 33, sha256
** of 65. sha256 is read and written only when SSGEN_FLAG_SHA256 is asked:
** a host that never asks for it may leave it null, or pass a record of
** the first three members alone. */
typedef struct ssgen_file_cksm {
  char *q32;
  char *c32;
  char *md5;
  char *sha256;
} ssgen_file_cksm;

/* One package: name, summary, (empty) path, vendor, version-release. */
typedef struct ssgen_natv_key {
  char *pkid;
  char *name;
  char *path;
  char *publ;
  char *vers;
} ssgen_natv_key;

/* Walker flags. */
#define SSGEN_FLAG_OWNER 0x001u
#define SSGEN_FLAG_GROUP 0x002u
#define SSGEN_FLAG_Q32 0x020u
#define SSGEN_FLAG_C32 0x040u
#define SSGEN_FLAG_MD5 0x080u
#define SSGEN_FLAG_HEADER 0x31cu
#define SSGEN_FLAG_SHA256 0x400u

/* Directory filter: full path ending with "/", its length, its status.
** Non-zero enters the directory. */
typedef int (*ssgen_dir_filter)(const char *path, uint32_t len,
                                const struct stat *st);
/* File filter: the entry name, its length, its status. Non-zero hands the
** file on. */
typedef int (*ssgen_fil_filter)(const char *name, uint32_t len,
                                const struct stat *st);
/* File callback: directory path (ending with "/"), its length, the name,
** its length, the status and the three value records. Non-zero stops. */
typedef int (*ssgen_file_cb)(const char *dir, uint32_t dlen, const char *name,
                             uint32_t nlen, const struct stat *st,
                             ssgen_file_secr *secr, ssgen_file_head *head,
                             ssgen_file_cksm *cksm);
/* Package callback: 0 goes on, non-zero stops the query. */
typedef int (*ssgen_natv_cb)(ssgen_natv_key *rec);

SSINV_EXTERN_C_BEGIN

/* Walks the tree below start (ending with "/", at most 1023 bytes) on the
** accepted local file systems. 0 when the walk ended or found nothing to
** walk, 1 when a lookup or the file callback stopped it, a directory could
** not be read for want of descriptors or memory or for an I/O error, or
** the ssInvRunScan call was cancelled.
** Order of calls: the directory filter, the file callbacks and the entries
** passed over come in walk order. With checksums asked, several files are
** read at once, so the file filter of a later file may be asked before the
** callback of an earlier one (never after its own callback, never before
** the directory filter of its directory). A callback that stops the walk
** is the last call; files opened ahead and never reached count nothing. */
SSINV_API int ssgen_file_scan(ssgen_file_cb file_cb, ssgen_dir_filter dir_flt,
                              ssgen_fil_filter fil_flt, const char *start,
                              uint32_t flags);
/* Drive lister: writes the drive prefixes packed into buf (none here) and
** sets *count to 1; 0 on success. *count holds the capacity on entry. */
SSINV_API int ssgen_get_dlst(char *buf, uint32_t *count);
/* Adjust a path or a name in place to the platform; return the argument. */
SSINV_API char *ssgen_fix_path(char *path);
SSINV_API char *ssgen_fix_name(char *name);

/* Owner (flag 0x001) and group (0x002) names, or the ids in decimal. With
** a null status the path's own status is taken; 1 if that fails, or if a
** database could not be read for want of descriptors or memory (errno). */
SSINV_API int ssgen_get_secr(uint32_t flags, ssgen_file_secr *rec,
                             const char *path, const struct stat *st);
/* Checksums of the file at path as the flags ask (0x020, 0x040, 0x080,
** 0x400),
** read up to the size its descriptor shows; kept only when its size and
** times did not change while it was read, and left empty for a file open
** for writing or mapped shared-writable, or opened to write while it is
** read (it is read under a read lease where one can be had; see
** ssInvRunScan for why no signal results). A file that cannot be read gets
** empty texts and the result 0; 1 when it could not be opened or read for
** want of descriptors or memory, or closing it failed. */
SSINV_API int ssgen_get_cksm(uint32_t flags, ssgen_file_cksm *rec,
                             const char *path);

/* Runs the package query (rpm found by ssgen_find_prog, no shell) and
** hands each package to cb. 0 when every record was accepted and rpm
** exited with status 0 before its deadline, 1 otherwise; rpm and all its
** process group are gone when it returns. */
SSINV_API int ssgen_natv_scan_a(ssgen_natv_cb cb);
/* The same through dpkg-query: one package for each one dpkg counts as
** installed (states installed, triggers-awaited, triggers-pending); those
** in other states are passed over and counted. "Entry_PkId" is the name
** as dpkg gives it (with ":arch" for a Multi-Arch: same package). */
SSINV_API int ssgen_dpkg_scan_a(ssgen_natv_cb cb);
/* The second package group: nothing on this platform; always 0. */
SSINV_API int ssgen_natv_scan_b(ssgen_natv_cb cb);
/* The program name as a query runs it: the first executable regular file
** dir/name for the absolute entries dir of PATH (empty and relative ones
** name the current directory and are passed over), or of the system's
** default path when PATH is unset. Writes it into path (size bytes); 0
** when found, 1 when not, or when it does not fit. */
SSINV_API int ssgen_find_prog(const char *name, char *path, size_t size);
/* Strips leading and trailing blanks, tabs and newlines in place. */
SSINV_API char *ssgen_trim(char *text);

SSINV_EXTERN_C_END

#endif
