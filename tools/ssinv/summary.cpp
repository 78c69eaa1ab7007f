/*
** summary.cpp: the outcome of a scan as the command reports it. Order: the
** counter tables, report states, JSON helpers, the text summary, the JSON
** summary, the failure message.
*/
#include "summary.h"

#include <unistd.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "elems.h"
#include "jsonout.h"
#include "progress.h"
#include "termtext.h"
#include "ssinv/ssconf.h"

namespace ssinv_tool {

namespace {

// One row per counter. The field is a pointer to member, read as st.*c.field, so the table holds
// no values and works with whichever ssinv_scan_stats it is applied to.
struct Counter {
  const char *key;
  uint64_t ssinv_scan_stats::*field;
  const char *meaning;
};

// Generated from the library's list, so a key can never name another field.
constexpr Counter counters[] = {
#define SSINV_TOOL_COUNTER(id, field, text) {#field, &ssinv_scan_stats::field, text},
    SSINV_SCAN_STATS(SSINV_TOOL_COUNTER)
#undef SSINV_TOOL_COUNTER
};

// passed_over_lines uses an ssinv_stat_id as a plain index into counters, so the table needs as
// many rows as there are ids. Only the number is checked here; the order has to agree too.
static_assert(std::size(counters) == SSINV_STAT_END, "indexed by ssinv_stat_id");

// The counters that say something was passed over or left out: the text
// summary shows those that are not zero (the others with --stats only).
constexpr ssinv_stat_id passed_over[] = {
    SSINV_STAT_DIRS_EXCLUDED,   SSINV_STAT_DIRS_FSTYPE,       SSINV_STAT_DIRS_SNAPSHOT,
    SSINV_STAT_DIRS_AUTOMOUNT,  SSINV_STAT_DIRS_DEPTH,        SSINV_STAT_DIRS_PATHLEN,
    SSINV_STAT_DIRS_UNREADABLE, SSINV_STAT_FILES_FILTERED,    SSINV_STAT_LINKS_SKIPPED,
    SSINV_STAT_SPECIAL_SKIPPED, SSINV_STAT_ENTRIES_VANISHED,  SSINV_STAT_CKSUM_UNREADABLE,
    SSINV_STAT_CKSUM_CHANGED,   SSINV_STAT_CKSUM_LIMITED,     SSINV_STAT_PACKAGES_PASSED,
    SSINV_STAT_NATV_KILLED,     SSINV_STAT_WORKERS_FAILED,    SSINV_STAT_WORKERS_CAPPED,
    SSINV_STAT_NO_RESOURCES,    SSINV_STAT_SCAN_CANCELLED,
};

// The library's two counters of each report, by the SSIO_FILE_* of its name.
struct ReportCounters {
  // Compared with ReportOutcome::kind in summary_after to find the row for a report.
  uint32_t file;
  uint64_t ssinv_scan_stats::*rows;
  uint64_t ssinv_scan_stats::*fate;
};
// A report whose kind has no row here leaves summary_after with the state and rows it came in
// with.
constexpr ReportCounters report_counters[] = {
    {SSIO_FILE_FILE_OUT, &ssinv_scan_stats::fil_out_rows, &ssinv_scan_stats::fil_out_fate},
    {SSIO_FILE_SIG_OUT, &ssinv_scan_stats::sig_out_rows, &ssinv_scan_stats::sig_out_fate},
    {SSIO_FILE_HEADER_OUT, &ssinv_scan_stats::hdr_out_rows, &ssinv_scan_stats::hdr_out_fate},
    {SSIO_FILE_NATIVE_OUT, &ssinv_scan_stats::ntv_out_rows, &ssinv_scan_stats::ntv_out_fate},
    {SSIO_FILE_CHECK_OUT, &ssinv_scan_stats::chk_out_rows, &ssinv_scan_stats::chk_out_fate},
};

// These words are more than display text: summary_after and report_fates compare against them, and
// summary_json puts them out as "state". Rewording one means changing those comparisons as well. A
// fate outside the three named cases becomes "untouched".
const char *state_of(uint64_t fate) {
  switch (fate) {
    case SSINV_REPORT_WRITTEN:
      return "written";
    case SSINV_REPORT_DISCARDED:
      return "removed";
    case SSINV_REPORT_NOT_CREATED:
      return "not created";
    default:
      return "untouched";
  }
}

// Only puts the current directory in front: "out/a" in /tmp gives "/tmp/out/a". Links and ".." are
// not resolved, so the file need not exist, which matters for reports that were removed or not
// created. The answer depends on the directory at the time of the call. When getcwd fails the path
// is returned as given.
std::string absolute(const std::string &path) {
  if (path.starts_with("/")) return path;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

std::string seconds_text(double s) {
  char buf[32];
  snprintf(buf, sizeof buf, "%.2f s", s);
  return buf;
}

// Where the packages came from, when a native scan ran.
std::string source_text(const RunSummary &s) {
  if (s.pkg_src.empty()) return "";
  std::string t = " from " + s.pkg_src;
  return s.pkg_root.empty() ? t : t + " under " + term_text(s.pkg_root);
}

}  // namespace

// Null for a state not listed, so the result has to be tested before it is printed.
const char *summary_cache_refusal(uint64_t state) {
  switch (state) {
    case SSINV_CACHE_NOT_REGULAR:
      return "not a regular file (links are not followed)";
    case SSINV_CACHE_NOT_OWNED:
      return "owned by another user";
    case SSINV_CACHE_WRITABLE:
      return "writable by other users";
    case SSINV_CACHE_VERSION:
      return "written by another version";
    case SSINV_CACHE_DAMAGED:
      return "damaged (wrong size or checksum)";
    case SSINV_CACHE_UNREADABLE:
      return "could not be read";
    default:
      return nullptr;
  }
}

// Carries the library's counters into the outcomes by matching kind. The summaries and failure
// messages read state and rows from the outcomes, so this has to run before them for the scan's
// results to show.
void summary_after(std::vector<ReportOutcome> &reports, const ssinv_scan_stats &st) {
  for (ReportOutcome &r : reports)
    for (const ReportCounters &c : report_counters) {
      if (c.file != r.kind) continue;
      r.state = state_of(st.*c.fate);
      // -1 means there is no count to show, while 0 is a real count: a written but empty report
      // prints "0 rows". Both summaries test for rows >= 0.
      r.rows = r.state == "written" ? static_cast<long>(st.*c.rows) : -1;
    }
}

namespace {

// "Scanned 3 files in 2 directories, 1.0 KiB checksummed, 7 packages from
// dpkg, in 0.10 s": only the work the run asked for.
std::string image_line(const RunSummary &s) {
  std::string line = "Image " + term_text(s.image_file) + ": " + s.image_config;
  if (!s.image_ref.empty()) line += " (" + term_text(s.image_ref) + ")";
  line += ", " + std::to_string(s.image_layers) + " layers, " + std::to_string(s.image_files) +
          " files";
  if (s.image_refused != 0)
    line += ", " + std::to_string(s.image_refused) + " entries refused (never created)";
  return line + "\n";
}

// Each optional part ends in ", ", so the closing "in" follows correctly whichever parts are
// present. With neither files nor packages the line is "Scanned in 0.10 s".
std::string work_line(const RunSummary &s) {
  const ssinv_scan_stats &st = s.stats;
  std::string line = "Scanned ";
  if (s.file_scan) {
    line += std::to_string(st.files_reported) + " files in " + std::to_string(st.dirs_entered) +
            " directories, ";
    if (s.sums) line += progress_bytes(st.bytes_checksummed) + " checksummed, ";
  }
  if (!s.pkg_src.empty())
    line += std::to_string(st.packages_reported) + " packages" + source_text(s) + ", ";
  return line + "in " + seconds_text(s.seconds) + "\n";
}

// The number is at most 20 digits, so with its four spaces it fits the buffer. The meaning goes
// straight to the stream and its length does not matter.
void count_line(std::ostringstream &o, uint64_t n, const char *meaning) {
  char line[64];
  snprintf(line, sizeof line, "  %12llu  ", static_cast<unsigned long long>(n));
  o << line << meaning << "\n";
}

void passed_over_lines(const ssinv_scan_stats &st, std::ostringstream &o) {
  bool any = false;
  for (ssinv_stat_id id : passed_over) {
    const Counter &c = counters[id];
    if (st.*c.field == 0) continue;
    // The heading waits for the first counter that is not zero, so a scan that passed nothing over
    // prints no empty section.
    if (!any) o << "Passed over or left out\n";
    any = true;
    count_line(o, st.*c.field, c.meaning);
  }
}

}  // namespace

// Ends in one of two lists: without stats the passed-over counters that are not zero, with stats
// the whole table, zeros included. The second already contains the first, so they are not both
// printed.
std::string summary_text(const RunSummary &s, bool stats) {
  std::ostringstream o;
  o << "Reports\n";
  if (s.reports.empty()) o << "  (none asked)\n";
  for (const ReportOutcome &r : s.reports) {
    char line[64];
    // Only the label goes through the fixed buffer, padded to 12 columns so the paths line up; the
    // path, which may be long, is streamed.
    snprintf(line, sizeof line, "  %-12s ", report_label(r.kind));
    o << line << term_text(absolute(r.path)) << "  ";
    if (r.rows >= 0)
      o << r.rows << (r.rows == 1 ? " row\n" : " rows\n");
    else
      o << "(" << r.state << ")\n";
  }
  const ssinv_scan_stats &st = s.stats;
  if (!s.image_file.empty()) o << image_line(s);
  o << work_line(s);
  if (st.cache_in_state != SSINV_CACHE_UNUSED)
    o << "Checksums of " << st.cache_hits << " files from the cache, " << st.cksum_files_read
      << " files read\n";
  if (s.sums && st.workers > 0) o << "Checksums read by " << st.workers << " worker threads\n";
  if (!stats) {
    passed_over_lines(st, o);
    return o.str();
  }
  o << "Counts\n";
  for (const Counter &c : counters) count_line(o, st.*c.field, c.meaning);
  return o.str();
}

// Builds one JSON object by hand. Optional members bring their own leading comma, which works
// because fixed members always come before them.
std::string summary_json(const RunSummary &s) {
  std::ostringstream o;
  char secs[32];
  snprintf(secs, sizeof secs, "%.3f", s.seconds);
  o << "{\"ok\":" << (s.status == 0 ? "true" : "false") << ",\"elapsed_seconds\":" << secs
    << ",\"reports\":[";
  for (size_t i = 0; i < s.reports.size(); i++) {
    const ReportOutcome &r = s.reports[i];
    o << (i ? "," : "") << "{\"report\":" << json_quote(report_label(r.kind))
      << ",\"path\":" << json_quote(absolute(r.path)) << ",\"state\":" << json_quote(r.state);
    // Without a count the member is left out, so a reader never sees -1.
    if (r.rows >= 0) o << ",\"rows\":" << r.rows;
    o << "}";
  }
  const ssinv_scan_stats &st = s.stats;
  o << "],\"files\":" << st.files_reported << ",\"directories\":" << st.dirs_entered
    << ",\"bytes_checksummed\":" << st.bytes_checksummed
    << ",\"files_from_cache\":" << st.cache_hits;
  if (!s.image_file.empty())
    o << ",\"image\":{\"file\":" << json_quote(s.image_file)
      << ",\"config_digest\":" << json_quote(s.image_config)
      << ",\"reference\":" << json_quote(s.image_ref) << ",\"layers\":" << s.image_layers
      << ",\"files\":" << s.image_files << ",\"refused\":" << s.image_refused;
  // The "image" object is still open from the block above; the "}}" below closes "refused_by_kind"
  // and then "image". Both blocks must keep the same condition, or the braces no longer balance.
  if (!s.image_file.empty()) {
    o << ",\"refused_by_kind\":{";
    for (size_t i = 0; i < s.image_refusals.size(); i++)
      o << (i ? "," : "") << json_quote(s.image_refusals[i].first) << ":"
        << s.image_refusals[i].second;
    o << "}}";
  }
  if (!s.pkg_src.empty()) {
    o << ",\"package_source\":" << json_quote(s.pkg_src);
    if (!s.pkg_root.empty()) o << ",\"package_root\":" << json_quote(s.pkg_root);
  }
  o << ",\"counts\":{";
  // Zero counters are written too, so the set of keys is the same in each run. The keys are C++
  // member names spelled out by the macro and need no escaping.
  for (size_t i = 0; i < std::size(counters); i++)
    o << (i ? "," : "") << "\"" << counters[i].key << "\":" << st.*counters[i].field;
  o << "}}\n";
  return o.str();
}

namespace {

// Shared by the failure and the interruption messages. The last branch takes "untouched" and any
// other state not named before it.
void report_fates(const RunSummary &s, std::ostringstream &o) {
  for (const ReportOutcome &r : s.reports) {
    o << "ssinv:   " << report_label(r.kind) << " " << term_text(absolute(r.path)) << ": ";
    if (r.state == "removed")
      o << "removed, with the report it was to replace\n";
    else if (r.state == "not created")
      o << "could not be created; the file of that name is left as it was\n";
    else if (r.state == "written")
      o << "finished before the failure, kept\n";
    else
      o << "not written; the file of that name is left as it was\n";
  }
}

}  // namespace

std::string summary_failure(const RunSummary &s) {
  std::ostringstream o;
  o << "ssinv: the scan failed\n";
  if (s.stats.no_resources > 0)
    o << "ssinv:   the process ran out of file descriptors or memory "
         "(see ulimit -n and ulimit -v)\n";
  report_fates(s, o);
  return o.str();
}

// signame is streamed as a C string and must not be null.
std::string summary_interrupted(const RunSummary &s, const char *signame) {
  std::ostringstream o;
  o << "ssinv: stopped by " << signame << "\n";
  report_fates(s, o);
  return o.str();
}

}  // namespace ssinv_tool
