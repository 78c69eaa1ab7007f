/*
** pqlib.cpp: loading libpq at run time (see pqlib.h).
*/
#include "pqlib.h"

#include <dlfcn.h>

namespace ssinv_tool {

namespace {

constexpr const char *kSoname = "libpq.so.5";

struct Loaded {
  PqLib lib;
  std::string error;
  bool ok = false;
};

Loaded load() {
  Loaded l;
  void *h = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char *why = dlerror();
    l.error = std::string(kSoname) + " cannot be loaded (" + (why ? why : "not found") +
              "): install Debian's libpq5 on the hosts that push";
    return l;
  }
#define SSINV_PQ_FIND(name)                                                   \
  l.lib.name = reinterpret_cast<decltype(&::name)>(dlsym(h, #name));          \
  if (!l.lib.name) {                                                          \
    l.error = std::string(kSoname) + " lacks " #name ": it is not a libpq 5"; \
    return l;                                                                 \
  }
  SSINV_PQ_CALLS(SSINV_PQ_FIND)
#undef SSINV_PQ_FIND
  // Kept loaded for the rest of the process: libpq's own state lives on.
  l.ok = true;
  return l;
}

}  // namespace

const PqLib *pq_load(std::string &err) {
  static const Loaded l = load();
  if (l.ok) return &l.lib;
  err = l.error;
  return nullptr;
}

}  // namespace ssinv_tool
