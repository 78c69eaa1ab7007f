// bench_natv.cpp: the native scan against the bare package query it is
// built on. Both run the same rpm command line over whatever database rpm
// finds (bench/natv.sh points HOME at a private one of 500 packages): the
// first through ssinv_natv_scan with the package report in a temporary
// folder, the second by reading the pipe and throwing the text away.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <benchmark/benchmark.h>

#include "software/ssInv/ssio_int.h"
#include "ssinv/scan.h"
#include "ssinv/ssio.h"
#include "ssinv/xmlelem.h"

namespace {

const char kQuery[] =
    "rpm -qa --qf ' %{NAME}\\t %{SUMMARY}\\t %{VENDOR}\\t "
    "%{VERSION}-%{RELEASE}\\n\\n'";

void BM_RpmQuery(benchmark::State &state) {
  size_t bytes = 0;
  for (auto _ : state) {
    FILE *p = popen(kQuery, "r");
    if (p == nullptr) {
      state.SkipWithError("popen failed");
      return;
    }
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) bytes += n;
    if (pclose(p) != 0) state.SkipWithError("rpm failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_NativeScan(benchmark::State &state) {
  char dir[] = "/tmp/bench-natv-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  std::string report = std::string(dir) + "/orvrscan.mif";
  char n_name[] = "Name", n_value[] = "Value", scan[] = "Native Scan",
       out[] = "Native Out";
  XmlElemAttrsList list;
  auto *e1 = new XmlElemAttrs;
  e1->addAttr(new attr{n_name, scan});
  list.addXmlElemAttrs(e1);
  auto *e2 = new XmlElemAttrs;
  e2->addAttr(new attr{n_name, out});
  e2->addAttr(new attr{n_value, report.data()});
  list.addXmlElemAttrs(e2);
  uint32_t dat = 0;
  if (ssio_init(&list) != 0 || ssio_set_dat(&dat) != 0)
    state.SkipWithError("configuration");
  for (auto _ : state) {
    if (ssinv_natv_scan(dat, 0) != 0) state.SkipWithError("native scan failed");
  }
  ssio_rstr(&list);
  unlink(report.c_str());
  rmdir(dir);
}

}  // namespace

BENCHMARK(BM_RpmQuery)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NativeScan)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
