// The values a card shows: the active profile's, with the country file and
// the operating tree's band defaults filling its gaps, and one contact's.
#include <array>

#include <date/date.h>
#include <fmt/format.h>

#include "refdata/dxcc/entities.h"
#include "qslcard/assets.h"
#include "qslcard/service.h"

namespace karvex::qslcard {
namespace {

// The bands whose default station and antenna stand in for a profile's own
// rig and antenna, in the order they are asked.
constexpr std::array<std::string_view, 6> kRigBands = {"20m", "40m", "80m", "10m", "2m", "160m"};
// The band asked for when a contact was logged without one.
constexpr std::string_view kBandWithoutBand = "20m";

// Zone 0 stands for "not known" and shows as empty text rather than as "0".
std::string zoneText(int zone) { return zone == 0 ? std::string() : fmt::format("{}", zone); }

}  // namespace

// The profile's own values win; other sources fill only what is empty. A missing profile is an
// error, while a failed lookup or band default just leaves the gap.
Result<ProfileInfo> Service::qslProfileInfo() const {
  auto profiles = deps_.profiles ? deps_.profiles() : nullptr;
  if (!profiles) return Fail("db not initialized");
  auto p = profiles->Active();
  if (!p) return FailWrap("no active profile", p.error());
  ProfileInfo info{p->callsign, p->op_name, p->my_grid, p->my_cq_zone.value_or(0), p->my_itu_zone.value_or(0),
                   p->my_rig,   p->my_antenna};
  // Each zone is filled on its own: a profile with CQ zone 14 and no ITU zone keeps the 14 and
  // takes only the ITU zone from the country file.
  if ((info.cq_zone == 0 || info.itu_zone == 0) && deps_.lookup) {
    if (auto m = deps_.lookup(info.callsign)) {
      if (info.cq_zone == 0) info.cq_zone = m->CQZone;
      if (info.itu_zone == 0) info.itu_zone = m->ITUZone;
    }
  }
  auto operating = deps_.operating ? deps_.operating() : nullptr;
  if ((info.rig.empty() || info.antenna.empty()) && operating) {
    for (std::string_view band : kRigBands) {
      auto d = operating->BandDefault(p->id, band);
      // An error and a band without a default are treated alike: the next band is asked.
      if (!d || !*d) continue;
      // Rig and antenna may come from different bands. If 20m names a station but no antenna, the
      // station stays and 40m is asked for the antenna.
      if (info.rig.empty()) info.rig = (*d)->station_name;
      if (info.antenna.empty()) info.antenna = (*d)->antenna_name;
      if (!info.rig.empty() && !info.antenna.empty()) break;
    }
  }
  return info;
}

// Unlike the profile's values, a contact's gaps are filled from the default of its own band alone;
// no other band is tried.
std::pair<std::string, std::string> Service::qslRigAntenna(const qso::QSO& q) const {
  std::pair<std::string, std::string> out{q.my_rig, q.my_antenna};
  auto profiles = deps_.profiles ? deps_.profiles() : nullptr;
  auto operating = deps_.operating ? deps_.operating() : nullptr;
  if ((!out.first.empty() && !out.second.empty()) || !profiles || !operating) return out;
  auto p = profiles->Active();
  if (!p) return out;
  auto d = operating->BandDefault(p->id, q.band.empty() ? kBandWithoutBand : std::string_view(q.band));
  if (!d || !*d) return out;
  if (out.first.empty()) out.first = (*d)->station_name;
  if (out.second.empty()) out.second = (*d)->antenna_name;
  return out;
}

// Has no error to return: without a profile both texts are empty, and the card is drawn all the
// same.
std::pair<std::string, std::string> Service::qslCountryInfo() const {
  auto profiles = deps_.profiles ? deps_.profiles() : nullptr;
  if (!profiles) return {};
  auto p = profiles->Active();
  if (!p) return {};
  std::string name = p->my_country;
  int number = 0;
  // A DXCC number in the profile decides the flag, and the callsign is looked up only when there
  // is none.
  if (p->my_dxcc) {
    number = *p->my_dxcc;
    if (name.empty()) name = dxcc::DXCCName(number);
  } else if (deps_.lookup) {
    if (auto m = deps_.lookup(p->callsign); m && m->Entity) {
      if (name.empty()) name = m->Entity->Name;
      // The number follows the entity found even when the profile's own country name is kept, so
      // the flag comes from the callsign and the name from the profile.
      number = dxcc::EntityDXCC(m->Entity->Name);
    }
  }
  return {name, FlagISO(number)};
}

Result<CardVars> Service::qslVars(const qso::QSO& q) const {
  // The only step here that can fail the card.
  auto info = qslProfileInfo();
  if (!info) return std::unexpected(info.error());
  CardVars out;
  Vars& v = out.vars;
  v["profile.callsign"] = info->callsign;
  v["profile.operator_name"] = info->operator_name;
  v["profile.grid"] = info->grid;
  v["profile.cq_zone"] = zoneText(info->cq_zone);
  v["profile.itu_zone"] = zoneText(info->itu_zone);
  v["profile.rig"] = info->rig;
  v["profile.antenna"] = info->antenna;
  // The record's start is a point in time; the card shows it in UTC
  // whatever zone it was logged in.
  const auto start = std::chrono::floor<std::chrono::seconds>(q.qso_date);
  v["qso.callsign"] = q.callsign;
  v["qso.qso_date"] = date::format("%Y-%m-%d", start);
  v["qso.time_on"] = date::format("%H:%M", start);
  v["qso.band"] = q.band;
  v["qso.mode"] = q.mode;
  v["qso.submode"] = q.submode;
  v["qso.rst_sent"] = q.rst_sent;
  v["qso.qsl_msg"] = q.qsl_msg;
  v["qso.name"] = q.name;
  auto [rig, antenna] = qslRigAntenna(q);
  v["qso.my_rig"] = rig;
  v["qso.my_antenna"] = antenna;
  // Without a frequency the key is left out altogether, not set to empty. 14250000 Hz gives
  // "14.250 MHz".
  if (q.freq_hz) v["qso.freq"] = fmt::format("{:.3f} MHz", static_cast<double>(*q.freq_hz) / 1e6);
  std::tie(out.country, out.flag) = qslCountryInfo();
  return out;
}

}  // namespace karvex::qslcard
