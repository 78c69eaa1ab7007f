// fileio.cpp: see fileio.h. Order: whole files, temporary folders,
// descriptors, sums.
#include "support/fileio.h"

#include <dirent.h>
#include <ftw.h>
#include <grp.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tio {

// Gives the tests whole-file access, self-removing folders, checksums as hex text, repeatable
// noise and a way to run a function as an unprivileged user. The digest helpers pass their raw
// bytes through hex, while the CRC is formatted as a number. Failures surface differently: writing
// a file and making a folder throw, but reading a file that cannot be opened gives an empty text.
void write_file(const std::string &path, const std::string &text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  if (!f) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool file_exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Not TMPDIR: a private TMPDIR is exactly what another user cannot enter.
std::string system_tmp() { return P_tmpdir; }

TempDir::TempDir(const std::string &tag, const std::string &base) {
  // Makes one level only, so the parent of base must exist. The result is ignored because base may
  // already be there; a real failure shows in mkdtemp.
  mkdir(base.c_str(), 0755);
  std::string tmpl = base + "/" + tag + "-XXXXXX";
  // mkdtemp fills in the X characters in place and creates the folder with mode 0700, hence the
  // chmod.
  if (mkdtemp(tmpl.data()) == nullptr || chmod(tmpl.c_str(), 0755) != 0)
    throw std::runtime_error("cannot make a folder below " + base);
  path_ = tmpl;
}

namespace {

// Directories a test left without permissions must still be emptied.
int open_dir(const char *p, const struct stat *, int flag, struct FTW *) {
  if (flag == FTW_D || flag == FTW_DNR) chmod(p, 0700);
  return 0;
}

int remove_one(const char *p, const struct stat *, int, struct FTW *) {
  remove(p);
  return 0;
}

}  // namespace

TempDir::~TempDir() {
  // The first walk restores access; the second visits contents before their directory, which must
  // be empty to be removed. FTW_PHYS keeps both from following links out of the tree.
  nftw(path_.c_str(), open_dir, 32, FTW_PHYS | FTW_MOUNT);
  nftw(path_.c_str(), remove_one, 32, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

int open_fds() {
  DIR *d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int n = 0;
  while (struct dirent *e = readdir(d))
    if (e->d_name[0] != '.') n++;
  closedir(d);
  return n - 1;  // the listing's own descriptor
}

std::string hex(const unsigned char *p, size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

std::string md5_hex(const void *data, size_t n) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data, n, d, &len, EVP_md5(), nullptr);
  return hex(d, len);
}

std::string sha256_hex(const void *data, size_t n) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data, n, d, &len, EVP_sha256(), nullptr);
  return hex(d, len);
}

std::string crc32_hex(const void *data, size_t n) {
  uLong c = crc32_z(0L, static_cast<const Bytef *>(data), n);
  // Eight digits and the terminator; %08lx keeps leading zeros, so no input bytes give "00000000".
  char b[9];
  snprintf(b, sizeof b, "%08lx", c);
  return b;
}

std::string noise(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; i++) {
    x = x * 1664525u + 1013904223u;
    // Takes the top byte, since the low bits of such a generator repeat after short periods.
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

int as_attacker(const std::function<int()> &fn) {
  const pid_t pid = fork();
  if (pid == 0) {
    // Groups go first and the uid last: once the uid is dropped, the process may no longer change
    // its groups.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(90);
    // _exit skips the exit handlers and stdio buffers inherited from the parent. Only the low 8
    // bits of fn's result arrive.
    _exit(fn());
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 99;
}

}  // namespace tio
