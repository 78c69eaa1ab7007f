/*
** test_rowhash.cpp: the diff's row hash (SipHash-2-4, 128-bit output)
** against OpenSSL's SipHash for many keys and lengths, fed whole and in
** pieces. The command's source is compiled into this test.
*/
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <random>
#include <string>

#include "rowhash.h"

namespace {

// Checks RowHasher against an independent SipHash. OpenSSL computes the 16-byte tag here, bytes_of
// lays a Hash128 out in the same byte order, and the first test compares the two for each length
// from 0 to 99, with the message fed whole and then in random pieces. The second test covers
// field(), which must keep the borders between values.
std::string openssl_siphash(const unsigned char key[16], const std::string &msg) {
  EVP_MAC *mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(mac);
  size_t size = 16;
  OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size), OSSL_PARAM_END};
  unsigned char out[16];
  size_t n = 0;
  EXPECT_EQ(EVP_MAC_init(ctx, key, 16, params), 1);
  EXPECT_EQ(EVP_MAC_update(ctx, reinterpret_cast<const unsigned char *>(msg.data()), msg.size()),
            1);
  EXPECT_EQ(EVP_MAC_final(ctx, out, &n, sizeof out), 1);
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  return std::string(reinterpret_cast<char *>(out), n);
}

std::string bytes_of(const ssinv_tool::Hash128 &h) {
  std::string s;
  // The low half goes first and each half starts from its least significant byte, which is the
  // order of OpenSSL's output.
  for (int i = 0; i < 8; i++) s += static_cast<char>(h.lo >> (8 * i));
  for (int i = 0; i < 8; i++) s += static_cast<char>(h.hi >> (8 * i));
  return s;
}

TEST(RowHash, AgreesWithOpenSslWholeAndInPieces) {
  std::mt19937_64 rng(7);
  for (size_t len = 0; len < 100; len++) {
    unsigned char key[16];
    for (unsigned char &k : key) k = static_cast<unsigned char>(rng());
    ssinv_tool::HashKey hk;
    // Going down from the highest index leaves key[0] in the lowest byte of k0, so both sides use
    // the same key.
    for (int i = 7; i >= 0; i--) hk.k0 = (hk.k0 << 8) | key[i];
    for (int i = 15; i >= 8; i--) hk.k1 = (hk.k1 << 8) | key[i];
    std::string msg;
    for (size_t i = 0; i < len; i++) msg += static_cast<char>(rng());
    const std::string want = openssl_siphash(key, msg);
    ssinv_tool::RowHasher whole(hk);
    whole.bytes(msg.data(), msg.size());
    EXPECT_EQ(bytes_of(whole.done()), want) << len;
    ssinv_tool::RowHasher pieces(hk);
    for (size_t at = 0; at < len;) {
      // A piece has 0 to 10 bytes, so empty calls are covered too; the loop ends only through at
      // reaching len.
      const size_t n = std::min<size_t>(len - at, rng() % 11);
      pieces.bytes(msg.data() + at, n);
      at += n;
    }
    EXPECT_EQ(bytes_of(pieces.done()), want) << len;
  }
}

TEST(RowHash, FieldsCannotRunIntoEachOther) {
  const ssinv_tool::HashKey k = ssinv_tool::hashkey_rand();
  ssinv_tool::RowHasher a(k), b(k);
  // Joined without borders, both sequences would be "abc" and the hashes would be equal.
  a.field("ab");
  a.field("c");
  b.field("a");
  b.field("bc");
  EXPECT_NE(a.done(), b.done());
}

}  // namespace
