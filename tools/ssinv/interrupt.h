/*
** interrupt.h: what the command does with SIGINT, SIGTERM and SIGHUP while
** a scan runs: the first asks the library to stop (it then fails the call
** and discards the report it was writing), a second ends the process at
** once with the same status, which may leave a temporary report file
** behind but never a report under its final name.
*/
#ifndef SSINV_TOOL_INTERRUPT_H
#define SSINV_TOOL_INTERRUPT_H

namespace ssinv_tool {

/* Handlers in place from construction to destruction, or to the end of
** the process once a signal was taken. */
class ScanInterrupts {
 public:
  ScanInterrupts();
  ~ScanInterrupts();
  ScanInterrupts(const ScanInterrupts &) = delete;
  ScanInterrupts &operator=(const ScanInterrupts &) = delete;
};

/* The first signal taken since the process started, or 0. */
int interrupt_signal();

/* The exit status for it: 128 plus its number. */
int interrupt_status(int sig);

/* "SIGINT", "SIGTERM", "SIGHUP". */
const char *interrupt_name(int sig);

}  // namespace ssinv_tool

#endif
