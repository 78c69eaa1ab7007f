// fuzzutil.h: what the fuzz targets share: a property check that stops the
// run with a finding, a reader that takes an input apart piece by piece,
// and a stream over a memory block.
#ifndef SSINV_FUZZUTIL_H
#define SSINV_FUZZUTIL_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

// A failed property is a finding: report it and abort so libFuzzer keeps
// the input.
#define FUZZ_CHECK(cond)                                                           \
  do {                                                                             \
    if (!(cond)) {                                                                 \
      fprintf(stderr, "property failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      abort();                                                                     \
    }                                                                              \
  } while (0)

// Takes bytes off the front of the input; past the end everything is 0.
class FuzzInput {
 public:
  FuzzInput(const uint8_t *data, size_t size) : p_(data), n_(size) {}
  bool empty() const { return n_ == 0; }
  uint8_t byte() {
    if (n_ == 0) return 0;
    n_--;
    return *p_++;
  }
  // Bytes up to the next NUL (or the end), the NUL consumed.
  std::string text() {
    std::string s;
    while (n_ > 0) {
      uint8_t c = byte();
      if (c == 0) break;
      s.push_back(static_cast<char>(c));
    }
    return s;
  }
  std::string rest() {
    std::string s(reinterpret_cast<const char *>(p_), n_);
    p_ += n_;
    n_ = 0;
    return s;
  }

 private:
  const uint8_t *p_;
  size_t n_;
};

// A read-only stream over a copy of the bytes; the copy lives as long as
// the object. An empty input reads from /dev/null.
class MemStream {
 public:
  explicit MemStream(const std::string &bytes) : copy_(bytes.begin(), bytes.end()) {
    fp_ = copy_.empty() ? fopen("/dev/null", "r") : fmemopen(copy_.data(), copy_.size(), "r");
    FUZZ_CHECK(fp_ != nullptr);
  }
  ~MemStream() { fclose(fp_); }
  MemStream(const MemStream &) = delete;
  MemStream &operator=(const MemStream &) = delete;
  FILE *get() { return fp_; }

 private:
  std::vector<char> copy_;
  FILE *fp_;
};

#endif
