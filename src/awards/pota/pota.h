// Parks on the Air: which park each activator on the air is at now (the
// activator cache the cluster tags spots from), and the user's hunter log,
// downloaded page by page with the user's access token.
#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "logbook/qso/qso.h"

namespace karvex::pota {

using Logf = std::function<void(const std::string& line)>;

// The service's public addresses; both are settings so tests and mirrors
// can point elsewhere.
inline constexpr std::string_view kDefaultAPIBase = "https://api.pota.app";
inline constexpr std::string_view kDefaultWebHost = "pota.app";

// Where the service is and how to trust it.
struct Endpoint {
  std::string apiBase{kDefaultAPIBase};  // scheme, host and port, no path
  std::string webHost{kDefaultWebHost};  // named in the token messages
  std::string caFile;                    // a test CA in place of the system's
};

// Info is the park one activator is on.
struct Info {
  std::string Reference;
  std::string ParkName;
  std::string LocationDesc;
};

// baseCall reduces a callsign to the part that names the station: trimmed,
// upper-cased and, across "/", the longest part (the first of equal ones),
// so a portable prefix or suffix does not separate a station from itself.
std::string baseCall(std::string_view call);

// Cache answers which park a station is activating now. It starts empty;
// Run, called by the periodic refresh task, replaces the map whole on each
// successful answer of the service and keeps the old one on any failure.
class Cache {
 public:
  explicit Cache(std::function<Endpoint()> endpoint, Logf logf = {});

  // Run makes one refresh of the activator list. The task that calls it
  // never overlaps two calls.
  void Run(std::stop_token stop);
  std::pair<Info, bool> Lookup(std::string_view call) const;

 private:
  using Map = std::unordered_map<std::string, Info>;
  void log(const std::string& line) const;

  mutable std::shared_mutex mu_;
  std::shared_ptr<const Map> byCall_;  // published maps are never changed
  std::function<Endpoint()> endpoint_;
  Logf logf_;
};

// HunterQSO is one contact of the user's hunter log.
struct HunterQSO {
  std::string Worked;     // the activator, upper case
  std::string Hunter;     // the user's call as the activator logged it
  qso::Time Date = qso::kZeroTime;  // zero when the service's time is unreadable
  std::string Band;       // lower case
  std::string Mode;       // upper case
  std::string Reference;  // the park, upper case
};

// parseHunterTime reads the service's "qsoDateTime" in any of the forms it
// has been seen to send; an offset is converted to UTC and any other text
// gives the zero instant.
qso::Time parseHunterTime(std::string_view text);

inline constexpr int kHunterPageSize = 100;
inline constexpr int kHunterMaxPages = 5000;

// FetchHunterLog downloads the whole hunter log. Any failure on any page
// discards what earlier pages gave. `progress` gets one line per page.
Result<std::vector<HunterQSO>> FetchHunterLog(std::stop_token stop, std::string_view token, const Endpoint& at,
                                              const Logf& progress = {});

}  // namespace karvex::pota
