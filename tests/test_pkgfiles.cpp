// test_pkgfiles.cpp: the readers of dpkg's file records and the package
// file map. The readers get tables of good and hostile text (every way a
// line can be refused, 100,000 entries, a status field of megabytes); the
// map is built from a private root that the real dpkg installs small .deb
// packages into, with a diversion made by dpkg-divert and a merged /usr
// made of the root's own links, and from hostile roots whose records are
// links out of them; last, this machine's own database, read only,
// against dpkg-query -L and against the size of its file lists.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "software/ssGen/dpkg_files.h"
#include "software/ssGen/pkg_file_map.h"
#include "support/debpkg.h"
#include "support/fileio.h"
#include "support/rpmdb.h"

namespace {

using rpmt::run_command;
using rpmt::shell_quote;
using tio::TempDir;
using tio::write_file;

// The callback gets string views, so each path is copied into a string that the caller can keep
// after the reader returns. The tally goes out through the pointer so that one read yields both
// the paths and the counts.
std::vector<std::string> list_paths(const std::string &text, pkgf_tally *t) {
  std::vector<std::string> out;
  *t = dpkg_list_read(text, [&](std::string_view p) { out.emplace_back(p); });
  return out;
}

TEST(PkgFilesPath, RulesOfAPackagedPath) {
  struct {
    // A std::string, not a C string, because one case holds a NUL byte: "/a\0b" has to reach the
    // check with its full length of 4. The two long cases pin the limit: a slash and 1023 letters
    // make 1024 bytes and pass, while 1025 bytes are refused.
    std::string path;
    pkgf_path want;
  } cases[] = {
      {"/usr/bin/ls", pkgf_path::ok},
      {"/.", pkgf_path::root},
      {"/", pkgf_path::refused},
      {"usr/bin/ls", pkgf_path::refused},
      {"/usr/../etc/shadow", pkgf_path::refused},
      {"/usr/./bin", pkgf_path::refused},
      {"/usr//bin", pkgf_path::refused},
      {"/usr/bin/", pkgf_path::refused},
      {"/..", pkgf_path::refused},
      {std::string("/a\0b", 4), pkgf_path::refused},
      {"/" + std::string(1023, 'a'), pkgf_path::ok},
      {"/" + std::string(1024, 'a'), pkgf_path::refused},
      {"/caf\xe9/\xff\xfe", pkgf_path::ok},  // not UTF-8: names are bytes
      {"/a..b/.c", pkgf_path::ok},
  };
  for (const auto &c : cases)
    EXPECT_EQ(pkgf_path_check(c.path), c.want) << c.path;
}

TEST(PkgFilesList, HostileLinesAreCountedAndNeverHandedOn) {
  pkgf_tally t;
  // Nine lines, of which four are handed on. The three refused ones are the relative path, the one
  // with dot-dot parts and the one of 5,001 bytes. The root entry and the empty line count as
  // neither taken nor refused, and the last line is taken although no newline ends it.
  std::string text = "/.\n/usr\n/usr/bin/a\n\nrelative\n/usr/../../etc/shadow\n/" +
                     std::string(5000, 'x') + "\n/usr/bin/\xff\n/no-newline";
  auto got = list_paths(text, &t);
  std::vector<std::string> want = {"/usr", "/usr/bin/a", "/usr/bin/\xff", "/no-newline"};
  EXPECT_EQ(got, want);
  EXPECT_EQ(t.taken, 4u);
  EXPECT_EQ(t.refused, 3u);
}

TEST(PkgFilesList, HundredThousandEntries) {
  std::string text;
  for (int i = 0; i < 100000; i++) text += "/usr/share/many/f" + std::to_string(i) + "\n";
  pkgf_tally t;
  auto got = list_paths(text, &t);
  EXPECT_EQ(got.size(), 100000u);
  EXPECT_EQ(t.refused, 0u);
  // The size alone would not show a wrong or cut last entry; i runs from 0 to 99999, so the last
  // path must end in f99999.
  EXPECT_EQ(got.back(), "/usr/share/many/f99999");
}

// Accepted lines have 32 hex digits of either case, then two separator characters, the second a
// space or a star, then a name. A relative name gets a leading slash, and one that already has it,
// like /usr/bin/c, does not get a second.
TEST(PkgFilesMd5sums, DigestsAndBadLines) {
  const std::string text =
      "d41d8cd98f00b204e9800998ecf8427e  usr/bin/a\n"
      "D41D8CD98F00B204E9800998ECF8427E *usr/bin/b\n"
      "d41d8cd98f00b204e9800998ecf8427g  usr/bin/badhex\n"
      "d41d8cd98f00b204e9800998ecf8427  usr/bin/short\n"
      "d41d8cd98f00b204e9800998ecf8427e usr/bin/onespace\n"
      "d41d8cd98f00b204e9800998ecf8427e  usr/../etc/shadow\n"
      "d41d8cd98f00b204e9800998ecf8427e  /usr/bin/c\n"
      "d41d8cd98f00b204e9800998ecf8427e  \n"
      "d41d8cd98f00b204e9800998ecf8427e  " + std::string(2000, 'l') + "\n";
  std::vector<std::string> got;
  pkgf_tally t = dpkg_md5sums_read(text, [&](std::string_view p, const uint8_t *d) {
    // The accepted lines all carry the same digest, once in upper case, so checking the first and
    // last byte on every call shows that both cases decode alike and that all 16 bytes are filled.
    EXPECT_EQ(d[0], 0xd4);
    EXPECT_EQ(d[15], 0x7e);
    got.emplace_back(p);
  });
  std::vector<std::string> want = {"/usr/bin/a", "/usr/bin/b", "/usr/bin/c"};
  EXPECT_EQ(got, want);
  // The six are the non-hex digit, the 31-digit digest, the single space, the dot-dot path, the
  // empty name and the name of 2,000 bytes.
  EXPECT_EQ(t.refused, 6u);
}

TEST(PkgFilesStatus, StanzasConffilesAndAHugeField) {
  // 8 << 20 is 8 MiB, and the text holds it twice, on the field's first line and on its
  // continuation line. The fields after it must still be found, so the reader has to get past more
  // than 16 MiB inside one stanza.
  std::string huge(8 << 20, 'd');
  const std::string text =
      "Package: one\nStatus: install ok installed\nArchitecture: amd64\n"
      "Multi-Arch: same\nDescription: " + huge + "\n " + huge +
      "\nConffiles:\n /etc/one.conf 0123456789abcdef0123456789abcdef\n"
      " /etc/with space.conf 0123456789abcdef0123456789abcdef obsolete\n"
      " /etc/new.conf newconffile\n"
      " /etc/gone.conf 0123456789abcdef0123456789abcdef remove-on-upgrade\n"
      " /etc/bad.conf 0123456789abcdef\n"
      " relative.conf 0123456789abcdef0123456789abcdef\n"
      "Version: 1\n\n\n"
      "Package: two\nStatus: deinstall ok config-files\n";
  std::vector<dpkg_stanza> got;
  // Two stanzas, although three newlines in a row separate them and the second ends with the text:
  // extra blank lines must not produce an empty stanza, and the end of the text must close the
  // last one.
  EXPECT_EQ(dpkg_status_read(text, [&](const dpkg_stanza &s) { got.push_back(s); }), 2u);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].package, "one");
  EXPECT_EQ(got[0].arch, "amd64");
  EXPECT_EQ(got[0].multi_arch, "same");
  EXPECT_EQ(got[1].status, "deinstall ok config-files");
  std::vector<std::string> paths;
  std::vector<bool> obsolete, digest;
  // The conffile lines are parsed in a second step, from the field that the status reader kept. A
  // path may contain spaces, so the digest and the flag after it cannot be found by splitting at
  // the first space.
  pkgf_tally t = dpkg_conffiles_read(got[0].conffiles, [&](const dpkg_conffile &c) {
    paths.emplace_back(c.path);
    obsolete.push_back(c.obsolete);
    digest.push_back(c.has_digest);
  });
  std::vector<std::string> want = {"/etc/one.conf", "/etc/with space.conf", "/etc/new.conf",
                                   "/etc/gone.conf"};
  EXPECT_EQ(paths, want);
  EXPECT_EQ(obsolete, (std::vector<bool>{false, true, false, false}));
  // An entry marked newconffile has no digest yet but is still a conffile, so it is taken with
  // has_digest false. Only the word obsolete sets the obsolete flag; remove-on-upgrade leaves it
  // false.
  EXPECT_EQ(digest, (std::vector<bool>{true, true, false, true}));
  // Refused are the line whose digest has 16 digits instead of 32 and the line with the relative
  // path.
  EXPECT_EQ(t.refused, 2u);
}

