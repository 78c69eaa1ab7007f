// The file scan's context record: its set-up, its teardown in every state
// a run can leave it in, and the whole preparation under refused
// allocations, with nothing left behind.
#include <gtest/gtest.h>
#include <string.h>

#include "common/sys/sssys.h"
#include "software/ssInv/ssfil_int.h"
#include "support/lists_alloc.h"
#include "support/lists_ctx.h"

namespace {

bool all_zero(const ssarr_array &a) {
  return a.tbl == nullptr && a.cnt == 0 && a.max == 0 && a.buf == nullptr && a.siz == 0;
}
bool all_zero(const ssarr_index &x) { return x.tbl == nullptr && x.cnt == 0 && x.max == 0; }

void expect_empty(const ssinv_file_glob &g) {
  for (const ssarr_array *a : {&g.idir, &g.edir, &g.fmsk, &g.edir_cmp, &g.fmsk_cmp, &g.fnam,
                               &g.skey, &g.hkey, &g.sflg, &g.dlst})
    EXPECT_TRUE(all_zero(*a));
  EXPECT_TRUE(all_zero(g.idir_ndx));
  EXPECT_TRUE(all_zero(g.edir_ndx));
}

TEST(FileGlob, SetUp) {
  ssinv_file_glob g;
  memset(static_cast<void *>(&g), 0xA5, sizeof g);  // as a fresh stack record may hold
  EXPECT_EQ(0, ssinv_file_glob_init(&g, 0x45, 0x07));
  EXPECT_EQ(0x45u, g.dat);
  EXPECT_EQ(0x07u, g.opt);
  EXPECT_EQ(2u, g.version);
  EXPECT_EQ(0u, g.dlen);
  EXPECT_EQ(0u, g.dcur);
  expect_empty(g);
}

TEST(FileGlob, TeardownAfterSetUpReleasesNothing) {
  lists_alloc::Scope alloc;
  ssinv_file_glob g;
  ssinv_file_glob_init(&g, 0, 0);
  EXPECT_EQ(0, ssinv_file_glob_rstr(&g));
  EXPECT_EQ(0, lists_alloc::calls());
  expect_empty(g);
}

// Slots made but never compiled hold null texts.
TEST(FileGlob, TeardownOfUncompiledSlots) {
  lists_alloc::Scope alloc;
  ssinv_file_glob g;
  ssinv_file_glob_init(&g, 0, 0);
  ASSERT_NE(nullptr, _ssarr_array_init(&g.fmsk_cmp, 3, sizeof(ssinv_comp)));
  ASSERT_NE(nullptr, _ssarr_array_init(&g.edir_cmp, 2, sizeof(ssinv_comp)));
  ASSERT_NE(nullptr, ssinv_comp_init((ssinv_comp *)g.fmsk_cmp.tbl[0], "*.so"));
  EXPECT_EQ(0, ssinv_file_glob_rstr(&g));
  EXPECT_EQ(0u, lists_alloc::live());
  expect_empty(g);
}

TEST(FileGlob, SecondTeardownIsHarmless) {
  lists_alloc::Scope alloc;
  {
    ListsCtx ctx(0x45, 0x04, {"/usr", "/opt"}, {"*/tmp", "/usr/lib"}, {"*.so", "lib*"});
    ASSERT_TRUE(ctx.ok);
    EXPECT_EQ(&ctx.g, fg);
    EXPECT_GT(lists_alloc::live(), 0u);
    EXPECT_EQ(0, ssinv_file_glob_rstr(&ctx.g));
    EXPECT_EQ(0u, lists_alloc::live());
    expect_empty(ctx.g);
  }  // the destructor tears down once more
  EXPECT_EQ(0u, lists_alloc::live());
}

// Every allocation of the preparation refused in turn: the build stops,
// and the teardown releases whatever had been built.
TEST(FileGlob, EveryRefusedAllocationLeavesNothing) {
  int total;
  {
    lists_alloc::Scope alloc;
    ListsCtx ctx(0x45, 0x04, {"/usr", "/usr/lib", "/opt"}, {"*/tmp", "/usr/lib", "/var"},
                 {"*.so", "lib*", "README"});
    ASSERT_TRUE(ctx.ok);
    total = lists_alloc::calls();
  }
  ASSERT_GT(total, 10);
  for (int n = 1; n <= total; n++) {
    SCOPED_TRACE(n);
    lists_alloc::Scope alloc(n);
    {
      ListsCtx ctx(0x45, 0x04, {"/usr", "/usr/lib", "/opt"}, {"*/tmp", "/usr/lib", "/var"},
                   {"*.so", "lib*", "README"});
      EXPECT_EQ(1, lists_alloc::failures());
    }
    EXPECT_EQ(0u, lists_alloc::live());
  }
}

}  // namespace
