// The daily usage heartbeat: at most one "app_opened" event per UTC day,
// sent to the analytics capture service once its address and project key
// are configured. The event names the installation by a random identifier
// only: no callsign and no contact data ever leave the program this way.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"

namespace karvex::telemetry {

// The global settings of the heartbeat.
inline constexpr std::string_view kEnabledKey = "telemetry.enabled";
inline constexpr std::string_view kInstallIDKey = "telemetry.install_id";
inline constexpr std::string_view kLastSentKey = "telemetry.last_sent";
// Where events go and the project key the service issued; both empty until
// whoever ships the program sets them, and nothing is sent before that.
inline constexpr std::string_view kEndpointKey = "telemetry.endpoint";
inline constexpr std::string_view kProjectKeyKey = "telemetry.project_key";

// Enabled reads the switch: off only for "0" (spaces around allowed); a
// missing value is on.
bool Enabled(std::string_view stored);

// KeyUsable: a project key that was filled in (not blank, and not the
// "REPLACE…" placeholder of an unfilled configuration).
bool KeyUsable(std::string_view key);

// RandomUUID gives a random version-4 identifier in its 36-character text
// form; "ts-<unix nanoseconds>" when the random source fails.
std::string RandomUUID();

// EventBody is the JSON text of the event, members in sorted order.
std::string EventBody(std::string_view apiKey, std::string_view installID, std::string_view version,
                      std::chrono::system_clock::time_point now);

// CaptureURL: the endpoint's base address with the path "/capture/".
std::string CaptureURL(std::string_view endpoint);

// Globals reads and writes the global settings.
struct Globals {
  std::function<Result<std::string>(std::string_view key)> get;
  std::function<Status(std::string_view key, std::string_view value)> set;
};

// InstallID gives the stored identifier, making and storing one when there
// is none (a failed store is ignored: another one is made next time).
std::string InstallID(const Globals& g);

struct Heartbeat {
  Globals globals;
  std::string version;
  std::filesystem::path caFile;  // tests: the trusted CA in place of the system's
  std::stop_token cancel;         // ends a request under way (the program closes)
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  std::function<void(const std::string& line)> log;
};

// Send runs the heartbeat once: nothing when switched off, unconfigured or
// already accepted today (UTC); otherwise one POST, and today noted only
// when the service accepted it (2xx).
void Send(const Heartbeat& h);

}  // namespace karvex::telemetry
