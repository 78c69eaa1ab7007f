/*
** test_cksum.cpp: tests of the checksum dispatcher and its CRC-32 and MD5
** engines. Published vectors first (RFC 1321, the CRC-32 check value), then
** the engines against zlib and OpenSSL over boundary lengths and random
** pieces, then the dispatcher's memory, file and stream operations, its
** tables, and the failures injected through the ss_sys seam.
*/
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/cksum/cksum_int.h"
#include "common/sys/sssys.h"
#include "ssinv/cksum.h"
#include "support/fileio.h"

namespace {

// These numbers are the first argument of the dispatcher calls. CksumTable tests them as literal 0
// and 1 against the names, so renumbering the algorithms fails there even if these constants are
// changed along with it.
constexpr int kCrc32 = 0;
constexpr int kMd5 = 1;
// The CRC register starts as all ones and is inverted at the end, so a message of no bytes comes
// out as zero, still printed as eight digits.
constexpr char kCrcEmpty[] = "00000000";
constexpr char kMd5Empty[] = "d41d8cd98f00b204e9800998ecf8427e";
// 32 characters and the NUL make 33 bytes, the size of the out buffers it is copied into. A
// failing call must leave it whole, so EXPECT_STREQ against it shows up even a partly written
// result.
constexpr char kUntouched[] = "untouched-output-buffer-33-bytes";

using bytes = std::vector<unsigned char>;

using tio::hex;

std::string ref(int num, const void *data, size_t n) {
  // Any number other than kCrc32 is taken as MD5, so only the two known numbers may be passed.
  return num == kCrc32 ? tio::crc32_hex(data, n) : tio::md5_hex(data, n);
}

std::string ref(int num, const bytes &b) { return ref(num, b.data(), b.size()); }

bytes random_bytes(std::mt19937 &rng, size_t n) {
  bytes b(n);
  for (auto &c : b) c = (unsigned char)rng();
  return b;
}

std::string mem(int num, const void *data, uint32_t n) {
  char out[33];
  // Both sides are pointers: on success the dispatcher returns the caller's own buffer, not a
  // copy. Since out starts uninitialised, callers of this helper must use a known algorithm
  // number.
  EXPECT_EQ(cksum_mem_simple(num, out, data, n), out);
  return out;
}

/* Feeds b to an engine in pieces of the given lengths (then the rest). */
std::string engine_pieces(int num, const bytes &b, const std::vector<size_t> &cuts) {
  char out[33];
  // Offset of the first byte not yet fed. The cuts must add up to no more than b.size(), or the
  // unsigned subtraction for the last piece would wrap round to a huge length.
  size_t at = 0;
  if (num == kCrc32) {
    crc32_ctx c;
    crc32_init(&c);
    // The comma keeps the feed and the advance in one loop body. Zero cuts are allowed and produce
    // an update of length 0, which must leave the sum unchanged.
    for (size_t n : cuts) crc32_update(&c, b.data() + at, uint32_t(n)), at += n;
    crc32_update(&c, b.data() + at, uint32_t(b.size() - at));
    uint32_t r;
    crc32_final(&c, &r);
    EXPECT_EQ(crc32_tostr(out, &r), 8);
  } else {
    md5_ctx c;
    md5_init(&c);
    for (size_t n : cuts) md5_update(&c, b.data() + at, uint32_t(n)), at += n;
    md5_update(&c, b.data() + at, uint32_t(b.size() - at));
    unsigned char r[16];
    md5_final(&c, r);
    EXPECT_EQ(md5_tostr(out, r), 32);
  }
  return out;
}

/* Writes content as the file name in d; its path. */
std::string put(const tio::TempDir &d, const std::string &name, const bytes &content) {
  // Tests reuse a name within one directory, as the RFC 1321 loop does with "v", so the write has
  // to replace earlier content rather than append to it.
  tio::write_file(d / name, std::string(content.begin(), content.end()));
  return d / name;
}

/* Restores the seam table whatever a test did to it. */
class SeamTest : public ::testing::Test {
 protected:
  // TearDown also runs after a failed ASSERT has left the test body early, so a replaced function
  // cannot leak into the next test through the global table.
  void TearDown() override { ss_sys_reset(); }
};

// ---------------------------------------------------------------------------
// Published vectors

struct Vector {
  const char *text;
  const char *md5;
};

const Vector kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"1234567890123456789012345678901234567890"
     "1234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(CksumVectors, Rfc1321Suite) {
  tio::TempDir dir;
  for (const Vector &v : kRfc1321) {
    SCOPED_TRACE(v.text);
    // strlen leaves out the terminating NUL, which is not part of the published messages.
    uint32_t n = uint32_t(strlen(v.text));
    EXPECT_EQ(mem(kMd5, v.text, n), v.md5);
    bytes b(v.text, v.text + n);
    char out[33];
    // The same message goes through the file path as well, so the memory and file routes are both
    // held to the published digest.
    EXPECT_STREQ(cksum_file(kMd5, out, put(dir, "v", b).c_str()), v.md5);
  }
}

TEST(CksumVectors, Crc32CheckValue) { EXPECT_EQ(mem(kCrc32, "123456789", 9), "cbf43926"); }

