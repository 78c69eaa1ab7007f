/*
** mifinput.cpp: a report streamed through the MIF reader into the
** converter's rows, every group into one table. Order: error wording, the
** visitor, the entry point.
*/
#include "mifconv.h"

#include "mifread.h"

namespace ssinv_tool {

// The reader says "line N: what"; the command says "PATH:N: what", the
// form editors and compilers use.
std::string located(const std::string &path, const std::string &error) {
  const std::string tag = "line ";
  const size_t colon = error.find(':');
  if (error.starts_with(tag) && colon != std::string::npos)
    return path + ":" + error.substr(tag.size(), colon - tag.size()) + error.substr(colon);
  return path + ": " + error;
}

namespace {

// The first group's attributes make the table's header; a later group must
// have the same ones.
class TableVisitor : public MifVisitor {
 public:
  explicit TableVisitor(RowSink &sink) : sink_(sink) {}
  bool group(const MifGroup &g) override;
  bool row(const MifGroup &, std::vector<std::string> &values) override {
    return sink_.row(values);
  }
  const std::string &refusal() const { return refusal_; }

 private:
  bool same_attrs(const MifGroup &g) const;

  RowSink &sink_;
  std::string first_;
  std::vector<std::string> names_;
  std::vector<bool> integer_;
  std::string refusal_;
};

bool TableVisitor::same_attrs(const MifGroup &g) const {
  if (g.attrs.size() != names_.size()) return false;
  for (size_t i = 0; i < g.attrs.size(); i++)
    if (g.attrs[i].name != names_[i] || g.attrs[i].integer != integer_[i]) return false;
  return true;
}

bool TableVisitor::group(const MifGroup &g) {
  if (first_.empty()) {
    first_ = g.name;
    for (const MifAttr &a : g.attrs) {
      names_.push_back(a.name);
      integer_.push_back(a.integer);
    }
    return sink_.header(names_, integer_);
  }
  if (same_attrs(g)) return true;
  refusal_ = "group \"" + g.name + "\" has other attributes than \"" + first_ +
             "\"; one table cannot hold both";
  return false;
}

}  // namespace

bool mif_stream(const std::string &path, RowSink &sink, std::string &err) {
  TableVisitor v(sink);
  std::string error;
  if (mif_visit_file(path, v, error)) return true;
  if (!error.empty())
    err = located(path, error);
  else if (!v.refusal().empty())
    err = path + ": " + v.refusal();
  else
    err.clear();
  return false;
}

}  // namespace ssinv_tool
