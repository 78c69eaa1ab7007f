// plstrec.cpp: the record reader of the package listing with every field.
// The first input byte picks dpkg's or rpm's records and at which package
// the callback stops; the rest is the query's output, with the marks made
// from a short token so that inputs hold them often. Every package handed
// on must have all its strings, none holding a mark, and its fields within
// the record bound; a stop by the callback must end the reading with 1.
#include <string.h>

#include <string>

#include "fuzzutil.h"
#include "software/ssGen/plst.h"

namespace {

const char kToken[] = "ab";
const std::string kField = std::string("\x1f") + kToken + "=";
const std::string kRecord = std::string("\x1f") + kToken + ".\n";

size_t stop_at, seen;

void check_str(const char *s, size_t *total) {
  FUZZ_CHECK(s != nullptr);
  const std::string v(s);
  FUZZ_CHECK(v.find(kField) == std::string::npos);
  FUZZ_CHECK(v.find(kRecord) == std::string::npos);
  *total += v.size();
}

int on_pkg(const ssinv_pkg *p, void *) {
  FUZZ_CHECK(p->size == sizeof *p);
  size_t total = 0;
  for (const char *s : {p->manager, p->name, p->epoch, p->version, p->release, p->arch,
                        p->source, p->source_version, p->supplier, p->summary, p->state})
    check_str(s, &total);
  FUZZ_CHECK(total <= 2 * size_t(SSINV_PKG_RECORD_MAX));
  return ++seen == stop_at ? 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t first = in.byte();
  const ssgen_pkg kind = (first & 1) ? ssgen_pkg::rpm : ssgen_pkg::dpkg;
  stop_at = first >> 1;
  seen = 0;
  MemStream s(in.rest());
  int r = ssgen_plst_read(s.get(), kind, kToken, on_pkg, nullptr);
  if (stop_at != 0 && seen == stop_at) FUZZ_CHECK(r == 1);
  return 0;
}