TEST(CksumVectors, EmptyMessage) {
  EXPECT_EQ(mem(kCrc32, "", 0), kCrcEmpty);
  EXPECT_EQ(mem(kMd5, "", 0), kMd5Empty);
  // With length 0 the pointer must not matter: null has to give the same sum as a valid pointer to
  // an empty string.
  EXPECT_EQ(mem(kCrc32, nullptr, 0), kCrcEmpty);
  EXPECT_EQ(mem(kMd5, nullptr, 0), kMd5Empty);
}

// ---------------------------------------------------------------------------
// Engines

TEST(Crc32Engine, TableIsTheStandardOne) {
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t want = n;
    // Rebuilds the table entry bit by bit: shift right, and fold in the polynomial whenever a 1
    // drops out. For n = 128, seven shifts bring the bit down to 1 and the eighth drops it, so the
    // entry is 0xEDB88320 itself.
    for (int k = 0; k < 8; k++) want = (want & 1) ? 0xEDB88320u ^ (want >> 1) : want >> 1;
    unsigned char byte = (unsigned char)n;
    crc32_ctx c{0};  // register 0: the update leaves exactly table[n]
    crc32_update_bytewise(&c, &byte, 1);
    EXPECT_EQ(c.crc, want) << n;
    // Back to register 0, because the bytewise call has just left the table entry in it; the
    // normal update must then reach the same value from the same start.
    c.crc = 0;
    crc32_update(&c, &byte, 1);
    EXPECT_EQ(c.crc, want) << n;
  }
}

TEST(Crc32Engine, SlicedUpdateEqualsBytewiseAtEveryOffsetAndLength) {
  std::mt19937 rng(1);
  bytes b = random_bytes(rng, 400);
  // The register is set directly instead of through crc32_init, so the two updates are also
  // compared when they continue from an arbitrary earlier state.
  for (uint32_t start : {0u, 0xFFFFFFFFu, 0x12345678u}) {
    for (size_t off = 0; off < 16; off++) {
      // Lengths 0 to 70 are all tried, then steps of 37 (107, 144 and so on) while the range stays
      // within the 400 bytes. Together with sixteen offsets this varies alignment, leading bytes
      // and tail length.
      for (uint32_t len = 0; off + len <= b.size(); len += (len < 70 ? 1 : 37)) {
        crc32_ctx fast{start}, slow{start};
        crc32_update(&fast, b.data() + off, len);
        crc32_update_bytewise(&slow, b.data() + off, len);
        ASSERT_EQ(fast.crc, slow.crc) << "off " << off << " len " << len;
      }
    }
  }
}

TEST(Crc32Engine, TextKeepsLeadingZeros) {
  for (uint32_t v : {0u, 1u, 0xABCu, 0x0FFFFFFFu, 0xFFFFFFFFu, 0x80000000u}) {
    char out[16];
    char want[16];
    // The filler holds no NUL, so the string comparison below succeeds only if crc32_tostr writes
    // its own terminator. For 0xABC the expected text is "00000abc".
    memset(out, 'x', sizeof out);
    snprintf(want, sizeof want, "%08lx", (unsigned long)v);
    EXPECT_EQ(crc32_tostr(out, &v), 8);
    EXPECT_STREQ(out, want);
  }
}

TEST(Crc32Engine, FinalLeavesTheContextUsable) {
  crc32_ctx c;
  crc32_init(&c);
  crc32_update(&c, (const unsigned char *)"12345", 5);
  uint32_t mid;
  // Final must not change the register. If it stored the inverted value back, the update with
  // "6789" would continue from the wrong state and miss the check value of "123456789".
  crc32_final(&c, &mid);
  EXPECT_EQ(mid, uint32_t(crc32(0, (const Bytef *)"12345", 5)));
  crc32_update(&c, (const unsigned char *)"6789", 4);
  uint32_t all;
  crc32_final(&c, &all);
  EXPECT_EQ(all, 0xCBF43926u);
  // A new init has to drop the nine bytes already counted; finishing at once then gives the sum of
  // an empty message.
  crc32_init(&c);
  crc32_final(&c, &all);
  EXPECT_EQ(all, 0u);
}

TEST(Md5Engine, TextIsThirtyTwoLowerCaseDigits) {
  unsigned char r[16];
  // Gives 0x00, 0x1b, 0x2c and so on up to 0x09 for i = 15, where 265 wraps. Apart from the first
  // byte the two hex digits always differ, so swapped digits are noticed, and 0x00 and 0x09 check
  // the leading zero.
  for (int i = 0; i < 16; i++) r[i] = (unsigned char)(i * 17 + (i == 0 ? 0 : 10));
  char out[40];
  memset(out, 'x', sizeof out);
  EXPECT_EQ(md5_tostr(out, r), 32);
  EXPECT_EQ(std::string(out), hex(r, 16));
}

TEST(Md5Engine, BitCountCarriesIntoHighWord) {
  md5_ctx c;
  md5_init(&c);
  c.count[0] = 0xFFFFFFF8u;  // 2^32 bits minus one byte already counted
  unsigned char byte = 'a';
  // One more byte adds 8 bits: 0xFFFFFFF8 + 8 is 2^32, so the low word becomes 0 and the carry
  // must appear in count[1].
  md5_update(&c, &byte, 1);
  EXPECT_EQ(c.count[0], 0u);
  EXPECT_EQ(c.count[1], 1u);
}

