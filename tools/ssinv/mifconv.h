/*
** mifconv.h: "ssinv convert": a MIF report read with the MIF reader and
** written as CSV (RFC 4180) or JSON Lines; and the row count the scan
** summary shows.
*/
#ifndef SSINV_TOOL_MIFCONV_H
#define SSINV_TOOL_MIFCONV_H

#include <cstdio>
#include <string>
#include <vector>

namespace ssinv_tool {

/* The rows of a report, every group together, values unescaped. */
struct MifTable {
  std::vector<std::string> names;   /* attribute names in ID order */
  std::vector<bool> integer;        /* per attribute: INTEGER type */
  std::vector<std::vector<std::string>> rows;
};

/* Reads path; false with err "PATH:LINE: what" for a malformed report. */
bool mif_load(const std::string &path, MifTable &t, std::string &err);

/* Rows of a report the library has finished (one line each), or -1 when
** it cannot be read. */
long mif_count_rows(const std::string &path);

/* Write the table to out; false when a write failed. */
bool mif_write_csv(const MifTable &t, FILE *out);
bool mif_write_jsonl(const MifTable &t, FILE *out);

}  // namespace ssinv_tool

#endif
