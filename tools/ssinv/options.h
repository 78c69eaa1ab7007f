/*
** options.h: the options of "ssinv scan" and the element list they build.
** Configuration files come first, then the command line's elements in the
** order given; then the scans that options imply, the built-in default and
** the report names that --out-dir places.
*/
#ifndef SSINV_TOOL_OPTIONS_H
#define SSINV_TOOL_OPTIONS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "elems.h"

namespace ssinv_tool {

struct ScanOptions {
  ElemList elems;
  std::string out_dir;
  bool json = false;
  bool print_config = false;
  bool help = false;
  bool strict = false;            /* warnings are errors */
  bool verbose = false;           /* name what the walk passes over */
  bool stats = false;             /* every counter in the text summary */
  std::string root;               /* --root, made absolute; "" without */
  std::vector<std::string> notes; /* said on standard error, not fatal */
  /* Mistakes the library would pass over in silence, "PLACE: warning: ..." */
  std::vector<std::string> warnings;
  std::string cache_folder; /* the default cache's, made before the run */
  /* Why the native scan the command line asks for finds no package
  ** source ("" when it finds one); the run is refused. */
  std::string pkg_none;
  /* --image FILE, made absolute, and --image-limit in bytes. */
  std::string image;
  uint64_t image_limit = 0; /* 0: the default */
  /* Set by the caller for an image's root (given as --root): its facts
  ** file ("Facts In") and the default cache's key instead of the root. */
  std::string facts, cache_key;
};

/* Parses the arguments after "scan" (args[0] is the first option). False
** with err set for an unknown option, a missing or bad value, or a
** configuration file that cannot be read. */
bool options_parse(const std::vector<std::string> &args, ScanOptions &o, std::string &err);

/* Whether flag (or "flag=value") is an option of "ssinv scan". */
bool options_known(std::string_view flag);

/* The worker threads a file scan gets when nothing names a count. */
unsigned options_default_workers();

/* The usage text of "ssinv scan", with the library's default names. */
std::string options_usage();

}  // namespace ssinv_tool

#endif
