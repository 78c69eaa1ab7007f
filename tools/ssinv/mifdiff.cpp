/*
** mifdiff.cpp: "ssinv diff". A file list is keyed by directory path and
** name, a signature report by its whole row, a package report by package
** name. Order: the kinds of report and what is compared in each, the
** streamed comparison (older report into a table, newer one through it,
** then what was left over), the package comparison, usage and options,
** the sub-command.
*/
#include "mifdiff.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string_view>
#include <utility>

#include "commands.h"
#include "diffout.h"
#include "hostid.h"
#include "mifconv.h"
#include "rowtable.h"
#include "ssinv/ssinv.h"
#include "suggest.h"
#include "termtext.h"

namespace ssinv_tool {

namespace {

// Compares two MIF reports and hands each difference found to a DiffWriter. The first group of the
// older report decides the path: package reports go to PackageDiff, other kinds to StreamDiff,
// which refuses what it cannot compare. Both resolve attribute names to column numbers in a Layout
// and then work on numbers alone, which holds because the two groups must have the same attributes
// in the same order. StreamDiff needs a strict order: older report into the table, table sealed,
// newer report looked up in it, leftovers last. A failure with an empty err means the output
// failed, and the writer's own message is shown instead.
enum class Kind { files, signatures, headers, packages, other };

// Ties a group name to its kind and to the words used for that kind in messages. Two groups may
// share a kind, so what_of takes the first match and both entries need the same words.
struct KindName {
  Kind kind;
  const char *group; /* the first group of such a report */
  const char *what;
};

constexpr KindName kinds[] = {
    {Kind::files, "ORV_Software_Files", "a file list"},
    {Kind::signatures, "ORV_Signature_Keys", "a signature report"},
    {Kind::headers, "ORV_Header_Data", "a header report"},
    {Kind::packages, "ORV_Registry_Entries", "a package report"},
    {Kind::packages, "ORV_AppPath_Registry_Entries", "a package report"},
};

// The name has to match a table entry exactly; a group not listed becomes Kind::other, which
// layout_of refuses.
Kind kind_of(const MifGroup &g) {
  for (const KindName &k : kinds)
    if (g.name == k.group) return k.kind;
  return Kind::other;
}

const char *what_of(Kind k) {
  for (const KindName &n : kinds)
    if (n.kind == k) return n.what;
  return "no report of a kind that is compared";
}

// One attribute that may count as a change: its name in the report, its label in the output and
// the conditions under which it is compared.
struct Compared {
  const char *attr, *label;
  bool checksum; /* empty in either row: not compared */
  bool atime;    /* only with --atime */
  bool optional = false; /* a column an element adds: compared when there */
};

// The order matters twice: differences of a file are listed in it, and the checksum columns get
// their bits in value_hash by it.
constexpr Compared file_compared[] = {
    {"File_Size", "size", false, false},    {"File_M_Time", "mtime", false, false},
    {"File_C_Time", "ctime", false, false}, {"File_A_Time", "atime", false, true},
    {"File_Perms", "perms", false, false},  {"File_Owner", "owner", false, false},
    {"File_Group", "group", false, false},  {"File_C32", "c32", true, false},
    {"File_Q32", "q32", true, false},       {"File_MD5", "md5", true, false},
    {"File_SHA256", "sha256", true, false, true},
};

constexpr Compared package_compared[] = {
    {"Entry_Vers", "version", false, false},
    {"Entry_Name", "summary", false, false},
    {"Entry_Publ", "publisher", false, false},
    {"Entry_Path", "path", false, false},
};

// A Compared entry that applies to the report at hand, with its attribute name resolved to a
// column number.
struct Column {
  int col;
  const char *label;
  bool checksum;
};

// Columns of one kind of report, found by attribute name.
struct Layout {
  Kind kind = Kind::other;
  // Columns that identify a row. Their order is part of the key hash, so both reports must be
  // hashed through the same Layout.
  std::vector<int> key;
  std::vector<Column> compared;
  std::vector<int> words; /* shown in the text line; files join two */
};

// A negative column number means the attribute is missing. It is stored in col even then, so col
// may be used as an index only after a true return.
bool need(const MifGroup &g, const char *attr, int &col, std::string &err) {
  col = g.column(attr);
  if (col < 0) err = "group \"" + g.name + "\" has no attribute \"" + attr + "\"";
  return col >= 0;
}

// Column numbers go out in the order of attrs, which words_of relies on: for files the path comes
// first, then the name.
bool columns(const MifGroup &g, std::initializer_list<const char *> attrs, std::vector<int> &out,
             std::string &err) {
  for (const char *a : attrs) {
    int col;
    if (!need(g, a, col, err)) return false;
    out.push_back(col);
  }
  return true;
}

template <size_t N>
bool compared(const MifGroup &g, const Compared (&list)[N], bool atime, Layout &l,
              std::string &err) {
  for (const Compared &c : list) {
    // An access time not asked for and an optional column the report lacks are passed over
    // silently; any other missing attribute makes the report unusable and ends in need's error.
    if ((c.atime && !atime) || (c.optional && g.column(c.attr) < 0)) continue;
    int col;
    if (!need(g, c.attr, col, err)) return false;
    l.compared.push_back({col, c.label, c.checksum});
  }
  return true;
}

bool layout_of(const MifGroup &g, bool atime, Layout &l, std::string &err) {
  l.kind = kind_of(g);
  switch (l.kind) {
    case Kind::files:
      return columns(g, {"File_Path", "File_Name"}, l.key, err) &&
             columns(g, {"File_Path", "File_Name"}, l.words, err) &&
             compared(g, file_compared, atime, l, err);
    case Kind::signatures:
      // Signature reports get no compared columns. A row is either found by its whole key or not,
      // so they yield added and removed rows but no changed ones.
      return columns(g, {"Sig_Key", "Path_Id", "File_Path"}, l.key, err) &&
             columns(g, {"File_Path", "Sig_Key"}, l.words, err);
    case Kind::packages:
      return columns(g, {"Entry_PkId"}, l.key, err) &&
             columns(g, {"Entry_PkId", "Entry_Vers"}, l.words, err) &&
             compared(g, package_compared, atime, l, err);
    // mif_diff turns down an older header report before it gets here; the case keeps the switch
    // complete.
    case Kind::headers:
      err = "header reports are not compared";
      return false;
    case Kind::other:
      err = "group \"" + g.name + "\" is not one of a file list, a signature or a package report";
      return false;
  }
  return false;
}

// Names, types and order must all agree, because column numbers found in one report are used to
// index rows of the other.
bool same_attrs(const MifGroup &a, const MifGroup &b) {
  if (a.attrs.size() != b.attrs.size()) return false;
  for (size_t i = 0; i < a.attrs.size(); i++)
    if (a.attrs[i].name != b.attrs[i].name || a.attrs[i].integer != b.attrs[i].integer)
      return false;
  return true;
}

// What a row is called in the text: a file by its whole path.
std::vector<std::string> words_of(const Layout &l, const std::vector<std::string> &row) {
  // The two columns are joined with nothing between them: "/etc/" and "passwd" give "/etc/passwd".
  if (l.kind == Kind::files) return {row[l.words[0]] + row[l.words[1]]};
  std::vector<std::string> w;
  for (int c : l.words) w.push_back(row[c]);
  return w;
}

// The attributes that differ. A checksum empty on one side only (not asked
// for, or the file changed while it was read) counts in *uncompared.
std::vector<AttrChange> changes_of(const Layout &l, const std::vector<std::string> &o,
                                   const std::vector<std::string> &n, bool *uncompared) {
  std::vector<AttrChange> out;
  for (const Column &c : l.compared) {
    if (c.checksum && (o[c.col].empty() || n[c.col].empty())) {
      // Two empty checksums are no loss and are not counted. One empty and one filled sets the
      // flag, which a row can set once or several times with the same effect.
      if (o[c.col].empty() != n[c.col].empty()) *uncompared = true;
      continue;
    }
    if (o[c.col] != n[c.col]) out.push_back({c.col, c.label});
  }
  return out;
}

// What both comparisons share: options, writer, hash key and the count of rows with a one-sided
// checksum. Options and writer are held by reference and must outlive the object.
class Comparison {
 public:
  Comparison(const DiffOptions &o, DiffWriter &w) : o_(o), w_(w), hkey_(hashkey_rand()) {}
  long uncompared() const { return uncompared_; }