// A single feed of 2^29 bytes or more overflows 8 * length in 32 bits; the
// high word must get the bits shifted out. Zero pages keep it cheap in memory.
TEST(Md5Engine, FeedOfHalfAGigabyteCountsAllBits) {
  // 2^29 + 3 bytes are 2^32 + 24 bits, hence the low word 24 and the high word 1 expected below.
  // The length itself still fits the uint32_t parameter.
  const size_t n = (size_t(1) << 29) + 3;
  void *p = mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  md5_ctx c;
  md5_init(&c);
  md5_update(&c, static_cast<const unsigned char *>(p), uint32_t(n));
  // The counters are read before md5_final, so they show what the single update did and nothing
  // that the padding may add.
  EXPECT_EQ(c.count[0], 24u);
  EXPECT_EQ(c.count[1], 1u);
  unsigned char r[16];
  md5_final(&c, r);
  EXPECT_EQ(hex(r, 16), tio::md5_hex(p, n));
  munmap(p, n);
}

TEST(Md5Engine, TransformOfThePaddedEmptyMessage) {
  uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  // This is the whole padded block for no input: the 0x80 marker, then zeros up to and including
  // the 8-byte bit length, which is 0. The initialiser zeroes the bytes it does not name.
  unsigned char block[64] = {0x80};
  md5_transform(state, block);
  unsigned char digest[16];
  // MD5 writes its state words with the low byte first: digest byte 5 is state[1] >> 8. Taking the
  // bytes in the other order would give another text from the same state.
  for (int i = 0; i < 16; i++) digest[i] = (unsigned char)(state[i / 4] >> (8 * (i % 4)));
  EXPECT_EQ(hex(digest, 16), kMd5Empty);
}

class EngineTest : public ::testing::TestWithParam<int> {};

// Around the padding boundaries: one or two final blocks.
TEST_P(EngineTest, BoundaryLengthsInAnySplit) {
  std::mt19937 rng(55);
  // The marker byte and the 8-byte length need nine bytes after the data. With 55 bytes they just
  // fill one block (55 + 1 + 8 = 64), with 56 they need a second; 119 and 120 repeat this one
  // block later.
  for (size_t n : {55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129}) {
    SCOPED_TRACE(n);
    bytes b = random_bytes(rng, n);
    std::string want = ref(GetParam(), b);
    EXPECT_EQ(engine_pieces(GetParam(), b, {}), want);
    // Single bytes make the MD5 engine collect its blocks from partial input. The cuts use up all
    // of b, so the last update in engine_pieces has length 0.
    EXPECT_EQ(engine_pieces(GetParam(), b, std::vector<size_t>(n, 1)), want);
    // Pieces of whole blocks, then the remainder. Below 64 bytes there are no cuts and this is the
    // same as the undivided feed.
    EXPECT_EQ(engine_pieces(GetParam(), b, std::vector<size_t>(n / 64, 64)), want);
    EXPECT_EQ(mem(GetParam(), b.data(), uint32_t(n)), want);
  }
}

TEST_P(EngineTest, RandomDataInRandomPieces) {
  // A fixed seed makes a failing round repeatable, and the trace prints it with the failure.
  unsigned seed = 20240611;
  SCOPED_TRACE(seed);
  std::mt19937 rng(seed);
  for (int round = 0; round < 200; round++) {
    // The first 150 rounds stay below 600 bytes, where block edges are met often; the last 50
    // reach up to 69999 bytes.
    size_t n = rng() % (round < 150 ? 600 : 70000);
    bytes b = random_bytes(rng, n);
    std::vector<size_t> cuts;
    for (size_t left = n; left > 0;) {
      // About one piece in five is forced empty. Otherwise the modulus left + 1 lets a piece take
      // all that is left but not more: with left = 1 it is 0 or 1. So the subtraction cannot wrap
      // and the cuts add up to n.
      size_t piece = rng() % 5 == 0 ? 0 : rng() % std::min<size_t>(left + 1, 300);
      cuts.push_back(piece);
      left -= piece;
    }
    ASSERT_EQ(engine_pieces(GetParam(), b, cuts), ref(GetParam(), b)) << "length " << n;
  }
}

// The test names come from cksum_name, so they have to stay unique and made of letters and digits,
// as googletest requires.
INSTANTIATE_TEST_SUITE_P(Algorithms, EngineTest, ::testing::Values(kCrc32, kMd5),
                         [](const auto &info) { return std::string(cksum_name(info.param)); });

// ---------------------------------------------------------------------------
// Dispatcher: memory

TEST(CksumMem, PairsAreOneMessage) {
  char out[33];
  for (int num : {kCrc32, kMd5}) {
    // After the count come that many pointer and length pairs, hashed as if joined: "ab" and "c"
    // must equal "abc". The casts keep each length a uint32_t whatever the literal's own type.
    EXPECT_STREQ(cksum_mem(num, out, 2, "ab", uint32_t(2), "c", uint32_t(1)),
                 mem(num, "abc", 3).c_str());
    EXPECT_STREQ(cksum_mem(num, out, 0), num == kMd5 ? kMd5Empty : kCrcEmpty);
    EXPECT_STREQ(cksum_mem(num, out, 1, (const void *)nullptr, uint32_t(0)),
                 num == kMd5 ? kMd5Empty : kCrcEmpty);
    // Pairs of length 0 at the start and the end must add nothing, even when their pointer refers
    // to real text, as "x" does here.
    EXPECT_STREQ(cksum_mem(num, out, 3, "x", uint32_t(0), "abc", uint32_t(3), "", uint32_t(0)),
                 mem(num, "abc", 3).c_str());
  }
}

