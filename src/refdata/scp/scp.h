// The super-check-partial list "MASTER.SCP": known callsigns of active
// stations. While a callsign is typed, the entry strip shows the known
// calls that contain the text (partial matches) and those one character
// away from it (the "N+1" column), to spot a miscopied call. The
// downloaded bytes are cached unchanged in the data folder.
//
// Thread rules: every operation may be called from any thread. The list is
// never changed in place: a download builds a new one and swaps it in under
// mu_; a lookup takes a shared reference to the current list and scans it
// without the lock, so lookups run in parallel and a swap never disturbs one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace karvex::scp {

using Time = std::chrono::sys_time<std::chrono::microseconds>;

inline constexpr std::string_view kFileName = "MASTER.SCP";
inline constexpr std::string_view kDefaultURL = "https://www.supercheckpartial.com/MASTER.SCP";
inline constexpr std::size_t kMaxBody = 32u << 20;

// Result: both lists absent (JSON null) for a text under 2 characters.
struct Result {
  std::optional<std::vector<std::string>> Partial;
  std::optional<std::vector<std::string>> NPlus1;
};
void to_json(nlohmann::ordered_json& j, const Result& r);

struct Options {
  std::string url{kDefaultURL};
  std::string caFile;  // tests: a CA bundle in place of the system's
  std::chrono::seconds timeout{60};
  std::function<Time()> now;  // empty: the system clock
  std::function<void(const std::string&)> log;  // a failed cache write
};

// keptCallsign: 3 to 12 characters of A-Z, 0-9 and "/", with a letter and a digit.
bool keptCallsign(std::string_view call);
// editDistanceOne: the texts differ by exactly one substitution, insertion or deletion.
bool editDistanceOne(std::string_view a, std::string_view b);

class Manager {
 public:
  Manager(std::string dir, Options options = {});

  std::string Path() const;
  // loadCache installs the cache file when it reads and takes its
  // modification time as the list's time, also when nothing was kept.
  void loadCache();
  // Download fetches, caches and installs the list; the number of calls.
  // Errors: "scp: request failed: <cause>", "scp: http <status>", "scp:
  // read: <cause>", "scp: file parsed to 0 callsigns"; the held list and
  // its time are then unchanged.
  karvex::Result<std::int64_t> Download(std::stop_token stop = {});
  // parse installs the calls kept from the bytes and gives their number; 0
  // (and the held list kept) when none was kept.
  std::int64_t parse(std::string_view bytes);
  // Lookup: partial and N+1 matches of the typed text, at most `limit` of
  // each (0 or less: 50).
  Result Lookup(std::string_view text, int limit) const;
  std::int64_t Count() const;
  Time Updated() const;

 private:
  using List = std::vector<std::string>;
  Time now() const;

  const std::string dir_;
  const Options options_;
  mutable std::shared_mutex mu_;
  std::shared_ptr<const List> calls_ = std::make_shared<const List>();
  Time updated_{};
};


}  // namespace karvex::scp