 protected:
  const DiffOptions &o_;
  DiffWriter &w_;
  // Drawn at random once per comparison. Hashes made under different keys cannot be compared, so
  // it must stay the same from the first older row to the last leftover.
  HashKey hkey_;
  long uncompared_ = 0;
};

// --- The streamed comparison of file lists and signature reports.

class StreamDiff : public Comparison {
 public:
  using Comparison::Comparison;
  bool run(std::string &err);

  // Hooks of the two readers.
  bool old_group(const MifGroup &g, std::string &refusal);
  // The offset is where the row starts in the older file. It is kept with the hashes because the
  // row's text is not, and read_old goes back there when the text is needed.
  void old_row(const std::vector<std::string> &v, uint64_t offset);
  bool new_group(const MifGroup &g, std::string &refusal);
  bool new_row(const std::vector<std::string> &v, std::string &err);

 private:
  Hash128 key_hash(const std::vector<std::string> &v) const;
  Hash128 value_hash(const std::vector<std::string> &v, unsigned &present) const;
  bool read_old(const RowEntry &e, std::string &err);
  bool changed(const RowEntry &e, const std::vector<std::string> &v, std::string &err);
  void mode_bits_check(const MifGroup &g);
  bool leftovers(std::string &err);

  // Its name also tells whether a group has been seen: empty means none yet.
  MifGroup old_; /* attributes only */
  Layout layout_;
  // Column whose letters are folded, or -1 when both reports write permissions the same way.
  int fold_ = -1; /* "File_Perms" when one report has the set-id letters */
  RowTable table_;
  RowReader reader_;
  // One buffer for all rows read back. Each read_old overwrites it, so a Difference pointing at it
  // has to be written before the next call.
  std::vector<std::string> back_; /* an older row read again */
};

Hash128 StreamDiff::key_hash(const std::vector<std::string> &v) const {
  // Each key column goes in as a field of its own, in layout order. The same function serves both
  // reports and the check in read_old.
  RowHasher h(hkey_);
  for (int c : layout_.key) h.field(v[c]);
  return h.done();
}

// present gets one bit per checksum column that holds a value: only rows
// with the same bits can be told equal by their hashes alone.
Hash128 StreamDiff::value_hash(const std::vector<std::string> &v, unsigned &present) const {
  RowHasher h(hkey_);
  present = 0;
  unsigned bit = 1;
  for (const Column &c : layout_.compared) {
    h.field(v[c.col]);
    if (!c.checksum) continue;
    if (!v[c.col].empty()) present |= bit;
    // The bit moves on for an empty checksum too, so that a bit stands for the same column in each
    // row. With c32 and md5 filled and q32 empty, present is 1 + 4 = 5.
    bit <<= 1;
  }
  return h.done();
}

bool StreamDiff::old_group(const MifGroup &g, std::string &refusal) {
  // The table holds rows of one layout, so a second group cannot be taken in.
  if (!old_.name.empty()) {
    refusal = "holds more than one group; " + std::string(what_of(layout_.kind)) + " has one";
    return false;
  }
  // Set before layout_of so that new_group and the reader can use the attributes later; if
  // layout_of refuses, the reading stops here.
  old_ = g;
  return layout_of(g, o_.atime, layout_, refusal);
}

void StreamDiff::old_row(const std::vector<std::string> &v, uint64_t offset) {
  unsigned present;
  const Hash128 value = value_hash(v, present);
  table_.add(key_hash(v), value, offset, present);
}

bool StreamDiff::new_group(const MifGroup &g, std::string &refusal) {
  // The kind is compared as well as the name so that the refusal can say what each report is. It
  // runs before any newer row is looked up.
  if (kind_of(g) != layout_.kind || g.name != old_.name) {
    refusal = std::string("is ") + what_of(kind_of(g)) + ", the older report " +
              what_of(layout_.kind) + "; only reports of one kind are compared";
    return false;
  }
  if (!same_attrs(g, old_)) {
    refusal = "group \"" + g.name + "\" has other attributes than in the older report";
    // One report with the SHA-256 column and one without is a mismatch with a plain cause, so the
    // message names the scan option behind it.
    if ((g.column("File_SHA256") < 0) != (old_.column("File_SHA256") < 0))
      refusal += " (File_SHA256, scan --sha256, is in one of them only)";
    return false;
  }
  // Comes after the attribute check, since the column it finds is used on rows of both reports.
  mode_bits_check(g);
  return true;
}

// The group's description tells how the permissions are written; the attributes are the same
// either way.
bool mode_bits(const MifGroup &g) { return g.description == SSIO_DESC_MODE_BITS; }

// Only files with a set-id or sticky bit have other permission texts with
// "Mode Bits" than without, so only their rows reach the comparison that
// folds the letters.
void StreamDiff::mode_bits_check(const MifGroup &g) {
  // When both reports show the letters, or neither does, the texts compare as they stand and fold_
  // stays -1.
  if (layout_.kind != Kind::files || mode_bits(g) == mode_bits(old_)) return;
  fold_ = g.column("File_Perms");
  const std::string &with = mode_bits(g) ? o_.new_path : o_.old_path;
  const std::string &without = mode_bits(g) ? o_.old_path : o_.new_path;
  term_say("warning: " + with +
           " shows the set-id and sticky bits in File_Perms (\"Mode Bits\"), " + without +
           " does not: permissions are compared without them");
}

// The set-id and sticky letters as the execute letters they stand over.
void fold_perms(std::string &perms) {
  // A lower-case letter stands over a set execute bit, an upper-case one over a clear bit:
  // "rwsr-xr-t" becomes "rwxr-xr-x" and "rwxrwSrwT" becomes "rwxrw-rw-".
  for (char &c : perms)
    if (c == 's' || c == 't')
      c = 'x';
    else if (c == 'S' || c == 'T')
      c = '-';
}

// A row read back must still be the one whose hash was kept.
bool StreamDiff::read_old(const RowEntry &e, std::string &err) {
  if (!reader_.read(e.offset(), old_, back_, err)) return false;
  // The offset could lead to other text if the file was written to since the first pass. Hashing
  // the key columns again catches a row that is now a different one, before it is reported under
  // the wrong name.
  if (key_hash(back_) == e.key) return true;
  err = o_.old_path + ": changed while being compared";
  return false;
}

// Called when the hashes or the checksum bits differ, which does not yet prove a change. The older
// row is read back and the two are compared column by column.
bool StreamDiff::changed(const RowEntry &e, const std::vector<std::string> &in, std::string &err) {
  if (!read_old(e, err)) return false;
  std::vector<std::string> folded;
  if (fold_ >= 0) {
    // The newer row is const, so it is folded in a copy; the older one is folded in place in
    // back_. The Difference then shows the folded texts of both.
    folded = in;
    fold_perms(folded[fold_]);
    fold_perms(back_[fold_]);
  }
  const std::vector<std::string> &v = fold_ >= 0 ? folded : in;
  bool uncompared = false;
  Difference d;
  d.what = Change::changed;
  d.group = &old_;
  d.key = layout_.key;
  d.changes = changes_of(layout_, back_, v, &uncompared);
  // Adds 0 or 1, so a file counts once however many of its checksums are one-sided. It counts even
  // when another attribute did change.
  uncompared_ += uncompared;
  // Reached with no changes when the rows differ just in a one-sided checksum or in the folded
  // letters; nothing is written then.
  if (d.changes.empty()) return true;
  d.words = words_of(layout_, v);
  d.old_row = &back_;
  d.new_row = &v;
  if (w_.put(d)) return true;
  // An empty err with false tells read_with and trouble that the output failed, not a report.
  err.clear();
  return false;
}

bool StreamDiff::new_row(const std::vector<std::string> &v, std::string &err) {
  // A match also takes the entry out of what leftovers will later report as removed.
  RowEntry *e = table_.take(key_hash(v));
  if (e) {
    unsigned present;
    const Hash128 value = value_hash(v, present);
    // The fast path: equal hashes and equal checksum bits settle the row without reading the older
    // file again. If the bits differ, changed must run even if just to count the row as
    // uncompared.
    if (value == e->value && present == e->flags()) return true;
    return changed(*e, v, err);
  }
  Difference d;
  d.what = Change::added;
  d.group = &old_;
  d.key = layout_.key;
  d.words = words_of(layout_, v);
  d.new_row = &v;
  if (w_.put(d)) return true;
  err.clear();
  return false;
}

// Rows of the older report that nothing in the newer one matched.
bool StreamDiff::leftovers(std::string &err) {
  for (const RowEntry *e : table_.untaken()) {
    // The table has no names, so each removed row is read back from the older file to be shown.
    if (!read_old(*e, err)) return false;
    Difference d;
    d.what = Change::removed;
    d.group = &old_;
    d.key = layout_.key;
    d.words = words_of(layout_, back_);
    d.old_row = &back_;
    if (!w_.put(d)) return err.clear(), false;
  }
  return true;
}

// Reads a report into one of the hooks above; refusal names why a hook
// stopped the reading, err a hook's own failure.
class HookReader : public MifVisitor {
 public:
  // One class serves both passes; older picks the hooks, so each report needs its own reader.
  HookReader(StreamDiff &s, bool older) : s_(s), older_(older) {}
  bool group(const MifGroup &g) override {
    return older_ ? s_.old_group(g, refusal) : s_.new_group(g, refusal);
  }
  // Comes before the row it belongs to. The value is used for the older report alone.
  void row_start(uint64_t offset) override { offset_ = offset; }
  bool row(const MifGroup &, std::vector<std::string> &v) override {
    if (older_) {
      s_.old_row(v, offset_);
      return true;
    }
    return s_.new_row(v, err);
  }
  std::string refusal;
  std::string err; /* new_row's; empty when the output failed */

