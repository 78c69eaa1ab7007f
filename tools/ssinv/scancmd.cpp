/*
** scancmd.cpp: "ssinv scan": options to element list, the checks, the
** library's run with the progress line, then the summary. Order: helpers,
** the run, the sub-command.
*/
#include <chrono>
#include <cstdio>

#include "commands.h"
#include "interrupt.h"
#include "options.h"
#include "precheck.h"
#include "progress.h"
#include "ssinv/ssinv.h"
#include "summary.h"
#include "xmlconf.h"

namespace ssinv_tool {

namespace {

constexpr int exit_failed = 1;
constexpr int exit_usage = 2;

std::vector<ReportOutcome> expected_reports(const ListFacts &f) {
  std::vector<ReportOutcome> out;
  for (const auto &[which, name] : f.reports) {
    ReportOutcome r;
    r.kind = which;
    r.path = name;
    out.push_back(std::move(r));
  }
  return out;
}

RunSummary run_scan(ElemList &elems, const ListFacts &f) {
  RunSummary s;
  s.reports = expected_reports(f);
  std::unique_ptr<XmlElemAttrsList> xml = elem_to_xml(elems);
  const auto t0 = std::chrono::steady_clock::now();
  {
    ProgressMeter meter(stderr);
    s.status = ssInvRunScan(xml.get());
  }
  const std::chrono::duration<double> t = std::chrono::steady_clock::now() - t0;
  s.seconds = t.count();
  ssinv_get_scan_stats(&s.stats, sizeof s.stats);
  summary_after(s.reports, s.stats);
  return s;
}

}  // namespace

int scan_main(const std::vector<std::string> &args) {
  ScanOptions o;
  std::string err;
  if (!options_parse(args, o, err)) {
    fprintf(stderr, "ssinv: %s\n", err.c_str());
    return exit_usage;
  }
  if (o.help) {
    fputs(options_usage().c_str(), stdout);
    return 0;
  }
  for (const std::string &n : o.notes) fprintf(stderr, "ssinv: note: %s\n", n.c_str());
  if (o.print_config) {
    fputs(xmlconf_text(o.elems).c_str(), stdout);
    return 0;
  }
  const ListFacts facts = elem_facts(o.elems);
  const std::vector<std::string> msgs = precheck_run(facts, o.out_dir);
  for (const std::string &m : msgs) fprintf(stderr, "ssinv: %s\n", m.c_str());
  if (!msgs.empty()) return exit_usage;

  // Until the command ends, so that a second signal while the summary is
  // told still ends it with the first one's status.
  ScanInterrupts interrupts;
  RunSummary s = run_scan(o.elems, facts);
  const int sig = interrupt_signal();
  if (sig != 0)
    fputs(summary_interrupted(s, interrupt_name(sig)).c_str(), stderr);
  else if (s.status != 0)
    fputs(summary_failure(s).c_str(), stderr);
  if (o.json)
    fputs(summary_json(s).c_str(), stdout);
  else if (s.status == 0 && sig == 0)
    fputs(summary_text(s).c_str(), stdout);
  if (sig != 0) return interrupt_status(sig);
  return s.status == 0 ? 0 : exit_failed;
}

}  // namespace ssinv_tool
