// The usage heartbeat's switch and its one run per program start.
#include "core/telemetry/service.h"

#include "base/text.h"
#include "core/telemetry/telemetry.h"

#ifndef KARVEX_TELEMETRY_ENDPOINT
#define KARVEX_TELEMETRY_ENDPOINT ""
#endif
#ifndef KARVEX_TELEMETRY_PROJECT_KEY
#define KARVEX_TELEMETRY_PROJECT_KEY ""
#endif

namespace karvex::telemetry {

Service::Service(Deps deps) : deps_(std::move(deps)) {}

// The store is asked for at each call and not kept, so a service built before the store exists
// finds it later.
std::shared_ptr<settings::Store> Service::store() const { return deps_.settings ? deps_.settings() : nullptr; }

bool Service::GetTelemetryEnabled() {
  std::shared_ptr<settings::Store> s = store();
  if (!s) return true;
  // A failed read is treated like a missing value, which Enabled takes as on.
  auto v = s->GetGlobal(kEnabledKey);
  return Enabled(v ? *v : std::string());
}

Status Service::SetTelemetryEnabled(bool on) {
  std::shared_ptr<settings::Store> s = store();
  if (!s) return Fail("db not initialized");
  return s->SetGlobal(kEnabledKey, on ? "1" : "0");
}

void Service::SendHeartbeat(std::stop_token stop) {
  std::shared_ptr<settings::Store> s = store();
  if (!s) return;
  Heartbeat h;
  // Two keys are diverted to the shipped configuration; the rest, such as the switch and the last
  // accepted day, are read from the store. The lambda holds the shared pointer, so the store stays
  // alive for the whole run.
  h.globals.get = [this, s](std::string_view key) -> Result<std::string> {
    // The service's address and key come from whoever ships the program.
    auto shipped = [this](std::string_view k, std::string_view builtDefault) {
      return deps_.programSetting ? deps_.programSetting(k, builtDefault) : Trimmed(builtDefault);
    };
    if (key == kEndpointKey) return shipped(key, KARVEX_TELEMETRY_ENDPOINT);
    if (key == kProjectKeyKey) return shipped(key, KARVEX_TELEMETRY_PROJECT_KEY);
    return s->GetGlobal(key);
  };
  // Writes have no such diversion: the install id and the accepted day go straight to the store.
  h.globals.set = [s](std::string_view key, std::string_view value) { return s->SetGlobal(key, value); };
  h.version = deps_.version;
  h.caFile = deps_.caFile ? deps_.caFile() : std::filesystem::path();
  h.cancel = stop;
  h.log = [this](const std::string& line) {
    if (deps_.log) deps_.log(line);
  };
  Send(h);
}

// The table's entries hold a plain pointer to this service, so it must outlive their use.
// SendHeartbeat is not registered here, so these entries cannot start a run.
void Service::RegisterOperations(bridge::OperationTable& table) {
  table.Add("GetTelemetryEnabled", [this] { return GetTelemetryEnabled(); });
  table.Add("SetTelemetryEnabled", [this](bool on) { return SetTelemetryEnabled(on); });
}

}  // namespace karvex::telemetry
