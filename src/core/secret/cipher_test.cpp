/*
 * Checks key derivation, sealing and the Base64 coding against fixed expectations, with the
 * openssl command as an outside reference for the derivation. Most cipher tests go through
 * cipherFor, which turns a passphrase and a salt into a key and the key into a cipher, as the
 * keyring does. Sealed values are then taken apart by length and position, damaged, or opened
 * under another key. The tests share no state, so their order does not matter.
 */
#include "core/secret/cipher.h"

#include <cctype>
#include <cstdio>
#include <optional>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testsupport/testsupport.h"

namespace karvex::secret {
namespace {

using ::testing::StartsWith;

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Upper case with no separators, because the result is compared letter by letter with the digits
// openssl prints.
std::string hexOf(std::span<const unsigned char> b) {
  std::string out;
  for (unsigned char c : b) out += fmt::format("{:02X}", c);
  return out;
}

std::shared_ptr<const Cipher> cipherFor(std::string_view passphrase, std::string_view salt = "0123456789abcdef") {
  // With the default salt, two ciphers differ only by passphrase, so a failure to open the other's
  // value comes from the key alone. The low round count keeps the tests quick.
  auto key = DeriveKey(passphrase, bytesOf(salt), 1000);
  EXPECT_TRUE(key);
  auto c = New(key->bytes);
  EXPECT_TRUE(c) << c.error().text;
  return *c;
}

// Runs a command and gives what it printed, or nothing when it could not run.
std::optional<std::string> run(const std::string& command) {
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  // A shell that cannot find the command still starts, then exits with a non-zero status. That
  // status, not popen, is what reveals a missing tool.
  if (::pclose(p) != 0) return std::nullopt;
  return out;
}

// ---- Key derivation ----------------------------------------------------------------

TEST(DeriveKey, MatchesTheOpenSSLCommandLineAtTheRealRoundCount) {
  KARVEX_REQUIRE_PEER(run("openssl version"), "the openssl command");
  const std::string passphrase = "Grüße aus Köln 73";  // UTF-8 bytes, as typed
  const Bytes salt = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                      0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  // The single quotes make the shell pass the passphrase, spaces included, as one argument.
  auto tool = run("openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt 'pass:" + passphrase +
                  "' -kdfopt hexsalt:" + hexOf(salt) + " -kdfopt iter:600000 PBKDF2");
  ASSERT_TRUE(tool);
  std::string want;
  for (char c : *tool) {
    // openssl prints the key as pairs of digits split by colons. Keeping only the digits leaves 64
    // characters for 32 bytes.
    if (std::isxdigit(static_cast<unsigned char>(c))) want += c;
  }

  auto key = DeriveKey(passphrase, salt);  // the program's own round count
  ASSERT_TRUE(key) << key.error().text;
  EXPECT_EQ(hexOf(key->bytes), want);
  // The round count is not stored beside the salt. With another count, an existing salt and
  // passphrase would give another key, and the stored verifier would no longer check.
  EXPECT_EQ(kIterations, 600000);
}

TEST(DeriveKey, SaltAndPassphraseBothChangeTheKey) {
  auto a = DeriveKey("passphrase", bytesOf("salt-one-16bytes"), 1000);
  auto b = DeriveKey("passphrase", bytesOf("salt-two-16bytes"), 1000);
  // Only the last letter differs from the first passphrase, and the salt is the same.
  auto c = DeriveKey("passphrasf", bytesOf("salt-one-16bytes"), 1000);
  auto again = DeriveKey("passphrase", bytesOf("salt-one-16bytes"), 1000);
  ASSERT_TRUE(a && b && c && again);
  EXPECT_NE(a->bytes, b->bytes);
  EXPECT_NE(a->bytes, c->bytes);
  EXPECT_EQ(a->bytes, again->bytes);
}

TEST(NewSalt, SixteenFreshBytes) {
  std::set<Bytes> seen;
  for (int i = 0; i < 8; ++i) {
    auto salt = NewSalt();
    ASSERT_TRUE(salt);
    EXPECT_EQ(salt->size(), 16u);
    seen.insert(*salt);
    // 16 bytes fill five groups of three and start a sixth, so 6 * 4 = 24 characters with padding.
    EXPECT_EQ(EncodeBase64(*salt).size(), 24u);
  }
  EXPECT_EQ(seen.size(), 8u);
}

// ---- Sealed values -------------------------------------------------------------------

TEST(Cipher, SealedFormLengthAndRoundTrip) {
  auto c = cipherFor("right");
  const std::string texts[] = {"", "a", "ab", "abc", "abcd", "password1", std::string(25, 'x'),
                               "pässwörd ☃", std::string(100, 'z'), std::string(1000, '\x01')};
  for (const auto& clear : texts) {
    auto sealed = c->Encrypt(clear);
    ASSERT_TRUE(sealed) << sealed.error().text;
    EXPECT_THAT(*sealed, StartsWith("enc:v1:"));
    EXPECT_TRUE(IsEncrypted(*sealed));
    std::size_t n = clear.size();
    // 7 is the length of the prefix and 28 the bytes sealing adds to the text. For "password1", n
    // is 9: 37 bytes make 13 groups, so 52 characters and 59 in all.
    EXPECT_EQ(sealed->size(), 7 + 4 * ((n + 28 + 2) / 3)) << "n=" << n;
    auto raw = DecodeBase64(sealed->substr(7));
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->size(), n + 28);
    auto opened = c->Decrypt(*sealed);
    ASSERT_TRUE(opened) << opened.error().text;
    EXPECT_EQ(*opened, clear);
  }
}

TEST(Cipher, SealingTwiceGivesTwoValues) {
  auto c = cipherFor("right");
  auto a = c->Encrypt("same text");
  auto b = c->Encrypt("same text");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  // The 16 characters after the prefix encode the first 12 bytes, where the nonce lies.
  EXPECT_NE(a->substr(7, 16), b->substr(7, 16));  // fresh nonces
}

TEST(Cipher, DecryptErrors) {
  auto c = cipherFor("right");
  auto other = cipherFor("wrong");
  auto sealed = *c->Encrypt("secret value");
  std::string flipped = sealed;
  // Both letters belong to the Base64 alphabet, so the value still decodes and the error has to
  // come from authentication.
  flipped[20] = flipped[20] == 'A' ? 'B' : 'A';
  // Eleven bytes cannot hold the 12-byte nonce. Twenty can, and so get as far as authentication.
  Bytes eleven(11, 7), twenty(20, 7);

  struct Case {
    std::string text;
    std::string want;  // error text; empty: succeeds
    std::string clear;
  };
  // Text without the exact "enc:v1:" prefix comes back unchanged, even with "enc:v2:". Error
  // positions count from after the prefix: the space in "not base64!" is at 3, and an unfinished
  // group is reported at its start. Cutting four characters removes one whole group, so the rest
  // is still valid Base64.
  const Case cases[] = {
      {"plain value", "", "plain value"},  // not sealed: as it is
      {"", "", ""},
      {"enc:v2:abc", "", "enc:v2:abc"},
      {"enc:v1:not base64!", "illegal base64 data at input byte 3", ""},
      {"enc:v1:QUJD\nRA==", "illegal base64 data at input byte 4", ""},
      {"enc:v1:QUJDRA", "illegal base64 data at input byte 4", ""},
      {"enc:v1:" + EncodeBase64(eleven), "ciphertext too short", ""},
      {"enc:v1:" + EncodeBase64(twenty), "message authentication failed", ""},
      {flipped, "message authentication failed", ""},
      {sealed.substr(0, sealed.size() - 4), "message authentication failed", ""},
  };
  for (const auto& k : cases) {
    auto r = c->Decrypt(k.text);
    if (k.want.empty()) {
      ASSERT_TRUE(r) << k.text << ": " << r.error().text;
      EXPECT_EQ(*r, k.clear);
    } else {
      ASSERT_FALSE(r) << k.text;
      EXPECT_EQ(r.error().text, k.want) << k.text;
    }
  }
  // A wrong key gives the same error as a damaged value; the two cannot be told apart here.
  auto wrongKey = other->Decrypt(sealed);
  ASSERT_FALSE(wrongKey);
  EXPECT_EQ(wrongKey.error().text, "message authentication failed");
}

TEST(Cipher, NewWantsA32ByteKey) {
  for (std::size_t n : {0u, 16u, 31u, 33u}) {
    auto c = New(Bytes(n, 1));
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().text, fmt::format("invalid key size {}", n));
  }
  EXPECT_TRUE(New(Bytes(32, 1)));
}

