/*
** elems.h: the command's own copy of a configuration element list, before
** it becomes the library's XmlElemAttrsList. The command builds, prints and
** checks this copy; the lookups read it by the same rules as the library
** (an element is addressed by a first attribute "Name", its value is the
** second attribute, which must be named "Value"), so that the pre-checks
** judge exactly what the scan will do. Declarations follow the order: the
** model, the lookups, the masks, the conversion to the library's list.
*/
#ifndef SSINV_TOOL_ELEMS_H
#define SSINV_TOOL_ELEMS_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class XmlElemAttrsList;

namespace ssinv_tool {

struct Attr {
  std::string name;
  std::string value;
};
using Elem = std::vector<Attr>;
using ElemList = std::vector<Elem>;

/* An element "Name"=name, with "Value"=value when one is given. */
Elem make_elem(std::string_view name,
               std::optional<std::string_view> value = std::nullopt);

/* Result of a value lookup: malformed when the deciding element's second
** attribute is not named "Value" (the library then fails the scan). */
struct Lookup {
  bool malformed = false;
  std::optional<std::string> value;
};

bool elem_named(const Elem &e, std::string_view name);
bool elem_present(const ElemList &l, std::string_view name);
Lookup elem_text(const ElemList &l, std::string_view name);
/* Values of every element of that name, up to the first empty one (the
** library's lists end there); malformed as elem_text. */
struct ListLookup {
  bool malformed = false;
  std::vector<std::string> values;
};
ListLookup elem_list(const ElemList &l, std::string_view name);

/* The three masks as the library reads them. Option-mask value tests that
** are malformed leave their bit clear and set opt_malformed. */
struct Masks {
  uint32_t dat = 0;
  uint32_t opt = 0;
  uint32_t scn = 0;
  bool opt_malformed = false;
};
Masks elem_masks(const ElemList &l);

/* The four reports, their element names and default file names. */
struct ReportKind {
  const char *label;   /* "file list", ... */
  const char *elem;    /* "File Out", ... */
  const char *deflt;   /* "orvfscan.mif", ... */
};
inline constexpr ReportKind report_kinds[4] = {
    {"file list", "File Out", "orvfscan.mif"},
    {"signatures", "Sig Out", "orvsscan.mif"},
    {"header data", "Header Out", "orvwscan.mif"},
    {"packages", "Native Out", "orvrscan.mif"},
};

/* Reports that a scan of this list opens, as (kind index, file name). */
std::vector<std::pair<int, std::string>> elem_reports(const ElemList &l);

/* Input list file name ("Sig In" or "Filter In") with its default. */
std::string elem_input_name(const ElemList &l, std::string_view elem,
                            std::string_view deflt);

/* The library's list for l. The attr texts point into l, which must stay
** alive and unchanged while the result is used. */
std::unique_ptr<XmlElemAttrsList> elem_to_xml(ElemList &l);

}  // namespace ssinv_tool

#endif
