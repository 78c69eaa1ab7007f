/*
** pdb.cpp: the package databases the queries read. Below a root, every
** name is resolved inside it, and what the query reads is copied into a
** private folder that the query is pointed at: rpm creates files beside
** the database it opens (or a database where there is none), and both
** programs, run as root, follow whatever links the root holds. Ordered
** bottom-up: opening inside the root, the copy of one file (and of a
** distroless image's status.d, made one status file), the folders a
** database lies in, the private folder and its removal, then the copy and
** the search.
*/
#include "software/ssGen/pdb.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "common/sys/sssys.h"
#include "software/ssGen/query_runner.h"
#include "software/ssGen/ssgen_int.h"

namespace {

constexpr const char kDpkgDir[] = "var/lib/dpkg";
// Where rpm keeps its database on the systems that have one: the first
// that holds a database file is taken.
constexpr std::array<const char *, 2> kRpmDirs = {"usr/lib/sysimage/rpm",
                                                  "var/lib/rpm"};
// sqlite, Berkeley DB and ndb: one of these makes a folder a database.
constexpr std::array<const char *, 3> kRpmFiles = {"rpmdb.sqlite", "Packages",
                                                   "Packages.db"};
constexpr size_t kChunk = 1 << 20;
constexpr int kRemoveDepth = 4;

// A descriptor closed when it goes.
struct fd_own {
  int fd = -1;
  explicit fd_own(int f) : fd(f) {}
  ~fd_own() {
    if (fd >= 0) ss_sys.close(fd);
  }
  fd_own(const fd_own &) = delete;
  fd_own &operator=(const fd_own &) = delete;
};

// Without openat2, the same rule the strict way: no component may be a
// link, so nothing can lead out.
int open_by_parts(int rootfd, const char *path, int flags) {
  std::string rest(path);
  int dir = rootfd;
  int owned = -1;
  size_t at = 0;
  for (;;) {
    size_t slash = rest.find('/', at);
    std::string part = rest.substr(at, slash - at);
    bool last = slash == std::string::npos;
    int fd = ss_sys.openat(dir, part.c_str(),
                           last ? flags | O_NOFOLLOW
                                : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC,
                           0);
    int err = errno;
    if (owned >= 0) ss_sys.close(owned);
    if (fd < 0 || last) return errno = err, fd;
    dir = owned = fd;
    at = slash + 1;
  }
}

// path (relative, no "..") below rootfd, as if rootfd were "/".
int open_in_root(int rootfd, const char *path, int flags) {
  // openat2 refuses O_PATH with any flag it does not mean.
  flags |= O_CLOEXEC | ((flags & O_PATH) ? 0 : O_NOCTTY);
  int fd = ss_sys.openat2(rootfd, path, flags,
                          RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS);
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != E2BIG))
    return fd;
  return open_by_parts(rootfd, path, flags);
}

