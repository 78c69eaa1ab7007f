// dpkgrec.cpp: the dpkg record handler against the rpm one. The input is
// read as rpm's query output; the same records, each with a state line in
// front (one of the three installed states, picked by the second input
// byte and turning with each record), fed to the dpkg handler must give
// the same results call by call and the same records: the record limit and
// the splitting are rpm's, whatever the state. The first input byte says
// at which record the callback stops the query.
#include <string.h>

#include <array>

#include "fuzzutil.h"
#include "software/ssGen/ssgen_int.h"
#include "ssinv/ssgen.h"

namespace {

using Rec = std::array<std::string, 4>;

std::vector<Rec> *got;
size_t stop_at;

int record_cb(ssgen_natv_key *k) {
  FUZZ_CHECK(k->pkid && k->name && k->path && k->publ && k->vers);
  got->push_back({k->pkid, k->name, k->publ, k->vers});
  return got->size() == stop_at ? 1 : 0;
}

// Each record of rpm's output, as its reader meets them line by line (an
// empty line ends one), with a state line in front.
std::string with_states(const std::string &rpm, uint8_t turn) {
  static const char *const kStates[] = {"installed", "triggers-awaited", "triggers-pending"};
  std::string out;
  bool at_start = true;
  size_t pos = 0;
  while (pos < rpm.size()) {
    size_t end = rpm.find('\n', pos);
    end = end == std::string::npos ? rpm.size() : end + 1;
    if (at_start) out += std::string(kStates[turn++ % 3]) + "\n";
    out.append(rpm, pos, end - pos);
    at_start = end - pos == 1 && rpm[pos] == '\n';
    pos = end;
  }
  return out;
}

// The readers as the library's own drivers call them, in the current run.
using Handler = int (*)(FILE *, ssgen_natv_cb);

std::vector<int> run(const std::string &bytes, Handler handler, std::vector<Rec> *recs) {
  got = recs;
  MemStream st(bytes);
  std::vector<int> results;
  while (!feof(st.get()) && !ferror(st.get()) && results.size() < 10000) {
    int r = handler(st.get(), record_cb);
    results.push_back(r);
    if (r != 0) break;
  }
  return results;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  uint8_t k = in.byte();
  stop_at = k < 16 ? k : 0;
  const uint8_t turn = in.byte();
  const std::string rpm = in.rest();
  // An empty line where a record begins ends rpm's query; dpkg's record
  // would carry it after its state line. A NUL cuts a line short for the
  // shared reader, which then sees other record ends than the lines do.
  // The comparison leaves both out.
  if (rpm.find("\n\n\n") != std::string::npos || (!rpm.empty() && rpm[0] == '\n') ||
      rpm.find('\0') != std::string::npos)
    return 0;
  std::vector<Rec> want, have;
  const std::vector<int> a = run(rpm, ssgen_natv_key_handler, &want);
  const std::vector<int> b = run(with_states(rpm, turn), ssgen_dpkg_key_handler, &have);
  FUZZ_CHECK(a == b);
  FUZZ_CHECK(want == have);
  return 0;
}
