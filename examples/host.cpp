// host.cpp: the smallest host of libssinv. It asks for the file list with
// MD5 checksums of one directory tree (default /usr), runs the scan and
// tells what it found; the report orvfscan.mif lands in the current folder.
#include <ssinv/ssinv.h>

#include <cstdio>

// The list owns the elements and their attr records, not the texts.
static void add(XmlElemAttrsList &list, const char *name,
                const char *value = nullptr) {
  auto *e = new XmlElemAttrs();
  e->addAttr(new attr{const_cast<char *>("Name"), const_cast<char *>(name)});
  if (value)
    e->addAttr(
        new attr{const_cast<char *>("Value"), const_cast<char *>(value)});
  list.addXmlElemAttrs(e);
}

int main(int argc, char **argv) {
  XmlElemAttrsList list;
  add(list, "File Scan");
  add(list, "Basic");
  add(list, "Md5");
  add(list, "Include Directory", argc > 1 ? argv[1] : "/usr");
  const int rc = ssInvRunScan(&list);
  ssinv_scan_stats st;
  ssinv_get_scan_stats(&st, sizeof st);
  printf("ssInvRunScan: %d, %llu files in %llu directories\n", rc,
         (unsigned long long)st.files_reported,
         (unsigned long long)st.dirs_entered);
  return rc;
}
