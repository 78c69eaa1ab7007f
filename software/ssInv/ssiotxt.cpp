/*
** ssiotxt.cpp: text list files. The signature list and the filter list are
** read whole into one new buffer and turned into a packed list, one entry
** per line, ended by an empty entry; the bytes are taken as they are. The
** file holds the two exported operations first, then the three readers
** from the outside in: status and buffer, stream, and the bytes.
*/
#include <limits.h>
#include <string.h>
#include <sys/stat.h>

#include "common/sys/sssys.h"
#include "software/ssInv/ssio_int.h"
#include "ssinv/ssio.h"

extern "C" {

int ssio_set_skey(char **out) { return ssio_txt_slst(out, ssio::sig_inp); }

int ssio_set_fnam(char **out) { return ssio_txt_slst(out, ssio::flt_inp); }

}  // extern "C"

int ssio_txt_slst(char **out, const char *name) {
  struct stat st;
  if (ss_sys.stat(name, &st) != 0)
    return 1;
  // The readers count in unsigned int: a size whose capacity would wrap
  // there fails instead of reading into a buffer it misjudges.
  if (st.st_size < 0 || (unsigned long long)st.st_size > UINT_MAX - 2u)
    return 1;
  unsigned int cap = (unsigned int)st.st_size + 2u;
  char *buf = (char *)ss_sys.malloc(cap);
  if (buf == nullptr)
    return 1;
  if (ssio_txt_slst_fp(buf, name, cap) != 0) {
    ss_sys.free(buf);
    return 1;
  }
  *out = buf;
  return 0;
}

int ssio_txt_slst_fp(char *buf, const char *name, unsigned int cap) {
  FILE *fp = ss_sys.fopen(name, "r");
  if (fp == nullptr)
    return 1;
  int r = ssio_txt_slst_int(buf, cap, fp);
  int c = ss_sys.fclose(fp);
  return r != 0 || c != 0;
}

int ssio_txt_slst_int(char *buf, unsigned int cap, FILE *fp) {
  if (cap < 2)
    return 1;  // no room for the two terminators
  // Read no more than the size queried: bytes added since would not fit.
  size_t n = ss_sys.fread(buf, 1, cap - 2, fp);
  if (ferror(fp))
    return 1;
  buf[n] = '\0';
  if (strlen(buf) != n)
    return 1;  // a NUL byte inside would end an entry early
  for (size_t i = 0; i < n; i++)
    if (buf[i] == '\n')
      buf[i] = '\0';
  if (n == 0 || buf[n - 1] != '\0')
    buf[n + 1] = '\0';
  return 0;
}
