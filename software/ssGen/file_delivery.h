/*
** file_delivery.h: a regular file the walk examined handed to its host,
** with or without files in flight: the files seen, the file filter's
** verdict and its count, the owner's and group's names, the counters of
** its reading, the files reported and the callback, in the order the
** walker's contract states. The walker calls it for a file it examined
** itself, the window for a file once its turn comes. Internal.
*/
#ifndef SSINV_FILE_DELIVERY_H
#define SSINV_FILE_DELIVERY_H

#include <stdint.h>
#include <sys/stat.h>

#include "software/ssGen/ssgen_int.h"

/* What every file of one walk is handed back with. */
struct ssgen_delivery {
  ssinv_run_context *run; /* whose counters and callback */
  ssgen_file_cb file_cb;
  uint32_t flags;        /* the walk's */
  ssgen_file_secr *secr; /* filled for each file */
  ssgen_file_head *head;
};

/* The file name (nlen bytes, the tail of path, whose directory part is
** plen bytes) with status st and sums cksm. accepted(): the file filter's
** answer, asked now or earlier; names(): fills d.secr, 1 when the lookup
** failed (and the walk stops); read(): applies what reading it counted,
** false when it failed in a way that stops the walk. 1 when the walk must
** stop. path is cut to its directory part for the callback. */
template <class Accepted, class Names, class Read>
int ssgen_deliver(const ssgen_delivery &d, char *path, uint32_t plen,
                  const char *name, uint32_t nlen, const struct stat *st,
                  ssgen_file_cksm *cksm, Accepted accepted, Names names,
                  Read read) {
  ssgen_stat_add(*d.run, SSGEN_ST_FILES_SEEN);
  if (!accepted()) {
    ssgen_stat_skip(*d.run, SSGEN_ST_FILES_FILTERED, path);
    return 0;
  }
  if ((d.flags & (SSGEN_FLAG_OWNER | SSGEN_FLAG_GROUP)) && names()) return 1;
  if (!read()) return 1;
  path[plen] = '\0';
  ssgen_stat_add(*d.run, SSGEN_ST_FILES_REPORTED);
  return d.file_cb(path, plen, name, nlen, st, d.secr, d.head, cksm) != 0;
}

#endif
