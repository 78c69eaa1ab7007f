/*
** secr.cpp: the owner's user name and the group name of one file, looked
** up by numeric id in the user and group databases, or the id in decimal
** when the database has no entry; a database that cannot be read for want
** of descriptors or memory fails the call. A run with a system root asks
** that system's own databases (sys_root.h), never this one's name
** service. Consecutive files of a walk
** mostly share owner and group, and each database lookup may read a file
** or ask a directory service, so during a walk the last answer of each
** kind is kept.
** Order: the one-entry caches, the lookups, the exported function.
*/
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "common/sys/sssys.h"
#include "software/ssGen/ssgen_int.h"
#include "software/ssGen/sys_root.h"

namespace {

constexpr size_t kNameMax = 32; /* longer names are cut */

static_assert(sizeof(ssgen_id_memo::name) == kNameMax + 1);

void cache_fill(ssgen_id_memo &c, unsigned id, const char *name) {
  c.valid = true;
  c.id = id;
  c.ok = name != nullptr;
  c.name[0] = '\0';
  if (name) strncat(c.name, name, kNameMax);
}

/* Why the lookup that found nothing could not open its files, or 0: the
** C library may pass over a source it could not open, and then report
** the next one's "no entry" as the answer. */
int descriptor_short() {
  int fd = open("/", O_PATH | O_CLOEXEC);
  if (fd < 0) return ssgen_err_no_fds(errno) ? errno : 0;
  close(fd);
  return 0;
}

/* Writes the name into out (33 bytes), or the id in decimal: 0, or the
** error number that kept the database from being read. */
template <class Lookup>
int name_of(bool active, ssgen_id_memo &c, unsigned id, char *out,
            Lookup lookup) {
  if (!active || !c.valid || c.id != id) {
    errno = 0;
    const char *name = lookup(id);
    int err = errno;
    /* A database that could not be read says nothing of the id: its
    ** number would be a wrong answer, not a missing name. */
    if (name == nullptr && !ssgen_err_fatal(err)) err = descriptor_short();
    if (name == nullptr && err != 0) {
      c.valid = false;
      return err;
    }
    cache_fill(c, id, name);
  }
  if (c.ok)
    memcpy(out, c.name, strlen(c.name) + 1);
  else
    snprintf(out, kNameMax + 1, "%u", id);
  return 0;
}

const char *user_name(unsigned id) {
  if (const ssgen_id_names *root = ssgen_root_users()) return root->find(id);
  const struct passwd *pw = getpwuid(static_cast<uid_t>(id));
  return pw ? pw->pw_name : nullptr;
}

const char *group_name(unsigned id) {
  if (const ssgen_id_names *root = ssgen_root_groups()) return root->find(id);
  const struct group *gr = getgrgid(static_cast<gid_t>(id));
  return gr ? gr->gr_name : nullptr;
}

}  // namespace

void ssgen_secr_init(ssinv_run_context &run) {
  run.secr = ssgen_secr_memo{};
  run.secr.active = true;
}

void ssgen_secr_rstr(ssinv_run_context &run) { run.secr = ssgen_secr_memo{}; }

int ssgen_secr_names(ssinv_run_context &run, uint32_t flags,
                     ssgen_file_secr *rec, const struct stat *st) {
  ssgen_secr_memo &m = run.secr;
  int err = 0;
  if (rec->owner) {
    if (!(flags & SSGEN_FLAG_OWNER))
      rec->owner[0] = '\0';
    else if ((err = name_of(m.active, m.user, st->st_uid, rec->owner, user_name)))
      return err;
  }
  if (rec->group) {
    if (!(flags & SSGEN_FLAG_GROUP))
      rec->group[0] = '\0';
    else
      err = name_of(m.active, m.group, st->st_gid, rec->group, group_name);
  }
  return err;
}

extern "C" int ssgen_get_secr(uint32_t flags, ssgen_file_secr *rec,
                              const char *path, const struct stat *st) {
  struct stat own;
  if (!st) {
    if (ss_sys.fstatat(AT_FDCWD, path, &own, AT_SYMLINK_NOFOLLOW) != 0)
      return 1;
    st = &own;
  }
  /* The exported call keeps telling why through errno, as it always has. */
  // A host asks from its callbacks: the current context is the walk's.
  int err = ssgen_secr_names(ssinv_run_cur(), flags, rec, st);
  if (err != 0) errno = err;
  return err != 0 ? 1 : 0;
}
