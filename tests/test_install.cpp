/*
** test_install.cpp: the library as another program takes it: installed
** with cmake --install into a fresh prefix, the README's example host
** compiled against it with pkg-config and run, every C and C++ block of
** the README built against what was installed, and the installed command
** run from there. Order: install helper, README blocks, the tests.
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/host_run.h"
#include "support/fileio.h"

namespace {

// Where the install put the library: lib, or a multiarch folder below it.
std::string find_libdir(const std::string &prefix) {
  // The first folder in this order that holds pkgconfig/ssinv.pc wins, and its path comes back
  // without a trailing slash. An empty string means none matched, which SetUp turns into a
  // failure.
  for (const char *d : {"lib", "lib64", "lib/x86_64-linux-gnu", "lib/aarch64-linux-gnu"})
    if (tio::file_exists(prefix + "/" + d + "/pkgconfig/ssinv.pc")) return prefix + "/" + d;
  return "";
}

struct CodeBlock {
  size_t line;  // of the opening fence
  bool cpp;
  std::string text;
};

// The README's fenced blocks marked c, cpp or c++.
std::vector<CodeBlock> readme_code() {
  const std::string md = tio::read_file(SSINV_SOURCE_DIR "/README.md");
  std::vector<CodeBlock> out;
  bool fenced = false, kept = false;
  size_t n = 0;
  for (size_t at = 0; at < md.size();) {
    const size_t nl = std::min(md.find('\n', at), md.size());
    const std::string line = md.substr(at, nl - at);
    at = nl + 1;
    n++;
    if (line.starts_with("```")) {
      const std::string lang = line.substr(3);
      kept = !fenced && (lang == "c" || lang == "cpp" || lang == "c++");
      if (kept) out.push_back({n, lang != "c", ""});
      fenced = !fenced;
    } else if (kept) {
      out.back().text += line + "\n";
    }
  }
  return out;
}

// GoogleTest builds a new fixture object for each test, so each one installs into a prefix of its
// own.
class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    HostResult r = host_run({"cmake", "--install", SSINV_BINARY_DIR, "--prefix", prefix.path()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    libdir = find_libdir(prefix.path());
    ASSERT_FALSE(libdir.empty()) << "no pkgconfig/ssinv.pc below " << prefix.path();
  }
  tio::TempDir prefix;
  std::string libdir;
};

TEST_F(Installed, HoldsLibraryHeadersCommandAndPkgConfig) {
  for (const char *f :
       {"include/ssinv/ssinv.h", "include/ssinv/scan.h", "include/ssinv/xmlelem.h",
        "include/ssinv/export.h", "include/ssinv/version.h", "bin/ssinv", "share/man/man1/ssinv.1",
        "share/bash-completion/completions/ssinv", "etc/ssinv/ssinv.xml",
        "lib/systemd/system/ssinv.service", "lib/systemd/system/ssinv.timer"})
    EXPECT_TRUE(tio::file_exists(prefix / f)) << f;
  EXPECT_TRUE(tio::file_exists(libdir + "/libssinv.so"));
  // The variable points pkg-config at the freshly installed .pc file; the compare below includes
  // the newline that pkg-config prints.
  HostResult v = host_run({"pkg-config", "--modversion", "ssinv"},
                          {"", {"PKG_CONFIG_PATH=" + libdir + "/pkgconfig"}});
  EXPECT_EQ(v.status, 0) << v.err;
  EXPECT_EQ(v.out, "1.0.0\n");
  // The installed command finds the installed library by itself.
  HostResult h = host_run({prefix / "bin/ssinv", "--help"}, {"", {"LD_LIBRARY_PATH="}});
  EXPECT_EQ(h.status, 0) << h.err;
  HostResult ldd = host_run({"ldd", prefix / "bin/ssinv"}, {"", {"LD_LIBRARY_PATH="}});
  const size_t at = ldd.out.find("libssinv.so");
  ASSERT_NE(at, std::string::npos) << ldd.out;
  const std::string line = ldd.out.substr(at, ldd.out.find('\n', at) - at);
  // The slash after the prefix keeps a sibling folder whose name merely starts with the same text
  // from matching.
  EXPECT_NE(line.find("=> " + prefix.path() + "/"), std::string::npos) << line;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.pop_back();
  return s;
}

// The .pc file names the prefix installed to, so pkg-config gives plain
// paths; for /usr (installed under DESTDIR, as a package is built) the
// include directory is the compiler's own and is left out.
TEST_F(Installed, PkgConfigGivesThePrefixPaths) {
  const std::string pc = libdir + "/pkgconfig";
  HostResult c = host_run({"pkg-config", "--cflags", "ssinv"}, {"", {"PKG_CONFIG_PATH=" + pc}});
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(trimmed(c.out), "-I" + prefix.path() + "/include");
  HostResult l = host_run({"pkg-config", "--libs", "ssinv"}, {"", {"PKG_CONFIG_PATH=" + pc}});
  EXPECT_EQ(trimmed(l.out), "-L" + libdir + " -lssinv");

  tio::TempDir dest;
  HostResult i = host_run({"cmake", "--install", SSINV_BINARY_DIR, "--prefix", "/usr"},
                          {"", {"DESTDIR=" + dest.path()}});
  ASSERT_EQ(i.status, 0) << i.out << i.err;
  const std::string sys = find_libdir(dest / "usr");
  ASSERT_FALSE(sys.empty());
  const std::string text = tio::read_file(sys + "/pkgconfig/ssinv.pc");
  EXPECT_EQ(text.rfind("prefix=/usr\n", 0), 0u) << text;
  EXPECT_EQ(text.find(".."), std::string::npos) << text;
  HostResult u = host_run({"pkg-config", "--cflags", "ssinv"},
                          {"", {"PKG_CONFIG_PATH=" + sys + "/pkgconfig"}});
  ASSERT_EQ(u.status, 0) << u.err;
  EXPECT_EQ(trimmed(u.out), "");
}

TEST_F(Installed, ExampleHostBuildsWithPkgConfigAndScans) {
#ifdef __SANITIZE_ADDRESS__
  // When this test is built with AddressSanitizer the example is too: an instrumented shared
  // library needs the runtime that the main program brings.
  const std::string extra = "-fsanitize=address,undefined ";
#else
  const std::string extra;
#endif
  // This goes through sh for the sake of $(pkg-config ...), and -Werror makes a warning from an
  // installed header fail the build.
  const std::string build = "c++ -std=c++17 -Wall -Wextra -Werror " + extra +
                            host_quote(SSINV_SOURCE_DIR "/examples/host.cpp") + " -o " +
                            host_quote(prefix / "host") + " $(pkg-config --cflags --libs ssinv)";
  HostResult c = host_run({"sh", "-c", build}, {"", {"PKG_CONFIG_PATH=" + libdir + "/pkgconfig"}});
  ASSERT_EQ(c.status, 0) << build << "\n" << c.err;

  tio::TempDir tree;
  tio::write_file(tree / "one", "1");
  tio::write_file(tree / "two", "22");
  // The host writes its report into its working directory, so it gets an empty one apart from the
  // scanned tree, which must hold just the two files counted below.
  tio::TempDir cwd;
  HostResult r =
      host_run({prefix / "host", tree.path()}, {cwd.path(), {"LD_LIBRARY_PATH=" + libdir}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ssInvRunScan: 0, 2 files in 1 directories\n");
  const std::string mif = tio::read_file(cwd / "orvfscan.mif");
  // Folder with its closing slash, name and size stand side by side in a row, the size as an
  // unquoted integer: 1 for the one-byte file.
  EXPECT_NE(mif.find("\"" + tree.path() + "/\",\"one\",1,"), std::string::npos) << mif;
  EXPECT_NE(mif.find("\"" + tree.path() + "/\",\"two\",2,"), std::string::npos) << mif;
}

// A block with main() is linked into a program; any other is compiled.
TEST_F(Installed, ReadmeCodeBuildsAgainstTheInstalledHeadersAndLibrary) {
  const std::vector<CodeBlock> blocks = readme_code();
  ASSERT_FALSE(blocks.empty()) << "no C or C++ block in README.md";
  tio::TempDir work;
  for (const CodeBlock &b : blocks) {
    SCOPED_TRACE("README.md:" + std::to_string(b.line));
    const std::string src = work / (tio::numbered("block", b.line) + (b.cpp ? ".cpp" : ".c"));
    tio::write_file(src, b.text);
    const bool program = b.text.find("int main(") != std::string::npos;
    std::vector<std::string> argv = {b.cpp ? "c++" : "cc", b.cpp ? "-std=c++17" : "-std=c11",
                                     "-Wall", "-Wextra", "-Werror", "-I", prefix / "include",
                                     src, "-o", src + ".out"};
    if (program) {
      argv.insert(argv.end(), {"-L", libdir, "-lssinv"});
    } else {
      argv.push_back("-c");
    }
#ifdef __SANITIZE_ADDRESS__
    argv.push_back("-fsanitize=address,undefined");
#endif
    HostResult r = host_run(argv);
    EXPECT_EQ(r.status, 0) << b.text << r.err;
  }
}

}  // namespace
