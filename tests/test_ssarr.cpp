// String arrays and indexes: layouts after each operation, the redundancy
// filters, and the exact state each operation leaves when the n-th
// allocation fails.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/sys/sssys.h"
#include "ssinv/ssarr.h"
#include "support/lists_alloc.h"

namespace {

uint32_t len_of(const char *s) { return (uint32_t)strlen(s); }

// A packed buffer taken through the seam, as the configuration reader and
// the list readers hand it over.
char *packed(const std::string &bytes) {
  // The extra byte puts a terminator after the last given byte, whatever the caller packed. The
  // block comes from ss_sys.malloc because the array it is stored in takes it over and releases it
  // later. Most tests call this before opening a lists_alloc::Scope, so the buffer is not part of
  // that Scope's live count.
  char *p = (char *)ss_sys.malloc(bytes.size() + 1);
  memcpy(p, bytes.data(), bytes.size());
  p[bytes.size()] = '\0';
  return p;
}

std::vector<std::string> entries(const ssarr_array &a) {
  std::vector<std::string> v;
  for (uint32_t i = 0; i < a.cnt; i++) v.emplace_back(a.tbl[i]);
  return v;
}

std::vector<std::string> entries(const ssarr_index &x) {
  std::vector<std::string> v;
  for (uint32_t i = 0; i < x.cnt; i++) v.emplace_back(x.tbl[i]);
  return v;
}

// Offsets from buf, unlike the raw pointers in tbl, can be compared across a move of the buffer:
// an entry that was rebased correctly keeps its offset.
std::vector<ptrdiff_t> offsets(const ssarr_array &a) {
  std::vector<ptrdiff_t> v;
  for (uint32_t i = 0; i < a.cnt; i++) v.push_back(a.tbl[i] - a.buf);
  return v;
}

// Everything observable about an array, to compare before and after.
struct Snap {
  char **tbl;
  uint32_t cnt, max;
  char *buf;
  uint32_t siz;
  std::vector<ptrdiff_t> offs;
  std::string bytes;
  // tbl and buf are kept as bare addresses and are only compared, so a Snap may outlive the blocks
  // they name. offs and bytes are real copies; bytes takes siz bytes by length, so zeros between
  // entries are part of the comparison.
  explicit Snap(const ssarr_array &a)
      : tbl(a.tbl),
        cnt(a.cnt),
        max(a.max),
        buf(a.buf),
        siz(a.siz),
        offs(offsets(a)),
        bytes(a.buf ? std::string(a.buf, a.siz) : "") {}
};

void expect_same(const Snap &s, const ssarr_array &a) {
  EXPECT_EQ(s.tbl, a.tbl);
  EXPECT_EQ(s.cnt, a.cnt);
  EXPECT_EQ(s.max, a.max);
  EXPECT_EQ(s.buf, a.buf);
  EXPECT_EQ(s.siz, a.siz);
  EXPECT_EQ(s.offs, offsets(a));
  EXPECT_EQ(s.bytes, a.buf ? std::string(a.buf, a.siz) : "");
  // Wherever a table exists, the slot after the last entry must hold null, even after a failed
  // operation.
  if (a.tbl != nullptr) {
    EXPECT_EQ(nullptr, a.tbl[a.cnt]);
  }
}

void expect_zero(const ssarr_array &a) {
  EXPECT_EQ(nullptr, a.tbl);
  EXPECT_EQ(0u, a.cnt);
  EXPECT_EQ(0u, a.max);
  EXPECT_EQ(nullptr, a.buf);
  EXPECT_EQ(0u, a.siz);
}

// An array of n slots of w bytes holding the letters a, b, c, ...
ssarr_array lettered(uint32_t n, uint32_t w) {
  // Returned by plain struct copy, so the caller becomes the owner of both blocks and must pass
  // the array to _ssarr_array_rstr. The slots have no terminators of their own: lettered(2, 4)
  // holds "abcdefgh" with entries at 0 and 4, and reading tbl[0] as a string runs on into the
  // second slot.
  ssarr_array a;
  _ssarr_array_zero(&a);
  // EXPECT and not ASSERT, because the fatal form can only be used in a function returning void.
  EXPECT_EQ(&a, _ssarr_array_init(&a, n, w));
  for (uint32_t i = 0; i < n * w; i++) a.buf[i] = (char)('a' + i % 26);
  return a;
}

class SsarrArray : public ::testing::Test {
 protected:
  void TearDown() override {
    // A Scope declared in a test body has ended by now, so the blocks are released after the
    // counting stops. This also runs on an array that a test has already restored, which is
    // all-zero and has nothing to release.
    _ssarr_array_rstr(&a);
    lists_alloc::remove();
  }
  ssarr_array a{};
};

// ---- enumeration -----------------------------------------------------

struct EnumCase {
  // Built with an explicit length, since the embedded zeros would otherwise cut the string short.
  // In such literals an entry must not begin with a digit 0 to 7, or the preceding \0 would absorb
  // it as an octal escape.
  std::string bytes;
  std::vector<std::string> want;
  // Bytes taken by the entries and their terminators, without the empty entry that ends the list:
  // "ab\0xy\0\0" is 7 bytes and gives 3 + 3 = 6.
  uint32_t siz;
};

TEST_F(SsarrArray, EnumTable) {
  // The first empty entry ends the walk. In the third case "zz" lies behind one, so only "a" is
  // found and siz is 2, although the buffer holds more.
  const EnumCase cases[] = {
      {std::string("\0", 1), {}, 0},
      {std::string("ab\0xy\0\0", 7), {"ab", "xy"}, 6},
      {std::string("a\0\0zz\0\0", 7), {"a"}, 2},
      {std::string("long entry\0x\0\0", 14), {"long entry", "x"}, 13},
  };
  for (const EnumCase &c : cases) {
    SCOPED_TRACE(c.siz);
    _ssarr_array_zero(&a);
    a.buf = packed(c.bytes);
    ASSERT_EQ(&a, _ssarr_array_enum(&a, len_of));
    EXPECT_EQ(c.want, entries(a));
    EXPECT_EQ(c.want.size(), a.max);
    EXPECT_EQ(c.siz, a.siz);
    EXPECT_EQ(nullptr, a.tbl[a.cnt]);
    for (uint32_t i = 0; i < a.cnt; i++) EXPECT_TRUE(a.tbl[i] >= a.buf && a.tbl[i] < a.buf + a.siz);
    _ssarr_array_rstr(&a);
  }
}

TEST_F(SsarrArray, EnumReplacesTheOldTable) {
  a.buf = packed(std::string("ab\0xy\0\0", 7));
  // Opened after the buffer was packed, so only the tables are counted from here on.
  lists_alloc::Scope alloc;
  ASSERT_EQ(&a, _ssarr_array_enum(&a, len_of));
  char **first = a.tbl;
  ASSERT_EQ(&a, _ssarr_array_enum(&a, len_of));
  EXPECT_FALSE(lists_alloc::is_live(first));
  EXPECT_EQ(1u, lists_alloc::live());
  // Two entries and the closing null make three pointers.
  EXPECT_EQ(3 * sizeof(char *), lists_alloc::size_of(a.tbl));
}

TEST_F(SsarrArray, EnumFailureKeepsTheRecord) {
  a.buf = packed(std::string("ab\0xy\0\0", 7));
  // The first pass enumerates with no table yet, the second with one already in place. The table
  // for the second pass is made before the Scope opens, so it neither uses up the refusal nor
  // shows in the live count.
  for (bool with_table : {false, true}) {
    SCOPED_TRACE(with_table);
    if (with_table) {
      ASSERT_EQ(&a, _ssarr_array_enum(&a, len_of));
    }
    Snap before(a);
    lists_alloc::Scope alloc(1);
    EXPECT_EQ(nullptr, _ssarr_array_enum(&a, len_of));
    EXPECT_EQ(1, lists_alloc::failures());
    expect_same(before, a);
    EXPECT_EQ(0u, lists_alloc::live());
  }
}

// ---- init ------------------------------------------------------------

TEST_F(SsarrArray, InitEmptyCountOnZeroArray) {
  lists_alloc::Scope alloc;
  ASSERT_EQ(&a, _ssarr_array_init(&a, 0, 8));
  EXPECT_EQ(0u, a.cnt);
  EXPECT_EQ(0u, a.max);
  EXPECT_EQ(0u, a.siz);
  EXPECT_EQ(nullptr, a.tbl[0]);
  EXPECT_EQ(sizeof(char *), lists_alloc::size_of(a.tbl));
  EXPECT_EQ(1u, lists_alloc::size_of(a.buf));
}

TEST_F(SsarrArray, InitLaysOutSlots) {
  lists_alloc::Scope alloc;
  // 3 slots of 33 bytes give siz 99; the buffer has one byte more, which siz does not count.
  ASSERT_EQ(&a, _ssarr_array_init(&a, 3, 33));
  EXPECT_EQ((std::vector<ptrdiff_t>{0, 33, 66}), offsets(a));
  EXPECT_EQ(3u, a.cnt);
  EXPECT_EQ(3u, a.max);
  EXPECT_EQ(99u, a.siz);
  EXPECT_EQ(nullptr, a.tbl[3]);
  EXPECT_EQ(4 * sizeof(char *), lists_alloc::size_of(a.tbl));
  EXPECT_EQ(100u, lists_alloc::size_of(a.buf));
  // Fresh slots read as all-zero, so an uncompiled pattern slot is null.
  EXPECT_EQ(std::string(100, '\0'), std::string(a.buf, 100));
}

TEST_F(SsarrArray, InitOnLargeEnoughArrayDoesNotReallocate) {
  a = lettered(4, 8);
  char **tbl = a.tbl;
  char *buf = a.buf;
  lists_alloc::Scope alloc;
  // 2 slots of 4 bytes need 8 bytes and three pointers, which fit in the blocks made for 4 slots
  // of 8. max and siz still drop to the new request, so afterwards they describe the layout and
  // not the size of the blocks.
  ASSERT_EQ(&a, _ssarr_array_init(&a, 2, 4));
  EXPECT_EQ(0, lists_alloc::calls());
  EXPECT_EQ(tbl, a.tbl);
  EXPECT_EQ(buf, a.buf);
  EXPECT_EQ(2u, a.max);
  EXPECT_EQ(2u, a.cnt);
  EXPECT_EQ(8u, a.siz);
  EXPECT_EQ((std::vector<ptrdiff_t>{0, 4}), offsets(a));
  EXPECT_EQ(nullptr, a.tbl[2]);
}

TEST_F(SsarrArray, InitGrowsTableAndBuffer) {
  a = lettered(2, 4);
  // The second argument goes with the tests that need a reallocated block to change its address;
  // without a move, stale entry pointers would go unnoticed.
  lists_alloc::Scope alloc(0, true);
  ASSERT_EQ(&a, _ssarr_array_init(&a, 5, 8));
  EXPECT_EQ(2, lists_alloc::calls());
  EXPECT_EQ((std::vector<ptrdiff_t>{0, 8, 16, 24, 32}), offsets(a));
  EXPECT_EQ(5u, a.max);
  EXPECT_EQ(40u, a.siz);
  EXPECT_EQ(6 * sizeof(char *), lists_alloc::size_of(a.tbl));
  EXPECT_EQ(41u, lists_alloc::size_of(a.buf));
}

// Starting from nothing there is no old content to preserve, so whichever of the two allocations
// is refused, the other block is released too and the record returns to all-zero.
TEST_F(SsarrArray, InitFailureOnZeroArrayLeavesNothing) {
  for (int n = 1; n <= 2; n++) {
    SCOPED_TRACE(n);
    lists_alloc::Scope alloc(n);
    EXPECT_EQ(nullptr, _ssarr_array_init(&a, 3, 8));
    EXPECT_EQ(1, lists_alloc::failures());
    expect_zero(a);
    EXPECT_EQ(0u, lists_alloc::live());
  }
}

// The table is reallocated first, the buffer second; what was reallocated
// stays, with its new figure, and the old entries stay valid.
TEST_F(SsarrArray, InitFailureKeepsReallocatedBlocks) {
  for (int n = 1; n <= 2; n++) {
    SCOPED_TRACE(n);
    a = lettered(2, 4);
    Snap before(a);
    {
      // Two calls are expected for both values of n: when the table is refused, the buffer is
      // still attempted. That is why n == 1 ends with a larger buffer beside the old table.
      lists_alloc::Scope alloc(n, true);
      EXPECT_EQ(nullptr, _ssarr_array_init(&a, 5, 8));
      EXPECT_EQ(1, lists_alloc::failures());
      EXPECT_EQ(2, lists_alloc::calls());
      EXPECT_EQ(before.cnt, a.cnt);
      EXPECT_EQ(before.offs, offsets(a));
      // Compared over the old length, because a.siz may already be 40 while only the first 8 bytes
      // are old content.
      EXPECT_EQ(before.bytes, std::string(a.buf, before.siz));
      EXPECT_EQ(nullptr, a.tbl[a.cnt]);
      if (n == 1) {  // table refused, buffer moved
        EXPECT_EQ(before.tbl, a.tbl);
        EXPECT_EQ(before.max, a.max);
        EXPECT_NE(before.buf, a.buf);
        EXPECT_EQ(40u, a.siz);
        EXPECT_EQ(41u, lists_alloc::size_of(a.buf));
      } else {  // table moved, buffer refused
        EXPECT_NE(before.tbl, a.tbl);
        EXPECT_EQ(5u, a.max);
        EXPECT_EQ(before.buf, a.buf);
        EXPECT_EQ(before.siz, a.siz);
        EXPECT_EQ(6 * sizeof(char *), lists_alloc::size_of(a.tbl));
      }
      // The record is still whole: a retry succeeds.
      ASSERT_EQ(&a, _ssarr_array_init(&a, 5, 8));
      // The Scope is still in force, but only its n-th call is refused and that one is spent, so
      // the retry gets its memory.
      EXPECT_EQ((std::vector<ptrdiff_t>{0, 8, 16, 24, 32}), offsets(a));
    }
    _ssarr_array_rstr(&a);
  }
}

// 4 slots of 4 bytes need the same 16 bytes as 2 slots of 8, so the buffer is large enough and the
// table is the only block requested. Refusing it therefore changes nothing.
TEST_F(SsarrArray, InitFailureOfTableAloneKeepsRecord) {
  a = lettered(2, 8);
  Snap before(a);
  lists_alloc::Scope alloc(1);
  EXPECT_EQ(nullptr, _ssarr_array_init(&a, 4, 4));
  EXPECT_EQ(1, lists_alloc::calls());
  expect_same(before, a);
}

// 0x10000 * 0x10000 is 2 to the power 32, which would wrap to 0 in a uint32_t. The request has to
// be turned down before any allocation, or a tiny buffer would stand behind 65536 slots.
TEST_F(SsarrArray, InitRefusesASizeBeyondThirtyTwoBits) {
  lists_alloc::Scope alloc;
  EXPECT_EQ(nullptr, _ssarr_array_init(&a, 0x10000, 0x10000));
  EXPECT_EQ(0, lists_alloc::calls());
  expect_zero(a);
}

// ---- grow ------------------------------------------------------------

TEST_F(SsarrArray, GrowByNothingOrByZeroWidth) {
  a = lettered(2, 4);
  Snap before(a);
  lists_alloc::Scope alloc;
  EXPECT_EQ(&a, _ssarr_array_grow(&a, 0, 4));
  expect_same(before, a);
  EXPECT_EQ(nullptr, _ssarr_array_grow(&a, 1, 0));
  expect_same(before, a);
  EXPECT_EQ(0, lists_alloc::calls());
}

TEST_F(SsarrArray, GrowZeroArrayByOneKeySlot) {
  lists_alloc::Scope alloc;
  ASSERT_EQ(&a, _ssarr_array_grow(&a, 1, 33));
  EXPECT_EQ(1u, a.cnt);
  EXPECT_EQ(1u, a.max);
  EXPECT_EQ(33u, a.siz);
  EXPECT_EQ(a.buf, a.tbl[0]);
  EXPECT_EQ(nullptr, a.tbl[1]);
  EXPECT_EQ(34u, lists_alloc::size_of(a.buf));
  EXPECT_EQ(2 * sizeof(char *), lists_alloc::size_of(a.tbl));
}

TEST_F(SsarrArray, GrowRebasesMovedEntries) {
  a = lettered(2, 4);
  std::string bytes(a.buf, a.siz);
  lists_alloc::Scope alloc(0, true);
  char *old = a.buf;
  // The new slots start at the old siz: 8, 12 and 16 follow the old 0 and 4, and siz becomes 8 + 3
  // * 4 = 20. The old entries point into the old block, so they must be recomputed when it moves.
  ASSERT_EQ(&a, _ssarr_array_grow(&a, 3, 4));
  EXPECT_NE(old, a.buf);
  EXPECT_EQ((std::vector<ptrdiff_t>{0, 4, 8, 12, 16}), offsets(a));
  EXPECT_EQ(5u, a.cnt);
  EXPECT_EQ(5u, a.max);
  EXPECT_EQ(20u, a.siz);
  EXPECT_EQ(nullptr, a.tbl[5]);
  EXPECT_EQ(bytes, std::string(a.buf, 8));
  EXPECT_EQ(21u, lists_alloc::size_of(a.buf));
}

TEST_F(SsarrArray, GrowRepeatedlyLikeTheHeaderKeys) {
  lists_alloc::Scope alloc(0, true);
  // 33 bytes hold 32 digits and a terminator. The check waits for a second loop so that the early
  // entries are read after all the later moves.
  for (int i = 0; i < 20; i++) {
    ASSERT_EQ(&a, _ssarr_array_grow(&a, 1, 33));
    snprintf(a.tbl[i], 33, "%032d", i);
  }
  for (int i = 0; i < 20; i++) {
    char want[33];
    snprintf(want, sizeof want, "%032d", i);
    EXPECT_STREQ(want, a.tbl[i]);
    EXPECT_EQ(a.buf + 33 * i, a.tbl[i]);
  }
}

// Growing asks for the buffer first and the table second, the reverse of init, and stops at the
// first refusal: one call here, where init makes two.
TEST_F(SsarrArray, GrowFailureOfBufferKeepsRecord) {
  a = lettered(2, 4);
  Snap before(a);
  lists_alloc::Scope alloc(1, true);
  EXPECT_EQ(nullptr, _ssarr_array_grow(&a, 3, 4));
  EXPECT_EQ(1, lists_alloc::calls());
  expect_same(before, a);
}

// The buffer has already grown when the table is refused, so siz is 20 while cnt and max stay at
// 2. The old table must be rebased onto the moved buffer even on this path, because the old block
// is no longer there to point into.
TEST_F(SsarrArray, GrowFailureOfTableKeepsLargerBuffer) {
  a = lettered(2, 4);
  Snap before(a);
  lists_alloc::Scope alloc(2, true);
  EXPECT_EQ(nullptr, _ssarr_array_grow(&a, 3, 4));
  EXPECT_EQ(2, lists_alloc::calls());
  EXPECT_EQ(before.tbl, a.tbl);
  EXPECT_EQ(before.cnt, a.cnt);
  EXPECT_EQ(before.max, a.max);
  EXPECT_NE(before.buf, a.buf);  // moved, and the entries went with it
  EXPECT_EQ(before.offs, offsets(a));
  EXPECT_EQ(20u, a.siz);
  EXPECT_EQ(21u, lists_alloc::size_of(a.buf));
  EXPECT_EQ(before.bytes, std::string(a.buf, before.siz));
  EXPECT_EQ(nullptr, a.tbl[a.cnt]);
  // Reads both slots through the rebased first entry: they are adjacent, so eight bytes from
  // tbl[0] give all the letters.
  EXPECT_STREQ("abcdefgh", std::string(a.tbl[0], 8).c_str());
}

TEST_F(SsarrArray, GrowFailureOnZeroArrayLeavesNothingStale) {
  for (int n = 1; n <= 2; n++) {
    SCOPED_TRACE(n);
    {
      lists_alloc::Scope alloc(n);
      EXPECT_EQ(nullptr, _ssarr_array_grow(&a, 1, 33));
      EXPECT_EQ(0u, a.cnt);
      EXPECT_EQ(nullptr, a.tbl);
      // With n == 1 the buffer is refused and siz stays 0. With n == 2 the buffer of 33 bytes
      // remains without a table, so the restore below has to release a buffer whose tbl is null.
      EXPECT_EQ(n == 1 ? 0u : 33u, a.siz);
      _ssarr_array_rstr(&a);
      EXPECT_EQ(0u, lists_alloc::live());
    }
  }
}

// ---- widen -----------------------------------------------------------

TEST_F(SsarrArray, WidenGivesEachEntrySpareBytes) {
  a.buf = packed(std::string("ab\0xy\0\0", 7));
  ASSERT_EQ(&a, _ssarr_array_enum(&a, len_of));
  lists_alloc::Scope alloc;
  char *old = a.buf;
  // Each entry gets its 2 characters, a terminator and 2 spare bytes, so the second starts at 5
  // and siz is 10. The text "/ab/" written below fills its 5 bytes exactly; one more character
  // would run into the next entry.
  ASSERT_EQ(&a, _ssarr_array_widn(&a, len_of, 2));
  EXPECT_NE(old, a.buf);
  EXPECT_EQ(11u, lists_alloc::size_of(a.buf));
  EXPECT_EQ((std::vector<ptrdiff_t>{0, 5}), offsets(a));
  EXPECT_EQ(10u, a.siz);
  EXPECT_EQ((std::vector<std::string>{"ab", "xy"}), entries(a));
  // The spare bytes hold a normalised entry that grew by two characters.
  strcpy(a.tbl[0], "/ab/");
  strcpy(a.tbl[1], "/xy/");
  EXPECT_EQ((std::vector<std::string>{"/ab/", "/xy/"}), entries(a));
}

// No spare bytes asked for means success without a new buffer, so pointers into the old one stay
// valid.
TEST_F(SsarrArray, WidenByNothing) {
  a.buf = packed(std::string("ab\0\0", 4));
  ASSERT_EQ(&a, _ssarr_array_enum(&a, len_of));
  Snap before(a);
  lists_alloc::Scope alloc;
  EXPECT_EQ(&a, _ssarr_array_widn(&a, len_of, 0));
  EXPECT_EQ(0, lists_alloc::calls());
  expect_same(before, a);
}

TEST_F(SsarrArray, WidenFailureKeepsRecord) {
  a.buf = packed(std::string("ab\0xy\0\0", 7));
  ASSERT_EQ(&a, _ssarr_array_enum(&a, len_of));
  Snap before(a);
  lists_alloc::Scope alloc(1);
  EXPECT_EQ(nullptr, _ssarr_array_widn(&a, len_of, 2));
  expect_same(before, a);
  EXPECT_EQ(0u, lists_alloc::live());
}

// ---- rstr and zero ---------------------------------------------------

TEST_F(SsarrArray, RstrReleasesAndZeroes) {
  lists_alloc::Scope alloc;
  ASSERT_EQ(&a, _ssarr_array_init(&a, 3, 4));
  // One block for the table and one for the buffer.
  EXPECT_EQ(2u, lists_alloc::live());
  _ssarr_array_rstr(&a);
  expect_zero(a);
  EXPECT_EQ(0u, lists_alloc::live());
  _ssarr_array_rstr(&a);  // all-zero again: nothing to release
  expect_zero(a);
  ASSERT_EQ(&a, _ssarr_array_init(&a, 1, 1));  // and reusable
}

// ---- indexes ---------------------------------------------------------

char *keep_all(char *e) { return e; }
// A selector drops an entry by returning null; any other pointer is stored as it is, and may point
// inside the entry. Stepping by one needs a non-empty entry, which holds because enumeration stops
// at the first empty one.
char *skip_x(char *e) { return e[0] == 'x' ? nullptr : e + 1; }

class SsarrIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    a.buf = packed(std::string("a1\0x2\0b3\0\0", 10));
    ASSERT_EQ(&a, _ssarr_array_enum(&a, len_of));
    b.buf = packed(std::string("c4\0d5\0\0", 7));
    ASSERT_EQ(&b, _ssarr_array_enum(&b, len_of));
  }
  void TearDown() override {
    // The index goes first: its entries point into the buffers of a and b, which it does not own.
    _ssarr_index_rstr(&x);
    _ssarr_array_rstr(&a);
    _ssarr_array_rstr(&b);
    lists_alloc::remove();
  }
  ssarr_array a{}, b{};
  ssarr_index x{};
};

