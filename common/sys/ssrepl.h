/*
** ssrepl.h: a new file beside a final name, put in its place: how the
** library leaves anything on disk (the reports, the checksum cache). The
** new file is created exclusively under a fresh name, never through a
** link, readable by its owner only; it takes the final name only while
** that is a regular file or nothing, after its data is on disk, and the
** folder is synced after the rename, so a crash leaves the old file or the
** new one. Internal: nothing here is exported from the shared library.
*/
#ifndef SSINV_SSREPL_H
#define SSINV_SSREPL_H

#include <limits.h>
#include <sys/stat.h>
#include <sys/types.h>

/* One file by device and inode; known is false for "no file". */
struct ss_file_id {
  bool known;
  dev_t dev;
  ino_t ino;
};

ss_file_id ss_id_of(const struct stat &st);
bool ss_same_id(const ss_file_id &a, const struct stat &st);

/* The folder of path ("." for a bare name) into dir and the name in it
** into *base (pointing into path); false when there is no name or the
** folder's name is too long. */
bool ss_name_split(const char *path, char (&dir)[PATH_MAX], const char **base);

/* Opens the folder dir for the calls below; -1 on failure. */
int ss_repl_dir(const char *dir);

/* What base in the folder dirfd holds: 0 nothing, 1 a regular file (its
** status in *st), -1 anything else, or unknown. */
int ss_final_state(int dirfd, const char *base, struct stat *st);

/* Removes name only while it is that regular file (any regular file when
** want is null); never follows a link. 1 when it stays for want of a
** status or a removal. */
int ss_unlink_reg(int dirfd, const char *name, const ss_file_id *want);

/* A new file beside base under a name nothing had (written into tmp),
** mode 0600 and checked to be what this open made: its descriptor with
** its status in *st, or -1 (nothing is left behind then). */
int ss_tmp_create(int dirfd, const char *base, char (&tmp)[NAME_MAX + 1],
                  struct stat *st);

/* Renames tmp onto base, unless base has become something other than a
** regular file, then syncs the folder. 0 or 1. The caller has synced the
** file's data. */
int ss_tmp_place(int dirfd, const char *tmp, const char *base);

#endif
