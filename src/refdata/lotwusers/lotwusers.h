// The LoTW user-activity list: every callsign that uploaded to LoTW with
// the date of its last upload, so the entry strip can tell at once whether
// the station being typed uses LoTW and how recently. The downloaded bytes
// are cached unchanged in "lotw-user-activity.csv" in the data folder.
//
// Thread rules: every operation may be called from any thread. A download
// builds a new table and swaps it in whole under mu_; lookups, counts and
// the time are read under the shared lock. Two downloads may run at once:
// the last to finish wins.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace karvex::lotwusers {

using Time = std::chrono::sys_time<std::chrono::microseconds>;
using Date = std::chrono::sys_days;

inline constexpr std::string_view kFileName = "lotw-user-activity.csv";
inline constexpr std::string_view kDefaultURL = "https://lotw.arrl.org/lotw-user-activity.csv";
// The list holds about a million lines; 64 MiB leaves it room to grow while
// keeping a runaway answer out of memory.
inline constexpr std::size_t kMaxBody = 64u << 20;

// Info is the answer for one callsign.
struct Info {
  bool IsUser = false;
  std::string LastUpload;  // YYYY-MM-DD, empty when not a user
  std::int64_t DaysAgo = -1;
};
void to_json(nlohmann::ordered_json& j, const Info& i);

struct Options {
  std::string url{kDefaultURL};
  std::string caFile;  // tests: a CA bundle in place of the system's
  std::chrono::seconds timeout{90};
  std::function<Time()> now;  // empty: the system clock
  std::function<void(const std::string&)> log;  // a failed cache write
};

class Manager {
 public:
  Manager(std::string dir, Options options = {});

  std::string Path() const;
  // loadCache installs the cache file when it reads, and takes its
  // modification time as the list's time, also when no line was valid.
  void loadCache();
  // Download fetches, caches and installs the list; the number of users.
  // Errors: "lotwusers: request failed: <cause>", "lotwusers: http <status>",
  // "lotwusers: read: <cause>", "lotwusers: feed parsed to 0 callsigns"; the
  // held list and its time are then unchanged.
  Result<std::int64_t> Download(std::stop_token stop = {});
  // parse installs the users found in the bytes and gives their number; 0
  // (and the held list kept) when there is none.
  std::int64_t parse(std::string_view bytes);
  Info Lookup(std::string_view callsign) const;
  std::int64_t Count() const;
  // Updated: the list's time; the zero instant when none was ever obtained.
  Time Updated() const;

 private:
  using Table = std::unordered_map<std::string, Date>;
  Time now() const;

  const std::string dir_;
  const Options options_;
  mutable std::shared_mutex mu_;
  std::shared_ptr<const Table> users_ = std::make_shared<const Table>();
  Time updated_{};
};

// parseDate reads YYYY-MM-DD exactly (four, two and two digits).
std::optional<Date> parseDate(std::string_view text);

}  // namespace karvex::lotwusers
