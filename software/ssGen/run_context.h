/*
** run_context.h: the state one run's stages share. ssInvRunScan makes one
** on its stack, makes it current for the call and hands it down; a new
** piece of run state joins it here. A field's comment says which thread
** may touch it: "caller" is the thread that called into the library,
** "any" also the run's workers, "host" also a host's other threads and
** its signal handlers. Not exported.
*/
#ifndef SSINV_RUN_CONTEXT_H
#define SSINV_RUN_CONTEXT_H

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include <array>
#include <atomic>

#include "ssinv/scan.h"

class XmlElemAttrsList;
struct ssgen_sys_root;

/* Files above the checksum limit (bytes) get no whole-file sums; this
** value, that of a context no file scan has set, means none. */
constexpr uint64_t SSGEN_CKSM_NO_LIMIT = UINT64_MAX;
/* The package queries' deadline in seconds and the package programs'
** address space in bytes, where no native scan has read them. */
constexpr uint32_t SSGEN_NATV_TMO_DEF = 600;
constexpr uint64_t SSGEN_NATV_MEM_DEF = 1ull << 30;
/* The run's own report files, two slots for each of its five reports. */
constexpr unsigned SSGEN_OWNF_SLOTS = 10;

/* What the report writer did with one report: rows written and its
** SSINV_REPORT_* fate. */
struct ssio_rpt_outcome {
  uint64_t rows = 0;
  uint64_t fate = 0;
};
/* The reports in the order of their outcomes. */
enum : unsigned {
  SSIO_RPT_FIL = 0,
  SSIO_RPT_SIG = 1,
  SSIO_RPT_HDR = 2,
  SSIO_RPT_NTV = 3,
  SSIO_RPT_CHK = 4,
  SSIO_RPT_COUNT = 5
};

/* What the configuration reader recorded and read (ssio): the host's list
** (null outside ssio_init and ssio_rstr), the file names, the masks
** and the version, and the report streams (null while a report is not
** open); and what the report writer did, which the scan that asked for
** the reports records in the counters. Caller. */
struct ssio_config {
  XmlElemAttrsList *xml = nullptr;
  const char *sig_inp = nullptr, *flt_inp = nullptr, *fil_out = nullptr,
             *sig_out = nullptr, *hdr_out = nullptr, *ntv_out = nullptr,
             *chk_out = nullptr;
  uint32_t dat = 0, opt = 0, scn = 0, version = 0;
  FILE *fil_out_fp = nullptr, *sig_out_fp = nullptr, *hdr_out_fp = nullptr,
       *ntv_out_fp = nullptr, *chk_out_fp = nullptr;
  ssio_rpt_outcome rpt[SSIO_RPT_COUNT];
  uint32_t rpt_starved = 0; /* creations failed for want of fds or memory,
                               not yet counted */
  bool cache_refused = false; /* the cache is one of the run's files */
};

/* One of the run's own report files, by device and inode. */
struct ssgen_own_file {
  bool used = false;
  dev_t dev = 0;
  ino_t ino = 0;
};

/* The last id of one kind the owner lookup answered (secr), and what it
** gave: a name (cut to 32 bytes), or none (ok false). */
struct ssgen_id_memo {
  bool valid = false;
  bool ok = false;
  unsigned id = 0;
  char name[33] = "";
};
/* The owner lookup's memory, kept only while a walk runs. */
struct ssgen_secr_memo {
  bool active = false;
  ssgen_id_memo user, group;
};

/* The locale a caller had, while the environment's LC_CTYPE is in force. */
struct ssinv_locale_save {
  char name[129];
  bool swapped = false;
};

/* The states of a context's cancellation request. */
enum : int { SSINV_RUN_IDLE = 0, SSINV_RUN_GOING = 1, SSINV_RUN_CANCELLED = 2 };

