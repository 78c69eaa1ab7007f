/*
** elems.h: the command's own copy of a configuration element list, before
** it becomes the library's XmlElemAttrsList, and what the library reads
** from it. The command builds, prints and converts this copy; every rule
** of meaning (masks, report names and defaults, which reports a run
** opens) is asked of the library, so that the pre-checks judge exactly
** what the scan will do. Declarations follow the order: the model, the
** conversion, the library's reading, the report labels.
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
Elem make_elem(std::string_view name, std::optional<std::string_view> value = std::nullopt);

/* Whether e's first attribute is "Name"=name. */
bool elem_named(const Elem &e, std::string_view name);

/* The library's list for l. The attr texts point into l, which must stay
** alive and unchanged while the result is used. */
std::unique_ptr<XmlElemAttrsList> elem_to_xml(ElemList &l);

/* What the library reads from a list. opt_ok is false when the option mask
** is malformed (the run then fails before either scan); idirs_ok likewise
** for the include directories. */
struct ListFacts {
  uint32_t dat = 0, opt = 0, scn = 0;
  bool opt_ok = true;
  /* The reports a run opens, as (SSIO_FILE_* of the name, file name). */
  std::vector<std::pair<uint32_t, std::string>> reports;
  std::string sig_in, filter_in;
  bool idirs_ok = true;
  std::vector<std::string> idirs;
  std::string cache; /* the checksum cache's file name; empty: none */
  /* The package source ("rpm", "dpkg") and root ("" for this system);
  ** pkgs_ok false when the run would fail on them. */
  std::string pkg_src = "rpm", pkg_root;
  bool pkgs_ok = true;
  /* The "System Root" ("" for none); sys_root_ok false when the run
  ** would fail on it. */
  std::string sys_root;
  bool sys_root_ok = true;
  /* The values of "File System" elements, as written. */
  std::vector<std::string> fs_types;
};
ListFacts elem_facts(const ElemList &l);

/* The element and default name of file name which (SSIO_FILE_*). */
std::string_view file_elem(uint32_t which);
std::string_view file_default(uint32_t which);

/* What the command calls a report: "file list", ...; which is the
** SSIO_FILE_* of its name. */
const char *report_label(uint32_t which);

}  // namespace ssinv_tool

#endif
