/*
** ssfil.cpp: the file scan run (placeholder until the walker lands).
*/
#include "ssinv/scan.h"

extern "C" SSINV_API int ssinv_file_scan(uint32_t, uint32_t) { return 0; }
