/*
** ssver.cpp: the library's version, fixed by the build from the project's
** version so that the command and the packages cannot disagree with it.
*/
#include "ssinv/version.h"

#ifndef SSINV_LIB_VERSION
#error "SSINV_LIB_VERSION comes from the build (cmake/version.cmake)"
#endif

extern "C" const char *ssinv_version(void) { return SSINV_LIB_VERSION; }
