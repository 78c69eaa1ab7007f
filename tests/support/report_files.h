// report_files.h: a report's files as a test sees them: the temporary file
// a report is written to beside its final name, and a hook for tests that
// put a stream of their own in place of a report's.
#ifndef SSINV_TEST_REPORT_FILES_H
#define SSINV_TEST_REPORT_FILES_H

#include <stdio.h>

#include <string>
#include <vector>

// Temporary files of reports (".NAME.XXXXXX") in dir.
std::vector<std::string> report_tmps(const std::string &dir);
// The one temporary file beside the final name, or "" when there is none.
std::string report_tmp(const std::string &final_name);

// Makes a report's stream through make(final name, descriptor of its new
// file, mode); a stream it returns owns the descriptor (closes it when it
// is closed); null leaves the descriptor with the library. make falls back
// to ss_sys_default.fdopen for the reports it does not want. Undone by
// ss_sys_reset().
using ReportStreamFn = FILE *(*)(const char *final_name, int fd, const char *mode);
void report_streams(ReportStreamFn make);

#endif
