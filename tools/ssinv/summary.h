/*
** summary.h: what the command tells after a scan: the reports with their
** rows, the counts of files and directories, and every counter of the
** library with what it means; as text or as one JSON object.
*/
#ifndef SSINV_TOOL_SUMMARY_H
#define SSINV_TOOL_SUMMARY_H

#include <sys/stat.h>

#include <string>
#include <vector>

#include "ssinv/scan.h"

namespace ssinv_tool {

/* One report the scan was to write, with what became of it. */
struct ReportOutcome {
  uint32_t kind;      /* SSIO_FILE_* of its name */
  std::string path;   /* as the library was given it */
  bool existed = false;
  struct stat before {};
  std::string state;  /* "written", "removed", "unfinished", "untouched",
                         "missing" */
  long rows = -1;     /* -1 when the report could not be read */
};

struct RunSummary {
  int status = 0;     /* the library's result */
  double seconds = 0;
  ssinv_scan_stats stats{};
  std::vector<ReportOutcome> reports;
};

/* Notes the state of each report file before the scan. */
void summary_before(std::vector<ReportOutcome> &reports);
/* Finds the state of each report after the scan (with the library's
** result) and counts the rows of those written. */
void summary_after(std::vector<ReportOutcome> &reports, int status);

std::string summary_text(const RunSummary &s);
std::string summary_json(const RunSummary &s);
/* For a failed scan: which reports were removed, left or not touched. */
std::string summary_failure(const RunSummary &s);

}  // namespace ssinv_tool

#endif
