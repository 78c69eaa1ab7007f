/*
** dlst.cpp: the drive lister. Paths on this platform have no drive
** prefix, so the list it writes is always empty; the run then walks its
** include directories as they are.
*/
#include "software/ssGen/ssgen_int.h"

extern "C" int ssgen_get_dlst(char *buf, uint32_t *count) {
  /* Two NULs: an empty first prefix, which also ends the list. */
  if (buf && count && *count >= 2) {
    buf[0] = '\0';
    buf[1] = '\0';
  }
  if (count) *count = 1;
  return 0;
}
