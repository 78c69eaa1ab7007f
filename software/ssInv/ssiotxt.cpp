/*
** ssiotxt.cpp: text list files. The signature list and the filter list are
** read whole into one new buffer and turned into a packed list, one entry
** per line, ended by an empty entry; the bytes are taken as they are. A
** list is opened without waiting and read only when the open descriptor
** shows a regular file of at most SSIO_TXT_MAX bytes, so that a FIFO or a
** device put in its place cannot block the run, nor a huge file exhaust
** memory. The file holds the two exported operations first, then the
** three readers from the outside in: status and buffer, descriptor, and
** the bytes.
*/
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include "common/sys/sssys.h"
#include "software/ssInv/ssio_int.h"
#include "ssinv/ssio.h"

extern "C" int ssio_set_skey(char **out) {
  return ssio_txt_slst(out, ssio_cfg().sig_inp);
}

extern "C" int ssio_set_fnam(char **out) {
  return ssio_txt_slst(out, ssio_cfg().flt_inp);
}

int ssio_txt_slst(char **out, const char *name) {
  int fd = ss_sys.open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
  if (fd < 0) return 1;
  struct stat st;
  char *buf = nullptr;
  unsigned int cap = 0;
  // The size of the very file that is open decides, before any byte of it
  // is read.
  if (ss_sys.fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
      (unsigned long long)st.st_size <= SSIO_TXT_MAX) {
    cap = (unsigned int)st.st_size + 2u;
    buf = (char *)ss_sys.malloc(cap);
  }
  int r = buf == nullptr || ssio_txt_slst_fd(buf, fd, cap) != 0;
  if (ss_sys.close(fd) != 0) r = 1;
  if (r != 0) {
    ss_sys.free(buf);
    return 1;
  }
  *out = buf;
  return 0;
}

int ssio_txt_slst_fd(char *buf, int fd, unsigned int cap) {
  if (cap < 2) return 1;  // no room for the two terminators
  // Read no more than the size queried: bytes added since would not fit.
  size_t n = 0;
  while (n < cap - 2u) {
    ssize_t got = ss_sys.read(fd, buf + n, cap - 2u - n);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return 1;
    if (got == 0) break;
    n += (size_t)got;
  }
  return ssio_txt_slst_int(buf, n);
}

int ssio_txt_slst_int(char *buf, size_t n) {
  buf[n] = '\0';
  if (strlen(buf) != n) return 1;  // a NUL byte inside would end an entry early
  for (size_t i = 0; i < n; i++)
    if (buf[i] == '\n') buf[i] = '\0';
  if (n == 0 || buf[n - 1] != '\0') buf[n + 1] = '\0';
  return 0;
}
