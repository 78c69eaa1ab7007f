/*
** ssffact.cpp: the file facts of a run (ssffact.h). Order: the record
** parser, the lookup, the file reader, the status it gives.
*/
#include "software/ssInv/ssffact.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "common/sys/sssys.h"

namespace {

/* One decimal number and the space after it, from *s. */
template <class T>
bool number(std::string_view *s, T lo, T hi, T *out) {
  bool neg = !s->empty() && (*s)[0] == '-';
  size_t i = neg ? 1 : 0, digits = 0;
  // Twenty digits stay below 10^20, which 128 bits hold, so the range test sees the true value
  // before it is narrowed to T. A 21st digit stops the loop on a digit instead of a space, and the
  // number is refused.
  __int128 v = 0;
  for (; i < s->size() && (*s)[i] >= '0' && (*s)[i] <= '9' && digits < 20; i++, digits++)
    v = v * 10 + ((*s)[i] - '0');
  if (digits == 0 || i >= s->size() || (*s)[i] != ' ') return false;
  if (neg) v = -v;
  if (v < lo || v > hi) return false;
  *out = T(v);
  s->remove_prefix(i + 1);
  return true;
}

bool record(std::string_view r, std::string *path, ssinv_fact *f) {
  constexpr int64_t kT = INT64_MAX / 2;
  if (!number<uint32_t>(&r, 0, 07777, &f->mode) ||
      !number<uint32_t>(&r, 0, UINT32_MAX, &f->uid) ||
      !number<uint32_t>(&r, 0, UINT32_MAX, &f->gid) ||
      !number<int64_t>(&r, -kT, kT, &f->atime) ||
      !number<int64_t>(&r, -kT, kT, &f->mtime) ||
      !number<int64_t>(&r, -kT, kT, &f->ctime))
    return false;
  // Each number took exactly one space with it, so a doubled space fails here or in the next
  // number. The path is all that remains and may itself contain spaces.
  if (r.empty() || r[0] != '/') return false;
  path->assign(r);
  return true;
}

}  // namespace

bool ssinv_facts::parse(std::string_view text) {
  rows_.clear();
  while (!text.empty()) {
    size_t end = text.find('\0');
    // The last record needs its NUL too, so a text cut off in mid-record is refused rather than
    // read with a shortened path.
    if (end == std::string_view::npos) return false;
    row r;
    if (!record(text.substr(0, end), &r.path, &r.fact)) return false;
    rows_.push_back(std::move(r));
    text.remove_prefix(end + 1);
  }
  // The binary search in find relies on this byte order, and sorting also puts equal paths side by
  // side for the duplicate test.
  std::sort(rows_.begin(), rows_.end(),
            [](const row &a, const row &b) { return a.path < b.path; });
  for (size_t i = 1; i < rows_.size(); i++)
    if (rows_[i].path == rows_[i - 1].path) return false;
  return true;
}

const ssinv_fact *ssinv_facts::find(std::string_view dir,
                                    std::string_view name) const {
  // Orders a row against dir + name without joining them. For dir "/a/" and name "b", row "/a" is
  // a shorter prefix and sorts before; row "/a/c" matches dir, then "c" against "b" sorts after.
  auto cmp = [&](const row &r) {
    std::string_view p(r.path);
    size_t n = std::min(p.size(), dir.size());
    if (int c = p.substr(0, n).compare(dir.substr(0, n))) return c;
    if (p.size() < dir.size()) return -1;
    return p.substr(dir.size()).compare(name);
  };
  size_t lo = 0, hi = rows_.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    int c = cmp(rows_[mid]);
    if (c == 0) return &rows_[mid].fact;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return nullptr;
}

int ssinv_facts_read(const char *name, ssinv_facts **out) {
  *out = nullptr;
  if (name == nullptr) return 0;
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; fstat then refuses anything
  // but a regular file.
  int fd = ss_sys.open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) return 1;
  struct stat st;
  std::string text;
  bool ok = ss_sys.fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            uint64_t(st.st_size) <= SSINV_FACTS_MAX;
  char buf[65536];
  while (ok) {
    ssize_t got = ss_sys.read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    // Checked again while reading, since the file can grow after fstat.
    ok = text.size() + size_t(got) <= SSINV_FACTS_MAX;
    if (ok) text.append(buf, size_t(got));
  }
  ss_sys.close(fd);
  if (!ok) return 1;
  auto *f = new (std::nothrow) ssinv_facts;
  if (f == nullptr || !f->parse(text)) {
    delete f;
    return 1;
  }
  *out = f;
  return 0;
}

bool ssinv_facts_apply(const ssinv_facts *f, const char *dir,
                       const char *name, const struct stat *st,
                       struct stat *out) {
  const ssinv_fact *x = f != nullptr ? f->find(dir, name) : nullptr;
  if (x == nullptr) return false;
  *out = *st;
  // The type bits come from st, the rest from the fact: 0100644 with a fact of 04755 gives
  // 0104755.
  out->st_mode = (st->st_mode & S_IFMT) | mode_t(x->mode);
  out->st_uid = uid_t(x->uid);
  out->st_gid = gid_t(x->gid);
  out->st_atim = timespec{time_t(x->atime), 0};
  out->st_mtim = timespec{time_t(x->mtime), 0};
  out->st_ctim = timespec{time_t(x->ctime), 0};
  return true;
}
