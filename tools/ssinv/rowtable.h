/*
** rowtable.h: the older report of "ssinv diff" held small: per row a hash
** of its key, a hash of its compared values, a few flag bits and where its
** line starts in the report, so that a row's values are read back from the
** file only when they are shown. And the reader that reads them back.
*/
#ifndef SSINV_TOOL_ROWTABLE_H
#define SSINV_TOOL_ROWTABLE_H

#include <cstdint>
#include <string>
#include <vector>

#include "mifread.h"
#include "rowhash.h"

namespace ssinv_tool {

struct RowEntry {
  Hash128 key, value;
  uint64_t place; /* offset << 8 | flags */

  uint64_t offset() const { return place >> 8; }
  unsigned flags() const { return place & 0x7F; }
  bool matched() const { return place & 0x80; }
};

class RowTable {
 public:
  /* flags: up to seven bits the caller gives meaning to. */
  void add(const Hash128 &key, const Hash128 &value, uint64_t offset, unsigned flags);
  /* Sorts by key and builds the index; call once, after the last add. */
  void seal();
  /* The first entry with this key not yet matched, marked matched now; or
  ** null. Entries of equal keys are taken in the order of the report. */
  RowEntry *take(const Hash128 &key);
  /* Entries never taken, in the order of the report. */
  std::vector<const RowEntry *> untaken() const;
  size_t size() const { return rows_.size(); }

 private:
  size_t bucket(const Hash128 &key) const { return key.hi >> shift_; }
  std::vector<RowEntry> rows_;
  std::vector<uint32_t> start_; /* first row of each bucket, and the end */
  int shift_ = 63;
};

/* Reads rows of a report again at offsets its reading gave, through a
** window of the file so that rows close together cost one read. */
class RowReader {
 public:
  RowReader() = default;
  ~RowReader();
  RowReader(const RowReader &) = delete;
  RowReader &operator=(const RowReader &) = delete;
  /* False with err when path cannot be opened or is no regular file. */
  bool open(const std::string &path, std::string &err);
  /* The row of group g whose line starts at offset; false with err when it
  ** cannot be read or is no longer a row there. */
  bool read(uint64_t offset, const MifGroup &g, std::vector<std::string> &values, std::string &err);

 private:
  bool fill(uint64_t offset, size_t want, std::string &err);
  int fd_ = -1;
  std::string path_;
  std::string buf_;
  uint64_t at_ = 0; /* offset of buf_[0] */
};

}  // namespace ssinv_tool

#endif
