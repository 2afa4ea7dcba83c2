// Saved nets for net control: each net with its name, the defaults every
// check-in's contact receives (RST sent and received, comment) and the
// roster of stations that usually check in, with their details kept for the
// next time the net runs. All nets of a data folder live in one file,
// "nets.json".
//
// Thread rules: every Store operation may be called from any thread; one
// lock guards the list and the file and is held for the whole operation,
// the file write included, so writes never interleave and each file written
// holds a complete list. Callers that hold a lock of their own (the open
// net's) may take the store's inside it, never the other way round.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace karvex::netctl {

// Station is one roster entry. Numbers of 0 and empty texts mean "none".
struct Station {
  std::string Callsign;  // upper case, no surrounding white space
  std::string Name;
  std::string QTH;
  std::string Country;  // DXCC entity name
  std::int64_t DXCC = 0;
  std::int64_t ITU = 0;
  std::int64_t CQ = 0;
  std::string Grid;
  std::string Address;
  std::string State;
  std::string Cnty;
  std::string Cont;
  double Lat = 0;
  double Lon = 0;
  std::string Email;
  // Kept for the page; the core never reads them.
  std::string Groups;
  std::string SIG;
  std::string SIGInfo;

  bool operator==(const Station&) const = default;
};

// Net is one saved net.
struct Net {
  std::string ID;  // made at creation, never changed
  std::string Name;
  std::string DefaultRSTSent;
  std::string DefaultRSTRcvd;
  std::string DefaultComment;
  std::vector<Station> Stations;  // in the order they were first added

  bool operator==(const Net&) const = default;
};

// The file's and the page's form: "callsign" of a station and "id" and
// "name" of a net are always written, every other key only when it is not
// empty (empty text, 0, an empty roster). Zones are "cq" and "itu".
void to_json(nlohmann::json& j, const Station& s);
void to_json(nlohmann::ordered_json& j, const Station& s);
void to_json(nlohmann::json& j, const Net& n);
void to_json(nlohmann::ordered_json& j, const Net& n);
// Missing keys leave the field empty, unknown keys are ignored; a key of
// the wrong type throws nlohmann's type_error.
void from_json(const nlohmann::json& j, Station& s);
void from_json(const nlohmann::json& j, Net& n);

// newID: a Unix time in nanoseconds in base 36 (0-9, a-z), 12 characters
// for present-day times.
std::string newID(std::int64_t unixNanos);

// Log receives the store's own notices (a damaged file set aside).
using Log = std::function<void(const std::string& line)>;

class Store {
 public:
  // Open reads the file. A missing or empty file and "null" give an empty
  // store; any other read failure is the error. Text that is not a list of
  // nets also gives an empty store, without error: that file is renamed
  // aside ("<path>.damaged-<UTC time>", with a log line) before the first
  // write replaces it, so the nets in it can still be recovered by hand.
  static Result<std::unique_ptr<Store>> Open(const std::string& path, Log log = {});

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Every changing operation changes the list in memory first and writes
  // the file last; a failed write keeps the change in memory and returns
  // the file system's error, and the next successful write stores it.

  // List: copies of all nets, ordered by their lower-cased names.
  std::vector<Net> List() const;
  // Create: "net name required", "a net named \"…\" already exists" (names
  // compared without regard to case); a new net has RST "59"/"59". The net
  // comes back with the write's outcome.
  std::pair<Net, Status> Create(std::string_view name);
  // Rename: "net name required" (before the id is looked at), "net not
  // found". Another net of the same name is allowed.
  Status Rename(std::string_view id, std::string_view name);
  // SetDefaults stores the three values exactly as given. "net not found".
  Status SetDefaults(std::string_view id, const std::string& rstSent, const std::string& rstRcvd,
                     const std::string& comment);
  Status Delete(std::string_view id);
  // Get: a copy of the net with exactly that id, and whether there is one.
  std::pair<Net, bool> Get(std::string_view id) const;
  // Roster: the net's stations ordered by callsign. "net not found".
  Result<std::vector<Station>> Roster(std::string_view id) const;
  // RosterUpsert stores the station with its call trimmed and upper-cased:
  // the entry of the same call (any case) is replaced whole, in place, else
  // the station is appended. "callsign required", "net not found".
  Status RosterUpsert(std::string_view id, Station s);
  // RosterRemove removes the station of that call (any case); a call not in
  // the roster writes nothing. "net not found".
  Status RosterRemove(std::string_view id, std::string_view callsign);

 private:
  Store(std::string path, Log log);
  Net* find(std::string_view id);
  const Net* find(std::string_view id) const;
  Status save();

  mutable std::mutex mu_;
  const std::string path_;
  const Log log_;
  std::vector<Net> nets_;
  // The file on disk did not parse; it goes aside before it is replaced.
  bool damaged_ = false;
  std::int64_t lastIDNanos_ = 0;
};

}  // namespace karvex::netctl
