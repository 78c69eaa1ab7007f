// Text list files read into packed lists: real files with the line forms
// that occur, the files that must fail, and every failure of the services
// underneath, each leaving nothing allocated.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/sys/sssys.h"
#include "software/ssInv/ssio_int.h"
#include "ssinv/ssio.h"
#include "support/fileio.h"
#include "support/lists_alloc.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> list_of(const char *p) {
  std::vector<std::string> v;
  for (; *p != '\0'; p += strlen(p) + 1) v.emplace_back(p);
  return v;
}

class TxtList : public ::testing::Test {
 protected:
  void TearDown() override { lists_alloc::remove(); }
  std::string write(const std::string &name, const std::string &bytes) {
    tio::write_file(tmp / name, bytes);
    return tmp / name;
  }
  // Open to all: one test reads it as nobody.
  tio::TempDir tmp{"ssinv_txtlist"};
  const std::string dir = tmp.path();
};

// Seams that count or refuse the descriptor calls.
int g_opens = 0;
int counting_open(const char *p, int f, mode_t m) {
  ++g_opens;
  return ss_sys_default.open(p, f, m);
}
int refusing_open(const char *, int, mode_t) {
  errno = EMFILE;
  return -1;
}
int failing_close(int fd) {
  ss_sys_default.close(fd);
  errno = EIO;
  return -1;
}
int g_flags;
int flags_open(const char *p, int f, mode_t m) {
  g_flags = f;
  return ss_sys_default.open(p, f, m);
}
// The file grows by its last two bytes after its size was taken.
int short_fstat(int fd, struct stat *st) {
  int r = ss_sys_default.fstat(fd, st);
  st->st_size -= 2;
  return r;
}

// A size whose capacity (size plus two) would not fit the readers' count.
int huge_fstat(int fd, struct stat *st) {
  int r = ss_sys_default.fstat(fd, st);
  st->st_size = (off_t)UINT_MAX - 1;
  return r;
}

int fd_count() {
  int n = 0;
  for (const auto &e : fs::directory_iterator("/proc/self/fd")) {
    (void)e;
    n++;
  }
  return n;
}

struct LinesCase {
  const char *what;
  std::string bytes;
  std::vector<std::string> want;
};

TEST_F(TxtList, LineForms) {
  const LinesCase cases[] = {
      {"three lines", "a\nb\nc\n", {"a", "b", "c"}},
      {"no final LF", "a\nb\nc", {"a", "b", "c"}},
      {"empty line ends the list", "a\n\nc\n", {"a"}},
      {"empty file", "", {}},
      {"first line empty", "\nabc\n", {}},
      {"lone LF", "\n", {}},
      {"CR LF keeps the CR", "key\r\n", {"key\r"}},
      {"CR LF, no final LF", "x\r\ny", {"x\r", "y"}},
      {"bytes as they are", " a \n#c\n\xe9t\xe9\n", {" a ", "#c", "\xe9t\xe9"}},
  };
  for (const LinesCase &c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = write("list.txt", c.bytes);
    lists_alloc::Scope alloc;
    char *out = nullptr;
    ASSERT_EQ(0, ssio_txt_slst(&out, path.c_str()));
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(c.want, list_of(out));
    EXPECT_EQ(c.bytes.size() + 2, lists_alloc::size_of(out));
    // Every LF became a NUL, a terminator follows the bytes, and a list
    // whose last line lacked its LF gets one more.
    std::string expect = c.bytes;
    for (char &ch : expect)
      if (ch == '\n') ch = '\0';
    expect.push_back('\0');
    if (c.bytes.empty() || c.bytes.back() != '\n') expect.push_back('\0');
    EXPECT_EQ(expect, std::string(out, expect.size()));
    ss_sys.free(out);
    EXPECT_EQ(0u, lists_alloc::live());
  }
}