TEST_F(SsarrIndex, InitKeepsWhatTheSelectorReturns) {
  lists_alloc::Scope alloc;
  // max counts the entries offered, not those kept: three were offered, so there is room for three
  // pointers and the null, although "x2" is dropped and cnt is 2.
  ASSERT_EQ(&x, _ssarr_index_init(&x, skip_x, &a));
  EXPECT_EQ((std::vector<std::string>{"1", "3"}), entries(x));
  EXPECT_EQ(a.tbl[0] + 1, x.tbl[0]);
  EXPECT_EQ(3u, x.max);
  EXPECT_EQ(nullptr, x.tbl[2]);
  EXPECT_EQ(4 * sizeof(char *), lists_alloc::size_of(x.tbl));
  // Rebuilding over a smaller array reuses the table.
  char **tbl = x.tbl;
  // Two entries fit in the table made for three, so the call count stays at 1 while max drops to
  // 2.
  ASSERT_EQ(&x, _ssarr_index_init(&x, keep_all, &b));
  EXPECT_EQ(tbl, x.tbl);
  EXPECT_EQ(1, lists_alloc::calls());
  EXPECT_EQ((std::vector<std::string>{"c4", "d5"}), entries(x));
  EXPECT_EQ(2u, x.max);
}

TEST_F(SsarrIndex, InitFailureKeepsIndex) {
  {
    lists_alloc::Scope alloc(1);
    EXPECT_EQ(nullptr, _ssarr_index_init(&x, keep_all, &a));
    EXPECT_EQ(nullptr, x.tbl);
    EXPECT_EQ(0u, x.cnt);
    EXPECT_EQ(0u, x.max);
  }
  // b has two entries, so the later attempt with the three of a needs a larger table and reaches
  // the allocator. The table for b is made between the two Scopes and is not subject to either
  // refusal.
  ASSERT_EQ(&x, _ssarr_index_init(&x, keep_all, &b));
  char **tbl = x.tbl;
  lists_alloc::Scope alloc(1);
  EXPECT_EQ(nullptr, _ssarr_index_init(&x, keep_all, &a));
  EXPECT_EQ(tbl, x.tbl);
  EXPECT_EQ((std::vector<std::string>{"c4", "d5"}), entries(x));
  EXPECT_EQ(2u, x.max);
  EXPECT_EQ(nullptr, x.tbl[2]);
}

