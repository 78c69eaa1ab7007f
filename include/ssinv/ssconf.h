/*
** ssconf.h: the configuration's vocabulary. The bits of the data, option
** and scan masks by name, the elements the library knows with their kinds,
** the file names with their defaults, the checksum cache's name, and
** what a host may ask about a list before it runs one: which reports a run
** opens, which package source it asks, and what an include or exclude
** directory becomes. Only this header spells the mask values.
*/
#ifndef SSINV_SSCONF_H
#define SSINV_SSCONF_H

#include <stddef.h>
#include <stdint.h>

#include "ssinv/export.h"

/* Data mask ("Basic" sets both SSIO_DAT_BASIC and SSIO_DAT_SECR). Also the
** row masks of the report writers: a bit there selects that report's row. */
#define SSIO_DAT_BASIC 0x01u  /* file-list rows */
#define SSIO_DAT_MATCH 0x02u  /* signature list and signature rows */
#define SSIO_DAT_SECR 0x04u   /* owner and group of each file */
#define SSIO_DAT_HEADER 0x08u /* header rows */
#define SSIO_DAT_QUICK 0x10u  /* CRC-32 of the first 1024 bytes */
#define SSIO_DAT_CRC32 0x20u  /* CRC-32 of the whole file */
#define SSIO_DAT_MD5 0x40u    /* MD5 of the whole file */
#define SSIO_DAT_NATIVE 0x80u /* package rows */
#define SSIO_DAT_SHA256 0x100u /* SHA-256 of the whole file: "File_SHA256" */
#define SSIO_DAT_PKGCHECK 0x200u /* "Package Check": the package check report */
/* Any of these opens the file-list report. */
#define SSIO_DAT_FILE_LIST                                            \
  (SSIO_DAT_BASIC | SSIO_DAT_SECR | SSIO_DAT_QUICK | SSIO_DAT_CRC32 | \
   SSIO_DAT_MD5 | SSIO_DAT_SHA256)

/* Option mask. */
#define SSIO_OPT_FILTER 0x01u         /* "Filter": the filter list applies */
#define SSIO_OPT_EXEC 0x02u           /* "Exec": executable files only */
#define SSIO_OPT_MASK_INCLUDE 0x04u   /* "Mask Type" "Include" */
#define SSIO_OPT_FILTER_EXCLUDE 0x08u /* "Filter Tye" "Exclude" */
#define SSIO_OPT_MODE_BITS 0x10u      /* "Mode Bits": set-id and sticky shown */

/* Scan mask. */
#define SSIO_SCN_FILE 0x01u   /* "File Scan" */
#define SSIO_SCN_NATIVE 0x02u /* "Native Scan" */

/* Element kinds: read by presence alone, by the "Value" of the first
** element of the name that carries a second attribute, or as the list of
** every such "Value". */
#define SSIO_KIND_PRESENCE 1u
#define SSIO_KIND_VALUE 2u
#define SSIO_KIND_LIST 3u

/* The file names, in the order ssio_init reads them. */
#define SSIO_FILE_SIG_IN 0u
#define SSIO_FILE_FILTER_IN 1u
#define SSIO_FILE_FILE_OUT 2u
#define SSIO_FILE_SIG_OUT 3u
#define SSIO_FILE_HEADER_OUT 4u
#define SSIO_FILE_NATIVE_OUT 5u
#define SSIO_FILE_CHECK_OUT 6u /* appended: "Check Out" */

SSINV_EXTERN_C_BEGIN

/* Element i (from 0) of the library's vocabulary: its name, a constant
** string, with its kind (SSIO_KIND_*) in *kind unless kind is null; null
** past the last element. */
SSINV_API const char *ssio_elem_name(uint32_t i, uint32_t *kind);

/* File name which (SSIO_FILE_*): its element's name in *elem, its default
** in *deflt, and in *name what the list recorded by ssio_init gives (the
** default without one; ask before ssio_rstr). Each is a constant or the
** list's text; a null out is skipped. 0; 1 for an unknown which or a
** malformed element (*name is then the default). */
SSINV_API int ssio_get_file(uint32_t which, const char **elem,
                            const char **deflt, const char **name);

/* The checksum cache's file name ("Checksum Cache") in the list recorded
** by ssio_init, the list's text, or null in *name without one (or outside
** a recorded list). 0; 1 for a malformed element (*name null). */
SSINV_API int ssio_get_ccache(const char **name);

/* The reports a run with these data and scan masks opens, as the bits
** 1u << SSIO_FILE_* of their file names. */
SSINV_API uint32_t ssio_get_rpts(uint32_t dat, uint32_t scn);

/* The package source a run of the list recorded by ssio_init asks for:
** *src "rpm", "dpkg" or "auto" as the "Package Manager" element gives it
** ("rpm" without one; "auto" is resolved only when the scan runs, and
** ssinv_natv_pick tells what it would take) and *root the "Package Root"
** directory, or null for this system. 0; 1 when either element is one the
** run fails on (*src is then "rpm", *root null). Ask before ssio_rstr; a
** null out is skipped. */
SSINV_API int ssio_get_pkgs(const char **src, const char **root);

/* The "System Root" of the list recorded by ssio_init: *root the directory
** the run takes as "/" (include and exclude directories, reported paths,
** owner names and, unless "Package Root" names another, the packages are
** that system's), or null without one or for "/". 0; 1 when the element is
** one the run fails on (*root null). */
SSINV_API int ssio_get_sysroot(const char **root);

/* Whether the file name (made or to be made: its folder is asked, reached
** through any links) lies inside the directory root, where a run with that
** system root refuses to write. 1 when it does, 0 when not or when either
** cannot be opened. */
SSINV_API int ssinv_root_holds(const char *root, const char *name);

/* spec as the file scan normalises an include (exclude 0) or exclude
** directory, into out (cap bytes; strlen(spec) + 3 is enough), under the
** environment's LC_CTYPE, which it sets and restores as a run does. 0, or
** 1 with out untouched when spec is null or out too small. Not while a
** scan runs. */
SSINV_API int ssinv_dir_norm(const char *spec, int exclude, char *out,
                             size_t cap);

SSINV_EXTERN_C_END

#endif
