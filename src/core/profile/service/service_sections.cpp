// The profile-scoped settings sections: station identity, lists, QSL
// defaults, and the page's road to the application log.
#include <fmt/format.h>

#include "base/text.h"
#include "core/applog/applog.h"
#include "core/profile/service/service.h"

namespace karvex::profilesvc {

namespace {

using Json = nlohmann::json;

std::unexpected<Error> dbMissing() { return Fail("db not initialized"); }

}  // namespace

// ---- Section scope. ---------------------------------------------------------------

std::string Service::profileScope() {
  // A missing store, a failed read and an id of 0 or less all end in "p0.", so callers get a
  // usable scope but cannot tell these cases apart. With profile 7 active the scope is "p7.".
  auto profiles = deps_.profiles();
  if (!profiles) return "p0.";
  auto active = profiles->Active();
  if (!active || active->id <= 0) return "p0.";
  return settings::ProfileScope(active->id);
}

// A missing store or a failed read counts as no marker, so the group is then treated as never
// saved.
bool Service::profileHasGroup(std::string_view marker) {
  auto settings = deps_.settings();
  if (!settings) return false;
  auto v = settings->Get(profileScope() + std::string(marker));
  return v && *v == "1";
}

// All or nothing: the first read that fails drops the values gathered so far and gives its error.
// A name listed twice is read twice and keeps one entry.
Result<std::map<std::string, std::string>> Service::getManyScoped(std::string_view scope,
                                                              std::span<const std::string> names) {
  std::map<std::string, std::string> out;
  auto settings = deps_.settings();
  if (!settings) return dbMissing();
  for (const auto& name : names) {
    auto v = settings->Get(std::string(scope) + name);
    if (!v) return std::unexpected(v.error());
    out[name] = std::move(*v);
  }
  return out;
}

// ---- Station Information. ---------------------------------------------------------

Result<StationSettings> Service::GetStationSettings() {
  auto profiles = deps_.profiles();
  if (!profiles) return Fail("profiles not initialized");
  auto active = profiles->Active();
  if (!active) return std::unexpected(active.error());
  // The values are matched to the fields of StationSettings by position. All are texts, so a
  // changed order there or here could still compile and put a value in the wrong field.
  return StationSettings{active->callsign,   active->operator_call, active->my_grid,
                         active->my_country, active->my_sota_ref,   active->my_pota_ref};
}

Status Service::SaveStationSettings(const StationSettings& s) {
  auto profiles = deps_.profiles();
  if (!profiles) return Fail("profiles not initialized");
  auto active = profiles->Active();
  if (!active) return std::unexpected(active.error());
  // The whole active profile was read first and just these six fields are replaced, so its other
  // fields are saved back as they were read.
  active->callsign = s.callsign;
  active->operator_call = s.operator_call;
  active->my_grid = s.my_grid;
  active->my_country = s.my_country;
  active->my_sota_ref = s.my_sota_ref;
  active->my_pota_ref = s.my_pota_ref;
  return profiles->Save(*active);
}

// ---- Lists. -------------------------------------------------------------------------

Result<ListsSettings> Service::GetListsSettings() {
  auto settings = deps_.settings();
  if (!settings) return dbMissing();
  // A list that cannot be read or parsed is its built-in list; nothing here fails.
  auto stored = [&settings](std::string_view name) {
    // Turns a read error into empty text, which the parsers treat like an absent list, so value_or
    // below then picks the built-in one. Each list falls back by itself: damaged modes leave
    // stored bands in use.
    auto v = settings->Get(name);
    return v ? *v : std::string();
  };
  ListsSettings out;
  out.bands = parseTextList(stored(kBandsSetting)).value_or(builtinBands());
  out.modes = parseModeList(stored(kModesSetting)).value_or(builtinModes());
  out.rst_phone = parseTextList(stored(kRSTPhoneSetting)).value_or(builtinRSTPhone());
  out.rst_cw = parseTextList(stored(kRSTCWSetting)).value_or(builtinRSTCW());
  out.rst_digital = parseTextList(stored(kRSTDigitalSetting)).value_or(builtinRSTDigital());
  return out;
}

Status Service::SaveListsSettings(const ListsSettings& l) {
  auto settings = deps_.settings();
  if (!settings) return dbMissing();
  const std::pair<std::string_view, Json> lists[] = {
      {kBandsSetting, Json(l.bands)},          {kModesSetting, Json(l.modes)},
      {kRSTPhoneSetting, Json(l.rst_phone)},   {kRSTCWSetting, Json(l.rst_cw)},
      {kRSTDigitalSetting, Json(l.rst_digital)},
  };
  // The names go to the store without profileScope, unlike the QSL keys. Writing stops at the
  // first failure, and the lists before it stay written.
  for (const auto& [name, value] : lists) {
    // Indent -1 gives compact JSON on one line. The replace handler puts U+FFFD in place of
    // invalid UTF-8, where the default handler would throw.
    auto s = settings->Set(name, value.dump(-1, ' ', false, Json::error_handler_t::replace));
    if (!s) return s;
  }
  return {};
}

// ---- Confirmations. ---------------------------------------------------------------

Result<QSLDefaults> Service::GetQSLDefaults() {
  // Must come before the marker test: profileHasGroup also gives false without a store, and the
  // answer would then be the built-in values instead of the empty record.
  if (!deps_.settings()) return QSLDefaults{};
  if (!profileHasGroup(kQSLMarker)) return builtinQSLDefaults();
  std::vector<std::string> names;
  for (const auto& f : kQSLDefaultFields) names.emplace_back(f.setting);
  auto values = getManyScoped(profileScope(), names);
  if (!values) return std::unexpected(values.error());
  QSLDefaults out;
  // Each table entry pairs a setting name with a member of QSLDefaults. Every name was requested
  // above, so the lookup finds an entry and does not add one.
  for (const auto& f : kQSLDefaultFields) out.*f.field = (*values)[std::string(f.setting)];
  return out;
}

Status Service::SaveQSLDefaults(const QSLDefaults& d) {
  auto settings = deps_.settings();
  if (!settings) return dbMissing();
  // Taken once, so the ten values and the marker share one scope even if the active profile
  // changes during the loop.
  const std::string scope = profileScope();
  for (const auto& f : kQSLDefaultFields) {
    // A failure returns before the marker is written, so a first save that breaks off leaves
    // GetQSLDefaults on the built-in values. The mark " y " is stored as "Y".
    auto s = settings->Set(scope + std::string(f.setting), ToUpperASCII(TrimSpace(d.*f.field)));
    if (!s) return s;
  }
  // Written last: the two-level keys are read only once all ten are there.
  return settings->Set(scope + std::string(kQSLMarker), "1");
}

void Service::applyQSLDefaults(qso::QSO& q) {
  if (!deps_.settings()) return;
  // An error leaves the contact as it came, so its caller can go on without defaults.
  auto defaults = GetQSLDefaults();
  if (!defaults) return;
  for (const auto& f : kQSLDefaultFields) {
    std::string& mark = q.*f.target;
    // Only an empty mark is filled; one the contact already carries wins over the default.
    if (mark.empty()) mark = (*defaults).*f.field;
  }
}

// ---- Application log. ---------------------------------------------------------------

void Service::UILog(const std::string& text) {
  std::string line = Trimmed(text);
  if (line.empty()) return;
  // The page's text is passed as an argument, not as the format, so braces in it are printed and
  // not interpreted.
  applog::Printf("ui: {}", line);
}

std::string Service::GetLogFilePath() const { return applog::Path(); }

}  // namespace karvex::profilesvc
