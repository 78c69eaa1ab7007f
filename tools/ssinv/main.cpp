/*
** main.cpp: the ssinv command, a host of the ssinv library that uses only
** its public headers. It picks the sub-command; with no sub-command (or
** only options) it scans.
*/
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "options.h"
#include "suggest.h"
#include "termtext.h"
#include "ssinv/version.h"

#ifndef SSINV_TOOL_VERSION
#error "SSINV_TOOL_VERSION comes from the build (cmake/version.cmake)"
#endif

namespace {

constexpr const char *usage = R"(Usage: ssinv [scan] [OPTION]...       take stock of this machine
       ssinv convert REPORT.mif --to csv|json [--output FILE]
       ssinv convert REPORT.mif --to sqlite --output FILE.db [--append]
       ssinv diff [--json] [--atime] [--only LIST] OLD.mif NEW.mif
       ssinv sbom [--format cyclonedx|spdx] [--root DIR] [--files REPORT.mif]
                  [--output FILE]
       ssinv push --db CONN [--reports DIR] [--json] | push --db CONN --init
       ssinv verify [--root DIR | --image FILE] [--json] [--strict] [--verbose]
       ssinv --help | scan --help | convert --help | diff --help | sbom --help
              | push --help | verify --help
       ssinv --version
Without arguments, ssinv scans / (file list with owners) and the installed
dpkg or rpm packages and writes the reports into the current directory.
)";

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return ssinv_tool::scan_main(args);
  const std::string cmd = args[0];
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    fputs(usage, stdout);
    return 0;
  }
  // The library's own answer, since the one loaded may not be the one
  // this command was built with.
  if (cmd == "--version") {
    printf("ssinv %s\nlibssinv %s\n", SSINV_TOOL_VERSION, ssinv_version());
    return 0;
  }
  if (cmd == "scan") return ssinv_tool::scan_main({args.begin() + 1, args.end()});
  if (cmd == "convert") return ssinv_tool::convert_main({args.begin() + 1, args.end()});
  if (cmd == "diff") return ssinv_tool::diff_main({args.begin() + 1, args.end()});
  if (cmd == "sbom") return ssinv_tool::sbom_main({args.begin() + 1, args.end()});
  if (cmd == "push") return ssinv_tool::push_main({args.begin() + 1, args.end()});
  if (cmd == "verify") return ssinv_tool::verify_main({args.begin() + 1, args.end()});
  // Options of the command itself are mistyped as often as those of scan.
  if (cmd.starts_with("-") && !ssinv_tool::options_known(cmd)) {
    const std::string near = ssinv_tool::suggest_name(cmd, {"--version", "--help"});
    if (!near.empty()) {
      ssinv_tool::term_say("unknown option '" + cmd + "'; did you mean " + near + "?");
      return 2;
    }
  }
  if (cmd.starts_with("-")) return ssinv_tool::scan_main(args);
  const std::string near =
      ssinv_tool::suggest_name(cmd, {"scan", "convert", "diff", "sbom", "push", "verify", "help"});
  ssinv_tool::term_say("unknown command '" + cmd + "'" +
                       (near.empty() ? "" : "; did you mean " + near + "?"));
  fputs(usage, stderr);
  return 2;
}
