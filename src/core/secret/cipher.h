// Passphrase protection of sensitive settings: the key derived from a
// passphrase, the cipher that seals values under it, the text form of a
// sealed value, and the verifier that tells whether a passphrase is right.
//
// Sealed value form: "enc:v1:" + standard Base64 (padded) of the 12 nonce
// bytes, the cipher text (as long as the clear text's UTF-8 bytes) and the 16
// tag bytes of AES-256-GCM, no associated data. A value of n clear bytes is
// 7 + 4 * ceil((n + 28) / 3) characters long. Every value gets a fresh random
// nonce, so sealing one text twice gives two different values.
//
// Thread rules: a Cipher is immutable once made and may be used from any
// number of threads at once; every function here is thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/settings/store.h"

// OpenSSL's cipher description, kept opaque here.
struct evp_cipher_st;

namespace karvex::secret {

using Bytes = std::vector<unsigned char>;

inline constexpr std::size_t kSaltSize = 16;
inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
// PBKDF2-HMAC-SHA256 rounds of the key derivation.
inline constexpr int kIterations = 600'000;
// The text the verifier seals: 25 ASCII characters, the same everywhere, so
// that a settings database moved to another computer unlocks there.
inline constexpr std::string_view kCheckText = "karvex passphrase check 1";
static_assert(kCheckText.size() == 25);

// Key is a derived key; its bytes are wiped when it goes.
class Key {
 public:
  Key() = default;
  Key(const Key& other) = default;
  Key& operator=(const Key& other) = default;
  ~Key();
  std::array<unsigned char, kKeySize> bytes{};
};

// NewSalt gives 16 bytes from the system's secure random source, or the
// source's error.
Result<Bytes> NewSalt();

// DeriveKey gives the 32-byte PBKDF2-HMAC-SHA256 key of the passphrase's
// UTF-8 bytes and the salt. The round count is kIterations; only tests pass
// another, to keep their many derivations quick.
Result<Key> DeriveKey(std::string_view passphrase, std::span<const unsigned char> salt,
                      int iterations = kIterations);

// IsEncrypted: the text begins with "enc:v1:".
bool IsEncrypted(std::string_view text);

// Cipher seals and opens values under one key (AES-256 in GCM mode).
class Cipher final : public settings::Cipher {
 public:
  ~Cipher() override;
  Cipher(const Cipher&) = delete;
  Cipher& operator=(const Cipher&) = delete;

  // Encrypt gives the sealed form of the clear text, or the random source's
  // error (nothing is then to be stored in the value's place).
  Result<std::string> Encrypt(std::string_view clear) const override;
  // Decrypt gives the clear text of a sealed value. A text without the
  // "enc:v1:" beginning is given back unchanged. Errors: the Base64 error,
  // "ciphertext too short" below 12 decoded bytes, "message authentication
  // failed" for a damaged value or one sealed under another key.
  Result<std::string> Decrypt(std::string_view text) const override;

  // MakeVerifier gives the check text sealed under this key.
  Result<std::string> MakeVerifier() const;
  // CheckVerifier: the verifier opens under this key to exactly the check
  // text. The comparison looks at every character (no early exit).
  bool CheckVerifier(std::string_view verifier) const;

 private:
  friend Result<std::shared_ptr<const Cipher>> New(std::span<const unsigned char> key);
  Cipher(const Key& key, evp_cipher_st* gcm);

  Key key_;
  evp_cipher_st* gcm_;  // fetched once, shared by every operation
};

// New gives a Cipher for a 32-byte key. Errors: "invalid key size <n>", or
// the library's error making AES-256-GCM.
Result<std::shared_ptr<const Cipher>> New(std::span<const unsigned char> key);

// Standard Base64 with padding, as the salt and sealed values are written.
std::string EncodeBase64(std::span<const unsigned char> data);
// DecodeBase64 takes only the standard alphabet with correct padding and no
// white space. Error: "illegal base64 data at input byte <i>".
Result<Bytes> DecodeBase64(std::string_view text);

}  // namespace karvex::secret
