// idnames.cpp: the reader of a system root's etc/passwd and etc/group. For
// any text, every name found must be the name of the first line that gives
// its id in decimal, cut to the bound, and no id that no line gives may
// have a name.
#include <string.h>

#include <map>
#include <string>
#include <string_view>

#include "fuzzutil.h"
#include "software/ssGen/sys_root.h"

namespace {

/* The plain model: the first name of each id, line by line. */
std::map<uint32_t, std::string> model(std::string_view text) {
  std::map<uint32_t, std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    std::string_view line = text.substr(at, nl == std::string_view::npos ? nl : nl - at);
    at = nl == std::string_view::npos ? text.size() : nl + 1;
    size_t c1 = line.find(':');
    if (c1 == std::string_view::npos) continue;
    size_t c2 = line.find(':', c1 + 1);
    if (c2 == std::string_view::npos) continue;
    std::string_view name = line.substr(0, c1);
    std::string_view id = line.substr(c2 + 1);
    id = id.substr(0, id.find(':'));
    if (name.empty() || name[0] == '+' || name[0] == '-' ||
        name.find('\0') != std::string_view::npos || id.empty() || id.size() > 10 ||
        id.find_first_not_of("0123456789") != std::string_view::npos)
      continue;
    unsigned long long v = std::stoull(std::string(id));
    if (v > UINT32_MAX) continue;
    out.emplace(uint32_t(v), std::string(name.substr(0, SSGEN_ID_NAME_MAX)));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  ssgen_id_names names;
  names.parse(text);
  const std::map<uint32_t, std::string> want = model(text);
  FUZZ_CHECK(names.size() >= want.size());
  for (const auto &[id, name] : want) {
    const char *got = names.find(id);
    FUZZ_CHECK(got != nullptr && name == got);
  }
  // Ids next to those given, and the extremes, have no name unless given.
  for (uint32_t id : {0u, 1u, 65534u, UINT32_MAX})
    FUZZ_CHECK((names.find(id) != nullptr) == (want.count(id) != 0));
  for (const auto &[id, name] : want)
    if (id != UINT32_MAX && want.count(id + 1) == 0) FUZZ_CHECK(names.find(id + 1) == nullptr);
  return 0;
}