// For reading, and without waiting, so that a FIFO cannot hold the run.
TEST_F(TxtList, OpensForReading) {
  std::string path = write("list.txt", "a\n");
  ss_sys.open = flags_open;
  char *out = nullptr;
  ASSERT_EQ(0, ssio_txt_slst(&out, path.c_str()));
  EXPECT_EQ(O_RDONLY, g_flags & O_ACCMODE);
  EXPECT_TRUE(g_flags & O_NONBLOCK);
  free(out);
}

TEST_F(TxtList, NulByteFails) {
  std::string path = write("list.txt", std::string("a\0b\nc\n", 6));
  lists_alloc::Scope alloc;
  char *out = (char *)&out;
  EXPECT_EQ(1, ssio_txt_slst(&out, path.c_str()));
  EXPECT_EQ((char *)&out, out);
  EXPECT_EQ(1, lists_alloc::calls());
  EXPECT_EQ(0u, lists_alloc::live());
}

// The open descriptor shows a directory: refused before anything is read.
TEST_F(TxtList, DirectoryFailsBeforeTheRead) {
  lists_alloc::Scope alloc;
  g_opens = 0;
  ss_sys.open = counting_open;
  char *out = nullptr;
  EXPECT_EQ(1, ssio_txt_slst(&out, dir.c_str()));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(1, g_opens);
  EXPECT_EQ(0, lists_alloc::calls());
}

TEST_F(TxtList, MissingNameFailsWithoutAllocating) {
  lists_alloc::Scope alloc;
  g_opens = 0;
  ss_sys.open = counting_open;
  char *out = nullptr;
  EXPECT_EQ(1, ssio_txt_slst(&out, (dir + "/none.txt").c_str()));
  EXPECT_EQ(1, g_opens);
  EXPECT_EQ(0, lists_alloc::calls());
  EXPECT_EQ(nullptr, out);
}

// The child drops to nobody: the status query still succeeds (the folder
// is open to all), the open is refused, and the buffer must go again.
TEST_F(TxtList, UnreadableFileFails) {
  std::string path = write("secret.txt", "a\nb\n");
  ASSERT_EQ(0, chmod(path.c_str(), 0600));
  if (geteuid() != 0) {
    ASSERT_EQ(0, chmod(path.c_str(), 0));
    if (access(path.c_str(), R_OK) == 0) GTEST_SKIP() << "this user reads files of mode 000";
  }
  struct passwd *pw = getpwnam("nobody");
  if (geteuid() == 0 && pw == nullptr) GTEST_SKIP() << "no user nobody to drop to";
  pid_t pid = fork();
  ASSERT_NE(-1, pid);
  if (pid == 0) {
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setresgid(pw->pw_gid, pw->pw_gid, pw->pw_gid) != 0 ||
         setresuid(pw->pw_uid, pw->pw_uid, pw->pw_uid) != 0))
      _exit(10);
    if (access(path.c_str(), R_OK) == 0) _exit(11);
    lists_alloc::install();
    g_opens = 0;
    ss_sys.open = counting_open;
    char *out = nullptr;
    int r = ssio_txt_slst(&out, path.c_str());
    int code = r != 1                     ? 12
               : out != nullptr           ? 13
               : g_opens != 1             ? 14
               : lists_alloc::live() != 0 ? 15
                                          : 0;
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST_F(TxtList, RefusedBufferClosesTheFile) {
  std::string path = write("list.txt", "a\n");
  int fds = fd_count();
  lists_alloc::Scope alloc(1);
  char *out = nullptr;
  EXPECT_EQ(1, ssio_txt_slst(&out, path.c_str()));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(fds, fd_count());
}

TEST_F(TxtList, RefusedOpenAllocatesNothing) {
  std::string path = write("list.txt", "a\n");
  lists_alloc::Scope alloc;
  ss_sys.open = refusing_open;
  char *out = nullptr;
  EXPECT_EQ(1, ssio_txt_slst(&out, path.c_str()));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(0, lists_alloc::calls());
}