TEST(CksumMem, ManyRandomPairsEqualSimple) {
  std::mt19937 rng(7);
  bytes b = random_bytes(rng, 5000);
  for (int num : {kCrc32, kMd5}) {
    for (int round = 0; round < 50; round++) {
      uint32_t l[4];
      uint32_t at = 0;
      // Each length is below 1200, so four of them come to at most 4796 and stay inside the 5000
      // bytes. The slices follow one another, which is why a single reference over the first at
      // bytes is enough.
      for (auto &x : l) at += (x = rng() % 1200);
      char out[33];
      const unsigned char *p = b.data();
      ASSERT_STREQ(cksum_mem(num, out, 4, p, l[0], p + l[0], l[1], p + l[0] + l[1], l[2],
                             p + l[0] + l[1] + l[2], l[3]),
                   ref(num, p, at).c_str());
    }
  }
}

TEST(CksumMem, CountAboveTheLimitIsRejected) {
  char out[33];
  memcpy(out, kUntouched, sizeof out);
  // No pairs follow the count, so it has to be refused before any pair is fetched; otherwise the
  // call would read arguments that were not passed.
  EXPECT_EQ(cksum_mem(kMd5, out, 65536u), nullptr);
  EXPECT_EQ(cksum_mem(kCrc32, out, 0xFFFFFFFFu), nullptr);
  EXPECT_STREQ(out, kUntouched);
}

TEST(CksumMem, ResultFillsExactlyRsizePlusNul) {
  for (int num : {kCrc32, kMd5}) {
    char out[40];
    memset(out, '#', sizeof out);
    cksum_mem_simple(num, out, "abc", 3);
    EXPECT_EQ(strlen(out), cksum_rsize(num));
    // strlen has placed the NUL at index rsize, so this is the first byte beyond the result:
    // out[9] for CRC-32 and out[33] for MD5, both inside the 40 bytes.
    EXPECT_EQ(out[cksum_rsize(num) + 1], '#');
  }
}

// ---------------------------------------------------------------------------
// Dispatcher: tables and numbers

TEST(CksumTable, NamesNumbersAndSizes) {
  EXPECT_EQ(cksum_num("CRC32"), 0);
  EXPECT_EQ(cksum_num("MD5"), 1);
  // A name matches only as a whole and in its exact case: lower case, a trailing space and a mere
  // prefix are all unknown.
  for (const char *bad : {"md5", "crc32", "", "MD5 ", "MD", "SHA1"})
    EXPECT_EQ(cksum_num(bad), -1) << bad;
  EXPECT_EQ(cksum_num(nullptr), -1);
  EXPECT_STREQ(cksum_name(0), "CRC32");
  EXPECT_STREQ(cksum_name(1), "MD5");
  EXPECT_EQ(cksum_rsize(0), 8);
  EXPECT_EQ(cksum_rsize(1), 32);
  // The sizes leave out the NUL, as 8 and 32 show, so a buffer made from this maximum needs one
  // byte more.
  EXPECT_EQ(cksum_rsize_max(), 64);
  for (int num : {0, 1}) EXPECT_EQ(cksum_num(cksum_name(num)), num);
}

TEST(CksumTable, UnknownNumbersFailWithoutTouchingOutput) {
  tio::TempDir dir;
  std::string path = put(dir, "f", bytes{1, 2, 3});
  FILE *fp = fopen(path.c_str(), "rb");
  ASSERT_NE(fp, nullptr);
  // -1 is also what cksum_num returns for an unknown name, so a failed lookup passed straight on
  // ends in a null result here.
  for (int num : {-1, 3, 1000}) {
    char out[33];
    memcpy(out, kUntouched, sizeof out);
    EXPECT_EQ(cksum_mem_simple(num, out, "a", 1), nullptr);
    EXPECT_EQ(cksum_mem(num, out, 1, "a", uint32_t(1)), nullptr);
    EXPECT_EQ(cksum_file(num, out, path.c_str()), nullptr);
    EXPECT_EQ(cksum_file_quick(num, out, path.c_str(), 10), nullptr);
    EXPECT_EQ(cksum_filep(num, out, fp), nullptr);
    EXPECT_EQ(cksum_filep_quick(num, out, fp, 10), nullptr);
    EXPECT_STREQ(out, kUntouched);
    EXPECT_EQ(cksum_rsize(num), 0);
    EXPECT_EQ(cksum_name(num), nullptr);
  }
  // All the stream calls above were refused before reading, so the caller's position has not
  // moved.
  EXPECT_EQ(ftell(fp), 0);
  fclose(fp);
}

// ---------------------------------------------------------------------------
// Dispatcher: files and streams

class CksumFile : public SeamTest {
 protected:
  tio::TempDir dir;
  std::mt19937 rng{99};
};

