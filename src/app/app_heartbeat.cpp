// The usage heartbeat's switch and its one run per program start.
#include "app/app.h"
#include "app/app_ops.h"
#include "app/version.h"
#include "applog/applog.h"
#include "telemetry/telemetry.h"

#ifndef KARVEX_TELEMETRY_ENDPOINT
#define KARVEX_TELEMETRY_ENDPOINT ""
#endif
#ifndef KARVEX_TELEMETRY_PROJECT_KEY
#define KARVEX_TELEMETRY_PROJECT_KEY ""
#endif

namespace karvex::app {

bool App::GetTelemetryEnabled() {
  // The local copy of the pointer keeps the store alive until the call returns, even if the member
  // is replaced meanwhile.
  std::shared_ptr<settings::Store> store = settings;
  // With no store open the answer is true, while SetTelemetryEnabled fails in the same state.
  if (!store) return true;
  auto v = store->GetGlobal(telemetry::kEnabledKey);
  // A value that could not be read is passed on as an empty string, so telemetry::Enabled alone
  // decides what that means.
  return telemetry::Enabled(v ? *v : std::string());
}

Status App::SetTelemetryEnabled(bool on) {
  std::shared_ptr<settings::Store> store = settings;
  if (!store) return Fail("db not initialized");
  return store->SetGlobal(telemetry::kEnabledKey, on ? "1" : "0");
}

void App::sendTelemetryHeartbeat(std::stop_token stop) {
  std::shared_ptr<settings::Store> store = settings;
  if (!store) return;
  telemetry::Heartbeat h;
  // The callbacks hold their own reference to the store, but this one also uses the App, which
  // must outlive the Send below.
  h.globals.get = [this, store](std::string_view key) -> Result<std::string> {
    // The service's address and key come from whoever ships the program.
    if (key == telemetry::kEndpointKey) return programSetting(key, KARVEX_TELEMETRY_ENDPOINT);
    if (key == telemetry::kProjectKeyKey) return programSetting(key, KARVEX_TELEMETRY_PROJECT_KEY);
    return store->GetGlobal(key);
  };
  // Only reads of the two service keys are diverted; a write goes to the store whatever its key.
  h.globals.set = [store](std::string_view key, std::string_view value) { return store->SetGlobal(key, value); };
  h.version = std::string(kVersion);
  h.caFile = httpCaFile;
  h.cancel = stop;
  h.log = [](const std::string& line) { applog::Print(line); };
  telemetry::Send(h);
}

void registerHeartbeatOperations(App& app, bridge::OperationTable& table) {
  table.Add("GetTelemetryEnabled", [&app] { return app.GetTelemetryEnabled(); });
  table.Add("SetTelemetryEnabled", [&app](bool on) { return app.SetTelemetryEnabled(on); });
}

}  // namespace karvex::app
