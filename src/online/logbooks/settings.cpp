/*
 * Keeps the accounts of the online logbooks in the settings store, one text per key, and turns
 * them into a record and back. The table in keys() drives both directions, and secretKeys() picks
 * out the fields that need special care. A marker written at the end of a save decides whether
 * reads use the profile's scoped keys or the plain ones. The page gets secrets blanked, with a
 * flag telling whether one is stored, and a blank it sends back leaves the stored secret alone
 * unless clearing is asked for.
 */
#include "online/logbooks/settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <utility>

#include "base/json_members.h"
#include "base/text.h"
#include "core/settings/waiting.h"

namespace karvex::extsvc {

namespace {

constexpr std::string_view kMarker = "extsvc._set";

// How a save writes one value.
enum class Form { Trim, Upper, AsIs, Flag, Mode, CloudlogMode, Flags };

// One stored field: its key, the entry and field it fills, and its form.
struct Key {
  // The name lacks the scope, which is put in front at each read and write. form has to fit the
  // pointer that is set, because storedForm goes through text or flag without a null check.
  std::string_view name;
  Service service;
  std::string ServiceConfig::*text = nullptr;  // null for flags and the flag list
  bool ServiceConfig::*flag = nullptr;
  Form form = Form::AsIs;
};

using C = ServiceConfig;

// Every key a save writes, in reading order. The LoTW mode is written but
// never applied, and the older "upload_flag" and "delete_remote" are handled
// apart.
const std::vector<Key>& keys() {
  // A row here is enough for both load and save to handle a field. A secret needs a row in
  // secretKeys() as well, or the page would be given its text.
  static const std::vector<Key> k = {
      {"extsvc.qrz.api_key", Service::QRZ, &C::api_key, nullptr, Form::Trim},
      {"extsvc.qrz.force_station_callsign", Service::QRZ, &C::force_station_callsign, nullptr, Form::Upper},
      {"extsvc.qrz.auto_upload", Service::QRZ, nullptr, &C::auto_upload, Form::Flag},
      {"extsvc.qrz.upload_mode", Service::QRZ, &C::upload_mode, nullptr, Form::Mode},
      {"extsvc.clublog.email", Service::Clublog, &C::email, nullptr, Form::Trim},
      {"extsvc.clublog.password", Service::Clublog, &C::password, nullptr, Form::AsIs},
      {"extsvc.clublog.callsign", Service::Clublog, &C::callsign, nullptr, Form::Upper},
      {"extsvc.clublog.api_key", Service::Clublog, &C::api_key, nullptr, Form::Trim},
      {"extsvc.clublog.auto_upload", Service::Clublog, nullptr, &C::auto_upload, Form::Flag},
      {"extsvc.clublog.upload_mode", Service::Clublog, &C::upload_mode, nullptr, Form::Mode},
      {"extsvc.lotw.tqsl_path", Service::LoTW, &C::tqsl_path, nullptr, Form::Trim},
      {"extsvc.lotw.station_location", Service::LoTW, &C::station_location, nullptr, Form::Trim},
      {"extsvc.lotw.force_station_callsign", Service::LoTW, &C::force_station_callsign, nullptr, Form::Upper},
      {"extsvc.lotw.key_password", Service::LoTW, &C::key_password, nullptr, Form::AsIs},
      {"extsvc.lotw.upload_flags", Service::LoTW, nullptr, nullptr, Form::Flags},
      {"extsvc.lotw.write_log", Service::LoTW, nullptr, &C::write_log, Form::Flag},
      {"extsvc.lotw.auto_upload", Service::LoTW, nullptr, &C::auto_upload, Form::Flag},
      {"extsvc.lotw.upload_mode", Service::LoTW, &C::upload_mode, nullptr, Form::Mode},
      {"extsvc.lotw.username", Service::LoTW, &C::username, nullptr, Form::Trim},
      {"extsvc.lotw.web_password", Service::LoTW, &C::password, nullptr, Form::AsIs},
      {"extsvc.hrdlog.callsign", Service::HRDLog, &C::callsign, nullptr, Form::Upper},
      {"extsvc.hrdlog.code", Service::HRDLog, &C::code, nullptr, Form::Trim},
      {"extsvc.hrdlog.auto_upload", Service::HRDLog, nullptr, &C::auto_upload, Form::Flag},
      {"extsvc.hrdlog.upload_mode", Service::HRDLog, &C::upload_mode, nullptr, Form::Mode},
      {"extsvc.eqsl.username", Service::EQSL, &C::username, nullptr, Form::Upper},
      {"extsvc.eqsl.password", Service::EQSL, &C::password, nullptr, Form::AsIs},
      {"extsvc.eqsl.qth_nickname", Service::EQSL, &C::qth_nickname, nullptr, Form::Trim},
      {"extsvc.eqsl.auto_upload", Service::EQSL, nullptr, &C::auto_upload, Form::Flag},
      {"extsvc.eqsl.upload_mode", Service::EQSL, &C::upload_mode, nullptr, Form::Mode},
      {"extsvc.cloudlog.url", Service::Cloudlog, &C::url, nullptr, Form::Trim},
      {"extsvc.cloudlog.api_key", Service::Cloudlog, &C::api_key, nullptr, Form::Trim},
      {"extsvc.cloudlog.station_id", Service::Cloudlog, &C::station_id, nullptr, Form::Trim},
      {"extsvc.cloudlog.auto_upload", Service::Cloudlog, nullptr, &C::auto_upload, Form::Flag},
      {"extsvc.cloudlog.upload_mode", Service::Cloudlog, &C::upload_mode, nullptr, Form::CloudlogMode},
  };
  return k;
}

// The secret fields: their keys, and their members in the page's record.
struct SecretKey {
  std::string_view name;
  Service service;
  std::string ServiceConfig::*text;
  std::string_view member;
  bool upload = true;  // the service's uploads send it (LoTW's website password only downloads)
};

const std::vector<SecretKey>& secretKeys() {
  static const std::vector<SecretKey> k = {
      {"extsvc.qrz.api_key", Service::QRZ, &C::api_key, "api_key"},
      {"extsvc.clublog.password", Service::Clublog, &C::password, "password"},
      {"extsvc.clublog.api_key", Service::Clublog, &C::api_key, "api_key"},
      {"extsvc.lotw.key_password", Service::LoTW, &C::key_password, "key_password"},
      {"extsvc.lotw.web_password", Service::LoTW, &C::password, "password", false},
      {"extsvc.hrdlog.code", Service::HRDLog, &C::code, "code"},
      {"extsvc.eqsl.password", Service::EQSL, &C::password, "password"},
      {"extsvc.cloudlog.api_key", Service::Cloudlog, &C::api_key, "api_key"},
  };
  return k;
}

bool isSecretKey(std::string_view name) {
  const auto& k = secretKeys();
  return std::any_of(k.begin(), k.end(), [&](const SecretKey& s) { return s.name == name; });
}

// Only read, as the fallback for extsvc.lotw.upload_flags; a save does not write it.
constexpr std::string_view kLegacyFlag = "extsvc.lotw.upload_flag";
constexpr std::string_view kDeleteRemote = "extsvc.delete_remote";

// Cuts at each comma: "N,R" gives "N", then start moves to 2 and the rest, "R", ends the loop. An
// empty list still yields one empty piece, which is left to NormaliseFlags.
std::vector<std::string> splitFlags(std::string_view list) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = list.find(',', start);
    pieces.emplace_back(list.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return NormaliseFlags(pieces);
}

std::string joinFlags(const std::vector<std::string>& flags) {
  std::string out;
  for (const auto& f : flags) out += (out.empty() ? "" : ",") + f;
  return out;
}

bool readFlag(const std::string& v) { return v == "1"; }

bool hasMarker(const SettingsSource& src, const std::string& scope) {
  auto v = src.store->Get(scope + std::string(kMarker));
  return v && *v == "1";
}

// All or nothing: the first failed read ends it, so a load does not mix stored values with ones it
// could not get.
Result<std::map<std::string, std::string>> readAll(const SettingsSource& src, const std::string& scope) {
  std::vector<std::string> names;
  for (const auto& k : keys()) names.emplace_back(k.name);
  names.emplace_back(kLegacyFlag);
  names.emplace_back(kDeleteRemote);
  std::map<std::string, std::string> out;
  for (const auto& name : names) {
    auto v = src.store->Get(scope + name);
    if (!v) return std::unexpected(v.error());
    out[name] = std::move(*v);
  }
  return out;
}

// The stored text of one key for a save.
std::string storedForm(const Key& k, const ServiceConfig& c) {
  switch (k.form) {
    case Form::Trim: return Trimmed(c.*k.text);
    case Form::Upper: return ToUpperASCII(TrimSpace(c.*k.text));
    case Form::AsIs: return c.*k.text;
    case Form::Flag: return c.*k.flag ? "1" : "0";
    case Form::Mode: return NormaliseMode(c.*k.text);
    // Cloudlog has no upload at close, so that mode is stored as the immediate one.
    case Form::CloudlogMode: {
      std::string m = NormaliseMode(c.*k.text);
      return m == kModeOnClose ? std::string(kModeImmediate) : m;
    }
    // Joining and parsing again puts the flags through the same steps as a read. A list that comes
    // out empty is stored as "N,R".
    case Form::Flags: return joinFlags(ParseUploadFlags(joinFlags(c.upload_flags), ""));
  }
  return {};
}

void fillProfileCallsign(const SettingsSource& src, std::string& field) {
  if (!field.empty() || !src.profileCallsign) return;
  if (auto call = src.profileCallsign()) field = *call;
}

}  // namespace

// A directory does not count, and a path that cannot be examined, the empty one included, counts
// as missing. A link to a file passes, as stat follows it.
bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The first source that yields a flag is taken whole; the two lists are never merged.
std::vector<std::string> ParseUploadFlags(std::string_view list, std::string_view fallback) {
  if (auto flags = splitFlags(list); !flags.empty()) return flags;
  if (auto flags = splitFlags(fallback); !flags.empty()) return flags;
  return {"N", "R"};
}

// Reports no error: without a store, or when a key cannot be read, the caller gets a default
// record.
ExternalServices LoadExternalServices(const SettingsSource& src) {
  if (src.store == nullptr) return {};
  std::string scope = src.scope ? src.scope() : "p0.";
  // Before this profile's first save the empty scope leaves plain keys such as
  // "extsvc.qrz.api_key"; afterwards, with scope "p3.", the same field is read from
  // "p3.extsvc.qrz.api_key".
  if (!hasMarker(src, scope)) scope.clear();
  auto values = readAll(src, scope);
  if (!values) return {};
  auto& v = *values;

  ExternalServices e;
  for (const auto& k : keys()) {
    ServiceConfig& c = e.Entry(k.service);
    // The row of the LoTW upload flags has neither pointer and is passed over here; it is filled
    // further down, together with its older key.
    if (k.flag != nullptr) {
      c.*k.flag = readFlag(v[std::string(k.name)]);
    } else if (k.text != nullptr) {
      c.*k.text = v[std::string(k.name)];
    }
  }
  e.delete_remote = readFlag(v[std::string(kDeleteRemote)]);
  // LoTW is fed only at close, in one batch, whatever mode is stored.
  e.lotw.upload_mode = std::string(kModeOnClose);
  e.lotw.upload_flags = ParseUploadFlags(v["extsvc.lotw.upload_flags"], v[std::string(kLegacyFlag)]);
  // A stored path is kept even if no file is there. The known places are tried only when none is
  // stored, and the first that exists wins.
  if (e.lotw.tqsl_path.empty()) {
    for (const auto& path : src.tqslPaths) {
      if (FileExists(path)) {
        e.lotw.tqsl_path = path;
        break;
      }
    }
  }
  fillProfileCallsign(src, e.clublog.callsign);
  fillProfileCallsign(src, e.hrdlog.callsign);
  fillProfileCallsign(src, e.eqsl.username);
  return e;
}

namespace {

// What a save does with a secret field.
enum class SecretWrite { Value, Keep, Clear };

// The scope a read of the group uses: the doubled one once the profile was
// saved, the store's prefix alone before.
std::string readScope(const SettingsSource& src) {
  std::string scope = src.scope ? src.scope() : "p0.";
  return hasMarker(src, scope) ? scope : std::string();
}

// Both kinds of save end here and differ only in what secretWrite answers, which is asked for
// secret keys alone. The first failed write ends the save with its error.
Status saveWith(const SettingsSource& src, const ExternalServices& e,
                const std::function<SecretWrite(std::string_view name)>& secretWrite) {
  if (src.store == nullptr) return Fail("db not initialized");
  const std::string scope = src.scope ? src.scope() : "p0.";
  const std::string from = readScope(src);
  for (const auto& k : keys()) {
    const std::string key = scope + std::string(k.name);
    Status st;
    switch (isSecretKey(k.name) ? secretWrite(k.name) : SecretWrite::Value) {
      case SecretWrite::Value: st = src.store->Set(key, storedForm(k, e.Entry(k.service))); break;
      // Removing a secret needs no key, so it works while the store is locked.
      case SecretWrite::Clear: st = src.store->SetRaw(key, ""); break;
      case SecretWrite::Keep: {
        // Copied as stored (it may be sealed under a passphrase not given
        // yet), to the doubled key form a first save moves the group to.
        if (from == scope) break;
        // Reached only on a profile's first save, for example to copy "extsvc.eqsl.password" to
        // "p3.extsvc.eqsl.password". Later saves find the secret already in its place and leave
        // it.
        auto raw = src.store->GetRaw(from + std::string(k.name));
        if (!raw) return std::unexpected(raw.error());
        st = src.store->SetRaw(key, *raw);
        break;
      }
    }
    if (!st) return st;
  }
  if (auto st = src.store->Set(scope + std::string(kDeleteRemote), e.delete_remote ? "1" : "0"); !st) return st;
  // Written last, because it switches reads to the scoped keys. A first save that fails earlier
  // leaves reads on the plain keys.
  return src.store->Set(scope + std::string(kMarker), "1");
}

}  // namespace

// Takes every secret as given, so an empty one replaces what is stored. The page's record goes
// through SavePageExternalServices instead, where empty can mean unchanged.
Status SaveExternalServices(const SettingsSource& src, const ExternalServices& e) {
  return saveWith(src, e, [](std::string_view) { return SecretWrite::Value; });
}

nlohmann::json PageExternalServices(const SettingsSource& src) {
  ExternalServices e = LoadExternalServices(src);
  const std::string scope = src.store ? readScope(src) : std::string();
  nlohmann::json j = e;
  for (const auto& k : secretKeys()) {
    bool stored = false;
    // The raw text is enough to tell that a secret is stored, even while it is sealed and cannot
    // be opened. A failed read shows as not stored.
    if (src.store) stored = !src.store->GetRaw(scope + std::string(k.name)).value_or("").empty();
    nlohmann::json& entry = j[std::string(ServiceName(k.service))];
    entry[std::string(k.member)] = "";
    entry[std::string(k.member) + "_set"] = stored;
  }
  return j;
}

namespace {

// Services come in the order of secretKeys(), each once, though Club Log and LoTW have two
// secrets. With uploadsOnly, a LoTW account of which only the website password is waiting is left
// out.
std::vector<Service> waitingServices(const SettingsSource& src, bool uploadsOnly) {
  std::vector<Service> out;
  if (src.store == nullptr) return out;
  const std::string scope = readScope(src);
  for (const auto& k : secretKeys()) {
    if (uploadsOnly && !k.upload) continue;
    if (!settings::SecretWaiting(*src.store, scope + std::string(k.name))) continue;
    if (std::find(out.begin(), out.end(), k.service) == out.end()) out.push_back(k.service);
  }
  return out;
}

}  // namespace

std::vector<Service> WaitingServices(const SettingsSource& src) { return waitingServices(src, false); }

std::vector<Service> UploadsWaiting(const SettingsSource& src) { return waitingServices(src, true); }

bool DownloadSecretWaiting(const SettingsSource& src, Service s) {
  std::string_view name;
  switch (s) {
    case Service::QRZ: name = "extsvc.qrz.api_key"; break;
    case Service::EQSL: name = "extsvc.eqsl.password"; break;
    case Service::LoTW: name = "extsvc.lotw.web_password"; break;
    default: return false;
  }
  return src.store && settings::SecretWaiting(*src.store, readScope(src) + std::string(name));
}

Status SavePageExternalServices(const SettingsSource& src, const nlohmann::json& page) {
  ExternalServices e;
  std::map<std::string_view, SecretWrite> writes;
  // An exception from reading the page's record becomes the error text. saveWith runs after this
  // block, so nothing has been written by then.
  try {
    e = page.get<ExternalServices>();
    for (const auto& k : secretKeys()) {
      bool clear = false;
      if (auto entry = page.find(std::string(ServiceName(k.service))); entry != page.end() && entry->is_object()) {
        ReadMember(*entry, (std::string(k.member) + "_clear").c_str(), clear);
      }
      // New text wins over a request to clear. With an empty password, password_clear set to true
      // removes the stored one; without it the stored one stays, so the page can send back the
      // blanks it was given.
      writes[k.name] = !(e.Entry(k.service).*k.text).empty() ? SecretWrite::Value
                       : clear                                 ? SecretWrite::Clear
                                                               : SecretWrite::Keep;
    }
  } catch (const std::exception& ex) {
    return Fail(ex.what());
  }
  // at finds each name: saveWith asks only about names in secretKeys(), and the loop above made an
  // entry for every one of them.
  return saveWith(src, e, [&](std::string_view name) { return writes.at(name); });
}

}  // namespace karvex::extsvc
