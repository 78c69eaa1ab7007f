// osrel.cpp: the command's os-release parser. Every variable it gives must
// have a name of capitals, digits and underscores not starting with a
// digit, and a value of one line; the parser must take any bytes.
#include <string>

#include "fuzzutil.h"
#include "osrel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  for (const auto &[key, value] : ssinv_tool::osrel_parse(text)) {
    FUZZ_CHECK(!key.empty() && !(key[0] >= '0' && key[0] <= '9'));
    FUZZ_CHECK(key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == std::string::npos);
    FUZZ_CHECK(value.find('\n') == std::string::npos);
  }
  return 0;
}
