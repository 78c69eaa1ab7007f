/*
** pushrows.cpp: the rows of a push (see pushrows.h). Order: hashing,
** sorting, the COPY text.
*/
#include "pushrows.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>

#include "jsonout.h"

namespace ssinv_tool {

namespace {

// Each field with whether it is there and its length first, so that no
// two rows' fields run together alike.
void field(std::string &buf, bool present, std::string_view v) {
  char head[9];
  head[0] = present ? '\1' : '\0';
  const uint64_t n = v.size();
  for (int i = 0; i < 8; i++) head[1 + i] = static_cast<char>(n >> (8 * i));
  buf.append(head, sizeof head);
  buf.append(v);
}

}  // namespace

// One digest context for every row, its algorithm fetched once: OpenSSL's
// one-shot call looks the algorithm up by name each time, which costs more
// than hashing a row.
class Sha128 {
 public:
  Sha128() : md_(EVP_MD_fetch(nullptr, "SHA256", nullptr)), ctx_(EVP_MD_CTX_new()) {}
  ~Sha128() {
    EVP_MD_CTX_free(ctx_);
    EVP_MD_free(md_);
  }
  Sha128(const Sha128 &) = delete;
  Sha128 &operator=(const Sha128 &) = delete;
  Digest of(const std::string &buf) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    Digest d{};
    if (md_ && ctx_ && EVP_DigestInit_ex2(ctx_, md_, nullptr) == 1 &&
        EVP_DigestUpdate(ctx_, buf.data(), buf.size()) == 1 &&
        EVP_DigestFinal_ex(ctx_, md, &len) == 1 && len >= 16)
      memcpy(d.b, md, 16);
    return d;
  }

 private:
  EVP_MD *md_;
  EVP_MD_CTX *ctx_;
};

RowSet::RowSet(const PushTable &t) : table_(t), sha_(std::make_unique<Sha128>()) {}
RowSet::~RowSet() = default;

Digest RowSet::hash_of(const RowValues &r) const {
  buf_.clear();
  for (size_t i = 0; i < table_.columns.size(); i++) field(buf_, r.present[i], r.v[i]);
  return sha_->of(buf_);
}

void RowSet::add(const RowValues &r) {
  buf_.clear();
  for (int i : table_.key) field(buf_, r.present[i], r.v[i]);
  key_.push_back(sha_->of(buf_));
  hash_.push_back(hash_of(r));
}

void RowSet::seal() {
  order_.resize(key_.size());
  for (uint32_t i = 0; i < order_.size(); i++) order_[i] = i;
  auto by_key = [this](uint32_t a, uint32_t b) {
    if (key_[a] == key_[b]) return hash_[a] < hash_[b] || (hash_[a] == hash_[b] && a < b);
    return key_[a] < key_[b];
  };
  std::sort(order_.begin(), order_.end(), by_key);
  bool again = false;
  for (size_t i = 1; i < order_.size() && !again; i++)
    again = key_[order_[i]] == key_[order_[i - 1]];
  if (!again) return;
  const std::vector<Digest> first(key_);
  for (size_t i = 1, run = 0; i < order_.size(); i++) {
    run = first[order_[i]] == first[order_[i - 1]] ? run + 1 : 0;
    if (run == 0) continue;
    // The n-th of equal keys (in the order of their values) is keyed by
    // the key and n: the same rows get the same keys in the next scan.
    std::string buf(reinterpret_cast<const char *>(first[order_[i]].b), 16);
    field(buf, true, std::to_string(run));
    key_[order_[i]] = sha_->of(buf);
  }
  std::sort(order_.begin(), order_.end(), by_key);
}

std::string row_refusal(const PushTable &t, const RowValues &r) {
  for (size_t i = 0; i < t.columns.size(); i++) {
    if (t.columns[i].kind != ColKind::Integer || !r.present[i]) continue;
    long long n;
    if (!integer_fits(r.v[i], n) || std::to_string(n) != r.v[i])
      return std::string("its ") + t.columns[i].name + " is no 64-bit number: \"" + r.v[i] + "\"";
  }
  return "";
}

bool pg_text_ok(std::string_view s) {
  return s.find('\0') == std::string_view::npos && utf8_valid(s);
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

// COPY's text format: backslash escapes for the bytes that end a field
// or a line.
void copy_text(std::string &out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
}

// bytea's hex form, its backslash escaped for COPY.
void copy_bytes(std::string &out, std::string_view s) {
  out += "\\\\x";
  for (unsigned char c : s) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
}

}  // namespace

std::string digest_text(const Digest &d) {
  std::string s = "\\x";
  for (unsigned char c : d.b) {
    s += kHex[c >> 4];
    s += kHex[c & 15];
  }
  return s;
}

bool digest_parse(std::string_view s, Digest &d) {
  static constexpr auto nibbles = [] {
    std::array<signed char, 256> t{};
    for (int c = 0; c < 256; c++)
      t[c] = static_cast<signed char>(c >= '0' && c <= '9'   ? c - '0'
                                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                             : -1);
    return t;
  }();
  if (s.size() != 32) return false;
  for (int i = 0; i < 16; i++) {
    const int hi = nibbles[static_cast<unsigned char>(s[2 * i])];
    const int lo = nibbles[static_cast<unsigned char>(s[2 * i + 1])];
    if ((hi | lo) < 0) return false;
    d.b[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return true;
}

std::string copy_columns(const PushTable &t) {
  std::string s = "host_id, row_key, row_hash, valid_from";
  for (const PushColumn &c : t.columns) {
    s += ", " + std::string(c.name);
    if (c.kind == ColKind::Text) s += ", " + std::string(c.name) + "_bytes";
  }
  return s;
}

void copy_line(std::string &out, const PushTable &t, const std::string &host_id, const Digest &key,
               const Digest &hash, int scan, const RowValues &r) {
  out += host_id;
  out += '\t';
  out += '\\';
  out += digest_text(key);
  out += '\t';
  out += '\\';
  out += digest_text(hash);
  out += '\t';
  out += std::to_string(scan);
  for (size_t i = 0; i < t.columns.size(); i++) {
    out += '\t';
    const bool text = t.columns[i].kind == ColKind::Text;
    if (!r.present[i]) {
      out += text ? "\\N\t\\N" : "\\N";
    } else if (!text) {
      out += r.v[i];
    } else if (pg_text_ok(r.v[i])) {
      copy_text(out, r.v[i]);
      out += "\t\\N";
    } else {
      out += "\\N\t";
      copy_bytes(out, r.v[i]);
    }
  }
  out += '\n';
}

}  // namespace ssinv_tool
