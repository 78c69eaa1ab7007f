/*
** image.cpp: a container image archive applied into a private temporary
** root (image.h). Order: small helpers (descriptors, digests, the keeper),
** the layouts (a folder, a tar of one), the index and manifests, one
** layer's entries, the facts file, the whole image.
*/
#include "image.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <linux/openat2.h>
#include <openssl/evp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive_lib.h"
#include "jsonread.h"

namespace ssinv_tool {

namespace {

// Turns a container image, a folder or a tar of one, into a plain folder tree and a file of the
// owners, modes and times its archives gave. A child process makes the temporary folder and
// removes it at the end. A tar is first unpacked into a numbered store, so that both forms are
// read by name through one interface. The index leads to a manifest and that to the layers,
// applied in order, later ones replacing or deleting what earlier ones left. One byte budget
// covers store and layers, and the libarchive pointer must be set before an archive is opened.
constexpr size_t kBlock = 1 << 16;

/* libarchive, once an image is read (archive_lib.h). */
const ArchiveLib *al = nullptr;
// The levels remove_at goes down. Each one costs a stack frame, a list of names and an open
// folder, so the nesting of a layer's folders needs a bound here.
constexpr int kRemoveDepth = 512;
// Linux's own limits: 255 bytes for one name, and 4096 for a path with its closing NUL, hence
// 4095.
constexpr size_t kNameMax = 255, kPathMax = 4095;

// Owns one descriptor and closes it at the end of its scope, which the many early returns below
// rely on. It cannot be copied, since two owners would close the same number twice, the second
// time perhaps another file's.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

/* ---- digests ------------------------------------------------------------ */

class Sha256 {
 public:
  // Without a context add() does nothing and digest() gives "", which equals no wanted digest, so
  // a blob that is checked fails instead of passing.
  Sha256() : c_(EVP_MD_CTX_new()) {
    if (c_ != nullptr) EVP_DigestInit_ex(c_, EVP_sha256(), nullptr);
  }
  ~Sha256() { EVP_MD_CTX_free(c_); }
  Sha256(const Sha256 &) = delete;
  Sha256 &operator=(const Sha256 &) = delete;
  void add(const void *p, size_t n) {
    if (c_ != nullptr) EVP_DigestUpdate(c_, p, n);
  }
  /* "sha256:" and 64 lower-case hex digits. */
  std::string digest() {
    unsigned char d[32];
    unsigned int n = 0;
    // The final call uses the context up: digest() is for one call, after the last add().
    if (c_ == nullptr || EVP_DigestFinal_ex(c_, d, &n) != 1) return "";
    static const char kHex[] = "0123456789abcdef";
    std::string out = "sha256:";
    for (unsigned i = 0; i < n; i++) {
      // The high four bits come first: the byte 0xa7 becomes "a7".
      out += kHex[d[i] >> 4];
      out += kHex[d[i] & 15];
    }
    return out;
  }

