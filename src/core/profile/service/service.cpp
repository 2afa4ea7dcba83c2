// The station profiles: the start profile, the page's operations on
// profiles, and the profile switch that makes the whole program follow the
// active profile.
#include "core/profile/service/service.h"

#include <cstdio>
#include <cwchar>
#include <locale>

#include <fmt/format.h>

#include "base/text.h"
#include "core/applog/applog.h"
#include "refdata/geo/locator.h"

namespace karvex::profilesvc {

namespace {

// The station settings that versions before profiles kept without prefix;
// a first profile is seeded from them.
const std::string kOlderStationNames[] = {"station.callsign",   "station.operator",    "station.my_grid",
                                          "station.my_country", "station.my_sota_ref", "station.my_pota_ref"};

// Start-up's own diagnostics ("Karvex: …") go to standard output at once:
// scripts and tests wait for them.
void consoleLine(std::string_view text) {
  fmt::print(stdout, "Karvex: {}\n", text);
  std::fflush(stdout);
}

std::unexpected<Error> profilesMissing() { return Fail("profiles not initialized"); }

// The settings store read as the older settings' source.
class StoreReader : public profile::SettingsReader {
 public:
  explicit StoreReader(settings::Store& store) : store_(store) {}
  Result<std::map<std::string, std::string>> GetMany(std::span<const std::string> names) override {
    return store_.GetMany(names);
  }

 private:
  settings::Store& store_;
};

// Decodes UTF-8; a byte that starts no valid character stands for itself in
// the surrogate range, so that two different malformed names stay different.
std::wstring decodeUTF8(std::string_view s) {
  std::wstring out;
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = len > 0 && i + len <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      auto cont = static_cast<unsigned char>(s[i + k]);
      ok = (cont & 0xC0) == 0x80;
      c = (c << 6) | (cont & 0x3F);
    }
    if (!ok) {
      out.push_back(static_cast<wchar_t>(0xDC00 + b));
      ++i;
      continue;
    }
    out.push_back(static_cast<wchar_t>(c));
    i += len;
  }
  return out;
}

// The lower-case mapping of Unicode, from the C.UTF-8 locale; ASCII only on
// a system without it.
const std::ctype<wchar_t>* unicodeCase() {
  static const std::locale* loc = []() -> const std::locale* {
    try {
      return new std::locale("C.UTF-8");
    } catch (const std::exception&) {
      return nullptr;
    }
  }();
  return loc ? &std::use_facet<std::ctype<wchar_t>>(*loc) : nullptr;
}

// equalFold compares two names without regard to case ("home" finds "Home",
// "été" finds "Été").
bool equalFold(std::string_view a, std::string_view b) {
  std::wstring wa = decodeUTF8(a), wb = decodeUTF8(b);
  if (wa.size() != wb.size()) return false;
  const auto* facet = unicodeCase();
  auto lower = [facet](wchar_t c) -> wchar_t {
    if (facet) return facet->tolower(c);
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
  };
  for (std::size_t i = 0; i < wa.size(); ++i) {
    if (lower(wa[i]) != lower(wb[i])) return false;
  }
  return true;
}