 private:
  StreamDiff &s_;
  bool older_;
  uint64_t offset_ = 0;
};

// err empty with false: the output failed (its writer knows why).
bool read_with(const std::string &path, HookReader &r, std::string &err) {
  std::string error;
  if (mif_visit_file(path, r, error)) return true;
  // Three causes are told apart in order: a malformed report, with its line; a group that was
  // refused; a failure in new_row, whose err may be empty.
  if (!error.empty())
    err = located(path, error);
  else if (!r.refusal.empty())
    err = path + ": " + r.refusal;
  else
    err = r.err;
  return false;
}

bool StreamDiff::run(std::string &err) {
  HookReader older(*this, true), newer(*this, false);
  // The older file is opened for rereading before its first pass, so a file that cannot be opened
  // for that fails before any rows are read.
  if (!reader_.open(o_.old_path, err) || !read_with(o_.old_path, older, err)) return false;
  if (old_.name.empty()) {
    err = o_.old_path + ": holds no group";
    return false;
  }
  // Ends the filling of the table. It has to stand between the last add and the first take.
  table_.seal();
  // Leftovers are known only once the whole newer report has gone through, so removed rows come
  // last in the output.
  return read_with(o_.new_path, newer, err) && leftovers(err);
}

// --- Package reports: small (one row a package), read whole.

class PackageDiff : public Comparison {
 public:
  using Comparison::Comparison;
  bool run(std::string &err);

