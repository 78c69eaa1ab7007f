/*
** sum_read.h: the one read of a file for its checksums, shared by the file
** scan (its walk, workers and long files ahead, ssgen_get_cksm) and
** cksum_file: the bytes from done up to want in blocks, each block fed on
** and the file's read lease (sslease.h) asked after it; a lease a writer
** breaks cuts want to the bytes read, which ends every reader's loop.
** Only the thread reading a span touches it. Internal.
*/
#ifndef SSINV_SUM_READ_H
#define SSINV_SUM_READ_H

#include <errno.h>
#include <stdint.h>
#include <sys/types.h>

#include <algorithm>

#include "common/sys/sslease.h"

struct ss_sum_span {
  int fd = -1;
  uint64_t want = 0; /* bytes to read */
  uint64_t done = 0; /* bytes read */
  ss_lease lease = ss_lease::none;
};

/* Whether a writer waits for the span's held lease: then the lease is
** given back and want cut to the bytes read. After each block, and by a
** reader holding the span open between blocks. */
inline void ss_sum_lease_ask(ss_sum_span &s) {
  if (s.lease == ss_lease::held && ss_lease_check(s.fd) != ss_lease::held) {
    s.lease = ss_lease::lost;
    s.want = s.done;
  }
}

/* The span's next block into buf, at most cap bytes, handed to
** feed(buf, n). Its length; 0 once want is read or where the file ends;
** -1 when the read failed (errno). read(fd, buf, n) reads one block,
** through the system seam or past it, as its reader chooses; an
** interrupted one is made again. */
template <class Read, class Feed>
ssize_t ss_sum_block(ss_sum_span &s, unsigned char *buf, size_t cap,
                     Read &&read, Feed &&feed) {
  size_t n = static_cast<size_t>(std::min<uint64_t>(s.want - s.done, cap));
  if (n == 0) return 0;
  ssize_t got;
  do got = read(s.fd, buf, n);
  while (got < 0 && errno == EINTR);
  if (got <= 0) return got;
  feed(buf, static_cast<size_t>(got));
  s.done += static_cast<uint64_t>(got);
  ss_sum_lease_ask(s);
  return got;
}

/* Every block of the span in turn until its end, stop() asked before
** each one: 0 at the end, -1 when a read failed (errno) or stop() said
** so. The same read serves every block: it may keep state. */
template <class Read, class Feed, class Stop>
int ss_sum_read(ss_sum_span &s, unsigned char *buf, size_t cap, Read &&read,
                Feed &&feed, Stop &&stop) {
  for (;;) {
    if (s.done < s.want && stop()) return -1;
    ssize_t got = ss_sum_block(s, buf, cap, read, feed);
    if (got <= 0) return got < 0 ? -1 : 0;
  }
}

#endif
