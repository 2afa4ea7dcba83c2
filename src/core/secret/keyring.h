// Keyring: the passphrase of the active profile and the cipher installed in
// the settings store. The passphrase's salt and verifier are profile settings
// ("secret.salt", "secret.verifier", always written and read raw); the cipher
// belongs to the store and so to the whole program, which starts locked.
//
// How a sensitive value is stored:
//   - profile without passphrase: sealed under the user's at-rest key;
//   - passphrase set, unlocked: sealed under the passphrase's key ("enc:v1:");
//   - passphrase set, locked: not written at all ("unlock saved passwords
//     first"); sealed values read as the empty text.
// Values an older version stored in the clear read unchanged and are sealed
// at their next write.
//
// Thread rules: every operation may be called from any thread; they run one
// at a time. The store's cipher is installed and removed only here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/secret/at_rest.h"
#include "core/secret/cipher.h"
#include "core/settings/store.h"

namespace karvex::secret {

inline constexpr std::string_view kSaltSetting = "secret.salt";
inline constexpr std::string_view kVerifierSetting = "secret.verifier";

// SecretStatus is what the page learns of the protection.
struct SecretStatus {
  bool has_passphrase = false;  // the active profile has a salt
  bool unlocked = false;        // a cipher is installed in the store
};
void to_json(nlohmann::json& j, const SecretStatus& s);

class Keyring {
 public:
  struct Options {
    // The active profile's scope ("p3."), which some sections put inside
    // their setting names as well; by default the store's own prefix.
    std::function<std::string()> scope;
    // Rounds of the key derivation; tests lower it.
    int iterations = kIterations;
  };

  // Keyring installs the at-rest protection in the store.
  Keyring(std::shared_ptr<settings::Store> store, Sealer sealer, Options options);
  Keyring(std::shared_ptr<settings::Store> store, Sealer sealer) : Keyring(std::move(store), std::move(sealer), {}) {}

  SecretStatus GetStatus();

  // Unlock installs the cipher of the active profile's passphrase, replacing
  // any installed one. Errors: "no passphrase configured", "corrupt salt",
  // "derive key: <cause>", "cipher: <cause>", "wrong passphrase", or the
  // store's error reading the settings.
  Status Unlock(std::string_view passphrase);

  // SetPassphrase sets the first passphrase or changes it: a new salt and
  // verifier, the new cipher installed, and every sensitive value of the
  // profile (bare and behind the profile scope) sealed again under it. A
  // value that fails to be written again is logged ("secret: re-encrypt
  // <name> failed: <cause>") and stays in its previous form. Errors: "passphrase
  // too short (min 4 characters)" (characters, not bytes), "unlock with the
  // current passphrase first", "salt: <cause>", "derive key: <cause>",
  // "cipher: <cause>", the store's error writing the salt or verifier (the
  // previous ones and the lock state then stay).
  Status SetPassphrase(std::string_view passphrase);

  // RemovePassphrase checks the passphrase against the verifier (also when
  // unlocked), moves every sensitive value of the profile under the at-rest
  // key, locks the store and clears the salt and verifier. Errors: those of
  // Unlock; "seal <name>: <cause>" when the at-rest key cannot take a value
  // (nothing changed then); "<n> saved password(s) could not be rewritten;
  // the passphrase stays" when a write failed (each logged as "secret:
  // decrypt-on-remove <name> failed: <cause>"; the store then stays
  // unlocked, so that nothing becomes unreadable); the store's error
  // clearing the salt.
  Status RemovePassphrase(std::string_view passphrase);

  // SwitchProfile moves the store to another profile's settings. The
  // installed cipher stays only when that profile's verifier checks under
  // it; otherwise the store is locked. The store is locked during the
  // switch, so no value of one profile is written under another's key.
  void SwitchProfile(std::int64_t profileID);

 private:
  // A sensitive value as found: its name as read, its stored form, its text.
  struct Held {
    std::string name;
    std::string stored;
    std::string clear;
  };

  Result<std::shared_ptr<const Cipher>> checkPassphrase(std::string_view passphrase);
  Result<std::vector<Held>> gather(const Cipher* cipher);
  Result<std::string> raw(std::string_view name);
  bool unchanged(const Held& h);
  void installCipher(std::shared_ptr<const Cipher> cipher);
  void lockStore();

  std::shared_ptr<settings::Store> store_;
  std::shared_ptr<AtRest> atRest_;
  Options options_;
  std::mutex mu_;                            // one operation at a time
  std::shared_ptr<const Cipher> installed_;  // what the store holds, typed
};

}  // namespace karvex::secret
