/*
 * Fills or overwrites the derived fields of a contact from a country-file resolver, a Club Log
 * manager and a grid locator. Country-file access goes through resolve, which turns a missing
 * file, an empty call and a match without an entity into one "no result", so the callers may use
 * the entity pointer directly. Some routines fill only absent fields, others replace what is
 * there. Across the code a zero number from a source means "not known" and does not displace a
 * value. District zones depend on the DXCC number, so that number has to be settled first.
 */
#include "refdata/service/derived.h"

#include <chrono>

#include "base/unicase.h"
#include "refdata/dxcc/entities.h"
#include "refdata/geo/locator.h"

namespace karvex::refdata {

namespace {

std::optional<dxcc::Match> resolve(const CountryFile& cty, std::string_view callsign) {
  if (!cty || callsign.empty()) return std::nullopt;
  auto m = cty(callsign);
  if (!m || !m->Entity) return std::nullopt;
  return m;
}

// A field that holds 0 counts as present and is kept; only a field without a value is filled.
template <class T, class U>
void fillAbsent(std::optional<T>& field, U value) {
  if (!field && value != 0) field = static_cast<T>(value);
}

}  // namespace

void applyOwnStationLocation(qso::QSO& q, const profile::Profile& active, const CountryFile& cty) {
  std::optional<dxcc::Match> m = resolve(cty, active.callsign);
  if (m) {
    fillAbsent(q.my_cq_zone, m->CQZone);
    fillAbsent(q.my_itu_zone, m->ITUZone);
    if (q.my_country.empty() && !m->Entity->Name.empty()) q.my_country = m->Entity->Name;
    fillAbsent(q.my_dxcc, dxcc::EntityDXCC(m->Entity->Name));
  }
  // Either coordinate may be missing alone; below, each is filled separately and a given one
  // stays.
  if (q.my_lat && q.my_lon) return;
  // The locator says where the station is; the country file only where its
  // entity is.
  if (auto grid = geo::gridToLatLon(active.my_grid)) {
    if (!q.my_lat) q.my_lat = grid->lat;
    if (!q.my_lon) q.my_lon = grid->lon;
    // Returning here keeps the country file's position out once the locator is valid.
    return;
  }
  if (m) {
    fillAbsent(q.my_lat, m->Lat);
    fillAbsent(q.my_lon, m->Lon);
  }
}

// Has to run before refineDistrictZones, which does nothing without a number.
void applyDXCCNumber(qso::QSO& q) {
  if (q.dxcc || q.country.empty()) return;
  if (int n = dxcc::EntityDXCC(q.country); n != 0) q.dxcc = n;
}

void refineDistrictZones(qso::QSO& q) {
  if (!q.dxcc) return;
  // For K6ABC under 291 the digit 6 gives CQ zone 3 and ITU zone 6, even over zones set by hand.
  if (auto zones = dxcc::ZoneByCallDistrict(static_cast<int>(*q.dxcc), q.callsign)) {
    q.cqz = zones->CQ;
    q.ituz = zones->ITU;
  }
}

bool applyClublogException(qso::QSO& q, const clublog::Manager* clublog) {
  if (clublog == nullptr || q.callsign.empty()) return false;
  clublog::Time moment = q.qso_date;
  // Only the lookup uses the current time; the contact's own date stays unset.
  if (qso::IsZero(moment)) moment = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());

  auto rec = clublog->Resolve(q.callsign, moment);
  // Prefix records only decide for calls that Club Log lists as exceptions
  // at other dates; for any other call the country file stands.
  if (!rec && clublog->HasException(q.callsign)) rec = clublog->ResolvePrefix(q.callsign, moment);
  if (!rec) return false;

  // The ITU zone is not among the fields written here and keeps its old value.
  q.country = titleEntity(rec->Entity);
  if (!rec->Cont.empty()) q.cont = rec->Cont;
  if (rec->ADIF != 0) q.dxcc = rec->ADIF;
  if (rec->CQZ != 0) q.cqz = rec->CQZ;
  // Only 0, 0 together means no position; a point on the equator or the Greenwich meridian still
  // has one coordinate that is not zero.
  if (rec->Lat != 0 || rec->Lon != 0) {
    q.lat = rec->Lat;
    q.lon = rec->Lon;
  }
  return true;
}