 private:
  bool load(const std::string &path, MifReport &r, std::string &err);
  bool compare(const MifGroup &o, const MifGroup &n, std::string &err);
  bool one_name(const MifGroup &g, const std::vector<const std::vector<std::string> *> &o,
                const std::vector<const std::vector<std::string> *> &n);
  bool put(Change what, const MifGroup &g, const std::vector<std::string> *o,
           const std::vector<std::string> *n, std::vector<AttrChange> changes = {});

  Layout layout_;
};

bool PackageDiff::load(const std::string &path, MifReport &r, std::string &err) {
  std::string error;
  if (!mif_read_file(path, r, error)) {
    err = located(path, error);
    return false;
  }
  // Looks at the first group alone; run checks the later ones pair by pair against the other
  // report.
  if (r.groups.empty() || kind_of(r.groups[0]) != Kind::packages) {
    err = path + ": is " + what_of(r.groups.empty() ? Kind::other : kind_of(r.groups[0])) +
          ", the other " + what_of(Kind::packages) + "; only reports of one kind are compared";
    return false;
  }
  return true;
}

bool PackageDiff::put(Change what, const MifGroup &g, const std::vector<std::string> *o,
                      const std::vector<std::string> *n, std::vector<AttrChange> changes) {
  Difference d;
  d.what = what;
  d.group = &g;
  d.key = layout_.key;
  // The newer row gives the words where there is one, so o may be null for an added package and n
  // for a removed one, but not both.
  d.words = words_of(layout_, n ? *n : *o);
  // A changed package shows its versions among the changes.
  if (what == Change::changed) d.words.resize(1);
  d.old_row = o;
  d.new_row = n;
  d.changes = std::move(changes);
  return w_.put(d);
}

// One name on both sides once is an upgrade or another change; otherwise
// (several versions installed at once) each version stands alone.
bool PackageDiff::one_name(const MifGroup &g,
                           const std::vector<const std::vector<std::string> *> &o,
                           const std::vector<const std::vector<std::string> *> &n) {
  if (o.size() == 1 && n.size() == 1) {
    // No package column is a checksum, so changes_of leaves this flag false.
    bool unused = false;
    std::vector<AttrChange> c = changes_of(layout_, *o[0], *n[0], &unused);
    return c.empty() || put(Change::changed, g, o[0], n[0], std::move(c));
  }
  // The newer rows by value, each run of equal ones in the report's order,
  // so that an older row finds its match in log time (a report may hold
  // many versions of one name).
  std::vector<size_t> sorted(n.size());
  // Places in n are sorted, not the rows, so that kept can be indexed by place and added rows come
  // out in the report's order.
  for (size_t i = 0; i < n.size(); i++) sorted[i] = i;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&](size_t a, size_t b) { return *n[a] < *n[b]; });
  std::vector<size_t> taken(n.size(), 0); /* per run's first place: how many matched */
  std::vector<bool> kept(n.size(), false);
  for (const auto *row : o) {
    const auto run = std::lower_bound(sorted.begin(), sorted.end(), row,
                                      [&](size_t i, const auto *r) { return *n[i] < *r; });
    const size_t first = static_cast<size_t>(run - sorted.begin());
    // Skips the equal rows already matched. Older 1.0, 1.0, 2.0 against newer 1.0, 3.0: the first
    // 1.0 takes place 0, the second looks at place 1, finds 3.0 and is removed; 2.0 also lands on
    // 3.0 and is removed; 3.0 is left and is added.
    const size_t at = first + (first < n.size() ? taken[first] : 0);
    // The whole row is compared, so the same version with another path counts as one removed and
    // one added. The size check covers a row sorting after all newer ones and an empty n.
    if (at < n.size() && *n[sorted[at]] == *row) {
      kept[sorted[at]] = true;
      taken[first]++;
    } else if (!put(Change::removed, g, row, nullptr)) {
      return false;
    }
  }
  for (size_t i = 0; i < n.size(); i++)
    if (!kept[i] && !put(Change::added, g, nullptr, n[i])) return false;
  return true;
}

