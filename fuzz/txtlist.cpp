// txtlist.cpp: the text list reader on the bytes read. The first input
// byte chooses how much smaller than the file the buffer is; the rest is
// the file, of which what fits is read as the descriptor reader would. The buffer is allocated at
// exactly its capacity so that a read past it is a finding. On success the packed list must lie
// inside the buffer and hold the lines of what was read, up to the first empty line; a NUL byte
// among the bytes read must fail the read.
#include <string.h>

#include "fuzzutil.h"
#include "software/ssInv/ssio_int.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  unsigned shrink = in.byte();
  std::string file = in.rest();
  unsigned full = static_cast<unsigned>(file.size()) + 2;
  unsigned cap = shrink < 128 || shrink - 128 >= file.size() ? full : full - (shrink - 128);
  std::vector<char> ref(file.begin(), file.begin() + (cap - 2));

  char *buf = static_cast<char *>(malloc(cap));
  if (!ref.empty()) memcpy(buf, ref.data(), ref.size());
  int r = ssio_txt_slst_int(buf, ref.size());
  bool has_nul = !ref.empty() && memchr(ref.data(), 0, ref.size()) != nullptr;
  FUZZ_CHECK(r == (has_nul ? 1 : 0));
  if (r != 0) {
    free(buf);
    return 0;
  }
  // The lines up to the first empty one.
  std::vector<std::string> want;
  size_t pos = 0;
  while (pos < ref.size()) {
    size_t nl = pos;
    while (nl < ref.size() && ref[nl] != '\n') nl++;
    if (nl == pos) break;
    want.emplace_back(ref.data() + pos, nl - pos);
    pos = nl + 1;
  }
  // Walk the packed list without ever leaving the buffer.
  size_t off = 0, k = 0;
  for (;;) {
    FUZZ_CHECK(off < cap);
    const void *end = memchr(buf + off, 0, cap - off);
    FUZZ_CHECK(end != nullptr);
    size_t len = static_cast<const char *>(end) - (buf + off);
    if (len == 0) break;
    FUZZ_CHECK(k < want.size());
    FUZZ_CHECK(want[k] == std::string(buf + off, len));
    k++;
    off += len + 1;
  }
  FUZZ_CHECK(k == want.size());
  free(buf);
  return 0;
}
