// mifread.h: a small, strict reader of the MIF reports that ssinv writes.
// It accepts exactly the layout the library produces (one component, one
// or more groups, each with its attributes, key and table of rows) and
// rejects anything else with the line number of the first fault.
#ifndef SSINV_MIFREAD_H
#define SSINV_MIFREAD_H

#include <string>
#include <string_view>
#include <vector>

struct MifAttr {
  std::string name;
  int id = 0;
  bool integer = false;  // INTEGER; otherwise STRING(width)
  int width = 0;         // 0 for INTEGER
};

struct MifGroup {
  std::string name;
  int table_id = 0;
  std::vector<MifAttr> attrs;
  std::string key;  // attribute IDs as written, e.g. "1,2"
  // One value per attribute, in ID order: strings unescaped, integers as
  // their decimal text.
  std::vector<std::vector<std::string>> rows;

  // Index of the named attribute in attrs and in each row, or -1.
  int column(std::string_view attr) const;
};

struct MifReport {
  std::string component;
  std::vector<MifGroup> groups;

  // The named group, or null.
  const MifGroup *group(std::string_view name) const;
};

// Parses a whole report. On success fills out and returns true; otherwise
// returns false with error set to "line N: <what is wrong>" (or a message
// about the file itself when it cannot be read) and out unspecified.
bool mif_read_text(std::string_view text, MifReport &out, std::string &error);
bool mif_read_file(const std::string &path, MifReport &out, std::string &error);

#endif
