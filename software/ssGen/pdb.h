/*
** pdb.h: module-local interface of the package databases the queries read:
** whether one is there, for this system or below a root, and the private
** copy of one below a root that a query is pointed at instead, so that no
** package program ever writes into, or follows a link out of, the system
** it lists. Not exported.
*/
#ifndef SSINV_PDB_H
#define SSINV_PDB_H

#include <stdint.h>

#include <string>

struct ssinv_run_context;

/* The two package sources, and either ("auto"). */
enum class ssgen_pkg : uint32_t { rpm, dpkg, any };

/* The largest file of a database copied (bytes), and the most files. */
constexpr uint64_t SSGEN_PDB_FILE_MAX = 1ull << 30;
constexpr int SSGEN_PDB_FILES_MAX = 4096;

/* A database of kind below root copied into a new private folder (0700,
** in $TMPDIR when that is absolute, else /tmp), which the destructor
** removes with whatever the query left in it. Every name is resolved
** inside root (openat2 with RESOLVE_IN_ROOT; without it, component by
** component, refusing any link). */
class ssgen_pdb_copy {
 public:
  ssgen_pdb_copy() = default;
  ~ssgen_pdb_copy();
  ssgen_pdb_copy(const ssgen_pdb_copy &) = delete;
  ssgen_pdb_copy &operator=(const ssgen_pdb_copy &) = delete;
  /* 0 (SSINV_NTV_NONE), or why not: SSINV_NTV_NO_DATABASE (none there),
  ** _FAILED (a file above SSGEN_PDB_FILE_MAX, too many files, an error),
  ** _CANCELLED. */
  uint32_t make(ssinv_run_context &run, ssgen_pkg kind, const char *root);
  /* The copy's folder: dpkg's admindir or rpm's dbpath. */
  const char *dir() const { return dir_.c_str(); }

 private:
  std::string dir_;
};

/* The folder the private copies are made in: $TMPDIR when absolute, else
** /tmp. */
std::string ssgen_pdb_temp_base();

/* Whether a database of kind is there for root (null: this system) without
** copying it: SSINV_NTV_NONE or SSINV_NTV_NO_DATABASE. For this system,
** dpkg's is in $DPKG_ADMINDIR or /var/lib/dpkg, and rpm's where rpm's own
** macros put it (rpm --eval, which opens no database). */
uint32_t ssgen_pdb_find(ssinv_run_context &run, ssgen_pkg kind, const char *root);

/* The source a query of root (null: this system) takes when want asks:
** SSINV_NTV_NONE with *got rpm or dpkg, else why none (SSINV_NTV_NO_PROGRAM
** when neither program is on PATH, else _NO_DATABASE). A source named must
** have its program and a database; any takes dpkg where dpkg-query is found
** and its database lists a package in a state dpkg takes as installed, else
** rpm where rpm is found and has a database (dscn). */
uint32_t ssgen_natv_pick(ssinv_run_context &run, ssgen_pkg want, const char *root, ssgen_pkg *got);

/* The same choice made while listing: list(kind, ctx, &handed) runs kind's
** query, handing the installed packages on and counting them in handed.
** A source named is picked as above and listed. For any, dpkg's listing
** runs where dpkg-query is found and has a database, and stands when it
** handed a package on (or was stopped: cancelled, timed out); else rpm's,
** as the pick would have taken it: so dpkg's query runs once, not once to
** probe and once to list. What list returns, else why no source. */
typedef uint32_t (*ssgen_natv_lister)(ssgen_pkg kind, void *ctx,
                                      uint64_t *handed);
uint32_t ssgen_natv_take(ssinv_run_context &run, ssgen_pkg want,
                         const char *root, ssgen_natv_lister list, void *ctx);

/* Sets the native scan's reason counter to why unless it holds one; 1 for
** a reason, 0 for SSINV_NTV_NONE (nscn); without run, the current
** context's. */
int ssgen_natv_fail(ssinv_run_context &run, uint32_t why);
int ssgen_natv_fail(uint32_t why);

#endif
