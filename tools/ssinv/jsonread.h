/*
** jsonread.h: a small reader of JSON documents from outside (an image's
** index, manifests and configuration): bounded in depth, strict in form
** (RFC 8259), strings decoded to UTF-8. Declarations: the value, the
** parser, the lookups.
*/
#ifndef SSINV_TOOL_JSONREAD_H
#define SSINV_TOOL_JSONREAD_H

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ssinv_tool {

struct JsonValue {
  enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
  bool b = false;
  std::string text; /* a number as written, or a string decoded */
  std::vector<JsonValue> items;  /* an array's, or an object's values */
  std::vector<std::string> keys; /* an object's names, one per item */

  /* The member named key of an object (the first), or null. */
  const JsonValue *get(std::string_view key) const;
  bool is_string() const { return kind == Kind::String; }
  bool is_array() const { return kind == Kind::Array; }
  bool is_object() const { return kind == Kind::Object; }
  /* The member's text when it is a string, else "". */
  std::string str(std::string_view key) const;
};

/* The deepest nesting read. */
constexpr int kJsonDepthMax = 64;

/* The document in text into out; false with why (a position and what was
** wrong) for anything that is not one JSON value with nothing after it. */
bool json_parse(std::string_view text, JsonValue &out, std::string *why = nullptr);

/* A non-negative integer number that fits in 64 bits, else false. */
bool json_u64(const JsonValue &v, uint64_t *out);

}  // namespace ssinv_tool

#endif
