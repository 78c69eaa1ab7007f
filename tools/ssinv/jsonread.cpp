/*
** jsonread.cpp: the reader of jsonread.h: a recursive descent over the
** text, one function per production. Order: the cursor, strings, numbers,
** values, the lookups.
*/
#include "jsonread.h"

namespace ssinv_tool {

namespace {

// Parses a JSON text in one forward pass into a tree of JsonValue. json_parse sets up a Cursor
// that every production shares; value looks at the next byte and hands over to object, array,
// string_body or number, and the two containers call value again one level deeper. Each production
// moves at past what it consumed and returns false through fail, which keeps the first reason, so
// outer levels can fail again without hiding the cause. After a failure the output may hold a
// partly built tree.
struct Cursor {
  std::string_view s;
  size_t at = 0;
  std::string why;
  bool fail(const char *what) {
    if (why.empty()) why = std::string(what) + " at byte " + std::to_string(at);
    return false;
  }
  void blank() {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r'))
      at++;
  }
  bool eat(char c) {
    blank();
    if (at < s.size() && s[at] == c) {
      at++;
      return true;
    }
    return false;
  }
  // Unlike eat, this skips no blanks, so the two halves of a surrogate pair must touch. A text
  // shorter than w compares unequal and leaves at in place.
  bool word(std::string_view w) {
    if (s.substr(at, w.size()) != w) return false;
    at += w.size();
    return true;
  }
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool hex4(Cursor &c, uint32_t *out) {
  if (c.at + 4 > c.s.size()) return c.fail("a short \\u escape");
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) {
    int d = hex_digit(c.s[c.at + i]);
    if (d < 0) return c.fail("a bad \\u escape");
    v = v * 16 + uint32_t(d);
  }
  // The cursor moves only once all four digits are good, so an error names the position of the
  // first digit.
  c.at += 4;
  *out = v;
  return true;
}

// Expects a code point up to U+10FFFF that is no surrogate, which escape makes sure of. For
// example, 0x20AC takes the three-byte branch and gives E2 82 AC.
void put_utf8(std::string &out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

bool escape(Cursor &c, std::string &out) {
  if (c.at >= c.s.size()) return c.fail("an unfinished escape");
  const char e = c.s[c.at++];
  static constexpr std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
  // The two tables pair by index: 'n' is at 5 in kFrom, and kTo holds the newline at 5.
  if (const size_t i = kFrom.find(e); i != std::string_view::npos) {
    out += kTo[i];
    return true;
  }
  if (e != 'u') return c.fail("an unknown escape");
  uint32_t cp;
  if (!hex4(c, &cp)) return false;
  if (cp >= 0xDC00 && cp <= 0xDFFF) return c.fail("a lone low surrogate");
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    uint32_t lo;
    if (!c.word("\\u") || !hex4(c, &lo) || lo < 0xDC00 || lo > 0xDFFF)
      return c.fail("a lone high surrogate");
    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
  }
  put_utf8(out, cp);
  return true;
}

// The length of the UTF-8 sequence at p (n bytes left), or 0 if invalid.
size_t utf8_len(const unsigned char *p, size_t n) {
  if (p[0] < 0x80) return 1;
  // Continuation bytes and the leads 0xC0 and 0xC1, which could only start overlong forms, fall
  // through to 0.
  size_t len = p[0] >= 0xF0 ? 4 : p[0] >= 0xE0 ? 3 : p[0] >= 0xC2 ? 2 : 0;
  if (len == 0 || p[0] > 0xF4 || len > n) return 0;
  for (size_t i = 1; i < len; i++)
    if ((p[i] & 0xC0) != 0x80) return 0;
  const uint32_t b1 = p[1];
  if (p[0] == 0xE0 && b1 < 0xA0) return 0;
  if (p[0] == 0xED && b1 >= 0xA0) return 0;
  if (p[0] == 0xF0 && b1 < 0x90) return 0;
  if (p[0] == 0xF4 && b1 >= 0x90) return 0;
  return len;
}

// Starts just past the opening quote and consumes the closing one. Both object names and string
// values come through here.
bool string_body(Cursor &c, std::string &out) {
  for (;;) {
    if (c.at >= c.s.size()) return c.fail("an unfinished string");
    const unsigned char ch = static_cast<unsigned char>(c.s[c.at]);
    if (ch == '"') {
      c.at++;
      return true;
    }
    if (ch < 0x20) return c.fail("a control byte in a string");
    if (ch == '\\') {
      c.at++;
      if (!escape(c, out)) return false;
      continue;
    }
    const size_t len = utf8_len(reinterpret_cast<const unsigned char *>(c.s.data()) + c.at,
                                c.s.size() - c.at);
    if (len == 0) return c.fail("a byte that is not UTF-8");
    out.append(c.s.substr(c.at, len));
    c.at += len;
  }
}

bool digits(Cursor &c) {
  const size_t from = c.at;
  while (c.at < c.s.size() && c.s[c.at] >= '0' && c.s[c.at] <= '9') c.at++;
  return c.at > from;
}

bool number(Cursor &c, JsonValue &v) {
  const size_t from = c.at;
  if (c.at < c.s.size() && c.s[c.at] == '-') c.at++;
  // A leading zero ends the integer part, so in "01" the 1 is left over and the caller rejects it
  // as a stray byte.
  if (c.at < c.s.size() && c.s[c.at] == '0')
    c.at++;
  else if (!digits(c))
    return c.fail("a bad number");
  // The comma expression steps over the dot before digits runs, so "1." fails for want of a digit.
  if (c.at < c.s.size() && c.s[c.at] == '.' && (c.at++, !digits(c))) return c.fail("a bad fraction");
  if (c.at < c.s.size() && (c.s[c.at] == 'e' || c.s[c.at] == 'E')) {
    c.at++;
    if (c.at < c.s.size() && (c.s[c.at] == '+' || c.s[c.at] == '-')) c.at++;
    if (!digits(c)) return c.fail("a bad exponent");
  }
  v.kind = JsonValue::Kind::Number;
  v.text = std::string(c.s.substr(from, c.at - from));
  return true;
}

bool value(Cursor &c, JsonValue &v, int depth);

bool array(Cursor &c, JsonValue &v, int depth) {
  v.kind = JsonValue::Kind::Array;
  if (c.eat(']')) return true;
  do {
    v.items.emplace_back();
    // The reference to the last item stays valid during the recursion, since deeper calls grow
    // only that item's own vectors. After a comma a value is required, so "[1,]" fails at the
    // bracket.
    if (!value(c, v.items.back(), depth + 1)) return false;
  } while (c.eat(','));
  return c.eat(']') || c.fail("a missing ']'");
}

bool object(Cursor &c, JsonValue &v, int depth) {
  v.kind = JsonValue::Kind::Object;
  if (c.eat('}')) return true;
  do {
    if (!c.eat('"')) return c.fail("a missing member name");
    std::string key;
    if (!string_body(c, key)) return false;
    if (!c.eat(':')) return c.fail("a missing ':'");
    // Name and value are appended together to keep keys and items parallel, which get relies on.
    // Duplicate names are all stored.
    v.keys.push_back(std::move(key));
    v.items.emplace_back();
    if (!value(c, v.items.back(), depth + 1)) return false;
  } while (c.eat(','));
  return c.eat('}') || c.fail("a missing '}'");
}

bool value(Cursor &c, JsonValue &v, int depth) {
  // Bounds the recursion, and with it the stack a hostile document can use. The outermost value
  // has depth 0, so 65 nested arrays still pass if the innermost is empty.
  if (depth > kJsonDepthMax) return c.fail("nesting too deep");
  c.blank();
  if (c.at >= c.s.size()) return c.fail("a missing value");
  const char ch = c.s[c.at];
  if (ch == '{') return c.at++, object(c, v, depth);
  if (ch == '[') return c.at++, array(c, v, depth);
  if (ch == '"') {
    c.at++;
    v.kind = JsonValue::Kind::String;
    return string_body(c, v.text);
  }
  if (c.word("true") || c.word("false")) {
    v.kind = JsonValue::Kind::Bool;
    v.b = c.s[c.at - 2] == 'u';  // tr"u"e, fal"s"e
    return true;
  }
  // Nothing is set here because v arrives freshly constructed, with kind already Null.
  if (c.word("null")) return true;
  if (ch == '-' || (ch >= '0' && ch <= '9')) return number(c, v);
  return c.fail("an unexpected byte");
}

}  // namespace

bool json_parse(std::string_view text, JsonValue &out, std::string *why) {
  Cursor c;
  c.s = text;
  out = JsonValue{};
  bool ok = value(c, out, 0);
  if (ok) {
    // Trailing blanks are allowed, so they are skipped before checking that the text is used up.
    c.blank();
    ok = c.at == text.size() || c.fail("bytes after the value");
  }
  if (!ok && why != nullptr) *why = c.why;
  return ok;
}

// The pointer leads into items, so it lasts only as long as this value and its items are left
// unchanged.
const JsonValue *JsonValue::get(std::string_view key) const {
  if (kind != Kind::Object) return nullptr;
  for (size_t i = 0; i < keys.size(); i++)
    if (keys[i] == key) return &items[i];
  return nullptr;
}

std::string JsonValue::str(std::string_view key) const {
  const JsonValue *v = get(key);
  return v != nullptr && v->is_string() ? v->text : std::string();
}

bool json_u64(const JsonValue &v, uint64_t *out) {
  // UINT64_MAX has 20 digits, so a longer text cannot fit.
  if (v.kind != JsonValue::Kind::Number || v.text.empty() || v.text.size() > 20) return false;
  uint64_t n = 0;
  for (char ch : v.text) {
    // Also turns away signs, fractions and exponents, so "1e3" fails although its value is whole.
    if (ch < '0' || ch > '9') return false;
    const uint64_t d = uint64_t(ch - '0');
    // Tests before multiplying, so n cannot wrap: with n at 1844674407370955161, a last digit of 5
    // gives exactly UINT64_MAX and 6 is refused.
    if (n > (UINT64_MAX - d) / 10) return false;
    n = n * 10 + d;
  }
  *out = n;
  return true;
}

}  // namespace ssinv_tool
