/*
** rowtable.cpp: the compact table of the older report and the reader of
** its rows. Entries are sorted by key hash; the top bits of the hash pick
** a bucket whose start is kept, so that a lookup is one bucket's scan.
** Order: the table, then the reader.
*/
#include "rowtable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ssinv_tool {

void RowTable::add(const Hash128 &key, const Hash128 &value, uint64_t offset, unsigned flags) {
  rows_.push_back({key, value, offset << 8 | (flags & 0x7F)});
}

void RowTable::seal() {
  // Equal keys stay in report order: place grows with the offset.
  std::sort(rows_.begin(), rows_.end(), [](const RowEntry &a, const RowEntry &b) {
    if (a.key.hi != b.key.hi) return a.key.hi < b.key.hi;
    if (a.key.lo != b.key.lo) return a.key.lo < b.key.lo;
    return a.place < b.place;
  });
  // About one row per bucket: the index costs four bytes a row.
  int bits = 1;
  while (bits < 32 && (size_t{1} << bits) < rows_.size()) bits++;
  shift_ = 64 - bits;
  start_.assign((size_t{1} << bits) + 1, 0);
  size_t r = 0;
  for (size_t b = 0; b < (size_t{1} << bits); b++) {
    start_[b] = static_cast<uint32_t>(r);
    while (r < rows_.size() && bucket(rows_[r].key) == b) r++;
  }
  start_.back() = static_cast<uint32_t>(rows_.size());
}

RowEntry *RowTable::take(const Hash128 &key) {
  if (rows_.empty()) return nullptr;
  const size_t b = bucket(key);
  for (uint32_t i = start_[b]; i < start_[b + 1]; i++) {
    RowEntry &e = rows_[i];
    if (e.key == key && !e.matched()) {
      e.place |= 0x80;
      return &e;
    }
  }
  return nullptr;
}

std::vector<const RowEntry *> RowTable::untaken() const {
  std::vector<const RowEntry *> out;
  for (const RowEntry &e : rows_)
    if (!e.matched()) out.push_back(&e);
  std::sort(out.begin(), out.end(),
            [](const RowEntry *a, const RowEntry *b) { return a->place < b->place; });
  return out;
}

RowReader::~RowReader() {
  if (fd_ >= 0) close(fd_);
}

// The rows are read twice, so a pipe will not do.
bool RowReader::open(const std::string &path, std::string &err) {
  path_ = path;
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) {
    err = "cannot open " + path + ": " + strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    err = path + ": the older report must be a regular file (its rows are read twice)";
    return false;
  }
  return true;
}

// Makes buf_ hold at least want bytes from offset, or what the file has.
bool RowReader::fill(uint64_t offset, size_t want, std::string &err) {
  if (offset >= at_ && offset + want <= at_ + buf_.size()) return true;
  buf_.resize(std::max<size_t>(want, 64 * 1024));
  size_t got = 0;
  while (got < buf_.size()) {
    const ssize_t n =
        pread(fd_, buf_.data() + got, buf_.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = "cannot read " + path_ + ": " + strerror(errno);
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  buf_.resize(got);
  at_ = offset;
  return true;
}

bool RowReader::read(uint64_t offset, const MifGroup &g, std::vector<std::string> &values,
                     std::string &err) {
  for (size_t want = 4096;; want *= 2) {
    if (!fill(offset, want, err)) return false;
    const size_t from = static_cast<size_t>(offset - at_);
    const size_t nl = buf_.find('\n', from);
    if (nl != std::string::npos) {
      const std::string_view line(buf_.data() + from, nl - from);
      if (mif_parse_row(line, g, values, err)) return true;
      err = path_ + ": changed while being compared (" + err + ")";
      return false;
    }
    if (buf_.size() - from < want) {
      err = path_ + ": changed while being compared (it got shorter)";
      return false;
    }
  }
}

}  // namespace ssinv_tool
