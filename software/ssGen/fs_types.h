/*
** fs_types.h: the file-system types a walk enters. The one table of type
** names and numbers: the local disk types every walk enters, and the
** others a run may name ("File System") to be entered too; and the rule
** that keeps a walk out of read-only Btrfs snapshots, so that a disk is
** not listed once per snapshot. The walker and the read-aheads ask here.
** Internal.
*/
#ifndef SSINV_FS_TYPES_H
#define SSINV_FS_TYPES_H

#include <stdint.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include "software/ssGen/ssgen_int.h"

/* The types a run names besides the local ones: rows of the table; and
** the device of the run's system root, walked whatever its type (a
** container's overlay root), while other mounts below it follow the rule. */
struct ssgen_fs_set {
  uint64_t rows = 0;
  bool root_dev_set = false;
  dev_t root_dev = 0;
};

/* Adds the type named name (ASCII letters in any case) to *set; false for
** a name the table does not hold. */
bool ssgen_fs_add(ssgen_fs_set *set, const char *name);
/* Whether a walk of the run whose named types are set (null: none)
** enters a file system of type magic. */
bool ssgen_fs_accepts(const ssgen_fs_set *set, uint32_t magic);
/* The type a status of the file system tells, as the table holds it. */
inline uint32_t ssgen_fs_magic(const struct statfs &sf) {
  return static_cast<uint32_t>(sf.f_type);
}
/* What keeps a walk out of the directory fd (status st) on a file system
** of type magic: SSGEN_ST_DIRS_FSTYPE, SSGEN_ST_DIRS_SNAPSHOT for the root
** of a read-only Btrfs subvolume, or SSGEN_ST_COUNT when it may enter.
** Every subvolume is a device of its own, met first at its root, so an
** answer holds for the device. */
ssgen_stat_id ssgen_fs_judge(const ssgen_fs_set *set, int fd,
                             const struct stat &st, uint32_t magic);

/* The last device a walk or a read-ahead asked about and the answer. */
struct ssgen_fs_memo {
  bool known = false;
  dev_t dev = 0;
  ssgen_stat_id why = SSGEN_ST_COUNT;
};
/* What keeps a walk out of the directory fd (status st) by its file
** system, or SSGEN_ST_COUNT: asked once per device, the last one in
** *memo; a type that could not be asked (SSGEN_ST_DIRS_FSTYPE) is not
** remembered. start: the walk's start, judged by its type alone, so that
** a snapshot named is walked. The walker asks through the system seam
** (seam true); a read-ahead past it, since its failure only means less is
** read ahead. */
ssgen_stat_id ssgen_fs_verdict(const ssgen_fs_set *set, int fd,
                               const struct stat &st, ssgen_fs_memo *memo,
                               bool start, bool seam);
/* For a read-ahead: whether the walk would enter the directory fd. */
bool ssgen_fs_enters(const ssgen_fs_set *set, int fd, const struct stat &st,
                     ssgen_fs_memo *memo);

/* The type's name in the table, or null. */
const char *ssgen_fs_name(uint32_t magic);

#endif
