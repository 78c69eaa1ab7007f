/*
** pkgcheck.h: what a host needs to run the package check ("Package
** Check") over the packaged part of a system only: the directories its
** installed packages put files in, fewest first.
*/
#ifndef SSINV_PKGCHECK_H
#define SSINV_PKGCHECK_H

#include "ssinv/export.h"

/* Called once per directory, a path of the system (inside its root),
** "/"-separated, without a trailing slash. */
typedef void (*ssinv_dir_cb)(const char *dir, void *host);

SSINV_EXTERN_C_BEGIN

/* The directories of the system below root (null or "/": this one) that
** hold a file an installed package records a digest for, none below
** another one given, in byte order: the include directories of a check of
** that system alone. Reads dpkg's records inside root, running nothing.
** 0, or 1 when it has no dpkg database or it cannot be read. Not while a
** scan runs. */
SSINV_API int ssinv_pkg_dirs(const char *root, ssinv_dir_cb cb, void *host);

SSINV_EXTERN_C_END

#endif
