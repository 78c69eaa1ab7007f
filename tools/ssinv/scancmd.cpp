/*
** scancmd.cpp: "ssinv scan": options to element list, the checks, the
** library's run with the progress line, then the summary. Order: helpers,
** the run, the sub-command.
*/
#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>

#include "cachedir.h"
#include "commands.h"
#include "hostid.h"
#include "image.h"
#include "interrupt.h"
#include "jsonout.h"
#include "options.h"
#include "paths.h"
#include "pkgsrc.h"
#include "precheck.h"
#include "progress.h"
#include "ssinv/ssinv.h"
#include "summary.h"
#include "termtext.h"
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

struct Reason {
  const char *key, *text;
};

constexpr Reason reasons[] = {
#define SSINV_TOOL_REASON(id, field, text) {#field, text},
    SSINV_SCAN_STATS(SSINV_TOOL_REASON)
#undef SSINV_TOOL_REASON
};

// A name from the disk may hold any byte, a terminal control among them.
extern "C" void tell_skip(const char *path, uint32_t reason, void *host) {
  FILE *err = static_cast<FILE *>(host);
  const std::string shown = term_text(path);
  if (reason < std::size(reasons))
    fprintf(err, "ssinv: passed over %s: %s [%s]\n", shown.c_str(), reasons[reason].text,
            reasons[reason].key);
  else
    fprintf(err, "ssinv: passed over %s: reason %u\n", shown.c_str(), reason);
}

// What the walk passed over that the command tells of: everything under
// --verbose, and always the include directories not walked for their
// file-system type.
struct SkipHost {
  bool verbose;
  std::vector<std::string> starts; /* as the walker names them */
  std::vector<std::string> refused;
};

extern "C" void note_skip(const char *path, uint32_t reason, void *host) {
  SkipHost &h = *static_cast<SkipHost *>(host);
  if (h.verbose) tell_skip(path, reason, stderr);
  if (reason == SSINV_STAT_DIRS_FSTYPE &&
      std::find(h.starts.begin(), h.starts.end(), path) != h.starts.end())
    h.refused.push_back(path);
}

// Names the type and the option that walks it, where there is one. Inside
// a system root the directory is the root's.
std::string fs_refusal(const std::string &dir, const std::string &root) {
  const std::string head = "warning: include directory '" + term_text(dir) + "' is on ";
  struct statfs sf;
  const int fd = root.empty() ? open(dir.c_str(), O_PATH | O_CLOEXEC)
                              : path_open_inside(root, dir, O_PATH);
  const int rc = fd >= 0 ? fstatfs(fd, &sf) : -1;
  if (fd >= 0) close(fd);
  if (rc != 0)
    return head + "a file system this scan does not walk; nothing below it was scanned";
  const uint32_t magic = static_cast<uint32_t>(sf.f_type);
  const char *name = ssinv_fs_name(magic);
  if (name != nullptr && ssinv_fs_magic(name, nullptr) == 0)
    return head + name + ", which this scan does not walk; --fs " + name + " walks it";
  char type[32];
  snprintf(type, sizeof type, "type 0x%08x", magic);
  return head + (name != nullptr ? name : type) + ", which no scan walks";
}

RunSummary run_scan(ElemList &elems, const ListFacts &f, bool verbose,
                    std::vector<std::string> &refused) {
  RunSummary s;
  s.reports = expected_reports(f);
  if (f.scn & SSIO_SCN_NATIVE) {
    // The summary names the source the library takes for auto.
    s.pkg_src = f.pkg_src == "auto" ? pkgsrc_pick("auto", f.pkg_root) : f.pkg_src;
    s.pkg_root = f.pkg_root;
  }
  s.file_scan = f.scn & SSIO_SCN_FILE;
  s.sums = s.file_scan &&
           (f.dat & (SSIO_DAT_QUICK | SSIO_DAT_CRC32 | SSIO_DAT_MD5 | SSIO_DAT_SHA256));
  std::unique_ptr<XmlElemAttrsList> xml = elem_to_xml(elems);
  SkipHost host{verbose, {}, {}};
  for (const std::string &spec : f.idirs) host.starts.push_back(precheck_start(spec));
  const auto t0 = std::chrono::steady_clock::now();
  ssinv_set_skip_cb(note_skip, &host);
  if (verbose) {
    // The meter's line would cut through the list, so it stays off.
    s.status = ssInvRunScan(xml.get());
  } else {
    ProgressMeter meter(stderr);
    s.status = ssInvRunScan(xml.get());
  }
  ssinv_set_skip_cb(nullptr, nullptr);
  for (const std::string &dir : host.refused) refused.push_back(fs_refusal(dir, f.sys_root));
  const std::chrono::duration<double> t = std::chrono::steady_clock::now() - t0;
  s.seconds = t.count();
  ssinv_get_scan_stats(&s.stats, sizeof s.stats);
  summary_after(s.reports, s.stats);
  return s;
}

