/*
** ssgen_int.h: module-local interface of the platform scanners: the
** package record handlers, the checksum lookup the walker uses on an entry
** it has already examined, the run's counters and its own report files.
** Not exported.
*/
#ifndef SSINV_SSGEN_INT_H
#define SSINV_SSGEN_INT_H

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>

#include "common/cksum/cksum_int.h"
#include "common/cksum/sum_read.h"
#include "common/sys/sslease.h"
#include "software/ssGen/run_context.h"
#include "ssinv/cksum.h"
#include "ssinv/scan.h"
#include "ssinv/ssgen.h"

/* Reads one record from fp and hands it to cb (nscn). */
int ssgen_natv_key_handler(FILE *fp, ssgen_natv_cb cb);
int ssgen_ptch_key_handler(FILE *fp, ssgen_natv_cb cb);
/* The same for dpkg-query's records, which begin with a line holding the
** package's state (dscn): only installed packages reach cb, the others are
** counted in run; 1 for a state dpkg does not have. The form without run
** counts in the current context. */
int ssgen_dpkg_key_handler(ssinv_run_context &run, FILE *fp, ssgen_natv_cb cb);
int ssgen_dpkg_key_handler(FILE *fp, ssgen_natv_cb cb);

/* The parts of a record handler, shared by the package queries (nscn).
** _read: the next record into buf (SSGEN_REC_BUF bytes) up to its empty
** line; false at the end, or for a record of 1024 characters or more,
** which is passed over whole. _hand: splits text into the four values,
** tidied and held to their report columns, and hands them to cb; 1 when
** it holds fewer than four, else what cb returns. */
constexpr size_t SSGEN_REC_BUF = 1025;
bool ssgen_natv_read(FILE *fp, char *buf);
int ssgen_natv_hand(char *text, ssgen_natv_cb cb);

/* Runs a query program through the runner (argv[0] its name, found by
** ssgen_find_prog, no shell, run's deadline, stopped by its cancellation) and
** reads its output record by record with handler until the end, a
** handler result other than 0, or a read error. SSINV_NTV_NONE only when
** all was read and the program exited with status 0 in time, else why not
** (SSINV_NTV_*); the program and its process group are gone when it
** returns (nscn). */
typedef int (*ssgen_natv_handler)(ssinv_run_context &run, FILE *fp,
                                  ssgen_natv_cb cb);
uint32_t ssgen_natv_query(ssinv_run_context &run, const char *const argv[],
                          ssgen_natv_handler handler, ssgen_natv_cb cb);

/* The runner part of ssgen_natv_query, for a listing with its own
** records: reader is called with ctx until the end of the output, a read
** error or a result other than 0; the same answer and the same end. */
typedef int (*ssgen_natv_reader)(FILE *fp, void *ctx);
uint32_t ssgen_natv_run(ssinv_run_context &run, const char *const argv[],
                        ssgen_natv_reader reader, void *ctx);

/* Whether dpkg takes a package in state (db:Status-Status) as installed
** (dscn); a state dpkg does not have is not. */
bool ssgen_dpkg_listed(const char *state);

/* The root of the system whose packages the queries list (null: this
** one), the current context's: the native scan sets it for its run. */
inline void ssgen_natv_root_set(const char *root) {
  ssinv_run_cur().natv_root = root;
}
inline const char *ssgen_natv_root() { return ssinv_run_cur().natv_root; }

/* Size of the read buffer of one file's checksums outside the window. */
constexpr size_t SSGEN_CKSM_BUF = 256 * 1024;

/* Checksums of the entry name in the directory dirfd, but only if it is
** still the regular file st describes (same device, inode, size and
** times) before and after reading; anything else gets empty texts. 1 when
** the walk must stop (out of descriptors or memory, a failed close, a
** cancelled call), else 0. */
int ssgen_get_cksm_at(ssinv_run_context &run, uint32_t flags,
                      ssgen_file_cksm *rec, int dirfd, const char *name,
                      const struct stat *st);

enum ssgen_stat_id : int;

