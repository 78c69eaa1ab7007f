/*
** test_cli_docs.cpp: what a user reads about the command: --version
** against the project's and the library's version, the man page rendered
** by man(1) with the options of the three help texts, and the bash
** completion loaded by a real bash. Order: helpers, version, man page,
** completion.
*/
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ssinv/version.h"
#include "support/fileio.h"
#include "support/host_run.h"

namespace {

using Names = std::set<std::string>;

const std::string man_page = SSINV_SOURCE_DIR "/tools/ssinv/ssinv.1";
const std::string completion = SSINV_SOURCE_DIR "/tools/ssinv/ssinv.bash-completion";

std::string project_version() {
  const std::string cml = tio::read_file(SSINV_SOURCE_DIR "/CMakeLists.txt");
  const std::string key = "project(ssinv VERSION ";
  const size_t at = cml.find(key);
  if (at == std::string::npos) return "";
  const size_t from = at + key.size();
  return cml.substr(from, cml.find_first_not_of("0123456789.", from) - from);
}

bool name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// Option names as a help text writes them: "-h", "--out-dir", each at the
// start of a word (not the hyphen inside "CRC-32" or "file-scan").
Names option_names(const std::string &text) {
  Names out;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '-' ||
        (i > 0 && std::string(" \t\n[,|(").find(text[i - 1]) == std::string::npos))
      continue;
    size_t j = i + (text.compare(i, 2, "--") == 0 ? 2 : 1);
    if (j >= text.size() || text[j] < 'a' || text[j] > 'z') continue;
    while (j < text.size() && name_char(text[j])) j++;
    out.insert(text.substr(i, j - i));
    i = j;
  }
  return out;
}

std::string help_texts() {
  std::string all;
  for (const char *sub : {"", "scan", "convert", "sbom", "push"}) {
    std::vector<std::string> argv{host_ssinv()};
    if (*sub) argv.push_back(sub);
    argv.push_back("--help");
    HostResult r = host_run(argv);
    EXPECT_EQ(r.status, 0) << sub << r.err;
    all += r.out;
  }
  return all;
}

HostResult render_man() {
  return host_run({"man", "--warnings", "-l", man_page},
                  {"", {"LC_ALL=C", "MANWIDTH=100", "MANPAGER=cat", "PAGER=cat"}});
}

// The item tags of the rendered page: lines at the tag indent that start
// with an option, as "-h, --help" or "--include DIR".
Names man_items(const std::string &rendered) {
  Names out;
  std::istringstream in(rendered);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("       -")) out.merge(option_names(line.substr(7)));
  return out;
}

