/*
** summary.cpp: the outcome of a scan as the command reports it. Order: the
** counter table, report states, JSON helpers, the text summary, the JSON
** summary, the failure message.
*/
#include "summary.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "elems.h"
#include "jsonout.h"
#include "mifconv.h"
#include "progress.h"

namespace ssinv_tool {

namespace {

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

constexpr const char *trailer = "\tEND TABLE\nEND COMPONENT\n";

bool same_file(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

bool ends_with_trailer(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  const long n = static_cast<long>(strlen(trailer));
  if (!in.seekg(-n, std::ios::end)) return false;
  std::string tail(n, '\0');
  in.read(tail.data(), n);
  return in && tail == trailer;
}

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

}  // namespace

void summary_before(std::vector<ReportOutcome> &reports) {
  for (ReportOutcome &r : reports)
    r.existed = stat(r.path.c_str(), &r.before) == 0;
}

void summary_after(std::vector<ReportOutcome> &reports, int status) {
  for (ReportOutcome &r : reports) {
    struct stat now;
    if (stat(r.path.c_str(), &now) != 0)
      r.state = status == 0 ? "missing" : "removed";
    else if (r.existed && same_file(r.before, now))
      r.state = "untouched";
    else if (ends_with_trailer(r.path))
      r.state = "written";
    else
      r.state = "unfinished";
    if (r.state == "written") r.rows = mif_count_rows(r.path);
  }
}

std::string summary_text(const RunSummary &s) {
  std::ostringstream o;
  o << "Reports\n";
  if (s.reports.empty()) o << "  (none asked)\n";
  for (const ReportOutcome &r : s.reports) {
    char line[64];
    snprintf(line, sizeof line, "  %-12s ", report_label(r.kind));
    o << line << absolute(r.path) << "  ";
    if (r.rows >= 0)
      o << r.rows << (r.rows == 1 ? " row\n" : " rows\n");
    else
      o << "(" << r.state << ")\n";
  }
  const ssinv_scan_stats &st = s.stats;
  o << "Scanned " << st.files_reported << " files in " << st.dirs_entered
    << " directories, " << progress_bytes(st.bytes_checksummed)
    << " checksummed, " << st.packages_reported << " packages, in "
    << seconds_text(s.seconds) << "\n";
  o << "Counts\n";
  for (const Counter &c : counters) {
    char line[64];
    snprintf(line, sizeof line, "  %12llu  ",
             static_cast<unsigned long long>(st.*c.field));
    o << line << c.meaning << "\n";
  }
  return o.str();
}

std::string summary_json(const RunSummary &s) {
  std::ostringstream o;
  char secs[32];
  snprintf(secs, sizeof secs, "%.3f", s.seconds);
  o << "{\"ok\":" << (s.status == 0 ? "true" : "false")
    << ",\"elapsed_seconds\":" << secs << ",\"reports\":[";
  for (size_t i = 0; i < s.reports.size(); i++) {
    const ReportOutcome &r = s.reports[i];
    o << (i ? "," : "") << "{\"report\":" << json_quote(report_label(r.kind))
      << ",\"path\":" << json_quote(absolute(r.path))
      << ",\"state\":" << json_quote(r.state);
    if (r.rows >= 0) o << ",\"rows\":" << r.rows;
    o << "}";
  }
  const ssinv_scan_stats &st = s.stats;
  o << "],\"files\":" << st.files_reported << ",\"directories\":" << st.dirs_entered
    << ",\"bytes_checksummed\":" << st.bytes_checksummed << ",\"counts\":{";
  for (size_t i = 0; i < std::size(counters); i++)
    o << (i ? "," : "") << "\"" << counters[i].key << "\":" << st.*counters[i].field;
  o << "}}\n";
  return o.str();
}

std::string summary_failure(const RunSummary &s) {
  std::ostringstream o;
  o << "ssinv: the scan failed\n";
  for (const ReportOutcome &r : s.reports) {
    o << "ssinv:   " << report_label(r.kind) << " " << absolute(r.path) << ": ";
    if (r.state == "removed")
      o << (r.existed ? "removed\n" : "removed (or never created)\n");
    else if (r.state == "untouched")
      o << "not written; the file of that name is left as it was\n";
    else if (r.state == "written")
      o << "finished before the failure, kept\n";
    else
      o << "left unfinished\n";
  }
  return o.str();
}

}  // namespace ssinv_tool
