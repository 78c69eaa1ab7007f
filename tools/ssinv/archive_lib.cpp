/*
** archive_lib.cpp: the loader of archive_lib.h.
*/
#include "archive_lib.h"

#include <dlfcn.h>

namespace ssinv_tool {

namespace {

// The soname the build was linked against on this system: the package
// depends on it.
constexpr const char *kSoname = "libarchive.so.13";

bool load(ArchiveLib &lib, std::string &why) {
  void *h = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    const char *e = dlerror();
    why = std::string("cannot load ") + kSoname + " (libarchive, for images): " + (e ? e : "");
    return false;
  }
#define SSINV_ARCHIVE_LOAD(name)                                        \
  lib.name = reinterpret_cast<decltype(lib.name)>(dlsym(h, #name));     \
  if (lib.name == nullptr) {                                            \
    why = std::string(kSoname) + " lacks " #name;                       \
    return false;                                                       \
  }
  SSINV_ARCHIVE_FUNCS(SSINV_ARCHIVE_LOAD)
#undef SSINV_ARCHIVE_LOAD
  return true;
}

}  // namespace

const ArchiveLib *archive_lib(std::string &why) {
  static ArchiveLib lib;
  static std::string failed;
  static const bool ok = load(lib, failed);
  if (!ok) why = failed;
  return ok ? &lib : nullptr;
}

}  // namespace ssinv_tool