TEST_F(SsarrIndex, GrowAppends) {
  ASSERT_EQ(&x, _ssarr_index_init(&x, skip_x, &a));
  ASSERT_EQ(&x, _ssarr_index_grow(&x, keep_all, &b));
  EXPECT_EQ((std::vector<std::string>{"1", "3", "c4", "d5"}), entries(x));
  // The new figure is the entries in use plus those offered, 2 + 2 = 4; the slot left over when
  // "x2" was dropped is used first and not added on top.
  EXPECT_EQ(4u, x.max);
  EXPECT_EQ(nullptr, x.tbl[4]);
}

TEST_F(SsarrIndex, GrowFailureKeepsIndex) {
  ASSERT_EQ(&x, _ssarr_index_init(&x, keep_all, &a));
  char **tbl = x.tbl;
  lists_alloc::Scope alloc(1);
  EXPECT_EQ(nullptr, _ssarr_index_grow(&x, keep_all, &b));
  EXPECT_EQ(tbl, x.tbl);
  EXPECT_EQ((std::vector<std::string>{"a1", "x2", "b3"}), entries(x));
  EXPECT_EQ(3u, x.max);
}

// Null is returned here although no allocation was refused: the index has no table and there is
// nothing to put in one. A caller cannot read null as a failure alone without knowing that the
// index had a table.
TEST_F(SsarrIndex, GrowWithNoTableAndNothingToAdd) {
  ssarr_array empty{};
  empty.buf = packed(std::string("\0", 1));
  ASSERT_EQ(&empty, _ssarr_array_enum(&empty, len_of));
  EXPECT_EQ(nullptr, _ssarr_index_grow(&x, keep_all, &empty));
  EXPECT_EQ(nullptr, x.tbl);
  _ssarr_array_rstr(&empty);
}

