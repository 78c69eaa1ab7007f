/*
** test_cli.cpp: the ssinv command run as a user runs it: options to element
** list (through --print-config), configuration files good and malformed,
** the checks before a scan with their messages and exit status 2, a
** failed scan, and the progress line under a pseudo-terminal but not on a
** pipe. Order: helpers that read --print-config output, options,
** configuration files, checks, failed scans, progress.
*/
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/host_run.h"
#include "support/fileio.h"
#include "support/rpmdb.h"

namespace {

using Elem = std::vector<std::pair<std::string, std::string>>;
using Elems = std::vector<Elem>;

// An element is its attributes in order, so leaving the value off is not the same as giving an
// empty one: E("Basic") shows as [Name=Basic;] and E("Empty", "") as [Name=Empty;Value=;]. The
// tables below rely on that difference.
Elem E(const std::string &name) { return {{"Name", name}}; }
Elem E(const std::string &name, const std::string &value) {
  return {{"Name", name}, {"Value", value}};
}

// Undoes the five predefined XML entities in one pass from left to right. What has been put out is
// not looked at again, so "&amp;lt;" becomes "&lt;" and not "<". Anything else that starts with an
// ampersand, a numeric reference for instance, passes through as it stands.
std::string xml_unescape(const std::string &s) {
  static const std::pair<const char *, char> ents[] = {
      {"&quot;", '"'}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    bool hit = false;
    for (const auto &[ent, c] : ents) {
      // compare() shortens its range to what is left of s, so a text that ends in the middle of an
      // entity, such as "&am", just does not match and is copied character by character.
      if (s.compare(i, strlen(ent), ent) == 0) {
        out += c;
        i += strlen(ent);
        hit = true;
        break;
      }
    }
    if (!hit) out += s[i++];
  }
  return out;
}

// Reads the <elem .../> lines that --print-config writes, attributes in
// the order they stand.
Elems parse_printed(const std::string &text) {
  Elems out;
  size_t at = 0;
  // An element runs to the next "/>", so this reader depends on the writer escaping ">" inside
  // values. If no "/>" follows, end is npos, the rest of the text is read as the last element, and
  // the next find() from npos ends the loop.
  while ((at = text.find("<elem", at)) != std::string::npos) {
    const size_t end = text.find("/>", at);
    // The 5 is the length of "<elem". From <elem Name="A"/> the body is a blank followed by
    // Name="A"; from <elem/> it is empty, the inner loop does not run and an element without
    // attributes is stored.
    std::string body = text.substr(at + 5, end - at - 5);
    Elem e;
    size_t p = 0;
    while ((p = body.find('=', p)) != std::string::npos) {
      // The name lies between the nearest blank before the "=" and the "=" itself. With the body
      // of Name="A" after its leading blank, p is 5, ns is 1, and the name is the 4 characters
      // from there.
      size_t ns = body.rfind(' ', p) + 1;
      // The search for the closing quote starts one past the opening one, so an empty value gives
      // q2 = q1 + 1 and a length of 0 below.
      const size_t q1 = p + 1, q2 = body.find('"', q1 + 1);
      e.emplace_back(body.substr(ns, p - ns), xml_unescape(body.substr(q1 + 1, q2 - q1 - 1)));
      // Going on behind the closing quote keeps an "=" inside a value from being taken for another
      // attribute: Foo=bar=baz arrives as the one value "bar=baz".
      p = q2 + 1;
    }
    out.push_back(e);
    at = end;
  }
  return out;
}

// Flattens a list to one line, such as "[Name=Basic;] ", so that a failed EXPECT_EQ prints both
// lists readably. Order counts, for the elements and for the attributes within them; an element
// without attributes shows as "[] ".
std::string show(const Elems &l) {
  std::string s;
  for (const Elem &e : l) {
    s += "[";
    for (const auto &[n, v] : e) s += n + "=" + v + ";";
    s += "] ";
  }
  return s;
}

// Takes the arguments without the program name and puts the path of the command in front. args is
// a copy, so the caller's list stays as it was. Tests that need another program in front, such as
// taskset, unshare or script, call host_run themselves.
HostResult ssinv(std::vector<std::string> args, const HostRunOpts &o = {}) {
  args.insert(args.begin(), host_ssinv());
  return host_run(args, o);
}

// --- options to element list ---------------------------------------------

struct OptCase {
  // Printed when the case fails, to tell the rows of the table apart.
  const char *what;
  std::vector<std::string> args;
  // The whole list in the expected order, not just elements that must be present.
  Elems want;
};

// A PATH with a stand-in rpm and no dpkg-query: the package source the
// command picks by itself is then rpm, whatever this machine runs.
struct RpmOnlyPath {
  // opts() hands out only the path of this folder, so the object has to stay in scope for as long
  // as commands are run with it.
  tio::TempDir bin;
  RpmOnlyPath() {
    // A call that the kRpmEval part does not end itself reaches the last line and succeeds without
    // output. The interpreter is named by its full path, so the script runs even though PATH holds
    // nothing but this folder.
    tio::write_file(bin / "rpm", "#!/bin/sh\n" + rpmt::kRpmEval + "exit 0\n");
    // A search along PATH takes executable files only; without these mode bits the command would
    // find no rpm.
    chmod((bin / "rpm").c_str(), 0755);
  }
  // PATH is replaced, not extended. With the usual folders still on it, a dpkg-query of this
  // machine could be found and the expected lists would depend on where the tests run.
  HostRunOpts opts() const { return {"", {"PATH=" + bin.path()}}; }
};

const Elem kRpm = E("Package Manager", "rpm");
// What a package source left to the command looks like while it is undecided, in contrast to kRpm,
// which is what auto turns into once rpm has been found.
const Elem kAuto = E("Package Manager", "auto");

// The CPUs this process may run on.
std::vector<int> own_cpus() {
  cpu_set_t set;
  std::vector<int> out;
  // On failure the list is empty, which later code takes as no CPUs known: with_workers then adds
  // nothing and the affinity test skips itself. The call fails with EINVAL when the kernel's mask
  // does not fit into cpu_set_t.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return out;
  for (int c = 0; c < CPU_SETSIZE; c++)
    if (CPU_ISSET(c, &set)) out.push_back(c);
  return out;
}

// A file scan's default workers: one per CPU this process may run on but
// one, at most 32, none on one or two CPUs.
std::vector<Elem> with_workers(std::vector<Elem> l) {
  // A child process inherits the affinity mask, so the count taken here is the one the command
  // sees when ssinv() starts it. The signed type keeps cpus - 1 meaningful for an empty list and
  // matches 32L, as std::min needs two arguments of one type.
  const long cpus = static_cast<long>(own_cpus().size());
  // With 8 CPUs this adds a count of 7, with 64 it adds 32 since 63 is over the limit, and with 2
  // it adds no element at all. The element goes to the very end, behind the package source.
  if (cpus > 2) l.push_back(E("Worker Threads", std::to_string(std::min(cpus - 1, 32L))));
  return l;
}

TEST(CliOptions, ThreadsTakesACountUpTo256) {
  // -1 and 257 lie just outside the range. "4k" and " 2" are values a lenient number parser would
  // accept by stopping at the letter or skipping the blank; here the whole text has to be digits
  // of a valid count, and the empty text is refused too.
  for (const char *v : {"-1", "257", "1000", "x", "", "4k", " 2"}) {
    HostResult r = ssinv({"scan", "--print-config", "--threads", v});
    EXPECT_EQ(r.status, 2) << v;
    EXPECT_NE(r.err.find("--threads takes a count from 0 to 256"), std::string::npos) << r.err;
  }
}

// The default follows the affinity mask the command is started with, not
// the CPUs the machine has.
TEST(CliOptions, DefaultWorkersFollowTheAffinityMask) {
  const std::vector<int> cpus = own_cpus();
  // The largest case below pins the command to four CPUs, all of which must be open to this
  // process.
  if (cpus.size() < 4) GTEST_SKIP() << "fewer than four CPUs to run on";
  // Pairs the number of CPUs the command may use with the expected worker count: three CPUs leave
  // 2 workers, four leave 3. A null pointer means that no Worker Threads element may appear.
  const std::pair<size_t, const char *> cases[] = {{1, nullptr}, {2, nullptr}, {3, "2"}, {4, "3"}};
  for (const auto &[n, want] : cases) {
    std::string list;
    // Uses CPU numbers from this process's own mask, because a container may allow, say, only 2,
    // 5, 6 and 7. The case for three CPUs then passes "2,5,6"; counting up from 0 would name CPUs
    // that cannot be used.
    for (size_t i = 0; i < n; i++) list += (i ? "," : "") + std::to_string(cpus[i]);
    HostResult r = host_run(
        {"taskset", "-c", list, host_ssinv(), "scan", "--print-config", "--basic", "--include", "/x"});
    ASSERT_EQ(r.status, 0) << list << ": " << r.err;
    const Elems got = parse_printed(r.out);
    // Built by hand and not through with_workers, which counts the CPUs of the test process and
    // not those left by taskset.
    Elems expect = {E("File Scan"), E("Basic"), E("Include Directory", "/x")};
    if (want) expect.push_back(E("Worker Threads", want));
    EXPECT_EQ(show(got), show(expect)) << "taskset -c " << list;
  }
}

TEST(CliOptions, PrintConfigGivesTheElementList) {
  // The order within the expected lists is part of the check. Implied scans lead, and elements
  // from options follow as given on the command line. Behind them come System Root, the package
  // source and the worker count, in that order. So "--root /mnt --basic --include /usr" yields the
  // include directory before the root, although the root was given first.
  const std::vector<OptCase> cases = {
      {"no options: the built-in inventory",
       {},
       with_workers({E("File Scan"), E("Basic"), E("Native Scan"), kRpm})},
      {"an option that refines the file scan keeps both default scans",
       {"--include", "/usr"},
       with_workers(
           {E("File Scan"), E("Basic"), E("Native Scan"), E("Include Directory", "/usr"), kRpm})},
      {"a data option picks the file scan alone, the file list besides",
       {"--md5", "--basic"},
       with_workers({E("File Scan"), E("Md5"), E("Basic")})},
      {"the = form",
       {"--include=/usr", "--mask=*.so"},
       with_workers({E("File Scan"), E("Basic"), E("Native Scan"), E("Include Directory", "/usr"),
                     E("File Mask", "*.so"), kRpm})},
      {"a checksum with --basic is taken as given, with the default workers",
       {"--md5", "--basic", "--include", "/usr"},
       with_workers({E("File Scan"), E("Md5"), E("Basic"), E("Include Directory", "/usr")})},
      {"every data and option flag, in order",
       {"--basic", "--match", "--header", "--quick", "--crc32", "--md5", "--exec", "--filter"},
       with_workers({E("File Scan"), E("Basic"), E("Match"), E("Header"), E("Quick"), E("Crc32"),
                     E("Md5"), E("Exec"), E("Filter")})},
      {"--mode-bits picks the file scan, with the file list",
       {"--mode-bits", "--include", "/usr"},
       with_workers({E("File Scan"), E("Basic"), E("Mode Bits"), E("Include Directory", "/usr")})},
      {"value tests",
       {"--mask-type", "include", "--filter-type", "Exclude", "--mask-type", "exclude"},
       with_workers({E("File Scan"), E("Basic"), E("Native Scan"), E("Mask Type", "Include"),
                     E("Filter Tye", "Exclude"), E("Mask Type", "Exclude"), kRpm})},
      {"repeatable lists keep their order",
       {"--include", "/b", "--include", "/a", "--exclude", "*/tmp", "--exclude", "/proc", "--mask",
        "*.so", "--mask", "lib*"},
       with_workers({E("File Scan"), E("Basic"), E("Native Scan"), E("Include Directory", "/b"),
                     E("Include Directory", "/a"), E("Exclude Directory", "*/tmp"),
                     E("Exclude Directory", "/proc"), E("File Mask", "*.so"),
                     E("File Mask", "lib*"), kRpm})},
      {"the six file names",
       {"--sig-in", "/s.txt", "--filter-in", "/f.txt", "--file-out", "/a.mif", "--sig-out",
        "/b.mif", "--header-out", "/c.mif", "--native-out", "/d.mif"},
       with_workers({E("File Scan"), E("Basic"), E("Native Scan"), E("Sig In", "/s.txt"),
                     E("Filter In", "/f.txt"), E("File Out", "/a.mif"), E("Sig Out", "/b.mif"),
                     E("Header Out", "/c.mif"), E("Native Out", "/d.mif"), kRpm})},
      {"the native scan alone", {"--native"}, {E("Native Scan"), kRpm}},
      {"the package report name implies the native scan",
       {"--native-out", "/p.mif"},
       {E("Native Scan"), E("Native Out", "/p.mif"), kRpm}},
      {"an explicit scan is not doubled",
       {"--basic", "--file-scan"},
       with_workers({E("Basic"), E("File Scan")})},
      {"the version alone keeps the default scans",
       {"--dqr-version", "1.1"},
       with_workers({E("File Scan"), E("Basic"), E("Native Scan"), E("DQR_Version", "1.1"), kRpm})},
      {"--out-dir places relative and default report names",
       {"--basic", "--out-dir", "/r", "--file-out", "a.mif", "--sig-out", "/abs/b.mif"},
       with_workers({E("File Scan"), E("Basic"), E("File Out", "/r/a.mif"),
                     E("Sig Out", "/abs/b.mif"), E("Header Out", "/r/orvwscan.mif"),
                     E("Native Out", "/r/orvrscan.mif")})},
      {"an empty report name stays empty",
       {"--out-dir", "/r/", "--header-out", ""},
       with_workers({E("File Scan"), E("Basic"), E("Header Out", ""),
                     E("File Out", "/r/orvfscan.mif"), E("Sig Out", "/r/orvsscan.mif"),
                     E("Native Out", "/r/orvrscan.mif")})},
      {"raw elements are taken literally, without defaults",
       {"--elem", "Basic", "--elem", "Foo=bar=baz", "--elem", "Empty="},
       {E("Basic"), E("Foo", "bar=baz"), E("Empty", "")}},
      {"raw elements mix with options in command-line order",
       {"--elem", "Md5", "--include", "/x", "--elem", "Quick"},
       {E("Md5"), E("Include Directory", "/x"), E("Quick")}},
      {"raw elements with a picking option get its scan",
       {"--elem", "Md5", "--basic", "--include", "/x"},
       {E("File Scan"), E("Md5"), E("Basic"), E("Include Directory", "/x")}},
      {"--threads 0: none",
       {"--md5", "--basic", "--threads", "0"},
       {E("File Scan"), E("Md5"), E("Basic"), E("Worker Threads", "0")}},
      {"--threads given replaces the default",
       {"--include", "/x", "--threads=3"},
       {E("File Scan"), E("Basic"), E("Native Scan"), E("Include Directory", "/x"), kRpm,
        E("Worker Threads", "3")}},
      {"a count the list gives is kept",
       {"--elem", "Worker Threads=2", "--md5", "--basic"},
       {E("File Scan"), E("Worker Threads", "2"), E("Md5"), E("Basic")}},
      {"--threads replaces the list's count",
       {"--elem", "Worker Threads=2", "--md5", "--basic", "--threads", "5"},
       {E("File Scan"), E("Md5"), E("Basic"), E("Worker Threads", "5")}},
      {"values with XML specials",
       {"--include", "/a\"b<c>&d'e"},
       with_workers({E("File Scan"), E("Basic"), E("Native Scan"),
                     E("Include Directory", "/a\"b<c>&d'e"), kRpm})},
      {"a source named by --packages is taken as named",
       {"--native", "--packages", "dpkg"},
       {E("Native Scan"), E("Package Manager", "dpkg")}},
      // No package database below these roots: auto stays auto (the scan
      // itself would be refused, saying so).
      {"--root refines: both scans of that root, packages left out without a database",
       {"--root", "/mnt/img"},
       with_workers({E("File Scan"), E("Basic"), E("System Root", "/mnt/img")})},
      {"--root with --native: the packages of that root",
       {"--root", "/mnt/img", "--native"},
       {E("Native Scan"), E("System Root", "/mnt/img"), kAuto}},
      {"--root with a file scan: the file scan is of that root",
       {"--root", "/mnt/img", "--file-scan"},
       with_workers({E("Basic"), E("File Scan"), E("System Root", "/mnt/img")})},
      {"--root: an include directory is inside the root",
       {"--root", "/mnt", "--basic", "--include", "/usr"},
       with_workers({E("File Scan"), E("Basic"), E("Include Directory", "/usr"),
                     E("System Root", "/mnt")})},
      {"raw elements get no package source unless asked",
       {"--elem", "Native Scan"},
       {E("Native Scan")}},
      {"raw elements with --packages auto",
       {"--elem", "Native Scan", "--packages", "auto"},
       {E("Native Scan"), kRpm}},
      {"a source named in the list is not doubled",
       {"--native", "--elem", "Package Manager=dpkg", "--packages", "rpm"},
       {E("Native Scan"), E("Package Manager", "dpkg")}},
  };
  // Without this PATH the rows that end in kRpm would hold only on machines where the command
  // happens to pick rpm.
  const RpmOnlyPath path;
  for (const OptCase &c : cases) {
    std::vector<std::string> args = c.args;
    // The table holds only what differs between rows. The subcommand goes in front of it, along
    // with the option that prints the list in place of a scan.
    args.insert(args.begin(), {"scan", "--print-config"});
    HostResult r = ssinv(args, path.opts());
    // EXPECT and not ASSERT, so that one failing row does not hide the rows after it.
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
    EXPECT_EQ(show(parse_printed(r.out)), show(c.want)) << c.what;
  }
}

struct ScansCase {
  std::vector<std::string> args;
  // Whether the printed list must hold a File Scan and a Native Scan element. The other elements
  // are not compared in this test.
  bool file, native;
};

// Options that refine a scan pick none: the built-in inventory keeps both
// scans. Options that pick one run that one alone.
TEST(CliOptions, RefiningOptionsPickNoScan) {
  // A picking option wins over a refining one in the same command: "--exclude /tmp --basic" gives
  // the file scan alone, and "--native --exclude /tmp" the native scan alone. Two picking options
  // add up, so "--native --basic" gives both.
  const std::vector<ScansCase> cases = {
      {{}, true, true},
      {{"--include", "/usr"}, true, true},
      {{"--exclude", "/tmp"}, true, true},
      {{"--mask", "*.so"}, true, true},
      {{"--mask-type", "include"}, true, true},
      {{"--exec"}, true, true},
      {{"--filter"}, true, true},
      {{"--filter-type", "exclude"}, true, true},
      {{"--filter-in", "/f.txt"}, true, true},
      {{"--sig-in", "/s.txt"}, true, true},
      {{"--fs", "tmpfs"}, true, true},
      {{"--threads", "2"}, true, true},
      {{"--cache", "/c.bin"}, true, true},
      {{"--max-checksum-size", "1M"}, true, true},
      {{"--dqr-version", "1.1"}, true, true},
      {{"--exclude", "/tmp", "--threads", "0", "--mask", "*.so", "--exec"}, true, true},
      {{"--file-scan"}, true, false},
      {{"--basic"}, true, false},
      {{"--match"}, true, false},
      {{"--header"}, true, false},
      {{"--quick", "--basic"}, true, false},
      {{"--crc32", "--basic"}, true, false},
      {{"--md5", "--basic"}, true, false},
      {{"--sha256", "--basic"}, true, false},
      {{"--mode-bits"}, true, false},
      {{"--file-out", "/a.mif"}, true, false},
      {{"--exclude", "/tmp", "--basic"}, true, false},
      {{"--native"}, false, true},
      {{"--packages", "rpm"}, false, true},
      {{"--native-out", "/p.mif"}, false, true},
      {{"--package-timeout", "5"}, false, true},
      {{"--root", "/"}, true, true},
      {{"--root", "/mnt", "--native"}, false, true},
      {{"--native", "--exclude", "/tmp"}, false, true},
      {{"--native", "--basic"}, true, true},
  };
  const RpmOnlyPath path;
  // Serves as the list of options this build knows. A row is skipped when its first option is not
  // in it; the blank added to the name keeps "--filter" from being found in "--filter-type".
  // Further options of the row are not looked up.
  const std::string help = ssinv({"scan", "--help"}).out;
  for (const ScansCase &c : cases) {
    // Options another part of the command may not have yet.
    if (!c.args.empty() && help.find(c.args[0] + " ") == std::string::npos) continue;
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {"scan", "--print-config"});
    HostResult r = ssinv(args, path.opts());
    std::string what;
    for (const std::string &a : c.args) what += a + " ";
    // Stops at once here, since after a failed run the list says nothing about which scans were
    // picked.
    ASSERT_EQ(r.status, 0) << what << "\n" << r.err;
    const Elems l = parse_printed(r.out);
    // Compares the value of the first attribute, which for elements made from options is Name. It
    // needs at least one attribute per element, which holds for these rows; the attribute-less
    // element that a configuration file can produce would have no e[0].
    auto has = [&](const char *n) {
      return std::any_of(l.begin(), l.end(), [&](const Elem &e) { return e[0].second == n; });
    };
    EXPECT_EQ(has("File Scan"), c.file) << what << show(l);
    EXPECT_EQ(has("Native Scan"), c.native) << what << show(l);
  }
}

