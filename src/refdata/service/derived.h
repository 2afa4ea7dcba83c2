// The fields of a contact that the reference data derive: the contacted
// station's DXCC number, entity, continent and zones from the country file,
// the zones of a US or Australian call from its call-area digit, the
// date-ranged Club Log override, and the own station's entity, zones and
// position from the profile's callsign and locator. Each routine changes
// only the contact it is given and never writes to the logbook.
//
// Thread rules: pure over their arguments; the country file and the Club
// Log data they read are shared read-only structures.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "refdata/clublog/manager.h"
#include "refdata/dxcc/cty.h"
#include "refdata/lookup/lookup.h"
#include "core/profile/profile.h"
#include "logbook/qso/qso.h"

namespace karvex::refdata {

// CountryFile resolves a callsign by the country file in use; nullopt when
// it does not resolve or no country file is loaded. An empty function is a
// program without a country file.
using CountryFile = std::function<std::optional<dxcc::Match>(std::string_view callsign)>;

// applyOwnStationLocation ends the station defaults: the own station's
// zones, country and DXCC number from the resolution of the profile's
// callsign, and its position from the profile's locator (else from that
// resolution), each only where the contact has none.
void applyOwnStationLocation(qso::QSO& q, const profile::Profile& active, const CountryFile& cty);

// applyDXCCNumber: an absent DXCC number from the country name, when the
// name is a known entity.
void applyDXCCNumber(qso::QSO& q);

// refineDistrictZones replaces both zones of a US or Australian contact by
// those of its call-area digit, whatever they held.
void refineDistrictZones(qso::QSO& q);

// applyClublogException puts the Club Log record valid at the contact's
// time (now when it has none) into the contact: the call's exception, or,
// for a call that Club Log lists at other dates only, the prefix record.
// Whether the contact was changed; nothing without a manager or a call.
bool applyClublogException(qso::QSO& q, const clublog::Manager* clublog);

// enrichContactedFromCty fills the contacted station's empty country,
// continent, DXCC number and zones from the country file.
void enrichContactedFromCty(qso::QSO& q, const CountryFile& cty);

// enrichContactedFromCtyForce overwrites them (a zero number or zone keeps
// the old value), then refines the zones; whether the call resolved.
bool enrichContactedFromCtyForce(qso::QSO& q, const CountryFile& cty);

// entityOfCallsign: the DXCC number of the call's entity, 0 when none.
std::int64_t entityOfCallsign(std::string_view callsign, const CountryFile& cty);

// StationInfoComputed is what the station settings propose for the own
// station.
struct StationInfoComputed {
  std::string Country;
  std::int64_t DXCC = 0;
  std::int64_t CQZ = 0;
  std::int64_t ITUZ = 0;
  double Lat = 0;
  double Lon = 0;
};
void to_json(nlohmann::ordered_json& j, const StationInfoComputed& s);

// ComputeStationInfo: entity, number and zones of the callsign (call-area
// zones applied), the position of the locator when valid, else the
// callsign's; the position to three decimals.
StationInfoComputed ComputeStationInfo(std::string_view callsign, std::string_view locator, const CountryFile& cty);

// dxccAdapter is the lookup chain's view of the country file (no call-area
// refinement).
class dxccAdapter : public lookup::DXCCResolver {
 public:
  explicit dxccAdapter(CountryFile cty) : cty_(std::move(cty)) {}
  std::optional<lookup::Resolution> Resolve(std::string_view callsign) override;

 private:
  CountryFile cty_;
};

// titleEntity: the display case of an entity name: each blank-separated
// word with its first letter upper case and the rest lower case, single
// blanks between ("DEM. REP. OF THE CONGO" → "Dem. Rep. Of The Congo").
std::string titleEntity(std::string_view name);
// titleCaseIfUpper: titleEntity of a name written all in upper case; any
// other text unchanged.
std::string titleCaseIfUpper(std::string_view name);

}  // namespace karvex::refdata
