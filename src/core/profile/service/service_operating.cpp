// The operating tree's page operations, always on the active profile's tree.
#include "core/profile/service/service.h"

namespace karvex::profilesvc {

namespace {

// Gives the one error text shared by the operations here whose stores are not there yet.
std::unexpected<Error> dbMissing() { return Fail("db not initialized"); }

}  // namespace

// Asks the table at each call and keeps no copy, so an operation after a profile switch works on
// the new profile. A failed read goes back to the caller as it is.
Result<std::int64_t> Service::activeProfileID(profile::Repo& profiles) {
  auto active = profiles.Active();
  if (!active) return std::unexpected(active.error());
  return active->id;
}

Result<std::vector<operating::Station>> Service::ListOperatingTree() {
  auto operating = deps_.operating();
  auto profiles = deps_.profiles();
  // Both stores are checked before either is used. The local shared pointers keep them alive until
  // the call returns.
  if (!operating || !profiles) return dbMissing();
  auto id = activeProfileID(*profiles);
  if (!id) return std::unexpected(id.error());
  return operating->ListTree(*id);
}

Result<operating::Station> Service::SaveOperatingStation(operating::Station s) {
  auto operating = deps_.operating();
  auto profiles = deps_.profiles();
  if (!operating || !profiles) return dbMissing();
  // Only 0 is replaced: a station that already names profile 3 is saved under 3, whichever profile
  // is active. The id must be filled in before the save below.
  if (s.profile_id == 0) {
    auto id = activeProfileID(*profiles);
    if (!id) return std::unexpected(id.error());
    s.profile_id = *id;
  }
  if (auto saved = operating->SaveStation(s); !saved) return std::unexpected(saved.error());
  return s;
}

// The station is named by its own id alone, so neither the profile store nor the active profile is
// read.
Status Service::DeleteOperatingStation(std::int64_t id) {
  auto operating = deps_.operating();
  if (!operating) return dbMissing();
  return operating->DeleteStation(id);
}

Result<operating::Antenna> Service::SaveOperatingAntenna(operating::Antenna a) {
  auto operating = deps_.operating();
  if (!operating) return dbMissing();
  if (auto saved = operating->SaveAntenna(a); !saved) return std::unexpected(saved.error());
  return a;
}

Status Service::DeleteOperatingAntenna(std::int64_t id) {
  auto operating = deps_.operating();
  if (!operating) return dbMissing();
  return operating->DeleteAntenna(id);
}

Result<operating::BandDefault> Service::OperatingDefaultForBand(const std::string& band) {
  auto operating = deps_.operating();
  auto profiles = deps_.profiles();
  if (!operating || !profiles) return dbMissing();
  auto id = activeProfileID(*profiles);
  if (!id) return std::unexpected(id.error());
  // Two levels of answer: the outer result tells whether the read worked, the optional inside it
  // whether the band has a default.
  auto found = operating->BandDefault(*id, band);
  if (!found) return std::unexpected(found.error());
  // A band without a default is an ordinary answer: the empty record.
  return found->value_or(operating::BandDefault{});
}

}  // namespace karvex::profilesvc
