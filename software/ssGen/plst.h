/*
** plst.h: module-local interface of the package listing with every field:
** its record reader, for the fuzz target. Not exported.
*/
#ifndef SSINV_PLST_H
#define SSINV_PLST_H

#include <stdio.h>

#include "software/ssGen/pdb.h"
#include "ssinv/pkglist.h"

/* Reads fp to its end as the output of kind's listing query whose marks
** were made from token, handing each package to cb: 0, or 1 for output
** that is not that query's (a record of another number of fields, one past
** SSINV_PKG_RECORD_MAX, a cut record, a read error) or a stop by cb. */
int ssgen_plst_read(FILE *fp, ssgen_pkg kind, const char *token,
                    ssinv_pkg_cb cb, void *host);

#endif
