/*
** mifconv.h: "ssinv convert": a MIF report streamed through the MIF reader
** and written row by row as CSV (RFC 4180) or JSON Lines; and the row
** count the scan summary shows.
*/
#ifndef SSINV_TOOL_MIFCONV_H
#define SSINV_TOOL_MIFCONV_H

#include <string>
#include <vector>

namespace ssinv_tool {

/* Receives a report's table: the attribute names once, then each row of
** every group in turn, values unescaped. Each returns false to stop. */
class RowSink {
 public:
  virtual ~RowSink() = default;
  /* Names in ID order; integer[i] tells an INTEGER attribute. */
  virtual bool header(const std::vector<std::string> &names, const std::vector<bool> &integer) = 0;
  virtual bool row(const std::vector<std::string> &values) = 0;
};

/* Reads path and hands its rows to sink as they are read. True when the
** report is well formed and sink never stopped; false with err
** "PATH:LINE: what" for a malformed report (rows before that line were
** handed on already), or err empty when sink stopped. */
bool mif_stream(const std::string &path, RowSink &sink, std::string &err);

/* The MIF reader's error about path ("line N: what") as "PATH:N: what". */
std::string located(const std::string &path, const std::string &error);

}  // namespace ssinv_tool

#endif