// Standard output is the result: one that cannot be written is a failure,
// not a success nobody saw.
bool put_out(const std::string &text) {
  errno = 0;
  if (fputs(text.c_str(), stdout) >= 0 && fflush(stdout) == 0) return true;
  fprintf(stderr, "ssinv: standard output could not be written: %s\n",
          errno ? path_reason(errno).c_str() : "write error");
  return false;
}

void json_list(const std::vector<std::string> &items, std::string &out) {
  out += '[';
  for (size_t i = 0; i < items.size(); i++) {
    if (i) out += ',';
    out += json_quote(items[i]);
  }
  out += ']';
}

// A failed check still gives one JSON object to a caller that reads JSON.
std::string failure_json(const std::vector<std::string> &errors,
                         const std::vector<std::string> &warnings) {
  std::string o = "{\"ok\":false,\"errors\":";
  json_list(errors, o);
  o += ",\"warnings\":";
  json_list(warnings, o);
  o += "}\n";
  return o;
}

int refuse(const std::vector<std::string> &errors, const std::vector<std::string> &warnings,
           bool json) {
  for (const std::string &m : errors) term_say(m);
  if (json) put_out(failure_json(errors, warnings));
  return exit_usage;
}

// Under --strict a warning is an error of the same words.
std::vector<std::string> as_errors(const std::vector<std::string> &warnings) {
  std::vector<std::string> out;
  for (std::string w : warnings) {
    const size_t at = w.find("warning: ");
    if (at != std::string::npos) w.replace(at, 9, "error: ");
    out.push_back(w);
  }
  return out;
}

// The library never fails a scan for its checksum cache; the user is
// told here what became of it.
void cache_warnings(const ListFacts &f, const ssinv_scan_stats &st) {
  if (f.cache.empty()) return;
  const char *why = summary_cache_refusal(st.cache_in_state);
  if (why != nullptr)
    term_say("warning: checksum cache '" + f.cache + "' ignored: " + why +
             "; every file was read");
  if (st.cache_out_fate == SSINV_REPORT_NOT_CREATED)
    term_say("warning: checksum cache '" + f.cache +
             "' could not be written; the previous one is left as it was");
}

// Counts above the library's cap start the cap; the run is not failed.
void worker_warning(const ssinv_scan_stats &st) {
  if (st.workers_capped == 0) return;
  fprintf(stderr, "ssinv: warning: %llu worker threads asked for; at most %d are started\n",
          static_cast<unsigned long long>(st.workers_capped + SSINV_WORKERS_MAX),
          SSINV_WORKERS_MAX);
}

}  // namespace

bool stop_asked() { return interrupt_signal() != 0; }

// The image applied into its temporary root, and the options read again
// with that root as --root and its facts: the package source and every
// check are then the image's. 0, or the exit status of the failure.
int image_open(const std::vector<std::string> &args, ScanOptions &o, ImageRoot &image) {
  std::string why;
  if (!image.open(o.image, o.image_limit != 0 ? o.image_limit : kImageLimitDefault, stop_asked,
                  why)) {
    if (interrupt_signal() != 0) return interrupt_status(interrupt_signal());
    fprintf(stderr, "ssinv: the image %s cannot be scanned: %s\n", term_text(o.image).c_str(),
            why.c_str());
    return exit_failed;
  }
  ScanOptions again;
  again.facts = image.facts();
  again.cache_key = "image " + image.info().config_digest;
  std::vector<std::string> with_root = args;
  with_root.insert(with_root.end(), {"--root", image.root()});
  std::string err;
  // The arguments were read once already: this cannot fail but on the
  // image's own root.
  if (!options_parse(with_root, again, err)) return refuse({err}, again.warnings, o.json);
  o = std::move(again);
  return 0;
}

