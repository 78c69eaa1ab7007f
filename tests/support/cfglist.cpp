// cfglist.cpp: see cfglist.h.
#include "support/cfglist.h"

// Builds configuration elements from name and value pairs. Texts are kept in a deque because
// push_back there leaves earlier strings in place, so the char pointers handed to the attributes
// stay valid.
char *CfgList::keep(const std::string &s) {
  texts_.push_back(s);
  return texts_.back().data();
}

XmlElemAttrs *CfgList::raw(const std::vector<std::pair<std::string, std::string>> &attrs) {
  auto *e = new XmlElemAttrs;
  for (const auto &[n, v] : attrs) e->addAttr(new attr{keep(n), keep(v)});
  list_.addXmlElemAttrs(e);
  return e;
}

CfgList &CfgList::elem(const std::string &name) {
  raw({{"Name", name}});
  return *this;
}

CfgList &CfgList::elem(const std::string &name, const std::string &value) {
  raw({{"Name", name}, {"Value", value}});
  return *this;
}
