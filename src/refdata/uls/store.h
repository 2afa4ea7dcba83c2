// The US county table: every licensed US amateur callsign with its state,
// county and the locator of its ZIP code's centre, kept in a SQLite file of
// its own ("uls.db" in the data folder) so that the county of a US station is
// known instantly and offline. The table is built by Import from the FCC's
// weekly licence archive joined to a ZIP-code file by the 5-digit ZIP code
// (see import.h), and replaced whole in one transaction each time: the new
// table is built beside the one in use and takes its place at the commit.
//
// Thread rules: Resolve, Count and UpdatedAt may be called from any thread at
// once, a rebuild running included: until its commit they answer from the
// previous table, after it from the new one, never from a mixture. Close
// waits for a running rebuild. Only the import writes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "core/db/db.h"

namespace karvex::uls {

// Location is what the table knows of one callsign.
struct Location {
  std::string State;   // two-letter state code
  std::string County;  // the county name as the ZIP-code file writes it
  std::string Grid;    // 6-character locator, subsquare in lower case

  // CNTY gives the ADIF county form "ST,County", or empty text when the
  // state or the county is missing.
  std::string CNTY() const;
  bool operator==(const Location&) const = default;
};
void to_json(nlohmann::json& j, const Location& l);

// grid6 gives the 6-character locator of a position, field and square in
// upper case, subsquare in lower case; empty for 0/0 (a ZIP code without a
// known centre) and for positions outside the globe.
std::string grid6(double lat, double lon);

// Progress receives a stage text and a whole percentage.
using Progress = std::function<void(std::string_view stage, int pct)>;

// ZipRow is one ZIP code of the crosswalk.
struct ZipRow {
  std::string state;
  std::string county;
  double lat = 0;
  double lon = 0;
};
// Crosswalk maps ZIP code text to its row; it lives only during an import.
using Crosswalk = std::unordered_map<std::string, ZipRow>;

// Stamp is the time of the last completed import, with the text it was
// stored as (RFC 3339 in the local time of that moment, offset included).
struct Stamp {
  std::chrono::system_clock::time_point at;
  std::string text;
};

// RFC3339Local writes a moment as "2026-12-18T01:02:03+01:00" in the local
// time zone ("Z" where the zone is UTC).
std::string RFC3339Local(std::chrono::system_clock::time_point t);
// ParseRFC3339 reads "YYYY-MM-DDTHH:MM:SS[.frac](Z|±HH:MM)"; nullopt otherwise.
std::optional<std::chrono::system_clock::time_point> ParseRFC3339(std::string_view text);

// Sources: where the downloads come from and where the import logs. The
// hosts are settings (tests point them at a loopback server).
struct Sources {
  std::string geonamesBase = "https://download.geonames.org";  // serves /export/zip/US.zip
  std::string fccBase = "https://data.fcc.gov";                // serves /download/pub/uls/...
  std::string fccSite = "fcc.gov";                             // named in the maintenance text
  std::filesystem::path caFile;                                // trusted CAs in place of the system's (tests)
  std::function<void(const std::string& line)> logf;           // the application log
};

class Store {
 public:
  explicit Store(std::shared_ptr<db::DB> db);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  void Close();
  // Count: rows of the table; 0 on any error.
  std::int64_t Count() const;
  // UpdatedAt: the last completed import; nullopt when there was none or the
  // stored text does not read.
  std::optional<Stamp> UpdatedAt() const;
  // Resolve: the row of the callsign (trimmed, any case). A call missing from
  // the table, a row without a county, or a database error is not found.
  std::optional<Location> Resolve(std::string_view callsign) const;

  // Import downloads both files into `folder` (empty: the system's
  // temporary folder), builds the crosswalk and rebuilds the table. Every
  // failure, a stop request included, leaves the previous table and its time;
  // both working files are removed whatever the outcome.
  Status Import(std::stop_token stop, const std::filesystem::path& folder, const Progress& progress,
                const Sources& sources);

  // Rebuild replaces the table with the licence records of the FCC archive
  // at `fccZip` joined to `zips`, in one transaction, without holding up
  // resolutions. A stop request, like every failure, rolls back and keeps the
  // previous table and its time. `now` stamps the import (tests pin it).
  Status Rebuild(std::stop_token stop, const std::filesystem::path& fccZip, const Crosswalk& zips,
                 const Progress& progress,
                 std::function<std::chrono::system_clock::time_point()> now = std::chrono::system_clock::now);

 private:
  std::shared_ptr<db::DB> db_;
  mutable std::shared_mutex mu_;
};

// Open opens (creating when missing) the county database at `path`.
Result<std::shared_ptr<Store>> Open(const std::filesystem::path& path);

}  // namespace karvex::uls
