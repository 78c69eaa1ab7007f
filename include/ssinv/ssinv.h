/*
** ssinv.h: the one header a host includes. It brings the configuration
** classes (C++) and every exported family of the library.
*/
#ifndef SSINV_SSINV_H
#define SSINV_SSINV_H

#ifdef __cplusplus
#include "ssinv/xmlelem.h"
#endif
#include "ssinv/cksum.h"
#include "ssinv/scan.h"
#include "ssinv/ssconf.h"
#include "ssinv/ssarr.h"
#include "ssinv/sscmp.h"
#include "ssinv/ssgen.h"
#include "ssinv/ssio.h"
#include "ssinv/version.h"

#endif
