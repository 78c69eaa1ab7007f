// fileio.h: the tests' shared toolbox: whole-file reads and writes, fresh
// temporary folders, and independent checksums (OpenSSL, zlib) as hex.
#ifndef SSINV_TEST_FILEIO_H
#define SSINV_TEST_FILEIO_H

#include <stddef.h>

#include <functional>
#include <string>

namespace tio {

// Writes text as the whole file (created or truncated); throws on failure.
void write_file(const std::string &path, const std::string &text);
// The file's bytes; empty when it cannot be read.
std::string read_file(const std::string &path);
// Whether anything (a dangling link too) stands at path.
bool file_exists(const std::string &path);

// prefix followed by n in decimal ("f12"): a name for the n-th of many.
inline std::string numbered(const std::string &prefix, long long n) {
  std::string s = prefix;
  s += std::to_string(n);
  return s;
}

// The system's temporary folder. Trees handed to another user live there:
// a checkout may sit in a folder other users cannot enter.
std::string system_tmp();

// A fresh folder "TAG-XXXXXX" below base (made if missing), open to all
// (0755), removed with everything in it, whatever modes a test left, when
// the object goes. Throws when it cannot be made.
class TempDir {
 public:
  explicit TempDir(const std::string &tag = "ssinv", const std::string &base = system_tmp());
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  // Without a trailing "/".
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &rel) const { return path_ + "/" + rel; }
  std::string file(const std::string &name) const { return *this / name; }

 private:
  std::string path_;
};

// Open descriptors of this process, from /proc/self/fd (-1 if unreadable).
int open_fds();

// Lower-case hex of n bytes.
std::string hex(const unsigned char *p, size_t n);
// MD5 and SHA-256 (OpenSSL) and CRC-32 (zlib) of n bytes or of a text, as
// lower-case hex.
std::string md5_hex(const void *data, size_t n);
std::string sha256_hex(const void *data, size_t n);
inline std::string sha256_hex(const std::string &s) { return sha256_hex(s.data(), s.size()); }
std::string crc32_hex(const void *data, size_t n);
inline std::string md5_hex(const std::string &s) { return md5_hex(s.data(), s.size()); }
inline std::string crc32_hex(const std::string &s) { return crc32_hex(s.data(), s.size()); }

// Whether this file is built for AddressSanitizer (where loops run fewer
// rounds).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// n bytes of deterministic noise for seed: file contents that differ from
// file to file and from run to run of no test.
std::string noise(size_t n, unsigned seed);

// Runs fn in a child as the attacker (uid and gid 65534, no supplementary
// groups); fn's result is the child's exit status (90: could not become it).
int as_attacker(const std::function<int()> &fn);

}  // namespace tio

#endif
