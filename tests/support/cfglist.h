// cfglist.h: builds configuration element lists for tests. The texts live
// as long as the builder, as the library expects of a host.
#ifndef SSINV_TEST_CFGLIST_H
#define SSINV_TEST_CFGLIST_H

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "ssinv/ssinv.h"

class CfgList {
 public:
  // An element whose attributes are exactly the given (name, value) pairs.
  XmlElemAttrs *raw(const std::vector<std::pair<std::string, std::string>> &attrs);
  // "Name" = name, and "Value" = value when given.
  CfgList &elem(const std::string &name);
  CfgList &elem(const std::string &name, const std::string &value);
  XmlElemAttrsList *get() { return &list_; }

 private:
  char *keep(const std::string &s);
  XmlElemAttrsList list_;
  std::deque<std::string> texts_;
};

#endif
