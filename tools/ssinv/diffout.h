/*
** diffout.h: how "ssinv diff" shows a difference: one line of text that
** grep and awk can take apart (values escaped as "ls -b" escapes names, so
** none holds a blank), or one JSON object with the exact values; the
** --only filter and the closing counts.
*/
#ifndef SSINV_TOOL_DIFFOUT_H
#define SSINV_TOOL_DIFFOUT_H

#include <string>
#include <string_view>
#include <vector>

#include "convout.h"
#include "mifread.h"

namespace ssinv_tool {

enum class Change { added, removed, changed };

/* One attribute that differs: its column in the group and its label. */
struct AttrChange {
  int col;
  const char *label;
};

struct Difference {
  Change what = Change::added;
  const MifGroup *group = nullptr;
  std::vector<int> key;                              /* columns that name the item in JSON */
  std::vector<std::string> words;                    /* what names it in the text line */
  const std::vector<std::string> *old_row = nullptr; /* removed, changed */
  const std::vector<std::string> *new_row = nullptr; /* added, changed */
  std::vector<AttrChange> changes;                   /* changed */
};

/* s as "ls -b" writes a name: backslash, blank and control bytes escaped
** (\t, \n, ... or three octal digits), bytes that are not UTF-8 and the
** UTF-8 controls of term_unsafe in octal; "''" for an empty value, so that
** every value is one word. */
std::string ls_escape(std::string_view s);

class DiffWriter {
 public:
  /* packages: "added" is called "installed" in JSON and in the counts. */
  DiffWriter(ConvOutput &out, bool json, bool packages);
  /* Which changes are shown (all by default). */
  void only(bool added, bool removed, bool changed);
  /* JSON members appended to every JSON line (",\"old_host\":{...}"). */
  void hosts(std::string members) { hosts_ = std::move(members); }
  /* Writes d unless filtered out; false when the output failed. */
  bool put(const Difference &d);
  /* Differences written. */
  long shown() const { return counts_[0] + counts_[1] + counts_[2]; }
  /* "2 added, 1 removed, 3 changed" for the changes shown. */
  std::string counts() const;

 private:
  void text(const Difference &d);
  void json(const Difference &d);
  void json_row(const MifGroup &g, const std::vector<std::string> &row,
                const std::vector<int> *cols);
  const char *name(Change c) const;

  ConvOutput &out_;
  bool json_, packages_;
  bool show_[3] = {true, true, true};
  long counts_[3] = {0, 0, 0};
  std::string hosts_;
  std::string line_;
};

}  // namespace ssinv_tool

#endif
