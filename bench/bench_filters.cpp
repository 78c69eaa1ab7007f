// Cost of the per-entry filters of a walk: the directory filter over a
// handful of exclude patterns and the file filter over a handful of masks,
// with a record prepared as the run prepares it; and the pair filter's
// quadratic cost over include lists of growing length.
#include <benchmark/benchmark.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "software/ssInv/ssfil_int.h"
#include "ssinv/ssconf.h"

namespace {

uint32_t len_of(const char *s) { return (uint32_t)strlen(s); }

// Joins the texts into one heap block, each ended by a NUL, with one more NUL to close the list:
// {"*.so", "lib*"} takes 5 + 5 + 1 = 11 bytes. An empty list still yields one NUL byte, which is
// what the unused filter's list gets below.
char *packed(const std::vector<std::string> &texts) {
  std::string bytes;
  for (const std::string &t : texts) bytes.append(t).push_back('\0');
  bytes.push_back('\0');
  char *p = (char *)malloc(bytes.size());
  memcpy(p, bytes.data(), bytes.size());
  return p;
}

void compile(ssarr_array *slots, char *const *texts, uint32_t n) {
  _ssarr_array_init(slots, n, sizeof(ssinv_comp));
  for (uint32_t i = 0; i < n; i++)
    ssinv_comp_init((ssinv_comp *)slots->tbl[i], texts[i]);
}

// Owns the glob that fg points at, so it must outlive the queries timed against it. Only one may
// exist at a time, since the destructor clears fg whatever it points at.
struct Ctx {
  ssinv_file_glob g;
  Ctx(uint32_t opt, const std::vector<std::string> &edir,
      const std::vector<std::string> &fmsk) {
    ssinv_file_glob_init(&g, 0, opt);
    fg = &g;
    // Enumeration comes first because the later steps rely on its cnt and tbl; compiling comes
    // last, from the texts as widening and validation leave them.
    g.edir.buf = packed(edir);
    _ssarr_array_enum(&g.edir, len_of);
    _ssarr_array_widn(&g.edir, len_of, 2);
    for (uint32_t i = 0; i < g.edir.cnt; i++)
      ssinv_exc_dir_valid(g.edir.tbl[i]);
    g.fmsk.buf = packed(fmsk);
    _ssarr_array_enum(&g.fmsk, len_of);
    compile(&g.fmsk_cmp, g.fmsk.tbl, g.fmsk.cnt);
    compile(&g.edir_cmp, g.edir.tbl, g.edir.cnt);
  }
  ~Ctx() {
    ssinv_file_glob_rstr(&g);
    fg = nullptr;
  }
};

const std::vector<std::string> kExcludes = {
    "/proc", "/sys", "*/tmp", "/dev", "*/.cache", "/var/lib/docker"};
const std::vector<std::string> kMasks = {"*.so", "lib*", "*conf*", "README",
                                         "*.bak"};

void BM_DirQuery(benchmark::State &state) {
  Ctx ctx(0, kExcludes, {});
  const char path[] = "/usr/share/doc/libc6/examples/";
  struct stat st {};
  for (auto _ : state)
    benchmark::DoNotOptimize(ssinv_dir_query(path, sizeof path - 1, &st));
}
BENCHMARK(BM_DirQuery);

void BM_FilQuery(benchmark::State &state) {
  Ctx ctx(SSIO_OPT_EXEC | SSIO_OPT_MASK_INCLUDE, {}, kMasks);
  const char name[] = "python3.11-config";
  struct stat st {};
  // The zeroed record has neither a file type nor execute bits, so both are set for a run with
  // SSIO_OPT_EXEC. The name fits the third mask, "*conf*".
  st.st_mode = S_IFREG | 0755;
  for (auto _ : state)
    benchmark::DoNotOptimize(ssinv_fil_query(name, sizeof name - 1, &st));
}
BENCHMARK(BM_FilQuery);

void BM_PairFilter(benchmark::State &state) {
  std::vector<std::string> dirs;
  // The closing slash keeps any entry from being a prefix of another: without it "/srv/data1"
  // would begin "/srv/data10".
  for (int i = 0; i < state.range(0); i++)
    dirs.push_back("/srv/data" + std::to_string(i) + "/");
  ssarr_array a{};
  a.buf = packed(dirs);
  _ssarr_array_enum(&a, len_of);
  ssarr_index x{};
  for (auto _ : state) {
    // Rebuilt on each pass so that the filter starts from the full list; the timing therefore
    // includes this set-up.
    _ssarr_index_init(
        &x, [](char *e) { return e; }, &a);
    _ssarr_index_fltr(&x, ssinv_path_cmpr);
  }
  _ssarr_index_rstr(&x);
  _ssarr_array_rstr(&a);
}
BENCHMARK(BM_PairFilter)->Arg(8)->Arg(64)->Arg(512);

}  // namespace