TEST_F(CksumFile, WholeFilesAndPrefixesMatchReferences) {
  // The limits lie on and next to multiples of 1024 and 8192, where an off-by-one in a buffered
  // loop would show, and the last is the largest a uint32_t can hold.
  const std::vector<uint32_t> limits = {0,    1,    1023,  1024,  8191,
                                        8192, 8193, 16384, 65535, 0xFFFFFFFFu};
  for (size_t size : {0, 1, 1024, 8191, 8192, 8193, 16385, 100000}) {
    bytes b = random_bytes(rng, size);
    std::string path = put(dir, tio::numbered("f", size), b);
    for (int num : {kCrc32, kMd5}) {
      SCOPED_TRACE(testing::Message() << "size " << size << " num " << num);
      char out[33];
      EXPECT_STREQ(cksum_file(num, out, path.c_str()), ref(num, b).c_str());
      std::vector<uint32_t> lim = limits;
      // Adds the limits around the file's own end. For an empty file size - 1 would wrap, so 0 is
      // used instead.
      lim.insert(lim.end(), {uint32_t(size), uint32_t(size + 1), uint32_t(size ? size - 1 : 0)});
      for (uint32_t limit : lim) {
        // A limit beyond the end is no error: the sum is then that of the whole file.
        std::string want = ref(num, b.data(), std::min<size_t>(limit, size));
        EXPECT_STREQ(cksum_file_quick(num, out, path.c_str(), limit), want.c_str()) << limit;
      }
    }
  }
}

TEST_F(CksumFile, MissingFile) {
  std::string path = dir.path() + "/missing";
  for (int num : {kCrc32, kMd5}) {
    char out[33];
    memcpy(out, kUntouched, sizeof out);
    EXPECT_EQ(cksum_file(num, out, path.c_str()), nullptr);
    // Limit 0 needs no bytes, yet the file must still be opened: a missing file gives null, while
    // an existing one gives the empty sum.
    EXPECT_EQ(cksum_file_quick(num, out, path.c_str(), 0), nullptr);
    EXPECT_EQ(cksum_file_quick(num, out, path.c_str(), 1024), nullptr);
    EXPECT_STREQ(out, kUntouched);
  }
}

TEST_F(CksumFile, LimitZeroOnAnExistingFileIsTheEmptyMessage) {
  std::string path = put(dir, "f", random_bytes(rng, 100));
  char out[33];
  EXPECT_STREQ(cksum_file_quick(kCrc32, out, path.c_str(), 0), kCrcEmpty);
  EXPECT_STREQ(cksum_file_quick(kMd5, out, path.c_str(), 0), kMd5Empty);
}

// Reading a directory fails with EISDIR after a successful open.
TEST_F(CksumFile, DirectoryIsAReadError) {
  char out[33];
  memcpy(out, kUntouched, sizeof out);
  EXPECT_EQ(cksum_file(kMd5, out, dir.path().c_str()), nullptr);
  EXPECT_EQ(cksum_file_quick(kCrc32, out, dir.path().c_str(), 1024), nullptr);
  EXPECT_STREQ(out, kUntouched);
}

