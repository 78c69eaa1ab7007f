// reliab_seam.h: makes the n-th call of one kind of system service fail,
// through the library's seam table. Failing closes still close (as the
// system's do), so a failure injected there leaks nothing by itself.
#ifndef SSINV_TEST_RELIAB_SEAM_H
#define SSINV_TEST_RELIAB_SEAM_H

enum SysCall {
  SC_MALLOC, SC_REALLOC, SC_OPEN, SC_OPENAT, SC_CLOSE, SC_FSTAT, SC_FSTATAT,
  SC_STAT, SC_FSTATFS, SC_STATFS, SC_FDOPENDIR, SC_READDIR, SC_CLOSEDIR,
  SC_FOPEN, SC_FDOPEN, SC_FREAD, SC_FCLOSE, SC_REMOVE, SC_POPEN, SC_PCLOSE,
  SC_COUNT
};

const char *sys_call_name(SysCall c);

// Installs counting wrappers for every kind; the n-th call (from 1) of
// kind c fails. n 0 counts without failing.
void seam_arm(SysCall c, int n);
// Whether the armed failure has happened since seam_arm.
bool seam_tripped();
// Calls of kind c since seam_arm.
int seam_calls(SysCall c);
// Back to the library's defaults.
void seam_disarm();

#endif
