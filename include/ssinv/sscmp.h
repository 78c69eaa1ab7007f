/*
** sscmp.h: lower-level interface; ssinv.h brings it. Compiled name
** patterns. A pattern may carry a "*" at its start,
** its end or both; a "*" anywhere else is an ordinary character.
*/
#ifndef SSINV_SSCMP_H
#define SSINV_SSCMP_H

#include <stdint.h>

#include "ssinv/export.h"

typedef struct ssinv_comp ssinv_comp;
/* 1 when text (of len bytes) matches the pattern, else 0. */
typedef int (*ssinv_comp_match_fn)(const ssinv_comp *p, const char *text,
                                   uint32_t len);

struct ssinv_comp {
  char *str;    /* own copy of the text without the end stars; null before */
  uint32_t len; /* bytes of str */
  ssinv_comp_match_fn match;
};

SSINV_EXTERN_C_BEGIN

/* Compiles text into p; null when the copy cannot be allocated. */
SSINV_API ssinv_comp *ssinv_comp_init(ssinv_comp *p, const char *text);
/* Releases the copy (if any). */
SSINV_API void ssinv_comp_rstr(ssinv_comp *p);
/* -1 when B accepts A's text, 1 when A accepts B's, else 0. */
SSINV_API int ssinv_comp_cmpr(const ssinv_comp *a, const ssinv_comp *b);

SSINV_EXTERN_C_END

#endif