TEST(PkgFilesDiversions, GroupsOfThree) {
  const std::string text =
      "/usr/bin/a\n/usr/bin/a.distrib\npkg-x\n"
      "/usr/../x\n/usr/bin/b\npkg-y\n"
      "/usr/bin/c\n/usr/bin/c.real\n:\n"
      "/usr/bin/cut\n/usr/bin/short";
  std::vector<std::string> got;
  // A bad path costs its whole group, yet the reader must keep stepping by three lines: the group
  // for /usr/bin/c is still read correctly after the refused one. The owner ":" is dpkg's mark for
  // a local diversion and is passed on unchanged.
  pkgf_tally t = dpkg_diversions_read(text, [&](std::string_view f, std::string_view to,
                                                std::string_view by) {
    got.push_back(std::string(f) + ">" + std::string(to) + "@" + std::string(by));
  });
  std::vector<std::string> want = {"/usr/bin/a>/usr/bin/a.distrib@pkg-x",
                                   "/usr/bin/c>/usr/bin/c.real@:"};
  EXPECT_EQ(got, want);
  // One refusal is the group with the dot-dot path, the other the last group, which ends after two
  // of its three lines.
  EXPECT_EQ(t.refused, 2u);
}

// A map's entries of one path as "pkg algo conf".
std::vector<std::string> entries_of(const pkgf_map &m, const std::string &path) {
  std::vector<std::string> out;
  // The range is half open, so a path that no package holds gives lo == hi and an empty result,
  // which the tests use to show absence. A path shared by packages would give one string for each
  // entry.
  auto [lo, hi] = m.find(path);
  for (size_t i = lo; i < hi; i++) {
    const pkgf_map::ent &e = m.at(i);
    const std::string algo = pkgf_algo_name(e.algo);
    out.push_back(std::string(m.pkg(e)) + " " + (algo.empty() ? "none" : algo) +
                  ((e.flags & pkgf_map::CONF) ? " conf" : ""));
  }
  return out;
}

