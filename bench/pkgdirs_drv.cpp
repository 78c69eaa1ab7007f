// pkgdirs_drv.cpp: prints the directories ssinv verify walks for the
// system below argv[1] (default /), one a line, so that bench/verify.sh
// can scan the same directories without the check.
#include <cstdio>

#include "ssinv/pkgcheck.h"

extern "C" void put(const char *dir, void *) { printf("%s\n", dir); }

int main(int argc, char **argv) {
  return ssinv_pkg_dirs("auto", argc > 1 ? argv[1] : nullptr, put, nullptr) == 0 ? 0 : 1;
}
