/*
** pkglist.h: the installed packages of a system with every field the
** package manager gives, for a host that writes more than the package
** report holds (an SBOM). Listed through the same queries, runner, private
** database copy and bounds as the native scan; nothing is written into the
** system listed.
*/
#ifndef SSINV_PKGLIST_H
#define SSINV_PKGLIST_H

#include <stddef.h>
#include <stdint.h>

#include "ssinv/export.h"

/* One installed package. Every string is the manager's bytes as given,
** NUL-terminated, never cut (they need not be UTF-8), "" when the manager
** has none. Fields are only ever appended: a host reads those that end
** within size, so one built against an older, shorter struct still works.
** Valid only during the callback. */
typedef struct ssinv_pkg {
  size_t size;                /* bytes of this record the library filled */
  const char *manager;        /* "dpkg" or "rpm" */
  const char *name;           /* without ":arch" */
  const char *epoch;          /* "" when none */
  const char *version;        /* upstream version */
  const char *release;        /* dpkg's revision, rpm's release */
  const char *arch;
  const char *source;         /* source package name */
  const char *source_version; /* dpkg: as it gives it; rpm: version-release */
  const char *supplier;       /* dpkg's Maintainer, rpm's Vendor */
  const char *summary;        /* the first line of the description */
  uint64_t installed_size;    /* bytes (dpkg's KiB times 1024); 0: none */
  const char *state;          /* dpkg's db:Status-Status; rpm: "installed" */
} ssinv_pkg;

/* Called once per package; 0 goes on, anything else stops the listing. */
typedef int (*ssinv_pkg_cb)(const ssinv_pkg *pkg, void *host);

/* The most bytes one package's fields may take together; a record longer
** than this fails the listing (SSINV_NTV_FAILED) rather than being cut or
** passed over. With the runner's bound on a query's output this is all
** the memory a listing holds. */
#define SSINV_PKG_RECORD_MAX (1u << 20)

SSINV_EXTERN_C_BEGIN

/* Lists the packages of root (null: this system; else an absolute folder,
** whose database is read from a private copy) that the manager takes as
** installed, from the source want names ("rpm", "dpkg", "auto"; null:
** "rpm"), as ssinv_natv_pick chooses it, within secs seconds (0: the
** native scan's default), in the manager's order. SSINV_NTV_NONE when all
** were listed, else why not (SSINV_NTV_*): _CANCELLED also when cb stopped
** it or ssinv_cancel_scan was called meanwhile. Not while a scan runs, nor
** from two threads at once. */
SSINV_API uint32_t ssinv_list_pkgs(const char *want, const char *root,
                                   uint32_t secs, ssinv_pkg_cb cb, void *host);

SSINV_EXTERN_C_END

#endif