// A row without a name (one too long for the report) is its own group.
std::string name_key(const Layout &l, const std::vector<std::string> &row) {
  const std::string &name = row[l.key[0]];
  // The leading letter keeps the two sorts of key apart: a package named "rx" gets "nrx" and
  // cannot meet the key of a nameless row.
  if (!name.empty()) return "n" + name;
  std::string k = "r";
  // The zero byte after each value keeps the columns apart; without it "ab", "c" and "a", "bc"
  // would give the same key.
  for (const std::string &v : row) k += v + '\0';
  return k;
}

bool PackageDiff::compare(const MifGroup &o, const MifGroup &n, std::string &err) {
  using Rows = std::vector<const std::vector<std::string> *>;
  if (!layout_of(o, false, layout_, err)) return false;
  // Holds pointers into the rows of both reports, which run owns and does not alter while
  // comparing.
  std::map<std::string, std::pair<Rows, Rows>> by_name;
  std::vector<std::string> order; /* names in the newer report's order, then the rest */
  for (const auto &row : n.rows) {
    auto &e = by_name[name_key(layout_, row)];
    // An empty list means the name is new here, so each name enters order once however many
    // versions it has.
    if (e.second.empty()) order.push_back(name_key(layout_, row));
    e.second.push_back(&row);
  }
  for (const auto &row : o.rows) {
    auto &e = by_name[name_key(layout_, row)];
    // Names the newer report has are in order already; what is added here are names found in the
    // older one alone.
    if (e.first.empty() && e.second.empty()) order.push_back(name_key(layout_, row));
    e.first.push_back(&row);
  }
  for (const std::string &k : order)
    if (!one_name(o, by_name[k].first, by_name[k].second)) return err.clear(), false;
  return true;
}

