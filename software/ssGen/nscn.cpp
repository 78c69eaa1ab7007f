/*
** nscn.cpp: the package query. Runs rpm through the program runner with a
** fixed query format, cuts its output into records of four values, and
** hands each package to the caller's callback; no package list is ever
** held as a whole. The running, the reading and splitting of records are
** shared with the dpkg query (dscn), and so are the system root and the
** deadline both are asked with. Ordered bottom-up: the query's constants,
** the reading of one record, the splitting into fields, the record
** handlers, the runner's stream and the shared query, then the two
** exported group sources.
*/
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <array>

#include "software/ssGen/pdb.h"
#include "software/ssGen/query_runner.h"
#include "software/ssGen/ssgen_int.h"
#include "ssinv/ssgen.h"

namespace {

// The format is handed to rpm as one word: every \t and \n stays a
// backslash and a letter, which rpm's format turns into a tab and a
// newline. Every value is preceded by a blank so that an empty
// one still forms a token when the record is split, and keeps its place.
constexpr const char kQueryFormat[] =
    " %{NAME}\\t %{SUMMARY}\\t %{VENDOR}\\t %{VERSION}-%{RELEASE}\\n\\n";

constexpr size_t kLineBuf = SSGEN_REC_BUF;  // 1024 characters and a NUL
constexpr size_t kRecordMax = 1024;         // a record this long is skipped

struct nscn_field {
  const char *delims;
  size_t limit;  // the string size of the report column
};

// name, summary, vendor, version-release; only the last ends at a newline,
// so that a summary running over a line break stays one value.
constexpr std::array<nscn_field, 4> kFields = {
    {{"\t", 64}, {"\t", 128}, {"\t", 128}, {"\t\n", 64}}};

enum class nscn_read { complete, ended, too_long };

// Reads lines up to the empty line that closes a record. A partial line
// read always fills the buffer, so a chunk that begins with a newline is
// a real empty line and never the tail of a cut one.
nscn_read nscn_read_record(FILE *fp, char *buf, size_t *count) {
  *count = 0;
  while (*count <= kRecordMax - 1) {
    char *line = buf + *count;
    if (fgets(line, static_cast<int>(kLineBuf - *count), fp) == nullptr)
      return nscn_read::ended;
    if (line[0] == '\n') return nscn_read::complete;
    *count += strlen(line);
  }
  return nscn_read::too_long;
}

// Passes over the rest of a record skipped for its length, up to and with
// its empty line; else its tail would be read as a record of its own.
void nscn_skip_rest(FILE *fp, bool at_line_start) {
  int c;
  while ((c = getc(fp)) != EOF) {
    if (c == '\n' && at_line_start) return;
    at_line_start = (c == '\n');
  }
}

// Splits the record into the four fields of rec; false when it holds
// fewer than four values.
bool nscn_split_record(char *buf, ssgen_natv_key *rec) {
  std::array<char **, 4> slots = {&rec->pkid, &rec->name, &rec->publ,
                                  &rec->vers};
  char *save = nullptr;
  for (size_t i = 0; i < kFields.size(); i++) {
    char *tok = strtok_r(i == 0 ? buf : nullptr, kFields[i].delims, &save);
    if (tok == nullptr) return false;
    ssgen_trim(tok);
    // A value its report column cannot hold is dropped whole, never cut.
    if (strlen(tok) > kFields[i].limit) tok[0] = '\0';
    *slots[i] = tok;
  }
  return true;
}

}  // namespace

bool ssgen_natv_read(FILE *fp, char *buf) {
  size_t count = 0;
  switch (nscn_read_record(fp, buf, &count)) {
    case nscn_read::ended:
      return false;
    case nscn_read::too_long:
      nscn_skip_rest(fp, buf[count - 1] == '\n');
      return false;
    case nscn_read::complete:
      break;
  }
  return true;
}

int ssgen_natv_hand(char *text, ssgen_natv_cb cb) {
  char no_path[1] = "";
  ssgen_natv_key rec = {nullptr, nullptr, no_path, nullptr, nullptr};
  if (!nscn_split_record(text, &rec)) return 1;
  return cb(&rec);
}

int ssgen_natv_key_handler(FILE *fp, ssgen_natv_cb cb) {
  char buf[kLineBuf];
  if (!ssgen_natv_read(fp, buf)) return 0;
  return ssgen_natv_hand(buf, cb);
}

// This platform has no patch listing.
int ssgen_ptch_key_handler(FILE *, ssgen_natv_cb) { return 0; }

