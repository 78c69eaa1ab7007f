/*
** ssfil_int.h: module-local interface of the file scan: the run's context
** record and its module pointer fg, the include and exclude directories, the
*scan
** filters, the record values and the per-file output. Not exported from
** the shared library; the tests reach it by linking the library's objects.
*/
#ifndef SSINV_SSFIL_INT_H
#define SSINV_SSFIL_INT_H

#include <stdint.h>
#include <sys/stat.h>
#include <time.h>

#include "ssinv/ssarr.h"
#include "ssinv/sscmp.h"
#include "software/ssGen/fs_types.h"
#include "ssinv/ssgen.h"

/* Record values that repeat from file to file within one run: the walk
** hands over a directory's files together, and times of one second recur.
** Per run, because the code set and the time zone may change between runs. */
struct ssinv_rec_cache {
  uint32_t dlen = UINT32_MAX; /* no directory yet */
  char dir[1025];
  char path_id[33];
  struct {
    bool valid = false;
    time_t t;
    char text[27];
  } times[3]; /* access, change, modification */
  uint64_t walk = 0; /* the mark of the workers' caches (ssfrec.cpp) */
};

/* The context record of one file scan run (lives on the run's stack). */
struct ssinv_file_glob {
  uint32_t dat;
  uint32_t opt;
  uint32_t version;
  ssarr_array idir;
  ssarr_array edir;
  ssarr_array fmsk;
  ssarr_index idir_ndx;
  ssarr_index edir_ndx;
  ssarr_array edir_cmp; /* ssinv_comp slots, one per edir_ndx entry */
  ssarr_array fmsk_cmp; /* ssinv_comp slots, one per fmsk entry */
  ssarr_array fnam;     /* filter names, sorted */
  ssarr_array skey;     /* signature keys, sorted */
  ssarr_array hkey;     /* 33-byte header-key slots, sorted */
  ssarr_array sflg;     /* uint16_t seen flag per skey entry, in buf */
  ssarr_array dlst;     /* drive prefixes */
  ssgen_fs_set fs;      /* file-system types named besides the local ones */
  class ssinv_facts *facts; /* "Facts In", or null (ssffact.h) */
  uint32_t dlen;
  uint32_t dcur;
  ssinv_rec_cache rec;
  struct ssinv_chk *chk = nullptr; /* the package check, when asked */
};

/* The record of the run in progress; null outside a run. */
extern ssinv_file_glob *fg;

/* Releases the compiled patterns in the slots and nulls their texts, so
** that a second release finds nothing. */
void ssinv_comps_rstr(ssarr_array *slots);

/* Context (always 0). A second teardown is harmless. */
int ssinv_file_glob_init(ssinv_file_glob *g, uint32_t dat, uint32_t opt);
int ssinv_file_glob_rstr(ssinv_file_glob *g);

/* Include and exclude directories: normalise in place (two spare bytes needed),
** always 1; cover comparison (-1 B covers A, 1 A covers B, 0); drive
** selector (the part for the current drive, or null). */
int ssinv_inc_dir_valid(char *spec);
int ssinv_exc_dir_valid(char *spec);
int ssinv_path_cmpr(const char *a, const char *b);
/* The redundancy test for exclude directories: -1 or 1 only where the
** other pattern refuses every directory this one refuses. */
int ssinv_exc_path_cmpr(const char *a, const char *b);
char *ssinv_driv_cmpr(char *spec);

/* Scan filters, called back by the walker; and the table sort order. The
** directory filter only answers (the walker relies on it: see
** ssgen_file_walk). */
int ssinv_dir_query(const char *path, uint32_t len, const struct stat *st);
int ssinv_fil_query(const char *name, uint32_t len, const struct stat *st);
int ssinv_pstrcmp(const void *a, const void *b);

/* Record values of one file into the caller's buffers: path_id, file_id
** and header_key of 33 bytes, times of 27, perms of 10, size of 21. */
int ssinv_file_calc(const char *dir, uint32_t dlen, const char *name,
                    uint32_t nlen, const struct stat *st,
                    const ssgen_file_head *head, char *path_id, char *file_id,
                    char *header_key, char *atime, char *ctime, char *mtime,
                    char *perms, char *size);

/* The file list's Path_Id of a directory (33 bytes). */
int ssinv_path_id_calc(char *out, const char *dir);

/* The values of each file that the walk's workers may make for
** ssinv_file_write (ssgen_file_vals), or none (make null) when the run's
** values need more than a file's name and status. */
ssgen_file_vals ssinv_file_vals_of(ssinv_file_glob *g);
/* Per-file output: the walker's file callback. */
int ssinv_file_write(const char *dir, uint32_t dlen, const char *name,
                     uint32_t nlen, const struct stat *st,
                     ssgen_file_secr *secr, ssgen_file_head *head,
                     ssgen_file_cksm *cksm);

int ssinv_file_scan_glob(uint32_t dat, uint32_t opt);
int ssinv_file_scan_int(ssinv_file_glob *g);
/* The walks of every drive, once the lists are ready. */
int ssinv_file_scan_walks(ssinv_file_glob *g, uint32_t flags);

#endif
