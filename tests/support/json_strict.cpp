/*
** json_strict.cpp: recursive descent over RFC 8259. Order: lookups, the
** parser's pieces from tokens up to values, the entry points.
*/
#include "support/json_strict.h"

#include <openssl/evp.h>

#include <cstdint>

namespace tjson {

// Parses JSON text strictly into a Value tree, so that tests notice output a lenient reader would
// let pass. parse drives one Parser over the text: value looks at the next character and hands
// over to the matching piece, and objects and arrays call value again for their contents. The
// pieces share the position i, and a false result from one ends the whole parse. parse_lines
// applies parse to each line, and name_bytes turns a parsed name back into bytes.
const Value *Value::get(const std::string &key) const {
  for (const auto &m : members)
    if (m.first == key) return &m.second;
  return nullptr;
}

// A missing name and an empty string both give ""; use get to tell them apart.
std::string Value::str(const std::string &key) const {
  const Value *v = get(key);
  return v ? v->text : "";
}

namespace {

struct Parser {
  // A reference, so the text must outlive the parser.
  const std::string &s;
  size_t i = 0;
  std::string why;
  int depth = 0;

  bool fail(const std::string &what) {
    // Only the first reason is kept, because it is the one at the place where parsing broke.
    if (why.empty()) why = "at byte " + std::to_string(i) + ": " + what;
    return false;
  }
  void blanks() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) i++;
  }
  bool eat(char c) {
    blanks();
    if (i < s.size() && s[i] == c) return ++i, true;
    return fail(std::string("expected '") + c + "'");
  }
  bool word(const char *w) {
    // i moves along with k, so the error names the exact byte: "tru}" fails at byte 3.
    for (size_t k = 0; w[k]; k++, i++)
      if (i >= s.size() || s[i] != w[k]) return fail(std::string("expected ") + w);
    return true;
  }
  // Example: U+20AC takes the three-byte branch and becomes E2 82 AC.
  static void put_utf8(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  bool hex4(uint32_t &v) {
    v = 0;
    for (int k = 0; k < 4; k++, i++) {
      if (i >= s.size()) return fail("short \\u escape");
      const char c = s[i];
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) return fail("bad \\u escape");
      v = v * 16 + d;
    }
    return true;
  }
  bool escape(std::string &out) {
    if (i >= s.size()) return fail("unfinished escape");
    const char e = s[i++];
    // The two strings run in parallel: the character at k in from stands for the one at k in to.
    const char *from = "\"\\/bfnrt", *to = "\"\\/\b\f\n\r\t";
    for (int k = 0; from[k]; k++)
      if (e == from[k]) return out += to[k], true;
    if (e != 'u') return fail("bad escape");
    uint32_t cp;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone low surrogate");
    // A character above U+FFFF is written as two escapes. D83D and DE00 give 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600.
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      uint32_t lo;
      if (s.compare(i, 2, "\\u") != 0) return fail("lone high surrogate");
      i += 2;
      if (!hex4(lo)) return false;
      if (lo < 0xDC00 || lo > 0xDFFF) return fail("bad surrogate pair");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
    }
    put_utf8(out, cp);
    return true;
  }
  // Raw bytes must be UTF-8: the length of the character at i, or 0.
  size_t utf8_at() const {
    const auto c = static_cast<unsigned char>(s[i]);
    // C0 and C1 could only start overlong forms of ASCII, and F5 upwards would lie beyond
    // U+10FFFF, so neither is a valid first byte.
    size_t len = c < 0x80                 ? 1
                 : c >= 0xC2 && c <= 0xDF ? 2
                 : c >= 0xE0 && c <= 0xEF ? 3
                 : c >= 0xF0 && c <= 0xF4 ? 4
                                          : 0;
    if (len == 0 || i + len > s.size()) return 0;
    for (size_t k = 1; k < len; k++)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    return len;
  }
  bool string(std::string &out) {
    if (!eat('"')) return false;
    for (;;) {
      if (i >= s.size()) return fail("unterminated string");
      const auto c = static_cast<unsigned char>(s[i]);
      if (c == '"') return ++i, true;
      // JSON requires these bytes to be escaped; 0x7F is allowed raw.
      if (c < 0x20) return fail("raw control byte in string");
      if (c == '\\') {
        i++;
        if (!escape(out)) return false;
        continue;
      }
      const size_t len = utf8_at();
      if (len == 0) return fail("not UTF-8");
      out.append(s, i, len);
      i += len;
    }
  }
  bool digits() {
    const size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') i++;
    return i > from || fail("expected a digit");
  }
  bool number(Value &v) {
    const size_t from = i;
    if (i < s.size() && s[i] == '-') i++;
    // After a leading 0 no more digits are taken, so "012" stops at the 1 and fails as text after
    // the value.
    if (i < s.size() && s[i] == '0')
      i++;
    else if (!digits())
      return false;
    if (i < s.size() && s[i] == '.' && (++i, !digits())) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      i++;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
      if (!digits()) return false;
    }
    v.type = Value::number;
    // The number stays as spelled, so large values lose no precision, but "1" and "1.0" compare as
    // different texts.
    v.text = s.substr(from, i - from);
    return true;
  }
  bool object(Value &v) {
    v.type = Value::object;
    i++;
    blanks();
    // An empty object is accepted only here. Inside the loop a comma must be followed by a name,
    // which rules out a trailing comma.
    if (i < s.size() && s[i] == '}') return ++i, true;
    for (;;) {
      std::string key;
      Value m;
      blanks();
      if (!string(key) || !eat(':') || !value(m)) return false;
      // Must come before the move below, which empties key. Repeated names are refused because get
      // would find only the first.
      if (v.get(key)) return fail("repeated name \"" + key + "\"");
      v.members.emplace_back(std::move(key), std::move(m));
      blanks();
      if (i < s.size() && s[i] == '}') return ++i, true;
      if (!eat(',')) return false;
    }
  }
  bool array(Value &v) {
    v.type = Value::array;
    i++;
    blanks();
    if (i < s.size() && s[i] == ']') return ++i, true;
    for (;;) {
      Value m;
      if (!value(m)) return false;
      v.items.push_back(std::move(m));
      blanks();
      if (i < s.size() && s[i] == ']') return ++i, true;
      if (!eat(',')) return false;
    }
  }
  bool value(Value &v) {
    blanks();
    if (i >= s.size()) return fail("expected a value");
    // Bounds the recursion: 64 nested arrays pass if the innermost is empty, while an element in
    // it would be level 65. Returning without lowering depth does no harm, as failure ends the
    // parse.
    if (++depth > 64) return fail("too deep");
    bool ok;
    const char c = s[i];
    if (c == '{')
      ok = object(v);
    else if (c == '[')
      ok = array(v);
    else if (c == '"')
      ok = (v.type = Value::string, string(v.text));
    else if (c == 't')
      ok = (v.type = Value::boolean, v.b = true, word("true"));
    else if (c == 'f')
      ok = (v.type = Value::boolean, word("false"));
    else if (c == 'n')
      ok = word("null");
    else
      ok = number(v);
    depth--;
    return ok;
  }
};

}  // namespace