 private:
  EVP_MD_CTX *c_;
};

/* A digest this reader checks: SHA-256 in lower-case hex. */
bool valid_digest(const std::string &d) {
  // The prefix is 7 characters, so a digest is 71 in all. Upper-case hex is refused because
  // digests are compared as text and digest() writes lower case.
  if (d.size() != 7 + 64 || d.compare(0, 7, "sha256:") != 0) return false;
  return d.find_first_not_of("0123456789abcdef", 7) == std::string::npos;
}

/* ---- the keeper ------------------------------------------------------- */

int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
  // remove() takes files and empty folders alike. Its failure is passed over and 0 returned, since
  // another value would stop nftw and leave the rest of the tree.
  remove(path);
  return 0;
}

// FTW_DEPTH gives a folder after its contents, so it is empty when its turn comes. FTW_PHYS keeps
// the walk from following the image's symbolic links, and FTW_MOUNT keeps it on one file system.
// An empty name is what an ImageRoot has when no folder was made.
void remove_tree(const std::string &dir) {
  if (dir.empty()) return;
  chmod(dir.c_str(), 0700);
  nftw(dir.c_str(), remove_entry, 64, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

/* Reads what the keeper says until it closes its end: the folder's name,
** or an error number after a NUL. */
std::string keeper_answer(int fd) {
  std::string got;
  char buf[512];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A name longer than PATH_MAX is no path, so reading stops there instead of growing the string
    // further.
    if (n <= 0 || got.size() > PATH_MAX) return got;
    got.append(buf, static_cast<size_t>(n));
  }
}

/* A child that makes the temporary folder from templ and removes it once
** the command is gone, however it went (a second signal ends it at once):
** it waits for the end of a pipe only the command holds open. The child
** makes the folder itself, so that no moment exists at which the folder is
** there and nobody is bound to remove it. The command's end of the pipe,
** or -1 with why set; *dir the folder's name. */
int start_keeper(const std::string &templ, std::string *dir, std::string &why) {
  // Two pipes: p is never written to, its closing alone tells the child that the command is gone;
  // named brings the folder's name, or the error, back to the command.
  int p[2], named[2];
  // The comma operator sets why and then returns the value after it; the same form is used for
  // failures throughout.
  if (pipe2(p, O_CLOEXEC) != 0) return why = "cannot start the keeper of the temporary folder", -1;
  if (pipe2(named, O_CLOEXEC) != 0) {
    close(p[0]);
    close(p[1]);
    return why = "cannot start the keeper of the temporary folder", -1;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    for (int fd : {p[0], p[1], named[0], named[1]}) close(fd);
    return why = "cannot start the keeper of the temporary folder", -1;
  }
  if (pid == 0) {
    // The child has to drop its copy of the writing end: a pipe ends when the last copy is closed,
    // so the keeper would otherwise wait for itself.
    close(p[1]);
    close(named[0]);
    // Its own group, deaf to the signals that stop the command: it goes
    // when the command has gone. It holds none of the command's outputs.
    setpgid(0, 0);
    for (int sig : {SIGINT, SIGHUP, SIGTERM, SIGPIPE}) signal(sig, SIG_IGN);
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // A program reading the command's output sees its end when the last copy of that descriptor
    // closes. A keeper still holding 0, 1 and 2 would delay that until the tree is removed.
    for (int fd : {0, 1, 2})
      if (null >= 0) dup2(null, fd);
    std::string name = templ;
    if (mkdtemp(name.data()) == nullptr) {
      // A path cannot begin with a NUL, so the first byte tells the two answers apart: errno 13 is
      // sent as a NUL followed by "13".
      const std::string err = std::string(1, '\0') + std::to_string(errno);
      (void)!write(named[1], err.data(), err.size());
      _exit(0);
    }
    (void)!write(named[1], name.data(), name.size());
    // This ends the parent's keeper_answer(). Left open, the parent would wait for the end of this
    // pipe and the child for the end of the other.
    close(named[1]);
    char c;
    // As nothing is written to p, this read blocks until the command closes its end or exits, then
    // returns 0. An interrupted read goes round again, so that a signal does not remove the folder
    // early.
    while (read(p[0], &c, 1) < 0 && errno == EINTR) {
    }
    remove_tree(name);
    _exit(0);
  }
  close(p[0]);
  // The parent's own copy must be closed before keeper_answer() reads, or the read would never
  // come to an end.
  close(named[1]);
  const std::string got = keeper_answer(named[0]);
  close(named[0]);
  // An empty answer means the child ended without a word, a leading NUL that mkdtemp failed.
  // Either way no folder is there to keep, so the child is let go and waited for.
  if (got.empty() || got[0] == '\0') {
    close(p[1]);
    waitpid(pid, nullptr, 0);
    const int err = got.size() > 1 ? atoi(got.c_str() + 1) : 0;
    // The message names the folder above the template: "/var/tmp/ssinv-image.XXXXXX" gives
    // "/var/tmp".
    why = "cannot make a temporary folder in " + templ.substr(0, templ.rfind('/')) +
          (err != 0 ? std::string(": ") + strerror(err) : std::string());
    return -1;
  }
  *dir = got;
  return p[1];
}

/* ---- layouts --------------------------------------------------------------- */

/* Where an image's files are read: a folder of an OCI layout (or of a
** docker save), or the members of a tar of one, kept in a private store. */
class Layout {
 public:
  virtual ~Layout() = default;
  /* The regular file name (relative) of the layout, open for reading, or
  ** -1. */
  virtual int open(const std::string &name) = 0;
  // Asks by opening, so the answer is that of a later open(): a folder or a device of that name
  // counts as absent.
  bool has(const std::string &name) {
    Fd f(open(name));
    return f.fd >= 0;
  }
};

/* Links inside a layout resolve inside it, never out of it. */
int open_inside(int dirfd, const std::string &name) {
  struct open_how how {};
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the S_ISREG test below then
  // turns it away.
  how.flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  // RESOLVE_IN_ROOT takes dirfd as "/": an absolute link target starts there and ".." stops there.
  how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
  long fd = syscall(SYS_openat2, dirfd, name.c_str(), &how, sizeof how);
  if (fd < 0 && (errno == ENOSYS || errno == EPERM)) {
    // Without openat2: no link at all.
    fd = openat(dirfd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(int(fd), &st) != 0 || !S_ISREG(st.st_mode)) {
    close(int(fd));
    errno = EINVAL;
    return -1;
  }
  return int(fd);
}

// Takes over dirfd and closes it when the layout goes.
class DirLayout : public Layout {
 public:
  explicit DirLayout(int dirfd) : dir_(dirfd) {}
  int open(const std::string &name) override { return open_inside(dir_.fd, name); }

 private:
  Fd dir_;
};

// A member is kept as store_/0, store_/1 and so on, with names_ leading from its name to its
// number. Names out of the archive are thus map keys here and not paths on the disk.
// read_outer_tar fills names_.
class StoreLayout : public Layout {
 public:
  explicit StoreLayout(std::string store) : store_(std::move(store)) {}
  int open(const std::string &name) override {
    auto it = names_.find(name);
    if (it == names_.end()) return -1;
    return ::open((store_ + "/" + std::to_string(it->second)).c_str(),
                  O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  }
  std::map<std::string, size_t> names_;
  std::string store_;
};

/* ---- the writer's bounds -------------------------------------------------- */

struct Budget {
  explicit Budget(uint64_t l) : limit(l) {}
  uint64_t limit, written = 0;
  std::string tmp; /* its file system's free space is asked */
  // Counting starts at a full interval, so even a take(0) asks for the free space.
  uint64_t since_check = 16u << 20; /* the first take asks */
  bool (*stop)() = nullptr;
  /* false with why when n more bytes would pass the limit or the free
  ** space. */
  bool take(uint64_t n, std::string &why) {
    if (stop != nullptr && stop()) return why = "interrupted", false;
    written += n;
    // Reaching the limit exactly is allowed: with a limit of 100 and 90 written, take(10) passes
    // and take(11) does not.
    if (written > limit) return why = "the image expands past --image-limit", false;
    since_check += n;
    // With blocks of 64 KiB this asks the file system once in 256 takes instead of at each one.
    if (since_check < (16u << 20)) return true;
    since_check = 0;
    struct statvfs sv;
    // When the file system gives no answer, the limit alone bounds the writing.
    if (statvfs(tmp.c_str(), &sv) != 0) return true;
    const uint64_t free_bytes = uint64_t(sv.f_bavail) * sv.f_frsize;
    // Up to 16 MiB may be written before the next question, so that much is wanted on top of the
    // reserve.
    if (free_bytes < kImageReserve + (16u << 20))
      return why = "no room left for the image in " + tmp, false;
    return true;
  }
};

// write() may take less than it is given, so the rest is offered again. A return of 0 counts as
// failure, as repeating it could go on without end.
bool write_all(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

/* A member name of a tar: relative, without "..", within the limits; its
** parts in *parts. 0, or the counter of why not. */
enum class Name { ok, empty, absolute, dotdot, too_long };
// Empty parts and "." are dropped: "./usr//lib/" gives usr and lib, while "./" gives Name::empty.
// On a refusal *parts may already hold the parts before the bad one ("a/../b" leaves a), so
// callers look at the result first.
Name split_name(std::string_view name, std::vector<std::string> *parts) {
  parts->clear();
  if (name.size() > kPathMax) return Name::too_long;
  if (!name.empty() && name[0] == '/') return Name::absolute;
  size_t at = 0;
  while (at <= name.size()) {
    size_t end = name.find('/', at);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return Name::dotdot;
    if (part.size() > kNameMax) return Name::too_long;
    parts->emplace_back(part);
  }
  return parts->empty() ? Name::empty : Name::ok;
}

// Joins the first n parts: usr, lib and x with n = 2 give "usr/lib"; n = 0 gives "".
std::string join(const std::vector<std::string> &parts, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; i++) out += (i ? "/" : "") + parts[i];
  return out;
}

/* A tar read through archive_read_open over fd, every byte of fd hashed. */
struct TarStream {
  // The descriptor stays the caller's. libarchive keeps the address of this object, so it has to
  // outlive the Archive opened on it; both users declare it first for that reason.
  explicit TarStream(int f) : fd(f) {}
  int fd;
  Sha256 sha;
  uint64_t bytes = 0;
  char buf[kBlock];
};

// Hashes the bytes as they lie in the file, before libarchive undoes any compression. The digest
// is therefore that of the stored blob, which is what a manifest names. A return of 0 tells
// libarchive the data has ended, -1 that reading failed.
la_ssize_t tar_read(struct archive *, void *ctx, const void **out) {
  auto *t = static_cast<TarStream *>(ctx);
  ssize_t n;
  do n = read(t->fd, t->buf, sizeof t->buf);
  while (n < 0 && errno == EINTR);
  if (n < 0) return -1;
  t->sha.add(t->buf, size_t(n));
  t->bytes += uint64_t(n);
  *out = t->buf;
  return n;
}

/* The rest of fd after the archive's end, so that the digest is the
** whole blob's. */
bool tar_drain(TarStream &t) {
  for (;;) {
    ssize_t n = read(t.fd, t.buf, sizeof t.buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    t.sha.add(t.buf, size_t(n));
    t.bytes += uint64_t(n);
  }
}

/* libarchive's reason, which it may not have. */
std::string archive_why(struct archive *a) {
  const char *e = al->archive_error_string(a);
  return e != nullptr ? e : "not a readable tar archive";
}

struct ArchiveFree {
  void operator()(struct archive *a) const { al->archive_read_free(a); }
};
using Archive = std::unique_ptr<struct archive, ArchiveFree>;

Archive tar_reader(TarStream &t) {
  Archive a(al->archive_read_new());
  if (!a) return a;
  // Compression is detected by libarchive, so plain and compressed tars take the same way through
  // this code.
  al->archive_read_support_filter_all(a.get());
  al->archive_read_support_format_tar(a.get());
  if (al->archive_read_open(a.get(), &t, nullptr, tar_read, nullptr) != ARCHIVE_OK) a.reset();
  return a;
}

/* An image archive that is a tar (an OCI layout's or a docker save):
** every regular member kept in the store under a number. */
bool read_outer_tar(int fd, StoreLayout &store, Budget &budget, ImageInfo &info,
                    std::string &why) {
  TarStream t(fd);
  Archive a = tar_reader(t);
  if (!a) return why = "not a tar archive", false;
  struct archive_entry *e;
  std::vector<std::string> parts;
  char buf[kBlock];
  for (;;) {
    int r = al->archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) return true;
    if (r < ARCHIVE_WARN) return why = std::string("the archive: ") + archive_why(a.get()), false;
    // Folders and links have no contents to store, and the layouts hand out regular files alone.
    if (al->archive_entry_filetype(e) != AE_IFREG || al->archive_entry_hardlink(e) != nullptr) continue;
    const char *raw = al->archive_entry_pathname(e);
    if (raw == nullptr || split_name(raw, &parts) != Name::ok) {
      info.other++;
      continue;
    }
    const std::string name = join(parts, parts.size());
    if (store.names_.count(name)) continue;  // the first stands
    // The count so far is the next number. The name is entered after its contents are written in
    // full, so numbers run 0, 1, 2 and O_EXCL meets no earlier member's file.
    const size_t n = store.names_.size();
    Fd out(::open((store.store_ + "/" + std::to_string(n)).c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.fd < 0) return why = "cannot make the image's store: " + std::string(strerror(errno)), false;
    for (;;) {
      la_ssize_t got = al->archive_read_data(a.get(), buf, sizeof buf);
      if (got < 0) return why = std::string("the archive: ") + archive_why(a.get()), false;
      if (got == 0) break;
      if (!budget.take(uint64_t(got), why)) return false;
      if (!write_all(out.fd, buf, size_t(got))) return why = "cannot write the image's store", false;
    }
    store.names_[name] = n;
  }
}

/* ---- the index and manifests --------------------------------------------- */

/* A blob of the layout read whole (at most kImageJsonMax), checked against
** its digest when want is one. */
bool read_blob(Layout &l, const std::string &name, const std::string &want, std::string &text,
               std::string &why) {
  Fd f(l.open(name));
  if (f.fd < 0) return why = "the image has no " + name, false;
  text.clear();
  char buf[kBlock];
  Sha256 sha;
  for (;;) {
    ssize_t n = read(f.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return why = "cannot read " + name, false;
    if (n == 0) break;
    // Tested before the append, so text stays within the bound however large the file is.
    if (text.size() + size_t(n) > kImageJsonMax) return why = name + " is too large", false;
    text.append(buf, size_t(n));
    sha.add(buf, size_t(n));
  }
  if (!want.empty() && sha.digest() != want)
    return why = name + " does not match its digest " + want, false;
  return true;
}

// Needs a digest that passed valid_digest: substr(7) cuts off "sha256:" and would throw on a
// string shorter than that.
std::string blob_name(const std::string &digest) { return "blobs/sha256/" + digest.substr(7); }

bool is_index_type(const std::string &t) {
  return t == "application/vnd.oci.image.index.v1+json" ||
         t == "application/vnd.docker.distribution.manifest.list.v2+json";
}

/* The manifest an OCI index names: the first for this machine's
** architecture, else the first. */
const JsonValue *pick_manifest(const JsonValue &index) {
  // The result points into index, which must outlive it. On x86-64 a list of arm64 and amd64 gives
  // the second entry; a list of arm64 and s390x gives the first.
  const JsonValue *ms = index.get("manifests");
  if (ms == nullptr || !ms->is_array() || ms->items.empty()) return nullptr;
#if defined(__x86_64__)
  const char *arch = "amd64";
#elif defined(__aarch64__)
  const char *arch = "arm64";
#else
  const char *arch = "";
#endif
  for (const JsonValue &m : ms->items) {
    const JsonValue *p = m.get("platform");
    if (p != nullptr && p->str("architecture") == arch) return &m;
  }
  return &ms->items[0];
}

}  // namespace

// Reads two kinds of list. A docker manifest.json gives the configuration and layers at once, as
// file names. An OCI index gives just the digest and type of a manifest or a further index, and
// the layers come from image_read_manifest() later.
bool image_read_index(std::string_view json, bool docker, ImageRefs &out, std::string &why) {
  JsonValue v;
  if (!json_parse(json, v, &why)) return false;
  out = ImageRefs{};
  if (docker) {
    if (!v.is_array() || v.items.empty() || !v.items[0].is_object())
      return why = "manifest.json lists no image", false;
    // An archive may hold several images; the first one is taken.
    const JsonValue &m = v.items[0];
    out.config = m.str("Config");
    // An image saved without a tag may have null here; ref_name then stays empty and that is no
    // error.
    if (const JsonValue *tags = m.get("RepoTags"); tags && tags->is_array() && !tags->items.empty() &&
                                                   tags->items[0].is_string())
      out.ref_name = tags->items[0].text;
    const JsonValue *layers = m.get("Layers");
    if (out.config.empty() || layers == nullptr || !layers->is_array())
      return why = "manifest.json names no configuration or layers", false;
    for (const JsonValue &l : layers->items) {
      if (!l.is_string()) return why = "manifest.json names a layer that is no file", false;
      if (out.layers.size() >= kImageLayersMax) return why = "too many layers", false;
      out.layers.push_back(l.text);
    }
    return true;
  }
  const JsonValue *m = pick_manifest(v);
  if (m == nullptr) return why = "index.json lists no manifest", false;
  out.manifest_digest = m->str("digest");
  out.manifest_type = m->str("mediaType");
  if (const JsonValue *a = m->get("annotations"); a != nullptr) {
    out.ref_name = a->str("org.opencontainers.image.ref.name");
    if (out.ref_name.empty()) out.ref_name = a->str("io.containerd.image.name");
  }
  if (!valid_digest(out.manifest_digest)) return why = "index.json names a manifest without a sha256 digest", false;
  return true;
}

// Adds the configuration and layers to what the index put in out, whose name and manifest digest
// stay as they were. The layers here are digests, where the docker list has file names. Each is
// checked, so that blob_name() can take it.
bool image_read_manifest(std::string_view json, ImageRefs &out, std::string &why) {
  JsonValue v;
  if (!json_parse(json, v, &why)) return false;
  const JsonValue *config = v.get("config");
  const JsonValue *layers = v.get("layers");
  if (config == nullptr || layers == nullptr || !layers->is_array())
    return why = "the manifest names no configuration or layers", false;
  out.config = config->str("digest");
  if (!valid_digest(out.config)) return why = "the manifest's configuration has no sha256 digest", false;
  out.layers.clear();
  for (const JsonValue &l : layers->items) {
    const std::string d = l.str("digest");
    if (!valid_digest(d)) return why = "a layer without a sha256 digest", false;
    if (out.layers.size() >= kImageLayersMax) return why = "too many layers", false;
    out.layers.push_back(d);
  }
  return true;
}

namespace {

/* The digests of the uncompressed layers a configuration lists. */
bool diff_ids(const std::string &config, std::vector<std::string> &out, std::string &why) {
  JsonValue v;
  if (!json_parse(config, v, &why)) return false;
  const JsonValue *rootfs = v.get("rootfs");
  const JsonValue *ids = rootfs != nullptr ? rootfs->get("diff_ids") : nullptr;
  if (ids == nullptr || !ids->is_array()) return why = "the configuration lists no layers", false;
  // Something other than a string becomes "" and is not dropped, so that ids[i] still belongs to
  // layer i. plan_docker() refuses the "" if it needs it.
  for (const JsonValue &d : ids->items) out.push_back(d.is_string() ? d.text : "");
  return true;
}

/* ---- one layer's entries --------------------------------------------------- */

/* What the archive says of one regular file. */
struct Fact {
  // Kept aside because the tree cannot show them: file() makes its files with mode 0600 under the
  // user who runs the command.
  uint32_t mode, uid, gid;
  int64_t atime, mtime, ctime;
};

/* Removes name below dirfd, whatever it is, never through a link. */
void remove_at(int at, const char *name, int depth) {
  // A file or a link goes at the first call, the link itself and not its target. Linux answers
  // EISDIR for a folder; with other errors, such as nothing being there, there is no more to do.
  if (unlinkat(at, name, 0) == 0 || (errno != EISDIR && errno != EPERM)) return;
  int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DIR *d = fdopendir(fd);
  if (d == nullptr) {
    close(fd);
    return;
  }
  // The names are collected before the first removal, since a folder changed while it is being
  // read may list its entries incompletely.
  std::vector<std::string> names;
  while (struct dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  if (depth > 0)
    for (const std::string &n : names) remove_at(dirfd(d), n.c_str(), depth - 1);
  closedir(d);
  unlinkat(at, name, AT_REMOVEDIR);
}

// Applies layers one after another to the same root. facts_ grows over the layers of an image,
// while made_ is emptied at the start of each. Entries that cannot be applied are counted in info_
// and skipped; a false result is for failures that end the whole image.
class Applier {
 public:
  Applier(int rootfd, Budget &b, ImageInfo &info) : root_(rootfd), budget_(b), info_(info) {}

  bool layer(int fd, const std::string &want, std::string &why);
  const std::map<std::string, Fact> &facts() const { return facts_; }

 private:
  /* The folder of parts[0..n) below the root, made where missing; -1 when
  ** a part is something else (counted). */
  int parent(const std::vector<std::string> &parts, size_t n);
  bool entry(struct archive *a, struct archive_entry *e, std::string &why);
  bool file(struct archive *a, int dirfd, const std::string &name,
            std::string &why);
  void whiteout(int dirfd, const std::string &dir, const std::string &name);
  void opaque(int dirfd, const std::string &dir);
  void forget(const std::string &path);
  bool count(Name n);

  int root_;
  Budget &budget_;
  ImageInfo &info_;
  std::map<std::string, Fact> facts_; /* by the path inside, "/a/b" */
  std::set<std::string> made_;        /* paths this layer made */
};

// Returns true so that entry() can pass it straight on: a bad name is counted and the layer goes
// on.
bool Applier::count(Name n) {
  switch (n) {
    case Name::absolute:
      info_.absolute++;
      break;
    case Name::dotdot:
      info_.dotdot++;
      break;
    case Name::too_long:
      info_.too_long++;
      break;
    default:
      break;
  }
  return true;
}

// Goes down one part at a time, each opened with O_NOFOLLOW from the folder before it. If an
// earlier layer made lib a link to usr/lib, an entry "lib/x" is counted and skipped. The caller
// owns the descriptor returned, which for n = 0 is a copy of the root's.
int Applier::parent(const std::vector<std::string> &parts, size_t n) {
  int dir = dup(root_);
  for (size_t i = 0; i < n && dir >= 0; i++) {
    int next = openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A link or a file in the way gives another error than ENOENT, so a folder is made just where
    // nothing stands.
    if (next < 0 && errno == ENOENT && mkdirat(dir, parts[i].c_str(), 0700) == 0)
      next = openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(dir);
    if (next < 0) {
      // A link or a file in the way: nothing is written through it.
      info_.through_link++;
      return -1;
    }
    dir = next;
  }
  return dir;
}

void Applier::forget(const std::string &path) {
  auto it = facts_.lower_bound(path);
  while (it != facts_.end() &&
         (it->first == path || (it->first.compare(0, path.size(), path) == 0 &&
                                it->first.size() > path.size() && it->first[path.size()] == '/')))
    it = facts_.erase(it);
}

void Applier::whiteout(int dirfd, const std::string &dir, const std::string &name) {
  remove_at(dirfd, name.c_str(), kRemoveDepth);
  forget(dir + "/" + name);
}

/* What lower layers put in dir goes; what this layer made there stays. */
void Applier::opaque(int dirfd, const std::string &dir) {
  // Opened anew because closedir() closes the descriptor it was given, and dirfd is still needed
  // for the removals.
  int fd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
  if (d == nullptr) {
    if (fd >= 0) close(fd);
    return;
  }
  std::vector<std::string> names;
  while (struct dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  closedir(d);
  // With /etc/a from a lower layer and an entry for /etc/b earlier in this one, the marker in etc
  // removes a and keeps b.
  for (const std::string &n : names)
    if (!made_.count(dir + "/" + n)) whiteout(dirfd, dir, n);
}

bool Applier::file(struct archive *a, int dirfd, const std::string &name,
                   std::string &why) {
  // The old entry goes first, as O_EXCL refuses an existing one. Writing into it instead would
  // also change every other name hard-linked to the same file.
  remove_at(dirfd, name.c_str(), kRemoveDepth);
  Fd out(openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.fd < 0) return why = "cannot make a file of the image: " + std::string(strerror(errno)), false;
  char buf[kBlock];
  for (;;) {
    la_ssize_t got = al->archive_read_data(a, buf, sizeof buf);
    if (got < 0) return why = std::string("a layer: ") + archive_why(a), false;
    if (got == 0) return true;
    if (!budget_.take(uint64_t(got), why)) return false;
    if (!write_all(out.fd, buf, size_t(got))) return why = "cannot write a file of the image", false;
  }
}

Fact fact_of(struct archive_entry *e) {
  // Access and change times are optional in a tar; where one is missing, the modification time
  // stands in. The mask 07777 keeps the permission, set-id and sticky bits and drops the file
  // type.
  const int64_t m = al->archive_entry_mtime(e);
  return Fact{uint32_t(al->archive_entry_mode(e) & 07777), uint32_t(al->archive_entry_uid(e)),
              uint32_t(al->archive_entry_gid(e)),
              al->archive_entry_atime_is_set(e) ? int64_t(al->archive_entry_atime(e)) : m, m,
              al->archive_entry_ctime_is_set(e) ? int64_t(al->archive_entry_ctime(e)) : m};
}

bool Applier::entry(struct archive *a, struct archive_entry *e, std::string &why) {
  std::vector<std::string> parts;
  const char *raw = al->archive_entry_pathname(e);
  const Name n = raw != nullptr ? split_name(raw, &parts) : Name::too_long;
  if (n == Name::empty) return true;  // the layer's own top
  if (n != Name::ok) return count(n);
  const std::string &base = parts.back();
  const std::string dir = "/" + join(parts, parts.size() - 1);
  // The top folder becomes "" so that paths do not begin with two slashes: "etc/passwd" gives
  // "/etc" and "/etc/passwd", while "init" gives "" and "/init".
  const std::string dir_key = dir == "/" ? "" : dir;
  const std::string path = dir_key + "/" + base;
  // split_name() measured the name without the leading slash added here, so a name of 4095 bytes
  // passes there and can still be too long now.
  if (dir_key.size() + 1 + base.size() > kPathMax) return count(Name::too_long);
  Fd pfd(parent(parts, parts.size() - 1));
  if (pfd.fd < 0) return true;
  // This test has to come before the next, as the marker begins with ".wh." too and would be taken
  // for the removal of a file ".wh..opq".
  if (base == ".wh..wh..opq") {
    opaque(pfd.fd, dir_key);
    return true;
  }
  // An entry etc/.wh.passwd stands for the deletion of etc/passwd and is not made as a file
  // itself.
  if (base.compare(0, 4, ".wh.") == 0) {
    whiteout(pfd.fd, dir_key, base.substr(4));
    return true;
  }
  // Noted for a marker that comes later in the same layer: opaque() spares the paths found here.
  made_.insert(path);
  // A hard link names its target by a path from the layer's top, so the target gets the same
  // checks as an entry's own name and is reached through parent() as well.
  if (const char *hl = al->archive_entry_hardlink(e); hl != nullptr) {
    std::vector<std::string> tparts;
    const Name tn = split_name(hl, &tparts);
    if (tn != Name::ok) return info_.links_out++, true;
    Fd tfd(parent(tparts, tparts.size() - 1));
    if (tfd.fd < 0) return true;
    remove_at(pfd.fd, base.c_str(), kRemoveDepth);
    // With flags 0 a target that is a symbolic link is linked itself and not followed.
    if (linkat(tfd.fd, tparts.back().c_str(), pfd.fd, base.c_str(), 0) != 0)
      return info_.links_out++, true;
    facts_[path] = fact_of(e);
    return true;
  }
  switch (al->archive_entry_filetype(e)) {
    case AE_IFREG:
      if (!file(a, pfd.fd, base, why)) return false;
      facts_[path] = fact_of(e);
      return true;
    case AE_IFDIR: {
      struct stat st;
      // A folder already there stays with its contents, since a layer often lists one again just
      // to add to it. A link to a folder does not count, because the look does not follow it, and
      // is replaced.
      if (fstatat(pfd.fd, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        return true;
      remove_at(pfd.fd, base.c_str(), kRemoveDepth);
      forget(path);
      if (mkdirat(pfd.fd, base.c_str(), 0700) != 0) info_.other++;
      return true;
    }
    case AE_IFLNK: {
      const char *target = al->archive_entry_symlink(e);
      remove_at(pfd.fd, base.c_str(), kRemoveDepth);
      forget(path);
      // A link is made as text and never followed: the walk passes it.
      if (target == nullptr || strlen(target) > kPathMax ||
          symlinkat(target, pfd.fd, base.c_str()) != 0)
        info_.other++;
      return true;
    }
    default:
      // Devices, FIFOs, sockets: never made.
      info_.special++;
      return true;
  }
}

bool Applier::layer(int fd, const std::string &want, std::string &why) {
  made_.clear();
  TarStream t(fd);
  Archive a = tar_reader(t);
  if (!a) return why = "a layer is not a tar archive", false;
  struct archive_entry *e;
  for (;;) {
    int r = al->archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return why = std::string("a layer: ") + archive_why(a.get()), false;
    // Asked at each entry, because folders, links and empty files write no bytes and so do not
    // reach Budget::take().
    if (budget_.stop != nullptr && budget_.stop()) return why = "interrupted", false;
    if (!entry(a.get(), e, why)) return false;
  }
  if (!tar_drain(t)) return why = "cannot read a layer", false;
  // The digest is known only after the last byte, when the entries are already in the root. After
  // a false the tree is incomplete or unchecked, and the caller must not use it. An empty want
  // skips the test.
  if (!want.empty() && t.sha.digest() != want)
    return why = "a layer does not match its digest " + want, false;
  info_.layers++;
  return true;
}

/* ---- the facts file ------------------------------------------------------- */

bool write_facts(const std::string &path, const std::map<std::string, Fact> &facts) {
  Fd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (f.fd < 0) return false;
  std::string out;
  for (const auto &[p, x] : facts) {
    // One record is six decimal numbers and the path, ended by a NUL. A mode of 0644 is written as
    // 420. The path comes last and the NUL ends it, so spaces and line breaks in a name do no
    // harm.
    out += std::to_string(x.mode) + ' ' + std::to_string(x.uid) + ' ' + std::to_string(x.gid) +
           ' ' + std::to_string(x.atime) + ' ' + std::to_string(x.mtime) + ' ' +
           std::to_string(x.ctime) + ' ' + p;
    out += '\0';
    // Written out in pieces of about 64 KiB, so that the text of a large image is not held in
    // memory whole.
    if (out.size() >= kBlock) {
      if (!write_all(f.fd, out.data(), out.size())) return false;
      out.clear();
    }
  }
  return write_all(f.fd, out.data(), out.size());
}

/* ---- the whole image ------------------------------------------------------ */

/* The layers in order and the configuration's digest, from an OCI layout. */
bool plan_oci(Layout &l, ImageInfo &info, std::vector<std::string> &layers,
              std::vector<std::string> &names, std::string &why) {
  std::string text;
  if (!read_blob(l, "index.json", "", text, why)) return false;
  ImageRefs refs;
  if (!image_read_index(text, false, refs, why)) return false;
  info.ref_name = refs.ref_name;
  // An index of indexes (one per platform), a few levels at most.
  for (int depth = 0; depth < 4 && is_index_type(refs.manifest_type); depth++) {
    if (!read_blob(l, blob_name(refs.manifest_digest), refs.manifest_digest, text, why))
      return false;
    ImageRefs inner;
    if (!image_read_index(text, false, inner, why)) return false;
    if (info.ref_name.empty()) info.ref_name = inner.ref_name;
    // The next round, or the manifest read after the loop, goes by the digest and type of the
    // inner index. With index.json naming a platform index that names a manifest, the loop runs
    // once.
    refs = inner;
  }
  if (!read_blob(l, blob_name(refs.manifest_digest), refs.manifest_digest, text, why)) return false;
  if (!image_read_manifest(text, refs, why)) return false;
  // Read for the check alone: a configuration that is missing or altered ends the image here, and
  // its text is not used further.
  if (!read_blob(l, blob_name(refs.config), refs.config, text, why)) return false;
  info.config_digest = refs.config;
  layers = refs.layers;
  for (const std::string &d : layers) names.push_back(blob_name(d));
  return true;
}

/* The same from a docker save: the layers checked against their names
** where these are digests, else against the configuration's diff_ids. */
bool plan_docker(Layout &l, ImageInfo &info, std::vector<std::string> &layers,
                 std::vector<std::string> &names, std::string &why) {
  std::string text;
  if (!read_blob(l, "manifest.json", "", text, why)) return false;
  ImageRefs refs;
  if (!image_read_index(text, true, refs, why)) return false;
  info.ref_name = refs.ref_name;
  std::string config_want;
  const std::string &c = refs.config;
  // The older form is named by its own digest: 64 hex digits and ".json", 69 characters. The other
  // form has the digits after "blobs/sha256/", which is 13 characters.
  if (c.size() == 64 + 5 && c.compare(64, 5, ".json") == 0)
    config_want = "sha256:" + c.substr(0, 64);
  else if (c.compare(0, 13, "blobs/sha256/") == 0)
    config_want = "sha256:" + c.substr(13);
  if (!valid_digest(config_want)) return why = "manifest.json names a configuration without its digest", false;
  if (!read_blob(l, c, config_want, text, why)) return false;
  info.config_digest = config_want;
  std::vector<std::string> ids;
  if (!diff_ids(text, ids, why)) return false;
  for (size_t i = 0; i < refs.layers.size(); i++) {
    const std::string &n = refs.layers[i];
    // A name such as "blobs/sha256/..." brings its own digest. Others, such as "x/layer.tar", take
    // the diff_id at the same position, which is the digest of the uncompressed tar and so matches
    // a layer stored that way.
    std::string want = n.compare(0, 13, "blobs/sha256/") == 0 ? "sha256:" + n.substr(13)
                                                               : (i < ids.size() ? ids[i] : "");
    if (!valid_digest(want)) return why = "a layer of manifest.json has no digest to check", false;
    layers.push_back(want);
    names.push_back(n);
  }
  return true;
}

bool apply_image(Layout &l, const std::string &root, const std::string &facts, Budget &b,
                 ImageInfo &info, std::string &why) {
  std::vector<std::string> digests, names;
  // An archive may have both files, and index.json then decides. The docker list is read when
  // there is no index.json.
  const bool oci = l.has("index.json");
  if (!oci && !l.has("manifest.json"))
    return why = "neither an OCI image layout (index.json) nor a docker save (manifest.json)", false;
  info.format = oci ? "oci" : "docker";
  if (!(oci ? plan_oci(l, info, digests, names, why) : plan_docker(l, info, digests, names, why)))
    return false;
  Fd rootfd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (rootfd.fd < 0) return why = "cannot open the image's root", false;
  Applier ap(rootfd.fd, b, info);
  for (size_t i = 0; i < names.size(); i++) {
    Fd f(l.open(names[i]));
    if (f.fd < 0) return why = "the image has no layer " + names[i], false;
    if (!ap.layer(f.fd, digests[i], why)) return false;
  }
  // Written after the last layer, when later layers have had their chance to replace or delete
  // files of earlier ones.
  if (!write_facts(facts, ap.facts())) return why = "cannot write the image's facts", false;
  info.files = ap.facts().size();
  return true;
}

}  // namespace

// One layer alone on a root the caller opened: no digest is checked, no stop is asked, and the
// facts go with the Applier. The free space is asked of the file system at "/".
bool image_apply_layer(int rootfd, int fd, uint64_t limit, ImageInfo &info, std::string &why) {
  if ((al = archive_lib(why)) == nullptr) return false;
  Budget b(limit);
  b.tmp = "/";
  Applier ap(rootfd, b, info);
  return ap.layer(fd, "", why);
}

// A relative TMPDIR is passed over, as its meaning would hang on the current folder.
std::string image_temp_base() {
  const char *t = getenv("TMPDIR");
  return t != nullptr && t[0] == '/' ? t : "/var/tmp";
}

// Takes the library first, then the keeper, and writes nothing to the disk before both are there.
// After a failure dir_ and keeper_ stay set, and the destructor clears up whatever was made.
bool ImageRoot::open(const std::string &file, uint64_t limit, bool (*stop)(), std::string &why) {
  if ((al = archive_lib(why)) == nullptr) return false;
  struct stat st;
  if (stat(file.c_str(), &st) != 0) return why = file + ": " + strerror(errno), false;
  Budget b(limit);
  b.tmp = image_temp_base();
  b.stop = stop;
  keeper_ = start_keeper(b.tmp + "/ssinv-image.XXXXXX", &dir_, why);
  if (keeper_ < 0) return false;
  const std::string root = dir_ + "/root";
  if (mkdir(root.c_str(), 0700) != 0) return why = "cannot make the image's root", false;
  // Takes no bytes but asks for the free space at once, so a full disk is reported before any
  // unpacking starts.
  if (!b.take(0, why)) return false;
  if (S_ISDIR(st.st_mode)) {
    int fd = ::open(file.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return why = file + ": " + strerror(errno), false;
    DirLayout l(fd);
    return apply_image(l, root, facts(), b, info_, why);
  }
  // O_NONBLOCK keeps a FIFO given as the image from holding up the open.
  Fd in(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (in.fd < 0) return why = file + ": " + strerror(errno), false;
  const std::string store = dir_ + "/store";
  if (mkdir(store.c_str(), 0700) != 0) return why = "cannot make the image's store", false;
  StoreLayout l(store);
  // The store and the layers draw on the same budget: an archive with 300 MB of members whose
  // layers expand to 700 MB uses 1000 MB of the limit.
  if (!read_outer_tar(in.fd, l, b, info_, why)) return false;
  return apply_image(l, root, facts(), b, info_, why);
}

// The tree is removed here first, so that it is gone when the destructor returns. Closing the pipe
// then lets the keeper end, which finds its folder already removed.
ImageRoot::~ImageRoot() {
  remove_tree(dir_);
  if (keeper_ >= 0) close(keeper_);
}

}  // namespace ssinv_tool
