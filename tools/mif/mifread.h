// mifread.h: a small, strict reader of the MIF reports that ssinv writes.
// It accepts exactly the layout the library produces (one component, one
// or more groups, each with its attributes, key and table of rows, and
// optionally a description) and
// rejects anything else with the line number of the first fault. A report
// can be read whole, or streamed: its groups and rows handed to a visitor
// as they are read, so that memory does not grow with the report.
#ifndef SSINV_MIFREAD_H
#define SSINV_MIFREAD_H

#include <cstdint>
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
  // The group's description, empty without one (after the class, before
  // the attributes; the file list has one only with "Mode Bits").
  std::string description;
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

// Receives a report as it is read. Each call returns true to go on; false
// stops the reading.
class MifVisitor {
 public:
  virtual ~MifVisitor() = default;
  // The component's name, before any group.
  virtual bool component(const std::string &name);
  // A group's attributes, key and table ID are read; g.rows stays empty.
  virtual bool group(const MifGroup &g);
  // One row of the group last announced, one value per attribute as in
  // MifGroup::rows; the visitor may move from values.
  virtual bool row(const MifGroup &g, std::vector<std::string> &values) = 0;
  // Where the line of the row about to be handed to row() starts: its byte
  // offset in the report, for a reader that comes back to it later.
  virtual void row_start(std::uint64_t offset);
};

// Reads a report, handing its pieces to v in order. True when the report is
// well formed and v never stopped; false with error "line N: <what is
// wrong>" (rows before that line were delivered), a message about the file
// when it cannot be read, or error empty when v stopped the reading. A file
// is read a block at a time: memory follows its longest line only.
bool mif_visit_text(std::string_view text, MifVisitor &v, std::string &error);
bool mif_visit_file(const std::string &path, MifVisitor &v, std::string &error);

// Parses one row line (without its line end) of group g, as the report
// holds it, into values. False with error "<what is wrong>" otherwise.
bool mif_parse_row(std::string_view line, const MifGroup &g, std::vector<std::string> &values,
                   std::string &error);

// Parses a whole report. On success fills out and returns true; otherwise
// returns false with error set to "line N: <what is wrong>" (or a message
// about the file itself when it cannot be read) and out unspecified.
bool mif_read_text(std::string_view text, MifReport &out, std::string &error);
bool mif_read_file(const std::string &path, MifReport &out, std::string &error);

#endif
