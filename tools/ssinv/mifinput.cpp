/*
** mifinput.cpp: a report read through the MIF reader into the converter's
** table. Order: error wording, loading.
*/
#include "mifconv.h"

#include <iterator>

#include "mifread.h"

namespace ssinv_tool {

namespace {

// The reader says "line N: what"; the command says "PATH:N: what", the
// form editors and compilers use.
std::string located(const std::string &path, const std::string &error) {
  const std::string tag = "line ";
  const size_t colon = error.find(':');
  if (error.starts_with(tag) && colon != std::string::npos)
    return path + ":" + error.substr(tag.size(), colon - tag.size()) + error.substr(colon);
  return path + ": " + error;
}

bool same_attrs(const MifGroup &a, const MifGroup &b) {
  if (a.attrs.size() != b.attrs.size()) return false;
  for (size_t i = 0; i < a.attrs.size(); i++)
    if (a.attrs[i].name != b.attrs[i].name || a.attrs[i].integer != b.attrs[i].integer)
      return false;
  return true;
}

}  // namespace

bool mif_load(const std::string &path, MifTable &t, std::string &err) {
  MifReport rep;
  std::string error;
  if (!mif_read_file(path, rep, error)) {
    err = located(path, error);
    return false;
  }
  if (rep.groups.empty()) {
    err = path + ": the report holds no group";
    return false;
  }
  const MifGroup &first = rep.groups.front();
  MifTable out;
  for (const MifAttr &a : first.attrs) {
    out.names.push_back(a.name);
    out.integer.push_back(a.integer);
  }
  for (MifGroup &g : rep.groups) {
    if (!same_attrs(first, g)) {
      err = path + ": group \"" + g.name + "\" has other attributes than \"" + first.name +
            "\"; one table cannot hold both";
      return false;
    }
    // Moved, not copied: a file list can hold millions of values.
    out.rows.insert(out.rows.end(), std::make_move_iterator(g.rows.begin()),
                    std::make_move_iterator(g.rows.end()));
  }
  t = std::move(out);
  return true;
}

}  // namespace ssinv_tool