TEST_F(SsarrIndex, RstrReleasesOnlyTheTable) {
  ASSERT_EQ(&x, _ssarr_index_init(&x, keep_all, &a));
  _ssarr_index_rstr(&x);
  EXPECT_EQ(nullptr, x.tbl);
  EXPECT_EQ(0u, x.cnt);
  EXPECT_EQ(0u, x.max);
  // The entry is still readable through the array, whose buffer the index only pointed into.
  EXPECT_STREQ("a1", a.tbl[0]);
}

// ---- filters ---------------------------------------------------------

// Results by entry text; pairs not listed compare 0. Calls are recorded.
std::map<std::pair<std::string, std::string>, int> g_results;
// Records the text of each pair in call order, so tests can check both which pairs were compared
// and how many.
std::vector<std::pair<std::string, std::string>> g_calls;

// A negative result drops the first argument, a positive one the second, and 0 keeps both. The
// lookup depends on direction: a result listed for E1, E2 is not found for E2, E1.
int table_cmp(const char *p, const char *q) {
  g_calls.emplace_back(p, q);
  auto it = g_results.find({p, q});
  return it == g_results.end() ? 0 : it->second;
}

class SsarrFilter : public ::testing::Test {
 protected:
  // Overwrites a.buf without releasing it, so a test that builds more than once must call TearDown
  // in between. Recorded calls are cleared here but g_results is not; it is emptied in TearDown
  // and set by the test after building.
  void build(const std::string &bytes) {
    a.buf = packed(bytes);
    ASSERT_EQ(&a, _ssarr_array_enum(&a, len_of));
    ASSERT_EQ(&x, _ssarr_index_init(&x, keep_all, &a));
    g_calls.clear();
  }
  void TearDown() override {
    _ssarr_index_rstr(&x);
    _ssarr_array_rstr(&a);
    g_results.clear();
    lists_alloc::remove();
  }
  ssarr_array a{};
  ssarr_index x{};
};

