// The spot alerts joined to the program: the rule store opened at start-up,
// each live spot tested against the rules, a fired rule shown on the page
// and mailed in the background, the worked set as the rules' skip-worked
// test, and the page operations of the alert dialog.
#include <fmt/format.h>

#include "app/app.h"
#include "app/app_ops.h"
#include "applog/applog.h"
#include "base/text.h"

namespace karvex::app {

namespace {

constexpr std::string_view kEmailToKey = "alerts.email_to";

// headerSafe keeps spot text that goes into a mail header on one line: a
// line break inside a call or band from a cluster node could otherwise add
// headers of its own choosing.
std::string headerSafe(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return out;
}

// quoted gives a name as the log quotes it: in double quotes, with quotes,
// backslashes and control characters escaped.
std::string quoted(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void App::wireAlerts() {
  subsystems.Fill(lifecycle::Slot::Alerts, [this] {
    auto store = alerts::Store::Open((std::filesystem::path(dataDir) / "alerts.json").string(),
                                     [](const std::string& line) { applog::Print(line); });
    if (!store) {
      applog::Printf("alerts: open failed: {}", store.error().text);
      return;
    }
    alertStore.store(std::shared_ptr<alerts::Store>(std::move(*store)));
  });
}

void App::evaluateAlerts(const cluster::Spot& spot) {
  auto store = alertStore.load();
  if (!store) return;
  std::string mode = alerts::InferMode(spot.Comment, spot.FreqHz);
  alerts::Spot s{spot.DXCall, spot.Band, mode, spot.Country, spot.Continent, spot.Spotter, {}, {}};
  if (auto m = countryFile->manager(); m && !spot.Spotter.empty()) {
    if (auto found = m->Lookup(spot.Spotter); found && found->Entity) {
      s.SpotterCountry = found->Entity->Name;
      s.SpotterContinent = found->Continent;
    }
  }
  auto matches = store->Evaluate(s, steadyNow(), [this](std::string_view c, std::string_view b, std::string_view md) {
    return isWorkedBandMode(c, b, md);
  });
  for (const auto& m : matches) {
    if (events.Attached() && (m.rule.Visual || m.rule.Sound)) {
      Emit("alert:fired", {{"rule", m.rule.Name},
                           {"call", spot.DXCall},
                           {"band", spot.Band},
                           {"mode", mode},
                           {"freq_hz", spot.FreqHz},
                           {"country", spot.Country},
                           {"comment", spot.Comment},
                           {"sound", m.rule.Sound},
                           {"visual", m.rule.Visual}});
    }
    if (m.rule.Email) {
      tasks.Submit([this, rule = m.rule, spot, mode] { sendAlertEmail(rule, spot, mode); });
    }
  }
}

void App::sendAlertEmail(const alerts::Rule& rule, const cluster::Spot& spot, const std::string& mode) {
  // A failed read gives the defaults, which is all this needs.
  EmailSettings smtp = mailer->GetEmailSettings().first;
  std::string to = GetAlertEmailTo();
  if (to.empty()) to = Trimmed(smtp.from);
  if (to.empty()) {
    applog::Printf("alert: e-mail skipped (no recipient / SMTP from) for rule {}", quoted(rule.Name));
    return;
  }
  std::string subject =
      fmt::format("Karvex alert: {} spotted on {}", headerSafe(spot.DXCall), headerSafe(spot.Band));
  // fmt formats numbers the same in every locale: always "14074.5".
  std::string body = fmt::format(
      "Rule: {}\n\nCall: {}\nBand: {}\nMode: {}\nFreq: {:.1f} kHz\nCountry: {}\nSpotter: {}\nComment: {}\n", rule.Name,
      spot.DXCall, spot.Band, mode, static_cast<double>(spot.FreqHz) / 1000.0, spot.Country, spot.Spotter,
      spot.Comment);
  auto sent = mailer->SendFiles(to, subject, body, {}, ConnectionOf(smtp));
  if (!sent) {
    applog::Printf("alert: e-mail to {} failed: {}", to, sent.error().text);
    return;
  }
  applog::Printf("alert: e-mailed {} (rule {}) to {}", spot.DXCall, quoted(rule.Name), to);
}

bool App::isWorkedBandMode(std::string_view callsign, std::string_view band, std::string_view mode) {
  if (!qso.load() || TrimSpace(callsign).empty()) return false;
  if (!wcbm.Present()) rebuildWorkedIndex();
  return wcbm.Worked(callsign, band, mode);
}

std::vector<alerts::Rule> App::ListAlertRules() {
  auto store = alertStore.load();
  return store ? store->List() : std::vector<alerts::Rule>{};
}

Result<alerts::Rule> App::SaveAlertRule(const alerts::Rule& rule) {
  auto store = alertStore.load();
  if (!store) return Fail("alert store unavailable");
  auto [stored, written] = store->Save(rule);
  if (!written) return std::unexpected(written.error());
  return stored;
}

Status App::DeleteAlertRule(const std::string& id) {
  auto store = alertStore.load();
  if (!store) return Fail("alert store unavailable");
  return store->Delete(id);
}

std::string App::GetAlertEmailTo() {
  auto store = settings;
  if (!store) return "";
  return Trimmed(store->GetGlobal(kEmailToKey).value_or(std::string()));
}

Status App::SetAlertEmailTo(const std::string& address) {
  auto store = settings;
  if (!store) return Fail("db not initialized");
  return store->SetGlobal(kEmailToKey, Trimmed(address));
}

void registerAlertOperations(App& app, bridge::OperationTable& table) {
  table.Add("ListAlertRules", [&app] { return app.ListAlertRules(); });
  table.Add("SaveAlertRule", [&app](alerts::Rule r) { return app.SaveAlertRule(r); });
  table.Add("DeleteAlertRule", [&app](std::string id) { return app.DeleteAlertRule(id); });
  table.Add("GetAlertEmailTo", [&app] { return app.GetAlertEmailTo(); });
  table.Add("SetAlertEmailTo", [&app](std::string address) { return app.SetAlertEmailTo(address); });
}

}  // namespace karvex::app
