/*
** test_install.cpp: the library as another program takes it: installed
** with cmake --install into a fresh prefix, the README's example host
** compiled against it with pkg-config and run, and the installed command
** run from there. Order: install helper, the tests.
*/
#include <gtest/gtest.h>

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

}  // namespace
