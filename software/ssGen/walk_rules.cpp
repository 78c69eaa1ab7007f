/*
** walk_rules.cpp: what the walk makes of an entry and whether it enters a
** directory (walk_rules.h). Order: entries, directories, the read-aheads'
** question.
*/
#include "software/ssGen/walk_rules.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string_view>

#include "software/ssGen/fs_types.h"

namespace {

// Matched against the whole name, so ".automount2" is not held back.
constexpr std::string_view kAutomount = ".automount";

constexpr ssgen_entry_rule pass(ssgen_stat_id why) {
  return ssgen_entry_rule{ssgen_entry_do::pass, why};
}
// SSGEN_ST_COUNT stands for "no counter": only pass() gives a rule whose why may be counted.
constexpr ssgen_entry_rule act(ssgen_entry_do a) {
  return ssgen_entry_rule{a, SSGEN_ST_COUNT};
}

}  // namespace

bool ssgen_entry_named(const char *name, size_t *nlen) {
  // *nlen is left unset for the dot entries. The scan below stops at SSGEN_NAME_MAX + 1 bytes,
  // enough to tell a name that is too long without reading all of it.
  if (ssgen_is_dot(name)) return false;
  *nlen = strnlen(name, SSGEN_NAME_MAX + 1);
  return *nlen <= SSGEN_NAME_MAX;
}

ssgen_entry_rule ssgen_entry_listed(unsigned char d_type) {
  switch (d_type) {
    // Some file systems list no type, so DT_UNKNOWN must go on to the status and not count as
    // special.
    case DT_UNKNOWN:
    case DT_DIR:
    case DT_REG:
      return act(ssgen_entry_do::look);
    case DT_LNK:
      return pass(SSGEN_ST_LINKS_SKIPPED);
    default:
      return pass(SSGEN_ST_SPECIAL_SKIPPED);
  }
}

/* The run's own reports, being written or about to be replaced, are not
** part of the inventory. */
ssgen_entry_rule ssgen_entry_of(const struct stat &st, bool enterable) {
  if (S_ISREG(st.st_mode))
    return act(ssgen_ownf_is(&st) ? ssgen_entry_do::ignore
                                  : ssgen_entry_do::report);
  if (S_ISDIR(st.st_mode))
    return enterable ? act(ssgen_entry_do::enter)
                     : pass(SSGEN_ST_ENTRIES_VANISHED);
  return pass(S_ISLNK(st.st_mode) ? SSGEN_ST_LINKS_SKIPPED
                                  : SSGEN_ST_SPECIAL_SKIPPED);
}

ssgen_stat_id ssgen_dir_by_name(uint32_t plen, const char *name,
                                size_t nlen) {
  if (std::string_view(name, nlen) == kAutomount)
    return SSGEN_ST_DIRS_AUTOMOUNT;
  // plen already counts the parent's "/", but the "/" appended later is not in the sum: 1000 + 23
  // passes, and the path then takes 1024 bytes plus its null.
  if (plen + nlen > SSGEN_DIR_MAX) return SSGEN_ST_DIRS_PATHLEN;
  return SSGEN_ST_COUNT;
}

ssgen_stat_id ssgen_dir_start_by_name(const char *path) {
  // The slashes on both sides match a whole component at any depth; as the last one it is found
  // only if path ends with "/".
  return strstr(path, "/.automount/") ? SSGEN_ST_DIRS_AUTOMOUNT
                                      : SSGEN_ST_COUNT;
}

ssgen_stat_id ssgen_dir_by_place(ssgen_dir_filter flt, const char *path,
                                 uint32_t dlen, const struct stat &st,
                                 bool deepest, bool readable) {
  // The filter comes first, so it is asked even about a directory too deep or unreadable, and its
  // refusal is the one counted.
  if (!flt(path, dlen, &st)) return SSGEN_ST_DIRS_EXCLUDED;
  if (deepest) return SSGEN_ST_DIRS_DEPTH;
  if (!readable) return SSGEN_ST_DIRS_UNREADABLE;
  return SSGEN_ST_COUNT;
}

int ssgen_dir_open_ahead(ssgen_dir_filter flt, const ssgen_fs_set *fs,
                         ssgen_fs_memo *memo, int dfd, char *path,
                         uint32_t plen, const char *name, size_t nlen,
                         uint32_t *dlen, int *err, struct stat *st) {
  if (ssgen_dir_by_name(plen, name, nlen) != SSGEN_ST_COUNT)
    return SSGEN_AHEAD_SHUT;
  int fd = openat(dfd, name, O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *err = errno;
    return SSGEN_AHEAD_FAILED;
  }
  *dlen = static_cast<uint32_t>(plen + nlen + 1);
  // With plen 5 ("/usr/") and "lib", dlen is 9: the name fills 5 to 7, "/" is at 8, the null at 9.
  // The parent's prefix stays intact, even on a later refusal.
  memcpy(path + plen, name, nlen);
  path[*dlen - 1] = '/';
  path[*dlen] = '\0';
  struct stat own;
  if (st == nullptr) st = &own;
  // Status and file system are asked of the open descriptor, so they describe the directory
  // actually opened. On success the caller owns fd; otherwise it is closed here.
  if (fstat(fd, st) == 0 && ssgen_fs_enters(fs, fd, *st, memo) &&
      ssgen_dir_by_place(flt, path, *dlen, *st, false, true) == SSGEN_ST_COUNT)
    return fd;
  close(fd);
  return SSGEN_AHEAD_SHUT;
}