using Filter = ssarr_index *(*)(ssarr_index *, ssarr_cmp_fn);

struct FilterCase {
  const char *what;
  Filter filter;
  std::map<std::pair<std::string, std::string>, int> results;
  std::vector<std::string> want;
  // Expected number of comparisons. Three entries make 3 * 2 / 2 = 3 pairs, but only 2
  // neighbouring ones.
  size_t calls;
};

TEST_F(SsarrFilter, Table) {
  // In the first case E1, E2 drops E1, then E1, E3 drops E3, and E2, E3 is still compared, which
  // makes three calls and leaves E2. In the fourth the listed pair E1, E3 is not adjacent, so its
  // result is never asked for and all three stay.
  const FilterCase cases[] = {
      // E3 goes through E1 although E1 itself is dropped.
      {"pairs, dropped entry still drops",
       _ssarr_index_fltr,
       {{{"E1", "E2"}, -1}, {{"E1", "E3"}, 1}},
       {"E2"},
       3},
      {"pairs, all zero", _ssarr_index_fltr, {}, {"E1", "E2", "E3"}, 3},
      {"pairs, positive drops the second", _ssarr_index_fltr, {{{"E2", "E3"}, 1}}, {"E1", "E2"}, 3},
      {"neighbours, only E1 and E3 differ",
       _ssarr_index_flin,
       {{{"E1", "E3"}, -1}},
       {"E1", "E2", "E3"},
       2},
      {"neighbours, dropped entry still drops",
       _ssarr_index_flin,
       {{{"E1", "E2"}, 1}, {{"E2", "E3"}, 1}},
       {"E1"},
       2},
  };
  for (const FilterCase &c : cases) {
    SCOPED_TRACE(c.what);
    build(std::string("E1\0E2\0E3\0\0", 10));
    g_results = c.results;
    char **tbl = x.tbl;
    ASSERT_EQ(&x, c.filter(&x, table_cmp));
    EXPECT_EQ(c.want, entries(x));
    EXPECT_EQ(c.calls, g_calls.size());
    // Survivors are moved together in the existing table, so its address must not change.
    EXPECT_EQ(tbl, x.tbl);
    EXPECT_EQ(nullptr, x.tbl[x.cnt]);
    // Called by hand so that the next case starts from released, all-zero records; the framework
    // calls it once more at the end, which then finds nothing to release.
    TearDown();
  }
}

