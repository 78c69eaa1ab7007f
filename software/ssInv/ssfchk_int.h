/*
** ssfchk_int.h: module-local interface of the package check of a file
** scan ("Package Check"): the map of what the system's packages record,
** built once before the walks; each regular file the walk hands back
** judged against it; and after the walks, the packaged files the walk
** never met. Not exported.
*/
#ifndef SSINV_SSFCHK_INT_H
#define SSINV_SSFCHK_INT_H

#include <stdint.h>
#include <sys/stat.h>

#include <string>

#include "software/ssGen/pkg_file_map.h"
#include "ssinv/ssgen.h"

/* The check's state for one file scan (in its context record). */
struct ssinv_chk {
  pkgf_map map;
  /* The system's root as the walk's paths begin with it: "" for "/" and
  ** under a "System Root", whose walk names paths inside it. */
  std::string root;
  int rootfd = -1;
  ~ssinv_chk();
};

/* Where the check's records come from: the run's package source
** ("Package Manager": rpm also when absent, dpkg, or auto: dpkg where its
** database is there, else rpm) and its root ("Package Root", else "/",
** where a root of the whole run takes over). 1 for a list the run fails
** on, or auto finding no database. */
enum class ssinv_chk_src { dpkg, rpm };
int ssinv_chk_source(ssinv_chk_src *src, const char **root);

/* The walker's sums the check needs: MD5 for dpkg; for rpm also SHA-256,
** which rpm records for packages built since 4.14. */
uint32_t ssinv_chk_flags(ssinv_chk_src src);

/* Reads the records of the source into c. 1 when there are none or they
** cannot be read at all (the scan then fails before walking). */
int ssinv_chk_init(ssinv_chk *c, ssinv_chk_src src, const char *root);

/* A regular file the walk handed back, with its sums (MD5 always taken
** while the check runs). 1 when a row could not be written. */
int ssinv_chk_file(ssinv_chk *c, const char *dir, uint32_t dlen,
                   const char *name, uint32_t nlen, const struct stat *st,
                   const ssgen_file_cksm *cksm);

/* After the walks: each packaged file they never met, within the include
** directories and outside the excluded ones: missing, not a file, or not
** checked. 1 when a row could not be written. */
struct ssinv_file_glob;
int ssinv_chk_rest(ssinv_chk *c, ssinv_file_glob *g);

#endif
