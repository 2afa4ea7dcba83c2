// The spot alerts: the rule store opened at start-up, each live spot tested
// against the rules, a fired rule shown on the page and mailed in the
// background, and the page operations of the alert dialog.
#include "cluster/alerts/service.h"

#include <filesystem>

#include <fmt/format.h>

#include "base/text.h"

namespace karvex::alerts {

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

Service::Service(Deps deps) : deps_(std::move(deps)) {}

std::shared_ptr<settings::Store> Service::settings() const { return deps_.settings ? deps_.settings() : nullptr; }

void Service::log(const std::string& line) const {
  if (deps_.log) deps_.log(line);
}

void Service::Open(const std::string& dataDir) {
  auto store = Store::Open((std::filesystem::path(dataDir) / "alerts.json").string(),
                           [this](const std::string& line) { log(line); });
  if (!store) {
    log(fmt::format("alerts: open failed: {}", store.error().text));
    return;
  }
  alertStore_.store(std::shared_ptr<Store>(std::move(*store)));
}

void Service::evaluateAlerts(const cluster::Spot& spot) {
  auto store = alertStore_.load();
  if (!store) return;
  std::string mode = InferMode(spot.Comment, spot.FreqHz);
  Spot s{spot.DXCall, spot.Band, mode, spot.Country, spot.Continent, spot.Spotter, {}, {}};
  auto countries = deps_.countries ? deps_.countries() : nullptr;
  if (countries && !spot.Spotter.empty()) {
    if (auto found = countries->Lookup(spot.Spotter); found && found->Entity) {
      s.SpotterCountry = found->Entity->Name;
      s.SpotterContinent = found->Continent;
    }
  }
  const auto now = deps_.now ? deps_.now() : std::chrono::steady_clock::now();
  auto matches = store->Evaluate(s, now, [this](std::string_view c, std::string_view b, std::string_view md) {
    return deps_.worked && deps_.worked(c, b, md);
  });
  for (const auto& m : matches) {
    if (deps_.emit && (m.rule.Visual || m.rule.Sound)) {
      deps_.emit("alert:fired", {{"rule", m.rule.Name},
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
      auto mail = [this, rule = m.rule, spot, mode] { sendAlertEmail(rule, spot, mode); };
      if (deps_.spawn) {
        deps_.spawn(std::move(mail));
      } else {
        mail();
      }
    }
  }
}

void Service::sendAlertEmail(const Rule& rule, const cluster::Spot& spot, const std::string& mode) {
  auto mailer = deps_.mailer ? deps_.mailer() : nullptr;
  if (!mailer) mailer = std::make_shared<Mailer>();
  // A failed read gives the defaults, which is all this needs.
  EmailSettings smtp = mailer->GetEmailSettings().first;
  std::string to = GetAlertEmailTo();
  if (to.empty()) to = Trimmed(smtp.from);
  if (to.empty()) {
    log(fmt::format("alert: e-mail skipped (no recipient / SMTP from) for rule {}", quoted(rule.Name)));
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
    log(fmt::format("alert: e-mail to {} failed: {}", to, sent.error().text));
    return;
  }
  log(fmt::format("alert: e-mailed {} (rule {}) to {}", spot.DXCall, quoted(rule.Name), to));
}

std::vector<Rule> Service::ListAlertRules() {
  auto store = alertStore_.load();
  return store ? store->List() : std::vector<Rule>{};
}

Result<Rule> Service::SaveAlertRule(const Rule& rule) {
  auto store = alertStore_.load();
  if (!store) return Fail("alert store unavailable");
  auto [stored, written] = store->Save(rule);
  if (!written) return std::unexpected(written.error());
  return stored;
}

Status Service::DeleteAlertRule(const std::string& id) {
  auto store = alertStore_.load();
  if (!store) return Fail("alert store unavailable");
  return store->Delete(id);
}

std::string Service::GetAlertEmailTo() {
  auto store = settings();
  if (!store) return "";
  return Trimmed(store->GetGlobal(kEmailToKey).value_or(std::string()));
}

Status Service::SetAlertEmailTo(const std::string& address) {
  auto store = settings();
  if (!store) return Fail("db not initialized");
  return store->SetGlobal(kEmailToKey, Trimmed(address));
}

void Service::RegisterOperations(bridge::OperationTable& table) {
  table.Add("ListAlertRules", [this] { return ListAlertRules(); });
  table.Add("SaveAlertRule", [this](Rule r) { return SaveAlertRule(r); }, bridge::Absent::Refused);
  table.Add("DeleteAlertRule", [this](std::string id) { return DeleteAlertRule(id); });
  table.Add("GetAlertEmailTo", [this] { return GetAlertEmailTo(); });
  table.Add("SetAlertEmailTo", [this](std::string address) { return SetAlertEmailTo(address); });
}

}  // namespace karvex::alerts
