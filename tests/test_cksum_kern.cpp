/*
** test_cksum_kern.cpp: tests of the CPU-specific checksum kernels and of
** the multi-message MD5 engine. Each kernel is forced in turn through the
** dispatch table's seam (skipped with a message where this CPU lacks it)
** and checked against zlib and OpenSSL on random data of random lengths
** and alignments. First the table itself, then CRC-32 by kernel, then the
** MD5 lanes: the calls' contract, then many messages of very different
** lengths through lanes that finish and refill.
*/
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "common/cksum/cksum_kern.h"
#include "common/cksum/md5x.h"
#include "ssinv/cksum.h"
#include "support/fileio.h"

namespace {

using bytes = std::vector<unsigned char>;

bytes random_bytes(std::mt19937 &rng, size_t n) {
  bytes b(n);
  for (auto &c : b) c = (unsigned char)rng();
  return b;
}

using tio::hex;

/* zlib's CRC from register reg (its own convention: complemented). */
uint32_t ref_crc32_reg(uint32_t reg, const unsigned char *data, size_t n) {
  uLong c = ~uLong(reg) & 0xFFFFFFFFu;
  for (size_t done = 0; done < n;) {
    uInt part = uInt(std::min<size_t>(n - done, 1u << 30));
    c = crc32(c, data + done, part);
    done += part;
  }
  return ~uint32_t(c);
}

/* What the test's log says when a kernel is skipped. */
std::string feature(cksum_kern_id id) {
  bool avx512 = false;
#ifdef CKSUM_KERN_X86
  __builtin_cpu_init();
  avx512 = __builtin_cpu_supports("avx512f");
#endif
  switch (id) {
    case CKSUM_KERN_CRC32_PCLMUL:
      return "PCLMULQDQ";
    case CKSUM_KERN_CRC32_VPCLMUL:
      return "AVX2 with VPCLMULQDQ";
    case CKSUM_KERN_CRC32_VPCLMUL512:
      return avx512 ? "VPCLMULQDQ" : "AVX-512F";
    case CKSUM_KERN_MD5X_AVX2:
      return "AVX2";
    case CKSUM_KERN_MD5X_AVX512:
      return "AVX-512F";
    default:
      return cksum_kern_name(id);
  }
}

/* Forces one kernel for the test's lifetime; skips where the CPU lacks it. */
class KernTest : public ::testing::TestWithParam<cksum_kern_id> {
 protected:
  void SetUp() override {
    if (!cksum_kern_have(GetParam()))
      GTEST_SKIP() << "CPU lacks " << feature(GetParam()) << ": skipped";
    ASSERT_TRUE(cksum_kern_force(GetParam()));
    ASSERT_EQ(cksum_kern_used(GetParam()), GetParam());
  }
  void TearDown() override { cksum_kern_reset(); }
};

std::string kern_name(const testing::TestParamInfo<cksum_kern_id> &info) {
  return cksum_kern_name(info.param);
}

/* Lengths around every threshold of the kernels (16-byte pieces, 4 and 8
** accumulators of 16 and 32 bytes, MD5's padding), then random ones up to
** a few MiB; the largest few keep the suite's time down. */
std::vector<size_t> test_lengths(std::mt19937 &rng) {
  std::vector<size_t> v;
  for (size_t n = 0; n <= 300; n++) v.push_back(n);
  for (size_t n : {383, 384, 385, 511, 512, 513, 1023, 1024, 1025, 4095, 4096, 8191, 8192, 8193,
                   65535, 65536, 65537})
    v.push_back(n);
  for (int i = 0; i < 40; i++) v.push_back(rng() % 200000);
  for (int i = 0; i < 4; i++) v.push_back(rng() % (4u << 20));
  return v;
}

// ---------------------------------------------------------------------------
// The table

TEST(CksumKernTable, PortableIsAlwaysThereAndResetPicksTheBest) {
  EXPECT_TRUE(cksum_kern_have(CKSUM_KERN_CRC32_PORTABLE));
  EXPECT_TRUE(cksum_kern_have(CKSUM_KERN_MD5X_PORTABLE));
  cksum_kern_reset();
  cksum_kern_id crc = cksum_kern_used(CKSUM_KERN_CRC32_PORTABLE);
  for (int id = CKSUM_KERN_CRC32_PORTABLE; id <= CKSUM_KERN_CRC32_VPCLMUL512; id++)
    if (cksum_kern_have(cksum_kern_id(id))) {
      EXPECT_GE(crc, id);
    }
  ASSERT_TRUE(cksum_kern_force(CKSUM_KERN_CRC32_PORTABLE));
  EXPECT_EQ(cksum_kern_used(CKSUM_KERN_CRC32_VPCLMUL), CKSUM_KERN_CRC32_PORTABLE);
  EXPECT_EQ(crc32_kern(), crc32_kern_portable);
  // Forcing one family leaves the other's choice alone.
  cksum_kern_id md5x = cksum_kern_used(CKSUM_KERN_MD5X_PORTABLE);
  EXPECT_EQ(cksum_kern_used(CKSUM_KERN_MD5X_AVX2), md5x);
  cksum_kern_reset();
  EXPECT_EQ(cksum_kern_used(CKSUM_KERN_CRC32_PORTABLE), crc);
  EXPECT_EQ(cksum_kern_name(CKSUM_KERN_COUNT), nullptr);
  EXPECT_FALSE(cksum_kern_force(CKSUM_KERN_COUNT));
}

// On this project's machines the x86 kernels are expected; say so when not.
TEST(CksumKernTable, ReportsWhatThisCpuRuns) {
  for (int id = 0; id < CKSUM_KERN_COUNT; id++)
    printf("  %-8s %s\n", cksum_kern_name(cksum_kern_id(id)),
           cksum_kern_have(cksum_kern_id(id)) ? "runs here" : "not on this CPU");
}

// ---------------------------------------------------------------------------
// CRC-32

class Crc32Kern : public KernTest {};

TEST_P(Crc32Kern, RegisterAfterAnyLengthAndAlignmentIsZlibs) {
  unsigned seed = 20260101;
  SCOPED_TRACE(seed);
  std::mt19937 rng(seed);
  bytes pool = random_bytes(rng, (4u << 20) + 64);
  crc32_kern_fn kern = crc32_kern();
  for (size_t n : test_lengths(rng)) {
    size_t off = rng() % 64;
    uint32_t reg = rng() % 3 == 0 ? 0xFFFFFFFFu : uint32_t(rng());
    const unsigned char *p = pool.data() + off;
    ASSERT_EQ(kern(reg, p, n), ref_crc32_reg(reg, p, n)) << "length " << n << " offset " << off;
  }
}

TEST_P(Crc32Kern, DispatcherInRandomPiecesEqualsOnePassOfZlib) {
  std::mt19937 rng(77);
  for (int round = 0; round < 30; round++) {
    size_t n = rng() % (round < 20 ? 5000 : 1500000);
    bytes b = random_bytes(rng, n + 64);
    size_t off = rng() % 64;
    crc32_ctx c;
    crc32_init(&c);
    for (size_t at = 0; at < n;) {
      size_t piece = std::min<size_t>(n - at, rng() % 3 == 0 ? rng() % 40 : rng() % 70000);
      crc32_update(&c, b.data() + off + at, uint32_t(piece));
      at += piece;
    }
    uint32_t r;
    crc32_final(&c, &r);
    ASSERT_EQ(r, uint32_t(crc32(0, b.data() + off, uInt(n)))) << "length " << n;
  }
}

TEST_P(Crc32Kern, MemoryAndFileOperationsGiveZlibsText) {
  std::mt19937 rng(3);
  char tmpl[] = "/tmp/ssinv-kern-XXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  close(fd);
  for (size_t n : {size_t(0), size_t(100), size_t(8192 * 3 + 17), size_t(3u << 20)}) {
    bytes b = random_bytes(rng, n);
    char want[16], out[33];
    snprintf(want, sizeof want, "%08lx", crc32(0, b.data(), uInt(n)));
    EXPECT_STREQ(cksum_mem_simple(0, out, b.data(), uint32_t(n)), want);
    // Closed before it is read: a file open for writing has no sum.
    fd = open(tmpl, O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, b.data(), n, 0), ssize_t(n));
    close(fd);
    EXPECT_STREQ(cksum_file(0, out, tmpl), want) << n;
  }
  unlink(tmpl);
}

