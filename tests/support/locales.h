// locales.h: real locales for tests, generated with localedef when the
// machine lacks them.
#ifndef SSINV_TEST_LOCALES_H
#define SSINV_TEST_LOCALES_H

#include <string>

// Makes the locale `name` (e.g. "en_US.ISO-8859-1") available, building it
// from the source locale `input` and the character map `charmap` when it is
// missing. Returns false (and leaves why in *why) when that cannot be done.
bool ensure_locale(const std::string &name, const std::string &input, const std::string &charmap,
                   std::string *why);

// Sets LC_CTYPE for a scope and puts the earlier locale back.
class CtypeLocale {
 public:
  explicit CtypeLocale(const char *name);
  ~CtypeLocale();
  CtypeLocale(const CtypeLocale &) = delete;
  CtypeLocale &operator=(const CtypeLocale &) = delete;
  bool ok() const { return ok_; }

 private:
  std::string saved_;
  bool ok_;
};

#endif
