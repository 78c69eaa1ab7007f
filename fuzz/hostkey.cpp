// hostkey.cpp: the reader of the host key that `ssinv push` keeps
// (orvphost.txt). Reading any text must not crash, and a key it accepts
// must read back the same after being written out again.
#include "fuzzutil.h"
#include "hostkey.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  ssinv_tool::HostKey first, second;
  if (!ssinv_tool::hostkey_parse(in.rest(), first)) return 0;
  FUZZ_CHECK(ssinv_tool::hostkey_uuid(first.host_id));
  FUZZ_CHECK(ssinv_tool::hostkey_parse(ssinv_tool::hostkey_format(first), second));
  FUZZ_CHECK(first.host_id == second.host_id && first.machine_id == second.machine_id &&
             first.host_name == second.host_name);
  return 0;
}
