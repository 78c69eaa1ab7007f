// pattern.cpp: pattern compilation, matching and the pattern comparison
// against a plain model. The input holds a pattern, a text and a second
// pattern. The compiled record must hold the text without its end stars,
// the match must agree with the model for the text and for the other
// pattern's stored text, and the comparison must follow from the matches.
#include <string.h>

#include "fuzzutil.h"
#include "ssinv/sscmp.h"

namespace {

enum Kind { EXACT, BWITH, EWITH, CONTN };

struct Model {
  std::string str;
  Kind kind = EXACT;
};

Model compile(const std::string &p) {
  Model m{p, EXACT};
  if (p.empty()) return m;
  bool trail = p.back() == '*';
  if (m.str[0] == '*') {
    m.str.erase(0, 1);
    m.kind = EWITH;
  }
  if (trail && !m.str.empty()) {
    m.str.pop_back();
    m.kind = m.kind == EXACT ? BWITH : CONTN;
  }
  return m;
}

bool matches(const Model &m, const std::string &t) {
  switch (m.kind) {
    case EXACT:
      return t == m.str;
    case BWITH:
      return t.compare(0, m.str.size(), m.str) == 0;
    case EWITH:
      return t.size() >= m.str.size() &&
             t.compare(t.size() - m.str.size(), m.str.size(), m.str) == 0;
    case CONTN:
      return t.find(m.str) != std::string::npos;
  }
  return false;
}

int run(const ssinv_comp &p, const std::string &t) {
  return p.match(&p, t.c_str(), static_cast<uint32_t>(t.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  std::string pa = in.text(), text = in.text(), pb = in.text();
  ssinv_comp a{}, b{};
  FUZZ_CHECK(ssinv_comp_init(&a, pa.c_str()) == &a);
  FUZZ_CHECK(ssinv_comp_init(&b, pb.c_str()) == &b);
  Model ma = compile(pa), mb = compile(pb);
  FUZZ_CHECK(a.str != nullptr && a.len == ma.str.size() && strlen(a.str) == a.len);
  FUZZ_CHECK(ma.str == a.str);
  FUZZ_CHECK(mb.str == b.str);

  FUZZ_CHECK(run(a, text) == (matches(ma, text) ? 1 : 0));
  FUZZ_CHECK(run(b, text) == (matches(mb, text) ? 1 : 0));
  bool b_takes_a = matches(mb, ma.str), a_takes_b = matches(ma, mb.str);
  FUZZ_CHECK(run(b, ma.str) == (b_takes_a ? 1 : 0));
  int want = b_takes_a ? -1 : a_takes_b ? 1 : 0;
  FUZZ_CHECK(ssinv_comp_cmpr(&a, &b) == want);

  ssinv_comp_rstr(&a);
  ssinv_comp_rstr(&b);
  return 0;
}