// Builds a small dpkg installation in a private root for each test. The order in SetUp matters:
// the merged /usr link comes first, then the package whose file is diverted, then the diversion,
// then the other packages.
class PkgFileMapRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string all = "all", arch = debt::native_arch();
    std::vector<debt::Deb> debs = {
        {"pkgf-a", "1", all, "a", "T <t@example.org>", "", true, false, "", "",
         {{"/usr/bin/pkgf-a", "tool a\n"},
          {"/usr/bin/pkgf-shared", "a's\n"},
          {"/bin/pkgf-old", "in /bin\n"}}},
        {"pkgf-b", "1", arch, "b", "T <t@example.org>", "same", false, false, "", "",
         {{"/usr/lib/pkgf-b/lib.so", "lib\n"}}},
        {"pkgf-div", "1", all, "diverts", "T <t@example.org>", "", false, false, "", "",
         {{"/usr/share/pkgf-div/x", "x\n"}}},
    };
    std::vector<std::string> files;
    for (const auto &d : debs) files.push_back(debt::build_deb(d, dir_.path()));
    // The root's merged /usr: its own link, which the map must read.
    run_command("mkdir -p " + shell_quote(root_.root() + "/usr/bin"));
    // The link has to be there before dpkg unpacks pkgf-a: /bin/pkgf-old then lands in usr/bin on
    // disk while the package's list still says /bin. A relative target keeps it inside the private
    // root.
    symlink("usr/bin", (root_.root() + "/bin").c_str());
    // pkgf-a goes in before the diversion is made, so that --rename finds /usr/bin/pkgf-a and has
    // a file to move.
    ASSERT_EQ(root_.dpkg("--unpack", {files[0]}), 0);
    ASSERT_EQ(root_.dpkg("--configure -a"), 0);
    int st = 0;
    // The diversion names pkgf-div as its owner, because dpkg does not apply a diversion to the
    // files of the package that owns it. DPKG_ADMINDIR is dropped from the environment so that
    // --root alone decides which database gets the record.
    run_command("env -u DPKG_ADMINDIR dpkg-divert --root=" + shell_quote(root_.root()) +
                    " --package pkgf-div --divert /usr/bin/pkgf-a.distrib --rename "
                    "/usr/bin/pkgf-a >/dev/null 2>&1",
                &st);
    ASSERT_EQ(st, 0);
    ASSERT_EQ(root_.dpkg("--install", {files[1], files[2]}), 0);
  }
  TempDir dir_{"pkgf-debs"};
  TempDir top_{"pkgf-root"};
  // Must stay below top_, since its initialiser uses top_.path() and members are constructed in
  // the order they are declared.
  debt::PrivateRoot root_{top_.path()};
};

