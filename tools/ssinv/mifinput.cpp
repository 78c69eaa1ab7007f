/*
** mifinput.cpp: a report read through the MIF reader into the converter's
** table.
*/
#include "mifconv.h"

namespace ssinv_tool {

#ifdef SSINV_HAVE_MIFREAD
#else
bool mif_load(const std::string &path, MifTable &, std::string &err) {
  err = path + ": the MIF reader is not built";
  return false;
}
#endif

}  // namespace ssinv_tool