INSTANTIATE_TEST_SUITE_P(Kernels, Crc32Kern,
                         ::testing::Values(CKSUM_KERN_CRC32_PORTABLE, CKSUM_KERN_CRC32_PCLMUL,
                                           CKSUM_KERN_CRC32_VPCLMUL, CKSUM_KERN_CRC32_VPCLMUL512),
                         kern_name);

// ---------------------------------------------------------------------------
// MD5 lanes: the contract of the calls

class Md5xKern : public KernTest {};

std::string digest_hex(md5x_ctx *x, int lane) {
  unsigned char d[16];
  md5x_digest(x, lane, d);
  return hex(d, 16);
}

TEST_P(Md5xKern, RunHandsBackHungryThenDoneLanes) {
  md5x_ctx x;
  md5x_init(&x);
  EXPECT_EQ(md5x_idle(&x), (1u << MD5X_LANES) - 1);
  EXPECT_EQ(md5x_run(&x), 0u);  // nothing open, nothing to do
  std::mt19937 rng(9);
  bytes a = random_bytes(rng, 1000), b = random_bytes(rng, 100000);
  md5x_open(&x, 2);
  md5x_open(&x, 5);
  md5x_feed(&x, 2, a.data(), a.size());
  md5x_feed(&x, 5, b.data(), b.size());
  // Lane 2 runs out first and is handed back; lane 5 keeps its bytes.
  EXPECT_EQ(md5x_run(&x), 1u << 2);
  EXPECT_EQ(md5x_idle(&x), ((1u << MD5X_LANES) - 1) & ~(1u << 2 | 1u << 5));
  // Left hungry, lane 2 does not hold lane 5 back.
  EXPECT_EQ(md5x_run(&x), 1u << 2 | 1u << 5);
  md5x_close(&x, 2);
  md5x_close(&x, 5);
  unsigned got = 0;
  for (int i = 0; i < 3 && got != (1u << 2 | 1u << 5); i++) got = md5x_run(&x);
  EXPECT_EQ(got, 1u << 2 | 1u << 5);
  EXPECT_EQ(md5x_done(&x), got);
  EXPECT_EQ(digest_hex(&x, 2), tio::md5_hex(a.data(), a.size()));
  EXPECT_EQ(digest_hex(&x, 5), tio::md5_hex(b.data(), b.size()));
  EXPECT_EQ(md5x_idle(&x), (1u << MD5X_LANES) - 1);
}

