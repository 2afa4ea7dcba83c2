// A part that needs a saved secret sealed under the passphrase, while the
// passphrase has not been given since the start, waits instead of using the
// empty text the secret reads as; the unlock starts it again.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "core/settings/store.h"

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

// WaitingNotices keeps a part that reads its settings again and again (at
// each save and profile switch) from saying it waits each time: each thing
// is told once while the store stays locked, and again only after an unlock
// and a later lock. Safe to share between threads.
class WaitingNotices {
 public:
  // Settle ends the streak once the store is unlocked; call it at each
  // reading of the settings.
  void Settle(const Store& store) {
    std::lock_guard lock(mu_);
    if (store.Unlocked()) told_.clear();
  }
  // First: true when `what` waits and has not been told in this streak.
  bool First(std::string_view what) {
    std::lock_guard lock(mu_);
    return told_.emplace(what).second;
  }

 private:
  std::mutex mu_;
  std::set<std::string, std::less<>> told_;
};

}  // namespace karvex::settings
