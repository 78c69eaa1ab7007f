// reliab_util.cpp: see reliab_util.h.
#include "support/reliab_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <thread>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "mifread.h"

namespace fs = std::filesystem;

// Prepares file scans, parses the file-list report they leave, and takes a second listing of the
// tree to hold against it. scan_config puts the four reports in one folder, and read_file_rows
// turns the file-list report into FileRow values. list_tree gets the same facts through find,
// lstat, zlib and OpenSSL, so a mistake in the scan does not repeat itself in the expected values.
// wait_for_walk stands apart: it polls the scan's statistics from a second thread.
const std::vector<std::string> kFullData = {"Basic", "Quick", "Crc32", "Md5"};

void scan_config(CfgList &cfg, const std::string &include, const std::string &outdir,
                 const std::vector<std::string> &data) {
  cfg.elem("File Scan");
  for (const std::string &d : data) cfg.elem(d);
  cfg.elem("Include Directory", include);
  cfg.elem("File Out", outdir + "/f.mif");
  cfg.elem("Sig Out", outdir + "/s.mif");
  cfg.elem("Header Out", outdir + "/h.mif");
  cfg.elem("Native Out", outdir + "/n.mif");
}

// The old contents of rows are dropped only after the group and all eight columns are found, so a
// false return leaves rows as it was.
bool read_file_rows(const std::string &mif, std::vector<FileRow> *rows, std::string *why) {
  MifReport rep;
  if (!mif_read_file(mif, rep, *why)) return false;
  const MifGroup *g = rep.group("ORV_Software_Files");
  if (g == nullptr) {
    *why = "no file-list group";
    return false;
  }
  auto col = [&](const char *n) { return g->column(n); };
  // The order here must be that of FileRow's fields, because the rows below are filled by
  // position.
  const int c[8] = {col("File_Path"),  col("File_Name"), col("File_Size"), col("File_Owner"),
                    col("File_Group"), col("File_C32"),  col("File_Q32"),  col("File_MD5")};
  for (int i : c)
    if (i < 0) {
      *why = "column missing";
      return false;
    }
  rows->clear();
  for (const auto &r : g->rows)
    rows->push_back({r[c[0]], r[c[1]], r[c[2]], r[c[3]], r[c[4]], r[c[5]], r[c[6]], r[c[7]]});
  return true;
}

namespace {

// The mask keeps 32 bits where uLong is wider, so eight digits and the ending null fit b exactly:
// 0x1a2b becomes "00001a2b".
std::string crc_text(uLong c) {
  char b[9];
  snprintf(b, sizeof b, "%08lx", c & 0xffffffffUL);
  return b;
}

// CRC-32 of the whole file and of its first 1024 bytes, and its MD5.
void sums_of(const std::string &path, TrueFile *t) {
  // The path may have been replaced since find listed it: a link makes the open fail, and a pipe
  // does not block it. After a failed open the three sums stay empty.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return;
  EVP_MD_CTX *md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md, EVP_md5(), nullptr);
  uLong whole = crc32(0, Z_NULL, 0), quick = whole;
  size_t seen = 0;
  std::vector<unsigned char> buf(1 << 16);
  ssize_t n;
  while ((n = read(fd, buf.data(), buf.size())) > 0) {
    whole = crc32(whole, buf.data(), static_cast<uInt>(n));
    if (seen < 1024) {
      // Only the part of a block below byte 1024 counts: after a read of 1000 bytes, a second one
      // of 500 adds 24.
      size_t k = std::min<size_t>(1024 - seen, static_cast<size_t>(n));
      quick = crc32(quick, buf.data(), static_cast<uInt>(k));
    }
    seen += static_cast<size_t>(n);
    EVP_DigestUpdate(md, buf.data(), static_cast<size_t>(n));
  }
  close(fd);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(md, out, &len);
  EVP_MD_CTX_free(md);
  t->md5 = tio::hex(out, len);
  t->c32 = crc_text(whole);
  t->q32 = crc_text(quick);
}

// An id without an account entry is given as its decimal number.
std::string user_of(uid_t u) {
  struct passwd *p = getpwuid(u);
  return p ? p->pw_name : std::to_string(u);
}

std::string group_of(gid_t g) {
  struct group *p = getgrgid(g);
  return p ? p->gr_name : std::to_string(g);
}

}  // namespace

std::map<std::string, TrueFile> list_tree(const std::string &root, bool sums) {
  std::map<std::string, TrueFile> out;
  std::string cmd = "find '" + root + "' -type f -print0";
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) throw std::runtime_error("find");
  std::string path;
  // c is an int so that a 0xff byte in a name differs from EOF.
  for (int c; (c = fgetc(p)) != EOF;) {
    if (c != '\0') {
      path.push_back(static_cast<char>(c));
      continue;
    }
    TrueFile t{};
    // A file that vanished after find printed it is left out of the map.
    if (lstat(path.c_str(), &t.st) == 0) {
      t.owner = user_of(t.st.st_uid);
      t.group = group_of(t.st.st_gid);
      if (sums) sums_of(path, &t);
      out[path] = t;
    }
    path.clear();
  }
  pclose(p);
  return out;
}

// With a step of 5 ms the wait ends after about 10 seconds at the latest.
void wait_for_walk(const std::atomic<bool> &done, std::chrono::microseconds step) {
  for (int i = 0; i < 2000 && !done; i++) {
    ssinv_scan_stats st;
    ssinv_get_scan_stats(&st, sizeof st);
    if (st.files_seen > 0) return;
    std::this_thread::sleep_for(step);
  }
}
