/*
** sys_root.h: the system a run inventories when it is not this one, as it
** sees itself: a folder taken as "/" ("System Root"). Names inside it are
** resolved as its own system would resolve them and never lead out of it;
** its users and groups come from its own etc/passwd and etc/group; and
** whether a name of this system lies inside it, so that nothing is written
** there. Internal.
*/
#ifndef SSINV_SYS_ROOT_H
#define SSINV_SYS_ROOT_H

#include <stdint.h>
#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

/* The names of one id database (etc/passwd, etc/group): the first line of
** an id gives its name, as the C library takes the first. */
class ssgen_id_names {
 public:
  /* The lines of text ("name:x:id:..."); a line that names no id in
  ** decimal, or no name, or a name holding a NUL byte, is passed over. Names are kept to the first
  ** SSGEN_ID_NAME_MAX bytes. At most SSGEN_ID_ROWS_MAX rows are kept. */
  void parse(std::string_view text);
  /* The name of id, or null. */
  const char *find(uint32_t id) const;
  size_t size() const { return rows_.size(); }

 private:
  struct row {
    uint32_t id;
    std::string name;
  };
  std::vector<row> rows_;
};
constexpr size_t SSGEN_ID_NAME_MAX = 256;
constexpr size_t SSGEN_ID_ROWS_MAX = 1u << 20;
/* The largest id database read (bytes); a larger one fails the run. */
constexpr size_t SSGEN_ID_FILE_MAX = 16u << 20;

/* path (absolute or relative) below rootfd as if rootfd were "/": every
** link, absolute or relative, and every ".." stays inside (openat2 with
** RESOLVE_IN_ROOT; without it, the same rule component by component).
** flags as openat's (O_CLOEXEC added); -1 with errno on failure. */
int ssgen_root_openat(int rootfd, const char *path, int flags);

/* Reads the id database rel (e.g. "etc/passwd") inside rootfd into *out:
** 0, also when there is none, or a link or something other than a regular
** file is refused (no names then); 1 when it is larger than
** SSGEN_ID_FILE_MAX or cannot be read. */
int ssgen_id_names_read(int rootfd, const char *rel, ssgen_id_names *out);

/* Whether the folder dir of this system (reached through any links) is
** rootfd's folder or lies below it; false when dir cannot be opened (what
** is to be made there then fails on its own). */
bool ssgen_root_holds_dir(int rootfd, const char *dir);
/* The same for the folder a file name (made or to be made) is in. */
bool ssgen_root_holds_name(int rootfd, const char *name);

/* A system root opened for a run: its folder, status (for the device its
** walk accepts) and users and groups. The current run context points at
** the run's (run_context.h); the driver owns it. */
struct ssgen_sys_root {
  int fd = -1;
  struct stat st {};
  ssgen_id_names users, groups;
  ssgen_sys_root() = default;
  ~ssgen_sys_root();
  ssgen_sys_root(const ssgen_sys_root &) = delete;
  ssgen_sys_root &operator=(const ssgen_sys_root &) = delete;
};
/* Opens path (absolute, a directory) into *r and reads its users and
** groups: 1 when it cannot (r then holds no root). */
int ssgen_root_init(ssgen_sys_root *r, const char *path);

/* The current run's root: its descriptor (-1 without one), its status,
** users and groups (null without one). */
int ssgen_root_fd();
const struct stat *ssgen_root_stat();
const ssgen_id_names *ssgen_root_users();
const ssgen_id_names *ssgen_root_groups();

/* For the walk's start: the status of path, and the directory opened for
** reading, in the run's root when it has one (resolved there, links
** followed inside it), else as this system names it. */
int ssgen_root_start_stat(const char *path, struct stat *st);
int ssgen_root_start_open(const char *path);

#endif
