/*
** ucx.h: our own small layer for the code-set services the scans rely on:
** the operating system's code-set name, code-set objects, the default code
** set, and conversion to UTF-8 (through iconv where the code set is not
** UTF-8). Every int result is 0 for success. Internal to the library.
*/
#ifndef SSINV_UCX_H
#define SSINV_UCX_H

struct ucx_cs;

/* Name of the code set of the current LC_CTYPE locale into buf (cap bytes). */
int ucx_os_cs_name(char *buf, int cap);
/* A new object for the named code set, or null. */
ucx_cs *ucx_cs_new(const char *name);
/* The current default object (made on first use from the locale). */
ucx_cs *ucx_get_def_cs();
int ucx_set_def_cs(ucx_cs *cs);
int ucx_cs_free(ucx_cs *cs);
/* Releases everything; the next use starts afresh. */
int ucx_uninit();
/* Converts src (srclen bytes, or up to its NUL when srclen is -1) from cs
** (null: the default) to UTF-8 in dst. Returns the bytes written, always
** between 0 and cap; no terminator is written. A text that cannot be
** converted is copied unchanged (as much as fits). */
int ucx_to_utf8(ucx_cs *cs, const char *src, int srclen, char *dst, int cap);

/* The services the scan driver calls, as a table the test binary may swap
** by name to make one fail; ucx_sys_reset() puts the defaults back. */
struct ucx_sys_table {
  int (*os_cs_name)(char *buf, int cap);
  ucx_cs *(*cs_new)(const char *name);
  ucx_cs *(*get_def_cs)();
  int (*set_def_cs)(ucx_cs *cs);
  int (*cs_free)(ucx_cs *cs);
  int (*uninit)();
};
extern ucx_sys_table ucx_sys;
extern const ucx_sys_table ucx_sys_default;
void ucx_sys_reset();

#endif