TEST(Cipher, Verifier) {
  auto c = cipherFor("right");
  auto other = cipherFor("wrong");
  auto verifier = c->MakeVerifier();
  ASSERT_TRUE(verifier);
  EXPECT_THAT(*verifier, StartsWith("enc:v1:"));
  // The check text has 25 bytes, so 53 are encoded: 18 groups, 72 characters, 79 with the prefix.
  EXPECT_EQ(verifier->size(), 7 + 4 * ((25 + 28 + 2) / 3));
  EXPECT_TRUE(c->CheckVerifier(*verifier));
  EXPECT_FALSE(other->CheckVerifier(*verifier));

  // Only the check text itself, sealed, is right.
  std::string nearly(kCheckText);
  // Changes one bit of the last letter, so the length stays the same and only a comparison of the
  // content can tell.
  nearly.back() ^= 1;
  // Decrypt hands unsealed text back as it is, so CheckVerifier must refuse the bare check text
  // itself; otherwise a verifier stored in the clear would accept every passphrase.
  const std::string wrongs[] = {"", std::string(kCheckText), *c->Encrypt(nearly), *c->Encrypt(""),
                                *c->Encrypt(std::string(kCheckText) + " "), *c->Encrypt(kCheckText.substr(1)),
                                "enc:v1:garbage"};
  for (const auto& w : wrongs) EXPECT_FALSE(c->CheckVerifier(w)) << w;
}

// ---- Base64 --------------------------------------------------------------------------

TEST(Base64, StandardPaddedAndStrict) {
  // The last pair encodes to characters that include "/", which the URL-safe alphabet replaces
  // with "_".
  const std::pair<std::string, std::string> pairs[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe\xfd", "//79"},
  };
  for (const auto& [clear, encoded] : pairs) {
    EXPECT_EQ(EncodeBase64(bytesOf(clear)), encoded);
    auto back = DecodeBase64(encoded);
    ASSERT_TRUE(back) << encoded;
    EXPECT_EQ(std::string(back->begin(), back->end()), clear);
  }
  // Missing, misplaced and surplus padding, text after the padding, spaces at either end, and the
  // two URL-safe letters.
  for (std::string bad : {"Zg=", "Zg", "Z===", "Zg==Zg==", " Zm9v", "Zm9v ", "Zm-v", "Zm_v", "=Zm9"}) {
    EXPECT_FALSE(DecodeBase64(bad)) << bad;
  }
}

}  // namespace
}  // namespace karvex::secret
