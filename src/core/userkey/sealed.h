// Secrets kept at rest under a per-user key: a value is sealed with
// AES-256-GCM under a random 32-byte key that lives in a file only its owner
// may read, in the user's configuration folder. It stands in for the
// per-user data protection that other systems offer, so that a password saved
// in a settings file or database is not readable from a copy of that file.
//
// Sealed text: <prefix> + standard Base64 (with padding) of the 12-byte
// random nonce, the cipher text and the 16-byte tag. The prefix is also bound
// into the tag, so a value sealed for one purpose does not open for another.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"

namespace karvex::sealed {

// The prefix of a logbook server's password sealed at rest.
inline constexpr std::string_view kPasswordPrefix = "sealed:v1:";

// The key file's name inside the key folder.
inline constexpr std::string_view kKeyFileName = "sealing.key";

// KeyDir is the folder of the key: $KARVEX_CONFIG_DIR when set, else
// $XDG_CONFIG_HOME/karvex, else $HOME/.config/karvex. Error when none of the
// variables is set.
Result<std::filesystem::path> KeyDir();

// IsSealed tells whether a stored value carries the prefix.
bool IsSealed(std::string_view text, std::string_view prefix = kPasswordPrefix);

// Sealer seals and opens values with the key in one folder. The folder (mode
// 0700) and the key file (mode 0600) are made on the first seal; a key file
// that others may read or write, that is not a plain file of this user, or
// that is not exactly 32 bytes long is refused. Two processes creating the
// key at once end up with the same key. Safe to use from any thread.
class Sealer {
 public:
  explicit Sealer(std::filesystem::path dir);

  // Seal gives the sealed text of a value; the empty value stays empty (there
  // is nothing to hide). Errors: "sealed: …" (no key, no randomness, cipher).
  Result<std::string> Seal(std::string_view plain, std::string_view prefix = kPasswordPrefix);

  // Open gives the value back. A text without the prefix is a value that an
  // older version stored in the clear and comes back unchanged. Errors:
  // "sealed: …" for a damaged text or one sealed under another key.
  Result<std::string> Open(std::string_view text, std::string_view prefix = kPasswordPrefix);

 private:
  // The key, read or (create = true) made when missing.
  Result<std::string> key(bool create);

  std::filesystem::path dir_;
  std::mutex mu_;
  std::string key_;  // empty until loaded
};

// Seal and Open with the key folder of KeyDir().
Result<std::string> Seal(std::string_view plain, std::string_view prefix = kPasswordPrefix);
Result<std::string> Open(std::string_view text, std::string_view prefix = kPasswordPrefix);

}  // namespace karvex::sealed