// Copies the QSL card designs of one profile to another in one statement.
Status copyQSLTemplates(db::DB& handle, std::int64_t from, std::int64_t to) {
  auto r = handle.Exec(
      "INSERT INTO qsl_templates (name, profile_id, json, is_default, created_at, updated_at) "
      "SELECT name, ?, json, is_default, created_at, updated_at FROM qsl_templates WHERE profile_id = ? ORDER BY id",
      {to, from});
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace

Service::Service(Deps deps) : deps_(std::move(deps)) {}

void Service::emit(const std::string& name, const nlohmann::json& payload) {
  if (deps_.emit) deps_.emit(name, payload);
}

// ---- Start-up. ----------------------------------------------------------------

std::int64_t Service::ChooseStartProfile(const std::string& wanted) {
  auto db = deps_.db();
  auto profiles = deps_.profiles();
  auto settings = deps_.settings();

  // The store has no prefix yet, so the older settings are read under the
  // bare names they were written with.
  profile::Profile start;
  StoreReader older(*settings);
  if (auto ensured = profile::EnsureDefault(db, older, kOlderStationNames); ensured) {
    start = std::move(*ensured);
  } else {
    consoleLine("EnsureDefault profile: " + ensured.error().text);
  }

  // A profile named on the command line, in any letter case.
  if (std::string name = Trimmed(wanted); !name.empty()) {
    if (auto list = profiles->List(); list) {
      for (auto& candidate : *list) {
        if (!equalFold(candidate.name, name)) continue;
        if (profiles->SetActive(candidate.id)) {
          start = std::move(candidate);
          start.is_active = true;
          consoleLine(fmt::format("started on profile {} (from --profile)", Quote(start.name)));
        }
        break;
      }
    }
  }
  return start.id;
}

// ---- The profile switch. --------------------------------------------------------

void Service::followActiveProfile(std::int64_t id) {
  deps_.switchSettings(id);
  refreshOperatorGrid();

  if (auto target = deps_.profiles()->Get(id); target) {
    Status switched = deps_.switchLogbook(*target);
    if (!switched) {
      applog::Printf("activate profile {}: logbook switch failed: {}", id, switched.error().text);
      // The one text of this notice, whatever the page's language.
      emit("toast", fmt::format("Profil {} : connexion à sa base impossible — l'ancienne base reste active ! ({})",
                                Quote(target->name), switched.error().text));
    }
  }

  deps_.reloadAfterSwitch();
  emit("profile:changed", id);
}

void Service::refreshOperatorGrid() {
  // The new record starts as the old one without a position: a profile that
  // cannot be read keeps the last callsign but no longer claims a position.
  auto next = std::make_shared<OperatorPosition>(*opPos_.load());
  next->set = false;
  auto profiles = deps_.profiles();
  if (profiles && deps_.windowOpen()) {
    if (auto active = profiles->Active(); active) {
      next->call = ToUpperASCII(TrimSpace(active->callsign));
      if (auto pos = geo::gridToLatLon(active->my_grid)) {
        next->lat = pos->lat;
        next->lon = pos->lon;
        next->set = true;
      }
    }
  }
  opPos_.store(std::move(next));
}

// ---- Page operations. -------------------------------------------------------------

Result<std::vector<profile::Profile>> Service::ListProfiles() {
  auto profiles = deps_.profiles();
  if (!profiles) return profilesMissing();
  return profiles->List();
}

Result<profile::Profile> Service::GetActiveProfile() {
  auto profiles = deps_.profiles();
  if (!profiles) return profilesMissing();
  return profiles->Active();
}

Result<profile::Profile> Service::SaveProfile(profile::Profile p) {
  auto profiles = deps_.profiles();
  if (!profiles) return profilesMissing();
  // A new profile saved as the active one takes the table's mark; the
  // program then follows it as on a switch, or the settings would go on
  // being written under the old profile's keys while the table names the
  // new one.
  const bool activates = p.id == 0 && p.is_active;
  std::unique_lock switching(switchMu_, std::defer_lock);
  if (activates) switching.lock();
  if (auto s = profiles->Save(p); !s) return std::unexpected(s.error());
  if (activates) {
    followActiveProfile(p.id);
  } else {
    refreshOperatorGrid();
  }
  return p;
}

Status Service::ActivateProfile(std::int64_t id) {
  auto profiles = deps_.profiles();
  if (!profiles) return profilesMissing();
  std::lock_guard lock(switchMu_);
  if (auto s = profiles->SetActive(id); !s) return s;
  followActiveProfile(id);
  return {};
}

Status Service::DeleteProfile(std::int64_t id) {
  auto profiles = deps_.profiles();
  if (!profiles) return profilesMissing();
  std::lock_guard lock(switchMu_);
  auto before = profiles->Active();
  if (auto s = profiles->Delete(id); !s) return s;
  // The table has made another profile active: the settings, the logbook and
  // the reloaded parts follow it now rather than stay on a profile that no
  // longer exists.
  if (before && before->id == id) {
    if (auto now = profiles->Active(); now) followActiveProfile(now->id);
  }
  return {};
}

Result<profile::Profile> Service::DuplicateProfile(std::int64_t sourceID, const std::string& newName) {
  auto profiles = deps_.profiles();
  if (!profiles) return profilesMissing();
  auto copy = profiles->Duplicate(sourceID, newName);
  if (!copy) return copy;
  // The copies below are best effort: the new profile exists either way.
  if (auto settings = deps_.settings()) {
    if (auto s = settings->CopyProfile(sourceID, copy->id); !s) {
      applog::Printf("duplicate profile: copy settings: {}", s.error().text);
    }
  }
  if (auto operating = deps_.operating()) {
    if (auto s = operating->CopyProfile(sourceID, copy->id); !s) {
      applog::Printf("duplicate profile: copy operating: {}", s.error().text);
    }
  }
  if (auto db = deps_.db()) {
    if (auto s = copyQSLTemplates(*db, sourceID, copy->id); !s) {
      applog::Printf("duplicate profile: copy qsl templates: {}", s.error().text);
    }
  }
  return copy;
}

}  // namespace karvex::profilesvc