TEST_F(TxtList, FailedCloseReleasesBuffer) {
  std::string path = write("list.txt", "a\nb\n");
  lists_alloc::Scope alloc;
  ss_sys.close = failing_close;
  char *out = nullptr;
  EXPECT_EQ(1, ssio_txt_slst(&out, path.c_str()));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(0u, lists_alloc::live());
}

TEST_F(TxtList, BytesAddedAfterTheSizeAreNotRead) {
  std::string path = write("list.txt", "abc\ndef\n");
  ss_sys.fstat = short_fstat;
  char *out = nullptr;
  ASSERT_EQ(0, ssio_txt_slst(&out, path.c_str()));
  EXPECT_EQ((std::vector<std::string>{"abc", "de"}), list_of(out));
  free(out);
}

TEST_F(TxtList, SizeBeyondTheCapacityFails) {
  std::string path = write("list.txt", "abc\n");
  lists_alloc::Scope alloc;
  ss_sys.fstat = huge_fstat;
  g_opens = 0;
  ss_sys.open = counting_open;
  char *out = nullptr;
  EXPECT_EQ(1, ssio_txt_slst(&out, path.c_str()));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(0, lists_alloc::calls());
  EXPECT_EQ(1, g_opens);
}

// The descriptor reader on its own, with files of known contents.
TEST_F(TxtList, DescriptorReaderRespectsCapacity) {
  std::string path = write("list.txt", "ab\ncd\n");
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_LE(0, fd);
  char buf[6];
  memset(buf, 'x', sizeof buf);
  ASSERT_EQ(0, ssio_txt_slst_fd(buf, fd, sizeof buf));  // reads 4 bytes
  EXPECT_EQ(std::string("ab\0c\0\0", 6), std::string(buf, 6));
  EXPECT_EQ(1, ssio_txt_slst_fd(buf, fd, 1));  // no room for terminators
  close(fd);
}

TEST_F(TxtList, DescriptorReaderOnItsOwn) {
  std::string path = write("list.txt", "k\n");
  char buf[4];
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_LE(0, fd);
  ASSERT_EQ(0, ssio_txt_slst_fd(buf, fd, sizeof buf));
  EXPECT_EQ((std::vector<std::string>{"k"}), list_of(buf));
  close(fd);
  EXPECT_EQ(1, ssio_txt_slst_fd(buf, -1, sizeof buf));  // a read that fails
}

// The two configuration operations read the files the reader names.
TEST_F(TxtList, SignatureAndFilterLists) {
  std::string sig = write("swsigs.txt", "0123456789abcdef0123456789abcdef\n");
  std::string flt = write("filter.txt", "libc.so\nls\n");
  const char *keep_sig = ssio_cfg().sig_inp, *keep_flt = ssio_cfg().flt_inp;
  ssio_cfg().sig_inp = sig.c_str();
  ssio_cfg().flt_inp = flt.c_str();
  char *s = nullptr, *f = nullptr;
  EXPECT_EQ(0, ssio_set_skey(&s));
  EXPECT_EQ(0, ssio_set_fnam(&f));
  ASSERT_NE(nullptr, s);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ((std::vector<std::string>{"0123456789abcdef0123456789abcdef"}), list_of(s));
  EXPECT_EQ((std::vector<std::string>{"libc.so", "ls"}), list_of(f));
  free(s);
  free(f);
  std::string missing = dir + "/gone.txt";
  ssio_cfg().sig_inp = missing.c_str();
  ssio_cfg().flt_inp = missing.c_str();
  s = f = nullptr;
  EXPECT_EQ(1, ssio_set_skey(&s));
  EXPECT_EQ(1, ssio_set_fnam(&f));
  EXPECT_EQ(nullptr, s);
  EXPECT_EQ(nullptr, f);
  ssio_cfg().sig_inp = keep_sig;
  ssio_cfg().flt_inp = keep_flt;
}

}  // namespace
