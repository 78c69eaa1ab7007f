/*
** summary.h: what the command tells after a scan: the reports with their
** rows, the counts of files and directories, the time, and what was passed
** over or left out (every counter of the library with --stats); as text or
** as one JSON object.
*/
#ifndef SSINV_TOOL_SUMMARY_H
#define SSINV_TOOL_SUMMARY_H

#include <string>
#include <vector>

#include "ssinv/scan.h"

namespace ssinv_tool {

/* One report the scan was to write, with what the library says became of
** it. */
struct ReportOutcome {
  uint32_t kind;     /* SSIO_FILE_* of its name */
  std::string path;  /* as the library was given it */
  std::string state; /* "written", "removed", "not created", "untouched" */
  long rows = -1;    /* rows of a written report, else -1 */
};

struct RunSummary {
  int status = 0; /* the library's result */
  double seconds = 0;
  ssinv_scan_stats stats{};
  std::vector<ReportOutcome> reports;
  std::string pkg_src;  /* "rpm" or "dpkg"; "" without a native scan */
  std::string pkg_root; /* "" for this system */
  bool file_scan = false; /* the run asked for the file scan */
  bool sums = false;      /* ... with checksums */
  /* A scan of an image (--image): what it named and what was refused;
  ** image_file "" otherwise. */
  std::string image_file, image_config, image_ref;
  uint64_t image_layers = 0, image_files = 0, image_refused = 0;
  /* The refused entries by kind, ("absolute", n) ..., in a fixed order. */
  std::vector<std::pair<std::string, uint64_t>> image_refusals;
};

/* Each report's state and rows, from the library's counters of the run. */
void summary_after(std::vector<ReportOutcome> &reports, const ssinv_scan_stats &st);

/* The reports, the work done and the time, then only the reasons
** something was passed over that are not zero; every counter with stats. */
std::string summary_text(const RunSummary &s, bool stats);
std::string summary_json(const RunSummary &s);
/* Why the checksum cache was ignored (its cache_in_state), or null when
** it was used, absent or not asked for. */
const char *summary_cache_refusal(uint64_t state);

/* For a failed scan: which reports were removed, left or not touched. */
std::string summary_failure(const RunSummary &s);
/* For a scan stopped by the signal named: the same, under its own title. */
std::string summary_interrupted(const RunSummary &s, const char *signame);

}  // namespace ssinv_tool

#endif
