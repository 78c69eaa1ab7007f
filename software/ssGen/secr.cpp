/*
** secr.cpp: the owner's user name and the group name of one file, looked
** up by numeric id in the user and group databases, or the id in decimal
** when the database has no entry. Consecutive files of a walk mostly share
** owner and group, and each database lookup may read a file or ask a
** directory service, so during a walk the last answer of each kind is kept.
** Order: the one-entry caches, the lookups, the exported function.
*/
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>

#include "common/sys/sssys.h"
#include "software/ssGen/ssgen_int.h"

namespace {

constexpr size_t kNameMax = 32; /* longer names are cut */

/* The last id looked up and what it gave: a name, or none (ok false). */
struct id_cache {
  bool valid = false;
  bool ok = false;
  unsigned id = 0;
  char name[kNameMax + 1] = "";
};

bool cache_active = false;
id_cache user_cache;
id_cache group_cache;

void cache_fill(id_cache &c, unsigned id, const char *name) {
  c.valid = true;
  c.id = id;
  c.ok = name != nullptr;
  c.name[0] = '\0';
  if (name) strncat(c.name, name, kNameMax);
}

/* Writes the name into out (33 bytes), or the id in decimal. */
template <class Lookup>
void name_of(id_cache &c, unsigned id, char *out, Lookup lookup) {
  if (!cache_active || !c.valid || c.id != id) cache_fill(c, id, lookup(id));
  if (c.ok)
    memcpy(out, c.name, strlen(c.name) + 1);
  else
    snprintf(out, kNameMax + 1, "%u", id);
}

const char *user_name(unsigned id) {
  const struct passwd *pw = getpwuid(static_cast<uid_t>(id));
  return pw ? pw->pw_name : nullptr;
}

const char *group_name(unsigned id) {
  const struct group *gr = getgrgid(static_cast<gid_t>(id));
  return gr ? gr->gr_name : nullptr;
}

}  // namespace

void ssgen_secr_init() {
  user_cache = id_cache{};
  group_cache = id_cache{};
  cache_active = true;
}

void ssgen_secr_rstr() {
  cache_active = false;
  user_cache = id_cache{};
  group_cache = id_cache{};
}

extern "C" int ssgen_get_secr(uint32_t flags, ssgen_file_secr *rec,
                              const char *path, const struct stat *st) {
  struct stat own;
  if (!st) {
    if (ss_sys.fstatat(AT_FDCWD, path, &own, AT_SYMLINK_NOFOLLOW) != 0)
      return 1;
    st = &own;
  }
  if (rec->owner) {
    if (flags & SSGEN_FLAG_OWNER)
      name_of(user_cache, st->st_uid, rec->owner, user_name);
    else
      rec->owner[0] = '\0';
  }
  if (rec->group) {
    if (flags & SSGEN_FLAG_GROUP)
      name_of(group_cache, st->st_gid, rec->group, group_name);
    else
      rec->group[0] = '\0';
  }
  return 0;
}
