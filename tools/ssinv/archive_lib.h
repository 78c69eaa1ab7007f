/*
** archive_lib.h: libarchive, loaded when an image is first read. Loaded at
** start-up it would map libxml2 and ICU into every run of the command, and
** the scans under a small address-space limit would fail for want of
** room before they began. Declarations: the table, its loader.
*/
#ifndef SSINV_TOOL_ARCHIVE_LIB_H
#define SSINV_TOOL_ARCHIVE_LIB_H

#include <archive.h>
#include <archive_entry.h>

#include <string>

namespace ssinv_tool {

#define SSINV_ARCHIVE_FUNCS(X)                                                                 \
  X(archive_read_new) X(archive_read_support_filter_all) X(archive_read_support_format_tar)     \
  X(archive_read_open) X(archive_read_next_header) X(archive_read_data) X(archive_read_free)    \
  X(archive_error_string) X(archive_entry_pathname) X(archive_entry_filetype)                   \
  X(archive_entry_hardlink) X(archive_entry_symlink) X(archive_entry_mode) X(archive_entry_uid) \
  X(archive_entry_gid) X(archive_entry_mtime) X(archive_entry_atime)                            \
  X(archive_entry_atime_is_set) X(archive_entry_ctime) X(archive_entry_ctime_is_set)

/* The calls the image reader makes, by their own names. */
struct ArchiveLib {
#define SSINV_ARCHIVE_SLOT(name) decltype(&::name) name = nullptr;
  SSINV_ARCHIVE_FUNCS(SSINV_ARCHIVE_SLOT)
#undef SSINV_ARCHIVE_SLOT
};

/* The library (libarchive.so.13), loaded once; null with why when it is
** not installed or lacks a call. */
const ArchiveLib *archive_lib(std::string &why);

}  // namespace ssinv_tool

#endif
