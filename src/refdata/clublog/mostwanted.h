// MostWanted keeps Club Log's ranking of DXCC entities by how much they are
// wanted, optionally tailored to one callsign (the entities that station
// still needs come first), as a table from DXCC number to rank (1 = most
// wanted). It is cached in "clublog_mostwanted.json" in the data folder.
//
// Thread rules: every operation may be called from any thread. The table,
// its callsign and its fetch time are replaced together under mu_; the HTTP
// exchange and the file writes happen outside the lock, so readers never
// wait for a download.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"
#include "refdata/clublog/clublog.h"

namespace karvex::clublog {

inline constexpr std::string_view kMostWantedFileName = "clublog_mostwanted.json";
// The address of the list at Club Log's web server.
inline constexpr std::string_view kMostWantedDefaultURL = "https://clublog.org/mostwanted.php";
// The answer is a small JSON object; anything longer is not a ranking.
inline constexpr std::size_t kMostWantedMaxBody = 1u << 20;

struct MostWantedInfo {
  std::string callsign;
  std::string date;  // YYYY-MM-DD of the fetch, empty when none
  std::int64_t count = 0;
};

struct MostWantedOptions {
  // The list's address without a query ("https://host/mostwanted.php").
  std::string url{kMostWantedDefaultURL};
  // A CA bundle to trust instead of the system's (tests); empty: the system's.
  std::string caFile;
  std::chrono::seconds timeout{30};
  // The clock; empty: the system clock.
  std::function<Time()> now;
  // Where a failed cache write is reported; may be empty.
  std::function<void(const std::string&)> log;
};

class MostWanted {
 public:
  MostWanted(std::string dir, MostWantedOptions options = {});

  std::string Path() const;
  // Rank: the entity's rank, 0 below 1 or when not in the table.
  std::int64_t Rank(std::int64_t dxcc) const;
  std::unordered_map<std::int64_t, std::int64_t> Ranks() const;
  MostWantedInfo Info() const;
  bool Loaded() const;

  // LoadFromDisk installs the cache file (even one without an entry).
  // Errors: the read's (a missing file is NotFound), the parse's.
  Status LoadFromDisk();
  // NeedsRefresh: the table is empty, or it was fetched for another
  // callsign (compared without regard to case), or more than maxAge ago.
  bool NeedsRefresh(std::string_view callsign, std::chrono::system_clock::duration maxAge) const;
  // Download fetches the ranking for the callsign (the general one when
  // empty), caches and installs it. Errors: "download: <cause>",
  // "clublog mostwanted HTTP <status>", "clublog mostwanted parse: <cause>",
  // "clublog mostwanted: empty/invalid response"; the table is then
  // unchanged. A failed cache write is logged and the list still installed.
  Status Download(std::stop_token stop, std::string_view callsign);

 private:
  Time now() const;
  void install(std::unordered_map<std::int64_t, std::int64_t> ranks, std::string call, Time fetched);

  const std::string dir_;
  const MostWantedOptions options_;
  mutable std::shared_mutex mu_;
  std::unordered_map<std::int64_t, std::int64_t> ranks_;
  std::string call_;
  Time fetched_{};
};

}  // namespace karvex::clublog
