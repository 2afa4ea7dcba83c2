/*
 * Seals and opens settings through the Sealer's callbacks, telling sealed values by their prefix;
 * Encrypt adds the passphrase and empty-text checks in front of Seal.
 */
#include "core/secret/at_rest.h"

namespace karvex::secret {

AtRest::AtRest(Sealer sealer, std::function<bool()> passphraseSet)
    : sealer_(std::move(sealer)), passphraseSet_(std::move(passphraseSet)) {}

Result<std::string> AtRest::Encrypt(std::string_view clear) const {
  // Tested before the empty check, so while a passphrase is set even an empty value is refused.
  if (passphraseSet_ && passphraseSet_()) return Fail("unlock saved passwords first");
  if (clear.empty()) return std::string();
  return Seal(clear);
}

Result<std::string> AtRest::Seal(std::string_view clear) const {
  if (!sealer_.seal) return Fail("no at-rest protection");
  auto sealed = sealer_.seal(clear);
  if (!sealed) return sealed;
  // Anything else would later read back as a clear value.
  if (!sealed->starts_with(kAtRestPrefix)) return Fail("at-rest protection gave an unknown form");
  return sealed;
}

Result<std::string> AtRest::Decrypt(std::string_view stored) const {
  // Values without the prefix need no sealer.
  if (!stored.starts_with(kAtRestPrefix)) return std::string(stored);
  if (!sealer_.open) return Fail("no at-rest protection");
  return sealer_.open(stored);
}

}  // namespace karvex::secret
