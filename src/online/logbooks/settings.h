// The "extsvc" group of the settings store: one text value per field of
// ExternalServices, scoped to the active station profile.
//
// Key form. The store puts the active profile's prefix in front of every key
// by itself; the group puts the profile scope ("p3.") in front once more, so
// its rows read p3.p3.extsvc.qrz.api_key. Settings databases in use hold the
// group in that form, so it is kept. A profile never saved has no marker
// ("extsvc._set" = "1" under the scope) and is read under the store's prefix
// alone (p3.extsvc.qrz.api_key); the first save writes every value in the
// doubled form, then the marker, so a save cut short leaves the profile
// reading its old values.
//
// The record is never cached: each user reads it afresh with
// LoadExternalServices.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "online/logbooks/config.h"
#include "core/settings/store.h"

namespace karvex::extsvc {

// The usual install places of TQSL, tried in order when no path is stored.
inline constexpr std::string_view kDefaultTQSLPaths[] = {"/usr/bin/tqsl", "/usr/local/bin/tqsl"};

// SettingsSource is what the group needs of the application.
struct SettingsSource {
  settings::Store* store = nullptr;      // none: the empty record, saves fail
  std::function<std::string()> scope;    // "p<id>." of the active profile, "p0." without one
  // The active profile's callsign as stored; unset or failing: no default.
  std::function<Result<std::string>()> profileCallsign;
  // Where TQSL is looked for when no path is stored.
  std::vector<std::string> tqslPaths{std::begin(kDefaultTQSLPaths), std::end(kDefaultTQSLPaths)};
};

// FileExists: the path names an existing entry that is not a folder.
bool FileExists(const std::string& path);

// ParseUploadFlags: the distinct "N"/"R" of a comma-separated list, trimmed and
// upper-cased, in order of first appearance; else those of the fallback;
// else "N" then "R".
std::vector<std::string> ParseUploadFlags(std::string_view list, std::string_view fallback);

// LoadExternalServices reads the group with its defaults filled in (profile
// callsign for Club Log, HRDLog and eQSL; an installed TQSL; LoTW always
// "on_close"). Never fails: without a store or when a read fails it gives the
// empty record.
ExternalServices LoadExternalServices(const SettingsSource& src);

// SaveExternalServices writes the 35 values of the record under the doubled
// key form, then the marker. Errors: "db not initialized" without a store;
// the store's "set <key>: <cause>" of the first failed write, after which the
// marker is not written.
Status SaveExternalServices(const SettingsSource& src, const ExternalServices& e);

// The record as the page exchanges it. The page is never sent a stored
// secret (the QRZ, Club Log and Cloudlog keys, the Club Log, LoTW and eQSL
// passwords, the LoTW key password, the HRDLog code): each reads empty, with
// "<field>_set" beside it telling whether one is stored (also while the
// saved passwords are locked).
nlohmann::json PageExternalServices(const SettingsSource& src);

// WaitingServices: the services one of whose secrets is sealed under the
// passphrase while the saved passwords are locked (it reads as empty, so
// the service waits for the unlock), in table order.
std::vector<Service> WaitingServices(const SettingsSource& src);
// UploadsWaiting: the same, of the secrets that the service's uploads send
// (LoTW's website password is not one).
std::vector<Service> UploadsWaiting(const SettingsSource& src);

// DownloadSecretWaiting: whether the secret a confirmation download of `s`
// reads (QRZ's key, eQSL's password, LoTW's website password) is sealed
// under the passphrase not given yet.
bool DownloadSecretWaiting(const SettingsSource& src, Service s);

// SavePageExternalServices saves the page's record: a secret field sent
// empty keeps the stored secret, as stored, unless "<field>_clear" is true,
// which removes it; a new value replaces it. Errors: the record's decoding
// error; those of SaveExternalServices.
Status SavePageExternalServices(const SettingsSource& src, const nlohmann::json& page);

}  // namespace karvex::extsvc