TEST_P(Md5xKern, CloseWithBytesPendingAndEmptyMessages) {
  md5x_ctx x;
  md5x_init(&x);
  std::mt19937 rng(10);
  std::vector<bytes> msg;
  for (int l = 0; l < MD5X_LANES; l++) {
    msg.push_back(random_bytes(rng, l == 0 ? 0 : size_t(55 + 4 * l) * (l % 3 + 1)));
    md5x_open(&x, l);
    md5x_feed(&x, l, msg[l].data(), msg[l].size());
    md5x_close(&x, l);
  }
  const unsigned all = (1u << MD5X_LANES) - 1;
  for (int i = 0; i < 4 * MD5X_LANES && md5x_done(&x) != all; i++) md5x_run(&x);
  ASSERT_EQ(md5x_done(&x), all);
  for (int l = 0; l < MD5X_LANES; l++)
    EXPECT_EQ(digest_hex(&x, l), tio::md5_hex(msg[l].data(), msg[l].size())) << l;
}

// ---------------------------------------------------------------------------
// MD5 lanes: many messages, lanes finishing and refilling

/* A caller in the shape of a file scan: each lane takes the next message of
** the queue when free, gets it in pieces of random sizes in a buffer of its
** own, and the buffer is scribbled over as soon as the lane hands it back,
** so a read after that shows as a wrong digest. Some hungry lanes are left
** waiting for a round. Returns the digests in queue order. */
std::vector<std::string> hash_in_lanes(const std::vector<bytes> &msgs, std::mt19937 &rng) {
  struct job {
    int msg = -1;
    size_t pos = 0;
    bool pending = false;
    bool closed = false;
    bytes piece;
  };
  std::vector<std::string> out(msgs.size());
  std::deque<int> queue;
  for (size_t i = 0; i < msgs.size(); i++) queue.push_back(int(i));
  md5x_ctx x;
  md5x_init(&x);
  job jobs[MD5X_LANES];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    EXPECT_LT(std::chrono::steady_clock::now(), deadline);
    if (std::chrono::steady_clock::now() > deadline) break;
    bool busy = false;
    for (int l = 0; l < MD5X_LANES; l++) {
      job &j = jobs[l];
      if (md5x_done(&x) >> l & 1) {
        out[j.msg] = digest_hex(&x, l);
        j = job{};
      }
      if (j.msg < 0) {
        if (queue.empty()) continue;
        j.msg = queue.front();
        queue.pop_front();
        md5x_open(&x, l);
      }
      busy = true;
      if (j.pending || j.closed || rng() % 4 == 0) continue;  // not asked, or left waiting
      const bytes &m = msgs[j.msg];
      if (j.pos == m.size()) {
        md5x_close(&x, l);
        j.closed = true;
        continue;
      }
      size_t left = m.size() - j.pos;
      size_t piece;
      switch (rng() % 4) {
        case 0:
          piece = rng() % 64;
          break;
        case 1:
          piece = 64 * (rng() % 20);
          break;
        case 2:
          piece = rng() % 70000;
          break;
        default:
          piece = left;
          break;
      }
      piece = std::min(piece, left);
      j.piece.assign(m.begin() + long(j.pos), m.begin() + long(j.pos + piece));
      md5x_feed(&x, l, j.piece.data(), piece);
      j.pos += piece;
      j.pending = true;
      if (j.pos == m.size() && rng() % 2 == 0) {
        md5x_close(&x, l);
        j.closed = true;
      }
    }
    if (!busy) break;
    unsigned need = md5x_run(&x);
    for (int l = 0; l < MD5X_LANES; l++) {
      if (!(need >> l & 1) || !jobs[l].pending) continue;
      jobs[l].pending = false;
      std::fill(jobs[l].piece.begin(), jobs[l].piece.end(), 0xA5);
    }
  }
  return out;
}

