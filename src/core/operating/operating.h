// The operating tree of each station profile: its radios (stations, with an
// optional transmit power), the antennas on each radio, and the bands each
// antenna serves. Per profile and band at most one antenna is the band's
// default; it and its station give a new contact's MY_ANTENNA, MY_RIG and
// TX_PWR. Display names are the ADIF values.
//
// Repo is the only code that writes tables operating_stations,
// operating_antennas and operating_antenna_bands of the settings database. It
// keeps no cache and no lock: every operation is one statement or one
// transaction on the shared handle, and may run on any thread. Failing
// statements come back wrapped under a short description ("insert station:
// <cause>"), the cause's kind kept.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/db/db.h"

namespace karvex::operating {

struct AntennaBand {
  std::string band;  // ADIF band in lower case ("20m")
  bool is_default = false;

  bool operator==(const AntennaBand&) const = default;
};

struct Antenna {
  std::int64_t id = 0;
  std::int64_t station_id = 0;
  std::string name;
  int sort_order = 0;
  std::vector<AntennaBand> bands;  // in text order of the band name when listed
};

struct Station {
  std::int64_t id = 0;
  std::int64_t profile_id = 0;
  std::string name;
  std::optional<double> tx_pwr;  // watts
  int sort_order = 0;
  std::vector<Antenna> antennas;
};

// BandDefault is what a band's default antenna gives a new contact.
struct BandDefault {
  std::int64_t station_id = 0;
  std::string station_name;
  std::int64_t antenna_id = 0;
  std::string antenna_name;
  std::optional<double> tx_pwr;  // the station's power

  bool operator==(const BandDefault&) const = default;
};

// Page form: the column names; a station's "tx_pwr" and "antennas" are left
// out when absent or empty; an antenna's "bands" is always there (null when
// it has none). Reading: missing or null members keep their empty value; a
// member of the wrong type throws nlohmann's exception.
void to_json(nlohmann::json& j, const AntennaBand& b);
void from_json(const nlohmann::json& j, AntennaBand& b);
void to_json(nlohmann::json& j, const Antenna& a);
void from_json(const nlohmann::json& j, Antenna& a);
void to_json(nlohmann::json& j, const Station& s);
void from_json(const nlohmann::json& j, Station& s);
void to_json(nlohmann::json& j, const BandDefault& d);

// NormaliseBand: the band trimmed of white space and in lower case.
std::string NormaliseBand(std::string_view band);

class Repo {
 public:
  explicit Repo(std::shared_ptr<db::DB> db);

  // ListTree: the profile's stations by sort_order and id, each with its
  // antennas by sort_order and id, each with its bands in text order. At most
  // three queries whatever the tree's size; none after the first when the
  // profile has no station. Errors: "list stations: …", "list antennas: …",
  // "list bands: …".
  Result<std::vector<Station>> ListTree(std::int64_t profile_id);

  // SaveStation inserts a station with id 0 (writing the new id into it) or
  // updates name, power and sort order of the row with its id; the profile
  // of an existing station never changes, an id without a row is no error,
  // and the antennas are ignored. The name is kept as given. Errors:
  // "station name required" (blank name, nothing written), "insert
  // station: …", "update station: …".
  Status SaveStation(Station& s);
  // DeleteStation removes a station with its antennas and their bands.
  Status DeleteStation(std::int64_t id);

  // SaveAntenna inserts or updates an antenna and replaces its bands with the
  // given ones (trimmed and lower-cased, blanks skipped), all in one
  // transaction. A band marked default takes the mark from every other
  // antenna of the same profile. The station of an existing antenna never
  // changes. Errors: "antenna name required", "insert antenna: …", "update
  // antenna: …", "lookup profile id: …", "clear bands: …", "insert band: …"
  // (a band listed twice among them), "clear other defaults: …"; after any of
  // them nothing has changed.
  Status SaveAntenna(Antenna& a);
  // DeleteAntenna removes an antenna with its bands.
  Status DeleteAntenna(std::int64_t id);

  // BandDefault: the default antenna of a band in a profile; std::nullopt
  // (no error) when the band has none or is blank.
  Result<std::optional<operating::BandDefault>> BandDefault(std::int64_t profile_id, std::string_view band);

  // CopyProfile copies a profile's whole tree to another profile, with new
  // ids and the same names, powers, sort orders and default flags, in one
  // transaction. The target is meant to have no tree of its own. Errors:
  // those of ListTree, "copy station: …", "copy antenna: …", "copy band: …".
  Status CopyProfile(std::int64_t from_profile, std::int64_t to_profile);

 private:
  std::shared_ptr<db::DB> db_;
};

}  // namespace karvex::operating
