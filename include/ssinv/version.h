/*
** version.h: the version of the library a host is running with, which
** may differ from the one it was built against.
*/
#ifndef SSINV_VERSION_H
#define SSINV_VERSION_H

#include "ssinv/export.h"

SSINV_EXTERN_C_BEGIN

/* The library's version as "MAJOR.MINOR.PATCH"; static storage, never null. */
SSINV_API const char *ssinv_version(void);

SSINV_EXTERN_C_END

#endif