TEST_F(PkgFileMapRoot, PathsAsTheWalkMeetsThem) {
  pkgf_map m;
  std::string why;
  ASSERT_TRUE(pkgf_load_dpkg(root_.root().c_str(), &m, &why)) << why;
  EXPECT_EQ(m.counts.packages, 3u);
  EXPECT_EQ(m.counts.unreadable, 0u);
  EXPECT_EQ(m.counts.refused, 0u);
  // pkgf-b is built for the native architecture with Multi-Arch "same", so the map names it with
  // its architecture; the packages built for "all" appear under their plain names.
  const std::string b = "pkgf-b:" + debt::native_arch();
  EXPECT_EQ(entries_of(m, "/usr/lib/pkgf-b/lib.so"), std::vector<std::string>{b + " md5"});
  EXPECT_EQ(entries_of(m, "/etc/pkgf-a.conf"), std::vector<std::string>{"pkgf-a md5 conf"});
  // Through the root's /bin -> usr/bin, and moved by the diversion.
  EXPECT_EQ(entries_of(m, "/usr/bin/pkgf-old"), std::vector<std::string>{"pkgf-a md5"});
  // Entries are kept only under the resolved path. A lookup with the path as the package recorded
  // it finds nothing, so callers must ask with the path that a walk of the tree meets.
  EXPECT_TRUE(entries_of(m, "/bin/pkgf-old").empty());
  EXPECT_EQ(entries_of(m, "/usr/bin/pkgf-a.distrib"), std::vector<std::string>{"pkgf-a md5"});
  EXPECT_TRUE(entries_of(m, "/usr/bin/pkgf-a").empty());
  EXPECT_EQ(m.counts.diverted, 1u);
  // True for directories that have a packaged file directly inside. /usr has only subdirectories
  // here, and /bin is a link whose file is entered under /usr/bin.
  EXPECT_TRUE(m.holds("/usr/bin"));
  EXPECT_TRUE(m.holds("/etc"));
  EXPECT_FALSE(m.holds("/usr"));
  EXPECT_FALSE(m.holds("/bin"));
  // Seven directories hold files, and a limit of 16 leaves them all apart. With the default limit
  // the three below /usr/share/doc are folded into their parent, which gives five.
  std::vector<std::string> fine = {"/etc", "/usr/bin", "/usr/lib/pkgf-b", "/usr/share/doc/pkgf-a",
                                   "/usr/share/doc/pkgf-b", "/usr/share/doc/pkgf-div",
                                   "/usr/share/pkgf-div"};
  EXPECT_EQ(m.covering_dirs(16), fine);
  std::vector<std::string> cut = {"/etc", "/usr/bin", "/usr/lib/pkgf-b", "/usr/share/doc",
                                  "/usr/share/pkgf-div"};
  EXPECT_EQ(m.covering_dirs(), cut);
  // The argument is not a cap on the length of the list: with 1 there are still two entries, since
  // the top-level directories are not folded into "/".
  EXPECT_EQ(m.covering_dirs(1), (std::vector<std::string>{"/etc", "/usr"}));
}

TEST_F(PkgFileMapRoot, RecordsThatAreLinksOutOfTheRootAreNotRead) {
  const std::string info = root_.admindir() + "/info/";
  // A list that is a link to a host file, absolute and relative.
  ASSERT_EQ(unlink((info + "pkgf-div.list").c_str()), 0);
  ASSERT_EQ(symlink("/var/lib/dpkg/info/dpkg.list", (info + "pkgf-div.list").c_str()), 0);
  ASSERT_EQ(unlink((info + "pkgf-a.md5sums").c_str()), 0);
  ASSERT_EQ(symlink("../../../../../../../../var/lib/dpkg/info/dpkg.md5sums",
                    (info + "pkgf-a.md5sums").c_str()),
            0);
  pkgf_map m;
  std::string why;
  ASSERT_TRUE(pkgf_load_dpkg(root_.root().c_str(), &m, &why)) << why;
  // The list and the md5sums file count once each. The load as a whole still succeeds, so one
  // unreadable record does not cost the rest of the map.
  EXPECT_EQ(m.counts.unreadable, 2u);
  // The planted links lead to the records of the host's dpkg package; an entry for /usr/bin/dpkg
  // would mean that one of them had been followed.
  EXPECT_TRUE(entries_of(m, "/usr/bin/dpkg").empty());
  // pkgf-a keeps its paths, which come from its own list, but without the md5sums file they have
  // no digest, hence "none".
  EXPECT_EQ(entries_of(m, "/usr/bin/pkgf-old"), std::vector<std::string>{"pkgf-a none"});
  // A status file that is a link out: no database, not the host's.
  const std::string status = root_.admindir() + "/status";
  ASSERT_EQ(rename(status.c_str(), (status + "-saved").c_str()), 0);
  ASSERT_EQ(symlink("/var/lib/dpkg/status", status.c_str()), 0);
  pkgf_map m2;
  EXPECT_FALSE(pkgf_load_dpkg(root_.root().c_str(), &m2, &why));
  // A failed load must leave the map empty, not partly filled, and the reason must name the file
  // that stopped it.
  EXPECT_EQ(m2.size(), 0u);
  EXPECT_NE(why.find("status"), std::string::npos) << why;
}

