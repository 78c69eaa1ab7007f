// pkgfiles.cpp: the readers of the package managers' file records, one
// target per reader (SSINV_FUZZ_READER picks it: dpkg's 1 lists, 2
// md5sums, 3 the status file with its Conffiles, 4 diversions; 5 the
// output of rpm's file query). Whatever the text, every path
// handed on must pass the path rule, lie within the input, and the counts
// must not exceed the lines; the paths of a list, put in a package file
// map, must all be found there again.
#include <string.h>

#include <string>
#include <string_view>

#include "fuzzutil.h"
#include "software/ssGen/dpkg_files.h"
#include "software/ssGen/pkg_file_map.h"
#include "software/ssGen/rpm_files.h"

namespace {

size_t lines_of(std::string_view t) {
  size_t n = 1;
  for (char c : t) n += c == '\n';
  return n;
}

bool within(std::string_view part, std::string_view whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

void check_path(std::string_view p) {
  FUZZ_CHECK(pkgf_path_check(p) == pkgf_path::ok);
  FUZZ_CHECK(p.size() <= SSGEN_PKGF_PATH_MAX);
}

void lists(std::string_view text) {
  pkgf_map m;
  uint32_t pkg = m.add_pkg("p");
  size_t n = 0;
  pkgf_tally t = dpkg_list_read(text, [&](std::string_view p) {
    check_path(p);
    FUZZ_CHECK(within(p, text));
    m.add_path(pkg, p);
    n++;
  });
  FUZZ_CHECK(t.taken == n && t.taken + t.refused <= lines_of(text));
  m.pkg_done(pkg);
  m.finish();
  dpkg_list_read(text, [&](std::string_view p) {
    auto [lo, hi] = m.find(p);
    FUZZ_CHECK(hi == lo + 1);
  });
}

void sums(std::string_view text) {
  pkgf_tally t = dpkg_md5sums_read(text, [&](std::string_view p, const uint8_t *d) {
    check_path(p);
    FUZZ_CHECK(d != nullptr);
  });
  FUZZ_CHECK(t.taken + t.refused <= lines_of(text));
}

void status(std::string_view text) {
  dpkg_status_read(text, [&](const dpkg_stanza &s) {
    for (std::string_view f : {s.package, s.arch, s.multi_arch, s.status, s.conffiles})
      FUZZ_CHECK(within(f, text));
    pkgf_tally t = dpkg_conffiles_read(s.conffiles, [&](const dpkg_conffile &c) {
      check_path(c.path);
      FUZZ_CHECK(within(c.path, s.conffiles));
    });
    FUZZ_CHECK(t.taken + t.refused <= lines_of(s.conffiles));
  });
}

void divs(std::string_view text) {
  pkgf_tally t = dpkg_diversions_read(
      text, [&](std::string_view f, std::string_view to, std::string_view by) {
        check_path(f);
        check_path(to);
        FUZZ_CHECK(!by.empty() && within(by, text));
      });
  FUZZ_CHECK(3 * t.taken <= lines_of(text));
}

void rpm(std::string_view text) {
  bool pkg = false;
  pkgf_tally t = rpm_files_read(
      text,
      [&](const rpm_pkg_rec &p) {
        FUZZ_CHECK(!p.name.empty() && within(p.name, text));
        pkg = true;
      },
      [&](const rpm_file_rec &f) {
        FUZZ_CHECK(pkg);
        check_path(f.path);
        FUZZ_CHECK(within(f.digest, text) && f.digest.size() <= 128);
      });
  FUZZ_CHECK(t.taken + t.refused <= lines_of(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  switch (SSINV_FUZZ_READER) {
    case 1:
      lists(text);
      break;
    case 2:
      sums(text);
      break;
    case 3:
      status(text);
      break;
    case 4:
      divs(text);
      break;
    case 5:
      rpm(text);
      break;
  }
  return 0;
}