/* The counters one file's checksums add, held until the file's turn in
** walk order comes, so that a file read ahead and never reached counts
** nothing. */
struct ssgen_tally {
  uint8_t n = 0;
  /* At most: read, the checksum cache's answer, an open's three; and one
  ** to spare. */
  static constexpr uint8_t kMost = 6;
  ssgen_stat_id id[kMost];
  uint64_t bytes = 0; /* bytes checksummed */
  /* A count past kMost would be a path this note does not know: it is
  ** lost rather than written past the record. */
  void add(ssgen_stat_id s) {
    if (n < kMost) id[n++] = s;
  }
  void apply(ssinv_run_context &run) const;
};

/* One file's checksums in stages, for a reader that hashes MD5 itself and
** keeps several files going: open, begin (the status tests and the read
** lease, sslease.h), feed each block read (the CRC-32 sums, and whether a
** writer waits), finish (the status after and the texts), close. The
** rules are those of ssgen_get_cksm_at. A file whose lease is refused or
** broken has changed while read; one read without a lease keeps its sums
** but is not vouched for. */
struct ssgen_cksm_job : ss_sum_span {
  uint32_t flags = 0; /* as asked, less the whole-file sums past the limit */
  struct stat before;
  uint32_t q_reg = 0, c_reg = 0;
  sha256_ctx sha256; /* one stream: the lanes are MD5's alone */
  ssgen_tally tally;
};
/* The descriptor of name in dirfd opened for its sums, or -1 (errno). */
int ssgen_cksm_open(int dirfd, const char *name);
/* The same past the system seam, for reads ahead of the walk that only
** save time: their failures are never the run's. */
int ssgen_cksm_open_ahead(int dirfd, const char *name);
/* Counts a failed open; true when it means running out of resources. */
bool ssgen_cksm_open_failed(int err, ssgen_tally *t);
/* Takes fd (closed by ssgen_cksm_close) of the entry whose status is st
** and its lease, named to owner, under run's limit; false when it is not
** to be read, its texts staying empty. */
bool ssgen_cksm_begin(const ssinv_run_context &run, ssgen_cksm_job *j,
                      uint32_t flags, int fd, const struct stat *st,
                      ss_lease_owner &owner);
/* The lease of the primed job's file: false when a writer has it. */
bool ssgen_cksm_lease(ssgen_cksm_job *j, ss_lease_owner &owner);
/* What begin sets once the status tests pass: the sums to take of a file
** whose status is st under run's limit, the bytes to read and the CRC
** registers. */
void ssgen_cksm_prime(const ssinv_run_context &run, ssgen_cksm_job *j,
                      uint32_t flags, const struct stat *st);
/* The CRC-32 sums and SHA-256 of the job's next n bytes. */
void ssgen_cksm_feed(ssgen_cksm_job *j, const unsigned char *p, size_t n);
/* The job's next block (sum_read.h), fed to its sums. */
template <class Read>
ssize_t ssgen_cksm_block(ssgen_cksm_job *j, unsigned char *buf, size_t cap,
                         Read &&read) {
  return ss_sum_block(*j, buf, cap, read, [j](const unsigned char *p,
                                              size_t n) {
    ssgen_cksm_feed(j, p, n);
  });
}
/* The job's remaining bytes, block by block, fed to its sums and to md5
** when given; stop() is asked before each block. 0 at the end, -1 when a
** read failed or stop() said so. */
template <class Read, class Stop>
int ssgen_cksm_read(ssgen_cksm_job *j, unsigned char *buf, size_t cap,
                    md5_ctx *md5, Read &&read, Stop &&stop) {
  return ss_sum_read(
      *j, buf, cap, read,
      [j, md5](const unsigned char *p, size_t n) {
        ssgen_cksm_feed(j, p, n);
        if (md5 != nullptr) md5_update(md5, p, static_cast<uint32_t>(n));
      },
      stop);
}
/* After the reads (read_ok: none failed): the texts asked, empty where
** the file changed or could not be read; md5 is the digest of the bytes
** fed when MD5 was asked. */
void ssgen_cksm_finish(ssgen_cksm_job *j, ssgen_file_cksm *rec, bool read_ok,
                       const unsigned char md5[16]);