void image_summary(const ImageRoot &image, const std::string &file, RunSummary &s) {
  const ImageInfo &i = image.info();
  s.image_file = file;
  s.image_config = i.config_digest;
  s.image_ref = i.ref_name;
  s.image_layers = i.layers;
  s.image_files = i.files;
  s.image_refused = i.refused();
  s.image_refusals = {{"absolute", i.absolute},         {"dotdot", i.dotdot},
                      {"links_out", i.links_out},       {"special", i.special},
                      {"too_long", i.too_long},         {"through_link", i.through_link},
                      {"other", i.other}};
  s.pkg_root.clear();  // the temporary root says nothing to the reader
}

int scan_main(const std::vector<std::string> &args) {
  ScanOptions o;
  std::string err;
  if (!options_parse(args, o, err)) {
    const bool json = o.json || std::find(args.begin(), args.end(), "--json") != args.end();
    for (const std::string &w : o.warnings) term_say(w);
    return refuse({err}, o.warnings, json);
  }
  if (o.help) return put_out(options_usage()) ? 0 : exit_failed;
  // Until the command ends, so that a second signal while the summary is
  // told still ends it with the first one's status; from the extraction
  // on for an image, which a signal stops too.
  std::optional<ScanInterrupts> interrupts;
  ImageRoot image;
  const std::string image_file = o.image;
  if (!image_file.empty()) {
    interrupts.emplace();
    if (const int rc = image_open(args, o, image); rc != 0) return rc;
  }
  for (const std::string &n : o.notes) term_say("note: " + n);
  if (o.strict && !o.warnings.empty()) return refuse(as_errors(o.warnings), {}, o.json);
  for (const std::string &w : o.warnings) term_say(w);
  if (o.print_config) return put_out(xmlconf_text(o.elems)) ? 0 : exit_failed;
  const ListFacts facts = elem_facts(o.elems);
  std::vector<std::string> msgs = precheck_run(facts, o.out_dir, o.root);
  if (!o.pkg_none.empty()) msgs.push_back("the native scan finds no package source: " + o.pkg_none);
  if (!msgs.empty()) return refuse(msgs, o.warnings, o.json);

  if (!o.cache_folder.empty()) {
    const std::string why = cachedir_make(o.cache_folder);
    if (!why.empty()) term_say("warning: checksum cache folder " + why);
  }
  if (!interrupts) interrupts.emplace();
  std::vector<std::string> refused;
  HostId host = hostid_gather(o.root);
  host.scan_start = hostid_now();
  RunSummary s = run_scan(o.elems, facts, o.verbose, refused);
  if (!image_file.empty()) image_summary(image, image_file, s);
  std::string why;
  const bool recorded = hostid_record(std::move(host), s.reports, why);
  if (!recorded) term_say("error: " + why + "; the host identity is not recorded");
  if (o.strict) refused = as_errors(refused);
  for (const std::string &m : refused) fprintf(stderr, "ssinv: %s\n", m.c_str());
  // Under --strict an include directory not walked is work not done.
  if (o.strict && !refused.empty()) s.status = 1;
  const int sig = interrupt_signal();
  if (sig != 0)
    fputs(summary_interrupted(s, interrupt_name(sig)).c_str(), stderr);
  else if (s.status != 0)
    fputs(summary_failure(s).c_str(), stderr);
  if (sig == 0 && s.stats.ntv_reason != 0)
    fprintf(stderr, "ssinv: the package scan failed: %s\n", pkgsrc_reason(s.stats.ntv_reason));
  if (sig == 0 && s.status == 0)
    cache_warnings(facts, s.stats);
  if (sig == 0) worker_warning(s.stats);
  bool written = true;
  if (o.json)
    written = put_out(summary_json(s));
  else if (s.status == 0 && sig == 0)
    written = put_out(summary_text(s, o.stats));
  if (sig != 0) return interrupt_status(sig);
  return s.status == 0 && written && recorded ? 0 : exit_failed;
}

}  // namespace ssinv_tool
