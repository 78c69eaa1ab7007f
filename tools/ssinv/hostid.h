/*
** hostid.h: the host identity a scan records beside its reports
** (orvhscan.txt): the host name, machine id, OS release and start time of
** the scan, and each report it wrote with its size and SHA-256, so that a
** reader trusts the identity only for a report that is still the one the
** scan wrote. The text is one "key=value" a line; values hold any byte but
** NUL, backslash and the bytes that are not printable UTF-8 escaped as
** \\ and \xHH. Declarations follow the order: the record and its text,
** the scan's side, the readers' side.
*/
#ifndef SSINV_TOOL_HOSTID_H
#define SSINV_TOOL_HOSTID_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "summary.h"

namespace ssinv_tool {

/* The sidecar's name, beside the reports it lists. */
constexpr const char *kHostFile = "orvhscan.txt";

/* Bounds of the text, so that a hostile one costs little to refuse. */
constexpr size_t kHostMaxBytes = 64 * 1024;
constexpr size_t kHostMaxLine = 4096;
constexpr size_t kHostMaxLines = 64;
/* A value the scan records is cut to this many bytes, so that its
** escaped line stays within kHostMaxLine. */
constexpr size_t kHostMaxValue = 512;

struct HostReport {
  std::string name; /* base name, beside the sidecar */
  uint64_t size = 0;
  std::string sha256; /* 64 lower-case hex digits */
};

struct HostId {
  std::string host_name, machine_id;
  std::string os_id, os_version_id, os_pretty_name;
  std::string os_codename; /* VERSION_CODENAME, for sbom; not in the text */
  std::string scan_start; /* UTC, "YYYY-MM-DDTHH:MM:SSZ" */
  std::string version;    /* of the ssinv command that scanned */
  std::vector<HostReport> reports;
};

/* The sidecar's text. Values longer than kHostMaxValue or holding a NUL
** are the caller's to keep out. */
std::string hostid_format(const HostId &id);

/* Reads a sidecar's text. False with err "line N: why" (or "why") for one
** out of bounds, not UTF-8, with control bytes, a malformed line or key,
** a known key twice or a value that key does not take. Keys it does not
** know are passed over, so that later versions may append some. */
bool hostid_parse(std::string_view text, HostId &id, std::string &err);

/* The time now as scan_start takes it. */
std::string hostid_now();

/* The identity of the system at root ("" for this one): the host name
** (root's etc/hostname, else this machine's), etc/machine-id and
** etc/os-release (else usr/lib/os-release), read inside the root. */
HostId hostid_gather(const std::string &root);

/* Writes, in each folder that holds a report of the run, the sidecar of
** the reports written there (safefile.h), or removes a stale one where
** none was written. False with err "NAME: why" when one could not be. */
bool hostid_record(HostId id, const std::vector<ReportOutcome> &reports, std::string &err);

/* The identity recorded beside report, when the sidecar there is the
** report owner's, lists the report and its size and SHA-256 still match.
** warning is set ("ssinv: warning: ...") when a sidecar is there but not
** used. */
bool hostid_beside(const std::string &report, HostId &id, std::string &warning);

/* The identity as a JSON object: {"name":...,"machine_id":...,
** "os":{"id":...,"version_id":...,"pretty_name":...},"scan_start":...};
** absent values are left out. */
std::string hostid_json(const HostId &id);

}  // namespace ssinv_tool

#endif
