/*
** elems.cpp: the command's element list, its conversion into an
** XmlElemAttrsList, and the library's reading of it through the public
** configuration operations. Order: element making and naming, conversion,
** the library's reading, names and labels.
*/
#include "elems.h"

#include <cstdlib>
#include <cstring>

#include "ssinv/ssinv.h"

namespace ssinv_tool {

Elem make_elem(std::string_view name, std::optional<std::string_view> value) {
  Elem e{{"Name", std::string(name)}};
  if (value) e.push_back({"Value", std::string(*value)});
  return e;
}

bool elem_named(const Elem &e, std::string_view name) {
  return !e.empty() && e[0].name == "Name" && e[0].value == name;
}

std::unique_ptr<XmlElemAttrsList> elem_to_xml(ElemList &l) {
  auto xml = std::make_unique<XmlElemAttrsList>();
  for (Elem &e : l) {
    auto *x = new XmlElemAttrs();
    xml->addXmlElemAttrs(x);
    for (Attr &a : e) x->addAttr(new attr{a.name.data(), a.value.data()});
  }
  return xml;
}

namespace {

std::string file_name(uint32_t which) {
  const char *name = "";
  ssio_get_file(which, nullptr, nullptr, &name);
  return name;
}

void read_idirs(ListFacts &f) {
  char *packed = nullptr;
  f.idirs_ok = ssio_set_idir(&packed) == 0;
  if (!f.idirs_ok) return;
  for (const char *p = packed; *p != '\0'; p += strlen(p) + 1) f.idirs.emplace_back(p);
  free(packed);
}

}  // namespace

ListFacts elem_facts(const ElemList &l) {
  ElemList copy = l;
  std::unique_ptr<XmlElemAttrsList> xml = elem_to_xml(copy);
  ListFacts f;
  // A malformed file name or version fails this after the list is
  // recorded; the masks and the other names can still be read.
  ssio_init(xml.get());
  ssio_set_dat(&f.dat);
  ssio_set_scn(&f.scn);
  f.opt_ok = ssio_set_opt(&f.opt) == 0;
  const uint32_t opens = ssio_get_rpts(f.dat, f.scn);
  for (uint32_t w = SSIO_FILE_FILE_OUT; w <= SSIO_FILE_CHECK_OUT; w++)
    if (opens & (1u << w)) f.reports.emplace_back(w, file_name(w));
  f.sig_in = file_name(SSIO_FILE_SIG_IN);
  f.filter_in = file_name(SSIO_FILE_FILTER_IN);
  read_idirs(f);
  const char *cache = nullptr;
  ssio_get_ccache(&cache);
  if (cache != nullptr) f.cache = cache;
  const char *src = "rpm", *root = nullptr;
  f.pkgs_ok = ssio_get_pkgs(&src, &root) == 0;
  f.pkg_src = src;
  f.pkg_root = root != nullptr ? root : "";
  const char *sys_root = nullptr;
  f.sys_root_ok = ssio_get_sysroot(&sys_root) == 0;
  f.sys_root = sys_root != nullptr ? sys_root : "";
  ssio_rstr(xml.get());
  for (const Elem &e : l)
    if (elem_named(e, "File System"))
      f.fs_types.push_back(e.size() > 1 && e[1].name == "Value" ? e[1].value : "");
  return f;
}

std::string_view file_elem(uint32_t which) {
  const char *elem = "";
  ssio_get_file(which, &elem, nullptr, nullptr);
  return elem;
}

std::string_view file_default(uint32_t which) {
  const char *deflt = "";
  ssio_get_file(which, nullptr, &deflt, nullptr);
  return deflt;
}

const char *report_label(uint32_t which) {
  switch (which) {
    case SSIO_FILE_FILE_OUT:
      return "file list";
    case SSIO_FILE_SIG_OUT:
      return "signatures";
    case SSIO_FILE_HEADER_OUT:
      return "header data";
    case SSIO_FILE_NATIVE_OUT:
      return "packages";
    case SSIO_FILE_CHECK_OUT:
      return "checks";
  }
  return "report";
}

}  // namespace ssinv_tool
