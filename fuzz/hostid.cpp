// hostid.cpp: the reader of the host sidecar (orvhscan.txt) of `ssinv
// convert` and `ssinv diff`. In one mode the input is a sidecar's text:
// reading it must not crash, and one it accepts must read back the same
// after being written out again. In the other the input gives the values
// (arbitrary bytes without NUL, within the bound the scan cuts them to);
// written by the scan's writer, they must be accepted and read back equal.
#include <string.h>

#include "fuzzutil.h"
#include "hostid.h"

using ssinv_tool::HostId;
using ssinv_tool::HostReport;

namespace {

bool same(const HostId &a, const HostId &b) {
  if (a.host_name != b.host_name || a.machine_id != b.machine_id || a.os_id != b.os_id ||
      a.os_version_id != b.os_version_id || a.os_pretty_name != b.os_pretty_name ||
      a.scan_start != b.scan_start || a.version != b.version ||
      a.reports.size() != b.reports.size())
    return false;
  for (size_t i = 0; i < a.reports.size(); i++)
    if (a.reports[i].name != b.reports[i].name || a.reports[i].size != b.reports[i].size ||
        a.reports[i].sha256 != b.reports[i].sha256)
      return false;
  return true;
}

std::string value(FuzzInput &in) {
  std::string v = in.text();
  return v.substr(0, ssinv_tool::kHostMaxValue);
}

HostId describe(FuzzInput &in) {
  HostId id;
  id.host_name = value(in);
  id.machine_id = value(in);
  id.os_id = value(in);
  id.os_version_id = value(in);
  id.os_pretty_name = value(in);
  id.version = value(in);
  if (in.byte() & 1) id.scan_start = "2027-01-03T05:11:19Z";
  for (int n = in.byte() % 4; n > 0; n--) {
    HostReport r;
    r.name = value(in);
    if (r.name.empty() || r.name == "." || r.name == ".." || r.name.find('/') != std::string::npos)
      r.name = "orvfscan.mif";
    bool twice = false;
    for (const HostReport &o : id.reports) twice = twice || o.name == r.name;
    if (twice) continue;
    r.size = in.byte() * 1000003ull;
    static constexpr char hex[] = "0123456789abcdef";
    for (int k = 0; k < 64; k++) r.sha256 += hex[in.byte() % 16];
    id.reports.push_back(r);
  }
  return id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  const bool structured = in.byte() & 1;
  HostId first, second;
  std::string err;
  if (structured) {
    first = describe(in);
  } else if (!ssinv_tool::hostid_parse(in.rest(), first, err)) {
    FUZZ_CHECK(!err.empty());
    return 0;
  }
  const std::string text = ssinv_tool::hostid_format(first);
  const bool ok = ssinv_tool::hostid_parse(text, second, err);
  if (!ok) fprintf(stderr, "rejected: %s\n", err.c_str());
  FUZZ_CHECK(ok);
  FUZZ_CHECK(same(first, second));
  // The JSON form is taken apart by nothing here; it must only be made.
  FUZZ_CHECK(!ssinv_tool::hostid_json(second).empty());
  return 0;
}
