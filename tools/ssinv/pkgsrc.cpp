/*
** pkgsrc.cpp: the command's package source, as the library picks it, and
** the words for why a package scan failed.
*/
#include "pkgsrc.h"

#include <iterator>

#include "ssinv/scan.h"

namespace ssinv_tool {

namespace {

// Indexed by SSINV_NTV_*.
constexpr const char *kReasons[] = {
    "",
    "no package program found on PATH",
    "no package database found",
    "the package query failed",
    "the package query ran past its deadline (--package-timeout)",
    "cancelled",
};

}  // namespace

const char *pkgsrc_program(const std::string &src) { return src == "dpkg" ? "dpkg-query" : "rpm"; }

std::string pkgsrc_pick(const std::string &want, const std::string &root, std::string *why) {
  const char *src = nullptr;
  uint32_t r = ssinv_natv_pick(want.c_str(), root.empty() ? nullptr : root.c_str(), &src);
  if (why != nullptr && r == SSINV_NTV_NO_PROGRAM)
    *why = want == "auto" ? "neither dpkg-query nor rpm on PATH"
                          : std::string("no ") + pkgsrc_program(want) + " on PATH";
  else if (why != nullptr)
    *why = pkgsrc_reason(r);
  return src != nullptr ? src : "";
}

const char *pkgsrc_reason(uint64_t why) {
  return why < std::size(kReasons) ? kReasons[why] : "reason unknown";
}

}  // namespace ssinv_tool