// The real run: a refining option keeps the package report of the
// built-in inventory, here from this machine's own package database.
TEST(CliOptions, ExcludeKeepsThePackageReport) {
  tio::TempDir t;
  // mkdir() makes one level at a time, so the tree must exist before the folder inside it. The
  // output folder stands beside the tree and not in it, so the reports are not themselves part of
  // what is scanned.
  mkdir((t / "tree").c_str(), 0755);
  mkdir((t / "tree/skip").c_str(), 0755);
  mkdir((t / "out").c_str(), 0755);
  tio::write_file(t / "tree/a", "a");
  tio::write_file(t / "tree/skip/b", "b");
  // Runs with the PATH of the test itself, unlike the tests above, since the point is a real
  // package report. The subcommand is left out, which means scan.
  HostResult r = ssinv({"--include", t / "tree", "--exclude", t / "tree/skip", "--out-dir",
                        t / "out", "--json"});
  if (r.err.find("the package scan is left out") != std::string::npos)
    GTEST_SKIP() << "neither dpkg-query nor rpm here: " << r.err;
  ASSERT_EQ(r.status, 0) << r.err;
  // The exact content of the folder: orvrscan.mif is the package report, and its presence shows
  // that --exclude did not drop the native scan.
  EXPECT_EQ(host_list(t / "out"),
            (std::vector<std::string>{"orvfscan.mif", "orvhscan.txt", "orvrscan.mif"}));
  // Of the two files only tree/a counts, because tree/skip/b lies below the excluded folder. That
  // makes one row, and one excluded directory in the check that follows.
  EXPECT_NE(r.out.find("\"state\":\"written\",\"rows\":1}"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"dirs_excluded\":1"), std::string::npos) << r.out;
}

