// facts.cpp: the reader of a run's file facts ("Facts In"). For any
// input, a table accepted gives for each record's path the values written
// there, and a text written from a table is accepted and gives it back.
#include <string>

#include "fuzzutil.h"
#include "software/ssInv/ssffact.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  ssinv_facts f;
  if (!f.parse(text)) return 0;
  size_t records = 0;
  for (size_t at = 0; at < text.size(); records++) {
    size_t end = text.find('\0', at);
    std::string_view r = text.substr(at, end - at);
    at = end + 1;
    // The path is what follows the sixth space.
    size_t p = 0;
    for (int i = 0; i < 6; i++) p = r.find(' ', p) + 1;
    std::string_view path = r.substr(p);
    size_t slash = path.rfind('/');
    const ssinv_fact *x = f.find(path.substr(0, slash + 1), path.substr(slash + 1));
    FUZZ_CHECK(x != nullptr);
    std::string back = std::to_string(x->mode) + ' ' + std::to_string(x->uid) + ' ' +
                       std::to_string(x->gid) + ' ' + std::to_string(x->atime) + ' ' +
                       std::to_string(x->mtime) + ' ' + std::to_string(x->ctime) + ' ';
    ssinv_facts g;
    FUZZ_CHECK(g.parse(back + std::string(path) + std::string(1, '\0')));
    const ssinv_fact *y = g.find(path.substr(0, slash + 1), path.substr(slash + 1));
    FUZZ_CHECK(y != nullptr && y->mode == x->mode && y->uid == x->uid && y->gid == x->gid &&
               y->atime == x->atime && y->mtime == x->mtime && y->ctime == x->ctime);
  }
  FUZZ_CHECK(records == f.size());
  return 0;
}
