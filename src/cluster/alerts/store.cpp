#include <cerrno>
#include <cstdio>
#include <ctime>

#include <fmt/format.h>

#include "cluster/alerts/alerts.h"
#include "cluster/alerts/compiled.h"
#include "base/text.h"
#include "base/unicase.h"
#include "core/files/files.h"

namespace karvex::alerts {

namespace {

constexpr mode_t kFileMode = 0644;

// elapsedMinutes gives the whole minutes from `from` to `to`. The interval
// is compared in minutes rather than turned into clock ticks: an interval of
// a few billion minutes does not fit the clock's nanoseconds, and the
// overflowed product would let the rule fire on every spot. Counted this
// way an interval longer than the clock can span simply never elapses.
std::int64_t elapsedMinutes(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::minutes>(to - from).count();
}

// decodeRules keeps the rules read before any damage; damaged tells whether
// the text was anything but a clean array of rules.
std::vector<Rule> decodeRules(const std::string& text, std::string& damage) {
  std::vector<Rule> out;
  if (TrimSpace(text).empty()) return out;
  auto j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) {
    damage = "not JSON";
    return out;
  }
  if (j.is_null()) return out;
  if (!j.is_array()) {
    damage = "not a list of rules";
    return out;
  }
  for (const auto& item : j) {
    if (!item.is_object()) {
      damage = fmt::format("rule {} is not an object", out.size() + 1);
      break;
    }
    try {
      out.push_back(item.get<Rule>());
    } catch (const nlohmann::json::exception& e) {
      damage = fmt::format("rule {}: {}", out.size() + 1, e.what());
      break;
    }
  }
  return out;
}

std::int64_t unixNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Store::Store(std::string path, Log log) : path_(std::move(path)), log_(std::move(log)) {}
Store::~Store() = default;

Result<std::unique_ptr<Store>> Store::Open(const std::string& path, Log log) {
  std::unique_ptr<Store> s(new Store(path, std::move(log)));
  auto text = files::ReadFile(path);
  if (!text) {
    if (text.error().kind == ErrorKind::NotFound) return s;
    return std::unexpected(text.error());
  }
  std::string damage;
  s->rules_ = decodeRules(*text, damage);
  for (const auto& r : s->rules_) s->compiled_.push_back(std::make_unique<Compiled>(r));
  if (!damage.empty()) {
    s->damaged_ = true;
    if (s->log_) {
      s->log_(fmt::format("alerts: {} is damaged ({}); {} rules read, the file is kept aside at the next save",
                          path, damage, s->rules_.size()));
    }
  }
  return s;
}

Status Store::save() {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& r : rules_) arr.push_back(r);
  // Text that is not UTF-8 cannot come from the page; should a name hold
  // such bytes all the same, they are replaced rather than losing the write.
  std::string text = arr.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  if (damaged_) {
    // The user's damaged file goes aside, not under the new one, so that
    // rules lost to the damage can still be recovered by hand.
    auto aside = files::SetAside(path_);
    if (!aside) return std::unexpected(aside.error());
    damaged_ = false;
    if (log_ && !aside->empty()) log_(fmt::format("alerts: damaged {} kept as {}", path_, *aside));
  }
  return files::WriteFile(path_, text, kFileMode);
}

std::vector<Rule> Store::List() const {
  std::lock_guard lock(mu_);
  return rules_;
}

std::pair<Rule, Status> Store::Save(Rule r) {
  std::lock_guard lock(mu_);
  auto compiled = std::make_unique<Compiled>(r);
  bool placed = false;
  if (TrimSpace(r.ID).empty()) {
    // Ids follow the clock but never repeat, even for two saves within the
    // clock's resolution.
    lastIDNanos_ = std::max(unixNanos(), lastIDNanos_ + 1);
    r.ID = detail::newID(lastIDNanos_);
  } else {
    for (std::size_t i = 0; i < rules_.size(); ++i) {
      if (rules_[i].ID == r.ID) {
        rules_[i] = r;
        compiled_[i] = std::move(compiled);
        placed = true;
        break;
      }
    }
  }
  if (!placed) {
    rules_.push_back(r);
    compiled_.push_back(std::move(compiled));
  }
  return {std::move(r), save()};
}

Status Store::Delete(std::string_view id) {
  std::lock_guard lock(mu_);
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    if (rules_[i].ID == id) {
      rules_.erase(rules_.begin() + static_cast<std::ptrdiff_t>(i));
      compiled_.erase(compiled_.begin() + static_cast<std::ptrdiff_t>(i));
      return save();
    }
  }
  return {};
}

std::vector<Match> Store::Evaluate(const Spot& spot, std::chrono::steady_clock::time_point now,
                                   const WorkedTest& worked) {
  FoldedSpot folded(spot);
  // The worked test may have to build the worked set from the whole log
  // (after a logbook switch): it runs without the lock, so the alert
  // dialog's operations and the next spots do not wait for it.
  bool isWorked = false;
  if (worked && asksWorked(folded) && worked(spot.DXCall, spot.Band, spot.Mode)) isWorked = true;

  std::lock_guard lock(mu_);
  std::vector<Match> out;
  std::string callKey;
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    const Rule& r = rules_[i];
    if (!r.Enabled || !ruleMatches(*compiled_[i], folded)) continue;
    if (r.SkipWorked && isWorked) continue;
    if (callKey.empty()) callKey = ToUpperUnicode(spot.DXCall);
    std::string key = r.ID + "|" + callKey;
    auto it = lastFired_.find(key);
    bool fires = r.AgainAfterMin < 0 || it == lastFired_.end() ||
                 (r.AgainAfterMin > 0 && elapsedMinutes(it->second, now) >= r.AgainAfterMin);
    if (!fires) continue;
    lastFired_[key] = now;
    out.push_back(Match{r, spot});
  }
  return out;
}

bool Store::asksWorked(const FoldedSpot& folded) const {
  std::lock_guard lock(mu_);
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    if (rules_[i].Enabled && rules_[i].SkipWorked && ruleMatches(*compiled_[i], folded)) return true;
  }
  return false;
}

}  // namespace karvex::alerts
