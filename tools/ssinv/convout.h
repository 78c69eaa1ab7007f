/*
** convout.h: where "ssinv convert" writes: standard output or a file,
** filled a block at a time while the report is still being read, and
** cleaned up when the report turns out malformed half way.
*/
#ifndef SSINV_TOOL_CONVOUT_H
#define SSINV_TOOL_CONVOUT_H

#include <cstdio>
#include <string>
#include <string_view>

namespace ssinv_tool {

/* Output of the converter. Bytes are held in a block and written when it
** fills; a file is opened (created or truncated) only then, so a report
** refused within its first block leaves an existing file as it was. */
class ConvOutput {
 public:
  /* path empty or "-": standard output. */
  explicit ConvOutput(const std::string &path);
  ~ConvOutput();
  ConvOutput(const ConvOutput &) = delete;
  ConvOutput &operator=(const ConvOutput &) = delete;

  /* Appends bytes; false once opening or writing failed (see failure). */
  bool put(std::string_view bytes);
  /* Writes what is held and closes a file (creating it when nothing was
  ** written yet); false when that failed. */
  bool finish();
  /* Drops what is held and removes a regular file already written to.
  ** Returns a note for the user about output that already left (removed
  ** file, incomplete standard output), or "" when nothing had. */
  std::string abandon();
  /* Why put or finish failed: "NAME: reason". */
  const std::string &failure() const { return failure_; }

 private:
  static constexpr size_t kBlock = 256 * 1024;
  bool flush();
  bool open();

  std::string path_; /* empty: standard output */
  std::string shown_;
  std::string held_;
  FILE *file_ = nullptr;
  bool regular_ = false; /* a regular file was opened, hence truncated */
  bool wrote_ = false;   /* some bytes reached the destination */
  std::string failure_;
};

}  // namespace ssinv_tool

#endif
