/*
** hostfile.cpp: the sidecar on disk (see hostid.h). Order: reading a
** system's files inside its root, the identity, the reports' sums, writing
** the sidecars of a run, reading one beside a report.
*/
#include <fcntl.h>
#include <linux/openat2.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "hostid.h"
#include "paths.h"
#include "safefile.h"

#ifndef SSINV_TOOL_VERSION
#error "SSINV_TOOL_VERSION comes from the build (cmake/version.cmake)"
#endif

namespace ssinv_tool {

namespace {

// Gathers the identity of a system, hashes the reports of a run, keeps both in a sidecar beside
// those reports, and later decides whether that sidecar may be used. hostid_gather reads small
// files below a root descriptor. hostid_record groups the reports by folder, hashes the written
// ones and writes or removes the sidecar there. hostid_beside goes the other way: it parses the
// sidecar and hashes the report again. Both reading paths check the descriptor they read from, not
// the name, so a file swapped after the open is not mistaken for the checked one. Fd owns its
// descriptor; -1 means none.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
};

// Links inside a root resolve as its own system would resolve them (etc/
// os-release -> ../usr/lib/os-release), never to a name outside it. Where
// the kernel lacks openat2, no link is followed at all.
int open_in_root(int rootfd, const char *rel) {
  struct open_how how {};
  // O_NONBLOCK keeps a FIFO planted under one of these names from hanging the open; read_small
  // then turns it away because it is not a regular file.
  how.flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
  const long fd = syscall(SYS_openat2, rootfd, rel, &how, sizeof how);
  // Only ENOSYS and EPERM lead to the fallback, the latter because a seccomp filter may answer so
  // for a call it does not know. A plain failure such as ENOENT is final.
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
  // The walk closes each folder once the next part is open, so it starts from a duplicate and
  // leaves the caller's rootfd open. For "etc/os-release" it opens "etc" as a folder, then
  // "os-release" for reading. A link at either step makes openat fail.
  int dir = dup(rootfd);
  std::string path = rel;
  for (size_t at = 0; dir >= 0;) {
    const size_t slash = path.find('/', at);
    const std::string part = path.substr(at, slash - at);
    const int flags = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY |
                      (slash == std::string::npos ? O_RDONLY | O_NONBLOCK : O_DIRECTORY | O_PATH);
    const int next = openat(dir, part.c_str(), flags);
    close(dir);
    if (slash == std::string::npos) return next;
    dir = next;
    at = slash + 1;
  }
  return -1;
}

// Up to max bytes of fd.
std::string read_fd(int fd, size_t max) {
  std::string out(max, '\0');
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  // A short file or a read error leaves fewer bytes than asked for; what was read so far is
  // returned, and the caller is not told which of the two it was.
  out.resize(got);
  return out;
}

// A regular file's first kHostMaxBytes; "" when there is none.
std::string read_small(int rootfd, const char *rel) {
  Fd f(open_in_root(rootfd, rel));
  struct stat st;
  if (f.fd < 0 || fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return "";
  return read_fd(f.fd, kHostMaxBytes);
}

// The first line, without its blanks, cut at a NUL and to kHostMaxValue.
std::string first_line(std::string_view s) {
  // The explicit length 2 keeps the NUL in the search set; a plain literal would end before it.
  s = s.substr(0, s.find_first_of(std::string_view("\n\0", 2)));
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return "";
  s = s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
  return std::string(s.substr(0, kHostMaxValue));
}

// An os-release value: bare, or quoted with the shell's quotes and
// backslash escapes inside double quotes.
std::string os_value(std::string_view v) {
  if (v.empty() || (v[0] != '"' && v[0] != '\'')) return first_line(v);
  const char q = v[0];
  std::string out;
  for (size_t i = 1; i < v.size() && v[i] != q; i++) {
    // Inside double quotes a backslash yields the byte after it, so "A \"B\"" gives A "B". Inside
    // single quotes it stays an ordinary byte.
    if (q == '"' && v[i] == '\\' && i + 1 < v.size()) i++;
    out += v[i];
  }
  return first_line(out);
}

void os_release(int rootfd, HostId &id) {
  std::string text = read_small(rootfd, "etc/os-release");
  // This also serves the fallback in open_in_root: where etc/os-release is a link that may not be
  // followed, the first read comes back empty and the usual target is read directly.
  if (text.empty()) text = read_small(rootfd, "usr/lib/os-release");
  const std::pair<const char *, std::string HostId::*> keys[] = {
      {"ID=", &HostId::os_id},
      {"VERSION_ID=", &HostId::os_version_id},
      {"PRETTY_NAME=", &HostId::os_pretty_name},
      {"VERSION_CODENAME=", &HostId::os_codename}};
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    const std::string_view line(text.data() + at, nl - at);
    at = nl + 1;
    // The keys include the '=', so "ID=" does not match a VERSION_ID line. When a key is repeated
    // the last line wins, as it would in a shell.
    for (const auto &[key, field] : keys)
      if (line.starts_with(key)) id.*field = os_value(line.substr(strlen(key)));
  }
}

}  // namespace