/* 1 when closing failed. */
int ssgen_cksm_close(ssgen_cksm_job *j);
/* Whether the sums were read under a lease held to the end: only those
** may stand for the file in the checksum cache. */
inline bool ssgen_cksm_vouched(const ssgen_cksm_job *j) {
  return j->lease == ss_lease::held;
}
/* Empties the texts the flags ask for. */
void ssgen_cksm_clear(uint32_t flags, ssgen_file_cksm *rec);
/* The same file in the same version, as far as the status can tell. */
bool ssgen_cksm_same(const struct stat *a, const struct stat *b);

/* The current context's limits (run_context.h), for the lower-level
** callers that set them one by one. */
inline void ssgen_cksm_lim_set(uint64_t bytes) {
  ssinv_run_cur().cksm_limit = bytes;
}
inline uint64_t ssgen_cksm_lim_get() { return ssinv_run_cur().cksm_limit; }
/* Worker threads for the checksums of each file walk; 0: none. */
inline void ssgen_wrk_set(unsigned n) { ssinv_run_cur().workers = n; }
inline unsigned ssgen_wrk_get() { return ssinv_run_cur().workers; }
/* The package queries' deadline in seconds and the package programs'
** address space in bytes. */
inline void ssgen_natv_tmo_set(uint32_t secs) {
  ssinv_run_cur().natv_tmo = secs;
}
inline uint32_t ssgen_natv_tmo() { return ssinv_run_cur().natv_tmo; }
inline void ssgen_natv_mem_set(uint64_t bytes) {
  ssinv_run_cur().natv_mem = bytes;
}
inline uint64_t ssgen_natv_mem() { return ssinv_run_cur().natv_mem; }

/* Cancellation of the running call: _init when the call starts, in the
** current context (the call's own, which goes with it); _post asks
** (dropped outside a call; safe in a signal handler); _get tells whether
** it was asked. */
void ssgen_cncl_init();
void ssgen_cncl_post();
inline bool ssgen_cncl_get(const ssinv_run_context &run) {
  return run.cancel.load(std::memory_order_relaxed) == SSINV_RUN_CANCELLED;
}
/* In the current context: the package queries and the drivers. */
inline bool ssgen_cncl_get() { return ssgen_cncl_get(ssinv_run_cur()); }

/* Whether an error number means the system ran out of descriptors or
** memory: what could not be opened is then no fault of the tree, and a
** report without it would not be whole. A directory that fails with EIO
** fails the run too; a file's EIO only empties its sums. */
inline bool ssgen_err_no_fds(int err) { return err == EMFILE || err == ENFILE; }
inline bool ssgen_err_fatal(int err) {
  return ssgen_err_no_fds(err) || err == ENOMEM;
}
inline bool ssgen_err_fatal_dir(int err) {
  return ssgen_err_fatal(err) || err == EIO;
}

/* The descriptors this process may hold (its soft limit); ~0 when it has
** none or cannot tell. */
inline uint64_t ssgen_fd_limit() {
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY)
    return ~uint64_t{0};
  return rl.rlim_cur;
}

/* "." and "..", which no walk enters. */
inline bool ssgen_is_dot(const char *n) {
  return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'));
}

/* While a walk runs, the owner lookup remembers in run (run.secr) the last
** user and group name it looked up; _init starts that with nothing
** remembered, _rstr ends it, so calls outside a walk always ask the
** databases. ssgen_get_secr uses the current context's. */
void ssgen_secr_init(ssinv_run_context &run);
void ssgen_secr_rstr(ssinv_run_context &run);
inline void ssgen_secr_init() { ssgen_secr_init(ssinv_run_cur()); }
inline void ssgen_secr_rstr() { ssgen_secr_rstr(ssinv_run_cur()); }
/* ssgen_get_secr for a file whose status st is known: 0, or the error
** number that kept a database from being read (the walk then stops). */
int ssgen_secr_names(ssinv_run_context &run, uint32_t flags,
                     ssgen_file_secr *rec, const struct stat *st);

