/*
** ssinv.h: the one header a host includes. It brings the configuration
** classes (C++) and every exported family of the library: the entry point
** and its counters (scan.h), the configuration's vocabulary (ssconf.h),
** the full package listing (pkglist.h), the package check's directories
** (pkgcheck.h), checksums (cksum.h) and the
** version; and the lower-level interface for
** a host that drives the stages itself (stages.h, ssio.h, ssgen.h,
** ssarr.h, sscmp.h), each header saying so in its first line.
*/
#ifndef SSINV_SSINV_H
#define SSINV_SSINV_H

#ifdef __cplusplus
#include "ssinv/xmlelem.h"
#endif
#include "ssinv/cksum.h"
#include "ssinv/pkgcheck.h"
#include "ssinv/pkglist.h"
#include "ssinv/scan.h"
#include "ssinv/ssconf.h"
#include "ssinv/ssarr.h"
#include "ssinv/sscmp.h"
#include "ssinv/ssgen.h"
#include "ssinv/ssio.h"
#include "ssinv/stages.h"
#include "ssinv/version.h"

#endif
