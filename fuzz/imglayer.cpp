// imglayer.cpp: the image reader over hostile input. The input's first
// byte picks what reads the rest: the index and manifest readers (and the
// JSON reader under them), or one layer applied into a scratch root. A
// layer may make anything below its root but nothing beside it, and
// nothing but folders, regular files and links.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fuzzutil.h"
#include "image.h"
#include "jsonread.h"

using namespace ssinv_tool;

namespace {

std::string scratch() {
  static std::string dir;
  if (dir.empty()) {
    char t[] = "/tmp/fuzz-imglayer.XXXXXX";
    FUZZ_CHECK(mkdtemp(t) != nullptr);
    dir = t;
  }
  return dir;
}

int remove_one(const char *path, const struct stat *, int, struct FTW *) {
  remove(path);
  return 0;
}

bool only_known(const char *, const struct stat *st, int, struct FTW *) {
  return S_ISDIR(st->st_mode) || S_ISREG(st->st_mode) || S_ISLNK(st->st_mode);
}

int check_entry(const char *path, const struct stat *st, int flag, struct FTW *f) {
  FUZZ_CHECK(only_known(path, st, flag, f));
  FUZZ_CHECK(!(S_ISREG(st->st_mode) && (st->st_mode & (S_ISUID | S_ISGID))));
  return 0;
}

void layer(const uint8_t *data, size_t size) {
  const std::string base = scratch(), root = base + "/root";
  nftw(root.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
  FUZZ_CHECK(mkdir(root.c_str(), 0700) == 0);
  int fd = memfd_create("layer", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(write(fd, data, size) == ssize_t(size));
  lseek(fd, 0, SEEK_SET);
  int rootfd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ImageInfo info;
  std::string why;
  image_apply_layer(rootfd, fd, 1 << 20, info, why);
  close(rootfd);
  close(fd);
  // Beside the root there is still nothing.
  DIR *d = opendir(base.c_str());
  int n = 0;
  while (struct dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
      FUZZ_CHECK(strcmp(e->d_name, "root") == 0);
      n++;
    }
  closedir(d);
  FUZZ_CHECK(n == 1);
  nftw(root.c_str(), check_entry, 16, FTW_PHYS);
}

void index(std::string_view text) {
  JsonValue v;
  std::string why;
  json_parse(text, v, &why);
  ImageRefs refs;
  for (bool docker : {false, true})
    if (image_read_index(text, docker, refs, why) && !docker)
      FUZZ_CHECK(refs.manifest_digest.size() == 71);
  if (image_read_manifest(text, refs, why)) {
    FUZZ_CHECK(refs.config.size() == 71);
    for (const std::string &l : refs.layers) FUZZ_CHECK(l.size() == 71);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1)
    layer(data + 1, size - 1);
  else
    index(std::string_view(reinterpret_cast<const char *>(data + 1), size - 1));
  return 0;
}
