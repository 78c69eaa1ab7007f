/*
** safefile.h: the one way the command puts a file on disk (CSV, JSON,
** SQLite): a new file made exclusively beside the final name, mode 0600,
** synced and renamed into place when complete, so a failure leaves the
** final name as it was. Standard output is not a file here.
*/
#ifndef SSINV_TOOL_SAFEFILE_H
#define SSINV_TOOL_SAFEFILE_H

#include <sys/stat.h>

#include <string>

namespace ssinv_tool {

/* Where a final name may be written: its folder not writable by others
** unless sticky, and the name absent or a regular file of the effective
** user's. *st gets the existing file's status (st_nlink 0: none). err:
** "NAME: why", the name as given. */
bool safe_final_ok(int dirfd, const std::string &base, const std::string &shown,
                   struct stat *st, std::string &err);

/* A folder others may not rearrange: owned by the effective user or root,
** and not writable by others unless sticky. */
bool safe_dir_ok(int dirfd, const std::string &shown, std::string &err);

/* The new file of one final name. Signals that end the command remove it
** (one at a time). */
class SafeFile {
 public:
  SafeFile() = default;
  ~SafeFile() { discard(); }
  SafeFile(const SafeFile &) = delete;
  SafeFile &operator=(const SafeFile &) = delete;

  /* Checks the final name (safe_final_ok) and makes the new file. With
  ** own_dir the file is made in a new folder of mode 0700 beside the final
  ** name, so that files another program makes beside it (SQLite's
  ** journals) are out of others' reach too. */
  bool create(const std::string &final_path, bool own_dir, std::string &err);
  int fd() const { return fd_; }
  /* The new file's name, for a library that opens it by name. */
  const std::string &path() const { return tmp_path_; }
  /* The final name's folder, open. */
  int dirfd() const { return dirfd_; }
  /* Syncs the file, checks the final name again and renames the file to
  ** it, then syncs the folder. With was, the final name must still be that
  ** file, unchanged (the one an append copied); with exclusive, there must
  ** be none (false with errno EEXIST when one came meanwhile). */
  bool place(std::string &err, const struct stat *was = nullptr, bool exclusive = false);
  /* Removes the new file (and its folder); nothing happens at the final
  ** name. */
  void discard();

 private:
  bool make_own_dir(std::string &err);
  bool make_file(std::string &err);

  std::string final_, shown_, base_, dir_;
  std::string own_dir_;  /* name of the 0700 folder in dir_, or empty */
  std::string tmp_name_; /* in own_dir_ or dir_ */
  std::string tmp_path_;
  int dirfd_ = -1, own_fd_ = -1, fd_ = -1;
  bool armed_ = false;
};

/* path's folder and last name: "a/b" gives "a" and "b", "b" gives ".". */
void safe_split(const std::string &path, std::string &dir, std::string &base);

}  // namespace ssinv_tool

#endif
