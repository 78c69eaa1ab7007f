/*
** progress.cpp: the progress line. Order: formatting, the meter's thread.
*/
#include "progress.h"

#include <unistd.h>

namespace ssinv_tool {

namespace {

// Formats a scan's counters as one terminal line and redraws it from a second thread. The
// constructor starts that thread only for a terminal; run() then reads fresh counters on each pass
// until stop() sets done_ under mu_ and wakes it. stop() joins before erasing, so no late drawing
// can bring the line back.
constexpr auto period = std::chrono::milliseconds(250);
constexpr const char *erase = "\r\033[K";

}  // namespace

std::string progress_bytes(uint64_t n) {
  static constexpr const char *units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double v = static_cast<double>(n);
  int u = 0;
  // TiB is the last unit, so larger counts just grow there; 1536 gives "1.5 KiB".
  while (v >= 1024 && u < 4) {
    v /= 1024;
    u++;
  }
  char buf[32];
  if (u == 0)
    snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(n));
  else
    snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
  return buf;
}

std::string progress_line(const ssinv_scan_stats &st, double seconds) {
  const long s = static_cast<long>(seconds);
  char buf[160];
  snprintf(buf, sizeof buf, "scanning: %llu files, %s, %llu dirs, %llu packages, %ld:%02ld",
           static_cast<unsigned long long>(st.files_reported),
           progress_bytes(st.bytes_checksummed).c_str(),
           static_cast<unsigned long long>(st.dirs_entered),
           static_cast<unsigned long long>(st.packages_reported), s / 60, s % 60);
  return buf;
}

ProgressMeter::ProgressMeter(FILE *out) : out_(out), start_(std::chrono::steady_clock::now()) {
  if (isatty(fileno(out_))) thread_ = std::thread([this] { run(); });
}

ProgressMeter::~ProgressMeter() { stop(); }

void ProgressMeter::stop() {
  // Not joinable means no terminal or an earlier stop(), so the destructor can follow an explicit
  // call.
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lk(mu_);
    done_ = true;
  }
  cv_.notify_all();
  thread_.join();
  fputs(erase, out_);
  fflush(out_);
}

// The first line is drawn at once, so that even a short scan shows it.
void ProgressMeter::run() {
  // Held while drawing and released only inside wait_for, whose predicate sees done_ even if the
  // notification came before the wait.
  std::unique_lock<std::mutex> lk(mu_);
  do {
    ssinv_scan_stats st;
    ssinv_get_scan_stats(&st, sizeof st);
    const std::chrono::duration<double> t = std::chrono::steady_clock::now() - start_;
    fprintf(out_, "%s%s", erase, progress_line(st, t.count()).c_str());
    fflush(out_);
  } while (!cv_.wait_for(lk, period, [this] { return done_; }));
}

}  // namespace ssinv_tool
