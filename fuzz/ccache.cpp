// ccache.cpp: the checksum cache's reader over a file of any bytes. The
// first byte chooses: whether the input is taken as it is, or first made
// to pass the sum (so that the index and the entries are reached), with
// the entries' keys those of the paths /f/0, /f/1, ... Then each of the
// first entries is asked for by its path and its own status, in walk
// order and out of it: whatever the file, a lookup ends, and a hit is
// only ever for the very status asked, with every sum asked held.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzzutil.h"
#include "software/ssGen/checksum_cache.h"
#include "software/ssGen/run_context.h"
#include "software/ssGen/ssgen_int.h"

namespace {

constexpr uint32_t kFlags = SSGEN_FLAG_Q32 | SSGEN_FLAG_MD5;
constexpr size_t kAsked = 64;

std::string path_of(size_t i) { return "/f/" + std::to_string(i); }

// Keys of /f/i, and the sum made right, when the input asks for it.
void seal(std::vector<uint8_t> &b) {
  if (b.size() < sizeof(ssgen_cc_head)) return;
  auto *h = reinterpret_cast<ssgen_cc_head *>(b.data());
  auto *e = reinterpret_cast<ssgen_cc_entry *>(h + 1);
  const size_t n = (b.size() - sizeof *h) / sizeof *e;
  for (size_t i = 0; i < n && i < kAsked; i++) {
    std::string p = path_of(i);
    ssgen_ccache_key(p.data(), p.size(), &e[i].h0, &e[i].h1);
  }
  h->sum = ssgen_ccache_sum(*h, h + 1, b.size() - sizeof *h);
}

struct stat stat_of(const ssgen_cc_entry &e) {
  struct stat st {};
  st.st_dev = dev_t(e.dev);
  st.st_ino = ino_t(e.ino);
  st.st_size = off_t(e.size);
  st.st_mtim.tv_sec = e.mtime / 1000000000;
  st.st_mtim.tv_nsec = e.mtime % 1000000000;
  st.st_ctim.tv_sec = e.ctime / 1000000000;
  st.st_ctim.tv_nsec = e.ctime % 1000000000;
  return st;
}

void ask(ssinv_run_context &run, const std::vector<ssgen_cc_entry> &asked, uint32_t *at,
         size_t i) {
  const std::string p = path_of(i);
  struct stat st = stat_of(asked[i]);
  char q32[9] = "", c32[9] = "", md5[33] = "", sha256[65] = "";
  ssgen_file_cksm rec{q32, c32, md5, sha256};
  ssgen_stat_id why;
  const ssgen_cc_entry *e = ssgen_ccache_look(run, kFlags, p.data(), p.size(), &st, at, &rec, &why);
  if (e == nullptr) return;
  FUZZ_CHECK(why == SSGEN_ST_CACHE_HITS);
  FUZZ_CHECK(e->dev == uint64_t(st.st_dev) && e->ino == uint64_t(st.st_ino));
  FUZZ_CHECK(e->size == int64_t(st.st_size));
  FUZZ_CHECK((e->held & SSGEN_CC_HELD_Q32) && (e->held & SSGEN_CC_HELD_MD5));
  FUZZ_CHECK(strlen(q32) == 8 && strlen(md5) == 32);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> b(data + 1, data + size);
  if (data[0] & 1) seal(b);
  char name[] = "/tmp/fuzz_ccache.XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return 0;
  bool ok = fchmod(fd, 0600) == 0 && write(fd, b.data(), b.size()) == ssize_t(b.size());
  close(fd);
  if (ok) {
    ssgen_ccache_init(name, kFlags);
    ssinv_run_context &run = ssinv_run_cur();
    std::vector<ssgen_cc_entry> asked;
    if (b.size() >= sizeof(ssgen_cc_head)) {
      const auto *e = reinterpret_cast<const ssgen_cc_entry *>(b.data() + sizeof(ssgen_cc_head));
      const size_t n = (b.size() - sizeof(ssgen_cc_head)) / sizeof *e;
      asked.assign(e, e + std::min(n, kAsked));
    }
    uint32_t at = 0;
    for (size_t i = 0; i < asked.size(); i++) ask(run, asked, &at, i);
    at = uint32_t(data[0]) << 24;
    for (size_t i = asked.size(); i-- > 0;) ask(run, asked, &at, i);
    ssgen_ccache_abrt();
  }
  unlink(name);
  return 0;
}
