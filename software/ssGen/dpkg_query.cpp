/*
** dpkg_query.cpp: the package query of Debian-family systems. Runs dpkg-query
** with a fixed format whose records are those of the rpm query with one
** line in front, the package's state; a package dpkg counts as installed
** goes on to the shared splitting and the caller's callback, any other is
** counted and passed over. Below a root, it reads a private copy of the
** root's database. Ordered bottom-up: the query's words, the states, the
** record handler, the exported source, then the probe that tells whether
** a database lists anything, the choice of source it serves, and the same
** choice made while listing.
*/
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <array>
#include <string>

#include "software/ssGen/pdb.h"
#include "software/ssGen/query_runner.h"
#include "software/ssGen/ssgen_int.h"
#include "ssinv/ssgen.h"

namespace {

// As for rpm, the format is one word: dpkg-query turns each \t and \n
// into a tab and a newline, and every value after the state is preceded
// by a blank so that an empty one keeps its place.
constexpr const char kQueryFormat[] =
    "${db:Status-Status}\\n ${binary:Package}\\t ${binary:Summary}\\t "
    "${Maintainer}\\t ${Version}\\n\\n";

enum class dscn_state { listed, passed, unknown };

// Room for the longest state, its newline and a NUL, and to spare.
constexpr size_t kStateBuf = 32;

struct dscn_state_name {
  const char *name;
  dscn_state state;
};

// Every state dpkg has; the first three are those in which dpkg itself
// takes a package as installed.
constexpr std::array<dscn_state_name, 8> kStates = {{
    {"installed", dscn_state::listed},
    {"triggers-awaited", dscn_state::listed},
    {"triggers-pending", dscn_state::listed},
    {"not-installed", dscn_state::passed},
    {"config-files", dscn_state::passed},
    {"half-installed", dscn_state::passed},
    {"unpacked", dscn_state::passed},
    {"half-configured", dscn_state::passed},
}};

dscn_state dscn_state_of(const char *name) {
  for (const dscn_state_name &s : kStates)
    if (strcmp(s.name, name) == 0) return s.state;
  return dscn_state::unknown;
}

// Without a root, dpkg-query's own database (DPKG_ADMINDIR, else its
// default); below one, the copy at admindir.
uint32_t dscn_query(ssinv_run_context &run, const char *admindir,
                    ssgen_natv_cb cb) {
  const char *plain[] = {"dpkg-query", "-W", "-f", kQueryFormat, nullptr};
  // The folder is one word, whatever it holds: no shell reads it.
  const char *copied[] = {"dpkg-query", "--admindir", admindir, "-W",
                          "-f",         kQueryFormat, nullptr};
  return ssgen_natv_query(run, admindir != nullptr ? copied : plain,
                          ssgen_dpkg_key_handler, cb);
}

}  // namespace

bool ssgen_dpkg_listed(const char *state) {
  return dscn_state_of(state) == dscn_state::listed;
}

int ssgen_dpkg_key_handler(ssinv_run_context &run, FILE *fp,
                           ssgen_natv_cb cb) {
  // The state line is read on its own, so that the rest is held to the
  // record limit as rpm's record is, whatever the state.
  char state[kStateBuf];
  if (fgets(state, sizeof state, fp) == nullptr) return 0;
  char *end = strchr(state, '\n');
  // A record whose first line is not a state is not one this query asked
  // for: the report could not tell what it lists.
  if (end == nullptr) return 1;
  *end = '\0';
  const dscn_state st = dscn_state_of(state);
  if (st == dscn_state::unknown) return 1;
  char buf[SSGEN_REC_BUF];
  if (!ssgen_natv_read(fp, buf)) return 0;
  switch (st) {
    case dscn_state::listed:
      return ssgen_natv_hand(buf, cb);
    case dscn_state::passed:
      ssgen_stat_add(run, SSGEN_ST_PACKAGES_PASSED);
      return 0;
    case dscn_state::unknown:
      break;
  }
  return 1;
}

int ssgen_dpkg_key_handler(FILE *fp, ssgen_natv_cb cb) {
  return ssgen_dpkg_key_handler(ssinv_run_cur(), fp, cb);
}

extern "C" int ssgen_dpkg_scan_a(ssgen_natv_cb cb) {
  // A lower-level entry: it lists into the current context.
  ssinv_run_context &run = ssinv_run_cur();
  const char *root = run.natv_root;
  char prog[PATH_MAX];
  if (ssgen_find_prog("dpkg-query", prog, sizeof prog) != 0)
    return ssgen_natv_fail(run, SSINV_NTV_NO_PROGRAM);
  if (root == nullptr) {
    if (uint32_t why = ssgen_pdb_find(run, ssgen_pkg::dpkg, nullptr))
      return ssgen_natv_fail(run, why);
    return ssgen_natv_fail(run, dscn_query(run, nullptr, cb));
  }
  ssgen_pdb_copy copy;
  if (uint32_t why = copy.make(run, ssgen_pkg::dpkg, root))
    return ssgen_natv_fail(run, why);
  return ssgen_natv_fail(run, dscn_query(run, copy.dir(), cb));
}

