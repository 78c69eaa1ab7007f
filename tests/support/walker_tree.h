/*
** walker_tree.h: helpers for the walker and file-value tests: a temporary
** tree below the build directory with files, links and special files, the
** checks a test needs about it (file-system type, open descriptors), a
** child process that runs a piece of a test as the unprivileged user, and
** a guard that turns a hang into a failure.
*/
#ifndef SSINV_TESTS_WALKER_TREE_H
#define SSINV_TESTS_WALKER_TREE_H

#include <sys/stat.h>

#include <functional>
#include <string>

#include "support/fileio.h"

namespace walker_test {

/* A directory created below base and removed with everything in it. */
class tmp_tree {
 public:
  explicit tmp_tree(const std::string &base);
  tmp_tree(const tmp_tree &) = delete;
  tmp_tree &operator=(const tmp_tree &) = delete;

  /* The tree's path, ending with "/". */
  const std::string &root() const { return root_; }
  /* root() + rel. */
  std::string path(const std::string &rel) const { return root_ + rel; }

  void dir(const std::string &rel) const;
  void file(const std::string &rel, const std::string &data) const;
  void link(const std::string &rel, const std::string &target) const;
  void fifo(const std::string &rel) const;
  /* false when the node could not be made (for instance no privilege). */
  bool node(const std::string &rel, mode_t mode, dev_t dev) const;

 private:
  tio::TempDir dir_;
  std::string root_;
};

/* Why a walk of path cannot be tested here, or empty when it can: the
** walker only enters the accepted local file-system types. */
std::string fs_skip_reason(const std::string &path);

using tio::open_fds;

/* Data of n bytes that does not repeat with a short period. */
std::string pattern(size_t n, unsigned seed);

/* Runs fn in a child process as nobody/nogroup and returns what it wrote
** to its result, or sets *why when the child could not drop privileges. */
std::string as_nobody(const std::function<std::string()> &fn, std::string *why);

/* Runs fn in a child process and returns what it returned; an answer
** that starts with "SKIP " goes to *why instead. */
std::string in_child(const std::function<std::string()> &fn, std::string *why);

/* Kills the process with a message if it lives longer than seconds. */
class hang_guard {
 public:
  explicit hang_guard(unsigned seconds);
  ~hang_guard();
};

using tio::crc32_hex;
using tio::md5_hex;

}  // namespace walker_test

#endif