uint32_t write_all(int fd, const char *buf, size_t n) {
  while (n > 0) {
    ssize_t put = write(fd, buf, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return SSINV_NTV_FAILED;
    buf += put;
    n -= size_t(put);
  }
  return SSINV_NTV_NONE;
}

// A file that is not there, or is no regular file, is no database; one
// above the bound is refused, also when it grows past it while read.
uint32_t copy_file(const ssinv_run_context &run, int rootfd, const std::string &from, int todir,
                   const char *name) {
  fd_own in(open_in_root(rootfd, from.c_str(), O_RDONLY | O_NONBLOCK));
  if (in.fd < 0) return SSINV_NTV_NO_DATABASE;
  struct stat st;
  if (ss_sys.fstat(in.fd, &st) != 0) return SSINV_NTV_FAILED;
  if (!S_ISREG(st.st_mode)) return SSINV_NTV_NO_DATABASE;
  if (uint64_t(st.st_size) > SSGEN_PDB_FILE_MAX) return SSINV_NTV_FAILED;
  fd_own out(ss_sys.openat(todir, name,
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           0600));
  if (out.fd < 0) return SSINV_NTV_FAILED;
  std::vector<char> buf(kChunk);
  uint64_t total = 0;
  for (;;) {
    if (ssgen_cncl_get(run)) return SSINV_NTV_CANCELLED;
    ssize_t got = ss_sys.read(in.fd, buf.data(), buf.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return SSINV_NTV_FAILED;
    if (got == 0) return SSINV_NTV_NONE;
    total += uint64_t(got);
    if (total > SSGEN_PDB_FILE_MAX) return SSINV_NTV_FAILED;
    if (write_all(out.fd, buf.data(), size_t(got)) != 0)
      return SSINV_NTV_FAILED;
  }
}

// The names of a folder below the root that fit: at most
// SSGEN_PDB_FILES_MAX, else false.
bool list_dir(int rootfd, const char *path, bool (*fits)(const char *),
              std::vector<std::string> *names) {
  int fd = open_in_root(rootfd, path, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return true;
  DIR *d = fdopendir(fd);
  if (d == nullptr) {
    ss_sys.close(fd);
    return false;
  }
  bool ok = true;
  while (struct dirent *e = readdir(d)) {
    if (!fits(e->d_name)) continue;
    if (names->size() >= size_t(SSGEN_PDB_FILES_MAX)) {
      ok = false;
      break;
    }
    names->emplace_back(e->d_name);
  }
  closedir(d);
  return ok;
}

bool is_digits(const char *name) {
  return name[0] != '\0' && strspn(name, "0123456789") == strlen(name);
}

// Berkeley DB's environment and rpm's lock are made anew by the query.
bool is_rpm_file(const char *name) {
  return name[0] != '.' && strncmp(name, "__db.", 5) != 0;
}

bool has_file(int rootfd, const std::string &path) {
  fd_own fd(open_in_root(rootfd, path.c_str(), O_PATH));
  struct stat st;
  return fd.fd >= 0 && ss_sys.fstat(fd.fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool has_dir(int rootfd, const std::string &path) {
  fd_own fd(open_in_root(rootfd, path.c_str(), O_PATH | O_DIRECTORY));
  return fd.fd >= 0;
}

// The first of rpm's folders below the root that holds a database.
const char *rpm_dir(int rootfd) {
  for (const char *dir : kRpmDirs)
    for (const char *file : kRpmFiles)
      if (has_file(rootfd, std::string(dir) + "/" + file)) return dir;
  return nullptr;
}

// A distroless image keeps one stanza file per package in status.d/ (and
// its sums beside it) and no status file.
bool is_stanza_file(const char *name) {
  size_t n = strlen(name);
  return name[0] != '.' && !(n > 8 && strcmp(name + n - 8, ".md5sums") == 0);
}

// A stanza of status.d as the status file holds it: dpkg-query lists only
// records with a state, and every package there is installed.
std::string stanza_of(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text.empty()) return text;
  if (text.rfind("Status:", 0) != 0 && text.find("\nStatus:") == std::string::npos) {
    size_t eol = text.find('\n');
    text.insert(eol == std::string::npos ? text.size() : eol, "\nStatus: install ok installed");
  }
  return text + "\n\n";
}

uint32_t read_whole(const ssinv_run_context &run, int rootfd, const std::string &from, uint64_t room, std::string *out) {
  fd_own in(open_in_root(rootfd, from.c_str(), O_RDONLY | O_NONBLOCK));
  struct stat st;
  if (in.fd < 0 || ss_sys.fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode))
    return SSINV_NTV_NO_DATABASE;
  char buf[65536];
  for (;;) {
    if (ssgen_cncl_get(run)) return SSINV_NTV_CANCELLED;
    ssize_t got = ss_sys.read(in.fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return SSINV_NTV_FAILED;
    if (got == 0) return SSINV_NTV_NONE;
    if (out->size() + size_t(got) > room) return SSINV_NTV_FAILED;
    out->append(buf, size_t(got));
  }
}

uint32_t copy_status_d(const ssinv_run_context &run, int rootfd, int todir) {
  const std::string dir = std::string(kDpkgDir) + "/status.d";
  std::vector<std::string> names;
  if (!list_dir(rootfd, dir.c_str(), is_stanza_file, &names)) return SSINV_NTV_FAILED;
  if (names.empty()) return SSINV_NTV_NO_DATABASE;
  std::sort(names.begin(), names.end());
  std::string status;
  for (const std::string &n : names) {
    std::string text;
    uint32_t r = read_whole(run, rootfd, dir + "/" + n, SSGEN_PDB_FILE_MAX - status.size(), &text);
    if (r == SSINV_NTV_NO_DATABASE) continue;
    if (r != SSINV_NTV_NONE) return r;
    status += stanza_of(std::move(text));
  }
  fd_own out(ss_sys.openat(todir, "status",
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.fd < 0) return SSINV_NTV_FAILED;
  return write_all(out.fd, status.data(), status.size());
}

// dpkg-query reads the status file and the updates not yet merged into
// it; the architectures file names the foreign ones.
uint32_t copy_dpkg(const ssinv_run_context &run, int rootfd, int todir) {
  const std::string dir = kDpkgDir;
  uint32_t st = copy_file(run, rootfd, dir + "/status", todir, "status");
  if (st == SSINV_NTV_NO_DATABASE) st = copy_status_d(run, rootfd, todir);
  if (st != SSINV_NTV_NONE) return st;
  if (has_file(rootfd, dir + "/arch"))
    if (uint32_t r = copy_file(run, rootfd, dir + "/arch", todir, "arch")) return r;
  std::vector<std::string> updates;
  if (!list_dir(rootfd, (dir + "/updates").c_str(), is_digits, &updates))
    return SSINV_NTV_FAILED;
  if (updates.empty()) return SSINV_NTV_NONE;
  if (mkdirat(todir, "updates", 0700) != 0) return SSINV_NTV_FAILED;
  fd_own up(ss_sys.openat(todir, "updates",
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
  if (up.fd < 0) return SSINV_NTV_FAILED;
  for (const std::string &u : updates)
    if (uint32_t r = copy_file(run, rootfd, dir + "/updates/" + u, up.fd, u.c_str()))
      return r == SSINV_NTV_NO_DATABASE ? uint32_t(SSINV_NTV_FAILED) : r;
  return SSINV_NTV_NONE;
}

// Every regular file of the folder: the database, its indexes, a journal.
uint32_t copy_rpm(const ssinv_run_context &run, int rootfd, int todir) {
  const char *dir = rpm_dir(rootfd);
  if (dir == nullptr) return SSINV_NTV_NO_DATABASE;
  std::vector<std::string> names;
  if (!list_dir(rootfd, dir, is_rpm_file, &names)) return SSINV_NTV_FAILED;
  for (const std::string &n : names) {
    const std::string from = std::string(dir) + "/" + n;
    if (!has_file(rootfd, from)) continue;
    if (uint32_t r = copy_file(run, rootfd, from, todir, n.c_str()))
      return r == SSINV_NTV_NO_DATABASE ? uint32_t(SSINV_NTV_FAILED) : r;
  }
  return SSINV_NTV_NONE;
}


// Everything below the folder fd, which the copy and its query made.
void remove_below(int fd, int depth) {
  DIR *d = fdopendir(fd);
  if (d == nullptr) {
    ss_sys.close(fd);
    return;
  }
  std::vector<std::string> names;
  while (struct dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
      names.emplace_back(e->d_name);
  for (const std::string &n : names) {
    if (unlinkat(dirfd(d), n.c_str(), 0) == 0 || errno != EISDIR) continue;
    int sub = openat(dirfd(d), n.c_str(),
                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0 && depth > 0) remove_below(sub, depth - 1);
    else if (sub >= 0) close(sub);
    unlinkat(dirfd(d), n.c_str(), AT_REMOVEDIR);
  }
  closedir(d);
}

// rpm --eval's answer for the database's folder, trimmed, in *out; the
// reason when it gives none.
uint32_t rpm_dbpath(ssinv_run_context &run, std::string *out) {
  char prog[PATH_MAX];
  if (ssgen_find_prog("rpm", prog, sizeof prog) != 0)
    return SSINV_NTV_NO_PROGRAM;
  const char *argv[] = {"rpm", "--eval", "%{_dbpath}", nullptr};
  ssgen_prun prun;
  if (ssgen_prun_init(run, &prun, prog, const_cast<char *const *>(argv),
                      run.natv_tmo) != 0)
    return SSINV_NTV_FAILED;
  char buf[512];
  ssize_t got = 0;
  while (out->size() <= PATH_MAX &&
         (got = ssgen_prun_read(&prun, buf, sizeof buf)) > 0)
    out->append(buf, size_t(got));
  if (prun.stopped != 0) return prun.stopped;
  if (got != 0 || out->size() > PATH_MAX) {
    ssgen_prun_abrt(&prun);
    return SSINV_NTV_FAILED;
  }
  if (ssgen_prun_rstr(&prun) != 0)
    return prun.stopped != 0 ? prun.stopped : uint32_t(SSINV_NTV_FAILED);
  while (!out->empty() && (out->back() == '\n' || out->back() == ' '))
    out->pop_back();
  return SSINV_NTV_NONE;
}

bool is_regular(const std::string &path) {
  struct stat st;
  return ss_sys.stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

uint32_t find_own(ssinv_run_context &run, ssgen_pkg kind) {
  if (kind == ssgen_pkg::dpkg) {
    const char *admin = getenv("DPKG_ADMINDIR");
    std::string dir = admin != nullptr && admin[0] != '\0' ? admin : "/var/lib/dpkg";
    return is_regular(dir + "/status") ? SSINV_NTV_NONE : SSINV_NTV_NO_DATABASE;
  }
  std::string dir;
  if (uint32_t why = rpm_dbpath(run, &dir)) return why;
  if (dir.empty() || dir[0] != '/') return SSINV_NTV_NO_DATABASE;
  for (const char *file : kRpmFiles)
    if (is_regular(dir + "/" + file)) return SSINV_NTV_NONE;
  return SSINV_NTV_NO_DATABASE;
}

int open_root(const char *root) {
  return ss_sys.open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
}

}  // namespace

std::string ssgen_pdb_temp_base() {
  const char *t = getenv("TMPDIR");
  return t != nullptr && t[0] == '/' ? t : "/tmp";
}

uint32_t ssgen_pdb_copy::make(ssinv_run_context &run, ssgen_pkg kind, const char *root) {
  fd_own rootfd(open_root(root));
  if (rootfd.fd < 0) return SSINV_NTV_NO_DATABASE;
  std::string templ = ssgen_pdb_temp_base() + "/ssinv-pkgdb.XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) return SSINV_NTV_FAILED;
  dir_ = templ;
  fd_own to(ss_sys.open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
  if (to.fd < 0) return SSINV_NTV_FAILED;
  return kind == ssgen_pkg::dpkg ? copy_dpkg(run, rootfd.fd, to.fd)
                                 : copy_rpm(run, rootfd.fd, to.fd);
}

ssgen_pdb_copy::~ssgen_pdb_copy() {
  if (dir_.empty()) return;
  int fd = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) remove_below(fd, kRemoveDepth);
  rmdir(dir_.c_str());
}

uint32_t ssgen_pdb_find(ssinv_run_context &run, ssgen_pkg kind, const char *root) {
  if (root == nullptr) return find_own(run, kind);
  fd_own rootfd(open_root(root));
  if (rootfd.fd < 0) return SSINV_NTV_NO_DATABASE;
  bool found = kind == ssgen_pkg::dpkg
                   ? has_file(rootfd.fd, std::string(kDpkgDir) + "/status") ||
                         has_dir(rootfd.fd, std::string(kDpkgDir) + "/status.d")
                   : rpm_dir(rootfd.fd) != nullptr;
  return found ? SSINV_NTV_NONE : SSINV_NTV_NO_DATABASE;
}
