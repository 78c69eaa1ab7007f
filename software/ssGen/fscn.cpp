/*
** fscn.cpp: the directory walker. It visits one tree depth first with a
** fixed stack of open directories, enters only real directories on the
** accepted local file-system types, hands only regular files to its caller
** and keeps out of automounter trees. Every directory is opened relative to
** its parent's descriptor and every status is taken relative to it, so an
** entry swapped for a symbolic link while the walk runs is never followed.
** What the tree can do on its own (a name gone, refused or too long) is
** passed over and counted; running out of descriptors or memory, or a
** directory that fails to be read, stops the walk with 1, since a report
** without what could not be read would look whole. Order: constants and
** the walk record, the file-system judgement, the entry stages (file,
** directory, one entry), the loop, the start.
*/
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <array>

#include "common/sys/sssys.h"
#include "software/ssGen/file_delivery.h"
#include "software/ssGen/fs_types.h"
#include "software/ssGen/file_pipeline.h"
#include "software/ssGen/listing_ahead.h"
#include "software/ssGen/tree_readahead.h"
#include "software/ssGen/walk_rules.h"
#include "software/ssGen/worker_pool.h"
#include "software/ssGen/ssgen_int.h"
#include "software/ssGen/sys_root.h"

namespace {

constexpr uint32_t kStartMax = 1023; /* longest start path */
constexpr int kLevels = SSGEN_WALK_LEVELS;
/* A directory path with its "/", a name and the NUL. */
constexpr size_t kPathCap = SSGEN_DIR_MAX + 1 + SSGEN_NAME_MAX + 1;

constexpr uint32_t kCksmFlags =
    SSGEN_FLAG_Q32 | SSGEN_FLAG_C32 | SSGEN_FLAG_MD5 | SSGEN_FLAG_SHA256;

constexpr int kDirOpen = O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;

struct level {
  ss_dir *dir;
  int fd;
  uint32_t plen;
};

/* Everything one walk uses; it lives on the walker's stack. */
struct walk {
  ssinv_run_context &run; /* the call's: counters, limits, callback */
  ssgen_file_cb file_cb;
  ssgen_dir_filter dir_flt;
  ssgen_fil_filter fil_flt;
  uint32_t flags;
  bool pure;  /* the filters only answer (ssgen_file_walk) */
  bool defer = false; /* files listed as such go to workers by name */
  int top = -1;
  std::array<level, kLevels> stack;
  struct stat st;
  char path[kPathCap];
  char owner[33], group[33];
  char q32[9], c32[9], md5[33], sha256[65];
  char h_name[129], h_publ[129], h_vers[33], h_desc[129], h_lang[129];
  char h_lang_id[17], h_code_pg[17];
  ssgen_file_secr secr;
  ssgen_file_head head;
  ssgen_file_cksm cksm;
  wpool *pool = nullptr; /* the run's workers, if it asked for them */
  tree_ahead *ahead = nullptr; /* their reading ahead */
  list_ahead *lists = nullptr; /* their listing ahead */
  fwin *win = nullptr;   /* the files in flight, for checksums */
  const ssgen_fs_set *fs; /* the types the run names */
  ssgen_fs_memo fs_memo;  /* the file system is judged once per device */

