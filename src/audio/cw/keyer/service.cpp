/*
 * Joins the keyer Manager, the stored keyer settings and the page's operation table. Start has to
 * run before the operations that drive the keyer: until then the Manager pointer is null, and
 * need() turns that into an error its callers pass on. Connecting reads the settings afresh from
 * the store, so a save reaches a WinKeyer by way of the store, while the serial engine is also
 * handed the new values directly. Operations work on their own shared_ptr, which keeps the Manager
 * alive for the length of the call.
 */
#include "audio/cw/keyer/service.h"

namespace karvex::keyer {

Service::Service(Deps deps) : deps_(std::move(deps)) {}

std::shared_ptr<settings::Store> Service::store() const { return deps_.settings ? deps_.settings() : nullptr; }

void Service::log(const std::string& line) const {
  if (deps_.log) deps_.log(line);
}

void Service::Start() {
  // The two callbacks hold a copy of emit and not `this`, so a report from the Manager touches no
  // member of the Service.
  auto emit = deps_.emit;
  manager_.store(std::make_shared<winkeyer::Manager>(
      [emit](const winkeyer::Status& s) {
        if (emit) emit("winkeyer:status", nlohmann::json(s));
      },
      [emit](const std::string& echoed) {
        if (emit) emit("winkeyer:echo", nlohmann::json(echoed));
      },
      deps_.openLine, deps_.keyerClock));
}

void Service::Disconnect() {
  if (auto m = manager()) m->Disconnect();
}

Result<std::shared_ptr<winkeyer::Manager>> Service::need() const {
  auto m = manager();
  if (!m) return Fail("winkeyer not initialized");
  return m;
}

Result<std::vector<std::string>> Service::ListSerialPorts() { return winkeyer::ListPorts(); }

Result<WinkeyerSettings> Service::GetWinkeyerSettings() { return ReadSettings(store().get()); }

Status Service::SaveWinkeyerSettings(const WinkeyerSettings& s) {
  // Storing comes first: if a write fails, the running keyer is not handed the new settings.
  if (auto st = WriteSettings(store().get(), s); !st) return st;
  if (auto m = manager(); m && s.Engine == "serial") {
    // A copy, because Type has to be filled in here; the settings record leaves it to be derived
    // from Engine.
    winkeyer::Config c = s.Config;
    c.Type = "serial";
    m->ApplySerialConfig(c);
  }
  return {};
}

void Service::SetWinkeyerTrace(bool on) {
  winkeyer::SetTrace(on);
  // Only switching on leaves a line in the log; switching off is silent.
  if (on) log("winkeyer: protocol trace ON — every byte to and from the keyer is logged");
}

bool Service::WinkeyerTraceEnabled() { return winkeyer::TraceEnabled(); }

Status Service::WinkeyerConnect() {
  auto m = need();
  if (!m) return std::unexpected(m.error());
  auto s = GetWinkeyerSettings();
  if (!s) return std::unexpected(s.error());
  winkeyer::Config c = s->Config;
  // Any engine but "serial" gives the empty type, so "icom" takes the same path here as
  // "winkeyer".
  c.Type = s->Engine == "serial" ? "serial" : "";
  return (*m)->Connect(c);
}

void Service::WinkeyerDisconnect() { Disconnect(); }

Status Service::WinkeyerSend(const std::string& text) {
  auto m = need();
  if (!m) return std::unexpected(m.error());
  return (*m)->Send(text);
}

Status Service::WinkeyerStop() {
  auto m = need();
  if (!m) return std::unexpected(m.error());
  return (*m)->Stop();
}

Status Service::WinkeyerBackspace() {
  auto m = need();
  if (!m) return std::unexpected(m.error());
  return (*m)->Backspace();
}

Status Service::WinkeyerSetSpeed(std::int64_t wpm) {
  auto m = need();
  if (!m) return std::unexpected(m.error());
  return (*m)->SetSpeed(wpm);
}

winkeyer::Status Service::GetWinkeyerStatus() {
  auto m = manager();
  return m ? m->Snapshot() : winkeyer::Status{};
}

// The entries capture `this`, so the table must not be called once the Service is gone.
// Absent::Refused makes a call without its argument an error, where a default value would
// otherwise be stored or sent.
void Service::RegisterOperations(bridge::OperationTable& table) {
  table.Add("ListSerialPorts", [this] { return ListSerialPorts(); });
  table.Add("GetWinkeyerSettings", [this] { return GetWinkeyerSettings(); });
  table.Add("SaveWinkeyerSettings", [this](WinkeyerSettings s) { return SaveWinkeyerSettings(s); },
            bridge::Absent::Refused);
  table.Add(
      "SetWinkeyerTrace", [this](bool on) { SetWinkeyerTrace(on); }, bridge::Absent::Refused);
  table.Add("WinkeyerTraceEnabled", [this] { return WinkeyerTraceEnabled(); });
  table.Add("WinkeyerConnect", [this] { return WinkeyerConnect(); });
  table.Add("WinkeyerDisconnect", [this] { WinkeyerDisconnect(); });
  table.Add(
      "WinkeyerSend", [this](std::string text) { return WinkeyerSend(text); }, bridge::Absent::Refused);
  table.Add("WinkeyerStop", [this] { return WinkeyerStop(); });
  table.Add("WinkeyerBackspace", [this] { return WinkeyerBackspace(); });
  table.Add(
      "WinkeyerSetSpeed", [this](std::int64_t wpm) { return WinkeyerSetSpeed(wpm); }, bridge::Absent::Refused);
  table.Add("GetWinkeyerStatus", [this] { return GetWinkeyerStatus(); });
}

}  // namespace karvex::keyer
