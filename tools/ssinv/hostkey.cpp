/*
** hostkey.cpp: the host id kept for pushes (see hostkey.h). Order: the
** text, reading it, making one.
*/
#include "hostkey.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "paths.h"
#include "safefile.h"

namespace ssinv_tool {

namespace {

// Keeps a random host id in a small file and hands the same id out again for as long as the
// machine id stays the same. hostkey_get drives it: read_key loads and checks the file,
// uuid_random draws an id when none fits, and keep writes the result through a SafeFile.
// hostkey_format and hostkey_parse define the text, and hostkey_uuid is the check an id has to
// pass on reading. A file that is refused is reported and left in place, not replaced.
constexpr size_t kMaxBytes = 4096;

// 1 read, 0 none there, -1 refused with err.
int read_key(const std::string &dir, HostKey &k, std::string &err) {
  const std::string name = dir + "/" + kHostKeyFile;
  const int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return 0;
  if (fd < 0 && errno == ELOOP) return err = name + ": is a symbolic link; not trusted", -1;
  if (fd < 0) return err = name + ": cannot be read: " + path_reason(errno), -1;
  struct stat st;
  // One byte over the bound is asked for, so that hostkey_parse sees a file that is too large and
  // refuses it.
  std::string text(kMaxBytes + 1, '\0');
  // n stays -1 if a check on the open file fails, so a wrong type, owner or mode and a failed read
  // share the one message below.
  ssize_t n = -1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
      !(st.st_mode & (S_IWGRP | S_IWOTH)))
    n = read(fd, text.data(), text.size());
  close(fd);
  if (n < 0)
    return err = name +
                 ": not a regular file of this user's that only its owner may write, "
                 "or unreadable; not trusted",
           -1;
  text.resize(static_cast<size_t>(n));
  if (!hostkey_parse(text, k))
    return err = name + ": is not a host key (remove it to draw a new host id)", -1;
  return 1;
}

// An empty result means failure, with err set; hostkey_get tests for it before anything is
// written.
std::string uuid_random(std::string &err) {
  unsigned char b[16];
  if (getrandom(b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) {
    err = std::string("no random bytes for a host id: ") + path_reason(errno);
    return "";
  }
  return uuid4_text(b);
}

bool keep(const std::string &dir, const HostKey &k, std::string &err, bool exclusive = false) {
  // Only the last folder of dir is made, its parent must exist; an existing one keeps its mode.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return err = dir + ": cannot be made: " + path_reason(errno), false;
  SafeFile f;
  if (!f.create(dir + "/" + kHostKeyFile, false, err)) return false;
  const std::string text = hostkey_format(k);
  // A short write counts as a failure, and the return comes before place().
  if (write(f.fd(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    return err = dir + "/" + kHostKeyFile + ": cannot be written: " + path_reason(errno), false;
  return f.place(err, nullptr, exclusive);
}

// Values are kept one a line.
std::string one_line(const std::string &s) { return s.substr(0, s.find_first_of("\r\n")); }

}  // namespace

std::string hostkey_format(const HostKey &k) {
  return "format=1\nhost_id=" + k.host_id + "\nmachine_id=" + k.machine_id +
         "\nhost_name=" + k.host_name + "\n";
}

// Each line needs a newline and an '='. Unknown keys are passed over, and of a repeated key the
// last value counts. The order of lines does not matter, but "format=1" and a well-formed host_id
// must both be there.
bool hostkey_parse(const std::string &text, HostKey &k) {
  if (text.size() > kMaxBytes) return false;
  bool format = false;
  for (size_t at = 0; at < text.size();) {
    const size_t nl = text.find('\n', at);
    if (nl == std::string::npos) return false;
    const std::string line = text.substr(at, nl - at);
    at = nl + 1;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "format")
      format = value == "1";
    else if (key == "host_id")
      k.host_id = value;
    else if (key == "machine_id")
      k.machine_id = value;
    else if (key == "host_name")
      k.host_name = value;
  }
  return format && hostkey_uuid(k.host_id);
}

// Changes b in place: the high half of byte 6 becomes 4 (version) and the top two bits of byte 8
// become 10 (variant), so 0xff turns into 0x4f and 0xbf. Dashes before bytes 4, 6, 8 and 10 give
// 32 digits and 4 dashes, the 36 characters hostkey_uuid expects.
std::string uuid4_text(unsigned char b[16]) {
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 16; i++) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += hex[b[i] >> 4];
    s += hex[b[i] & 15];
  }
  return s;
}

bool hostkey_uuid(const std::string &s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); i++) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = s[i];
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool hostkey_get(const std::string &dir, const std::string &machine_id,
                 const std::string &host_name, HostKey &key, bool &made, std::string &err) {
  made = false;
  HostKey k;
  const int got = read_key(dir, k, err);
  if (got < 0) return false;
  // The values are cut before they are compared, because the file holds them cut; a raw value with
  // a newline would never match and would draw a new id each time.
  const std::string mid = one_line(machine_id), name = one_line(host_name);
  if (got == 1 && k.machine_id == mid) {
    key = k;
    if (k.host_name == name) return true;
    // A renamed host stays the host it was.
    key.host_name = name;
    return keep(dir, key, err);
  }
  // Reached when there is no file, or when its machine id differs, as on a cloned disk: the id
  // drawn here then replaces the stored one.
  key = {uuid_random(err), mid, name};
  if (key.host_id.empty()) return false;
  // Two first pushes at once keep one id: the one placed first.
  if (got == 0 && !keep(dir, key, err, true)) {
    if (errno != EEXIST) return false;
    err.clear();
    // The id drawn above is dropped and the one on disk is read instead; made stays false, since
    // this call did not create it.
    return read_key(dir, key, err) == 1;
  }
  made = true;
  // With no file before, the exclusive keep above has already stored the key; only a replaced one
  // is still to be written, this time over the existing file.
  return got == 0 || keep(dir, key, err);
}

}  // namespace ssinv_tool