bool PackageDiff::run(std::string &err) {
  MifReport o, n;
  if (!load(o_.old_path, o, err) || !load(o_.new_path, n, err)) return false;
  // Groups are paired by position, so both reports need the same number of them in the same order.
  if (o.groups.size() != n.groups.size()) {
    err = o_.new_path + ": has " + std::to_string(n.groups.size()) + " groups, " + o_.old_path +
          " " + std::to_string(o.groups.size());
    return false;
  }
  for (size_t i = 0; i < o.groups.size(); i++) {
    if (o.groups[i].name != n.groups[i].name || !same_attrs(o.groups[i], n.groups[i])) {
      err = o_.new_path + ": group \"" + n.groups[i].name + "\" differs from \"" +
            o.groups[i].name + "\" of the older report";
      return false;
    }
    if (!compare(o.groups[i], n.groups[i], err)) return false;
  }
  return true;
}

// The kind of a report, from its first group, read no further.
class FirstGroup : public MifVisitor {
 public:
  bool group(const MifGroup &g) override {
    kind = kind_of(g);
    // Stops the reading at once, so a large report costs no more than its start.
    return false;
  }
  bool row(const MifGroup &, std::vector<std::string> &) override { return false; }
  Kind kind = Kind::other;
};

bool kind_of_file(const std::string &path, Kind &kind, std::string &err) {
  FirstGroup f;
  std::string error;
  // True means the end was reached without group ever stopping it, so there was no group. The
  // wanted result comes as false with an empty error.
  if (mif_visit_file(path, f, error)) {
    err = path + ": holds no group";
    return false;
  }
  if (!error.empty()) {
    err = located(path, error);
    return false;
  }
  kind = f.kind;
  return true;
}