TEST(CliOptions, DefaultLeavesOutTheNativeScanWithoutRpm) {
  tio::TempDir bin;
  // An empty folder as PATH means that neither package tool can be found. The native scan comes
  // only from the defaults here, so it is dropped with a notice and status 0. When --native asks
  // for it, the same lack is an error with status 2, as a case of CliPrecheck shows.
  HostResult r = ssinv({"scan", "--print-config"}, {"", {"PATH=" + bin.path()}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(show(parse_printed(r.out)), show(with_workers({E("File Scan"), E("Basic")})));
  EXPECT_NE(r.err.find("neither dpkg-query nor rpm on PATH: the package scan is left out"),
            std::string::npos)
      << r.err;
}

TEST(CliOptions, NoSubcommandScansAndHelpExplains) {
  const RpmOnlyPath path;
  // The first argument is an option and not a command name, which must lead to a scan just as the
  // explicit word does.
  HostResult a = ssinv({"--print-config", "--native"}, path.opts());
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(show(parse_printed(a.out)), show({E("Native Scan"), kRpm}));
  // The type is spelled out in the first entry so that it can be deduced for the list; the braced
  // entries after it have no type of their own.
  for (auto args :
       {std::vector<std::string>{"--help"}, {"scan", "--help"}, {"convert", "--help"}}) {
    HostResult h = ssinv(args);
    EXPECT_EQ(h.status, 0);
    EXPECT_NE(h.out.find("Usage"), std::string::npos);
  }
  HostResult h = ssinv({"scan", "--help"});
  for (const char *opt :
       {"--basic",        "--match",   "--header",     "--quick",      "--crc32",
        "--md5",          "--exec",    "--filter",     "--mask-type",  "--filter-type",
        "--include",      "--exclude", "--mask",       "--sig-in",     "--filter-in",
        "--file-out",     "--sig-out", "--header-out", "--native-out", "--dqr-version",
        "--file-scan",    "--native",  "--out-dir",    "--config",     "--elem",
        "--print-config", "--json",    "--packages",   "--root",       "--mode-bits"})
    EXPECT_NE(h.out.find(opt), std::string::npos) << opt;
}

struct BadUse {
  std::vector<std::string> args;
  // Has to occur somewhere in the error output; it need not be the whole of it.
  const char *message;
};

TEST(CliOptions, BadUsageExitsTwoAndWritesNothing) {
  // These rows carry the command word themselves, because a wrong or missing command is part of
  // what is tested. The line end after 'frobnicate' proves that no suggestion follows when no name
  // is close. For "--exlude=/x" the message repeats the argument with its value, while the
  // suggestion names the option alone.
  const std::vector<BadUse> cases = {
      {{"scan", "--bogus"}, "unknown option '--bogus'"},
      {{"scan", "-x"}, "unknown option '-x'"},
      {{"scan", "/usr"}, "unexpected argument '/usr' (a directory is given with --include)"},
      {{"scan", "--basic=yes"}, "option --basic takes no value"},
      {{"scan", "--include"}, "option --include needs a value"},
      {{"scan", "--mask-type", "some"}, "--mask-type takes include or exclude"},
      {{"scan", "--filter-type", ""}, "--filter-type takes include or exclude"},
      {{"frobnicate"}, "unknown command 'frobnicate'\n"},
      // a slip of a key or two gets the name probably meant
      {{"--verison"}, "unknown option '--verison'; did you mean --version?"},
      {{"scna"}, "unknown command 'scna'; did you mean scan?"},
      {{"dif", "a.mif", "b.mif"}, "unknown command 'dif'; did you mean diff?"},
      {{"scan", "--exlude=/x"}, "unknown option '--exlude=/x'; did you mean --exclude?"},
      {{"--vrebose"}, "unknown option '--vrebose'; did you mean --verbose?"},
      {{"convert", "r.mif", "--ouptut", "x"}, "unknown option '--ouptut'; did you mean --output?"},
      {{"diff", "--jsno"}, "unknown option '--jsno'; did you mean --json?"},
      {{"scan", "--config", "/nonexistent/c.xml"}, "/nonexistent/c.xml: cannot be read"},
  };
  for (const BadUse &c : cases) {
    // A new, empty working folder for each case, so that any file the command leaves there shows
    // up in the last check and cannot come from an earlier case.
    tio::TempDir cwd;
    HostResult r = ssinv(c.args, {cwd.path(), {}});
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The messages belong on standard error; a program reading standard output must not receive
    // them as a result.
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_TRUE(host_list(cwd.path()).empty()) << c.message;
  }
}

// --- configuration files -------------------------------------------------

TEST(CliConfig, AttributesKeepDocumentOrderAndCommandLineFollows) {
  tio::TempDir t;
  // The names of the elements do not matter, x counts as much as elem. The attributes are carried
  // over as written: their order, the lower-case "value", the extra "Third", and the element with
  // none at all. Judging them is left to the scan, see MalformedElementFailsTheScanWithStatusOne.
  tio::write_file(t / "c.xml",
                  "<?xml version=\"1.0\"?>\n"
                  "<!-- an inventory -->\n"
                  "<anything>\n"
                  "  <elem Name=\"File Scan\"/>\n"
                  "  <x Value=\"include\" Name=\"Mask Type\"/>\n"
                  "  <elem Name=\"Mask Type\" value=\"Include\" Third=\"3\"/>\n"
                  "  <elem/>\n"
                  "  <elem Name=\"Include Directory\" Value=\"/a &amp; b\"></elem>\n"
                  "</anything>\n");
  HostResult r = ssinv(
      {"scan", "--config", t / "c.xml", "--elem", "Basic", "--include", "/z", "--print-config"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The file's elements come first and those of the command line after them. Although a File Scan
  // is in the list, neither a package source nor a worker count is added, in contrast to a list
  // made from options alone.
  const Elems want = {E("File Scan"),
                      {{"Value", "include"}, {"Name", "Mask Type"}},
                      {{"Name", "Mask Type"}, {"value", "Include"}, {"Third", "3"}},
                      {},
                      E("Include Directory", "/a & b"),
                      E("Basic"),
                      E("Include Directory", "/z")};
  EXPECT_EQ(show(parse_printed(r.out)), show(want));

  // What --print-config writes reads back as the same list.
  tio::write_file(t / "again.xml", r.out);
  HostResult again = ssinv({"scan", "--config", t / "again.xml", "--print-config"});
  EXPECT_EQ(again.status, 0);
  // Compares the raw text and not the parsed lists, so the escaping of "&" and the element without
  // attributes have to survive the round trip byte for byte.
  EXPECT_EQ(again.out, r.out);
}

TEST(CliConfig, TwoFilesInOrder) {
  tio::TempDir t;
  tio::write_file(t / "a.xml", "<c><e Name=\"A\"/></c>");
  tio::write_file(t / "b.xml", "<c><e Name=\"B\" Value=\"1\"/></c>");
  // --native stands between the two files but ends up behind both: files are read in their own
  // order, and options follow all of them wherever they were given.
  HostResult r = ssinv(
      {"scan", "--config", t / "a.xml", "--native", "--config", t / "b.xml", "--print-config"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(show(parse_printed(r.out)), show({E("A"), E("B", "1"), E("Native Scan")}));
}

struct BadConfig {
  const char *what;
  std::string text;
  int line, column;
  const char *message;
};

TEST(CliConfig, MalformedFileGivesLineAndColumn) {
  const std::vector<BadConfig> cases = {
      {"unquoted attribute", "<c>\n  <e Name=\"A\"/>\n  <e Name=B/>\n</c>\n", 3, 11, "attribute"},
      {"end tag mismatch", "<c>\n<e Name=\"A\">\n</c>\n", 3, 3, "end tag does not match"},
      {"unclosed root", "<c>\n  <e Name=\"A\"/>\n", 3, 1, "not closed"},
      {"no root at all", "\n\n", 3, 1, "No document element"},
      {"text between elements", "<c>\n  <e Name=\"A\"/>\n  stray\n</c>\n", 3, 3,
       "text outside a configuration element"},
      {"nested element", "<c>\n <e Name=\"A\">\n   <f/>\n </e>\n</c>\n", 3, 4,
       "may hold attributes only"},
      {"two roots", "<c/>\n<d/>\n", 2, 1, "second root element"},
  };
  for (const BadConfig &c : cases) {
    tio::TempDir t;
    tio::write_file(t / "bad.xml", c.text);
    HostResult r = ssinv({"scan", "--config", t / "bad.xml", "--print-config"}, {t.path(), {}});
    EXPECT_EQ(r.status, 2) << c.what;
    // The division binds tighter than the plus, so the path is joined first and the text becomes,
    // for example, the path followed by ":3:11:". The colon at the end matters: without it an
    // expected column 1 would also match a reported column 11.
    const std::string where =
        t / "bad.xml" + ":" + std::to_string(c.line) + ":" + std::to_string(c.column) + ":";
    EXPECT_NE(r.err.find(where), std::string::npos) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    EXPECT_TRUE(r.out.empty());
    // The working folder is also the folder of the bad file, so that file must be the only thing
    // left in it.
    EXPECT_EQ(host_list(t.path()), std::vector<std::string>{"bad.xml"});
  }
}

// --- checks before the scan ----------------------------------------------

struct Precheck {
  const char *what;
  std::vector<std::string> args; /* "@" stands for the test's folder */
  std::string message;
  // The default lets rows without special environment settings leave this field out.
  std::vector<std::string> env = {};
};

TEST(CliPrecheck, EachCheckExitsTwoWithItsMessage) {
  tio::TempDir t;
  // "in" holds one file, which gives the cases a valid include directory, a path that is no
  // directory, and a PATH folder without any package tool. "out" must still be empty after each
  // case.
  mkdir((t / "in").c_str(), 0755);
  tio::write_file(t / "in/file", "x");
  mkdir((t / "out").c_str(), 0755);
  const std::vector<Precheck> cases = {
      {"include missing", {"--include", "@/nope"}, "include directory '@/nope' does not exist"},
      {"include is a file",
       {"--include", "@/in/file"},
       "include directory '@/in/file' is not a directory"},
      {"include from a raw element",
       {"--elem", "File Scan", "--elem", "Include Directory=@/gone"},
       "include directory '@/gone' does not exist"},
      {"output directory missing",
       {"--basic", "--out-dir", "@/nodir"},
       "output directory '@/nodir' does not exist"},
      {"output directory is a file",
       {"--basic", "--out-dir", "@/in/file"},
       "output directory '@/in/file' is not a directory"},
      {"a report's folder missing",
       {"--basic", "--file-out", "@/nodir/f.mif"},
       "output directory '@/nodir' does not exist"},
      {"package report's folder missing",
       {"--native", "--native-out", "@/nodir/p.mif"},
       "output directory '@/nodir' does not exist"},
      {"Match without a signature list",
       {"--match", "--out-dir", "@/out"},
       "--match needs a readable signature list; 'swsigs.txt': no such file or directory"},
      {"Match with a folder as list",
       {"--match", "--sig-in", "@/in", "--out-dir", "@/out"},
       "--match needs a readable signature list; '@/in': is a directory"},
      {"Filter without a filter list",
       {"--filter", "--filter-in", "@/no.txt"},
       "--filter needs a readable filter list; '@/no.txt': no such file or directory"},
      {"native scan without rpm",
       {"--native", "--out-dir", "@/out"},
       "the native scan finds no package source: neither dpkg-query nor rpm on PATH",
       {"PATH=@/in"}},
  };
  auto at = [&](std::string s) {
    // Replaces every "@" and starts over from the front each time, so "PATH=@/in" names the folder
    // "in" of this test. It ends only because the path put in holds no "@" itself.
    for (size_t p; (p = s.find('@')) != std::string::npos;) s.replace(p, 1, t.path());
    return s;
  };
  for (const Precheck &c : cases) {
    // Starts from an include directory that passes its check, so the failure comes from what the
    // row adds.
    std::vector<std::string> args = {"scan", "--include", t / "in"};
    for (const std::string &a : c.args) args.push_back(at(a));
    std::vector<std::string> env;
    for (const std::string &e : c.env) env.push_back(at(e));
    // The command runs inside the empty output folder. That is why the default list name
    // 'swsigs.txt', which is relative, cannot be found, and why a report written to the working
    // folder would be noticed.
    HostResult r = ssinv(args, {t / "out", env});
    EXPECT_EQ(r.status, 2) << c.what << "\n" << r.err;
    // With the program name directly in front, the message has to begin its line and not just
    // occur within another one.
    EXPECT_NE(r.err.find("ssinv: " + at(c.message)), std::string::npos) << c.what << ": " << r.err;
    EXPECT_TRUE(r.out.empty()) << c.what;
    EXPECT_TRUE(host_list(t / "out").empty()) << c.what;
  }
}

TEST(CliPrecheck, AllFailuresAreToldAtOnce) {
  tio::TempDir t;
  // Four things are wrong at once: two include directories, the output directory and the signature
  // list, which is not in the working folder either. Stopping at the first failure would leave the
  // later texts out of the error output.
  HostResult r =
      ssinv({"scan", "--include", t / "a", "--include", t / "b", "--match", "--out-dir", t / "o"},
            {t.path(), {}});
  EXPECT_EQ(r.status, 2);
  for (const char *m :
       {"/a' does not exist", "/b' does not exist", "/o' does not exist", "signature list"})
    EXPECT_NE(r.err.find(m), std::string::npos) << m << "\n" << r.err;
}

// A check that root passes by privilege: a read-only file system stops
// even root, so the test mounts one in a mount namespace of its own.
TEST(CliPrecheck, OutputDirectoryNotWritable) {
  tio::TempDir t;
  mkdir((t / "ro").c_str(), 0755);
  // The folder exists and is a directory, so the other output directory checks pass and only the
  // one for writing can fail. The scan starts only if the mount succeeded, and exec puts the
  // command in the shell's place, so the status seen is its own.
  const std::string cmd = "mount -t tmpfs -o ro none " + host_quote(t / "ro") + " && exec " +
                          host_quote(host_ssinv()) + " scan --include " + host_quote(t.path()) +
                          " --out-dir " + host_quote(t / "ro");
  // Tries the mount alone first, to tell a machine that forbids it from a command that fails the
  // check. The mount goes away with the namespace of this run, so the real run below finds the
  // plain folder again.
  HostResult probe =
      host_run({"unshare", "-m", "sh", "-c", "mount -t tmpfs none " + host_quote(t / "ro")});
  if (probe.status != 0) GTEST_SKIP() << "cannot mount a file system here: " << probe.err;
  HostResult r = host_run({"unshare", "-m", "sh", "-c", cmd});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("output directory '" + t / "ro" + "' is not writable"), std::string::npos)
      << r.err;
}

TEST(CliPrecheck, ChecksOnlyWhatTheScanUses) {
  tio::TempDir t;
  // An include directory with the native scan alone is not walked.
  HostResult r = ssinv(
      {"scan", "--print-config", "--elem", "Native Scan", "--elem", "Include Directory=/nope"});
  EXPECT_EQ(r.status, 0);
  // A missing signature list does not matter without Match.
  tio::write_file(t / "c.xml",
                  "<c><e Name=\"File Scan\"/><e Name=\"Include Directory\" Value=\"" + t.path() +
                      "\"/><e Name=\"Sig In\" Value=\"/nope\"/><e Name=\"File Out\" Value=\"" +
                      t / "f.mif" + "\"/></c>");
  // The list asks for a file scan but no Match, so the missing "/nope" is never needed. The
  // include directory and the folder of the report exist, which leaves nothing for the checks to
  // refuse.
  HostResult s = ssinv({"scan", "--config", t / "c.xml"}, {t.path(), {}});
  EXPECT_EQ(s.status, 0) << s.err;
}

// --- a scan that the library fails ---------------------------------------

TEST(CliFailure, MalformedElementFailsTheScanWithStatusOne) {
  tio::TempDir t;
  HostResult r = ssinv({"scan", "--include", t.path(), "--out-dir", t.path(), "--elem", "File Out"},
                       {t.path(), {}});
  // "File Out" without a value is not malformed; a second attribute that
  // is not named "Value" is.
  EXPECT_EQ(r.status, 0) << r.err;
  // The attribute is spelled "value" and not "Value". Reading the file accepts that, so the fault
  // appears only when the scan interprets its elements, and the status is 1 and not the 2 of a
  // refused command.
  tio::write_file(t / "c.xml", "<c><e Name=\"Mask Type\" value=\"Include\"/></c>");
  HostResult f = ssinv(
      {"scan", "--config", t / "c.xml", "--include", t.path(), "--basic", "--out-dir", t.path()},
      {t.path(), {}});
  EXPECT_EQ(f.status, 1);
  EXPECT_NE(f.err.find("ssinv: the scan failed"), std::string::npos) << f.err;
  // The masks are read before any report is created.
  EXPECT_NE(f.err.find("file list " + t / "orvfscan.mif" +
                       ": not written; the file of that name is left as it was"),
            std::string::npos)
      << f.err;
  // Both runs of this test use the same folder, so this also requires that the first one, whose
  // File Out element has no value, did not create the file there.
  EXPECT_FALSE(tio::file_exists(t / "orvfscan.mif"));
}

TEST(CliFailure, JsonTellsTheFailureToo) {
  tio::TempDir t;
  // "Val" is again a second attribute not named "Value", this time in the version element and with
  // the native scan.
  tio::write_file(t / "c.xml", "<c><e Name=\"DQR_Version\" Val=\"1.1\"/></c>");
  HostResult f =
      ssinv({"scan", "--config", t / "c.xml", "--native", "--json", "--out-dir", t.path()},
            {t.path(), {}});
  EXPECT_EQ(f.status, 1);
  // Searching backwards from position 0 can match only at the start, so this asks whether the
  // output begins with the failure object, with no other text before it.
  EXPECT_EQ(f.out.rfind("{\"ok\":false,", 0), 0u) << f.out;
  EXPECT_NE(f.out.find("\"state\":\"untouched\""), std::string::npos) << f.out;
}

// --- progress -------------------------------------------------------------

TEST(CliProgress, ShownOnATerminalOnly) {
  tio::TempDir t;
  mkdir((t / "tree").c_str(), 0755);
  tio::write_file(t / "tree/f", "f");
  const std::vector<std::string> args = {host_ssinv(), "scan",      "--include",
                                         t / "tree",   "--out-dir", t.path()};
  // Standard output goes to a file, so what the terminal shows is standard
  // error alone.
  std::string cmd;
  // script takes the command as a single shell text, so each argument is quoted on its own to keep
  // it one word.
  for (const std::string &a : args) cmd += host_quote(a) + " ";
  cmd += "> " + host_quote(t / "summary.txt");
  // script runs the command under a pseudo-terminal and passes on what appears there. -q leaves
  // out its own start and end lines, which would break the checks on the first and last
  // characters; -e returns the status of the command; the usual recording goes to /dev/null.
  HostResult tty = host_run({"script", "-qec", cmd, "/dev/null"});
  ASSERT_EQ(tty.status, 0) << tty.err;
  // A carriage return and the sequence that erases to the end of the line come before the text, so
  // each new state can be drawn over the last one, even a longer one.
  EXPECT_EQ(tty.out.rfind("\r\033[Kscanning: ", 0), 0u) << tty.out;
  EXPECT_NE(tty.out.find(" files, "), std::string::npos) << tty.out;
  EXPECT_TRUE(tty.out.ends_with("\r\033[K")) << "the line is erased at the end: " << tty.out;
  const std::string summary = tio::read_file(t / "summary.txt");
  EXPECT_NE(summary.find("Scanned "), std::string::npos) << summary;
  // Standard error was a terminal in this run, yet the summary in the file must stay free of
  // control sequences.
  EXPECT_EQ(summary.find('\033'), std::string::npos);

  // The same arguments without a terminal: standard error has to be completely empty, and the
  // progress must not turn up on standard output instead.
  HostResult pipe = host_run(args);
  ASSERT_EQ(pipe.status, 0);
  EXPECT_EQ(pipe.err, "");
  EXPECT_EQ(pipe.out.find('\033'), std::string::npos);
  EXPECT_EQ(pipe.out.find("scanning:"), std::string::npos);
}

}  // namespace
