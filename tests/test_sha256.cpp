/*
** test_sha256.cpp: tests of the SHA-256 engines: the single-stream engine
** under each of its kernels and the multi-message lanes under each of
** theirs, every kernel forced through the dispatch table's seam (skipped
** with a message where this CPU lacks it) and checked against OpenSSL.
** First the NIST vectors, then random data of random lengths, alignments
** and splits, then the dispatcher's SHA-256 number, then the lanes: their
** calls' contract, many messages of unequal lengths through lanes that end
** early and refill, and the kernels against the scalar one.
*/
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "common/cksum/cksum_int.h"
#include "common/cksum/cksum_kern.h"
#include "common/cksum/sha256x.h"
#include "ssinv/cksum.h"
#include "support/fileio.h"

namespace {

constexpr int kSha256 = 2;

using bytes = std::vector<unsigned char>;
using tio::hex;

bytes random_bytes(std::mt19937 &rng, size_t n) {
  bytes b(n);
  for (auto &c : b) c = (unsigned char)rng();
  return b;
}

/* What the test's log says when a kernel is skipped. */
const char *feature(cksum_kern_id id) {
  switch (id) {
    case CKSUM_KERN_SHA256_SHANI:
    case CKSUM_KERN_SHA256X_SHANI:
      return "SHA-NI";
    case CKSUM_KERN_SHA256X_AVX2:
      return "AVX2";
    case CKSUM_KERN_SHA256_BMI2:
      return "BMI2";
    case CKSUM_KERN_SHA256X_AVX512:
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

/* The engine fed b in pieces of the given lengths, then the rest. */
std::string engine_pieces(const unsigned char *p, size_t n, const std::vector<size_t> &cuts) {
  sha256_ctx c;
  sha256_init(&c);
  size_t at = 0;
  for (size_t k : cuts) sha256_update(&c, p + at, uint32_t(k)), at += k;
  sha256_update(&c, p + at, uint32_t(n - at));
  unsigned char r[32];
  sha256_final(&c, r);
  char out[65];
  EXPECT_EQ(sha256_tostr(out, r), 64);
  return out;
}

std::string engine_whole(const void *p, size_t n) {
  return engine_pieces(static_cast<const unsigned char *>(p), n, {});
}

/* Lengths around the padding (one or two final blocks) and block
** boundaries, then random ones up to a few MiB; the largest few keep the
** suite's time down. */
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
// The table's choice

/* Without forcing, each family takes the last row this CPU runs: SHA-NI
** for one stream, and for the lanes SHA-NI's interleaved pairs, then
** AVX-512, then AVX2. */
TEST(Sha256Table, ResetPicksTheFastestThisCpuRuns) {
  cksum_kern_reset();
  cksum_kern_id one = CKSUM_KERN_SHA256_PORTABLE;
  for (cksum_kern_id id : {CKSUM_KERN_SHA256_BMI2, CKSUM_KERN_SHA256_SHANI})
    if (cksum_kern_have(id)) one = id;
  cksum_kern_id lanes = CKSUM_KERN_SHA256X_PORTABLE;
  for (cksum_kern_id id :
       {CKSUM_KERN_SHA256X_AVX2, CKSUM_KERN_SHA256X_AVX512, CKSUM_KERN_SHA256X_SHANI})
    if (cksum_kern_have(id)) lanes = id;
  EXPECT_EQ(cksum_kern_used(CKSUM_KERN_SHA256_PORTABLE), one);
  EXPECT_EQ(cksum_kern_used(CKSUM_KERN_SHA256X_PORTABLE), lanes);
  printf("  one stream: %s, lanes: %s\n", cksum_kern_name(one), cksum_kern_name(lanes));
  // Forcing the lanes leaves the single stream's choice alone.
  ASSERT_TRUE(cksum_kern_force(CKSUM_KERN_SHA256X_PORTABLE));
  EXPECT_EQ(cksum_kern_used(CKSUM_KERN_SHA256_PORTABLE), one);
  EXPECT_EQ(sha256x_kern(), sha256x_kern_portable);
  cksum_kern_reset();
}

// ---------------------------------------------------------------------------
// The single-stream engine, under each kernel

class Sha256Kern : public KernTest {};

struct Vector {
  std::string text;
  const char *digest;
};

// FIPS 180-4's examples and NIST's long message.
const Vector kNist[] = {
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmno"
     "pqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST_P(Sha256Kern, NistVectors) {
  for (const Vector &v : kNist) {
    SCOPED_TRACE(v.text.size());
    EXPECT_EQ(engine_whole(v.text.data(), v.text.size()), v.digest);
    char out[65];
    EXPECT_STREQ(cksum_mem_simple(kSha256, out, v.text.data(), uint32_t(v.text.size())), v.digest);
  }
  // The million in pieces of 1000, NIST's own way of feeding it.
  const std::string &m = kNist[4].text;
  std::vector<size_t> cuts(999, 1000);
  EXPECT_EQ(engine_pieces(reinterpret_cast<const unsigned char *>(m.data()), m.size(), cuts),
            kNist[4].digest);
}

TEST_P(Sha256Kern, BoundaryLengthsInAnySplit) {
  std::mt19937 rng(56);
  for (size_t n : {55, 56, 57, 63, 64, 65, 119, 120, 121, 127, 128, 129, 191, 192, 193}) {
    SCOPED_TRACE(n);
    bytes b = random_bytes(rng, n);
    std::string want = tio::sha256_hex(b.data(), n);
    EXPECT_EQ(engine_pieces(b.data(), n, {}), want);
    EXPECT_EQ(engine_pieces(b.data(), n, std::vector<size_t>(n, 1)), want);
    EXPECT_EQ(engine_pieces(b.data(), n, std::vector<size_t>(n / 64, 64)), want);
    EXPECT_EQ(engine_pieces(b.data(), n, {n / 2, 0, n / 4}), want);
  }
}

TEST_P(Sha256Kern, AnyLengthAlignmentAndSplitEqualsOpenSSL) {
  unsigned seed = 20270103;
  SCOPED_TRACE(seed);
  std::mt19937 rng(seed);
  bytes pool = random_bytes(rng, (4u << 20) + 64);
  for (size_t n : test_lengths(rng)) {
    const unsigned char *p = pool.data() + rng() % 64;
    std::string want = tio::sha256_hex(p, n);
    ASSERT_EQ(engine_pieces(p, n, {}), want) << "length " << n;
    std::vector<size_t> cuts;
    for (size_t left = n; left > 0 && cuts.size() < 200;) {
      size_t piece = std::min<size_t>(left, rng() % 3 == 0 ? rng() % 130 : rng() % 70000);
      cuts.push_back(piece);
      left -= piece;
    }
    ASSERT_EQ(engine_pieces(p, n, cuts), want) << "length " << n << " in " << cuts.size();
  }
}

TEST_P(Sha256Kern, FinalLeavesTheContextUsable) {
  std::mt19937 rng(57);
  bytes b = random_bytes(rng, 300);
  sha256_ctx c;
  sha256_init(&c);
  sha256_update(&c, b.data(), 100);
  unsigned char r[32];
  sha256_final(&c, r);
  EXPECT_EQ(hex(r, 32), tio::sha256_hex(b.data(), 100));
  sha256_update(&c, b.data() + 100, 200);
  sha256_final(&c, r);
  EXPECT_EQ(hex(r, 32), tio::sha256_hex(b.data(), 300));
}

// The kernel on its own from random chaining words: the portable kernel's.
TEST_P(Sha256Kern, KernelFromAnyStateMatchesPortable) {
  std::mt19937 rng(58);
  bytes data = random_bytes(rng, 64 * 40 + 1);
  for (int round = 0; round < 200; round++) {
    uint32_t st[8], want[8];
    for (int w = 0; w < 8; w++) st[w] = want[w] = uint32_t(rng());
    size_t n = rng() % 40;
    const unsigned char *p = data.data() + (round & 1);
    sha256_kern_portable(want, p, n);
    sha256_kern()(st, p, n);
    for (int w = 0; w < 8; w++) ASSERT_EQ(st[w], want[w]) << "blocks " << n << " word " << w;
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Sha256Kern,
                         ::testing::Values(CKSUM_KERN_SHA256_PORTABLE, CKSUM_KERN_SHA256_BMI2,
                                           CKSUM_KERN_SHA256_SHANI),
                         kern_name);

// ---------------------------------------------------------------------------
// The dispatcher's SHA-256

TEST(Sha256Dispatch, NumberNameAndSize) {
  EXPECT_EQ(cksum_num("SHA256"), kSha256);
  EXPECT_STREQ(cksum_name(kSha256), "SHA256");
  EXPECT_EQ(cksum_rsize(kSha256), 64);
  EXPECT_EQ(cksum_rsize_max(), 64);
  for (const char *bad : {"sha256", "SHA-256", "SHA2", "SHA256 "}) EXPECT_EQ(cksum_num(bad), -1);
  // The numbers before it keep their meaning.
  EXPECT_EQ(cksum_num("CRC32"), 0);
  EXPECT_EQ(cksum_num("MD5"), 1);
}

TEST(Sha256Dispatch, TextFillsExactlySixtyFiveBytes) {
  char out[80];
  memset(out, '#', sizeof out);
  ASSERT_EQ(cksum_mem_simple(kSha256, out, "abc", 3), out);
  EXPECT_STREQ(out, kNist[0].digest);
  EXPECT_EQ(out[65], '#');
}

TEST(Sha256Dispatch, MemoryPairsFilesAndStreamsEqualOpenSSL) {
  std::mt19937 rng(59);
  tio::TempDir dir;
  for (size_t n : {size_t(0), size_t(55), size_t(64), size_t(8192 * 3 + 17), size_t(3u << 20)}) {
    SCOPED_TRACE(n);
    bytes b = random_bytes(rng, n);
    std::string want = tio::sha256_hex(b.data(), n);
    char out[65];
    uint32_t half = uint32_t(n / 2);
    EXPECT_STREQ(cksum_mem(kSha256, out, 2, b.data(), half, b.data() + half, uint32_t(n - half)),
                 want.c_str());
    std::string path = dir / tio::numbered("f", long(n));
    tio::write_file(path, std::string(b.begin(), b.end()));
    EXPECT_STREQ(cksum_file(kSha256, out, path.c_str()), want.c_str());
    uint32_t limit = uint32_t(n / 3);
    EXPECT_STREQ(cksum_file_quick(kSha256, out, path.c_str(), limit),
                 tio::sha256_hex(b.data(), limit).c_str());
    FILE *fp = fopen(path.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    EXPECT_STREQ(cksum_filep(kSha256, out, fp), want.c_str());
    fclose(fp);
  }
}

// ---------------------------------------------------------------------------
// Lanes: the contract of the calls

class Sha256xKern : public KernTest {};

std::string digest_hex(sha256x_ctx *x, int lane) {
  unsigned char d[32];
  sha256x_digest(x, lane, d);
  return hex(d, 32);
}

TEST_P(Sha256xKern, RunHandsBackHungryThenDoneLanes) {
  sha256x_ctx x;
  sha256x_init(&x);
  const unsigned all = (1u << SHA256X_LANES) - 1;
  EXPECT_EQ(sha256x_idle(&x), all);
  EXPECT_EQ(sha256x_run(&x), 0u);  // nothing open, nothing to do
  std::mt19937 rng(9);
  bytes a = random_bytes(rng, 1000), b = random_bytes(rng, 100000);
  sha256x_open(&x, 2);
  sha256x_open(&x, 13);
  sha256x_feed(&x, 2, a.data(), a.size());
  sha256x_feed(&x, 13, b.data(), b.size());
  // Lane 2 runs out first and is handed back; lane 13 keeps its bytes.
  EXPECT_EQ(sha256x_run(&x), 1u << 2);
  EXPECT_EQ(sha256x_idle(&x), all & ~(1u << 2 | 1u << 13));
  // Left hungry, lane 2 does not hold lane 13 back.
  EXPECT_EQ(sha256x_run(&x), 1u << 2 | 1u << 13);
  sha256x_close(&x, 2);
  sha256x_close(&x, 13);
  sha256x_close(&x, 13);  // a second close is nothing
  unsigned got = 0;
  for (int i = 0; i < 3 && got != (1u << 2 | 1u << 13); i++) got = sha256x_run(&x);
  EXPECT_EQ(got, 1u << 2 | 1u << 13);
  EXPECT_EQ(sha256x_done(&x), got);
  EXPECT_EQ(digest_hex(&x, 2), tio::sha256_hex(a.data(), a.size()));
  EXPECT_EQ(digest_hex(&x, 13), tio::sha256_hex(b.data(), b.size()));
  EXPECT_EQ(sha256x_idle(&x), all);
}

// Every lane a different length around the padding, one of them empty.
TEST_P(Sha256xKern, CloseWithBytesPendingAndEmptyMessages) {
  sha256x_ctx x;
  sha256x_init(&x);
  std::mt19937 rng(10);
  const size_t len[SHA256X_LANES] = {0,   1,   55,  56,  57,  63,  64,   65,
                                     119, 120, 121, 127, 128, 129, 1000, 4096};
  std::vector<bytes> msg;
  for (int l = 0; l < SHA256X_LANES; l++) {
    msg.push_back(random_bytes(rng, len[l]));
    sha256x_open(&x, l);
    sha256x_feed(&x, l, msg[l].data(), msg[l].size());
    sha256x_close(&x, l);
  }
  const unsigned all = (1u << SHA256X_LANES) - 1;
  for (int i = 0; i < 4 * SHA256X_LANES && sha256x_done(&x) != all; i++) sha256x_run(&x);
  ASSERT_EQ(sha256x_done(&x), all);
  for (int l = 0; l < SHA256X_LANES; l++)
    EXPECT_EQ(digest_hex(&x, l), tio::sha256_hex(msg[l].data(), msg[l].size())) << len[l];
}

// ---------------------------------------------------------------------------
// Lanes: many messages, lanes ending early and refilling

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
  sha256x_ctx x;
  sha256x_init(&x);
  job jobs[SHA256X_LANES];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    EXPECT_LT(std::chrono::steady_clock::now(), deadline);
    if (std::chrono::steady_clock::now() > deadline) break;
    bool busy = false;
    for (int l = 0; l < SHA256X_LANES; l++) {
      job &j = jobs[l];
      if (sha256x_done(&x) >> l & 1) {
        out[j.msg] = digest_hex(&x, l);
        j = job{};
      }
      if (j.msg < 0) {
        if (queue.empty()) continue;
        j.msg = queue.front();
        queue.pop_front();
        sha256x_open(&x, l);
      }
      busy = true;
      if (j.pending || j.closed || rng() % 4 == 0) continue;  // not asked, or left waiting
      const bytes &m = msgs[j.msg];
      if (j.pos == m.size()) {
        sha256x_close(&x, l);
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
      sha256x_feed(&x, l, j.piece.data(), piece);
      j.pos += piece;
      j.pending = true;
      if (j.pos == m.size() && rng() % 2 == 0) {
        sha256x_close(&x, l);
        j.closed = true;
      }
    }
    if (!busy) break;
    unsigned need = sha256x_run(&x);
    for (int l = 0; l < SHA256X_LANES; l++) {
      if (!(need >> l & 1) || !jobs[l].pending) continue;
      jobs[l].pending = false;
      std::fill(jobs[l].piece.begin(), jobs[l].piece.end(), 0xA5);
    }
  }
  return out;
}

TEST_P(Sha256xKern, ManyMessagesOfUnequalLengthsEqualOpenSSL) {
  unsigned seed = 515151;
  SCOPED_TRACE(seed);
  std::mt19937 rng(seed);
  std::vector<bytes> msgs;
  for (size_t n : test_lengths(rng)) msgs.push_back(random_bytes(rng, n));
  std::shuffle(msgs.begin(), msgs.end(), rng);
  std::vector<std::string> got = hash_in_lanes(msgs, rng);
  for (size_t i = 0; i < msgs.size(); i++)
    ASSERT_EQ(got[i], tio::sha256_hex(msgs[i].data(), msgs[i].size()))
        << "length " << msgs[i].size();
}

// One long message among short ones: most of it runs alone, on one stream.
TEST_P(Sha256xKern, LoneLongMessageAmongShortOnes) {
  std::mt19937 rng(11);
  std::vector<bytes> msgs;
  msgs.push_back(random_bytes(rng, 3u << 20));
  for (int i = 0; i < 30; i++) msgs.push_back(random_bytes(rng, rng() % 3000));
  std::vector<std::string> got = hash_in_lanes(msgs, rng);
  for (size_t i = 0; i < msgs.size(); i++)
    ASSERT_EQ(got[i], tio::sha256_hex(msgs[i].data(), msgs[i].size())) << "message " << i;
}

/* The kernel on its own, lane subsets of every size: words of lanes in the
** mask are the scalar kernel's, whatever pointers the other lanes have. */
TEST_P(Sha256xKern, KernelMatchesScalarForEveryMask) {
  std::mt19937 rng(12);
  bytes data = random_bytes(rng, SHA256X_LANES * 64 * 5 + 64);
  for (unsigned mask = 1; mask < (1u << SHA256X_LANES); mask += 1 + rng() % 97) {
    size_t n = 1 + rng() % 5;
    alignas(64) uint32_t st[8][SHA256X_LANES], want[8][SHA256X_LANES];
    const unsigned char *ptr[SHA256X_LANES];
    for (int l = 0; l < SHA256X_LANES; l++) {
      ptr[l] = data.data() + 1 + size_t(l) * 64 * 5;  // odd address on purpose
      for (int w = 0; w < 8; w++) st[w][l] = want[w][l] = uint32_t(rng());
    }
    sha256x_kern_portable(want, ptr, mask, n);
    sha256x_kern()(st, ptr, mask, n);
    for (int l = 0; l < SHA256X_LANES; l++)
      for (int w = 0; w < 8; w++)
        if (mask >> l & 1) {
          ASSERT_EQ(st[w][l], want[w][l]) << "mask " << mask << " lane " << l;
        }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Sha256xKern,
                         ::testing::Values(CKSUM_KERN_SHA256X_PORTABLE, CKSUM_KERN_SHA256X_AVX2,
                                           CKSUM_KERN_SHA256X_AVX512, CKSUM_KERN_SHA256X_SHANI),
                         kern_name);

}  // namespace
