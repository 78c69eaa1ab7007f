/*
** ssffact.h: the file facts of a run ("Facts In"): for each file of the
** tree, by its path, the mode, owner, group and times to report instead of
** its status. An image's files are extracted by a host that cannot give
** them their owners and whose extraction moves their change times; the
** host writes what the archive says here, so that two scans of one image
** give the same rows. One record per file: "MODE UID GID ATIME MTIME CTIME
** PATH" and a NUL, the numbers in decimal (times in seconds since the
** epoch, may be negative), PATH the path the row reports (directory and
** name). Not exported.
*/
#ifndef SSINV_SSFFACT_H
#define SSINV_SSFFACT_H

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

/* The largest facts file read (bytes). */
constexpr size_t SSINV_FACTS_MAX = 256u << 20;

struct ssinv_fact {
  uint32_t mode, uid, gid; /* mode: permission, set-id and sticky bits */
  int64_t atime, mtime, ctime;
};

class ssinv_facts {
 public:
  /* The records of text; false for one that is malformed (the reader
  ** then refuses the whole file) or a path given twice. */
  bool parse(std::string_view text);
  /* The fact of dir + name, or null. */
  const ssinv_fact *find(std::string_view dir, std::string_view name) const;
  size_t size() const { return rows_.size(); }

 private:
  struct row {
    std::string path;
    ssinv_fact fact;
  };
  std::vector<row> rows_;
};

/* The facts file name into *out (a new table, or null when name is null);
** 1 when it cannot be opened, is no regular file, is larger than
** SSINV_FACTS_MAX or is malformed. */
int ssinv_facts_read(const char *name, ssinv_facts **out);

/* st as the fact of dir + name gives it into *out (type, size, device and
** inode kept); false, *out untouched, when the table has none. */
bool ssinv_facts_apply(const ssinv_facts *f, const char *dir,
                       const char *name, const struct stat *st,
                       struct stat *out);

#endif