void enrichContactedFromCty(qso::QSO& q, const CountryFile& cty) {
  auto m = resolve(cty, q.callsign);
  if (!m) return;
  if (q.country.empty()) q.country = m->Entity->Name;
  if (q.cont.empty()) q.cont = m->Continent;
  // Zones are filled without the call-area step, so a blank K6ABC contact gets 5 and 8, where the
  // forced variant gives 3 and 6.
  fillAbsent(q.dxcc, dxcc::EntityDXCC(m->Entity->Name));
  fillAbsent(q.cqz, m->CQZone);
  fillAbsent(q.ituz, m->ITUZone);
}

bool enrichContactedFromCtyForce(qso::QSO& q, const CountryFile& cty) {
  auto m = resolve(cty, q.callsign);
  if (!m) return false;
  q.country = m->Entity->Name;
  q.cont = m->Continent;
  if (int n = dxcc::EntityDXCC(m->Entity->Name); n != 0) q.dxcc = n;
  if (m->CQZone != 0) q.cqz = m->CQZone;
  if (m->ITUZone != 0) q.ituz = m->ITUZone;
  // Must follow the assignment of q.dxcc, which selects the district table.
  refineDistrictZones(q);
  return true;
}

std::int64_t entityOfCallsign(std::string_view callsign, const CountryFile& cty) {
  auto m = resolve(cty, callsign);
  return m ? dxcc::EntityDXCC(m->Entity->Name) : 0;
}

void to_json(nlohmann::ordered_json& j, const StationInfoComputed& s) {
  j = nlohmann::ordered_json{{"country", s.Country}, {"dxcc", s.DXCC}, {"cqz", s.CQZ},
                             {"ituz", s.ITUZ},       {"lat", s.Lat},   {"lon", s.Lon}};
}

StationInfoComputed ComputeStationInfo(std::string_view callsign, std::string_view locator, const CountryFile& cty) {
  StationInfoComputed out;
  if (auto m = resolve(cty, callsign)) {
    out.Country = m->Entity->Name;
    out.CQZ = m->CQZone;
    out.ITUZ = m->ITUZone;
    out.Lat = m->Lat;
    out.Lon = m->Lon;
    out.DXCC = dxcc::EntityDXCC(m->Entity->Name);
    // Applied after the country file's zones so that the call-area zones win.
    if (auto zones = dxcc::ZoneByCallDistrict(static_cast<int>(out.DXCC), callsign)) {
      out.CQZ = zones->CQ;
      out.ITUZ = zones->ITU;
    }
  }
  if (auto grid = geo::gridToLatLon(locator)) {
    out.Lat = grid->lat;
    out.Lon = grid->lon;
  }
  // Rounded last, so a position from either source gets three decimals: 48.145833 becomes 48.146.
  out.Lat = lookup::round3(out.Lat);
  out.Lon = lookup::round3(out.Lon);
  return out;
}

std::optional<lookup::Resolution> dxccAdapter::Resolve(std::string_view callsign) {
  auto m = resolve(cty_, callsign);
  if (!m) return std::nullopt;
  return lookup::Resolution{dxcc::EntityDXCC(m->Entity->Name), m->Entity->Name, m->Continent, m->CQZone,
                            m->ITUZone, m->Lat, m->Lon};
}

std::string titleEntity(std::string_view name) {
  // Everything is lowered first, so only the first letter of each word needs changing below.
  std::string lower = ToLowerUnicode(TrimUnicodeSpace(name));
  std::string out;
  out.reserve(lower.size());
  bool inSpace = false, wordStart = true;
  ForEachRune(lower, [&](const Rune& r) {
    if (IsSpaceRune(r.code)) {
      inSpace = true;
      return;
    }
    if (inSpace) {
      // A run of blanks is written as one, and only when another character follows. Hyphens and
      // apostrophes start no word: "Bosnia-herzegovina".
      out += ' ';
      inSpace = false;
      wordStart = true;
    }
    if (wordStart) {
      AppendUpper(out, r);
      wordStart = false;
    } else {
      out += r.bytes;
    }
  });
  return out;
}

std::string titleCaseIfUpper(std::string_view name) {
  std::string_view trimmed = TrimUnicodeSpace(name);
  // The original text is returned, outer blanks included: "italy " stays as it is, while "ITALY "
  // becomes "Italy".
  if (trimmed.empty() || ToUpperUnicode(trimmed) != trimmed) return std::string(name);
  return titleEntity(trimmed);
}

}  // namespace karvex::refdata