TEST_P(Md5xKern, ManyMessagesOfVeryDifferentLengthsEqualOpenSSL) {
  unsigned seed = 424242;
  SCOPED_TRACE(seed);
  std::mt19937 rng(seed);
  std::vector<bytes> msgs;
  for (size_t n : test_lengths(rng)) msgs.push_back(random_bytes(rng, n));
  std::shuffle(msgs.begin(), msgs.end(), rng);
  std::vector<std::string> got = hash_in_lanes(msgs, rng);
  for (size_t i = 0; i < msgs.size(); i++)
    ASSERT_EQ(got[i], tio::md5_hex(msgs[i].data(), msgs[i].size())) << "length " << msgs[i].size();
}

// One long message among short ones: most of it runs alone, on the scalar path.
TEST_P(Md5xKern, LoneLongMessageAmongShortOnes) {
  std::mt19937 rng(11);
  std::vector<bytes> msgs;
  msgs.push_back(random_bytes(rng, 3u << 20));
  for (int i = 0; i < 30; i++) msgs.push_back(random_bytes(rng, rng() % 3000));
  std::vector<std::string> got = hash_in_lanes(msgs, rng);
  for (size_t i = 0; i < msgs.size(); i++)
    ASSERT_EQ(got[i], tio::md5_hex(msgs[i].data(), msgs[i].size())) << "message " << i;
}

/* The kernel on its own, every lane subset: words of lanes in the mask are
** the scalar engine's, whatever pointers the other lanes have. */
TEST_P(Md5xKern, KernelMatchesScalarForEveryMask) {
  std::mt19937 rng(12);
  bytes data = random_bytes(rng, MD5X_LANES * 64 * 5 + 64);
  for (unsigned mask = 1; mask < (1u << MD5X_LANES); mask += 1 + rng() % 97) {
    size_t n = 1 + rng() % 5;
    uint32_t st[4][MD5X_LANES], want[4][MD5X_LANES];
    const unsigned char *ptr[MD5X_LANES];
    for (int l = 0; l < MD5X_LANES; l++) {
      ptr[l] = data.data() + 1 + size_t(l) * 64 * 5;  // odd address on purpose
      for (int w = 0; w < 4; w++) st[w][l] = want[w][l] = uint32_t(rng());
    }
    md5x_kern_portable(want, ptr, mask, n);
    md5x_kern()(st, ptr, mask, n);
    for (int l = 0; l < MD5X_LANES; l++)
      for (int w = 0; w < 4; w++)
        if (mask >> l & 1) {
          ASSERT_EQ(st[w][l], want[w][l]) << "mask " << mask << " lane " << l;
        }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Md5xKern,
                         ::testing::Values(CKSUM_KERN_MD5X_PORTABLE, CKSUM_KERN_MD5X_AVX2,
                                           CKSUM_KERN_MD5X_AVX512),
                         kern_name);

}  // namespace
