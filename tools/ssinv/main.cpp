/*
** main.cpp: the ssinv command, a host of the ssinv library that uses only
** its public headers. It picks the sub-command; with no sub-command (or
** only options) it scans.
*/
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"

namespace {

constexpr const char *usage = R"(Usage: ssinv [scan] [OPTION]...       take stock of this machine
       ssinv convert REPORT.mif --to csv|json [--output FILE]
       ssinv --help | scan --help | convert --help
Without arguments, ssinv scans / (file list with owners) and the RPM packages
and writes the reports into the current directory.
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
  if (cmd == "scan") return ssinv_tool::scan_main({args.begin() + 1, args.end()});
  if (cmd == "convert")
    return ssinv_tool::convert_main({args.begin() + 1, args.end()});
  if (cmd.starts_with("-")) return ssinv_tool::scan_main(args);
  fprintf(stderr, "ssinv: unknown command '%s'\n%s", cmd.c_str(), usage);
  return 2;
}
