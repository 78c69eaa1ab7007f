/*
** export.h: the one macro that marks a symbol as part of the library's
** exported interface. Everything else is built with hidden visibility. The
** macro stands on the declaration in the public header; a definition is a
** plain extern "C" one.
*/
#ifndef SSINV_EXPORT_H
#define SSINV_EXPORT_H

#if defined(SSINV_BUILDING)
#define SSINV_API __attribute__((visibility("default")))
#else
#define SSINV_API
#endif

#ifdef __cplusplus
#define SSINV_EXTERN_C_BEGIN extern "C" {
#define SSINV_EXTERN_C_END }
#else
#define SSINV_EXTERN_C_BEGIN
#define SSINV_EXTERN_C_END
#endif

#endif
