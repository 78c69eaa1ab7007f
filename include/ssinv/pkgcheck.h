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

/* Directories of the system below root (null or "/": this one) that
** cover every one holding a file an installed package records a digest
** for, none below another, at most three levels deep (a walk each), in
** byte order: the include directories of a check of that system alone.
** want is the package source as "Package Manager" names it ("dpkg",
** "rpm", "auto"; null: "auto", dpkg where its database is there): dpkg's
** records are read inside root, running nothing; rpm's through its query
** of a private copy of the database. 0, or 1 when there is no such
** database or it cannot be read. Not while a scan runs. */
SSINV_API int ssinv_pkg_dirs(const char *want, const char *root,
                             ssinv_dir_cb cb, void *host);

SSINV_EXTERN_C_END

#endif
