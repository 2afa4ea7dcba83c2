// Passphrase protection of the saved passwords and keys: the keyring made
// with the settings store, the page's operations and the settings' part of a
// profile switch. The logic is the keyring's.
#include "core/secret/service.h"

#include "core/applog/applog.h"
#include "core/secret/at_rest.h"
#include "core/secret/sensitive.h"
#include "core/userkey/sealed.h"

namespace karvex::secret {

namespace {

std::unexpected<Error> secretsMissing() { return Fail("not initialized"); }

}  // namespace

Service::Service(Deps deps) : deps_(std::move(deps)) {}

void Service::Open() {
  std::shared_ptr<settings::Store> settings = deps_.settings();
  // Before any setting is read, so that no sensitive value is ever seen
  // undecoded.
  settings->SetSensitivePredicate(IsSensitiveSetting);
  // Without a passphrase, the values are kept under the user's own at-rest
  // key, beside the logbook servers' passwords but under a prefix of their
  // own.
  Sealer atRest{
      [](std::string_view clear) { return sealed::Seal(clear, kAtRestPrefix); },
      [](std::string_view stored) { return sealed::Open(stored, kAtRestPrefix); },
  };
  keyring_ = std::make_shared<Keyring>(settings, std::move(atRest), Keyring::Options{deps_.profileScope});
}

void Service::SwitchProfile(std::int64_t id) {
  if (keyring_) {
    keyring_->SwitchProfile(id);
  } else if (std::shared_ptr<settings::Store> settings = deps_.settings()) {
    settings->SetProfile(id);
  }
}

// ---- Page operations. -------------------------------------------------------------

SecretStatus Service::GetSecretStatus() {
  if (!keyring_) return {};
  return keyring_->GetStatus();
}

Status Service::UnlockSecrets(const std::string& passphrase) {
  return changeSecrets([&] { return keyring_->Unlock(passphrase); });
}

Status Service::SetPassphrase(const std::string& passphrase) {
  Status done = changeSecrets([&] { return keyring_->SetPassphrase(passphrase); });
  // The values were rewritten sealed; their former forms (in the clear, or
  // under the at-rest key or the previous passphrase) must not outlive the
  // answer in the write-ahead log. The database file itself zeroes what is
  // overwritten (secure delete).
  if (!done) return done;
  if (std::shared_ptr<db::DB> db = deps_.settingsDB()) {
    if (auto s = db::CheckpointTruncate(*db); !s) applog::Printf("secret: {}", s.error().text);
  }
  return done;
}

Status Service::RemovePassphrase(const std::string& passphrase) {
  return changeSecrets([&] { return keyring_->RemovePassphrase(passphrase); });
}

Status Service::changeSecrets(const std::function<Status()>& change) {
  if (!keyring_) return secretsMissing();
  std::shared_ptr<settings::Store> settings = deps_.settings();
  bool wasUnlocked = settings->Unlocked();
  Status done;
  {
    // No profile switch in the middle: the values gathered, the salt written
    // and the cipher installed all belong to one profile.
    auto lock = deps_.holdSwitch();
    // Secrets kept in tables of their own (the saved cluster servers'
    // passwords) are read under the protection in place and written again
    // under the new one, so a passphrase set, changed or removed never
    // strands them.
    std::vector<Rewrite> rewrites;
    for (const auto& gather : deps_.outsideSecrets) {
      if (Rewrite rewrite = gather()) rewrites.push_back(std::move(rewrite));
    }
    done = change();
    if (done) {
      for (const Rewrite& rewrite : rewrites) rewrite();
    }
  }
  if (done || settings->Unlocked() != wasUnlocked) afterChange();
  return done;
}

void Service::afterChange() {
  for (const auto& reload : deps_.afterChange) reload();
}

void Service::RegisterOperations(bridge::OperationTable& table) {
  table.Add("GetSecretStatus", [this] { return GetSecretStatus(); });
  table.Add("UnlockSecrets", [this](std::string passphrase) { return UnlockSecrets(passphrase); });
  table.Add("SetPassphrase", [this](std::string passphrase) { return SetPassphrase(passphrase); });
  table.Add("RemovePassphrase", [this](std::string passphrase) { return RemovePassphrase(passphrase); });
}

}  // namespace karvex::secret
