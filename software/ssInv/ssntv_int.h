/*
** ssntv_int.h: module-local interface of the native scan run: its context
** record, the body and its stages, the package callbacks and the package
** key. Not exported; the tests reach it through the objects.
*/
#ifndef SSINV_SSNTV_INT_H
#define SSINV_SSNTV_INT_H

#include <stdint.h>

#include "ssinv/ssgen.h"

struct ssinv_run_context;

/* Context of one native scan run: the package source (SSIO_PKG_*) and
** the system root it is asked about (null: this system). */
struct ssinv_natv_glob {
  uint32_t src;
  const char *root;
};

/* Body of the run between opening and closing the report: 0 or 1. */
int ssinv_natv_scan_glob(uint32_t dat, uint32_t opt);
/* Set-up of the context from the configuration, which also hands the
** root to the queries (1 for a package element no query can use), and
** its teardown (always 0). */
int ssinv_natv_glob_init(ssinv_natv_glob *glob, uint32_t dat, uint32_t opt);
int ssinv_natv_glob_rstr(ssinv_natv_glob *glob);
/* The first and the second package group: 0 or 1. */
int ssinv_natv_scan_int_a(ssinv_natv_glob *glob);
int ssinv_natv_scan_int_b(ssinv_natv_glob *glob);
/* The source SSIO_PKG_* src takes for root (null: this system): the
** reason it has none (SSINV_NTV_*), else SSINV_NTV_NONE with *got
** SSIO_PKG_RPM or SSIO_PKG_DPKG; auto asks what is there. */
uint32_t ssinv_natv_pick_src(ssinv_run_context &run, uint32_t src,
                             const char *root, uint32_t *got);
/* Package callbacks: key and row of one package; 0 goes on, 1 stops. */
int ssinv_natv_write_a(ssgen_natv_key *rec);
int ssinv_natv_write_b(ssgen_natv_key *rec);
/* "Entry_Key": MD5 text of the UTF-8 summary, vendor and version into key
** (33 bytes); 0, or 1 if the checksum failed. */
int ssinv_natv_key_calc(const ssgen_natv_key *rec, char *key);

#endif