TEST_F(CksumFile, FilepTwiceWithoutRewindGivesTheEmptyMessage) {
  bytes b = random_bytes(rng, 20000);
  std::string path = put(dir, "f", b);
  for (int num : {kCrc32, kMd5}) {
    FILE *fp = fopen(path.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    char out[33];
    EXPECT_STREQ(cksum_filep(num, out, fp), ref(num, b).c_str());
    EXPECT_EQ(ftell(fp), 20000);
    // The first call left the stream at its end, so nothing remains to be read. Reaching the end
    // must not count as an error, and the function does not rewind on the caller's behalf.
    EXPECT_STREQ(cksum_filep(num, out, fp), num == kMd5 ? kMd5Empty : kCrcEmpty);
    rewind(fp);
    EXPECT_STREQ(cksum_filep(num, out, fp), ref(num, b).c_str());
    fclose(fp);
  }
}

TEST_F(CksumFile, StreamsStartAtTheirPositionAndStopAfterTheLimit) {
  bytes b = random_bytes(rng, 30000);
  std::string path = put(dir, "f", b);
  FILE *fp = fopen(path.c_str(), "rb");
  ASSERT_NE(fp, nullptr);
  char out[33];
  ASSERT_EQ(fseek(fp, 100, SEEK_SET), 0);
  // 8193 is one byte more than 8192, and the position afterwards must be exactly 100 + 8193 =
  // 8293. Reading ahead of the limit would make the later call, which continues from there, miss
  // bytes.
  EXPECT_STREQ(cksum_filep_quick(kMd5, out, fp, 8193), tio::md5_hex(b.data() + 100, 8193).c_str());
  EXPECT_EQ(ftell(fp), 100 + 8193);
  EXPECT_STREQ(cksum_filep_quick(kCrc32, out, fp, 0), kCrcEmpty);
  EXPECT_EQ(ftell(fp), 100 + 8193);
  // Continues at 8293 after the call with limit 0 moved nothing, and takes the remaining 21707
  // bytes.
  EXPECT_STREQ(cksum_filep(kCrc32, out, fp), tio::crc32_hex(b.data() + 8293, 30000 - 8293).c_str());
  rewind(fp);
  EXPECT_STREQ(cksum_filep_quick(kCrc32, out, fp, 1024), tio::crc32_hex(b.data(), 1024).c_str());
  fclose(fp);
}

TEST_F(CksumFile, NullStream) {
  char out[33];
  memcpy(out, kUntouched, sizeof out);
  EXPECT_EQ(cksum_filep(kMd5, out, nullptr), nullptr);
  EXPECT_EQ(cksum_filep_quick(kCrc32, out, nullptr, 10), nullptr);
  EXPECT_STREQ(out, kUntouched);
}

// A stream open for writing only fails its first read, with no seam at all.
TEST_F(CksumFile, WriteOnlyStreamIsAReadError) {
  FILE *fp = fopen((dir.path() + "/w").c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  char out[33];
  memcpy(out, kUntouched, sizeof out);
  EXPECT_EQ(cksum_filep(kMd5, out, fp), nullptr);
  EXPECT_EQ(cksum_filep_quick(kCrc32, out, fp, 100), nullptr);
  EXPECT_STREQ(out, kUntouched);
  fclose(fp);
}

TEST_F(CksumFile, ErrorIndicatorAlreadySetGivesNull) {
  std::string path = put(dir, "f", random_bytes(rng, 100));
  FILE *fp = fopen(path.c_str(), "rb");
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(fputc('x', fp), EOF);  // a read-only stream: sets the error indicator
  ASSERT_TRUE(ferror(fp));
  char out[33];
  memcpy(out, kUntouched, sizeof out);
  // The 100 bytes themselves could still be read; the error left by the earlier fputc is enough to
  // refuse a sum.
  EXPECT_EQ(cksum_filep(kCrc32, out, fp), nullptr);
  EXPECT_EQ(cksum_filep_quick(kMd5, out, fp, 10), nullptr);
  EXPECT_STREQ(out, kUntouched);
  fclose(fp);
}

// ---------------------------------------------------------------------------
// Dispatcher: what reaches the system, through the seam

struct Calls {
  std::vector<size_t> reads;  // bytes asked of read (a named file) or fread
  std::vector<int> open_flags;
  int opens = 0;
  // Counts both descriptors closed with close and streams closed with fclose, so a test can check
  // for one close without knowing which way the file was opened.
  int closes = 0;
  int fail_read = -1;            // index of the read that fails, -1 for none
  int short_read = -1;           // index of a read that gives half of what is asked
  std::function<void()> after_first;  // run after a named file's first read
};
// Global because the seam holds plain function pointers, which cannot carry state of their own.
// Assigning Calls{} clears the counters and also the failure settings, so those must be set after
// it.
Calls calls;

size_t counting_fread(void *buf, size_t size, size_t n, FILE *fp) {
  EXPECT_EQ(size, 1u);
  // Taken before the push, so indexes start at 0. Clearing reads starts the numbering again, and a
  // stored fail_read or short_read then applies to the next call.
  int index = int(calls.reads.size());
  calls.reads.push_back(n);
  if (index == calls.fail_read) {
    // A return of 0 alone would look like the end of the file; the error indicator is what tells
    // the two apart.
    fputc('x', fp);  // the stream is read-only, so this sets its error indicator
    return 0;
  }
  // Forwards to the default table, because ss_sys.fread points to this very function and would
  // call it without end.
  return ss_sys_default.fread(buf, size, n, fp);
}
ssize_t counting_read(int fd, void *buf, size_t n) {
  int index = int(calls.reads.size());
  calls.reads.push_back(n);
  if (index == calls.fail_read) {
    errno = EIO;
    return -1;
  }
  // Asks the system for half rather than shortening the answer afterwards, so the descriptor's
  // offset agrees with the count returned.
  ssize_t got = ss_sys_default.read(fd, buf, index == calls.short_read ? n / 2 : n);
  // The change happens after the bytes were fetched but before the reader gets them, which puts it
  // between the first and the second read.
  if (index == 0 && calls.after_first) calls.after_first();
  return got;
}
int counting_open(const char *path, int flags, mode_t mode) {
  calls.opens++;
  calls.open_flags.push_back(flags);
  return ss_sys_default.open(path, flags, mode);
}
int counting_close(int fd) {
  calls.closes++;
  return ss_sys_default.close(fd);
}
int fclose_counted(FILE *fp) {
  calls.closes++;
  return ss_sys_default.fclose(fp);
}
/* Leases refused as a file system without them refuses them. */
int no_leases(int, int, void *) {
  errno = EINVAL;
  return -1;
}

class CksumSeam : public SeamTest {
 protected:
  void SetUp() override {
    // Drops counts and injected failures left by the previous test, since calls outlives the
    // fixture.
    calls = Calls{};
    ss_sys.fread = counting_fread;
    ss_sys.read = counting_read;
    ss_sys.open = counting_open;
    ss_sys.close = counting_close;
    ss_sys.fclose = fclose_counted;
    // 25076 bytes: three full pieces of 8192 and a partial one, so a stream read in such pieces
    // has a third read that can fail.
    content = random_bytes(rng, 3 * 8192 + 500);
    path = put(dir, "f", content);
  }
  tio::TempDir dir;
  std::mt19937 rng{5};
  bytes content;
  std::string path;
};

TEST_F(CksumSeam, FilesAreOpenedReadOnlyAndClosedOnce) {
  char out[33];
  ASSERT_NE(cksum_file(kMd5, out, path.c_str()), nullptr);
  ASSERT_NE(cksum_file_quick(kCrc32, out, path.c_str(), 1024), nullptr);
  EXPECT_EQ(calls.opens, 2);
  EXPECT_EQ(calls.closes, 2);
  for (int f : calls.open_flags) {
    EXPECT_EQ(f & O_ACCMODE, O_RDONLY);
    // Close-on-exec may be set or not, but any other flag beyond read-only access fails the test.
    EXPECT_EQ(f & ~O_CLOEXEC, O_RDONLY);
  }
}

// A regular file: 1 MiB reads, never past the size it had when opened.
TEST_F(CksumSeam, WholeReadsAskForMebibytesUpToTheSize) {
  char out[33];
  ASSERT_NE(cksum_file(kCrc32, out, path.c_str()), nullptr);
  // One request for exactly 25076 bytes and no second one to look for the end: the size taken at
  // opening decides when to stop.
  EXPECT_EQ(calls.reads, (std::vector<size_t>{content.size()}));
  calls.reads.clear();
  // 2.5 MiB, so the last of the three requests is cut to the 2^19 bytes that are left.
  bytes big = random_bytes(rng, (5 << 20) / 2);
  std::string bigpath = put(dir, "big", big);
  ASSERT_STREQ(cksum_file(kMd5, out, bigpath.c_str()), ref(kMd5, big).c_str());
  EXPECT_EQ(calls.reads, (std::vector<size_t>{1 << 20, 1 << 20, 1 << 19}));
}

TEST_F(CksumSeam, PrefixReadsAskForWhatIsLeft) {
  char out[33];
  ASSERT_STREQ(cksum_file_quick(kMd5, out, path.c_str(), 8193),
               tio::md5_hex(content.data(), 8193).c_str());
  EXPECT_EQ(calls.reads, (std::vector<size_t>{8193}));
  calls.reads.clear();
  // A short read does not end the loop.
  calls.short_read = 0;
  // The limit of 25176 is above the size, so the first request is for 25076 bytes. It gets 12538,
  // and the second asks for the 12538 still missing.
  ASSERT_STREQ(cksum_file_quick(kMd5, out, path.c_str(), 3 * 8192 + 600),
               tio::md5_hex(content.data(), content.size()).c_str());
  EXPECT_EQ(calls.reads, (std::vector<size_t>{content.size(), content.size() - content.size() / 2}));
  calls = Calls{};
  ASSERT_STREQ(cksum_file_quick(kMd5, out, path.c_str(), 0), kMd5Empty);
  EXPECT_TRUE(calls.reads.empty());
}

// Read without a lease, a file that grows, shrinks or is rewritten in place
// while it is read has no sum; one left alone has its sum.
TEST_F(CksumSeam, FileChangedWhileReadWithoutLeaseHasNoSum) {
  ss_sys.fcntl = no_leases;
  // A local copy for the lambdas to capture by value; path is a member and could only be reached
  // through this.
  const std::string p = path;
  struct Case {
    const char *what;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"grows",
       [p] {
         FILE *f = fopen(p.c_str(), "ab");
         ASSERT_NE(f, nullptr);
         fputs("more", f);
         fclose(f);
       }},
      {"shrinks", [p] { ASSERT_EQ(truncate(p.c_str(), 100), 0); }},
      {"rewritten",
       [p] {
         // Leaves the access time alone and moves the modification time. The size stays the same,
         // so the timestamp is the only sign of this change.
         struct timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
         ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), later, 0), 0);
       }},
  };
  char out[33];
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Restores the full content, because the case before it has altered the file.
    tio::write_file(path, std::string(content.begin(), content.end()));
    // The unchanged file must have a sum even with leases refused, so the null below is due to the
    // change and not to the missing lease.
    ASSERT_STREQ(cksum_file(kCrc32, out, path.c_str()), ref(kCrc32, content).c_str());
    memcpy(out, kUntouched, sizeof out);
    calls = Calls{};
    calls.short_read = 0;  // so that a second read follows the change
    calls.after_first = c.change;
    EXPECT_EQ(cksum_file(kCrc32, out, path.c_str()), nullptr);
    EXPECT_STREQ(out, kUntouched);
  }
}

