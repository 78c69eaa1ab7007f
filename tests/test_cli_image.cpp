// test_cli_image.cpp: ssinv scan --image. Image archives are assembled
// here (tests/support/mkimage.py: tar layers with whiteouts and an opaque
// folder, a set-user-id program, a hard link, the image's own users and a
// dpkg database) as an OCI image layout folder, a tar of one and a docker
// save archive. Each gives the same rows, with the archive's modes, owners
// and times, twice over byte for byte, and diff shows exactly what two
// images differ in. Hostile archives: every entry that could lead out is
// refused and counted and nothing is made outside the temporary root; a
// layer that does not match its digest, or expands past the limit, fails;
// the temporary root is gone afterwards, also after SIGTERM and SIGKILL.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/filescan_mif.h"
#include "support/filescan_util.h"
#include "support/fileio.h"
#include "support/host_run.h"

namespace {

namespace fs = std::filesystem;

enum { kPathId, kFileId, kPath, kName, kSize, kAtime, kCtime, kMtime, kPerms, kOwner, kGroup };

const std::string kMkimage = SSINV_SOURCE_DIR "/tests/support/mkimage.py";
const std::string kTime = "2023-11-14-22.13.20.000000";  // 1700000000 in UTC

// The image of kind and variant in dir; the configuration's digest.
std::string make_image(const std::string &kind, const std::string &out,
                       const std::string &variant = "base") {
  HostResult r = host_run({"python3", kMkimage, kind, out, variant});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out.substr(0, r.out.find('\n'));
}

const std::vector<std::string> *row_of(const fsu::Report &r, const std::string &path) {
  for (const auto &row : r.rows)
    if (row.size() > kGroup && row[kPath] + row[kName] == path) return &row;
  return nullptr;
}

class Image : public testing::Test {
 protected:
  // A scan of the image into out, temporary roots made in tmp_.
  HostResult scan(const std::string &image, const std::string &out,
                  std::vector<std::string> more = {}) {
    std::vector<std::string> argv = {host_ssinv(), "scan", "--image", image, "--out-dir", out,
                                     "--mode-bits", "--md5", "--basic", "--native"};
    argv.insert(argv.end(), more.begin(), more.end());
    return host_run(argv, {"", {"TMPDIR=" + tmp_.path(), "TZ=UTC"}});
  }
  std::string dir(const std::string &name) {
    const std::string d = t_ / name;
    fs::create_directories(d);
    return d;
  }
  tio::TempDir t_{"ssinv-image", fsu::tmp_base()};
  // The temporary roots' folder alone in a folder of its own: what an
  // entry could reach next to it is seen there.
  tio::TempDir parent_{"ssinv-image-parent", fsu::tmp_base()};
  tio::TempDir tmp_{"tmp", parent_.path()};
};

TEST_F(Image, EveryFormatGivesTheArchivesValuesTwiceOverByteForByte) {
  const std::string digest = make_image("oci-dir", t_ / "oci");
  EXPECT_EQ(make_image("oci-tar", t_ / "oci.tar"), digest);
  EXPECT_EQ(make_image("docker", t_ / "docker.tar"), digest);
  std::string first;
  for (const char *kind : {"oci", "oci.tar", "docker.tar"}) {
    for (int round = 0; round < 2; round++) {
      const std::string out = dir(std::string(kind) + std::to_string(round));
      HostResult r = scan(t_ / kind, out);
      ASSERT_EQ(r.status, 0) << kind << r.err;
      EXPECT_NE(r.out.find("Image " + t_ / kind + ": " + digest + " (example/img:1), 2 layers"),
                std::string::npos)
          << r.out;
      const std::string text = tio::read_file(out + "/orvfscan.mif");
      if (first.empty()) first = text;
      EXPECT_TRUE(text == first) << kind << " round " << round;
      EXPECT_TRUE(host_list(tmp_.path()).empty()) << "a temporary root was left";
    }
  }
  const fsu::Report files = fsu::mif_read(t_ / "oci0/orvfscan.mif");
  ASSERT_TRUE(files.ok) << files.error;
  const auto *bb = row_of(files, "/usr/bin/busybox");
  ASSERT_NE(bb, nullptr);
  EXPECT_EQ((*bb)[kPerms], "rwsr-xr-x");  // set-user-id, from the archive
  EXPECT_EQ((*bb)[kMtime], kTime);
  EXPECT_EQ((*bb)[kCtime], kTime);
  const auto *hard = row_of(files, "/usr/bin/ash");
  ASSERT_NE(hard, nullptr);
  EXPECT_EQ((*hard)[13], (*bb)[13]);  // one file's MD5
  const auto *owned = row_of(files, "/srv/owned");
  ASSERT_NE(owned, nullptr);
  EXPECT_EQ((*owned)[kOwner], "imgsvc");
  EXPECT_EQ((*owned)[kGroup], "imggrp");
  EXPECT_EQ((*owned)[kPerms], "rw-r-----");
  EXPECT_EQ((*owned)[13], tio::md5_hex(std::string("by the image's user\n")));
  const auto *b = row_of(files, "/usr/share/b.txt");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ((*b)[kAtime], "2023-11-14-22.15.00.000000");  // pax atime
  EXPECT_EQ((*b)[kCtime], "2023-11-14-22.16.40.000000");  // pax ctime
  // Whiteouts: a file removed, an opaque folder's lower files gone.
  EXPECT_EQ(row_of(files, "/old/file-gone"), nullptr);
  EXPECT_NE(row_of(files, "/old/stays"), nullptr);
  EXPECT_EQ(row_of(files, "/opq/lower"), nullptr);
  EXPECT_NE(row_of(files, "/opq/upper"), nullptr);
  for (const auto &row : files.rows) EXPECT_EQ(row[kPath].find(tmp_.path()), std::string::npos);
  // The image's packages, from its own database.
  EXPECT_NE(tio::read_file(t_ / "oci0/orvrscan.mif").find("\"imgpkg\""), std::string::npos);
}

TEST_F(Image, DiffShowsExactlyWhatTwoImagesDifferIn) {
  make_image("oci-dir", t_ / "a");
  make_image("docker", t_ / "b.tar", "changed");
  ASSERT_EQ(scan(t_ / "a", dir("sa")).status, 0);
  ASSERT_EQ(scan(t_ / "a", dir("sa2")).status, 0);
  ASSERT_EQ(scan(t_ / "b.tar", dir("sb")).status, 0);
  HostResult same = host_run({host_ssinv(), "diff", t_ / "sa/orvfscan.mif", t_ / "sa2/orvfscan.mif"});
  EXPECT_EQ(same.out, "") << same.out;
  EXPECT_NE(same.err.find("files: 0 added, 0 removed, 0 changed"), std::string::npos) << same.err;
  HostResult d = host_run({host_ssinv(), "diff", t_ / "sa/orvfscan.mif", t_ / "sb/orvfscan.mif"});
  // Exactly the changed file, with its size and sum, and the new one.
  EXPECT_EQ(d.out, "~ /usr/share/b.txt  size 4 -> 8  md5 " + tio::md5_hex(std::string("two\n")) +
                       " -> " + tio::md5_hex(std::string("changed\n")) + "\n+ /usr/share/c.txt\n");
  EXPECT_NE(d.err.find("files: 1 added, 0 removed, 1 changed"), std::string::npos) << d.err;
  HostResult p = host_run({host_ssinv(), "diff", t_ / "sa/orvrscan.mif", t_ / "sb/orvrscan.mif"});
  EXPECT_EQ(p.out, "");
}

TEST_F(Image, HostileEntriesAreRefusedCountedAndNeverMade) {
  make_image("oci-dir", t_ / "h", "hostile");
  // What "../escape" and the links would reach from the temporary root.
  const auto before = host_list(parent_.path());
  const std::string out = dir("out");
  HostResult r = scan(t_ / "h", out, {"--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"refused_by_kind\":{\"absolute\":1,\"dotdot\":2,\"links_out\":2,"
                       "\"special\":3,\"too_long\":2,\"through_link\":1,\"other\":0}"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(host_list(parent_.path()), before);
  EXPECT_TRUE(host_list(tmp_.path()).empty());
  EXPECT_FALSE(tio::file_exists("/abs-file"));
  EXPECT_NE(tio::read_file("/etc/passwd").find("root:"), std::string::npos);
  const fsu::Report files = fsu::mif_read(out + "/orvfscan.mif");
  const auto *suid = row_of(files, "/srv/suid");
  ASSERT_NE(suid, nullptr);
  EXPECT_EQ((*suid)[kPerms], "rwsr-sr-x");
  for (const char *gone : {"/escape", "/escape2", "/hl-out", "/hl-abs", "/dev-null", "/fifo"})
    EXPECT_EQ(row_of(files, gone), nullptr) << gone;
}

TEST_F(Image, BadDigestsAndBombsFailAndLeaveNothing) {
  const struct {
    const char *kind, *variant, *limit, *why;
  } cases[] = {
      {"oci-dir", "bad-digest", "16G", "does not match its digest"},
      {"docker", "bad-digest", "16G", "does not match its digest"},
      {"oci-tar", "bomb", "1M", "expands past --image-limit"},
      {"oci-dir", "bomb", "1M", "expands past --image-limit"},
  };
  int n = 0;
  for (const auto &c : cases) {
    const std::string img = t_ / (std::string(c.kind) + c.variant + std::to_string(n++));
    make_image(c.kind, img, c.variant);
    const std::string out = dir("out" + std::to_string(n));
    HostResult r = scan(img, out, {"--image-limit", c.limit});
    EXPECT_EQ(r.status, 1) << c.kind << " " << c.variant;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
    EXPECT_TRUE(host_list(out).empty()) << c.kind << " " << c.variant;
    EXPECT_TRUE(host_list(tmp_.path()).empty()) << c.kind << " " << c.variant;
  }
}

TEST_F(Image, UsageErrors) {
  make_image("oci-dir", t_ / "oci");
  const std::vector<std::vector<std::string>> cases = {
      {"--image", t_ / "oci", "--root", "/"},
      {"--image", t_ / "oci", "--image-limit", "0"},
      {"--image", t_ / "oci", "--image-limit", "lots"},
  };
  for (const auto &args : cases) {
    std::vector<std::string> argv = {host_ssinv(), "scan"};
    argv.insert(argv.end(), args.begin(), args.end());
    HostResult r = host_run(argv, {"", {"TMPDIR=" + tmp_.path()}});
    EXPECT_EQ(r.status, 2) << args.back() << r.err;
  }
  HostResult r = host_run({host_ssinv(), "scan", "--image", t_ / "missing"},
                          {"", {"TMPDIR=" + tmp_.path()}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("missing"), std::string::npos);
  EXPECT_TRUE(host_list(tmp_.path()).empty());
}

// The temporary root is removed also when the command is stopped: by its
// own handler for SIGTERM, by the keeper for SIGKILL.
TEST_F(Image, TheTemporaryRootGoesAfterASignal) {
  make_image("oci-tar", t_ / "big.tar", "big");
  for (int sig : {SIGTERM, SIGKILL}) {
    const std::string out = dir("out" + std::to_string(sig));
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("TMPDIR", tmp_.path().c_str(), 1);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl(host_ssinv().c_str(), "ssinv", "scan", "--image", (t_ / "big.tar").c_str(),
            "--md5", "--basic", "--out-dir", out.c_str(), nullptr);
      _exit(127);
    }
    // Bounded: until its temporary folder is there, at most 10 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (host_list(tmp_.path()).empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_FALSE(host_list(tmp_.path()).empty());
    kill(pid, sig);
    int st = 0;
    waitpid(pid, &st, 0);
    if (sig == SIGTERM) {
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 128 + SIGTERM) << st;
    }
    const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!host_list(tmp_.path()).empty() && std::chrono::steady_clock::now() < gone)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(host_list(tmp_.path()).empty()) << "signal " << sig;
    EXPECT_FALSE(tio::file_exists(out + "/orvfscan.mif"));
  }
}

}  // namespace

namespace {

TEST_F(Image, SbomOfAnImageListsItsPackages) {
  make_image("docker", t_ / "d.tar");
  HostResult r = host_run({host_ssinv(), "sbom", "--image", t_ / "d.tar"},
                          {"", {"TMPDIR=" + tmp_.path()}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"purl\":\"pkg:deb/imgpkg@1.0-1?arch=all\""), std::string::npos) << r.out;
  EXPECT_TRUE(host_list(tmp_.path()).empty());
  HostResult both = host_run({host_ssinv(), "sbom", "--image", t_ / "d.tar", "--root", "/"});
  EXPECT_EQ(both.status, 2);
}

}  // namespace
