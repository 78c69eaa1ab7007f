/*
** convout.cpp: the converter's output. Order: set-up and teardown,
** opening and writing a block, finishing, abandoning.
*/
#include "convout.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>


namespace ssinv_tool {

// "-" becomes an empty path, so path_.empty() is the one test for standard output everywhere else.
// shown_ is built from path_ and so must stay declared after it.
ConvOutput::ConvOutput(const std::string &path)
    : path_(path == "-" ? "" : path), shown_(path_.empty() ? "standard output" : path_) {
  held_.reserve(kBlock);
}

ConvOutput::~ConvOutput() = default;

bool ConvOutput::open() {
  // Set before the attempt, so that a file is created at most once, even if creation fails.
  open_ = true;
  if (path_.empty() || file_.create(path_, false, failure_)) return true;
  return false;
}

namespace {

// write may take only part of the bytes, so the rest is offered again. A signal's interruption is
// retried; a return of 0 counts as failure, which keeps the loop from spinning.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

bool ConvOutput::flush() {
  if (!failure_.empty()) return false;
  // Opening comes before the test for held bytes, so that finish on an empty output still creates
  // the file.
  if (!open_ && !open()) return false;
  if (held_.empty()) return true;
  bool ok;
  if (path_.empty()) {
    ok = fwrite(held_.data(), 1, held_.size(), stdout) == held_.size();
    // Set even after a short fwrite, since part of the block may have gone out.
    wrote_ = true;
  } else {
    ok = write_all(file_.fd(), held_);
  }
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
  if (!path_.empty()) return file_.place(failure_);
  // fwrite may only have filled stdio's buffer, so a failure can first show here.
  if (fflush(stdout) == 0) return true;
  failure_ = shown_ + ": cannot be written: " + strerror(errno);
  return false;
}

std::string ConvOutput::abandon() {
  held_.clear();
  if (!path_.empty()) {
    file_.discard();
    return shown_ + ": left as it was";
  }
  return wrote_ ? shown_ + ": incomplete, it holds the rows read before the fault" : "";
}

}  // namespace ssinv_tool