// Not a regular file: read to its end, whatever its size says.
TEST_F(CksumSeam, PipeIsReadToItsEnd) {
  bytes b = random_bytes(rng, 3 << 20);
  std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO blocks until the other end is opened too, so the writer needs its own thread.
  // It uses the system calls directly, which keeps it out of the counters that the reader updates.
  std::thread w([&] {
    int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    // A pipe holds far less than 3 MiB, so a write may take only part of what is offered and the
    // rest has to be sent again.
    for (size_t at = 0; at < b.size();) {
      ssize_t n = ::write(fd, b.data() + at, b.size() - at);
      if (n <= 0) break;
      at += size_t(n);
    }
    ::close(fd);
  });
  char out[33];
  // EXPECT and not ASSERT: returning before the join would destroy a running std::thread, which
  // ends the whole program.
  EXPECT_STREQ(cksum_file(kMd5, out, fifo.c_str()), ref(kMd5, b).c_str());
  w.join();
  for (size_t n : calls.reads) EXPECT_EQ(n, size_t(1) << 20);
}

// A pseudo file states size 0 yet has content: it is read to its end, as
// before the size bound; a truly empty file still gives the empty sum.
TEST_F(CksumSeam, FileOfSizeZeroIsReadToItsEnd) {
  // The expected text is read through a separate route, so the test does not depend on what the
  // running kernel reports.
  std::ifstream in("/proc/version", std::ios::binary);
  std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(want.empty());
  char out[33];
  EXPECT_STREQ(cksum_file(kMd5, out, "/proc/version"), tio::md5_hex(want).c_str());
  std::string empty = put(dir, "empty", bytes{});
  EXPECT_STREQ(cksum_file(kMd5, out, empty.c_str()), tio::md5_hex(std::string()).c_str());
}