  walk(ssinv_run_context &r, ssgen_file_cb fcb, ssgen_dir_filter dflt,
       ssgen_fil_filter fflt, uint32_t fl, bool filters_pure,
       const ssgen_fs_set *types)
      : run(r),
        file_cb(fcb),
        dir_flt(dflt),
        fil_flt(fflt),
        flags(fl),
        pure(filters_pure),
        secr{owner, group},
        head{h_name, h_publ, h_vers, h_desc, h_lang, h_lang_id, h_code_pg},
        cksm{q32, c32, md5, sha256},
        fs(types) {
    for (char *t : {owner, group, q32, c32, md5, sha256, h_name, h_publ, h_vers, h_desc,
                    h_lang, h_lang_id, h_code_pg})
      t[0] = '\0';
  }
  ~walk() {
    close_window();
    list_ahead_close(lists);
    tree_ahead_close(ahead);
    wpool_close(pool);
  }
  /* Files opened ahead are dropped; a worker waiting for a long file
  ** hashed ahead is let go first. */
  void close_window() {
    list_ahead_stop(lists);
    tree_ahead_stop(ahead);
    fwin_close(win);
    win = nullptr;
  }
  walk(const walk &) = delete;
  walk &operator=(const walk &) = delete;
};

/* Owner and group names are cached only while a walk runs, so that a
** later call starts from the databases again. */
struct secr_cache_scope {
  explicit secr_cache_scope(ssinv_run_context &r) : run(r) {
    ssgen_secr_init(run);
  }
  ~secr_cache_scope() { ssgen_secr_rstr(run); }
  ssinv_run_context &run;
};

/* What keeps the walk out of the directory fd whose status is w.st by its
** file system, or SSGEN_ST_COUNT. */
ssgen_stat_id fs_verdict(walk &w, int fd, bool start) {
  return ssgen_fs_verdict(w.fs, fd, w.st, &w.fs_memo, start, true);
}

/* An entry passed over: told at once, or after the files in flight. */
int skip(walk &w, ssgen_stat_id id) {
  if (w.win == nullptr || fwin_empty(w.win)) {
    ssgen_stat_skip(w.run, id, w.path);
    return 0;
  }
  return fwin_skip(w.win, id, w.path);
}

/* A counter moved at once, or after the files in flight. */
int note(walk &w, ssgen_stat_id id) {
  if (w.win == nullptr || fwin_empty(w.win)) {
    ssgen_stat_add(w.run, id);
    return 0;
  }
  return fwin_note(w.win, id);
}

/* The walk stops: the files before the failure are handed back first. */
int fail(walk &w) {
  if (w.win != nullptr) fwin_drain(w.win);
  return 1;
}

int push(walk &w, ss_dir *dir, int fd, uint32_t plen) {
  w.stack[++w.top] = level{dir, fd, plen};
  list_ahead_enter(w.lists, w.top, fd, plen, w.st.st_dev);
  tree_ahead_enter(w.ahead, fd, w.path, plen, kLevels - 1 - w.top,
                   w.top == 0);
  return note(w, SSGEN_ST_DIRS_ENTERED);
}

/* 1 when the walk must stop meanwhile. */
int pop(walk &w) {
  list_ahead_leave(w.lists, w.top);
  ss_dir *dir = w.stack[w.top--].dir;
  if (w.win != nullptr) return fwin_dir_done(w.win, dir);
  ss_sys.closedir(dir);
  return 0;
}

/* Where a file examined is about to be opened for its sums: the window
** opens it ahead and calls back in walk order. */
int walk_file_sums(walk &w, const level &lv, uint32_t nlen) {
  bool accepted = w.fil_flt(w.path + lv.plen, nlen, &w.st) != 0;
  return fwin_file(w.win, lv.fd, w.path, lv.plen, nlen, &w.st, accepted);
}

int walk_file(walk &w, const level &lv, const char *name, uint32_t nlen) {
  if (w.win != nullptr) return walk_file_sums(w, lv, nlen);
  ssgen_delivery d{&w.run, w.file_cb, w.flags, &w.secr, &w.head};
  return ssgen_deliver(
      d, w.path, lv.plen, name, nlen, &w.st, &w.cksm,
      [&] { return w.fil_flt(name, nlen, &w.st) != 0; },
      [&] {
        int err = ssgen_secr_names(w.run, w.flags, &w.secr, &w.st);
        ssgen_note_starved(w.run, err);
        return err != 0 ? 1 : 0;
      },
      [] { return true; });
}

constexpr int kGone = -1;  /* gone, no longer a directory, or refused */
constexpr int kFatal = -2; /* out of resources: the walk must stop */
constexpr int kStop = -3;  /* a callback stopped the walk meanwhile */

/* A subdirectory opened: its descriptor or one of the k codes above, why
** it failed, and whether it can be read. */
struct subdir {
  int fd;
  int err = 0;
  bool readable = true;
};

/* Opens a subdirectory for its file-system type and, when it is readable,
** for reading. An unreadable one is opened as a path only, so that its
** type can still be asked and the filter offered it. */
subdir open_subdir(int pfd, const char *name) {
  subdir d{ss_sys.openat(pfd, name, kDirOpen, 0)};
  if (d.fd >= 0) return d;
  d.err = errno;
  if (ssgen_err_fatal_dir(d.err)) return d.fd = kFatal, d;
  if (d.err == ENOENT || d.err == ENOTDIR || d.err == ELOOP)
    return d.fd = kGone, d;
  d.readable = false;
  d.fd = ss_sys.openat(pfd, name, kDirOpen | O_PATH, 0);
  if (d.fd >= 0) return d;
  d.err = errno;
  d.fd = ssgen_err_fatal_dir(d.err) ? kFatal : kGone;
  return d;
}

/* A subdirectory not entered after all, with its reader if it was
** listed ahead. */
void close_subdir(int fd, ss_dir *listed) {
  if (listed != nullptr)
    ss_sys.closedir(listed);
  else
    ss_sys.close(fd);
}

/* Asks the filter about a subdirectory and enters it when allowed; fd, and
** listed, its reader if it was listed ahead, are consumed. 1 when it could
** not be read for want of memory. */
int enter_dir(walk &w, int fd, bool readable, uint32_t dlen, ss_dir *listed) {
  w.path[dlen - 1] = '/';
  w.path[dlen] = '\0';
  ssgen_stat_id why = ssgen_dir_by_place(w.dir_flt, w.path, dlen, w.st,
                                        w.top == kLevels - 1, readable);
  ss_dir *dir = nullptr;
  int err = 0;
  if (why == SSGEN_ST_COUNT &&
      !(dir = listed != nullptr ? listed : ss_sys.fdopendir(fd)))
    err = errno;
  if (dir) return push(w, dir, fd, dlen);
  close_subdir(fd, listed);
  bool fatal = why == SSGEN_ST_COUNT && ssgen_err_fatal_dir(err);
  if (fatal) ssgen_note_starved(w.run, err);
  if (skip(w, why == SSGEN_ST_COUNT ? SSGEN_ST_DIRS_UNREADABLE : why))
    return 1;
  return fatal ? fail(w) : 0;
}

/* Files held open ahead, or directories read ahead, may be what the
** process lacks: they are handed back, and the reading ahead stopped,
** before a directory that could not be opened is given up. */
subdir open_subdir_room(walk &w, const level &lv, const char *name) {
  subdir d = open_subdir(lv.fd, name);
  bool held = w.ahead != nullptr || w.lists != nullptr ||
              (w.win != nullptr && fwin_holds(w.win));
  if (d.fd != kFatal || !held) return d;
  list_ahead_stop(w.lists);
  tree_ahead_stop(w.ahead);
  if (w.win != nullptr && fwin_drain(w.win)) return subdir{kStop};
  return open_subdir(lv.fd, name);
}

/* got: the subdirectory as a worker opened and listed it, or null. */
int walk_dir(walk &w, const level &lv, const char *name, uint32_t nlen,
             const list_ahead_dir *got) {
  ss_dir *listed = got != nullptr ? got->dir : nullptr;
  /* The filter and the counters of a directory follow the callbacks of
  ** the files before it, unless the filter only answers. */
  if (w.win != nullptr && !w.pure && fwin_drain(w.win))
    return close_subdir(-1, listed), 1;
  ssgen_stat_id by_name = ssgen_dir_by_name(lv.plen, name, nlen);
  if (by_name != SSGEN_ST_COUNT) return close_subdir(-1, listed), skip(w, by_name);
  subdir d = got != nullptr ? subdir{got->fd} : open_subdir_room(w, lv, name);
  if (d.fd == kStop) return 1;
  if (d.fd == kFatal) {
    ssgen_note_starved(w.run, d.err);
    return skip(w, SSGEN_ST_DIRS_UNREADABLE) ? 1 : fail(w);
  }
  if (d.fd < 0)
    return skip(w, d.readable ? SSGEN_ST_ENTRIES_VANISHED
                              : SSGEN_ST_DIRS_UNREADABLE);
  ssgen_stat_id why = fs_verdict(w, d.fd, false);
  if (why != SSGEN_ST_COUNT) {
    close_subdir(d.fd, listed);
    return skip(w, why);
  }
  return enter_dir(w, d.fd, d.readable, lv.plen + nlen + 1, listed);
}

int walk_entry(walk &w, const level &lv, struct dirent *de) {
  char *name = de->d_name;
  size_t nlen;
  if (!ssgen_entry_named(name, &nlen)) return 0;
  ssgen_fix_name(name);
  if (!ssgen_entry_named(name, &nlen)) return 0;
  memcpy(w.path + lv.plen, name, nlen + 1);
  /* The listed type spares the status of entries passed over whatever
  ** their status. */
  ssgen_entry_rule r = ssgen_entry_listed(de->d_type);
  if (r.act == ssgen_entry_do::pass) return skip(w, r.why);
  if (w.defer && de->d_type == DT_REG)
    return fwin_entry(w.win, lv.fd, w.path, lv.plen,
                      static_cast<uint32_t>(nlen));
  /* A directory listed ahead comes with the status of what was opened. */
  list_ahead_dir got;
  const bool listed = list_ahead_take(w.lists, w.top, de, &got);
  if (listed)
    w.st = got.st;
  else if (ss_sys.fstatat(lv.fd, name, &w.st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? skip(w, SSGEN_ST_ENTRIES_VANISHED) : 0;
  r = ssgen_entry_of(w.st, true);
  if (listed && r.act != ssgen_entry_do::enter) close_subdir(-1, got.dir);
  switch (r.act) {
    case ssgen_entry_do::report:
      return walk_file(w, lv, name, static_cast<uint32_t>(nlen));
    case ssgen_entry_do::enter:
      return walk_dir(w, lv, name, static_cast<uint32_t>(nlen),
                      listed ? &got : nullptr);
    case ssgen_entry_do::pass:
      return skip(w, r.why);
    default:
      return 0;
  }
}

int walk_loop(walk &w) {
  while (w.top >= 0) {
    level lv = w.stack[w.top];
    /* readdir tells its end from its failure only through errno. */
    errno = 0;
    struct dirent *de = ss_sys.readdir(lv.dir);
    if (!de && errno == 0) {
      if (pop(w)) break;
      continue;
    }
    if (!de) ssgen_note_starved(w.run, errno);
    if (de) list_ahead_read(w.lists, w.top, lv.dir, de);
    if (de && !ssgen_cncl_get(w.run) && walk_entry(w, lv, de) == 0) continue;
    break;
  }
  if (w.top < 0) return w.win != nullptr && fwin_drain(w.win) ? 1 : 0;
  /* Files opened ahead are closed before their directories. */
  w.close_window();
  while (w.top >= 0) pop(w);  // closed at once: no window now
  return 1;
}

enum class begun { walk, nothing, failed };

/* Checks the start directory and opens it as level 0. */
begun walk_start(walk &w, const char *start_path) {
  size_t slen = strnlen(start_path, kStartMax + 1);
  if (slen > kStartMax) return begun::nothing;
  memcpy(w.path, start_path, slen + 1);
  ssgen_fix_path(w.path);
  slen = strnlen(w.path, kStartMax + 1);
  if (slen > kStartMax) return begun::nothing;
  /* "start/." names the directory itself even when start ends in a link. */
  memcpy(w.path + slen, ".", 2);
  int rc = ssgen_root_start_stat(w.path, &w.st);
  w.path[slen] = '\0';
  /* A start that exists but cannot be looked into counts as unopened. */
  if (rc != 0 && errno != ENOENT && errno != ENOTDIR)
    ssgen_stat_skip(w.run, SSGEN_ST_DIRS_UNREADABLE, w.path);
  if (rc != 0 || S_ISLNK(w.st.st_mode)) return begun::nothing;
  uint32_t plen = static_cast<uint32_t>(slen);
  ssgen_stat_id why =
      ssgen_dir_by_place(w.dir_flt, w.path, plen, w.st, false, true);
  if (why == SSGEN_ST_COUNT) why = ssgen_dir_start_by_name(w.path);
  if (why != SSGEN_ST_COUNT) {
    ssgen_stat_skip(w.run, why, w.path);
    return begun::nothing;
  }
  int fd = ssgen_root_start_open(w.path);
  if (fd < 0) {
    const int err = errno;
    ssgen_stat_skip(w.run, SSGEN_ST_DIRS_UNREADABLE, w.path);
    if (!ssgen_err_fatal_dir(err)) return begun::nothing;
    ssgen_note_starved(w.run, err);
    return begun::failed;
  }
  ss_dir *dir = nullptr;
  bool fatal = false;
  if (fs_verdict(w, fd, true) != SSGEN_ST_COUNT) {
    ssgen_stat_skip(w.run, SSGEN_ST_DIRS_FSTYPE, w.path);
  } else if (!(dir = ss_sys.fdopendir(fd))) {
    fatal = ssgen_err_fatal_dir(errno);
    ssgen_note_starved(w.run, errno);
    ssgen_stat_skip(w.run, SSGEN_ST_DIRS_UNREADABLE, w.path);
  }
  if (!dir) {
    ss_sys.close(fd);
    return fatal ? begun::failed : begun::nothing;
  }
  push(w, dir, fd, plen);  // nothing in flight yet
  return begun::walk;
}

}  // namespace

int ssgen_file_walk(ssgen_file_cb file_cb, ssgen_dir_filter dir_flt,
                    ssgen_fil_filter fil_flt, const char *start,
                    uint32_t flags, bool pure, const ssgen_fs_set *fs,
                    const ssgen_file_vals *vals) {
  walk w(ssinv_run_cur(), file_cb, dir_flt, fil_flt, flags, pure, fs);
  /* Workers read files for their sums and, for a walk whose filters only
  ** answer, take the status of files and read directories ahead. */
  bool sums = (flags & kCksmFlags) != 0;
  if (sums || pure) w.pool = wpool_open(w.run, w.run.workers);
  if (pure) {
    w.ahead = tree_ahead_open(w.run, w.pool, dir_flt, fil_flt, flags, fs);
    w.lists = list_ahead_open(w.pool, dir_flt, fs, w.path, sums);
  }
  if (sums || w.pool != nullptr) {
    fwin_host host{&w.run, file_cb, flags, &w.head, pure ? fil_flt : nullptr,
                   w.ahead, vals};
    if (!(w.win = fwin_open(host, w.pool))) {
      ssgen_note_starved(w.run, ENOMEM);
      return 1;
    }
    w.defer = fwin_defers(w.win);
  }
  switch (walk_start(w, start)) {
    case begun::nothing:
      return 0;
    case begun::failed:
      return 1;
    case begun::walk:
      break;
  }
  secr_cache_scope cache(w.run);
  return walk_loop(w);
}

extern "C" int ssgen_file_scan(ssgen_file_cb file_cb, ssgen_dir_filter dir_flt,
                               ssgen_fil_filter fil_flt, const char *start,
                               uint32_t flags) {
  return ssgen_file_walk(file_cb, dir_flt, fil_flt, start, flags, false,
                         nullptr);
}
