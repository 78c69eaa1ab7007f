/*
** elems.cpp: lookups over the command's copy of the element list, by the
** library's reading rules, and its conversion into an XmlElemAttrsList.
** Order: element making and naming, value lookups, masks and report names,
** conversion.
*/
#include "elems.h"

#include <array>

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

bool elem_present(const ElemList &l, std::string_view name) {
  for (const Elem &e : l)
    if (elem_named(e, name)) return true;
  return false;
}

// The first element of the name that carries a second attribute decides;
// later ones are never read, as in the library.
Lookup elem_text(const ElemList &l, std::string_view name) {
  Lookup r;
  for (const Elem &e : l) {
    if (!elem_named(e, name) || e.size() < 2) continue;
    if (e[1].name != "Value")
      r.malformed = true;
    else
      r.value = e[1].value;
    break;
  }
  return r;
}

ListLookup elem_list(const ElemList &l, std::string_view name) {
  ListLookup r;
  for (const Elem &e : l) {
    if (!elem_named(e, name) || e.size() < 2) continue;
    if (e[1].name != "Value") return ListLookup{true, {}};
    r.values.push_back(e[1].value);
  }
  for (size_t i = 0; i < r.values.size(); i++) {
    if (r.values[i].empty()) {
      r.values.resize(i);
      break;
    }
  }
  return r;
}

namespace {

struct Bit {
  const char *name;
  uint32_t bit;
};

constexpr std::array<Bit, 8> dat_bits{{{"Basic", 0x01},
                                       {"Match", 0x02},
                                       {"Basic", 0x04},
                                       {"Header", 0x08},
                                       {"Quick", 0x10},
                                       {"Crc32", 0x20},
                                       {"Md5", 0x40},
                                       {"Native Scan", 0x80}}};
constexpr std::array<Bit, 2> opt_sim_bits{{{"Exec", 0x02}, {"Filter", 0x01}}};
constexpr std::array<Bit, 2> scn_bits{{{"File Scan", 0x01},
                                       {"Native Scan", 0x02}}};

struct ValueBit {
  const char *name;
  const char *value;
  uint32_t bit;
};
constexpr std::array<ValueBit, 2> opt_val_bits{
    {{"Mask Type", "Include", 0x04}, {"Filter Tye", "Exclude", 0x08}}};

template <size_t N>
uint32_t presence_mask(const ElemList &l, const std::array<Bit, N> &bits) {
  uint32_t m = 0;
  for (const Bit &b : bits)
    if (elem_present(l, b.name)) m |= b.bit;
  return m;
}

}  // namespace

Masks elem_masks(const ElemList &l) {
  Masks m;
  m.dat = presence_mask(l, dat_bits);
  m.scn = presence_mask(l, scn_bits);
  m.opt = presence_mask(l, opt_sim_bits);
  for (const ValueBit &v : opt_val_bits) {
    Lookup r = elem_text(l, v.name);
    if (r.malformed) m.opt_malformed = true;
    if (r.value && *r.value == v.value) m.opt |= v.bit;
  }
  return m;
}

std::vector<std::pair<int, std::string>> elem_reports(const ElemList &l) {
  const Masks m = elem_masks(l);
  const bool file = m.scn & 0x01, natv = m.scn & 0x02;
  const std::array<bool, 4> asked{file && (m.dat & 0x75), file && (m.dat & 0x02),
                                  file && (m.dat & 0x08), natv && (m.dat & 0x80)};
  std::vector<std::pair<int, std::string>> out;
  for (int i = 0; i < 4; i++) {
    if (!asked[i]) continue;
    Lookup r = elem_text(l, report_kinds[i].elem);
    out.emplace_back(i, r.value ? *r.value : report_kinds[i].deflt);
  }
  return out;
}

std::string elem_input_name(const ElemList &l, std::string_view elem,
                            std::string_view deflt) {
  Lookup r = elem_text(l, elem);
  return r.value ? *r.value : std::string(deflt);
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

}  // namespace ssinv_tool
