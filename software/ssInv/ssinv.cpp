/*
** ssinv.cpp: the scan driver, the library's single entry point. It makes
** the call's run context and runs four nested stages in it (locale, code
** set, configuration, scans); each stage tears down what its set-up did
** and folds the results into 0 or 1. The
** file runs from the outermost stage inwards, then the stages' set-ups
** and teardowns, then what a host may ask: a directory as a run would
** normalise it, and the counters.
*/
#include <locale.h>
#include <string.h>

#include "common/sys/sssys.h"
#include "ucx/ucx.h"
#include "software/ssGen/fs_types.h"
#include "software/ssGen/ssgen_int.h"
#include "software/ssGen/run_context.h"
#include "software/ssGen/sys_root.h"
#include "software/ssInv/ssfil_int.h"
#include "software/ssInv/ssinv_int.h"
#include "software/ssInv/ssio_int.h"
#include "ssinv/scan.h"
#include "ssinv/ssconf.h"
#include "ssinv/ssgen.h"
#include "ssinv/ssio.h"

namespace {

/* The run's system root, the context's while the run goes. */
struct root_scope {
  ssgen_sys_root root;
  ssinv_run_context &run;
  explicit root_scope(ssinv_run_context &r) : run(r) {}
  ~root_scope() { run.sys_root = nullptr; }
  root_scope(const root_scope &) = delete;
  root_scope &operator=(const root_scope &) = delete;
};

/* A root that cannot be opened, or a report, cache or temporary folder
** inside it, fails the run before anything is written. */
int root_open(root_scope &s, uint32_t scn) {
  const char *path;
  if (ssio_set_sysroot(&path) != 0) return 1;
  if (path == nullptr) return 0;
  if (ssgen_root_init(&s.root, path) != 0) return 1;
  s.run.sys_root = &s.root;
  return ssio_rpt_root_check(scn, s.root.fd) != 0;
}

// A locale name too long to keep is left alone: it could not be restored.
void loc_swap(ssinv_locale_save *s) {
  s->swapped = false;
  const char *cur = setlocale(LC_CTYPE, nullptr);
  if (cur == nullptr || strlen(cur) >= sizeof s->name) return;
  strcpy(s->name, cur);
  s->swapped = setlocale(LC_CTYPE, "") != nullptr;
}

void loc_back(ssinv_locale_save *s) {
  if (s->swapped) setlocale(LC_CTYPE, s->name);
  s->swapped = false;
}

}  // namespace

// The call's state goes with its context: a later walk outside a run lists
// the run's own reports like any other file, and a later request to cancel
// is dropped.
extern "C" int ssInvRunScan(XmlElemAttrsList *list) {
  ssinv_run_context run;
  ssinv_run_scope scope(run);
  ssgen_cncl_init();
  ssinv_loc_init();
  int r = ssinv_run_scan_ucx(list);
  ssinv_loc_rstr();
  // Taken until the call ends: a report finished before the request is
  // kept, but the call did not do all it was asked.
  if (ssgen_cncl_get()) {
    ssgen_stat_add(run, SSGEN_ST_SCAN_CANCELLED);
    r = 1;
  }
  return r;
}

extern "C" void ssinv_cancel_scan(void) { ssgen_cncl_post(); }

int ssinv_run_scan_ucx(XmlElemAttrsList *list) {
  if (ssinv_ucx_init() != 0) return 1;
  int r = ssinv_run_scan_io(list);
  return ssinv_ucx_rstr() != 0 ? 1 : r;
}

int ssinv_run_scan_io(XmlElemAttrsList *list) {
  if (ssio_init(list) != 0) return 1;
  int r = ssinv_run_scan_int();
  if (r != 0) {
    ssio_abrt(list);
    return r;
  }
  return ssio_rstr(list) != 0 ? 1 : 0;
}

int ssinv_run_scan_int() {
  uint32_t dat, opt, scn;
  if (ssio_set_dat(&dat) != 0) return 1;
  if (ssio_set_opt(&opt) != 0) return 1;
  if (ssio_set_scn(&scn) != 0) return 1;
  int clash = ssio_rpt_check(scn);
  ssinv_run_context &run = ssinv_run_cur();
  root_scope sysroot(run);
  if (clash == 0) clash = root_open(sysroot, scn);
  ssinv_run_record_reports(run, 0, SSIO_RPT_COUNT - 1);
  if (run.cfg.cache_refused)
    ssgen_stat_set(SSGEN_ST_CACHE_OUT_FATE, SSINV_REPORT_NOT_CREATED);
  if (clash != 0) return 1;
  if (ssgen_cncl_get()) return 1;
  // Checked before any report, whichever scans run.
  uint32_t src;
  const char *root;
  if (ssio_set_natv_src(&src, &root) != 0) return 1;
  ssgen_fs_set types;
  if (ssio_set_fsty(&types) != 0) return 1;
  int n = (scn & SSIO_SCN_NATIVE) ? ssinv_natv_scan(dat, opt) : 0;
  // The file scan runs whatever the native scan gave, unless cancelled.
  if (ssgen_cncl_get()) return 1;
  int f = (scn & SSIO_SCN_FILE) ? ssinv_file_scan(dat, opt) : 0;
  return (n != 0 || f != 0) ? 1 : 0;
}

int ssinv_loc_init() {
  loc_swap(&ssinv_run_cur().locale);
  return 0;
}

int ssinv_loc_rstr() {
  loc_back(&ssinv_run_cur().locale);
  return 0;
}

int ssinv_ucx_init() {
  char name[32];
  if (ucx_sys.os_cs_name(name, 32) != 0) return 1;
  ucx_cs *cs = ucx_sys.cs_new(name);
  if (cs == nullptr) return 0;
  ucx_cs *old = ucx_sys.get_def_cs();
  if (ucx_sys.set_def_cs(cs) != 0) {
    ucx_sys.cs_free(cs);
    return 1;
  }
  return ucx_sys.cs_free(old) != 0 ? 1 : 0;
}

int ssinv_ucx_rstr() { return ucx_sys.uninit() != 0 ? 1 : 0; }

extern "C" int ssinv_dir_norm(const char *spec, int exclude, char *out,
                              size_t cap) {
  if (spec == nullptr) return 1;
  // The run's normalisers need two spare bytes beyond the text.
  const size_t len = strlen(spec);
  if (cap < len + 3) return 1;
  memcpy(out, spec, len + 1);
  ssinv_locale_save s;
  loc_swap(&s);
  ssgen_fix_path(out);
  if (exclude)
    ssinv_exc_dir_valid(out);
  else
    ssinv_inc_dir_valid(out);
  loc_back(&s);
  return 0;
}

extern "C" void ssinv_get_scan_stats(ssinv_scan_stats *out, size_t size) {
  if (out == nullptr) return;
  ssinv_scan_stats all;
  ssinv_run_visit(
      [](ssinv_run_context &run, void *arg) {
        ssinv_scan_stats &to = *static_cast<ssinv_scan_stats *>(arg);
#define SSINV_STAT_COPY(id, field, text) \
  to.field = run.stats[SSGEN_ST_##id].load(std::memory_order_relaxed);
        SSINV_SCAN_STATS(SSINV_STAT_COPY)
#undef SSINV_STAT_COPY
      },
      &all);
  memcpy(out, &all, size < sizeof all ? size : sizeof all);
}
