/*
** sys_root.cpp: the system root of a run (sys_root.h). Order: names
** resolved inside a root, the id databases, whether a folder lies inside,
** the run's root.
*/
#include "software/ssGen/sys_root.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "common/sys/sssys.h"
#include "software/ssGen/run_context.h"
#include "ssinv/ssconf.h"

namespace {

constexpr int kLinksMax = 40; /* as the kernel's own resolution */
constexpr int kStepTries = 8; /* a part swapped for a link while opened */
constexpr int kUpMax = 4096;  /* folders above one asked at most */

struct fd_own {
  int fd = -1;
  explicit fd_own(int f) : fd(f) {}
  ~fd_own() {
    if (fd >= 0) ss_sys.close(fd);
  }
  fd_own(const fd_own &) = delete;
  fd_own &operator=(const fd_own &) = delete;
};

/* The folders walked down, rootfd first (not owned). */
class part_stack {
 public:
  explicit part_stack(int rootfd) : fds_{rootfd} {}
  ~part_stack() {
    while (fds_.size() > 1) up();
  }
  part_stack(const part_stack &) = delete;
  part_stack &operator=(const part_stack &) = delete;
  int top() const { return fds_.back(); }
  void down(int fd) { fds_.push_back(fd); }
  /* ".." at the root is the root, as the kernel keeps it. */
  void up() {
    if (fds_.size() == 1) return;
    ss_sys.close(fds_.back());
    fds_.pop_back();
  }
  void to_root() {
    while (fds_.size() > 1) up();
  }

