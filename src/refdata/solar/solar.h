// Solar conditions: the space weather of the moment (solar flux, sunspot
// number, A and K indices, geomagnetic field, ...) read from a public XML
// feed when the program starts and then every hour. The page's header shows
// them, and every contact added through the logbook's add operation is
// stamped with the indices while they are valid.
//
// Thread rules: every operation may be called from any thread. The poller,
// Refresh and page-started refreshes may fetch at the same time; each takes
// the write lock only to store its result (the last to finish wins). The
// change callback runs on the refreshing thread with no lock held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "logbook/qso/qso.h"

namespace karvex::solar {

using Time = qso::Time;

inline constexpr std::string_view kDefaultURL = "https://www.hamqsl.com/solarxml.php";
inline constexpr std::size_t kMaxBody = 1u << 20;

// Data: every value as the feed gives it, trimmed.
struct Data {
  std::string SFI, SSN, AIndex, KIndex, XRay, GeomagField, Aurora, MUF, Updated, Source;
  bool OK = false;
  std::string Error;
  Time FetchedAt{};
};
void to_json(nlohmann::ordered_json& j, const Data& d);

struct FetchOptions {
  std::string url{kDefaultURL};
  std::string caFile;  // tests: a CA bundle in place of the system's
  std::chrono::seconds timeout{20};
  std::function<Time()> now;  // empty: the system clock
};

// Fetch reads the feed. Errors: "solar: request failed: <cause>", "solar:
// read: <cause>", "solar: http <status>", "solar: parse: <cause>".
karvex::Result<Data> Fetch(std::stop_token stop, const FetchOptions& options);
// parseSolar reads the feed document; OK set, FetchedAt `now`.
karvex::Result<Data> parseSolar(std::string_view xml, Time now);

// Stamp gives a contact being added the solar values it has not got:
// sfi, a_index and k_index where they read as numbers, and the sunspot
// number under the extras key "APP_KARVEX_SSN"; nothing unless d.OK.
void Stamp(qso::QSO& q, const Data& d);

class Manager {
 public:
  using OnChange = std::function<void()>;
  explicit Manager(FetchOptions options = {}, OnChange onChange = {},
                   std::chrono::milliseconds period = std::chrono::hours(1));
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Start begins the poller: a refresh at once, then one every period until Stop.
  void Start();
  // Stop ends the poller and waits for it; only the first call acts.
  void Stop();
  Data Get() const;
  // Refresh fetches once on the caller's thread; a failure keeps the values
  // with OK false and the error text. The change callback follows either way.
  void Refresh(std::stop_token stop = {});

 private:
  void poll(std::stop_token stop);

  const FetchOptions options_;
  const OnChange onChange_;
  const std::chrono::milliseconds period_;
  mutable std::shared_mutex mu_;
  Data data_;
  std::once_flag stopOnce_;
  std::mutex waitMu_;
  std::condition_variable_any wake_;
  std::jthread poller_;
};

}  // namespace karvex::solar
