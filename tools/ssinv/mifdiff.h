/*
** mifdiff.h: "ssinv diff": what changed between two reports of one kind.
** A file list or signature report is compared as a stream: the older one
** held as a compact table (rowtable.h), the newer one read through it. A
** package report, one row per installed package, is read whole.
*/
#ifndef SSINV_TOOL_MIFDIFF_H
#define SSINV_TOOL_MIFDIFF_H

#include <string>

namespace ssinv_tool {

struct DiffOptions {
  std::string old_path, new_path;
  bool json = false;
  bool atime = false; /* the access time counts as a change */
  bool added = true, removed = true, changed = true;
};

/* Compares the two reports and writes the differences on standard output,
** the counts on standard error. Returns 0 when no difference was shown, 1
** when one was, 2 on trouble (a report unreadable, malformed, of another
** kind than the other or a header report; output that failed). */
int mif_diff(const DiffOptions &o);

}  // namespace ssinv_tool

#endif
