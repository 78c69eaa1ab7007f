/*
** interrupt.cpp: the command's signal handlers. Order: state, the
** handler, the scope that installs it, the queries.
*/
#include "interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "ssinv/scan.h"

namespace ssinv_tool {

namespace {

constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
constexpr char kErase[] = "\r\033[K";

volatile sig_atomic_t taken = 0;
bool erase_on_exit = false; /* set before the handlers go in */
struct sigaction saved[kSignals.size()];

void on_signal(int sig) {
  if (taken != 0) {
    if (erase_on_exit) {
      ssize_t w = write(STDERR_FILENO, kErase, sizeof kErase - 1);
      (void)w;
    }
    _exit(interrupt_status(taken));
  }
  taken = sig;
  ssinv_cancel_scan();
}

}  // namespace

ScanInterrupts::ScanInterrupts() {
  erase_on_exit = isatty(STDERR_FILENO) != 0;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int s : kSignals) sigaddset(&sa.sa_mask, s);
  sa.sa_flags = SA_RESTART;
  for (size_t i = 0; i < kSignals.size(); i++) sigaction(kSignals[i], &sa, &saved[i]);
}

// Once a signal was taken the handlers stay until the process ends, so a
// second one on the way out still gives the first one's status.
ScanInterrupts::~ScanInterrupts() {
  if (taken != 0) return;
  for (size_t i = 0; i < kSignals.size(); i++) sigaction(kSignals[i], &saved[i], nullptr);
}

int interrupt_signal() { return taken; }

int interrupt_status(int sig) { return 128 + sig; }

const char *interrupt_name(int sig) {
  switch (sig) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

}  // namespace ssinv_tool
