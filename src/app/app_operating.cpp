// The operating tree's page operations, always on the active profile's tree.
#include "app/app.h"

namespace karvex::app {

namespace {

// Returns the bare unexpected value, which converts to Status and to a Result of any type, so all
// the operations here can share it.
std::unexpected<Error> dbMissing() { return Fail("db not initialized"); }

}  // namespace

// Uses profiles without a null check, so callers test it first. The profile is looked up anew on
// each call, not remembered.
Result<std::int64_t> App::activeProfileID() {
  auto active = profiles->Active();
  if (!active) return std::unexpected(active.error());
  return active->id;
}

Result<std::vector<operating::Station>> App::ListOperatingTree() {
  if (!operating || !profiles) return dbMissing();
  auto id = activeProfileID();
  if (!id) return std::unexpected(id.error());
  return operating->ListTree(*id);
}

Result<operating::Station> App::SaveOperatingStation(operating::Station s) {
  if (!operating || !profiles) return dbMissing();
  // Zero stands for "no profile given" and becomes the active profile's id; a station that arrives
  // with, say, 7 keeps it.
  if (s.profile_id == 0) {
    auto id = activeProfileID();
    if (!id) return std::unexpected(id.error());
    s.profile_id = *id;
  }
  if (auto saved = operating->SaveStation(s); !saved) return std::unexpected(saved.error());
  // Hands back the local copy that was saved, including the profile id filled in above.
  return s;
}

Status App::DeleteOperatingStation(std::int64_t id) {
  if (!operating) return dbMissing();
  // The id alone picks the station, so no profile is looked up and only the operating service has
  // to exist.
  return operating->DeleteStation(id);
}

Result<operating::Antenna> App::SaveOperatingAntenna(operating::Antenna a) {
  if (!operating) return dbMissing();
  if (auto saved = operating->SaveAntenna(a); !saved) return std::unexpected(saved.error());
  return a;
}

Status App::DeleteOperatingAntenna(std::int64_t id) {
  if (!operating) return dbMissing();
  return operating->DeleteAntenna(id);
}

Result<operating::BandDefault> App::OperatingDefaultForBand(const std::string& band) {
  if (!operating || !profiles) return dbMissing();
  auto id = activeProfileID();
  if (!id) return std::unexpected(id.error());
  auto found = operating->BandDefault(*id, band);
  // Only a failed lookup is an error; a lookup that succeeds but finds nothing goes on to the next
  // step.
  if (!found) return std::unexpected(found.error());
  // A band without a default is an ordinary answer: the empty record.
  return found->value_or(operating::BandDefault{});
}

}  // namespace karvex::app
