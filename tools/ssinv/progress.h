/*
** progress.h: the progress line shown on a terminal while a scan runs. The
** library never writes anything and starts no thread, so the command polls
** its counters from a thread of its own.
*/
#ifndef SSINV_TOOL_PROGRESS_H
#define SSINV_TOOL_PROGRESS_H

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "ssinv/scan.h"

namespace ssinv_tool {

/* Shows the line from construction until stop() (or destruction), a few
** times a second, and erases it at the end. Does nothing unless out is a
** terminal. */
class ProgressMeter {
 public:
  explicit ProgressMeter(FILE *out);
  ~ProgressMeter();
  ProgressMeter(const ProgressMeter &) = delete;
  ProgressMeter &operator=(const ProgressMeter &) = delete;
  void stop();

 private:
  void run();
  FILE *out_;
  std::chrono::steady_clock::time_point start_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

/* The line's text for these counters after that many seconds. */
std::string progress_line(const ssinv_scan_stats &st, double seconds);

/* "1.5 MiB", "512 B": bytes for people. */
std::string progress_bytes(uint64_t n);

}  // namespace ssinv_tool

#endif
