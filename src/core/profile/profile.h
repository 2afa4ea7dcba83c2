// Station profiles: one operating configuration of the user each (home
// station, portable, a summit, a contest call), kept as rows of table
// station_profiles in the settings database. Exactly one row is active; the
// settings the program reads are those of the active profile, and every
// contact logged carries its own-station fields.
//
// Repo is the only code that reads or writes station_profiles. Every
// operation returns the database's error unchanged, except the refusals
// "profile name required" and "cannot delete the last remaining profile".
// A read of one row that finds none gives the database layer's no-rows error
// ("sql: no rows in result set", kind NoRows).
//
// Thread rules: a Repo holds only the shared database handle and may be used
// from any thread. Activation and deletion run in one transaction each, so the
// table never shows two active profiles.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/db/db.h"

namespace karvex::profile {

// Time is an instant in UTC; kZeroTime (year 1) is a time not set or not
// readable.
using Time = std::chrono::sys_time<std::chrono::microseconds>;
inline constexpr Time kZeroTime{std::chrono::sys_days{std::chrono::year{1} / 1 / 1}};

// ProfileDB is a profile's logbook connection. Only Backend "mysql" selects a
// MySQL server; any other value selects SQLite, with Path naming a dedicated
// file or, when blank, the default logbook. An empty Backend means the profile
// has no connection of its own.
struct ProfileDB {
  std::string backend;
  std::string host;
  int port = 0;
  std::string user;
  std::string password;
  std::string database;
  std::string path;

  bool operator==(const ProfileDB&) const = default;
};

// Profile is one row of station_profiles.
struct Profile {
  std::int64_t id = 0;
  std::string name;
  std::string callsign;
  std::string operator_call;  // the operator's callsign ("operator")
  std::string op_name;
  std::string owner_callsign;
  std::string my_grid;
  std::string my_country;
  std::string my_state;
  std::string my_county;  // "my_cnty"
  std::string my_street;
  std::string my_city;
  std::string my_postal_code;
  std::string my_sota_ref;
  std::string my_pota_ref;
  std::string my_rig;
  std::string my_antenna;
  std::optional<int> my_dxcc;
  std::optional<int> my_cq_zone;   // "my_cqz"
  std::optional<int> my_itu_zone;  // "my_ituz"
  std::optional<double> my_lat;
  std::optional<double> my_lon;
  std::optional<double> tx_power;  // "tx_pwr", watts
  bool is_active = false;
  int sort_order = 0;
  ProfileDB db;
  Time created_at = kZeroTime;
  Time updated_at = kZeroTime;
};

// ---- Own-station fields. --------------------------------------------------------
// The forms every contact carries the station in, whatever was typed: a
// callsign trimmed and in upper case (" k1aaa " is "K1AAA"), a locator
// trimmed and in its usual case, field letters upper and subsquare letters
// lower ("fn42AB" is "FN42ab", "jo22ab12cd" is "JO22ab12cd"). A text that is
// not shaped like a locator is only trimmed, as no case of it is the right one.
std::string NormalizeCallsign(std::string_view call);
std::string NormalizeLocator(std::string_view grid);
// NormalizeStation puts the callsign, operator, owner callsign and locator of
// a profile in those forms.
void NormalizeStation(Profile& p);

// ---- The logbook server password at rest. ----------------------------------
// The one place that decides how the password of a connection is kept in
// db_config: every write seals it under the user's at-rest key (package
// sealed), every read opens it, so a change of the protection touches
// nothing else. A failed seal fails the write: the password is never stored
// in the clear. OpenPassword still reads a value that an older version
// stored in the clear.
Result<std::string> SealPassword(std::string_view clear);
Result<std::string> OpenPassword(std::string_view stored);

// EncodeDBConfig gives the db_config document of a connection: a JSON object
// with "backend", "host", "port", "user", "password" (sealed), "database" and,
// when not empty, "path", in that order.
Result<std::string> EncodeDBConfig(const ProfileDB& conn);
// DecodeDBConfig reads a db_config document back, password opened. An empty
// text or a document that does not parse gives an empty connection: a
// damaged document must not stop the profile from loading. A password that
// cannot be opened (sealed under another user's key) reads as empty, the
// rest of the connection as stored.
ProfileDB DecodeDBConfig(std::string_view text);

// ---- Page form. ----------------------------------------------------------------
// The page receives and sends profiles under the column names, the connection
// under "db", times as RFC 3339 text in UTC; an absent optional number is
// left out. The connection's password never travels in a profile: the page
// gets it only to fill the masked field of the logbook settings.
void to_json(nlohmann::json& j, const ProfileDB& d);
void from_json(const nlohmann::json& j, ProfileDB& d);
void to_json(nlohmann::json& j, const Profile& p);
// Members that are missing or null keep their empty value; a member of the
// wrong type throws nlohmann's exception (the page bridge turns it into an
// error text).
void from_json(const nlohmann::json& j, Profile& p);

// FormatRFC3339 gives the page form of an instant ("2024-05-01T13:07:09.25Z",
// the fraction cut after its last non-zero digit).
std::string FormatRFC3339(Time t);
// ParseStoredTime reads a time in NowISO's form ("2024-05-01T13:07:09.250Z",
// any fraction); anything else gives kZeroTime.
Time ParseStoredTime(std::string_view text);

// ---- Store. -------------------------------------------------------------------

class Repo {
 public:
  explicit Repo(std::shared_ptr<db::DB> db);

