/*
** xmlconf.h: the configuration file of the command. One root element of
** any name; each child element is one configuration element, and its
** attributes, in document order, are the element's attr records. The same
** form is what --print-config writes, so its output can be fed back.
*/
#ifndef SSINV_TOOL_XMLCONF_H
#define SSINV_TOOL_XMLCONF_H

#include <string>
#include <vector>

#include "elems.h"

namespace ssinv_tool {

/* Appends the file's elements to out, and to *warns (unless null) one
** "FILE:LINE:COLUMN: warning: ..." per mistake the library would pass over.
** Only a regular file of at most 16 MiB is read. On failure returns false
** with err set to "FILE:LINE:COLUMN: what" (or "FILE: what" when no
** position applies); out and *warns are then unchanged. */
bool xmlconf_load(const std::string &path, ElemList &out, std::string &err,
                  std::vector<std::string> *warns = nullptr);

/* The list as a configuration file. */
std::string xmlconf_text(const ElemList &l);

/* 1-based line and column (in bytes) of a byte offset into text. */
std::pair<long, long> xmlconf_position(const std::string &text, size_t offset);

}  // namespace ssinv_tool

#endif
