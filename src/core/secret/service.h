// Passphrase protection of the saved passwords and keys as one service of
// the program: the keyring over the settings store (made with the store,
// before any setting is read), the settings' part of a profile switch, and
// the page's operations. The logic is the keyring's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/bridge/bridge.h"
#include "core/db/db.h"
#include "core/secret/keyring.h"
#include "core/settings/store.h"

namespace karvex::secret {

class Service {
 public:
  // Rewrite writes secrets kept outside the settings table again under the
  // protection now in place.
  using Rewrite = std::function<void()>;

  struct Deps {
    // The settings store and the settings database; null before start-up
    // made them.
    std::function<std::shared_ptr<settings::Store>()> settings;
    std::function<std::shared_ptr<db::DB>()> settingsDB;
    // The active profile's prefix of settings keys.
    std::function<std::string()> profileScope;
    // Keeps profile switches out for as long as the lock is held.
    std::function<std::unique_lock<std::mutex>()> holdSwitch;
    // The secrets kept outside the settings table: each reads its values
    // under the protection in place before a change and gives what writes
    // them again once the change is done (empty: nothing to write).
    std::vector<std::function<Rewrite()>> outsideSecrets;
    // What the parts that read sensitive settings once, or wait for a
    // password sealed under the passphrase, do after the protection
    // changed (an unlock among others), in this order.
    std::vector<std::function<void()>> afterChange;
  };

  explicit Service(Deps deps);

  // Open installs the sensitive-name test in the settings store and makes
  // the keyring over it: without a passphrase the values are kept under the
  // user's own at-rest key.
  void Open();
  // SwitchProfile moves the settings to another profile, keeping the
  // installed cipher only where it opens that profile's verifier.
  void SwitchProfile(std::int64_t id);

  // Each fails with "not initialized" when start-up made no settings store;
  // GetSecretStatus then gives both fields false.
  SecretStatus GetSecretStatus();
  Status UnlockSecrets(const std::string& passphrase);
  Status SetPassphrase(const std::string& passphrase);
  Status RemovePassphrase(const std::string& passphrase);

  void RegisterOperations(bridge::OperationTable& table);

 private:
  // changeSecrets runs a change one at a time with the profile switches,
  // then lets the parts read their sensitive settings again.
  Status changeSecrets(const std::function<Status()>& change);
  void afterChange();

  Deps deps_;
  // Made by Open at start-up, before the page exists; read without a lock.
  std::shared_ptr<Keyring> keyring_;
};

}  // namespace karvex::secret
