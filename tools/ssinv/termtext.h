/*
** termtext.h: text for a person's terminal. Names and values from disks,
** reports and configuration files may hold bytes a terminal obeys (C0 and
** C1 controls, also as lone bytes, and the bidirectional controls that
** reorder a line); every line the command prints for a person passes
** through here. CSV, JSON and SQLite are data and keep their own rules.
*/
#ifndef SSINV_TOOL_TERMTEXT_H
#define SSINV_TOOL_TERMTEXT_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace ssinv_tool {

/* How many bytes at p (n left) a terminal must not be given as they are:
** one control byte, one byte that is not part of well-formed UTF-8, or a
** UTF-8 C1 or bidirectional control; 0 when p starts printable text. */
size_t term_unsafe(const unsigned char *p, size_t n);

/* s with every such byte written as \xHH. */
std::string term_text(std::string_view s);

/* "ssinv: LINE\n" on standard error, the line made terminal-safe. */
void term_say(std::string_view line);

}  // namespace ssinv_tool

#endif