// --- Usage, options and the sub-command.

constexpr const char *diff_usage =
    "Usage: ssinv diff [--json] [--atime] [--only LIST] OLD.mif NEW.mif\n"
    "Shows what changed between two reports of one kind: file lists (a file is\n"
    "keyed by its path), signature reports or package reports (by package\n"
    "name). One line per difference on standard output:\n"
    "  + /usr/bin/new                 added (a package: installed)\n"
    "  - /etc/old.conf                removed\n"
    "  ~ /etc/passwd  size 1820 -> 1901  mtime ... -> ...   changed, with the\n"
    "                                 attributes that differ, old and new value\n"
    "Names and values are escaped as \"ls -b\" does ('' stands for empty); the\n"
    "counts follow on standard error. A checksum empty in either report is not\n"
    "compared. File lists of which only one shows the set-id and sticky bits\n"
    "(scan --mode-bits) get a warning and their permissions compared without.\n"
    "  --json        JSON Lines instead, with the exact values\n"
    "  --atime       a different access time counts as a change\n"
    "  --only LIST   only these changes: added, removed, changed (comma-separated;\n"
    "                installed is added)\n"
    "OLD must be a regular file (its rows are read twice); NEW may be a pipe.\n"
    "Exit status: 0 no difference shown, 1 some shown, 2 trouble (a report\n"
    "unreadable, malformed, of another kind than the other, or a header report;\n"
    "output that cannot be written).\n";

bool parse_only(const std::string &list, DiffOptions &o, std::string &err) {
  // The list replaces the default of all three, and a second --only replaces the first.
  o.added = o.removed = o.changed = false;
  size_t at = 0;
  for (;;) {
    const size_t comma = list.find(',', at);
    // For "added,changed" the first word runs from 0 to the comma at 5 and the next starts at 6.
    // An empty word, as after a trailing comma, is refused like an unknown one.
    const std::string w = list.substr(at, comma == std::string::npos ? comma : comma - at);
    if (w == "added" || w == "installed")
      o.added = true;
    else if (w == "removed")
      o.removed = true;
    else if (w == "changed")
      o.changed = true;
    else
      return err = "--only takes added, removed and changed, not '" + w + "'", false;
    if (comma == std::string::npos) return true;
    at = comma + 1;
  }
}