HostId hostid_gather(const std::string &root) {
  HostId id;
  id.version = SSINV_TOOL_VERSION;
  Fd r(open(root.empty() ? "/" : root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  // A root that cannot be opened is no error: the identity then holds the version alone.
  // scan_start is not set here in either case.
  if (r.fd < 0) return id;
  if (root.empty()) {
    // One byte less is offered than the array holds, so the zeroed last byte ends a name that was
    // cut.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) == 0) id.host_name = first_line(name);
  } else {
    id.host_name = first_line(read_small(r.fd, "etc/hostname"));
  }
  id.machine_id = first_line(read_small(r.fd, "etc/machine-id"));
  os_release(r.fd, id);
  return id;
}

// --- The reports' sums.

namespace {

struct MdCtx {
  EVP_MD_CTX *c = EVP_MD_CTX_new();
  ~MdCtx() { EVP_MD_CTX_free(c); }
};

// The size and SHA-256 of the open regular file fd.
bool sum_of(int fd, uint64_t &size, std::string &hex) {
  MdCtx md;
  // Callers report a failure through path_reason(errno). OpenSSL does not promise to set errno, so
  // each of its failures stores one here.
  if (!md.c || EVP_DigestInit_ex(md.c, EVP_sha256(), nullptr) != 1) return errno = ENOMEM, false;
  std::unique_ptr<char[]> buf(new char[1 << 16]);
  size = 0;
  for (;;) {
    const ssize_t n = read(fd, buf.get(), 1 << 16);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    // The size counts the bytes that were hashed, so it and the digest describe the same reading.
    // Reading starts at the descriptor's current offset, which must be 0 for a whole-file sum.
    size += static_cast<uint64_t>(n);
    if (EVP_DigestUpdate(md.c, buf.get(), static_cast<size_t>(n)) != 1) return errno = EIO, false;
  }
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (EVP_DigestFinal_ex(md.c, d, &len) != 1) return errno = EIO, false;
  static constexpr char digits[] = "0123456789abcdef";
  hex.clear();
  for (unsigned i = 0; i < len; i++) {
    hex += digits[d[i] >> 4];
    hex += digits[d[i] & 15];
  }
  return true;
}

// O_NOFOLLOW refuses a link under the report's name, so the sum is not taken from a file
// elsewhere.
int open_report(int dirfd, const std::string &base) {
  return openat(dirfd, base.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// The folder "." is left out and "/" gets no second slash, so messages show "orvhscan.txt" or
// "/orvhscan.txt", and "out/orvhscan.txt" for a folder out.
std::string beside(const std::string &dir, const std::string &base) {
  return dir == "." ? base : dir == "/" ? "/" + base : dir + "/" + base;
}

// The text goes to a SafeFile and takes its name only with place(), after the last byte was
// written; a failed write returns before that step.
bool write_one(const std::string &dir, const HostId &id, std::string &err) {
  SafeFile f;
  if (!f.create(beside(dir, kHostFile), false, err)) return false;
  const std::string text = hostid_format(id);
  for (size_t at = 0; at < text.size();) {
    const ssize_t n = write(f.fd(), text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      return err = beside(dir, kHostFile) + ": cannot be written: " + path_reason(errno), false;
    at += static_cast<size_t>(n);
  }
  return f.place(err);
}

// Only a sidecar the user's own, as a report there would be.
bool remove_stale(const std::string &dir, std::string &err) {
  const std::string name = beside(dir, kHostFile);
  Fd d(open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  // A folder that cannot be opened or has no sidecar counts as success, since there is nothing
  // stale to remove.
  if (d.fd < 0 || fstatat(d.fd, kHostFile, &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid())
    return err = name + ": left from an earlier scan but not this user's file; not removed", false;
  // ENOENT means that the sidecar went away after the fstatat, which is the wanted result.
  if (unlinkat(d.fd, kHostFile, 0) == 0 || errno == ENOENT) return true;
  return err = name + ": left from an earlier scan and cannot be removed: " + path_reason(errno),
         false;
}

}  // namespace

bool hostid_record(HostId id, const std::vector<ReportOutcome> &reports, std::string &err) {
  std::map<std::string, std::vector<HostReport>> by_dir;
  for (const ReportOutcome &r : reports) {
    std::string dir, base;
    safe_split(r.path, dir, base);
    // The folder's entry is made before the state is looked at. A folder whose reports all failed
    // thus keeps an empty list, which is what sends it to remove_stale below.
    std::vector<HostReport> &here = by_dir[dir];
    if (r.state != "written") continue;
    HostReport h;
    h.name = base;
    Fd d(open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    Fd f(d.fd < 0 ? -1 : open_report(d.fd, base));
    // A report that cannot be hashed ends the call here, before the second loop has written or
    // removed a sidecar in any folder.
    if (f.fd < 0 || !sum_of(f.fd, h.size, h.sha256))
      return err = r.path + ": cannot be read for its SHA-256: " + path_reason(errno), false;
    here.push_back(std::move(h));
  }
  bool ok = true;
  for (auto &[dir, here] : by_dir) {
    std::string why;
    id.reports = std::move(here);
    const bool done = id.reports.empty() ? remove_stale(dir, why) : write_one(dir, id, why);
    // The other folders are still handled after a failure; err keeps the first reason and the
    // result stays false.
    if (!done && ok) err = why;
    ok = ok && done;
  }
  return ok;
}

// --- Reading the sidecar beside a report.

namespace {

std::string ignored(const std::string &name, const std::string &why) {
  return "warning: " + name + ": " + why + "; its host identity is not used";
}

}  // namespace

bool hostid_beside(const std::string &report, HostId &id, std::string &warning) {
  std::string dir, base;
  safe_split(report, dir, base);
  const std::string side = beside(dir, kHostFile);
  Fd d(open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  Fd rep(d.fd < 0 ? -1 : open(report.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat rs, ss;
  // Without a regular report there is nothing to vouch for, so this returns false and leaves
  // warning alone, as does a missing sidecar below.
  if (rep.fd < 0 || fstat(rep.fd, &rs) != 0 || !S_ISREG(rs.st_mode)) return false;
  Fd s(openat(d.fd, kHostFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (s.fd < 0 && errno == ENOENT) return false;
  if (s.fd < 0 && errno == ELOOP) return warning = ignored(side, "is a symbolic link"), false;
  if (s.fd < 0) return warning = ignored(side, path_reason(errno)), false;
  if (fstat(s.fd, &ss) != 0 || !S_ISREG(ss.st_mode))
    return warning = ignored(side, "is not a regular file"), false;
  // Whoever may write the sidecar but not the report could name another host.
  if (ss.st_uid != rs.st_uid)
    return warning = ignored(side, "belongs to uid " + std::to_string(ss.st_uid) +
                                       ", the report to uid " + std::to_string(rs.st_uid)),
           false;
  // Mode 0644 passes, 0664 and 0646 do not: with group or world write the owner check above would
  // say little about who wrote the text.
  if (ss.st_mode & (S_IWGRP | S_IWOTH))
    return warning = ignored(side, "is writable by others"), false;
  // One byte over the bound tells a sidecar that is too large.
  const std::string text = read_fd(s.fd, kHostMaxBytes + 1);
  std::string why;
  // id is filled from here on, even if a later check fails, so callers may use it only when the
  // result is true.
  if (!hostid_parse(text, id, why)) return warning = ignored(side, why), false;
  for (const HostReport &r : id.reports) {
    if (r.name != base) continue;
    uint64_t size = 0;
    std::string sha;
    // The size from fstat is compared first because it costs nothing; a report of another length
    // is refused without being hashed.
    if (static_cast<uint64_t>(rs.st_size) != r.size)
      return warning = ignored(side, "it gives " + report + " " + std::to_string(r.size) +
                                         " bytes, the report has " + std::to_string(rs.st_size) +
                                         " (changed since the scan)"),
             false;
    if (!sum_of(rep.fd, size, sha)) return warning = ignored(report, path_reason(errno)), false;
    // The size is compared again because the report may have grown or shrunk between the fstat and
    // the end of the hashing.
    if (sha != r.sha256 || size != r.size)
      return warning = ignored(side, "the SHA-256 of " + report +
                                         " is not the one it gives (changed since the scan)"),
             false;
    return true;
  }
  // A valid sidecar that does not list this report is not worth a warning; the report just has no
  // recorded identity.
  return false;
}

}  // namespace ssinv_tool
