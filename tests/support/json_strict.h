/*
** json_strict.h: a small strict JSON parser for the tests that read the
** command's JSON output: RFC 8259 values only (no trailing commas, no
** comments, no leading zeros, escapes checked, surrogates paired, the
** text UTF-8), so that output a real consumer would refuse fails here too.
*/
#ifndef SSINV_TEST_JSON_STRICT_H
#define SSINV_TEST_JSON_STRICT_H

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tjson {

struct Value {
  enum Type { null, boolean, number, string, array, object } type = null;
  bool b = false;
  std::string text; /* a string's value, or a number as written */
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> members; /* in order */

  /* The member named key, or null; a repeated name is an error at parse. */
  const Value *get(const std::string &key) const;
  /* Shorthands for tests: the member's string or number text, "" if absent. */
  std::string str(const std::string &key) const;
};

/* Parses one JSON text. False with *why (where and what) when it is not. */
bool parse(const std::string &text, Value &out, std::string *why = nullptr);

/* Parses JSON Lines: every line one JSON text, each line ended by "\n". */
bool parse_lines(const std::string &text, std::vector<Value> &out, std::string *why = nullptr);

/* The bytes of a name as the command writes one: a string is UTF-8 text,
** {"base64":"..."} the bytes of a name that is not (decoded by OpenSSL).
** False for any other value. */
bool name_bytes(const Value &v, std::string &bytes);

}  // namespace tjson

#endif
