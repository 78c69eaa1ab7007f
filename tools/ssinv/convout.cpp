/*
** convout.cpp: the converter's output. Order: set-up and teardown,
** opening and writing a block, finishing, abandoning.
*/
#include "convout.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ssinv_tool {

ConvOutput::ConvOutput(const std::string &path)
    : path_(path == "-" ? "" : path), shown_(path_.empty() ? "standard output" : path_) {
  held_.reserve(kBlock);
}

ConvOutput::~ConvOutput() {
  if (file_ && file_ != stdout) fclose(file_);
}

bool ConvOutput::open() {
  file_ = path_.empty() ? stdout : fopen(path_.c_str(), "wb");
  if (!file_) {
    failure_ = shown_ + ": " + strerror(errno);
    return false;
  }
  struct stat st;
  regular_ = file_ != stdout && fstat(fileno(file_), &st) == 0 && S_ISREG(st.st_mode);
  return true;
}

bool ConvOutput::flush() {
  if (!failure_.empty()) return false;
  if (!file_ && !open()) return false;
  if (held_.empty()) return true;
  const bool ok = fwrite(held_.data(), 1, held_.size(), file_) == held_.size();
  wrote_ = true;
  held_.clear();
  if (!ok) failure_ = shown_ + ": cannot be written: " + strerror(errno);
  return ok;
}

bool ConvOutput::put(std::string_view bytes) {
  if (!failure_.empty()) return false;
  held_.append(bytes);
  return held_.size() < kBlock || flush();
}

bool ConvOutput::finish() {
  if (!flush()) return false;
  const bool ok = (file_ == stdout ? fflush(file_) : fclose(file_)) == 0;
  if (file_ != stdout) file_ = nullptr;
  if (!ok) failure_ = shown_ + ": cannot be written: " + strerror(errno);
  return ok;
}

// A FIFO or device named by --output is left alone: only a regular file
// keeps a half-written table that could later be taken for a whole one.
std::string ConvOutput::abandon() {
  held_.clear();
  if (file_ && file_ != stdout) fclose(file_);
  file_ = nullptr;
  if (regular_ && unlink(path_.c_str()) != 0)
    return shown_ + ": incomplete, and it cannot be removed: " + strerror(errno);
  if (regular_) return shown_ + ": removed, it was incomplete";
  return wrote_ ? shown_ + ": incomplete, it holds the rows read before the fault" : "";
}

}  // namespace ssinv_tool
