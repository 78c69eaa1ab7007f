/*
** pushrows.h: a scan's rows as a push holds them: per row a 128-bit hash
** of its key and one of all its values (truncated SHA-256, so that no file
** name can be made to stand for another), sorted by key. The database
** keeps the same two hashes of each row that holds, so that the change is
** found by walking both in key order without either side holding the
** other's rows. And the rows' text as PostgreSQL's COPY takes it.
*/
#ifndef SSINV_TOOL_PUSHROWS_H
#define SSINV_TOOL_PUSHROWS_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "push_schema.h"

namespace ssinv_tool {

/* Ordered as bytea is, byte by byte: two big-endian words compared. */
struct Digest {
  unsigned char b[16];
  uint64_t word(int i) const {
    uint64_t w;
    memcpy(&w, b + 8 * i, 8);
    return __builtin_bswap64(w);
  }
  bool operator<(const Digest &o) const {
    const uint64_t a = word(0), c = o.word(0);
    return a != c ? a < c : word(1) < o.word(1);
  }
  bool operator==(const Digest &o) const { return memcmp(b, o.b, 16) == 0; }
};

/* One row's values in its table's column order; present false: NULL (a
** column the report lacks). */
struct RowValues {
  std::vector<std::string> v;
  std::vector<bool> present;
};

class Sha128;

/* The hashes of one table's rows, in the order they were added. */
class RowSet {
 public:
  explicit RowSet(const PushTable &t);
  ~RowSet();
  RowSet(const RowSet &) = delete;
  RowSet &operator=(const RowSet &) = delete;
  void add(const RowValues &r);
  /* Gives rows of equal keys (a report may name one path twice) keys of
  ** their own, the same for the same rows in any scan, and sorts. */
  void seal();
  size_t size() const { return hash_.size(); }
  /* The i-th row in key order: its place in the order added, its hashes. */
  uint32_t at(size_t i) const { return order_[i]; }
  const Digest &key(uint32_t row) const { return key_[row]; }
  const Digest &hash(uint32_t row) const { return hash_[row]; }
  /* The value hash of values, as add takes it. */
  Digest hash_of(const RowValues &r) const;

 private:
  const PushTable &table_;
  std::unique_ptr<Sha128> sha_;
  mutable std::string buf_;
  std::vector<Digest> key_, hash_;
  std::vector<uint32_t> order_;
};

/* Why r cannot be stored as it is ("" when it can): any Text value can
** (in its column or its twin), so only an Integer value that is no 64-bit
** decimal number in its shortest form. */
std::string row_refusal(const PushTable &t, const RowValues &r);

/* Appends the COPY text line of one row: host, its key and hash, the
** scan it holds from, its values. */
void copy_line(std::string &out, const PushTable &t, const std::string &host_id, const Digest &key,
               const Digest &hash, int scan, const RowValues &r);
/* The column list COPY takes copy_line's fields in. */
std::string copy_columns(const PushTable &t);

/* "\x" and 32 hex digits, as bytea's text; and 32 hex digits back
** (false: not that). */
std::string digest_text(const Digest &d);
bool digest_parse(std::string_view s, Digest &d);

/* Whether PostgreSQL's text holds s: UTF-8 without NUL. */
bool pg_text_ok(std::string_view s);

}  // namespace ssinv_tool

#endif
