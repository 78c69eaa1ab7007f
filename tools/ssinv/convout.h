/*
** convout.h: where "ssinv convert" writes: standard output or a file,
** filled a block at a time while the report is still being read, and
** placed at its name only when complete.
*/
#ifndef SSINV_TOOL_CONVOUT_H
#define SSINV_TOOL_CONVOUT_H

#include <cstdio>
#include <string>
#include <string_view>

#include "safefile.h"

namespace ssinv_tool {

/* Output of the converter. Bytes are held in a block and written when it
** fills; a file is written under a new name beside its own (SafeFile)
** and renamed to it by finish, so a failure leaves it as it was. */
class ConvOutput {
 public:
  /* path empty or "-": standard output. */
  explicit ConvOutput(const std::string &path);
  ~ConvOutput();
  ConvOutput(const ConvOutput &) = delete;
  ConvOutput &operator=(const ConvOutput &) = delete;

  /* Appends bytes; false once opening or writing failed (see failure). */
  bool put(std::string_view bytes);
  /* Writes what is held and places a file (created when nothing was
  ** written yet); false when that failed. */
  bool finish();
  /* Drops what is held and the new file. Returns a note for the user
  ** about the output (a file left as it was, incomplete standard output),
  ** or "" when nothing had left for standard output. */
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
  bool open_ = false;
  SafeFile file_;
  bool wrote_ = false; /* some bytes reached standard output */
  std::string failure_;
};

}  // namespace ssinv_tool

#endif
