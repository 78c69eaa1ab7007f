/*
** jsonout.h: JSON text for the summary and the converter: values from byte
** strings that need not be UTF-8, and the one rule that tells a name that
** is text from one that is only bytes.
*/
#ifndef SSINV_TOOL_JSONOUT_H
#define SSINV_TOOL_JSONOUT_H

#include <cstddef>
#include <string>
#include <string_view>

namespace ssinv_tool {

/* Bytes of the well-formed UTF-8 character at p (at most n bytes), or 0. */
size_t utf8_length(const unsigned char *p, size_t n);

/* Whether every byte of s is part of a well-formed UTF-8 character (no
** overlong forms, surrogates or code points above U+10FFFF). A name that
** is not is written as bytes, in each output's own form for bytes. */
bool utf8_valid(std::string_view s);

/* RFC 4648 base64, padded. */
std::string base64(std::string_view bytes);

/* The JSON value for text: a string literal when it is UTF-8 (quotes,
** backslashes and control bytes escaped), else {"base64":"..."} with its
** bytes, which no string can be mistaken for. */
std::string json_quote(std::string_view text);

/* An INTEGER value of a report (digits, perhaps after "-") as JSON: a
** number when the report writes it as JSON does and it fits 64 bits,
** else the report's text as a string ("007", 2^64), so none is lost or
** made invalid. */
std::string json_integer(const std::string &digits);

/* Whether digits is a 64-bit integer, its value then in value. */
bool integer_fits(const std::string &digits, long long &value);

}  // namespace ssinv_tool

#endif
