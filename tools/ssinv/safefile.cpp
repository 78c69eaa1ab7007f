/*
** safefile.cpp: new files beside a final name (see safefile.h). Order:
** names, the checks of a folder and a final name, removal on a signal,
** making the new file, placing and discarding it.
*/
#include "safefile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>

#include "paths.h"

namespace ssinv_tool {

// Cuts at the last slash: "/var/x.db" gives "/var" and "x.db", "x.db" gives "." and "x.db",
// "/x.db" gives "/" and "x.db". A path ending in a slash leaves base empty, which create refuses.
void safe_split(const std::string &path, std::string &dir, std::string &base) {
  const size_t slash = path.rfind('/');
  base = slash == std::string::npos ? path : path.substr(slash + 1);
  dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

// ".", the final name (cut), ".", six letters: within a name's limit.
constexpr size_t kBaseMax = NAME_MAX - 8;
constexpr int kTries = 64;
// The new file's name inside a folder of its own; SQLite adds "-journal".
constexpr const char kInner[] = "db";
// What SQLite appends to its database's name. The signal handler's names and discard both go by
// this list, so a new suffix belongs here.
constexpr const char *kSides[] = {"-journal", "-wal", "-shm"};

std::string tmp_name(const std::string &base) {
  static constexpr char letters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char r[6] = {};
  // Without the kernel's randomness the name is guessable, but the creation
  // stays exclusive: a planted name only costs a retry.
  if (getrandom(r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
    const unsigned long v = static_cast<unsigned long>(getpid()) * 2654435761u ^
                            static_cast<unsigned long>(time(nullptr));
    memcpy(r, &v, std::min(sizeof r, sizeof v));
  }
  // For the base "x.db" this gives a name like ".x.db.Ab3dE9"; a longer base loses its end, not
  // the random letters.
  std::string n(1, '.');
  n.append(base, 0, kBaseMax).push_back('.');
  for (unsigned char c : r) n += letters[c % 62];
  return n;
}

// In a folder writable by everyone, the sticky bit keeps users from renaming or removing each
// other's files: mode 0777 gives true, 1777 gives false.
bool others_may_rearrange(const struct stat &st) {
  return (st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX);
}

}  // namespace

// Looks at the open descriptor, so the answer holds for the folder later used even if its path is
// renamed. Unlike safe_final_ok it also wants the owner to be this user or root.
bool safe_dir_ok(int dirfd, const std::string &shown, std::string &err) {
  struct stat st;
  if (fstat(dirfd, &st) != 0) return err = shown + ": " + path_reason(errno), false;
  if (st.st_uid != geteuid() && st.st_uid != 0) {
    err = shown + ": the folder belongs to uid " + std::to_string(st.st_uid) +
          ", who could exchange its files; not written";
    return false;
  }
  if (!others_may_rearrange(st)) return true;
  err = shown + ": the folder is writable by others without the sticky bit; not written";
  return false;
}

// Leaves the final name's state in st for the caller to compare. err must come in empty, since the
// result at the end is read from it.
bool safe_final_ok(int dirfd, const std::string &base, const std::string &shown,
                   struct stat *st, std::string &err) {
  struct stat d;
  if (fstat(dirfd, &d) != 0) return err = shown + ": " + path_reason(errno), false;
  if (others_may_rearrange(d)) {
    err = shown + ": its folder is writable by others without the sticky bit; not written";
    return false;
  }
  // Without following links, so that a symbolic link is seen as itself and refused below.
  if (fstatat(dirfd, base.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return err = shown + ": " + path_reason(errno), false;
    // A link count of 0 marks that nothing has the name yet; the other fields of st are not filled
    // in then. place tests for this mark.
    st->st_nlink = 0;
    return true;
  }
  if (S_ISLNK(st->st_mode))
    err = shown + ": is a symbolic link; not written through it";
  else if (!S_ISREG(st->st_mode))
    err = shown + ": exists and is not a regular file; not written";
  else if (st->st_uid != geteuid())
    err = shown + ": belongs to uid " + std::to_string(st->st_uid) + ", not to this user; not written";
  return err.empty();
}

// --- Removal on a signal: the handler only reads these names.

namespace {

// Fixed arrays, because a signal handler must not allocate or touch a std::string that may be half
// changed. An empty name means nothing to remove.
char sig_file[PATH_MAX];
char sig_sides[std::size(kSides)][PATH_MAX];
char sig_dir[PATH_MAX];

// Files go before the folder, as rmdir takes only an empty one. The signal is then raised again
// with its default action, so that the parent process sees the program ended by it.
extern "C" void drop_on_signal(int sig) {
  if (sig_file[0]) unlink(sig_file);
  for (const char *s : sig_sides)
    if (s[0]) unlink(s);
  if (sig_dir[0]) rmdir(sig_dir);
  signal(sig, SIG_DFL);
  raise(sig);
}

constexpr int kFatal[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXFSZ};
struct sigaction saved[std::size(kFatal)];

void copy_name(char (&to)[PATH_MAX], const std::string &from) {
  const size_t n = std::min(from.size(), sizeof to - 1);
  memcpy(to, from.data(), n);
  to[n] = '\0';
}

// Signals are blocked while the names change, so the handler cannot meet a half-written one. Names
// and saved actions exist once per process: arm one file at a time, and disarm before arming the
// next.
void arm(const std::string &file, const std::string &dir) {
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &old);
  copy_name(sig_file, file);
  for (size_t i = 0; i < std::size(kSides); i++)
    copy_name(sig_sides[i], dir.empty() ? std::string() : file + kSides[i]);
  copy_name(sig_dir, dir);
  struct sigaction sa {};
  sa.sa_handler = drop_on_signal;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < std::size(kFatal); i++) sigaction(kFatal[i], &sa, &saved[i]);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

// A signal that arrives while blocked here is delivered after the old actions are back, and so
// goes to them.
void disarm() {
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &old);
  for (size_t i = 0; i < std::size(kFatal); i++) sigaction(kFatal[i], &saved[i], nullptr);
  sig_file[0] = sig_dir[0] = '\0';
  for (char *s : sig_sides) s[0] = '\0';
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

// --- Making the new file.

bool SafeFile::make_own_dir(std::string &err) {
  for (int i = 0; i < kTries; i++) {
    own_dir_ = tmp_name(base_);
    if (mkdirat(dirfd_, own_dir_.c_str(), 0700) == 0) break;
    const int e = errno;
    // own_dir_ names a folder that discard will remove, so it must be empty unless mkdirat
    // succeeded.
    own_dir_.clear();
    if (e != EEXIST) return err = shown_ + ": cannot make a folder beside it: " + path_reason(e), false;
  }
  if (own_dir_.empty()) return err = shown_ + ": cannot make a folder beside it", false;
  // The name could have been exchanged since mkdirat, so what was opened is checked for owner and
  // mode; from here on files are reached through this descriptor, not the name.
  own_fd_ = openat(dirfd_, own_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (own_fd_ >= 0 && fstat(own_fd_, &st) == 0 && st.st_uid == geteuid() &&
      (st.st_mode & 077) == 0)
    return true;
  err = shown_ + ": the folder made beside it is not this user's own";
  return false;
}

bool SafeFile::make_file(std::string &err) {
  constexpr int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  const int at = own_fd_ >= 0 ? own_fd_ : dirfd_;
  for (int i = 0; i < kTries && fd_ < 0; i++) {
    tmp_name_ = own_fd_ >= 0 ? kInner : tmp_name(base_);
    fd_ = openat(at, tmp_name_.c_str(), flags, 0600);
    // A taken name is worth another try only when names are random. Inside the own folder the name
    // is fixed, so there any failure ends the loop.
    if (fd_ < 0 && (errno != EEXIST || own_fd_ >= 0)) break;
  }
  if (fd_ < 0) {
    err = shown_ + ": cannot create a file beside it: " + path_reason(errno);
    // Nothing was created under this name, so discard must not unlink it.
    tmp_name_.clear();
    return false;
  }
  // Made by this open: a regular file of one link that only its owner may
  // read (a umask can only take bits away).
  struct stat st;
  if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
      (st.st_mode & 077) == 0 && st.st_uid == geteuid())
    return true;
  err = shown_ + ": the file made beside it is not a new file of this user's";
  return false;
}

// Starts with discard, so one object can be used for several files in turn. With own_dir the new
// file for "/var/x.db" is like "/var/.x.db.Ab3dE9/db", which gives SQLite's side files a private
// folder too.
bool SafeFile::create(const std::string &final_path, bool own_dir, std::string &err) {
  discard();
  final_ = shown_ = final_path;
  safe_split(final_path, dir_, base_);
  if (base_.empty() || base_ == "." || base_ == "..")
    return err = shown_ + ": names a folder, not a file", false;
  dirfd_ = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd_ < 0) return err = shown_ + ": " + path_reason(errno), false;
  struct stat st;
  if (!safe_final_ok(dirfd_, base_, shown_, &st, err)) return false;
  if (own_dir && !make_own_dir(err)) return discard(), false;
  tmp_path_ = dir_ + "/" + (own_dir ? own_dir_ + "/" : "");
  if (!make_file(err)) return discard(), false;
  tmp_path_ += tmp_name_;
  arm(tmp_path_, own_dir ? dir_ + "/" + own_dir_ : "");
  armed_ = true;
  return true;
}

// --- Placing and discarding.

namespace {

// Size and modification time are compared as well as the inode, so that a file rewritten in place
// also counts as changed.
bool same_file(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

// The data is synced before the rename, so that after a crash the final name does not stand for
// unwritten contents; the folder is synced afterwards to make the rename itself last. was is the
// final file's state as the caller saw it earlier, or null to skip that comparison.
bool SafeFile::place(std::string &err, const struct stat *was, bool exclusive) {
  if (fd_ < 0) return err = shown_ + ": cannot be written", false;
  if (fsync(fd_) != 0) return err = shown_ + ": cannot be written: " + path_reason(errno), false;
  struct stat st;
  // Checked again because time has passed since create. errno 0 tells the caller that a rule
  // refused, not a system call.
  if (!safe_final_ok(dirfd_, base_, shown_, &st, err)) return errno = 0, false;
  if (was && (st.st_nlink == 0 || !same_file(*was, st)))
    return err = shown_ + ": changed by another program meanwhile; not replaced", false;
  const int from = own_fd_ >= 0 ? own_fd_ : dirfd_;
  if (renameat2(from, tmp_name_.c_str(), dirfd_, base_.c_str(), exclusive ? RENAME_NOREPLACE : 0) !=
      0) {
    const int e = errno;
    err = shown_ + ": cannot be written: " + path_reason(e);
    errno = e;
    return false;
  }
  // The file now has its final name; with the old one cleared, discard just closes and tidies up.
  tmp_name_.clear();
  if (fsync(dirfd_) != 0) return err = shown_ + ": cannot be written: " + path_reason(errno), false;
  discard();
  return true;
}

// Each member is reset once released, so a second call does nothing. The folders' descriptors are
// closed after the removals that need them, and the handler is disarmed last, so that a signal
// midway still removes what is left.
void SafeFile::discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  const int at = own_fd_ >= 0 ? own_fd_ : dirfd_;
  if (!tmp_name_.empty() && at >= 0) unlinkat(at, tmp_name_.c_str(), 0);
  if (own_fd_ >= 0) {
    for (const char *s : kSides) unlinkat(own_fd_, (std::string(kInner) + s).c_str(), 0);
    close(own_fd_);
  }
  own_fd_ = -1;
  if (!own_dir_.empty() && dirfd_ >= 0) unlinkat(dirfd_, own_dir_.c_str(), AT_REMOVEDIR);
  own_dir_.clear();
  tmp_name_.clear();
  if (dirfd_ >= 0) close(dirfd_);
  dirfd_ = -1;
  if (armed_) disarm();
  armed_ = false;
}

}  // namespace ssinv_tool
