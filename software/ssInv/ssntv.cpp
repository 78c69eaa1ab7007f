/*
** ssntv.cpp: the native scan run (placeholder until the package query lands).
*/
#include "ssinv/scan.h"

extern "C" SSINV_API int ssinv_natv_scan(uint32_t, uint32_t) { return 0; }
