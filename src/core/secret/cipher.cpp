/*
 * Derives keys from passphrases, seals and opens text with AES-256-GCM through OpenSSL, and
 * carries the bytes as Base64. DeriveKey gives a key of the size New accepts; New copies it and
 * fetches the algorithm once for the Cipher's lifetime. Encrypt lays nonce, cipher text and tag in
 * one buffer and encodes it behind the prefix; Decrypt goes the other way and releases an opened
 * value only after its tag has matched. The verifier is an ordinary sealed value, so checking it
 * runs through the same Decrypt.
 */
#include "core/secret/cipher.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fmt/format.h>

namespace karvex::secret {

namespace {

// The text of the library's latest error, for messages.
std::string libraryError() {
  // Takes the oldest code from the thread's error queue and drops the rest, so a later failure
  // does not report a leftover.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

int asInt(std::size_t n) { return static_cast<int>(n); }

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

// OPENSSL_cleanse is not optimized away, as a plain memset just before the end of an object's life
// may be.
Key::~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }

// ---- Salt and key ------------------------------------------------------------------

Result<Bytes> NewSalt() {
  Bytes salt(kSaltSize);
  if (RAND_bytes(salt.data(), asInt(salt.size())) != 1) return Fail("random: " + libraryError());
  return salt;
}

Result<Key> DeriveKey(std::string_view passphrase, std::span<const unsigned char> salt, int iterations) {
  Key key;
  if (PKCS5_PBKDF2_HMAC(passphrase.data(), asInt(passphrase.size()), salt.data(), asInt(salt.size()), iterations,
                        EVP_sha256(), asInt(key.bytes.size()), key.bytes.data()) != 1) {
    return Fail("pbkdf2: " + libraryError());
  }
  // The result holds a copy; the local key is wiped as it goes out of scope.
  return key;
}

bool IsEncrypted(std::string_view text) { return text.starts_with(settings::kEncryptedPrefix); }

// ---- Cipher ----------------------------------------------------------------------

Result<std::shared_ptr<const Cipher>> New(std::span<const unsigned char> key) {
  // Also keeps the copy below inside the fixed 32-byte array.
  if (key.size() != kKeySize) return Failf("invalid key size {}", key.size());
  EVP_CIPHER* gcm = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  if (gcm == nullptr) return Fail("aes-256-gcm: " + libraryError());
  Key k;
  std::copy(key.begin(), key.end(), k.bytes.begin());
  // The constructor is private and New is a friend, so make_shared could not reach it. The Cipher
  // takes over gcm and frees it in its destructor.
  return std::shared_ptr<const Cipher>(new Cipher(k, gcm));
}

Cipher::Cipher(const Key& key, evp_cipher_st* gcm) : key_(key), gcm_(gcm) {}

Cipher::~Cipher() { EVP_CIPHER_free(gcm_); }

Result<std::string> Cipher::Encrypt(std::string_view clear) const {
  // One buffer in stored order: 5 clear bytes need 12 + 5 + 16 = 33 bytes, which become 44 Base64
  // characters and 51 with the prefix.
  Bytes out(kNonceSize + clear.size() + kTagSize);
  unsigned char* nonce = out.data();
  unsigned char* body = nonce + kNonceSize;
  unsigned char* tag = body + clear.size();
  // Must be fresh for each value: repeating a nonce under one key breaks GCM's protection, so a
  // failed random source ends the call.
  if (RAND_bytes(nonce, asInt(kNonceSize)) != 1) return Fail("random: " + libraryError());

  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int tail = 0;
  // The order matters: the tag exists only after EncryptFinal. GCM adds no padding, so the body is
  // exactly as long as the clear text.
  if (!ctx || EVP_EncryptInit_ex2(ctx.get(), gcm_, key_.bytes.data(), nonce, nullptr) != 1 ||
      EVP_EncryptUpdate(ctx.get(), body, &len, reinterpret_cast<const unsigned char*>(clear.data()),
                        asInt(clear.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), body + len, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, asInt(kTagSize), tag) != 1) {
    return Fail("seal: " + libraryError());
  }
  return std::string(settings::kEncryptedPrefix) + EncodeBase64(out);
}

Result<std::string> Cipher::Decrypt(std::string_view text) const {
  if (!IsEncrypted(text)) return std::string(text);
  auto raw = DecodeBase64(text.substr(settings::kEncryptedPrefix.size()));
  if (!raw) return std::unexpected(raw.error());
  if (raw->size() < kNonceSize) return Fail("ciphertext too short");
  // Keeps the unsigned subtraction below from wrapping. Exactly 28 bytes pass and give an empty
  // body, the sealed form of an empty text.
  if (raw->size() < kNonceSize + kTagSize) return Fail("message authentication failed");

  const unsigned char* nonce = raw->data();
  const unsigned char* body = nonce + kNonceSize;
  std::size_t bodySize = raw->size() - kNonceSize - kTagSize;
  unsigned char* tag = raw->data() + kNonceSize + bodySize;

  std::string clear(bodySize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(clear.data());
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int tail = 0;
  // The tag must be set before DecryptFinal, which is the step that compares it; until then the
  // bytes in out are unverified.
  if (!ctx || EVP_DecryptInit_ex2(ctx.get(), gcm_, key_.bytes.data(), nonce, nullptr) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out, &len, body, asInt(bodySize)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, asInt(kTagSize), tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out + len, &tail) != 1) {
    // The text never leaves the function unauthenticated.
    OPENSSL_cleanse(clear.data(), clear.size());
    // Empties the queue so that a later libraryError does not report this failure.
    ERR_clear_error();
    return Fail("message authentication failed");
  }
  return clear;
}

Result<std::string> Cipher::MakeVerifier() const { return Encrypt(kCheckText); }

bool Cipher::CheckVerifier(std::string_view verifier) const {
  auto opened = Decrypt(verifier);
  // A verifier that is not sealed at all opens to itself: never right.
  if (!opened || !IsEncrypted(verifier) || opened->size() != kCheckText.size()) return false;
  // The equal sizes checked above keep this comparison inside both texts.
  return CRYPTO_memcmp(opened->data(), kCheckText.data(), kCheckText.size()) == 0;
}

// ---- Base64 ----------------------------------------------------------------------

std::string EncodeBase64(std::span<const unsigned char> data) {
  // Four characters for each started group of three: 4 bytes give 8. EVP_EncodeBlock also writes a
  // closing zero, which lands on the string's own terminator.
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), asInt(data.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

Result<Bytes> DecodeBase64(std::string_view text) {
  // The library's decoder forgives white space and stray padding; the forms
  // written here never hold either, so anything else is damage.
  std::size_t pad = 0;
  if (text.ends_with("==")) {
    pad = 2;
  } else if (text.ends_with("=")) {
    pad = 1;
  }
  // Only the padding found at the end is skipped, so "A===" fails at byte 1, its first surplus
  // sign.
  for (std::size_t i = 0; i + pad < text.size(); ++i) {
    if (kAlphabet.find(text[i]) == std::string_view::npos) return Failf("illegal base64 data at input byte {}", i);
  }
  // Points at the start of the incomplete group: 6 characters report byte 4.
  if (text.size() % 4 != 0) return Failf("illegal base64 data at input byte {}", text.size() - text.size() % 4);
  Bytes out(text.size() / 4 * 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), asInt(text.size()));
  if (n < 0) return Fail("illegal base64 data at input byte 0");
  // The decoder counts padding as zero bytes: "QQ==" gives n = 3, and taking off pad = 2 leaves
  // the one real byte.
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

}  // namespace karvex::secret