namespace {

// The runner's output as a stream, so that records are read line by line
// as from any other; a failed read sets the stream's error indicator.
ssize_t prun_cookie_read(void *cookie, char *buf, size_t n) {
  return ssgen_prun_read(static_cast<ssgen_prun *>(cookie), buf, n);
}

struct nscn_records {
  ssinv_run_context *run;
  ssgen_natv_handler handler;
  ssgen_natv_cb cb;
};

int nscn_read_records(FILE *fp, void *ctx) {
  const nscn_records *r = static_cast<const nscn_records *>(ctx);
  return r->handler(*r->run, fp, r->cb);
}

int nscn_rpm_records(ssinv_run_context &, FILE *fp, ssgen_natv_cb cb) {
  return ssgen_natv_key_handler(fp, cb);
}

}  // namespace

uint32_t ssgen_natv_run(ssinv_run_context &ctx_run, const char *const argv[],
                        ssgen_natv_reader reader, void *ctx) {
  char prog[PATH_MAX];
  if (ssgen_find_prog(argv[0], prog, sizeof prog) != 0)
    return SSINV_NTV_NO_PROGRAM;
  ssgen_prun run;
  // exec's argv is not const for history's sake; it is only read.
  if (ssgen_prun_init(ctx_run, &run, prog, const_cast<char *const *>(argv),
                      ctx_run.natv_tmo) != 0)
    return SSINV_NTV_FAILED;
  FILE *fp =
      fopencookie(&run, "r", {prun_cookie_read, nullptr, nullptr, nullptr});
  if (fp == nullptr) {
    ssgen_prun_abrt(&run);
    return SSINV_NTV_FAILED;
  }
  int last = 0;
  while (!feof(fp) && !ferror(fp) && (last = reader(fp, ctx)) == 0) {
  }
  int result = (ferror(fp) || last != 0) ? 1 : 0;
  // A failed query (no database) shows only in the program's exit status;
  // one stopped early is killed, whatever it would have said.
  if (result != 0 || !feof(fp))
    ssgen_prun_abrt(&run);
  else if (ssgen_prun_rstr(&run) != 0)
    result = 1;
  fclose(fp);
  if (result == 0) return SSINV_NTV_NONE;
  return run.stopped != 0 ? run.stopped : uint32_t(SSINV_NTV_FAILED);
}

uint32_t ssgen_natv_query(ssinv_run_context &run, const char *const argv[],
                          ssgen_natv_handler handler, ssgen_natv_cb cb) {
  nscn_records records = {&run, handler, cb};
  return ssgen_natv_run(run, argv, nscn_read_records, &records);
}

int ssgen_natv_fail(ssinv_run_context &run, uint32_t why) {
  if (why == SSINV_NTV_NONE) return 0;
  if (ssgen_stat_get(run, SSGEN_ST_NTV_REASON) == SSINV_NTV_NONE)
    ssgen_stat_set(run, SSGEN_ST_NTV_REASON, why);
  return 1;
}

int ssgen_natv_fail(uint32_t why) {
  return ssgen_natv_fail(ssinv_run_cur(), why);
}

extern "C" int ssgen_natv_scan_a(ssgen_natv_cb cb) {
  // A lower-level entry: it lists into the current context.
  ssinv_run_context &run = ssinv_run_cur();
  const char *root = run.natv_root;
  char prog[PATH_MAX];
  if (ssgen_find_prog("rpm", prog, sizeof prog) != 0)
    return ssgen_natv_fail(run, SSINV_NTV_NO_PROGRAM);
  // Asked without a database, rpm creates one.
  if (root == nullptr) {
    if (uint32_t why = ssgen_pdb_find(run, ssgen_pkg::rpm, nullptr))
      return ssgen_natv_fail(run, why);
    const char *plain[] = {"rpm", "-qa", "--qf", kQueryFormat, nullptr};
    return ssgen_natv_fail(run,
                           ssgen_natv_query(run, plain, nscn_rpm_records, cb));
  }
  ssgen_pdb_copy copy;
  if (uint32_t why = copy.make(run, ssgen_pkg::rpm, root))
    return ssgen_natv_fail(run, why);
  // The folder is one word, whatever it holds: no shell reads it.
  const char *copied[] = {"rpm",  "--dbpath",   copy.dir(), "-qa",
                          "--qf", kQueryFormat, nullptr};
  return ssgen_natv_fail(
      run, ssgen_natv_query(run, copied, nscn_rpm_records, cb));
}

// This platform has no source for the second package group.
extern "C" int ssgen_natv_scan_b(ssgen_natv_cb) { return 0; }
