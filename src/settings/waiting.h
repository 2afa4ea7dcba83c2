// A part that needs a saved secret sealed under the passphrase, while the
// passphrase has not been given since the start, waits instead of using the
// empty text the secret reads as; the unlock starts it again.
#pragma once

#include <string_view>

#include "settings/store.h"

namespace karvex::settings {

// What such a part says, once in the log and in its status.
inline constexpr std::string_view kWaitingForUnlock = "waiting for the saved passwords to be unlocked";

// SealedAway tells whether a stored secret (as stored) is sealed under the
// passphrase while no cipher is installed, so that it cannot be read now.
inline bool SealedAway(const Store& store, std::string_view stored) {
  return stored.starts_with(kEncryptedPrefix) && !store.Unlocked();
}

// SecretWaiting asks the same of a profile setting's stored value.
inline bool SecretWaiting(Store& store, std::string_view name) {
  auto raw = store.GetRaw(name);
  return raw && SealedAway(store, *raw);
}

}  // namespace karvex::settings
