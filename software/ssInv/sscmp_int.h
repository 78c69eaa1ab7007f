/*
** sscmp_int.h: module-local interface of sscmp: the four match functions a
** compiled pattern points at. Not exported; the tests reach them through
** the library's objects.
*/
#ifndef SSINV_SSCMP_INT_H
#define SSINV_SSCMP_INT_H

#include <stdint.h>

#include "ssinv/sscmp.h"

/* 1 when the text equals, begins with, ends with (by its len bytes) or
** contains the pattern's text, else 0. */
int ssinv_comp_match_exact(const ssinv_comp *p, const char *text, uint32_t len);
int ssinv_comp_match_bwith(const ssinv_comp *p, const char *text, uint32_t len);
int ssinv_comp_match_ewith(const ssinv_comp *p, const char *text, uint32_t len);
int ssinv_comp_match_contn(const ssinv_comp *p, const char *text, uint32_t len);

#endif