namespace {

// The first line of every record is its state: the first installed one
// ends the probe, and the query is then stopped, not waited out.
bool dscn_lists_installed(ssinv_run_context &ctx, const char *prog,
                          const char *admindir) {
  const char *plain[] = {"dpkg-query", "-W", "-f", "${db:Status-Status}\\n",
                         nullptr};
  const char *copied[] = {"dpkg-query", "--admindir", admindir, "-W", "-f",
                          "${db:Status-Status}\\n", nullptr};
  ssgen_prun run;
  if (ssgen_prun_init(ctx, &run, prog,
                      const_cast<char *const *>(admindir ? copied : plain),
                      ctx.natv_tmo) != 0)
    return false;
  char buf[4096];
  std::string line;
  ssize_t got = 0;
  while ((got = ssgen_prun_read(&run, buf, sizeof buf)) > 0) {
    for (ssize_t i = 0; i < got; i++) {
      if (buf[i] != '\n') {
        if (line.size() < 64) line += buf[i];
        continue;
      }
      if (dscn_state_of(line.c_str()) == dscn_state::listed) {
        ssgen_prun_abrt(&run);
        return true;
      }
      line.clear();
    }
  }
  ssgen_prun_abrt(&run);
  return false;
}

bool dscn_has_installed(ssinv_run_context &run, const char *root) {
  char prog[PATH_MAX];
  if (ssgen_find_prog("dpkg-query", prog, sizeof prog) != 0) return false;
  if (root == nullptr)
    return ssgen_pdb_find(run, ssgen_pkg::dpkg, nullptr) == SSINV_NTV_NONE &&
           dscn_lists_installed(run, prog, nullptr);
  ssgen_pdb_copy copy;
  return copy.make(run, ssgen_pkg::dpkg, root) == SSINV_NTV_NONE &&
         dscn_lists_installed(run, prog, copy.dir());
}

bool dscn_on_path(const char *name) {
  char prog[PATH_MAX];
  return ssgen_find_prog(name, prog, sizeof prog) == 0;
}

}  // namespace

uint32_t ssgen_natv_pick(ssinv_run_context &run, ssgen_pkg want, const char *root, ssgen_pkg *got) {
  *got = want;
  if (want != ssgen_pkg::any) {
    if (!dscn_on_path(want == ssgen_pkg::dpkg ? "dpkg-query" : "rpm"))
      return SSINV_NTV_NO_PROGRAM;
    return ssgen_pdb_find(run, want, root);
  }
  const bool dpkg = dscn_on_path("dpkg-query"), rpm = dscn_on_path("rpm");
  *got = ssgen_pkg::dpkg;
  if (dpkg && dscn_has_installed(run, root)) return SSINV_NTV_NONE;
  *got = ssgen_pkg::rpm;
  if (rpm && ssgen_pdb_find(run, ssgen_pkg::rpm, root) == SSINV_NTV_NONE)
    return SSINV_NTV_NONE;
  *got = ssgen_pkg::any;
  // A probe stopped by the request is no sign of a missing database.
  if (ssgen_cncl_get(run)) return SSINV_NTV_CANCELLED;
  return dpkg || rpm ? SSINV_NTV_NO_DATABASE : SSINV_NTV_NO_PROGRAM;
}

uint32_t ssgen_natv_take(ssinv_run_context &run, ssgen_pkg want,
                         const char *root, ssgen_natv_lister list, void *ctx) {
  uint64_t handed = 0;
  ssgen_pkg got = want;
  if (want != ssgen_pkg::any) {
    if (uint32_t why = ssgen_natv_pick(run, want, root, &got)) return why;
    return list(got, ctx, &handed);
  }
  const bool dpkg = dscn_on_path("dpkg-query"), rpm = dscn_on_path("rpm");
  if (dpkg && ssgen_pdb_find(run, ssgen_pkg::dpkg, root) == SSINV_NTV_NONE) {
    uint32_t why = list(ssgen_pkg::dpkg, ctx, &handed);
    if (handed > 0 || why == SSINV_NTV_CANCELLED || why == SSINV_NTV_TIMED_OUT)
      return why;
  }
  if (rpm && ssgen_pdb_find(run, ssgen_pkg::rpm, root) == SSINV_NTV_NONE)
    return list(ssgen_pkg::rpm, ctx, &handed);
  if (ssgen_cncl_get(run)) return SSINV_NTV_CANCELLED;
  return dpkg || rpm ? SSINV_NTV_NO_DATABASE : SSINV_NTV_NO_PROGRAM;
}
