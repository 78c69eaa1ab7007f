/*
** confcheck.cpp: warnings about configuration elements. Order: the
** library's vocabulary, the suggestion, the checks of one element.
*/
#include "confcheck.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "ssinv/ssinv.h"
#include "suggest.h"

namespace ssinv_tool {

namespace {

// One entry of the library's table: the element's exact name, and the kind that check_value
// compares with SSIO_KIND_PRESENCE.
struct Known {
  std::string name;
  uint32_t kind;
};

// The library's table does not change while the command runs; it is
// asked once, not for every element of a list.
const std::vector<Known> &vocabulary() {
  static const std::vector<Known> v = [] {
    std::vector<Known> out;
    uint32_t kind = 0;
    // Indexes are asked for from 0 upwards until the library answers with a null name. Each call
    // refills kind before the pair is stored, so a name never carries the kind of the one before
    // it.
    for (uint32_t i = 0; const char *n = ssio_elem_name(i, &kind); i++) out.push_back({n, kind});
    return out;
  }();
  return v;
}

const std::vector<std::string> &known_names() {
  static const std::vector<std::string> v = [] {
    std::vector<std::string> out;
    for (const Known &k : vocabulary()) out.push_back(k.name);
    return out;
  }();
  return v;
}

// An exact, case-sensitive search. A known name in the wrong case therefore comes back as nullopt
// and is reported as unknown. nullopt, unlike a reserved number, cannot be confused with any kind
// the library returns.
std::optional<uint32_t> kind_of(const std::string &name) {
  for (const Known &k : vocabulary())
    if (k.name == name) return k.kind;
  return std::nullopt;
}

std::string lower(std::string s) {
  // Taking each character as unsigned char matters: a byte above 127 passed to tolower as a
  // negative int would be undefined behaviour.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(tolower(c)); });
  return s;
}

std::string quoted(const std::string &s) { return "\"" + s + "\""; }

std::string place(const ElemSite &at, size_t attr) {
  return attr < at.attrs.size() ? at.attrs[attr] : at.elem;
}

void warn(std::vector<std::string> &warns, const std::string &where, const std::string &what) {
  warns.push_back(where + ": warning: " + what);
}

// The library's elements whose values are paths: the six file names and
// the directory lists.
bool is_path_elem(const std::string &name) {
  // This relies on the SSIO_FILE_ constants running without a gap from SIG_IN to CHECK_OUT. The
  // file elements' names come from the library, but the two directory names below are spelled out
  // here, so another path-valued element outside that range has to be added by hand.
  for (uint32_t w = SSIO_FILE_SIG_IN; w <= SSIO_FILE_CHECK_OUT; w++) {
    const char *elem = "";
    if (ssio_get_file(w, &elem, nullptr, nullptr) == 0 && name == elem) return true;
  }
  return name == "Include Directory" || name == "Exclude Directory";
}

void check_unknown(const std::string &name, const ElemSite &at, std::vector<std::string> &warns) {
  std::string what = "unknown element " + quoted(name) + ", which the library ignores";
  const std::string near = confcheck_suggest(name);
  // The library's own spelling of this one is not the English word.
  if (near == "Filter Tye" && lower(name) == "filter type")
    what += "; the library's element is spelled \"Filter Tye\", without the p";
  else if (!near.empty())
    what += "; did you mean " + quoted(near) + "?";
  warn(warns, place(at, 0), what);
}

// Expects e to be non-empty with "Name" first, as confcheck_elem has checked. Each finding about
// the second attribute returns at once, so one element gets at most one warning from here.
void check_value(const Elem &e, uint32_t kind, const ElemSite &at,
                 std::vector<std::string> &warns) {
  const std::string &name = e[0].value;
  // For such an element even a correctly spelled "Value" is reported as ignored. Only the second
  // attribute is told here; the third and later ones are left to the caller's loop.
  if (kind == SSIO_KIND_PRESENCE) {
    if (e.size() > 1)
      warn(warns, place(at, 1),
           quoted(name) + " is read by its presence alone; " + quoted(e[1].name) + "=" +
               quoted(e[1].value) + " is ignored");
    return;
  }
  if (e.size() < 2) {
    warn(warns, place(at, 0), quoted(name) + " without a Value is ignored");
    return;
  }
  if (e[1].name != "Value") {
    warn(warns, place(at, 1),
         "attribute " + quoted(e[1].name) + " where " + quoted(name) +
             " needs \"Value\": the library refuses the whole list and the scan fails" +
             (lower(e[1].name) == "value" ? " (attribute names are case-sensitive)" : ""));
    return;
  }
  const std::string &v = e[1].value;
  const bool starred = name == "Exclude Directory" && v.starts_with("*/");
  if (is_path_elem(name) && !v.empty() && v[0] != '/' && !starred)
    warn(warns, place(at, 1),
         "the value " + quoted(v) + " of " + quoted(name) +
             " is relative: a list's paths are taken as written, from the directory "
             "the scan runs in");
}

}  // namespace

std::string confcheck_suggest(const std::string &name) {
  return suggest_name(name, known_names());
}

void confcheck_elem(const Elem &e, const ElemSite &at, std::vector<std::string> &warns) {
  // Has to come first, since the checks after it read e[0].
  if (e.empty()) {
    warn(warns, at.elem, "an element without attributes is ignored");
    return;
  }
  if (e[0].name != "Name") {
    std::string what = "the first attribute is " + quoted(e[0].name) +
                       ", not \"Name\", so the library ignores this element";
    if (lower(e[0].name) == "name") what += " (attribute names are case-sensitive)";
    warn(warns, place(at, 0), what);
    return;
  }
  const std::optional<uint32_t> kind = kind_of(e[0].value);
  if (!kind) {
    check_unknown(e[0].value, at, warns);
    return;
  }
  check_value(e, *kind, at, warns);
  // Starts at 2 because the name and the value have been dealt with above. An element with Name,
  // Value and one more attribute gets one warning here, placed at that third attribute.
  for (size_t i = 2; i < e.size(); i++)
    warn(warns, place(at, i), "attribute " + quoted(e[i].name) + " is ignored");
}

}  // namespace ssinv_tool
