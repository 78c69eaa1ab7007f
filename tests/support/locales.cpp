// locales.cpp: see locales.h.
#include "support/locales.h"

#include <locale.h>
#include <stdlib.h>

namespace {

// Checks that a named locale can be loaded, has localedef build it if not, and switches LC_CTYPE
// for a scope. The probe loads the locale without making it current, and runs again after the
// build, so success means that it really loads.
bool have(const std::string &name) {
  locale_t l = newlocale(LC_CTYPE_MASK, name.c_str(), (locale_t)0);
  if (l == (locale_t)0) return false;
  freelocale(l);
  return true;
}

}  // namespace

bool ensure_locale(const std::string &name, const std::string &input, const std::string &charmap,
                   std::string *why) {
  if (have(name)) return true;
  std::string cmd = "localedef -i " + input + " -f " + charmap + " " + name + " >/dev/null 2>&1";
  if (system(cmd.c_str()) != 0) {
    *why = "localedef could not build " + name +
           " (install Debian's locales package to have the sources)";
    return false;
  }
  if (!have(name)) {
    *why = "locale " + name + " still unavailable after localedef";
    return false;
  }
  return true;
}

// The string setlocale returns may be overwritten by a later call, so it is copied before the body
// switches. If the switch fails, the locale stays as it was.
CtypeLocale::CtypeLocale(const char *name) : saved_(setlocale(LC_CTYPE, nullptr)) {
  ok_ = setlocale(LC_CTYPE, name) != nullptr;
}

CtypeLocale::~CtypeLocale() { setlocale(LC_CTYPE, saved_.c_str()); }
