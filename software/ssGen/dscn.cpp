/*
** dscn.cpp: the package query of Debian-family systems. Runs dpkg-query
** with a fixed format whose records are those of the rpm query with one
** line in front, the package's state; a package dpkg counts as installed
** goes on to the shared splitting and the caller's callback, any other is
** counted and passed over. Ordered bottom-up: the query's words, the
** states, the record handler, then the exported source.
*/
#include <stdio.h>
#include <string.h>

#include <array>

#include "software/ssGen/ssgen_int.h"
#include "ssinv/ssgen.h"

namespace {

// As for rpm, the format is one word: dpkg-query turns each \t and \n
// into a tab and a newline, and every value after the state is preceded
// by a blank so that an empty one keeps its place.
constexpr const char kQueryFormat[] =
    "${db:Status-Status}\\n ${binary:Package}\\t ${binary:Summary}\\t "
    "${Maintainer}\\t ${Version}\\n\\n";

enum class dscn_state { listed, passed, unknown };

struct dscn_state_name {
  const char *name;
  dscn_state state;
};

// Every state dpkg has; the first three are those in which dpkg itself
// takes a package as installed.
constexpr std::array<dscn_state_name, 8> kStates = {{
    {"installed", dscn_state::listed},
    {"triggers-awaited", dscn_state::listed},
    {"triggers-pending", dscn_state::listed},
    {"not-installed", dscn_state::passed},
    {"config-files", dscn_state::passed},
    {"half-installed", dscn_state::passed},
    {"unpacked", dscn_state::passed},
    {"half-configured", dscn_state::passed},
}};

dscn_state dscn_state_of(const char *name) {
  for (const dscn_state_name &s : kStates)
    if (strcmp(s.name, name) == 0) return s.state;
  return dscn_state::unknown;
}

}  // namespace

int ssgen_dpkg_key_handler(FILE *fp, ssgen_natv_cb cb) {
  char buf[SSGEN_REC_BUF];
  if (!ssgen_natv_read(fp, buf)) return 0;
  char *values = strchr(buf, '\n');
  // A record whose first line is not a state is not one this query asked
  // for: the report could not tell what it lists.
  if (values == nullptr) return 1;
  *values++ = '\0';
  switch (dscn_state_of(buf)) {
    case dscn_state::listed:
      return ssgen_natv_hand(values, cb);
    case dscn_state::passed:
      ssgen_stat_add(SSGEN_ST_PACKAGES_PASSED);
      return 0;
    case dscn_state::unknown:
      break;
  }
  return 1;
}

extern "C" int ssgen_dpkg_scan_a(ssgen_natv_cb cb) {
  const char *root = ssgen_natv_root();
  const char *plain[] = {"dpkg-query", "-W", "-f", kQueryFormat, nullptr};
  // The root is one word, whatever it holds; dpkg-query reads the
  // database below it, whatever DPKG_ADMINDIR says.
  const char *rooted[] = {"dpkg-query", "--root",     root,   "-W",
                          "-f",         kQueryFormat, nullptr};
  return ssgen_natv_query(root != nullptr ? rooted : plain,
                          ssgen_dpkg_key_handler, cb);
}
