// scanhost.cpp: a minimal host for the scan benchmarks. It builds the
// configuration from its arguments, each "Name" or "Name=Value", calls
// ssInvRunScan once and exits with its result. Uses only the public API.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "ssinv/ssinv.h"

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s Name[=Value]...\n", argv[0]);
    return 2;
  }
  static char name_tag[] = "Name", value_tag[] = "Value";
  XmlElemAttrsList list;
  for (int i = 1; i < argc; i++) {
    auto *e = new XmlElemAttrs;
    char *eq = strchr(argv[i], '=');
    if (eq != nullptr) *eq = '\0';
    e->addAttr(new attr{name_tag, argv[i]});
    if (eq != nullptr) e->addAttr(new attr{value_tag, eq + 1});
    list.addXmlElemAttrs(e);
  }
  return ssInvRunScan(&list);
}