TEST(PkgFileMapLinks, LinksOutOfTheRootMoveNothingOutOfIt) {
  TempDir top("pkgf-links");
  const std::string r = top.path();
  run_command("mkdir -p " + shell_quote(r + "/usr/lib") + " " + shell_quote(r + "/real/x"));
  symlink("usr/lib", (r + "/lib").c_str());
  symlink("lib", (r + "/lib64").c_str());          // chained: /lib64 -> /usr/lib
  symlink("/../../real", (r + "/abs").c_str());    // absolute, held at the top
  symlink("/etc", (r + "/hostetc").c_str());       // a host directory the root lacks
  symlink("nothing", (r + "/dangling").c_str());
  pkgf_map m;
  int fd = open(r.c_str(), O_PATH | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // The links are read before any path is added, because add_path needs them to move paths. The
  // descriptor is closed straight afterwards, so the later calls work from what the map has
  // stored.
  pkgf_load_links(fd, &m);
  close(fd);
  uint32_t p = m.add_pkg("p");
  for (const char *path : {"/lib/a", "/lib64/b", "/abs/x/c", "/hostetc/passwd", "/dangling/d"})
    m.add_path(p, path);
  m.pkg_done(p);
  m.finish();
  std::vector<std::string> got;
  for (size_t i = 0; i < m.size(); i++) got.emplace_back(m.path(m.at(i)));
  // The map is in path order, not in the order of adding. /hostetc and /dangling stay as recorded,
  // because their targets do not exist inside the root, while the other three move to the place
  // their link leads to.
  std::vector<std::string> want = {"/dangling/d", "/hostetc/passwd", "/real/x/c", "/usr/lib/a",
                                   "/usr/lib/b"};
  EXPECT_EQ(got, want);
}

// This machine's own database, read only. Packages may be installed while
// the test runs: only dpkg's own package, which nothing here changes, is
// compared, and the size against the lists read at the same moment.
TEST(PkgFileMapMachine, OwnDatabaseIsHeldWithinTwiceItsLists) {
  if (access("/var/lib/dpkg/status", R_OK) != 0) GTEST_SKIP() << "no dpkg database";
  uint64_t lists = 0;
  for (const auto &e : std::filesystem::directory_iterator("/var/lib/dpkg/info"))
    if (e.path().extension() == ".list") lists += e.file_size();
  pkgf_map m;
  std::string why;
  ASSERT_TRUE(pkgf_load_dpkg("/", &m, &why)) << why;
  printf("package file map: %zu bytes for %llu bytes of lists, %llu paths, %llu packages\n",
         m.bytes(), static_cast<unsigned long long>(lists),
         static_cast<unsigned long long>(m.counts.entries),
         static_cast<unsigned long long>(m.counts.packages));
  EXPECT_LE(m.bytes(), 2 * lists);
  EXPECT_EQ(m.counts.refused, 0u);
  // Every regular file dpkg-query lists for dpkg itself is held, at the
  // path the walk meets (through the root's links).
  std::istringstream in(run_command("dpkg-query -L dpkg 2>/dev/null"));
  size_t checked = 0;
  for (std::string line; std::getline(in, line);) {
    struct stat st;
    // lstat does not follow a link in the last part of the path, so listed directories and links
    // are skipped and only regular files are compared.
    if (lstat(line.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::error_code ec;
    // Links in the parent directories are resolved here by the standard library, independently of
    // the map, so /bin/x is looked up as /usr/bin/x on a merged system.
    std::string real = std::filesystem::canonical(line, ec).string();
    ASSERT_FALSE(ec) << line;
    EXPECT_FALSE(entries_of(m, real).empty()) << line << " as " << real;
    checked++;
  }
  // Without this the test would pass when dpkg-query prints nothing, since the loop would then
  // compare no file at all.
  EXPECT_GT(checked, 10u);
}

}  // namespace