bool parse_diff(const std::vector<std::string> &args, DiffOptions &o, bool &help,
                std::string &err) {
  std::vector<std::string> files;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string &a = args[i];
    if (a == "--help" || a == "-h")
      help = true;
    else if (a == "--json")
      o.json = true;
    else if (a == "--atime")
      o.atime = true;
    else if (a == "--only" && i + 1 < args.size()) {
      if (!parse_only(args[++i], o, err)) return false;
    } else if (a.starts_with("--only=")) {
      if (!parse_only(a.substr(7), o, err)) return false;
    } else if (a == "--only") {
      return err = "option --only needs a value", false;
    } else if (a.starts_with("-") && a != "-") {
      // Cut at the equals sign, so that "--onyl=added" is looked up as "--onyl".
      const std::string near = suggest_name(a.substr(0, a.find('=')),
                                            {"--json", "--atime", "--only", "--help"});
      return err = "unknown option '" + a + "'" +
                   (near.empty() ? " (see ssinv diff --help)" : "; did you mean " + near + "?"),
             false;
    } else {
      files.push_back(a);
    }
  }
  // Help does not need the two file names, but a bad option anywhere on the line is still an
  // error.
  if (help) return true;
  if (files.size() != 2) return err = "name two reports: OLD.mif NEW.mif", false;
  o.old_path = files[0];
  // A dash means standard input for the newer report alone; the older one is read a second time by
  // offset.
  o.new_path = files[1] == "-" ? "/dev/stdin" : files[1];
  return true;
}

// The single way out on failure: says what went wrong, gives up the output and returns exit status
// 2.
int trouble(ConvOutput &out, const std::string &err) {
  term_say(err.empty() ? out.failure() : err);
  const std::string note = out.abandon();
  if (!note.empty()) term_say(note);
  return 2;
}

// Each report's scan identity, where the sidecar beside it vouches for it.
std::string host_members(const DiffOptions &o) {
  // Each member starts with a comma so that it can follow others in a JSON object. A side without
  // a usable identity is left out, and a warning does not stop the comparison.
  std::string members;
  const std::pair<const char *, const std::string *> sides[] = {{"old_host", &o.old_path},
                                                                {"new_host", &o.new_path}};
  for (const auto &[key, path] : sides) {
    HostId id;
    std::string warning;
    if (hostid_beside(*path, id, warning))
      members += ",\"" + std::string(key) + "\":" + hostid_json(id);
    if (!warning.empty()) term_say(warning);
  }
  return members;
}

}  // namespace

int mif_diff(const DiffOptions &o) {
  Kind kind;
  std::string err;
  ConvOutput out("");
  // Only the older report is opened ahead to learn its kind. The newer one may be a pipe, where
  // what has been read is gone, so its kind is checked while it is compared.
  if (!kind_of_file(o.old_path, kind, err)) return trouble(out, err);
  if (kind == Kind::headers) return trouble(out, o.old_path + ": header reports are not compared");
  DiffWriter w(out, o.json, kind == Kind::packages);
  w.only(o.added, o.removed, o.changed);
  // Set before either comparison runs, so that the writer has them before the first difference.
  if (o.json) w.hosts(host_members(o));
  StreamDiff stream(o, w);
  PackageDiff packages(o, w);
  // Both comparisons are built but one runs; c gives the count below access to that one.
  Comparison &c = kind == Kind::packages ? static_cast<Comparison &>(packages) : stream;
  const bool ok = kind == Kind::packages ? packages.run(err) : stream.run(err);
  if (!ok) return trouble(out, err);
  // The output is finished before the counts are printed, so a late write failure gives status 2
  // and no counts.
  if (!out.finish()) return trouble(out, "");
  const char *what = kind == Kind::packages ? "packages"
                     : kind == Kind::files  ? "files"
                                            : "signatures";
  fprintf(stderr, "%s: %s\n", what, w.counts().c_str());
  if (c.uncompared() > 0)
    fprintf(stderr, "%ld files with a checksum in one report only (not compared)\n",
            c.uncompared());
  // Follows the differences shown; files with uncompared checksums do not alter the status.
  return w.shown() > 0 ? 1 : 0;
}

int diff_main(const std::vector<std::string> &args) {
  DiffOptions o;
  bool help = false;
  std::string err;
  if (!parse_diff(args, o, help, err)) {
    term_say(err);
    // The same status as for an unreadable report, so that a wrong command line is not taken for a
    // difference found.
    return 2;
  }
  if (help) {
    fputs(diff_usage, stdout);
    return 0;
  }
  return mif_diff(o);
}

}  // namespace ssinv_tool
