// natvrec.cpp: the package record handler fed a stream, called in a loop
// as the package query calls it. Every record handed to the callback must
// keep its fields within their limits, tidied, without the delimiters that
// end them, and with the empty path. Up to the first record skipped for its
// length (what follows it is the implementation's choice), the records and
// results must equal those of a plain model that reads lines as fgets does
// and splits them as strtok does. The first input byte says at which
// record the callback stops the query.
#include <string.h>

#include <array>

#include "fuzzutil.h"
#include "software/ssGen/ssgen_int.h"
#include "ssinv/ssgen.h"

namespace {

using Rec = std::array<std::string, 4>;

std::vector<Rec> got;
size_t stop_at;

bool tidy(const std::string &s) {
  const char *ws = " \t\n";
  return s.empty() || (!strchr(ws, s.front()) && !strchr(ws, s.back()));
}

int record_cb(ssgen_natv_key *k) {
  FUZZ_CHECK(k->pkid && k->name && k->path && k->publ && k->vers);
  FUZZ_CHECK(k->path[0] == '\0');
  Rec r{k->pkid, k->name, k->publ, k->vers};
  const size_t limit[4] = {64, 128, 128, 64};
  for (int i = 0; i < 4; i++) {
    FUZZ_CHECK(r[i].size() <= limit[i]);
    FUZZ_CHECK(tidy(r[i]));
    FUZZ_CHECK(r[i].find('\t') == std::string::npos);
  }
  FUZZ_CHECK(r[3].find('\n') == std::string::npos);
  got.push_back(r);
  return got.size() == stop_at ? 1 : 0;
}

// The stream as the model reads it.
struct Feed {
  const std::string &d;
  size_t pos = 0;
  bool eof = false;
  // fgets into s with size n: false when nothing could be read.
  bool gets(char *s, size_t n) {
    size_t k = 0;
    while (k + 1 < n) {
      if (pos == d.size()) {
        eof = true;
        break;
      }
      char c = d[pos++];
      s[k++] = c;
      if (c == '\n') break;
    }
    if (k == 0) return false;
    s[k] = '\0';
    return true;
  }
};

char *trim(char *t) {
  size_t lead = strspn(t, " \t\n");
  memmove(t, t + lead, strlen(t + lead) + 1);
  size_t n = strlen(t);
  while (n > 0 && strchr(" \t\n", t[n - 1])) n--;
  t[n] = '\0';
  return t;
}

// One handler call of the model: 0, 1, or 2 for a record handed over
// (into *rec); *skipped for a record dropped for its length.
int model_record(Feed &f, Rec *rec, bool *skipped) {
  char buf[1025];
  size_t count = 0;
  *skipped = false;
  for (;;) {
    if (!f.gets(buf + count, sizeof buf - count)) return 0;
    if (buf[count] == '\n') break;
    count += strlen(buf + count);
    if (count > 1023) break;
  }
  if (count >= 1024) {
    *skipped = true;
    return 0;
  }
  const char *delim[4] = {"\t", "\t", "\t", "\t\n"};
  const size_t limit[4] = {64, 128, 128, 64};
  char *save = nullptr;
  for (int i = 0; i < 4; i++) {
    char *t = strtok_r(i == 0 ? buf : nullptr, delim[i], &save);
    if (t == nullptr) return 1;
    trim(t);
    (*rec)[i] = strlen(t) > limit[i] ? "" : t;
  }
  return 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  uint8_t k = in.byte();
  stop_at = k < 16 ? k : 0;
  std::string bytes = in.rest();
  got.clear();

  // The query's loop over the real handler.
  MemStream st(bytes);
  std::vector<int> results;
  while (!feof(st.get()) && !ferror(st.get()) && results.size() < 10000) {
    int r = ssgen_natv_key_handler(st.get(), record_cb);
    results.push_back(r);
    if (r != 0) break;
  }

  // The model's loop, compared call by call up to the first skip.
  Feed f{bytes};
  std::vector<Rec> want;
  size_t calls = 0;
  while (!f.eof && calls < results.size()) {
    Rec rec;
    bool skipped;
    int r = model_record(f, &rec, &skipped);
    if (skipped) return 0;
    if (r == 2) {
      want.push_back(rec);
      r = want.size() == stop_at ? 1 : 0;
    }
    FUZZ_CHECK(r == results[calls]);
    FUZZ_CHECK(want.size() <= got.size() && (want.empty() || want.back() == got[want.size() - 1]));
    calls++;
    if (r != 0) break;
  }
  FUZZ_CHECK(calls == results.size());
  FUZZ_CHECK(want.size() == got.size());
  return 0;
}