  // List: every profile, the active one first, then by sort_order, then by id.
  Result<std::vector<Profile>> List();
  Result<Profile> Get(std::int64_t id);
  // Active: the row marked active; the no-rows error when none is.
  Result<Profile> Active();
  // Save inserts a profile with id 0 (writing the new id and both times into
  // it) or updates the row with its id (an id without a row is no error).
  // The station fields are stored normalised (NormalizeStation), and `p`
  // carries them so.
  // An update leaves is_active, db_config and created_at alone. Error:
  // "profile name required" for an empty name, before anything is written.
  Status Save(Profile& p);
  // SetDB stores a profile's logbook connection.
  Status SetDB(std::int64_t id, const ProfileDB& conn);
  // SetActive makes the profile the only active one; an id without a row
  // gives the no-rows error and the previous profile stays active.
  Status SetActive(std::int64_t id);
  // Delete removes a profile. Its operating tree goes with it; its QSL card
  // templates lose their profile; its settings stay. When it was the active
  // one, the first remaining profile by sort_order and id becomes active.
  // Errors: "cannot delete the last remaining profile"; the no-rows error for
  // an id without a row.
  Status Delete(std::int64_t id);
  // Duplicate saves a copy of a profile under a new name, not active and
  // with sort_order 0, carrying the source's connection when it names a
  // backend; it gives the copy. The settings, operating tree and templates
  // are the caller's to copy.
  Result<Profile> Duplicate(std::int64_t source_id, std::string new_name);

  // FirstInOrder: the first row by sort_order and id.
  Result<Profile> FirstInOrder();
  Result<std::int64_t> Count();

 private:
  std::shared_ptr<db::DB> db_;
};

// SettingsReader is what EnsureDefault reads older settings through; the
// settings store is the one implementation.
class SettingsReader {
 public:
  virtual ~SettingsReader() = default;
  // GetMany: one entry per name (the empty text when never written).
  virtual Result<std::map<std::string, std::string>> GetMany(std::span<const std::string> names) = 0;
};

// EnsureDefault makes sure a profile exists and one is active, and gives the
// active one. With rows but none active, the first by sort_order and id is
// made active. With no rows, a profile named "Default" is made active, seeded
// from the six older settings named in `names` (callsign, operator, locator,
// country, SOTA reference, POTA reference, in that order) read at once.
Result<Profile> EnsureDefault(std::shared_ptr<db::DB> db, SettingsReader& reader,
                              std::span<const std::string> names);

}  // namespace karvex::profile