bool parse(const std::string &text, Value &out, std::string *why) {
  Parser p{text, 0, {}, 0};
  // Clears what an earlier parse left in out. After a failure out may hold a partly built value.
  out = Value();
  bool ok = p.value(out);
  p.blanks();
  // Blanks after the value were skipped just before, so only other trailing text is an error.
  if (ok && p.i != text.size()) ok = p.fail("text after the value");
  if (!ok && why) *why = p.why;
  return ok;
}

bool parse_lines(const std::string &text, std::vector<Value> &out, std::string *why) {
  out.clear();
  for (size_t at = 0; at < text.size();) {
    const size_t nl = text.find('\n', at);
    // Even the last line must end in a newline. Empty text is valid and gives no values, but a
    // blank line fails because it holds no value.
    if (nl == std::string::npos) {
      if (why) *why = "last line has no line end";
      return false;
    }
    Value v;
    std::string w;
    if (!parse(text.substr(at, nl - at), v, &w)) {
      // out holds the lines accepted so far, so its size plus 1 is the number of the failing line,
      // counted from 1.
      if (why) *why = "line " + std::to_string(out.size() + 1) + ": " + w;
      return false;
    }
    out.push_back(std::move(v));
    at = nl + 1;
  }
  return true;
}

bool name_bytes(const Value &v, std::string &bytes) {
  if (v.type == Value::string) {
    bytes = v.text;
    return true;
  }
  // A name that is not a plain string must be an object whose one member, "base64", is a string.
  const Value *b = v.get("base64");
  if (v.type != Value::object || v.members.size() != 1 || !b || b->type != Value::string)
    return false;
  const std::string &t = b->text;
  if (t.empty() || t.size() % 4 != 0) return false;
  // Every 4 characters decode to 3 bytes, padding included, so the buffer has room for the full
  // output.
  bytes.assign(t.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(bytes.data()),
                                reinterpret_cast<const unsigned char *>(t.data()),
                                static_cast<int>(t.size()));
  if (n < 0) return false;
  // EVP_DecodeBlock keeps the bytes the padding stands for.
  const size_t pad = (t.back() == '=') + (t.size() > 1 && t[t.size() - 2] == '=');
  // "QQ==" decodes to 3 bytes with a pad of 2, which leaves the single byte "A".
  bytes.resize(static_cast<size_t>(n) - pad);
  return true;
}

}  // namespace tjson
