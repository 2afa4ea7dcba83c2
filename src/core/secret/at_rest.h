// The protection of sensitive settings while the store holds no passphrase
// cipher: values are sealed under the user's own at-rest key (kept outside the
// settings database) in the form "local:v1:…", so that they are never stored
// in the clear. While the active profile has a passphrase and the store is
// locked, writing one is refused instead: the key it belongs under is not
// known, and a locked form showing an empty field must not wipe it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/settings/store.h"

namespace karvex::secret {

// The beginning of a value sealed under the at-rest key.
inline constexpr std::string_view kAtRestPrefix = "local:v1:";

// Sealer is the per-user at-rest protection, given by start-up.
struct Sealer {
  // seal gives kAtRestPrefix followed by the sealed clear text.
  std::function<Result<std::string>(std::string_view clear)> seal;
  // open gives the clear text of a value that seal made.
  std::function<Result<std::string>(std::string_view stored)> open;
};

// AtRest is the settings store's protection while no passphrase cipher is
// installed (settings::Store::SetAtRest). Thread-safe when its sealer and
// test are.
class AtRest final : public settings::Cipher {
 public:
  // passphraseSet tells whether the store's active profile has a passphrase.
  AtRest(Sealer sealer, std::function<bool()> passphraseSet);

  // Encrypt seals a value, the empty text staying empty. Error: "unlock saved
  // passwords first" while the active profile has a passphrase; the sealer's
  // error.
  Result<std::string> Encrypt(std::string_view clear) const override;
  // Decrypt opens a value in the at-rest form and gives any other value back
  // unchanged (a clear one from an older version, or one sealed under the
  // passphrase, which only the passphrase's cipher opens).
  Result<std::string> Decrypt(std::string_view stored) const override;
  // Seal seals a non-empty value whatever the profile's passphrase: for the
  // values taken out from under a passphrase being removed.
  Result<std::string> Seal(std::string_view clear) const;

 private:
  Sealer sealer_;
  std::function<bool()> passphraseSet_;
};

}  // namespace karvex::secret