struct ssinv_run_context {
  /* The counters, in the order of the public list (ssgen_stat_id). Any
  ** thread adds (relaxed); host threads read them while the run goes. */
  std::atomic<uint64_t> stats[SSINV_STAT_END] = {};
  /* The cancellation request (ssgen_cncl_*): host, lock-free so that a
  ** signal handler may set it. A call's context is running while it is
  ** current; the standing one never is. */
  std::atomic<int> cancel{SSINV_RUN_IDLE};
  /* Set and cleared by the report writer on the caller's thread, outside
  ** the walks; read by any thread during a walk. */
  std::array<ssgen_own_file, SSGEN_OWNF_SLOTS> own_files{};
  /* Limits read from the configuration by the scan that uses them, before
  ** its walks or queries start; then read by any thread. */
  uint64_t cksm_limit = SSGEN_CKSM_NO_LIMIT;
  unsigned workers = 0; /* for the checksums of each file walk */
  uint32_t natv_tmo = SSGEN_NATV_TMO_DEF;
  uint64_t natv_mem = SSGEN_NATV_MEM_DEF;
  const char *natv_root = nullptr; /* the packages' system; null: this */
  /* The run's "System Root" (sys_root.h), or null: set on the caller's
  ** thread before the scans, read by any thread while they run. */
  const ssgen_sys_root *sys_root = nullptr;
  ssio_config cfg;
  ssinv_locale_save locale; /* caller */
  /* Set by the walk around its loop; used on the thread that delivers the
  ** files and by a host's ssgen_get_secr from its callbacks. Caller. */
  ssgen_secr_memo secr;
  /* The host's callback for entries passed over, and its pointer. Caller:
  ** the callback runs on the walker's thread. */
  ssinv_skip_cb skip_cb = nullptr;
  void *skip_host = nullptr;
  /* The values a worker made for the file being called back
  ** (ssgen_file_vals), or null. Caller. */
  const void *file_vals = nullptr;

  ssinv_run_context() = default;
  ssinv_run_context(const ssinv_run_context &) = delete;
  ssinv_run_context &operator=(const ssinv_run_context &) = delete;
};

/* The current context. The exported lower-level families keep state
** between calls (ssio_init, then ssio_set_* and the scans; the skip
** callback; the walker and the package listings called directly), so the
** library keeps one pointer to the context they work on: the call's own
** while ssInvRunScan runs, else the standing one, which also holds the
** last call's counters. Set only on the caller's thread, while no worker
** runs. */
extern std::atomic<ssinv_run_context *> ssinv_run_current;
inline ssinv_run_context &ssinv_run_cur() {
  // Acquire: a host thread that finds a call's context sees it made.
  return *ssinv_run_current.load(std::memory_order_acquire);
}

/* What a call's counters do to the standing context's at its end: an
** ssInvRunScan call's replace them; a package listing's are added, as
** they count on from the last call's. */
enum class ssinv_run_tail { copy, add };

/* Makes run current for one call (ssInvRunScan, ssinv_list_pkgs), with the
** host's skip callback; at the end gives its counters to the standing
** context as tail says and makes that current again, once no host thread
** still reads run. */
class ssinv_run_scope {
 public:
  explicit ssinv_run_scope(ssinv_run_context &run,
                           ssinv_run_tail tail = ssinv_run_tail::copy);
  ~ssinv_run_scope();
  ssinv_run_scope(const ssinv_run_scope &) = delete;
  ssinv_run_scope &operator=(const ssinv_run_scope &) = delete;

 private:
  ssinv_run_context &run_;
  ssinv_run_tail tail_;
};

/* For a host thread or signal handler: calls fn with the current context,
** which stays alive until fn returns. */
void ssinv_run_visit(void (*fn)(ssinv_run_context &, void *), void *arg);

/* Records in run's counters what the report writer did with the reports
** SSIO_RPT_* first to last, and the creations it could not make for want
** of descriptors or memory: the scan that asked for them calls it as it
** ends. */
void ssinv_run_record_reports(ssinv_run_context &run, unsigned first,
                              unsigned last);

#endif