// A read error on the first or a later read: null, output untouched, the
// named file closed, the caller's stream left open with its error set.
TEST_F(CksumSeam, ReadErrorLeavesOutputUntouched) {
  // 5 MiB need several reads of 1 MiB, so that index 2 is reached; the 4 MiB limit used below
  // leaves enough reads for it as well.
  bytes big = random_bytes(rng, 5 << 20);
  std::string bigpath = put(dir, "big", big);
  for (int fail : {0, 2}) {
    for (int num : {kCrc32, kMd5}) {
      SCOPED_TRACE(testing::Message() << "read " << fail << " num " << num);
      char out[33];
      memcpy(out, kUntouched, sizeof out);
      calls = Calls{};
      calls.fail_read = fail;
      EXPECT_EQ(cksum_file(num, out, bigpath.c_str()), nullptr);
      EXPECT_EQ(calls.closes, 1);
      calls = Calls{};
      calls.fail_read = fail;
      EXPECT_EQ(cksum_file_quick(num, out, bigpath.c_str(), 4 << 20), nullptr);
      EXPECT_EQ(calls.closes, 1);
      for (bool quick : {false, true}) {
        // Opened through the default table so that the counters see only what the checksum
        // functions do.
        FILE *fp = ss_sys_default.fopen(path.c_str(), "rb");
        ASSERT_NE(fp, nullptr);
        calls = Calls{};
        calls.fail_read = fail;
        EXPECT_EQ(quick ? cksum_filep_quick(num, out, fp, 0xFFFFFFFFu) : cksum_filep(num, out, fp),
                  nullptr);
        EXPECT_EQ(calls.closes, 0);
        EXPECT_TRUE(ferror(fp));
        // Streams are read 8192 bytes at a time: when the third read fails, two have succeeded and
        // the position is 16384; when the first fails it is 0.
        EXPECT_EQ(ftell(fp), long(fail) * 8192);
        ss_sys_default.fclose(fp);
      }
      EXPECT_STREQ(out, kUntouched);
    }
  }
}

// The read buffer comes from the heap: none to be had, no sum.
TEST_F(CksumSeam, NoMemoryForTheBufferIsNoSum) {
  ss_sys.malloc = [](size_t) -> void * { return nullptr; };
  char out[33];
  memcpy(out, kUntouched, sizeof out);
  EXPECT_EQ(cksum_file(kMd5, out, path.c_str()), nullptr);
  EXPECT_STREQ(out, kUntouched);
  // The file was already open when the buffer was refused, so this failure path has to close it
  // too.
  EXPECT_EQ(calls.closes, 1);
}

// One pass for several sums gives what separate passes with rewinds give.
TEST(CksumMulti, SamePassResultsAsSeparatePasses) {
  std::mt19937 rng(7);
  for (size_t size : {0u, 1u, 1023u, 1024u, 1025u, 8192u, 8193u, 20000u}) {
    std::string data(size, '\0');
    for (char &c : data) c = static_cast<char>(rng());
    FILE *fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(fwrite(data.data(), 1, data.size(), fp), data.size());
    char want_q[9], want_c[9], want_m[33];
    // tmpfile opens for update, and C requires a flush or repositioning between writing and
    // reading. The rewind provides that as well as the return to the start.
    rewind(fp);
    ASSERT_NE(cksum_filep_quick(0, want_q, fp, 1024), nullptr);
    rewind(fp);
    ASSERT_NE(cksum_filep(0, want_c, fp), nullptr);
    rewind(fp);
    ASSERT_NE(cksum_filep(1, want_m, fp), nullptr);
    // Bit 1 asks for the CRC-32 of the first 1024 bytes, bit 2 for that of the whole stream, bit 4
    // for the MD5; a null pointer leaves a sum out. Mask 5, for example, wants the prefix and the
    // MD5. The seven masks cover each non-empty choice.
    for (int mask = 1; mask < 8; mask++) {
      SCOPED_TRACE("size " + std::to_string(size) + " mask " + std::to_string(mask));
      rewind(fp);
      // The buffers start as empty strings, so a sum that was not requested can be compared with
      // "".
      char q[9] = "", c[9] = "", m[33] = "";
      int done = cksum_filep_multi(fp, 1024, (mask & 1) ? q : nullptr, (mask & 2) ? c : nullptr,
                                   (mask & 4) ? m : nullptr);
      // The return value has the same bits as the request, one for each sum delivered, so a caller
      // can tell which outputs hold a result.
      EXPECT_EQ(done, mask);
      EXPECT_STREQ(q, (mask & 1) ? want_q : "");
      EXPECT_STREQ(c, (mask & 2) ? want_c : "");
      EXPECT_STREQ(m, (mask & 4) ? want_m : "");
    }
    fclose(fp);
  }
}

}  // namespace
