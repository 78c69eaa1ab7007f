/*
** jsonout.h: JSON text for the summary and the converter: string literals
** from byte strings that need not be UTF-8.
*/
#ifndef SSINV_TOOL_JSONOUT_H
#define SSINV_TOOL_JSONOUT_H

#include <cstddef>
#include <string>

namespace ssinv_tool {

/* Bytes of the well-formed UTF-8 character at p (at most n bytes), or 0. */
size_t utf8_length(const unsigned char *p, size_t n);

/* A JSON string literal for text: UTF-8 passes through; quotes, backslashes
** and control bytes are escaped; a byte that is not part of a UTF-8
** character is read as Latin-1, so that no byte is lost. */
std::string json_quote(const std::string &text);

}  // namespace ssinv_tool

#endif