TEST_F(SsarrFilter, PairsAreVisitedInOrder) {
  build(std::string("E1\0E2\0E3\0E4\0\0", 13));
  ASSERT_EQ(&x, _ssarr_index_fltr(&x, table_cmp));
  std::vector<std::pair<std::string, std::string>> want = {
      {"E1", "E2"}, {"E1", "E3"}, {"E1", "E4"}, {"E2", "E3"}, {"E2", "E4"}, {"E3", "E4"}};
  // The earlier entry is the first argument in each pair. This matters because the sign of the
  // result selects the entry to drop by its position.
  EXPECT_EQ(want, g_calls);
}

TEST_F(SsarrFilter, EmptyAndSingleIndexes) {
  for (Filter f : {_ssarr_index_fltr, _ssarr_index_flin}) {
    ssarr_index zero{};
    ASSERT_EQ(&zero, f(&zero, table_cmp));  // all-zero: no table to touch
    EXPECT_EQ(0u, zero.cnt);
    EXPECT_EQ(nullptr, zero.tbl);

    build(std::string("\0", 1));
    ASSERT_EQ(&x, f(&x, table_cmp));
    EXPECT_EQ(0u, x.cnt);
    EXPECT_EQ(nullptr, x.tbl[0]);
    TearDown();

    build(std::string("E1\0\0", 4));
    ASSERT_EQ(&x, f(&x, table_cmp));
    EXPECT_EQ((std::vector<std::string>{"E1"}), entries(x));
    EXPECT_TRUE(g_calls.empty());
    TearDown();
  }
}

