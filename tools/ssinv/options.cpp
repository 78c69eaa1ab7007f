/*
** options.cpp: the option table of "ssinv scan" and the building of the
** element list from it. Order: the table, parsing of one option, the
** additions made after parsing (picked scans, default, --out-dir), the
** entry point, the usage text.
*/
#include "options.h"

#include <algorithm>
#include <cctype>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include <climits>
#include <cstring>
#include <sched.h>
#include <unistd.h>

#include "cachedir.h"
#include "confcheck.h"
#include "paths.h"
#include "pkgsrc.h"
#include "precheck.h"
#include "ssinv/ssinv.h"
#include "suggest.h"
#include "xmlconf.h"

namespace ssinv_tool {

namespace {

// The kind settles two things for a row of opt_table: takes_value reads from it whether the option
// needs an argument, and apply_option switches on it to check that argument and turn it into an
// element. A new kind needs a place in both.
enum class Kind {
  Flag,    /* element present, no value */
  Value,   /* element with the option's argument as value */
  Choice,  /* element with "Include" or "Exclude" */
  Report,  /* report file name: also placed by --out-dir */
  Size,    /* element with a byte count; K, M, G, T suffixes (1024s) */
  Seconds, /* element with a positive count of seconds */
  Host,    /* the command's own */
};

// Which scan an option picks. An option that only refines a scan (which
// files, how many threads, which cache) picks none: with no picking option
// the built-in inventory runs both default scans, refined.
enum Picks : unsigned { Refines = 0, PicksFile = 1, PicksNative = 2 };

struct OptSpec {
  std::string_view flag;
  Kind kind;
  const char *elem;
  unsigned picks;
};

constexpr OptSpec opt_table[] = {
    {"--basic", Kind::Flag, "Basic", PicksFile},
    {"--match", Kind::Flag, "Match", PicksFile},
    {"--header", Kind::Flag, "Header", PicksFile},
    {"--quick", Kind::Flag, "Quick", PicksFile},
    {"--crc32", Kind::Flag, "Crc32", PicksFile},
    {"--md5", Kind::Flag, "Md5", PicksFile},
    {"--sha256", Kind::Flag, "Sha256", PicksFile},
    {"--mode-bits", Kind::Flag, "Mode Bits", PicksFile},
    {"--package-check", Kind::Flag, "Package Check", PicksFile},
    {"--exec", Kind::Flag, "Exec", Refines},
    {"--filter", Kind::Flag, "Filter", Refines},
    {"--file-scan", Kind::Flag, "File Scan", PicksFile},
    {"--native", Kind::Flag, "Native Scan", PicksNative},
    {"--mask-type", Kind::Choice, "Mask Type", Refines},
    {"--filter-type", Kind::Choice, "Filter Tye", Refines},
    {"--include", Kind::Value, "Include Directory", Refines},
    {"--exclude", Kind::Value, "Exclude Directory", Refines},
    {"--fs", Kind::Value, "File System", Refines},
    {"--mask", Kind::Value, "File Mask", Refines},
    {"--sig-in", Kind::Value, "Sig In", Refines},
    {"--filter-in", Kind::Value, "Filter In", Refines},
    {"--file-out", Kind::Report, "File Out", PicksFile},
    {"--sig-out", Kind::Report, "Sig Out", PicksFile},
    {"--header-out", Kind::Report, "Header Out", PicksFile},
    {"--native-out", Kind::Report, "Native Out", PicksNative},
    {"--check-out", Kind::Report, "Check Out", PicksFile},
    {"--dqr-version", Kind::Value, "DQR_Version", Refines},
    {"--max-checksum-size", Kind::Size, "Checksum Limit", Refines},
    {"--package-timeout", Kind::Seconds, "Package Timeout", PicksNative},
    {"--cache", Kind::Host, nullptr, Refines},
    {"--packages", Kind::Host, nullptr, PicksNative},
    {"--root", Kind::Host, nullptr, Refines},
    {"--image", Kind::Host, nullptr, Refines},
    {"--image-limit", Kind::Host, nullptr, Refines},
    {"--threads", Kind::Host, nullptr, Refines},
    {"--out-dir", Kind::Host, nullptr, Refines},
    {"--config", Kind::Host, nullptr, Refines},
    {"--elem", Kind::Host, nullptr, Refines},
    {"--print-config", Kind::Host, nullptr, Refines},
    {"--json", Kind::Host, nullptr, Refines},
    {"--help", Kind::Host, nullptr, Refines},
    {"-h", Kind::Host, nullptr, Refines},
    {"--strict", Kind::Host, nullptr, Refines},
    {"--verbose", Kind::Host, nullptr, Refines},
    {"--stats", Kind::Host, nullptr, Refines},
};

bool host_takes_value(std::string_view f) {
  return f == "--out-dir" || f == "--config" || f == "--elem" || f == "--cache" ||
         f == "--packages" || f == "--root" || f == "--threads" || f == "--image" ||
         f == "--image-limit";
}

bool takes_value(const OptSpec &s) {
  return s.kind == Kind::Value || s.kind == Kind::Choice || s.kind == Kind::Report ||
         s.kind == Kind::Size || s.kind == Kind::Seconds ||
         (s.kind == Kind::Host && host_takes_value(s.flag));
}

// The pointer returned points into the static table and stays valid; null means the flag is
// unknown, which parse_args reports.
const OptSpec *find_spec(std::string_view flag) {
  for (const OptSpec &s : opt_table)
    if (s.flag == flag) return &s;
  return nullptr;
}

// Any letter case is accepted, but the element gets one fixed spelling: "EXCLUDE" gives "Exclude".
// Anything else gives nullopt, and apply_option words the error.
std::optional<std::string> choice_value(std::string_view v) {
  std::string low(v);
  std::transform(low.begin(), low.end(), low.begin(),
                 [](unsigned char c) { return static_cast<char>(tolower(c)); });
  if (low == "include") return "Include";
  if (low == "exclude") return "Exclude";
  return std::nullopt;
}

// Digits and at most one unit letter (for sizes); the element gets the
// plain number, the only form the library reads.
std::optional<std::string> count_value(std::string_view v, bool units) {
  uint64_t n = 0;
  size_t i = 0;
  for (; i < v.size() && isdigit(static_cast<unsigned char>(v[i])); i++) {
    const uint64_t d = static_cast<uint64_t>(v[i] - '0');
    // Tested before the multiplication, since unsigned arithmetic would wrap silently. The largest
    // number let through is UINT64_MAX - 1.
    if (n > (UINT64_MAX - 1 - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  if (i == 0) return std::nullopt;
  // Exactly one character is left after the digits, so it must be a unit letter. "10K" gets here;
  // "10KB" has two left and is refused below, as is "10K" when units is false.
  if (i + 1 == v.size() && units) {
    static constexpr std::string_view letters = "KMGT";
    const size_t k = letters.find(static_cast<char>(toupper(static_cast<unsigned char>(v[i]))));
    if (k == std::string_view::npos) return std::nullopt;
    // The position in "KMGT" gives the power of 1024: for "2G" k is 2, the shift is 30 and the
    // result 2147483648.
    const unsigned shift = 10 * static_cast<unsigned>(k + 1);
    // A left shift would drop the high bits without notice, so the limit is shifted down instead.
    // For T the limit is 16777215: "16777215T" passes and "16777216T", which is 2^64, is refused.
    if (n > ((UINT64_MAX - 1) >> shift)) return std::nullopt;
    n <<= shift;
  } else if (i != v.size()) {
    return std::nullopt;
  }
  // Printing the number again drops leading zeros: "007" becomes "7" and "000" becomes "0". The
  // callers' tests on the length of the text and on "0" depend on that.
  return std::to_string(n);
}

// What parsing gathers before the list is put together.
struct Parsed {
  std::vector<std::string> configs;
  ElemList cmdline;
  std::vector<size_t> report_elems; /* indexes into cmdline */
  unsigned picks = 0; /* the scans the options pick */
  bool raw = false;                    /* --elem given */
  std::vector<std::string> sum_flags;  /* checksum options given */
  std::string cache;                   /* --cache */
  std::optional<std::string> packages; /* --packages, checked */
  std::string threads;                 /* --threads, checked */
  /* --include and --exclude values made absolute, as written: inside a
  ** --root they are the root's own paths */
  std::vector<std::pair<size_t, std::string>> dirs_written;
};

// Options whose value is a path the shell's user means from where they are.
bool path_option(const OptSpec &s, const std::string &val) {
  if (s.flag == "--exclude") return !val.starts_with("*/");
  return s.flag == "--include" || s.flag == "--sig-in" || s.flag == "--filter-in";
}

bool sum_option(std::string_view flag) {
  return flag == "--quick" || flag == "--crc32" || flag == "--md5" ||
         flag == "--sha256";
}

// Adds warnings and never fails. For "A=b=c" the name is A and the value "b=c", which is legal but
// may be a slip, so the value is spelled out to the user.
void check_raw(const std::string &text, const Elem &e, ScanOptions &o) {
  const std::string at = "--elem '" + text + "'";
  const size_t eq = text.find('=');
  if (eq != std::string::npos && text.find('=', eq + 1) != std::string::npos)
    o.warnings.push_back(at + ": warning: the value is \"" + text.substr(eq + 1) +
                         "\": only the first \"=\" separates name and value");
  confcheck_elem(e, ElemSite{at, {}}, o.warnings);
}

// "Name" gives an element without a value, "Name=" one with an empty value; the two take different
// forms of make_elem.
Elem raw_elem(std::string_view text) {
  const size_t eq = text.find('=');
  if (eq == std::string_view::npos) return make_elem(text);
  return make_elem(text.substr(0, eq), text.substr(eq + 1));
}

// Joins without tidying: "../mnt" from /home/u gives "/home/u/../mnt". If the current directory
// cannot be found out, the text comes back unchanged.
std::string absolute_dir(const std::string &dir) {
  if (dir.starts_with("/")) return dir;
  std::string cwd(PATH_MAX, '\0');
  if (getcwd(cwd.data(), cwd.size()) == nullptr) return dir;
  // The buffer is PATH_MAX bytes long and padded with zeros. Without the cut, ends_with would look
  // at the padding and the directory would be appended after it.
  cwd.resize(strlen(cwd.c_str()));
  return cwd + (cwd.ends_with("/") ? "" : "/") + dir;
}

bool apply_host(std::string_view flag, const std::string &val, Parsed &p, ScanOptions &o,
                std::string &err) {
  if (flag == "--packages") {
    if (val != "rpm" && val != "dpkg" && val != "auto") {
      err = "--packages takes rpm, dpkg or auto, not '" + val + "'";
      return false;
    }
    p.packages = val;
  } else if (flag == "--root") {
    // The library takes an absolute root only, as rpm does.
    o.root = val.empty() ? val : absolute_dir(val);
    if (o.root.empty()) {
      err = "--root needs a directory";
      return false;
    }
  } else if (flag == "--image") {
    if (val.empty() || !path_absolute(val, o.image, err)) {
      if (err.empty()) err = "--image needs an image archive or layout";
      return false;
    }
  } else if (flag == "--image-limit") {
    const std::optional<std::string> v = count_value(val, true);
    if (!v || *v == "0") {
      err = "--image-limit takes a byte count above 0 (K, M, G, T: powers of 1024), not '" + val +
            "'";
      return false;
    }
    o.image_limit = std::stoull(*v);
  } else if (flag == "--out-dir")
    o.out_dir = val;
  else if (flag == "--cache")
    p.cache = val;
  else if (flag == "--config")
    p.configs.push_back(val);
  else if (flag == "--elem") {
    p.cmdline.push_back(raw_elem(val));
    check_raw(val, p.cmdline.back(), o);
    p.raw = true;
  } else if (flag == "--strict")
    o.strict = true;
  else if (flag == "--verbose")
    o.verbose = true;
  else if (flag == "--stats")
    o.stats = true;
  else if (flag == "--print-config")
    o.print_config = true;
  else if (flag == "--json")
    o.json = true;
  else
    o.help = true;
  return true;
}

bool apply_option(const OptSpec &s, const std::string &val, Parsed &p, ScanOptions &o,
                  std::string &err) {
  p.picks |= s.picks;
  switch (s.kind) {
    case Kind::Host:
      if (s.flag == "--threads") {
        std::optional<std::string> v = count_value(val, false);
        if (!v || v->size() > 3 || std::stoul(*v) > 256) {
          err = "--threads takes a count from 0 to 256, not '" + val + "'";
          return false;
        }
        p.threads = *v;
        return true;
      }
      return apply_host(s.flag, val, p, o, err);
    case Kind::Flag:
      if (sum_option(s.flag)) p.sum_flags.emplace_back(s.flag);
      p.cmdline.push_back(make_elem(s.elem));
      return true;
    case Kind::Choice: {
      std::optional<std::string> v = choice_value(val);
      if (!v) {
        err = std::string(s.flag) + " takes include or exclude, not '" + val + "'";
        return false;
      }
      p.cmdline.push_back(make_elem(s.elem, *v));
      return true;
    }
    case Kind::Size:
    case Kind::Seconds: {
      std::optional<std::string> v = count_value(val, s.kind == Kind::Size);
      if (!v || (s.kind == Kind::Seconds &&
                 (*v == "0" || v->size() > 10 || std::stoull(*v) > UINT32_MAX))) {
        err = std::string(s.flag) +
              (s.kind == Kind::Size ? " takes a byte count (K, M, G, T: powers of 1024), not '"
                                    : " takes a whole number of seconds above 0, not '") +
              val + "'";
        return false;
      }
      p.cmdline.push_back(make_elem(s.elem, *v));
      return true;
    }
    case Kind::Report:
      p.report_elems.push_back(p.cmdline.size());
      [[fallthrough]];
    case Kind::Value:
      if (s.kind == Kind::Value && path_option(s, val)) {
        std::string abs;
        if (!path_absolute(val, abs, err)) return false;
        if (s.flag == "--include" || s.flag == "--exclude")
          p.dirs_written.emplace_back(p.cmdline.size(), val);
        p.cmdline.push_back(make_elem(s.elem, abs));
        return true;
      }
      p.cmdline.push_back(make_elem(s.elem, val));
      return true;
  }
  return false;
}

std::string unknown_option(const std::string &arg, std::string_view flag) {
  std::vector<std::string> flags;
  for (const OptSpec &s : opt_table) flags.emplace_back(s.flag);
  const std::string near = suggest_name(flag, flags);
  if (near.empty()) return "unknown option '" + arg + "' (see ssinv scan --help)";
  return "unknown option '" + arg + "'; did you mean " + near + "?";
}

// Splits "--flag=value" and fetches a separate value argument when needed.
bool parse_args(const std::vector<std::string> &args, Parsed &p, ScanOptions &o, std::string &err) {
  for (size_t i = 0; i < args.size(); i++) {
    std::string_view a = args[i];
    std::optional<std::string> val;
    const size_t eq = a.find('=');
    if (a.starts_with("--") && eq != std::string_view::npos) {
      val = std::string(a.substr(eq + 1));
      a = a.substr(0, eq);
    }
    const OptSpec *s = find_spec(a);
    if (!s && !a.starts_with("-")) {
      err = "unexpected argument '" + args[i] + "' (a directory is given with --include)";
      return false;
    }
    if (!s) {
      err = unknown_option(args[i], a);
      return false;
    }
    if (!takes_value(*s) && val) {
      err = "option " + std::string(a) + " takes no value";
      return false;
    }
    if (takes_value(*s) && !val) {
      if (i + 1 >= args.size()) {
        err = "option " + std::string(a) + " needs a value";
        return false;
      }
      val = args[++i];
    }
    if (!apply_option(*s, val.value_or(""), p, o, err)) return false;
  }
  return true;
}

std::string join_dir(const std::string &dir, const std::string &name) {
  // An absolute name wins over the directory, and an empty name stays empty instead of becoming
  // the directory itself.
  if (name.empty() || name.starts_with("/") || dir.empty()) return name;
  return dir.ends_with("/") ? dir + name : dir + "/" + name;
}

constexpr std::array<uint32_t, 5> report_files = {SSIO_FILE_FILE_OUT, SSIO_FILE_SIG_OUT,
                                                  SSIO_FILE_HEADER_OUT, SSIO_FILE_NATIVE_OUT,
                                                  SSIO_FILE_CHECK_OUT};

// Relative report names given on the command line move into the output
// directory (or are taken from the current one); reports not named there
// get their default name in it.
bool absolute_reports(Parsed &p, std::string &err) {
  // Runs when there is no --out-dir, and the names are then relative to the current directory.
  // Entry 1 of an element made from a name and a value holds the value; entry 0 is the name.
  for (size_t ix : p.report_elems) {
    std::string &v = p.cmdline[ix][1].value;
    if (!path_absolute(v, v, err)) return false;
  }
  return true;
}

ElemList place_reports(Parsed &p, const ScanOptions &o, const ElemList &files) {
  ElemList placed;
  if (o.out_dir.empty()) return placed;
  std::array<bool, report_files.size()> named{};
  for (size_t ix : p.report_elems) {
    Elem &e = p.cmdline[ix];
    e[1].value = path_clean(join_dir(o.out_dir, e[1].value));
    for (size_t k = 0; k < report_files.size(); k++)
      if (elem_named(e, file_elem(report_files[k]))) named[k] = true;
  }
  // The check's report only where the check runs: a list without it
  // stays as it always was.
  ElemList all = files;
  all.insert(all.end(), p.cmdline.begin(), p.cmdline.end());
  if (!(elem_facts(all).dat & SSIO_DAT_PKGCHECK)) named.back() = true;
  for (size_t k = 0; k < report_files.size(); k++)
    if (!named[k])
      placed.push_back(make_elem(file_elem(report_files[k]),
                                 join_dir(o.out_dir, std::string(file_default(report_files[k])))));
  return placed;
}

// Any data asked of the file scan, as the library reads the list.
// The package check is added to a scan, not a report instead of the list.
bool has_file_data(const ElemList &l) {
  return (elem_facts(l).dat & ~(SSIO_DAT_NATIVE | SSIO_DAT_PKGCHECK)) != 0;
}

// Picked scans and the default inventory go between the configuration
// files' elements and the command line's.
ElemList scan_front(const Parsed &p, const ElemList &files, ScanOptions &o) {
  ElemList all = files;
  all.insert(all.end(), p.cmdline.begin(), p.cmdline.end());
  const ListFacts f = elem_facts(all);
  const bool file = f.scn & SSIO_SCN_FILE;
  const bool natv = f.scn & SSIO_SCN_NATIVE;
  const bool literal = p.raw || !p.configs.empty();
  ElemList front;
  if ((p.picks & PicksFile) && !file) front.push_back(make_elem("File Scan"));
  if ((p.picks & PicksNative) && !natv) front.push_back(make_elem("Native Scan"));
  if (!file && !natv && front.empty() && !literal) {
    front.push_back(make_elem("File Scan"));
    std::string why;
    if (!pkgsrc_pick(p.packages.value_or("auto"), o.root, &why).empty())
      front.push_back(make_elem("Native Scan"));
    else
      o.notes.push_back(why + ": the package scan is left out");
  }
  // A file scan asked on the command line alone reports the file list
  // unless some other report was picked.
  const bool file_front = std::any_of(front.begin(), front.end(),
                                      [](const Elem &e) { return elem_named(e, "File Scan"); });
  if (!literal && (file || file_front) && !has_file_data(p.cmdline)) {
    auto at = std::find_if(front.begin(), front.end(),
                           [](const Elem &e) { return elem_named(e, "File Scan"); });
    front.insert(at == front.end() ? front.end() : at + 1, make_elem("Basic"));
  }
  return front;
}

bool names(const ElemList &l, std::string_view name) {
  return std::any_of(l.begin(), l.end(), [&](const Elem &e) { return elem_named(e, name); });
}

// What --packages and --root add at the end, unless the list names it
// already. Without either option a configuration file or raw element
// list stays as written: auto then picks nothing.
ElemList package_tail(const Parsed &p, const ElemList &all, ScanOptions &o) {
  ElemList tail;
  const ListFacts f = elem_facts(all);
  // The packages follow the system root unless the list names theirs.
  if (!o.root.empty() && !names(all, "System Root"))
    tail.push_back(make_elem("System Root", o.root));
  if (!o.facts.empty()) tail.push_back(make_elem("Facts In", o.facts));
  const bool literal = p.raw || !p.configs.empty();
  // The package check reads the same source's records.
  const bool pkgs = (f.scn & SSIO_SCN_NATIVE) || (f.dat & SSIO_DAT_PKGCHECK);
  if (!pkgs || names(all, "Package Manager") || (literal && !p.packages)) return tail;
  const std::string want = p.packages.value_or("auto");
  std::string why;
  std::string src = pkgsrc_pick(want, o.root, &why);
  // A source asked by name stays, found or not: the pre-check then names
  // the program the scan lacks; for auto that finds none, the reason.
  if (src.empty() && want == "auto") o.pkg_none = why;
  if (src.empty()) src = want;
  tail.push_back(make_elem("Package Manager", src));
  return tail;
}

// "default" is the user's own cache for this set of include directories;
// "./default" names a file of that name.
void place_cache(const std::string &cache, ScanOptions &o) {
  std::string path = cache;
  if (cache == "default") {
    o.cache_folder = cachedir_folder();
    const ListFacts f = elem_facts(o.elems);
    path = cachedir_file(o.cache_folder, f.idirs, o.cache_key.empty() ? f.sys_root : o.cache_key);
  }
  o.elems.push_back(make_elem("Checksum Cache", path));
}

}  // namespace

// A worker for each CPU this process may run on (taskset, cgroups' cpuset)
// but the one the walk keeps busy, at most the library's cap; none on one
// or two CPUs, where a lone worker hashes fewer files at once than the
// walk's thread alone and the scan is slower (bench/README.md).
unsigned options_default_workers() {
  cpu_set_t set;
  long cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set)
                                                          : sysconf(_SC_NPROCESSORS_ONLN);
  return cpus <= 2 ? 0 : static_cast<unsigned>(std::min(cpus - 1, long{SSINV_WORKERS_MAX}));
}

namespace {

// --threads replaces a count the list gives. Without it, a file scan gets
// the default count, unless the list gives one or is taken literally.
void place_workers(const Parsed &p, const ListFacts &f, ScanOptions &o) {
  auto named = [](const Elem &e) { return elem_named(e, "Worker Threads"); };
  const bool literal = p.raw || !p.configs.empty();
  if (p.threads.empty()) {
    if (literal || !(f.scn & SSIO_SCN_FILE) ||
        std::any_of(o.elems.begin(), o.elems.end(), named) || options_default_workers() == 0)
      return;
    o.elems.push_back(make_elem("Worker Threads", std::to_string(options_default_workers())));
    return;
  }
  std::erase_if(o.elems, named);
  o.elems.push_back(make_elem("Worker Threads", p.threads));
}

}  // namespace

bool options_known(std::string_view flag) {
  const size_t eq = flag.find('=');
  return find_spec(eq == std::string_view::npos ? flag : flag.substr(0, eq)) != nullptr;
}

bool options_parse(const std::vector<std::string> &args, ScanOptions &o, std::string &err) {
  Parsed p;
  if (!parse_args(args, p, o, err)) return false;
  if (o.help) return true;
  if (!o.image.empty() && !o.root.empty() && o.facts.empty()) {
    err = "--root and --image name two systems to scan; give one";
    return false;
  }
  if (!o.root.empty())
    for (const auto &[at, val] : p.dirs_written) p.cmdline[at][1].value = val;
  if (!o.out_dir.empty() && !path_absolute(o.out_dir, o.out_dir, err)) return false;
  if (o.out_dir.empty() && !absolute_reports(p, err)) return false;
  ElemList files;
  for (std::string c : p.configs)
    if (!path_absolute(c, c, err) || !xmlconf_load(c, files, err, &o.warnings)) return false;
  ElemList front = scan_front(p, files, o);
  ElemList placed = place_reports(p, o, files);
  o.elems = std::move(files);
  for (ElemList *part : {&front, &p.cmdline, &placed})
    o.elems.insert(o.elems.end(), part->begin(), part->end());
  ElemList tail = package_tail(p, o.elems, o);
  o.elems.insert(o.elems.end(), tail.begin(), tail.end());
  if (!p.cache.empty()) place_cache(p.cache, o);
  const ListFacts f = elem_facts(o.elems);
  for (std::string c : p.configs)
    if (!f.cache.empty() && path_absolute(c, c, err) && path_same_file(f.cache, c)) {
      // The scan would write the cache over it at the end.
      err = "the checksum cache " + f.cache + " is the configuration file " + c +
            "; name another file";
      return false;
    }
  const uint32_t sums =
      SSIO_DAT_QUICK | SSIO_DAT_CRC32 | SSIO_DAT_MD5 | SSIO_DAT_SHA256;
  place_workers(p, f, o);
  if ((f.scn & SSIO_SCN_FILE) && (f.dat & sums) && !(f.dat & SSIO_DAT_BASIC)) {
    // Every file would be read for checksums that no row carries.
    if (!p.sum_flags.empty()) {
      err = p.sum_flags.front() +
            " without --basic reads files for checksums that no report row holds "
            "(the file list gets no rows); add --basic";
      return false;
    }
    o.warnings.push_back(
        "warning: the list asks for checksums without \"Basic\": the file list gets no "
        "rows, only its header");
  }
  return true;
}

namespace {

constexpr const char *usage_text = R"(Usage: ssinv scan [OPTION]...
Takes stock of this machine: walks directory trees (file scan) and lists the
installed packages through dpkg or rpm (native scan), writing MIF reports.
Without any option that picks a scan, it runs the file scan with --basic over
/ and the native scan, with the reports in the current directory. The data
options and the file scan's report names pick the file scan; --native,
--packages, --native-out and --package-timeout pick the native scan; the
others (--include, --exclude, --threads, --root, --image, ...) refine a scan,
pick none.

Scans
  --file-scan            run the file scan
  --native               run the native scan: the installed packages
  --packages SOURCE      rpm, dpkg or auto (default): dpkg where dpkg-query
                         lists an installed package, else rpm
  --root DIR             inventory the system mounted at DIR as it sees itself:
                         its packages, paths inside it, its own owner names;
                         --include and --exclude are inside DIR
  --image FILE           inventory a container image (an OCI image layout,
                         as a folder or a tar, or a docker or podman save
                         archive) as --root does its root, with the mode,
                         owners and times its archive gives
  --image-limit SIZE     the most the image may expand to (default 16G)

What the file scan reports
  --basic                the file list with owner and group ("Basic"); the
                         default when no other of these is given
  --match                the signature report: files named in --sig-in
  --header               the header report (no header data on this platform)
  --quick                CRC-32 of the first 1024 bytes of each file
  --crc32                CRC-32 of each whole file
  --md5                  MD5 of each whole file
  --sha256               SHA-256 of each whole file, in one more column
                         (File_SHA256) after the fourteen
  --mode-bits            permissions with the set-user-id, set-group-id and
                         sticky bits: s, S, t, T in the execute places, as
                         ls shows them
  --package-check        the package check report: packaged files changed,
                         missing or not a file, and files no package lists
                         in packaged directories (see ssinv verify)
  --max-checksum-size SIZE
                         no whole-file CRC-32, MD5 or SHA-256 for files
                         larger than SIZE bytes (K, M, G, T: powers of 1024);
                         the quick CRC-32 is still taken

Which files
  --include DIR          walk DIR (repeatable; default /)
  --exclude DIR          do not enter DIR; */NAME/ means any directory NAME
                         (repeatable)
  --fs TYPE              also walk file systems of TYPE (repeatable); local
                         disks are always walked. TYPE is one of: {fs-types}
  --mask PATTERN         file name pattern, * at the start and/or end
                         (repeatable)
  --mask-type include    masks select files (by default they reject them)
  --exec                 only files with an execute permission bit
  --filter               apply the filter list (--filter-in) to the file list
  --filter-type exclude  files in the filter list get no row (by default only
                         they get one)

Files
  --sig-in FILE          signature list (default {sig-in})
  --filter-in FILE       filter list (default {filter-in})
  --file-out FILE        file-list report (default {file-out})
  --sig-out FILE         signature report (default {sig-out})
  --header-out FILE      header report (default {header-out})
  --native-out FILE      package report (default {native-out})
  --check-out FILE       package check report (default {check-out})
  --out-dir DIR          put the reports (relative names) into DIR
  --dqr-version V        configuration version ("1.1" gives version 1)
  --package-timeout SECONDS
                         give the package query that long (default 600);
                         past it the query is stopped and the scan fails
  --cache FILE           checksum cache: files whose status is unchanged
                         since the last scan with this cache take their sums
                         from it instead of being read; "default" keeps one
                         per set of include directories in ~/.cache/ssinv
                         ($XDG_CACHE_HOME/ssinv; /var/cache/ssinv for root)
  --threads N            threads that take the files' status and read them
                         for their checksums (0 to 256 accepted, at most 32
                         started; 0: none; default for file scans: one per
                         CPU this process may run on but one, at most 32)

Configuration
  --config FILE          XML configuration file: <ssinv> with one child
                         element per configuration element, e.g.
                         <elem Name="Include Directory" Value="/usr"/>
  --elem 'Name[=Value]'  add a raw configuration element
  --print-config         print the element list as a configuration file and
                         exit
  --strict               mistakes the library would pass over (unknown
                         elements, misspelt attributes, ...) are errors

Output
  --stats                every counter of the library in the summary (by
                         default only what was passed over and is not 0)
  --json                 print the summary as one JSON object, every counter
                         included (also when a check before the scan fails:
                         "ok":false, "errors")
  --verbose              name on standard error each directory and file the
                         walk passes over, and why
  -h, --help             show this help

Relative paths on the command line are taken from the current directory and
made absolute, but for --include and --exclude with --root (inside DIR); paths
inside --config files and --elem are passed as written.

Exit status: 0 success, 1 the scan failed or its summary could not be
written, 2 bad usage or a check before the scan failed, 130, 143 or 129
stopped by SIGINT, SIGTERM or SIGHUP (the report being written is removed; a
second signal ends the command at once and may leave a temporary report
file, never one under its final name).
)";

// The types --fs takes, from the library's table, in lines that wrap at
// the help's width and indent as its second column; col: where the first
// begins.
std::string fs_type_names(size_t col) {
  constexpr size_t width = 78, indent = 25;
  std::string out;
  uint32_t magic;
  int kind;
  for (uint32_t i = 0; const char *name = ssinv_fs_type(i, &magic, &kind); i++) {
    if (kind != SSINV_FS_NAMED) continue;
    const std::string word = std::string(name) + ",";
    if (col + 1 + word.size() > width) {
      out += "\n" + std::string(indent - 1, ' ');
      col = indent - 1;
    }
    out += (out.empty() ? "" : " ") + word;
    col += 1 + word.size();
  }
  if (!out.empty()) out.pop_back();
  return out;
}

}  // namespace

// The default names come from the library, so help never tells an old one.
std::string options_usage() {
  static constexpr std::pair<std::string_view, uint32_t> defaults[] = {
      {"{sig-in}", SSIO_FILE_SIG_IN},         {"{filter-in}", SSIO_FILE_FILTER_IN},
      {"{file-out}", SSIO_FILE_FILE_OUT},     {"{sig-out}", SSIO_FILE_SIG_OUT},
      {"{header-out}", SSIO_FILE_HEADER_OUT}, {"{native-out}", SSIO_FILE_NATIVE_OUT},
      {"{check-out}", SSIO_FILE_CHECK_OUT}};
  std::string text = usage_text;
  for (const auto &[mark, which] : defaults)
    if (size_t at = text.find(mark); at != std::string::npos)
      text.replace(at, mark.size(), file_default(which));
  if (size_t at = text.find("{fs-types}"); at != std::string::npos)
    text.replace(at, 10, fs_type_names(at - text.rfind('\n', at) - 1));
  return text;
}

}  // namespace ssinv_tool
