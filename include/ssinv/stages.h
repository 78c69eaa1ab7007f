/*
** stages.h: lower-level interface. The two scans ssInvRunScan runs, for a
** host that drives the stages itself: ssio_init and the ssio_set_* reads
** (ssio.h), then these, then ssio_rstr. A host that calls ssInvRunScan
** needs none of it.
*/
#ifndef SSINV_STAGES_H
#define SSINV_STAGES_H

#include <stdint.h>

#include "ssinv/export.h"

SSINV_EXTERN_C_BEGIN

/* Each opens, fills and finishes (or discards) its own reports. 0 or 1. */
SSINV_API int ssinv_file_scan(uint32_t dat, uint32_t opt);
SSINV_API int ssinv_natv_scan(uint32_t dat, uint32_t opt);

SSINV_EXTERN_C_END

#endif
