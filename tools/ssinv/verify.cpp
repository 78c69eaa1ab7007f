/*
** verify.cpp: "ssinv verify": the package check alone, over the packaged
** directories of a system, with its findings printed (package, state,
** path) or as JSON. The check's report is written into a private folder
** of the command's and removed after it is read. Order: usage, options,
** the run, the findings, the entry point.
*/
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "elems.h"
#include "image.h"
#include "interrupt.h"
#include "jsonout.h"
#include "mifread.h"
#include "options.h"
#include "paths.h"
#include "suggest.h"
#include "termtext.h"
#include "ssinv/pkgcheck.h"
#include "ssinv/ssinv.h"

namespace ssinv_tool {

namespace {

// Scripts tell the two apart: 1 means the check ran and a finding counts against the system, 2
// means there is no usable answer.
constexpr int exit_found = 1;
constexpr int exit_trouble = 2;

constexpr const char *kUsage =
    R"(Usage: ssinv verify [--root DIR | --image FILE] [--json] [--strict]
                    [--verbose] [--threads N] [--cache FILE]
Checks the files of the installed dpkg or rpm packages of this system (or
of the system below DIR, or of the container image FILE as ssinv scan
--image reads it; dpkg where its database is there, else rpm)
against the digests their packages record, in one pass over the packaged
directories, and lists each finding: changed, config
changed, missing, not a file, and unowned (a file no package lists in a
directory that holds packaged files). --verbose also lists the packaged
files that could not be judged (not checked). Exit status 1 when a file is
changed, missing or not a file (with --strict also unowned or config
changed), 0 otherwise, 2 on error. --cache keeps the files' sums in FILE
for the next run.
)";

// An empty string means the option was not given. The thread count stays text, since it is passed
// on as the value of a list element.
struct VerifyOpts {
  std::string root, image, threads, cache;
  bool json = false, strict = false, verbose = false, help = false;
};

int usage_error(const std::string &what) {
  term_say("verify: " + what);
  fputs(kUsage, stderr);
  return exit_trouble;
}

// Returns 0 to go on, else the exit status for verify_main to return. --help only sets its flag,
// so a usage error elsewhere on the line still wins over it.
int parse(const std::vector<std::string> &args, VerifyOpts &o) {
  const std::vector<std::string> names = {"--root",    "--image", "--json",  "--strict",
                                          "--verbose", "--threads", "--cache", "--help"};
  for (size_t i = 0; i < args.size(); i++) {
    const std::string &a = args[i];
    bool *flag = a == "--json"      ? &o.json
                 : a == "--strict"  ? &o.strict
                 : a == "--verbose" ? &o.verbose
                 : a == "--help" || a == "-h" ? &o.help
                                              : nullptr;
    if (flag != nullptr) {
      *flag = true;
      continue;
    }
    std::string *slot = a == "--root"      ? &o.root
                        : a == "--image"   ? &o.image
                        : a == "--threads" ? &o.threads
                        : a == "--cache"   ? &o.cache
                                           : nullptr;
    // Flags have gone to the next argument by now; slot is null for a name that is none of the
    // four. The index is passed by address so that the helper can step over a value it takes.
    const std::string bad = take_option_value(args, &i, slot, names);
    if (!bad.empty()) return usage_error(bad);
  }
  std::string err;
  if (!o.root.empty() && !o.image.empty())
    return usage_error("--root and --image name two systems; give one");
  // The three paths are made absolute in place, each being both input and output of path_absolute;
  // an empty one is skipped and keeps meaning "not given".
  if (!o.root.empty() && !path_absolute(o.root, o.root, err)) return usage_error(err);
  if (!o.image.empty() && !path_absolute(o.image, o.image, err)) return usage_error(err);
  if (!o.cache.empty() && !path_absolute(o.cache, o.cache, err)) return usage_error(err);
  // The order matters: digits only, then at most three of them, so stoul can neither throw nor
  // overflow. "256" passes, "257" fails on its value and "0256" on its length.
  if (!o.threads.empty() &&
      (o.threads.find_first_not_of("0123456789") != std::string::npos || o.threads.size() > 3 ||
       std::stoul(o.threads) > 256))
    return usage_error("--threads takes a count from 0 to 256, not '" + o.threads + "'");
  return 0;
}

// A folder of the command's own for the report, removed with it.
struct PrivateDir {
  std::string path;
  PrivateDir() {
    const char *t = getenv("TMPDIR");
    // A relative or unset TMPDIR falls back to /tmp, so the report's path is absolute in either
    // case.
    std::string base = t != nullptr && t[0] == '/' ? t : "/tmp";
    std::string tmpl = base + "/ssinv-verify-XXXXXX";
    // mkdtemp fills in the X's within tmpl and creates the folder for this user alone. On failure
    // path stays empty, which both the caller and the destructor test.
    if (mkdtemp(tmpl.data()) != nullptr) path = tmpl;
  }
  ~PrivateDir() {
    if (path.empty()) return;
    // With an error_code remove_all reports a failure there instead of throwing a filesystem error
    // out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// Callback for ssinv_pkg_dirs: host is the vector verify_main passes along, and push_back makes a
// copy of the name.
extern "C" void add_dir(const char *dir, void *host) {
  static_cast<std::vector<std::string> *>(host)->push_back(dir);
}

// The list of the check alone. A root is the run's "System Root": the
// packaged directories and the findings are paths inside it.
ElemList check_list(const VerifyOpts &o, const std::vector<std::string> &dirs,
                    const std::string &report) {
  ElemList l;
  l.push_back(make_elem("File Scan"));
  l.push_back(make_elem("Package Check"));
  l.push_back(make_elem("Check Out", report));
  l.push_back(make_elem("Package Manager", "auto"));
  // "/" is treated like no root at all: the element is left out and the running system is checked.
  if (!o.root.empty() && o.root != "/") l.push_back(make_elem("System Root", o.root));
  for (const std::string &d : dirs) l.push_back(make_elem("Include Directory", d));
  const std::string workers =
      o.threads.empty() ? std::to_string(options_default_workers()) : o.threads;
  l.push_back(make_elem("Worker Threads", workers));
  if (!o.cache.empty()) l.push_back(make_elem("Checksum Cache", o.cache));
  return l;
}

struct Finding {
  std::string pkg, state, path, want, got, algo;
};

// Decides the exit status only, not what is listed. An unowned file counts just with strict; "not
// checked" counts in neither mode, so --verbose cannot change the status.
bool counts(const Finding &f, bool strict) {
  if (f.state == "changed" || f.state == "missing" || f.state == "not a file") return true;
  return strict && (f.state == "unowned" || f.state == "config changed");
}

// Fails only when the report cannot be read or lacks the group; a group without rows is a success
// with no findings. Findings are appended to out.
bool read_findings(const std::string &report, bool verbose, std::vector<Finding> &out,
                   std::string &err) {
  MifReport rep;
  if (!mif_read_file(report, rep, err)) return false;
  const MifGroup *g = rep.group("ORV_Software_Checks");
  if (g == nullptr) {
    err = "the check's report has no ORV_Software_Checks group";
    return false;
  }
  const int c_dir = g->column("File_Path"), c_name = g->column("File_Name"),
            c_pkg = g->column("Check_PkId"), c_state = g->column("Check_State"),
            c_want = g->column("Check_Want"), c_got = g->column("Check_Got"),
            c_algo = g->column("Check_Algo");
  for (const auto &r : g->rows) {
    // The initializers follow the field order of Finding. Directory and name are joined with
    // nothing between them, so File_Path has to bring its own closing slash.
    Finding f{r[c_pkg], r[c_state], r[c_dir] + r[c_name], r[c_want], r[c_got], r[c_algo]};
    // Dropped here rather than when printing, so text and JSON output leave out the same rows
    // without --verbose.
    if (f.state == "not checked" && !verbose) continue;
    out.push_back(std::move(f));
  }
  return true;
}

std::string text_of(const std::vector<Finding> &fs) {
  std::string s;
  for (const Finding &f : fs) {
    // One line per finding, fields parted by tabs. "-" stands in for an empty package so that the
    // columns stay in place, and term_text turns a tab within a path into \x09, so a file name
    // cannot add a field or a line.
    s += term_text(f.pkg.empty() ? "-" : f.pkg) + "\t" + f.state + "\t" + term_text(f.path);
    // These rows get a fourth field, taken from the Check_Got column.
    if (f.state == "not checked") s += "\t" + f.got;
    s += "\n";
  }
  return s;
}

// Called only after a check that succeeded, hence the fixed "ok":true; status is the 0 or 1 the
// command is about to exit with, unless writing the output fails.
std::string json_of(const std::vector<Finding> &fs, const ssinv_scan_stats &st, int status) {
  std::string s = "{\"ok\":true,\"status\":" + std::to_string(status) +
                  ",\"files_checked\":" + std::to_string(st.chk_files) + ",\"findings\":[";
  for (size_t i = 0; i < fs.size(); i++) {
    const Finding &f = fs[i];
    // The comma goes before every object but the first, so no trailing one is left; without
    // findings the array is simply [].
    s += i ? ",\n" : "\n";
    s += "{\"package\":" + json_quote(f.pkg) + ",\"state\":" + json_quote(f.state) +
         ",\"path\":" + json_quote(f.path) + ",\"want\":" + json_quote(f.want) +
         ",\"got\":" + json_quote(f.got) + ",\"algo\":" + json_quote(f.algo) + "}";
  }
  return s + "]}\n";
}

std::string summary_of(const ssinv_scan_stats &st) {
  char buf[512];
  // Seven counters of up to 20 digits and the fixed words come to less than 250 characters, so the
  // buffer holds the line whole.
  snprintf(buf, sizeof buf,
           "ssinv: %llu packaged files checked: %llu changed, %llu config changed, %llu "
           "missing, %llu not a file, %llu unowned, %llu not checked\n",
           static_cast<unsigned long long>(st.chk_files),
           static_cast<unsigned long long>(st.chk_changed),
           static_cast<unsigned long long>(st.chk_conf_changed),
           static_cast<unsigned long long>(st.chk_missing),
           static_cast<unsigned long long>(st.chk_not_file),
           static_cast<unsigned long long>(st.chk_unowned),
           static_cast<unsigned long long>(st.chk_not_checked));
  std::string s = buf;
  if (st.chk_pkgs_unreadable != 0)
    s += "ssinv: warning: the file records of " + std::to_string(st.chk_pkgs_unreadable) +
         " packages could not be read (whole or in part)\n";
  return s;
}

bool put_out(const std::string &text) {
  // Output may sit in the stdio buffer, so a full disk can show up only at the flush; both results
  // are needed to know that the text went out.
  return fputs(text.c_str(), stdout) >= 0 && fflush(stdout) == 0;
}

}  // namespace

int verify_main(const std::vector<std::string> &args) {
  VerifyOpts o;
  if (int rc = parse(args, o)) return rc;
  if (o.help) return put_out(kUsage) ? 0 : exit_trouble;
  // The image's temporary root stands for --root from here on; signals
  // stop the extraction as they stop the check.
  std::optional<ScanInterrupts> image_interrupts;
  // Declared after image_interrupts and therefore destroyed before it, so the signal handling
  // outlasts the image object.
  ImageRoot image;
  if (!o.image.empty()) {
    image_interrupts.emplace();
    std::string why;
    if (!image.open(o.image, kImageLimitDefault, [] { return interrupt_signal() != 0; }, why)) {
      // A signal also makes open fail, so it is asked about first and gives its own exit status
      // instead of a message about an unreadable image.
      if (int sig = interrupt_signal()) return interrupt_status(sig);
      term_say("verify: the image " + term_text(o.image) + " cannot be read: " + why);
      return exit_trouble;
    }
    o.root = image.root();
  }
  std::vector<std::string> dirs;
  // A null root means this system. The directories collected here become the "Include Directory"
  // elements of the check.
  if (ssinv_pkg_dirs("auto", o.root.empty() ? nullptr : o.root.c_str(), add_dir, &dirs) != 0) {
    term_say("verify: no dpkg or rpm database could be read below " +
             term_text(o.root.empty() ? "/" : o.root));
    return exit_trouble;
  }
  // Lives until the function returns, so each return below, also the one after a signal, removes
  // the folder with the report in it.
  PrivateDir tmp;
  if (tmp.path.empty()) {
    term_say("verify: no private folder for the report: " + path_reason(errno));
    return exit_trouble;
  }
  const std::string report = tmp.path + "/orvkscan.mif";
  ElemList elems = check_list(o, dirs, report);
  std::unique_ptr<XmlElemAttrsList> xml = elem_to_xml(elems);
  std::optional<ScanInterrupts> interrupts;
  // With an image the handlers set up before the extraction are still in force, so a second set is
  // made only without one.
  if (!image_interrupts) interrupts.emplace();
  const int rc = ssInvRunScan(xml.get());
  // Asked before the result is judged: a scan stopped by a signal exits with that signal's status,
  // not as a failed check.
  if (int sig = interrupt_signal()) return interrupt_status(sig);
  ssinv_scan_stats st;
  ssinv_get_scan_stats(&st, sizeof st);
  // A zero result alone is not enough: the findings are read back from the report, so it must also
  // have been written in this run.
  if (rc != 0 || st.chk_out_fate != SSINV_REPORT_WRITTEN) {
    term_say("verify: the check failed" +
             std::string(st.chk_pkgs_unreadable ? ": the package database could not be read"
                                                 : ""));
    return exit_trouble;
  }
  // A check of no package at all is no check: every record was refused.
  if (st.chk_files == 0 && st.chk_pkgs_unreadable != 0) {
    fputs(summary_of(st).c_str(), stderr);
    term_say("verify: no package's file records could be read: nothing was checked");
    return exit_trouble;
  }
  std::vector<Finding> found;
  std::string err;
  if (!read_findings(report, o.verbose, found, err)) {
    term_say("verify: " + err);
    return exit_trouble;
  }
  // One counting finding is enough for 1. A lone unowned file gives 0, or 1 with --strict.
  int status = 0;
  for (const Finding &f : found)
    if (counts(f, o.strict)) status = exit_found;
  // Findings go to standard output and the summary to standard error, so a pipe receives the
  // findings alone. A failed write turns even status 1 into 2, since the reader may lack part of
  // the list.
  const bool written = put_out(o.json ? json_of(found, st, status) : text_of(found));
  fputs(summary_of(st).c_str(), stderr);
  return written ? status : exit_trouble;
}

}  // namespace ssinv_tool
