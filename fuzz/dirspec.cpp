// dirspec.cpp: the include and exclude normalisers and the cover
// comparison. Two texts from the input are normalised in the "C" or a
// UTF-8 locale, each in a buffer of exactly its length plus the terminator
// and two spare bytes. The forms must end with "/", hold no "//" and no
// "/./", grow by at most two bytes, and stay the same when normalised
// again. The cover comparison must be antisymmetric for different forms,
// give -1 for equal ones, and for two plain forms say -1 exactly when the
// first begins with the second. The drive selector is run with the empty
// prefix and with "C:". Forms and comparisons must also equal those of a
// plain model of the steps.
#include <locale.h>
#include <string.h>

#include "fuzzutil.h"
#include "software/ssInv/ssfil_int.h"

namespace {

std::string normalise(int (*fn)(char *), const std::string &in) {
  char *buf = static_cast<char *>(malloc(in.size() + 3));
  memcpy(buf, in.c_str(), in.size() + 1);
  FUZZ_CHECK(fn(buf) == 1);
  size_t n = strnlen(buf, in.size() + 3);
  FUZZ_CHECK(n <= in.size() + 2);
  std::string out(buf, n);
  free(buf);
  return out;
}

void check_form(const std::string &f, bool exclude) {
  FUZZ_CHECK(!f.empty() && f.back() == '/');
  FUZZ_CHECK(f.find("//") == std::string::npos);
  FUZZ_CHECK(f.find("/./") == std::string::npos);
  // After an optional drive prefix comes "/" (or "*/" in an exclude).
  size_t colon = f.find(':'), slash = f.find('/');
  size_t start = colon != std::string::npos && colon > 0 && colon < slash ? colon + 1 : 0;
  bool star = exclude && f.compare(start, 2, "*/") == 0;
  FUZZ_CHECK(f[start] == '/' || star);
}

void check_driv(char *spec) {
  static char empty[] = "", drive[] = "C:";
  static char *tbl[2][2] = {{empty, nullptr}, {drive, nullptr}};
  ssinv_file_glob g{};
  fg = &g;
  for (int d = 0; d < 2; d++) {
    g.dlst.tbl = tbl[d];
    g.dlst.cnt = 1;
    g.dcur = 0;
    g.dlen = static_cast<uint32_t>(strlen(tbl[d][0]));
    char *got = ssinv_driv_cmpr(spec);
    if (spec[0] == '/' || spec[0] == '*' || g.dlen == 0)
      FUZZ_CHECK(got == spec);
    else if (strncmp(spec, tbl[d][0], g.dlen) == 0)
      FUZZ_CHECK(got == spec + g.dlen);
    else
      FUZZ_CHECK(got == nullptr);
  }
  fg = nullptr;
}

bool starred(const std::string &s) { return !s.empty() && s[0] == '*'; }

// The normalisation step by step on bytes. In the "C" locale and in UTF-8
// the separators never occur inside a multibyte character, so stepping by
// characters gives the same result.
std::string model_norm(std::string s, bool exclude) {
  size_t len = s.size();
  size_t slash = std::min(s.find('/'), len), colon = std::min(s.find(':'), len);
  size_t star = exclude ? std::min(s.find('*'), len) : len;
  size_t dp = colon < len && colon != 0 && colon < slash && colon < star ? colon + 1 : 0;
  if (!(exclude && s.compare(dp, 2, "*/") == 0)) s.insert(dp, "/");
  if (s.size() >= 2 && s.compare(s.size() - 2, 2, "/*") == 0)
    s.pop_back();
  else
    s.push_back('/');
  for (size_t i = 0; i < s.size(); i++)
    while (s.compare(i, 2, "//") == 0) s.erase(i, 1);
  for (size_t i = 0; i < s.size(); i++)
    while (s.compare(i, 3, "/./") == 0) s.erase(i, 2);
  return s;
}

int model_cmpr(const std::string &A, const std::string &B) {
  bool sa = starred(A), sb = starred(B);
  std::string a = sa ? A.substr(1) : A, b = sb ? B.substr(1) : B;
  if (a.find(b) != std::string::npos && (sb || (!sa && a.compare(0, b.size(), b) == 0))) return -1;
  if (b.find(a) != std::string::npos && (sa || (!sb && b.compare(0, a.size(), a) == 0))) return 1;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  uint8_t mode = in.byte();
  FUZZ_CHECK(setlocale(LC_CTYPE, (mode & 1) ? "C.UTF-8" : "C") != nullptr);
  bool exclude = mode & 2;
  auto norm = exclude ? ssinv_exc_dir_valid : ssinv_inc_dir_valid;
  std::string ta = in.text(), tb = in.text();
  std::string a = normalise(norm, ta);
  std::string b = normalise(norm, tb);
  FUZZ_CHECK(a == model_norm(ta, exclude));
  FUZZ_CHECK(b == model_norm(tb, exclude));
  check_form(a, exclude);
  check_form(b, exclude);
  FUZZ_CHECK(normalise(norm, a) == a);

  int ab = ssinv_path_cmpr(a.c_str(), b.c_str());
  int ba = ssinv_path_cmpr(b.c_str(), a.c_str());
  FUZZ_CHECK(ab == model_cmpr(a, b));
  if (a == b)
    FUZZ_CHECK(ab == -1 && ba == -1);
  else
    FUZZ_CHECK(ab == -ba);
  if (!starred(a) && !starred(b)) FUZZ_CHECK((ab == -1) == (a.compare(0, b.size(), b) == 0));

  std::vector<char> spec(a.begin(), a.end());
  spec.push_back('\0');
  check_driv(spec.data());
  setlocale(LC_CTYPE, "C");
  return 0;
}
