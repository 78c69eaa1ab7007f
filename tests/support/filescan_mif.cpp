// filescan_mif.cpp: see filescan_mif.h.
#include "support/filescan_mif.h"

#include "mifread.h"
#include "support/filescan_util.h"

namespace fsu {

// Turns a report file into rows. ok becomes true only once the file exists, parses and holds
// exactly one group; text stays filled even when parsing fails.
Report mif_read(const std::string &path) {
  Report r;
  if (!tio::file_exists(path)) {
    r.error = "no such report";
    return r;
  }
  r.text = read_file(path);
  MifReport mif;
  if (!mif_read_text(r.text, mif, r.error)) return r;
  if (mif.groups.size() != 1) {
    r.error = "expected one group";
    return r;
  }
  r.group = mif.groups[0].name;
  r.rows = mif.groups[0].rows;
  r.ok = true;
  return r;
}

}  // namespace fsu
