// Passphrase protection of the saved passwords and keys: the wiring at
// start-up, the page's operations and the settings' part of a profile switch.
// The logic is the keyring's (package secret).
#include "app/app.h"
#include "app/app_ops.h"
#include "core/applog/applog.h"
#include "core/db/db.h"
#include "core/userkey/sealed.h"
#include "core/secret/sensitive.h"
#include "station/service/antenna.h"

namespace karvex::app {

namespace {

std::unexpected<Error> secretsMissing() { return Fail("not initialized"); }

}  // namespace

void App::openSecrets() {
  // Before any setting is read, so that no sensitive value is ever seen
  // undecoded.
  settings->SetSensitivePredicate(secret::IsSensitiveSetting);
  // Without a passphrase, the values are kept under the user's own at-rest
  // key, beside the logbook servers' passwords but under a prefix of their
  // own.
  secret::Sealer atRest{
      [](std::string_view clear) { return sealed::Seal(clear, secret::kAtRestPrefix); },
      [](std::string_view stored) { return sealed::Open(stored, secret::kAtRestPrefix); },
  };
  secrets = std::make_shared<secret::Keyring>(settings, std::move(atRest),
                                              secret::Keyring::Options{[this] { return profileScope(); }});
}

void App::switchSettingsProfile(std::int64_t id) {
  if (secrets) {
    secrets->SwitchProfile(id);
  } else if (settings) {
    settings->SetProfile(id);
  }
}

// ---- Page operations. -------------------------------------------------------------

secret::SecretStatus App::GetSecretStatus() {
  if (!secrets) return {};
  return secrets->GetStatus();
}

Status App::UnlockSecrets(const std::string& passphrase) {
  return changeSecrets([&] { return secrets->Unlock(passphrase); });
}

Status App::SetPassphrase(const std::string& passphrase) {
  Status done = changeSecrets([&] { return secrets->SetPassphrase(passphrase); });
  // The values were rewritten sealed; their former forms (in the clear, or
  // under the at-rest key or the previous passphrase) must not outlive the
  // answer in the write-ahead log. The database file itself zeroes what is
  // overwritten (secure delete).
  if (done && db) {
    if (auto s = db::CheckpointTruncate(*db); !s) applog::Printf("secret: {}", s.error().text);
  }
  return done;
}

Status App::RemovePassphrase(const std::string& passphrase) {
  return changeSecrets([&] { return secrets->RemovePassphrase(passphrase); });
}

Status App::changeSecrets(const std::function<Status()>& change) {
  if (!secrets) return secretsMissing();
  bool wasUnlocked = settings->Unlocked();
  Status done;
  {
    // No profile switch in the middle: the values gathered, the salt written
    // and the cipher installed all belong to one profile.
    auto lock = profileSvc->holdSwitch();
    // The saved cluster servers' passwords live in a table of their own:
    // read under the protection in place, written again under the new one,
    // so a passphrase set, changed or removed never strands them.
    auto servers = liveSpots->listClusterServers();
    done = change();
    if (done && servers) liveSpots->resealClusterPasswords(*servers);
  }
  if (done || settings->Unlocked() != wasUnlocked) reloadAfterSecretChange();
  return done;
}

void App::reloadAfterSecretChange() {
  // The parts that keep sensitive settings once read (the callsign lookup's
  // provider chain, then the upload manager's configuration) read them again
  // here as they join the program.
  refdata->reloadLookupProviders();
  extsvc->Reload();
  hooks.uploads->resumeAfterUnlock();
  // The parts that wait for a password sealed under the passphrase start
  // again, now with it opened: the network radio's login, the cluster
  // sessions, the antenna switch and the tuner. The relay boards and the
  // mail read theirs at each use.
  if (catService) catService->RestartIfWaiting();
  if (liveSpots) liveSpots->RestartWaitingClusters();
  if (station) station->antennaTuner().RestartWaiting();
}

void registerSecretOperations(App& app, bridge::OperationTable& table) {
  table.Add("GetSecretStatus", [&app] { return app.GetSecretStatus(); });
  table.Add("UnlockSecrets", [&app](std::string passphrase) { return app.UnlockSecrets(passphrase); });
  table.Add("SetPassphrase", [&app](std::string passphrase) { return app.SetPassphrase(passphrase); });
  table.Add("RemovePassphrase", [&app](std::string passphrase) { return app.RemovePassphrase(passphrase); });
}

}  // namespace karvex::app
