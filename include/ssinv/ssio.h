/*
** ssio.h: lower-level interface, for a host that drives the stages
** itself; ssinv.h brings it. Configuration access and report output. The configuration
** operations read the host's element list that ssio_init recorded; the
** report operations create, fill, finish and discard the four MIF reports.
** Every operation returns 0 on success and non-zero on failure.
*/
#ifndef SSINV_SSIO_H
#define SSINV_SSIO_H

#include <stdint.h>

#include "ssinv/export.h"
#include "ssinv/ssconf.h"
#include "ssinv/ssgen.h"

#ifdef __cplusplus
class XmlElemAttrsList;
#else
typedef struct XmlElemAttrsList XmlElemAttrsList;
#endif

SSINV_EXTERN_C_BEGIN

/* Records the list and reads the file names and the version. Fails on
** a null list, a file-name/version element whose second attribute is not
** "Value", or a "Checksum Limit" or "Package Timeout" that is not a plain
** decimal number in range. The list must stay alive until ssio_rstr or
** ssio_abrt. */
SSINV_API int ssio_init(XmlElemAttrsList *list);
/* Return the file names to their defaults; always 0. */
SSINV_API int ssio_rstr(XmlElemAttrsList *list);
SSINV_API int ssio_abrt(XmlElemAttrsList *list);

/* The data, option and scan masks (bits SSIO_DAT_*, SSIO_OPT_*, SSIO_SCN_*)
** and the version (1 or 2). */
SSINV_API int ssio_set_dat(uint32_t *mask);
SSINV_API int ssio_set_opt(uint32_t *mask);
SSINV_API int ssio_set_scn(uint32_t *mask);
SSINV_API int ssio_set_version(uint32_t *version);

/* New packed lists (texts, each NUL-terminated, ended by an empty text);
** the caller frees them with free(). */
SSINV_API int ssio_set_idir(char **out);
SSINV_API int ssio_set_edir(char **out);
SSINV_API int ssio_set_fmsk(char **out);
/* The lines of the signature list and the filter list files. */
SSINV_API int ssio_set_skey(char **out);
SSINV_API int ssio_set_fnam(char **out);

/* The description of the file list's group ("\t\tDESCRIPTION = ", this
** text in double quotes, after its class) when the option mask has
** SSIO_OPT_MODE_BITS: "File_Perms" then shows the set-id and sticky bits
** as ls -l does. A file list without it has no description. */
#define SSIO_DESC_MODE_BITS "Mode Bits: File_Perms with set-id and sticky bits"

/* File-scan reports: open and head those the data mask asks for, write the
** rows of one file, finish, or close and remove what is open. */
SSINV_API int ssio_file_init(void);
SSINV_API int ssio_file_outp(
    uint32_t mask1, uint32_t mask2, const char *path_id, const char *file_id,
    const char *header_key, const char *dir, const char *name, const char *size,
    const char *atime, const char *ctime, const char *mtime, const char *perms,
    const ssgen_file_secr *secr, const ssgen_file_head *head,
    const ssgen_file_cksm *cksm);
SSINV_API int ssio_file_rstr(void);
SSINV_API int ssio_file_abrt(void);

/* Package report. */
SSINV_API int ssio_natv_init(void);
SSINV_API int ssio_natv_outp_a(uint32_t mask1, uint32_t mask2, const char *key,
                               const ssgen_natv_key *rec);
SSINV_API int ssio_natv_grp_delimit(void);
SSINV_API int ssio_natv_outp_b(uint32_t mask1, uint32_t mask2, const char *key,
                               const ssgen_natv_key *rec);
SSINV_API int ssio_natv_rstr(void);
SSINV_API int ssio_natv_abrt(void);

SSINV_EXTERN_C_END

#endif
