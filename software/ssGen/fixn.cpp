/*
** fixn.cpp: the hooks that adjust a path or a file name to the platform's
** conventions before the walker and the run use them. Names and paths are
** already in their final form here, so both hand back their argument.
*/
#include "software/ssGen/ssgen_int.h"

extern "C" char *ssgen_fix_path(char *path) { return path; }

extern "C" char *ssgen_fix_name(char *name) { return name; }