TEST(CliDocs, VersionTellsTheProjectAndTheLibrary) {
  const std::string v = project_version();
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(std::string(ssinv_version()), v);
  HostResult r = host_run({host_ssinv(), "--version"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ssinv " + v + "\nlibssinv " + v + "\n");
  EXPECT_EQ(r.err, "");
  // The man page's header says the same release.
  EXPECT_NE(tio::read_file(man_page).find("\"ssinv " + v + "\""), std::string::npos);
}

TEST(CliDocs, ManPageRendersWithoutWarnings) {
  HostResult r = render_man();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const char *s : {"NAME", "SYNOPSIS", "SCAN OPTIONS", "CONVERT OPTIONS", "EXIT STATUS",
                        "ssinv - take stock of the software"})
    EXPECT_NE(r.out.find(s), std::string::npos) << s;
}

// The section of the rendered page under title, up to the next title.
std::string man_section(const std::string &rendered, const std::string &title) {
  const size_t at = rendered.find("\n" + title + "\n");
  if (at == std::string::npos) return "";
  size_t end = at + title.size() + 2;
  while ((end = rendered.find('\n', end)) != std::string::npos && end + 1 < rendered.size() &&
         (rendered[end + 1] == ' ' || rendered[end + 1] == '\n'))
    end++;
  return rendered.substr(at + 1, end == std::string::npos ? end : end - at);
}

TEST(CliDocs, ManPageTellsSignalsAndEnvironment) {
  HostResult r = render_man();
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string sig = man_section(r.out, "SIGNALS");
  for (const char *s : {"SIGINT", "SIGTERM", "SIGHUP", "130", "143", "129", "second signal"})
    EXPECT_NE(sig.find(s), std::string::npos) << s << "\n" << sig;
  const std::string env = man_section(r.out, "ENVIRONMENT");
  for (const char *s : {"       PATH", "       HOME", "       XDG_CACHE_HOME", "       TZ"})
    EXPECT_NE(env.find(s), std::string::npos) << s << "\n" << env;
}

// Both package programs are named wherever the packages are spoken of.
TEST(CliDocs, PackagesAreDpkgOrRpmPackages) {
  std::string texts = help_texts();
  for (const char *f : {"/tools/ssinv/ssinv.pc.in", "/cmake/packaging.cmake"})
    texts += tio::read_file(std::string(SSINV_SOURCE_DIR) + f);
  EXPECT_EQ(texts.find("RPM packages"), std::string::npos);
  EXPECT_NE(texts.find("dpkg or rpm packages"), std::string::npos);
}

TEST(CliDocs, ManPageAndHelpListTheSameOptions) {
  HostResult r = render_man();
  ASSERT_EQ(r.status, 0) << r.err;
  const Names in_man = man_items(r.out);
  const Names in_help = option_names(help_texts());
  EXPECT_GT(in_help.size(), 30u);
  for (const std::string &o : in_help)
    EXPECT_TRUE(in_man.count(o)) << o << " is not in the man page";
  for (const std::string &o : in_man) EXPECT_TRUE(in_help.count(o)) << o << " is in no help text";
}

// What the completion offers for a command line (words after "ssinv";
// the last one is being completed), one name a line, sorted.
std::string complete(const std::vector<std::string> &words) {
  std::string script =
      "source /usr/share/bash-completion/bash_completion || exit 3\n"
      "source " +
      host_quote(completion) +
      " || exit 4\n"
      "complete -p ssinv >/dev/null || exit 5\n"
      "COMP_WORDS=(" +
      host_quote(host_ssinv());
  std::string line = host_ssinv();
  for (const std::string &w : words) {
    script += ' ';
    script += host_quote(w);
    line += " " + w;
  }
  script += ")\nCOMP_CWORD=" + std::to_string(words.size()) + "\nCOMP_LINE=" + host_quote(line) +
            "\nCOMP_POINT=${#COMP_LINE}\n"
            "_ssinv " +
            host_quote(host_ssinv()) + " " + host_quote(words.back()) + " " +
            host_quote(words.size() > 1 ? words[words.size() - 2] : host_ssinv()) +
            "\nprintf '%s\\n' \"${COMPREPLY[@]}\" | sort\n";
  tio::TempDir cwd;
  HostResult r = host_run({"bash", "--norc", "--noprofile", "-c", script}, {cwd.path(), {}});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST(CliDocs, CompletionLoadsInBashAndCompletes) {
  struct Case {
    std::vector<std::string> words;
    std::string want;
  } cases[] = {
      {{"sc"}, "scan\n"},
      {{"c"}, "convert\n"},
      {{"--vers"}, "--version\n"},
      {{"scan", "--inc"}, "--include\n"},
      {{"--basic", "--native-o"}, "--native-out\n"},
      {{"--mask-type", ""}, "exclude\ninclude\n"},
      {{"scan", "--filter-type", "ex"}, "exclude\n"},
      {{"convert", "r.mif", "--to", ""}, "csv\njson\nsqlite\n"},
      {{"d"}, "diff\n"},
      {{"sb"}, "sbom\n"},
      {{"sbom", "--fo"}, "--format\n"},
      {{"sbom", "--format", ""}, "cyclonedx\nspdx\n"},
      {{"sbom", "--fi"}, "--files\n"},
      {{"pu"}, "push\n"},
      {{"push", "--st"}, "--state-dir\n"},
      {{"push", "--packages", ""}, "auto\ndpkg\nnone\nrpm\n"},
      {{"push", "--i"}, "--init\n"},
      {{"diff", "--on"}, "--only\n"},
      {{"convert", "r.mif", "--o"}, "--output\n"},
      {{"scan", "--mask", ""}, "\n"},
      {{"scan", "--packages", ""}, "auto\ndpkg\nrpm\n"},
      {{"--native", "--packages", "d"}, "dpkg\n"},
      {{"scan", "--packag"}, "--package-check\n--package-timeout\n--packages\n"},
      {{"scan", "--fs", "tm"}, "tmpfs\n"},
      {{"--fs", "nfs"}, "nfs\nnfs4\n"},
      {{"scan", "--mode"}, "--mode-bits\n"},
  };
  for (const Case &c : cases) {
    std::string words;
    for (const std::string &w : c.words) words += "[" + w + "]";
    EXPECT_EQ(complete(c.words), c.want) << words;
  }
}

TEST(CliDocs, CompletionOffersEveryOptionOfTheHelp) {
  HostResult scan = host_run({host_ssinv(), "scan", "--help"});
  HostResult conv = host_run({host_ssinv(), "convert", "--help"});
  auto lines = [](const Names &n) {
    std::string s;
    for (const std::string &x : n) s += x + "\n";
    return s;
  };
  EXPECT_EQ(complete({"scan", "-"}), lines(option_names(scan.out)));
  EXPECT_EQ(complete({"convert", "-"}), lines(option_names(conv.out)));
}

// The README's "Questions an admin asks", each command run as shown in a
// folder of its own (yesterday's reports made the same way first): every
// command succeeds (ssinv verify may find something: 1), the setuid files
// are find(1)'s, the largest files come largest first, the diff gives its
// counts, and the package check's questions give paths under /usr and
// counts by package.
std::vector<std::string> readme_commands(const std::string &section) {
  const std::string readme = tio::read_file(SSINV_SOURCE_DIR "/README.md");
  const size_t at = readme.find("\n## " + section + "\n");
  const size_t end = readme.find("\n## ", at + 1);
  std::vector<std::string> out;
  if (at == std::string::npos) return out;
  std::istringstream in(readme.substr(at, end - at));
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("    ")) out.push_back(line.substr(4));
  return out;
}

TEST(CliDocs, ReadmeQuestionsRunAsShown) {
  const std::vector<std::string> cmds = readme_commands("Questions an admin asks");
  ASSERT_EQ(cmds.size(), 12u);
  tio::TempDir cwd;
  const std::string bin = host_ssinv().substr(0, host_ssinv().rfind('/'));
  const HostRunOpts opts{cwd.path(), {"PATH=" + bin + ":" + getenv("PATH"), "LC_ALL=C"}};
  auto run = [&](const std::string &cmd) { return host_run({"sh", "-c", cmd}, opts); };
  for (std::string cmd : cmds) {
    if (cmd.find("today") == std::string::npos || cmd.find("diff") != std::string::npos ||
        cmd.starts_with("sqlite3"))
      continue;
    for (size_t p; (p = cmd.find("today")) != std::string::npos;) cmd.replace(p, 5, "yesterday");
    HostResult r = run(cmd);
    ASSERT_EQ(r.status, 0) << cmd << "\n" << r.err;
  }
  std::vector<HostResult> got;
  for (const std::string &cmd : cmds) {
    got.push_back(run(cmd));
    const bool finds = cmd.starts_with("ssinv diff") || cmd.starts_with("ssinv verify");
    const int want = finds && got.back().status == 1 ? 1 : 0;
    ASSERT_EQ(got.back().status, want) << cmd << "\n" << got.back().err;
  }
  HostResult find =
      host_run({"sh", "-c", "find /usr -xdev -type f -perm -4000 | LC_ALL=C sort"});
  ASSERT_EQ(find.status, 0) << find.err;
  std::string setuid;
  std::istringstream rows(got[3].out);
  for (std::string row; std::getline(rows, row);) setuid += row.substr(0, row.find('|')) + "\n";
  EXPECT_EQ(setuid, find.out) << cmds[3];
  std::istringstream big(got[4].out);
  long long last = -1, n = 0;
  for (std::string row; std::getline(big, row); n++) {
    const long long size = std::stoll(row.substr(0, row.find('|')));
    EXPECT_TRUE(last < 0 || size <= last) << row;
    last = size;
  }
  EXPECT_EQ(n, 20) << got[4].out;
  EXPECT_NE(got[5].err.find("files: "), std::string::npos) << got[5].err;
  EXPECT_EQ(got[5].err.find("warning"), std::string::npos) << got[5].err;
  EXPECT_NE(got[6].err.find("packaged files checked"), std::string::npos) << got[6].err;
  std::istringstream unowned(got[10].out);
  for (std::string row; std::getline(unowned, row);) EXPECT_TRUE(row.starts_with("/usr/")) << row;
  std::istringstream by_pkg(got[11].out);
  for (std::string row; std::getline(by_pkg, row);) EXPECT_NE(row.find('|'), std::string::npos);
}

}  // namespace