/* Counters of the running call, indexed in the order of the public list.
** Relaxed atomic adds, so that more than one thread may count; a host
** thread may read them while a scan runs. */
enum ssgen_stat_id : int {
#define SSGEN_STAT_ID(id, field, text) SSGEN_ST_##id,
  SSINV_SCAN_STATS(SSGEN_STAT_ID)
#undef SSGEN_STAT_ID
      SSGEN_ST_COUNT
};

/* In the context given. */
inline void ssgen_stat_add(ssinv_run_context &run, ssgen_stat_id id,
                           uint64_t n = 1) {
  run.stats[id].fetch_add(n, std::memory_order_relaxed);
}
inline void ssgen_stat_set(ssinv_run_context &run, ssgen_stat_id id,
                           uint64_t v) {
  run.stats[id].store(v, std::memory_order_relaxed);
}
inline uint64_t ssgen_stat_get(const ssinv_run_context &run, ssgen_stat_id id) {
  return run.stats[id].load(std::memory_order_relaxed);
}
/* The same in the current context, for the package queries and the
** drivers, which still reach their context through the current pointer. */
inline void ssgen_stat_add(ssgen_stat_id id, uint64_t n = 1) {
  ssgen_stat_add(ssinv_run_cur(), id, n);
}
inline void ssgen_stat_set(ssgen_stat_id id, uint64_t v) {
  ssgen_stat_set(ssinv_run_cur(), id, v);
}
inline uint64_t ssgen_stat_get(ssgen_stat_id id) {
  return ssgen_stat_get(ssinv_run_cur(), id);
}
void ssgen_stat_reset();

/* A failure that stops the call says why when it is for want of
** descriptors or memory: the one cause an admin can do something about. */
inline void ssgen_note_starved(ssinv_run_context &run, int err) {
  if (ssgen_err_fatal(err)) ssgen_stat_add(run, SSGEN_ST_NO_RESOURCES);
}

inline void ssgen_tally::apply(ssinv_run_context &run) const {
  for (uint8_t i = 0; i < n; i++) ssgen_stat_add(run, id[i]);
  if (bytes) ssgen_stat_add(run, SSGEN_ST_BYTES_CHECKSUMMED, bytes);
}

/* Counts an entry passed over and tells the host's callback, if one is
** set, its path. */
void ssgen_stat_skip(ssinv_run_context &run, ssgen_stat_id id,
                     const char *path);

/* The run's own report files, which the walker passes over: slot k holds
** one device and inode (a report's temporary file, or the report it is to
** replace) until it is cleared. */
void ssgen_ownf_set(unsigned slot, const struct stat *st);
void ssgen_ownf_clear(unsigned slot);
void ssgen_ownf_clear_all();
bool ssgen_ownf_is(const struct stat *st);

/* Directories the walker holds open at most, one per level it descends. */
constexpr int SSGEN_WALK_LEVELS = 128;

/* ssgen_file_scan for the library's own run. pure says the filters have
** no effect but their answers and may be asked from any thread: the
** walker may then ask the directory filter while files before the
** directory are still in flight, instead of first handing them all back,
** which keeps the checksum lanes full; and with workers, a worker takes
** the status of a file and asks the file filter. fs: the file-system
** types the run names besides the local ones (fs_types.h), or null. */
/* A host's values of one regular file, made from its path and status
** alone, so that with workers the worker that read the file makes them:
** make runs on any thread, writes at most size bytes at out and returns
** false to leave them to the callback. While the callback of a file whose
** values were made runs, the run's file_vals points at them; otherwise it
** is null and the callback makes them itself. */
struct ssgen_file_vals {
  bool (*make)(const void *ctx, const char *path, uint32_t plen,
               uint32_t nlen, const struct stat *st, void *out);
  const void *ctx;
  size_t size;
};

struct ssgen_fs_set;
int ssgen_file_walk(ssgen_file_cb file_cb, ssgen_dir_filter dir_flt,
                    ssgen_fil_filter fil_flt, const char *start,
                    uint32_t flags, bool pure,
                    const ssgen_fs_set *fs = nullptr,
                    const ssgen_file_vals *vals = nullptr);

#endif