TEST_F(SsarrFilter, FailureKeepsIndex) {
  for (Filter f : {_ssarr_index_fltr, _ssarr_index_flin}) {
    build(std::string("E1\0E2\0E3\0\0", 10));
    // With either filter these results would drop E1 and E2, so finding all three entries
    // afterwards shows that nothing was applied.
    g_results = {{{"E1", "E2"}, -1}, {{"E2", "E3"}, -1}};
    char **tbl = x.tbl;
    {
      lists_alloc::Scope alloc(1);
      EXPECT_EQ(nullptr, f(&x, table_cmp));
      // The working copy is requested before the first comparison, so a refusal comes before any
      // entry could be dropped.
      EXPECT_TRUE(g_calls.empty());
      EXPECT_EQ(tbl, x.tbl);
      EXPECT_EQ((std::vector<std::string>{"E1", "E2", "E3"}), entries(x));
      EXPECT_EQ(3u, x.max);
      EXPECT_EQ(0u, lists_alloc::live());
    }
    TearDown();
  }
}

TEST_F(SsarrFilter, WorkingCopyIsReleased) {
  build(std::string("E1\0E2\0\0", 7));
  // Opened after the index was built, so the count covers the filters alone: one working copy for
  // each of the two runs, both released on return.
  lists_alloc::Scope alloc;
  ASSERT_EQ(&x, _ssarr_index_fltr(&x, table_cmp));
  ASSERT_EQ(&x, _ssarr_index_flin(&x, table_cmp));
  EXPECT_EQ(2, lists_alloc::calls());
  EXPECT_EQ(0u, lists_alloc::live());
}

}  // namespace
