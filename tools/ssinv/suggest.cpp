/*
** suggest.cpp: the closest name. Order: case folding, edit distance, the
** rule of what is close.
*/
#include "suggest.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace ssinv_tool {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(tolower(c)); });
  return out;
}

// Edits (insert, delete, replace, swap of neighbours) from a to b, in
// three rows of b's length.
size_t distance(const std::string &a, const std::string &b) {
  const size_t m = b.size();
  std::vector<size_t> rows(3 * (m + 1));
  size_t *two = rows.data(), *one = two + m + 1, *cur = one + m + 1;
  for (size_t j = 0; j <= m; j++) one[j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    cur[0] = i;
    for (size_t j = 1; j <= m; j++) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      cur[j] = std::min({one[j] + 1, cur[j - 1] + 1, one[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        cur[j] = std::min(cur[j], two[j - 2] + 1);
    }
    std::swap(two, one);
    std::swap(one, cur);
  }
  return one[m];
}

// The most edits a slip of a few keys makes.
constexpr size_t kClose = 3;

}  // namespace

std::string suggest_name(std::string_view word, const std::vector<std::string> &names) {
  // Beyond this the word is no slip, and the table would only cost time.
  if (word.size() > 256) return "";
  const std::string low = lower(word);
  std::string best;
  size_t best_d = SIZE_MAX;
  for (const std::string &n : names) {
    // Names further apart in length than a slip makes are not compared (a
    // list may hold a million unknown names).
    if (std::max(low.size(), n.size()) - std::min(low.size(), n.size()) > kClose) continue;
    const size_t d = distance(low, lower(n));
    if (d < best_d) best_d = d, best = n;
  }
  // Close means a slip of a few keys, not another word.
  const size_t len = std::max(low.size(), best.size());
  return best_d <= kClose && best_d * 3 <= len ? best : "";
}

std::string take_option_value(const std::vector<std::string> &args, size_t *i,
                              std::string *slot, const std::vector<std::string> &names) {
  const std::string &a = args[*i];
  if (slot == nullptr) {
    const std::string near = suggest_name(a, names);
    return "unknown argument '" + a + "'" + (near.empty() ? "" : "; did you mean " + near + "?");
  }
  if (*i + 1 >= args.size() || args[*i + 1].empty()) return a + " needs a value";
  *slot = args[++*i];
  return "";
}

}  // namespace ssinv_tool