 private:
  std::vector<int> fds_;
};

/* The next part of rest from *at: empty at the end. */
std::string next_part(const std::string &rest, size_t *at) {
  while (*at < rest.size() && rest[*at] == '/') ++*at;
  size_t end = rest.find('/', *at);
  if (end == std::string::npos) end = rest.size();
  std::string part = rest.substr(*at, end - *at);
  *at = end;
  return part;
}

bool only_slashes_after(const std::string &rest, size_t at) {
  return rest.find_first_not_of('/', at) == std::string::npos;
}

/* A link met: its target takes its place in what is left to resolve. */
int splice_link(part_stack &dirs, const char *name, std::string *rest,
                size_t *at, int *links) {
  if (++*links > kLinksMax) return errno = ELOOP, -1;
  char target[PATH_MAX];
  ssize_t n = readlinkat(dirs.top(), name, target, sizeof target - 1);
  if (n < 0) return -1;
  if (n == 0) return errno = ENOENT, -1;
  std::string next(target, size_t(n));
  if (next[0] == '/') dirs.to_root();
  next += rest->substr(*at);
  if (next.size() >= PATH_MAX) return errno = ENAMETOOLONG, -1;
  *rest = std::move(next);
  *at = 0;
  return 0;
}

/* One part below the top folder: a folder taken down, a link spliced in,
** or (last) the file opened; 1 when it was taken, 0 when opened (*out). */
int step(part_stack &dirs, const std::string &part, bool last, int flags,
         std::string *rest, size_t *at, int *links, int *out) {
  for (int tries = 0; tries < kStepTries; tries++) {
    struct stat st;
    if (ss_sys.fstatat(dirs.top(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return -1;
    if (S_ISLNK(st.st_mode) && !(last && (flags & O_NOFOLLOW)))
      return splice_link(dirs, part.c_str(), rest, at, links) == 0 ? 1 : -1;
    int of = last ? flags | O_NOFOLLOW
                  : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ss_sys.openat(dirs.top(), part.c_str(), of, 0);
    if (fd < 0 && errno == ELOOP && !(last && (flags & O_NOFOLLOW)))
      continue;  // made a link since its status: looked at again
    if (fd < 0) return -1;
    if (last) return *out = fd, 0;
    dirs.down(fd);
    return 1;
  }
  return errno = ELOOP, -1;
}

/* Without openat2: the kernel's RESOLVE_IN_ROOT rule, part by part. */
int open_by_parts(int rootfd, const char *path, int flags) {
  part_stack dirs(rootfd);
  std::string rest(path);
  size_t at = 0;
  int links = 0;
  for (;;) {
    std::string part = next_part(rest, &at);
    bool last = only_slashes_after(rest, at);
    if (part.empty())
      return ss_sys.openat(dirs.top(), ".", flags, 0);
    if (part == "." || part == "..") {
      if (part == "..") dirs.up();
      if (last) return ss_sys.openat(dirs.top(), ".", flags, 0);
      continue;
    }
    // A trailing "/" asks for a folder, as the kernel takes it.
    int want = last && at < rest.size() ? flags | O_DIRECTORY : flags;
    int fd = -1;
    int r = step(dirs, part, last, want, &rest, &at, &links, &fd);
    if (r < 0) return -1;
    if (r == 0) return fd;
  }
}

}  // namespace

int ssgen_root_openat(int rootfd, const char *path, int flags) {
  // openat2 refuses O_PATH with any flag it does not mean.
  flags |= O_CLOEXEC | ((flags & O_PATH) ? 0 : O_NOCTTY);
  for (int tries = 0; tries < kStepTries; tries++) {
    int fd = ss_sys.openat2(rootfd, path, flags,
                            RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS);
    if (fd >= 0) return fd;
    // A rename somewhere in the system while ".." was resolved.
    if (errno == EAGAIN) continue;
    if (errno != ENOSYS && errno != EPERM && errno != E2BIG) return -1;
    return open_by_parts(rootfd, path, flags);
  }
  return -1;
}

/* ---- id databases ------------------------------------------------------ */

namespace {

bool parse_id(std::string_view s, uint32_t *id) {
  if (s.empty() || s.size() > 10) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
  }
  if (v > UINT32_MAX) return false;
  *id = uint32_t(v);
  return true;
}

/* The i-th ':' field of line, or false. */
bool field(std::string_view line, int i, std::string_view *out) {
  for (; i > 0; i--) {
    size_t c = line.find(':');
    if (c == std::string_view::npos) return false;
    line.remove_prefix(c + 1);
  }
  *out = line.substr(0, line.find(':'));
  return true;
}

}  // namespace

void ssgen_id_names::parse(std::string_view text) {
  rows_.clear();
  while (!text.empty() && rows_.size() < SSGEN_ID_ROWS_MAX) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    std::string_view name, id_text;
    uint32_t id;
    // "+" and "-" lines ask a directory service, which a root's are not;
    // a name with a NUL byte no C string can carry.
    if (!field(line, 0, &name) || !field(line, 2, &id_text) || name.empty() ||
        name[0] == '+' || name[0] == '-' ||
        name.find('\0') != std::string_view::npos || !parse_id(id_text, &id))
      continue;
    rows_.push_back(row{id, std::string(name.substr(0, SSGEN_ID_NAME_MAX))});
  }
  // The first line of an id stays first among its equals.
  std::stable_sort(rows_.begin(), rows_.end(),
                   [](const row &a, const row &b) { return a.id < b.id; });
}

const char *ssgen_id_names::find(uint32_t id) const {
  auto it = std::lower_bound(rows_.begin(), rows_.end(), id,
                             [](const row &r, uint32_t v) { return r.id < v; });
  return it != rows_.end() && it->id == id ? it->name.c_str() : nullptr;
}

int ssgen_id_names_read(int rootfd, const char *rel, ssgen_id_names *out) {
  *out = ssgen_id_names{};
  fd_own f(ssgen_root_openat(rootfd, rel, O_RDONLY | O_NONBLOCK));
  // None there, or a link that loops or leads nowhere inside: no names.
  if (f.fd < 0)
    return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? 0 : 1;
  struct stat st;
  if (ss_sys.fstat(f.fd, &st) != 0) return 1;
  if (!S_ISREG(st.st_mode)) return 0;
  if (uint64_t(st.st_size) > SSGEN_ID_FILE_MAX) return 1;
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t got = ss_sys.read(f.fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return 1;
    if (got == 0) break;
    // It may grow while read: the bound holds for what is read.
    if (text.size() + size_t(got) > SSGEN_ID_FILE_MAX) return 1;
    text.append(buf, size_t(got));
  }
  out->parse(text);
  return 0;
}

/* ---- folders inside ---------------------------------------------------- */

bool ssgen_root_holds_dir(int rootfd, const char *dir) {
  struct stat root;
  if (ss_sys.fstat(rootfd, &root) != 0) return false;
  int fd = ss_sys.open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  for (int i = 0; fd >= 0 && i < kUpMax; i++) {
    fd_own cur(fd);
    struct stat st, up;
    if (ss_sys.fstat(cur.fd, &st) != 0) return false;
    if (st.st_dev == root.st_dev && st.st_ino == root.st_ino) return true;
    fd = ss_sys.openat(cur.fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    // This system's "/" is its own "..".
    if (fd >= 0 && ss_sys.fstat(fd, &up) == 0 && up.st_dev == st.st_dev &&
        up.st_ino == st.st_ino) {
      ss_sys.close(fd);
      return false;
    }
  }
  if (fd >= 0) ss_sys.close(fd);
  return false;
}

bool ssgen_root_holds_name(int rootfd, const char *name) {
  std::string_view n(name);
  size_t slash = n.rfind('/');
  if (slash == std::string_view::npos) return ssgen_root_holds_dir(rootfd, ".");
  std::string dir(n.substr(0, slash == 0 ? 1 : slash));
  return ssgen_root_holds_dir(rootfd, dir.c_str());
}

extern "C" SSINV_API int ssinv_root_holds(const char *root, const char *name) {
  if (root == nullptr || name == nullptr) return 0;
  fd_own r(ss_sys.open(root, O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
  return r.fd >= 0 && ssgen_root_holds_name(r.fd, name) ? 1 : 0;
}

/* ---- the run's root ---------------------------------------------------- */

ssgen_sys_root::~ssgen_sys_root() {
  if (fd >= 0) ss_sys.close(fd);
}

int ssgen_root_init(ssgen_sys_root *r, const char *path) {
  if (path == nullptr || path[0] != '/') return 1;
  int fd = ss_sys.open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return 1;
  if (ss_sys.fstat(fd, &r->st) != 0 ||
      ssgen_id_names_read(fd, "etc/passwd", &r->users) != 0 ||
      ssgen_id_names_read(fd, "etc/group", &r->groups) != 0) {
    ss_sys.close(fd);
    return 1;
  }
  r->fd = fd;
  return 0;
}

namespace {

const ssgen_sys_root *run_root() { return ssinv_run_cur().sys_root; }

}  // namespace

int ssgen_root_fd() {
  const ssgen_sys_root *r = run_root();
  return r != nullptr ? r->fd : -1;
}

const struct stat *ssgen_root_stat() {
  const ssgen_sys_root *r = run_root();
  return r != nullptr ? &r->st : nullptr;
}

const ssgen_id_names *ssgen_root_users() {
  const ssgen_sys_root *r = run_root();
  return r != nullptr ? &r->users : nullptr;
}

const ssgen_id_names *ssgen_root_groups() {
  const ssgen_sys_root *r = run_root();
  return r != nullptr ? &r->groups : nullptr;
}

int ssgen_root_start_stat(const char *path, struct stat *st) {
  const int root = ssgen_root_fd();
  if (root < 0) return ss_sys.fstatat(AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW);
  fd_own f(ssgen_root_openat(root, path, O_PATH));
  return f.fd < 0 ? -1 : ss_sys.fstat(f.fd, st);
}

int ssgen_root_start_open(const char *path) {
  const int root = ssgen_root_fd();
  if (root < 0) return ss_sys.open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  return ssgen_root_openat(root, path, O_RDONLY | O_DIRECTORY);
}
