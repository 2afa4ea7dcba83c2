/*
 * Switches station relays by stored rules that follow the rig's band and frequency. A rig state
 * offered to applyRelayAuto goes into a slot for one, where a newer state replaces an older one
 * still waiting. One worker thread empties the slot, plans the relay states from the configuration
 * read afresh, and switches the relays not known to be in the planned state. slotMu_ guards the
 * slot, the worker handle and the counters; relayAutoMu guards the remembered relay states and
 * their generation. Stop is final: states offered after it are dropped.
 */
#include "station/service/relayauto.h"

#include <algorithm>

#include "base/json_members.h"
#include "base/text.h"

namespace karvex::station {

namespace {

constexpr std::string_view kConfigKey = "relayauto.config";

// The plan, the remembered states and the states read from boards share this key, so all three
// must build it here: device "a", relay 3 gives "a|3".
std::string relayKey(std::string_view deviceId, int relay) { return fmt::format("{}|{}", deviceId, relay); }

std::string lowerTrimmed(std::string_view s) {
  std::string out(TrimSpace(s));
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Keep takes one member when it decodes and leaves the default otherwise.
template <class T>
void Keep(const nlohmann::json& j, const char* key, T& to) {
  try {
    ReadMember(j, key, to);
  } catch (const nlohmann::json::exception&) {
  }
}

// decodeStored reads the stored configuration as far as it decodes: a
// member of the wrong type keeps its default, the rest is used.
RelayAutoConfig decodeStored(std::string_view text) {
  RelayAutoConfig c;
  if (TrimSpace(text).empty()) return c;
  // With exceptions off, malformed text parses to a discarded value, which is not an object and so
  // ends in the defaults.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return c;
  Keep(j, "enabled", c.enabled);
  auto rules = j.find("rules");
  if (rules == j.end() || !rules->is_array()) return c;
  for (const auto& one : *rules) {
    // An entry that is no object is dropped, while an object with a bad member stays in the list
    // with that member at its default.
    if (!one.is_object()) continue;
    RelayAutoRule r;
    Keep(one, "device_id", r.device_id);
    Keep(one, "relay", r.relay);
    Keep(one, "mode", r.mode);
    Keep(one, "freq_lo_khz", r.freq_lo_khz);
    Keep(one, "freq_hi_khz", r.freq_hi_khz);
    Keep(one, "bands", r.bands);
    c.rules.push_back(std::move(r));
  }
  return c;
}

// wantedBy: the state a rule wants at the rig state, none when it does not
// apply there.
std::optional<bool> wantedBy(const RelayAutoRule& r, double khz, const std::string& band) {
  // "None" and "off" differ here: none leaves the relay alone, while false switches it off. A band
  // rule for 20m and 40m therefore turns its relay off when the rig goes to 15m, but does nothing
  // while the band is unknown.
  if (r.relay <= 0) return std::nullopt;
  if (r.mode == "band") {
    if (band.empty() || r.bands.empty()) return std::nullopt;
    return bandInList(r.bands, band);
  }
  if (r.mode == "freq") {
    if (khz <= 0 || (r.freq_lo_khz <= 0 && r.freq_hi_khz <= 0)) return std::nullopt;
    // The bounds may come in either order and both count as inside: 14350 and 14000 still cover
    // 14000 to 14350 kHz, so 14074 wants on and 14351 wants off.
    const double lo = std::min(r.freq_lo_khz, r.freq_hi_khz);
    const double hi = std::max(r.freq_lo_khz, r.freq_hi_khz);
    return khz >= lo && khz <= hi;
  }
  return std::nullopt;
}

}  // namespace

// ---- Records ----------------------------------------------------------------------

void to_json(nlohmann::ordered_json& j, const RelayAutoRule& r) {
  j = nlohmann::ordered_json{{"device_id", r.device_id},     {"relay", r.relay},
                             {"mode", r.mode},               {"freq_lo_khz", r.freq_lo_khz},
                             {"freq_hi_khz", r.freq_hi_khz}, {"bands", r.bands}};
}

// Stricter than decodeStored: a decoding exception is not caught here and reaches the caller.
void from_json(const nlohmann::json& j, RelayAutoRule& r) {
  MustBeObject(j, "relay rule");
  ReadMember(j, "device_id", r.device_id);
  ReadMember(j, "relay", r.relay);
  ReadMember(j, "mode", r.mode);
  ReadMember(j, "freq_lo_khz", r.freq_lo_khz);
  ReadMember(j, "freq_hi_khz", r.freq_hi_khz);
  ReadMember(j, "bands", r.bands);
}

void to_json(nlohmann::ordered_json& j, const RelayAutoConfig& c) {
  j = nlohmann::ordered_json{{"enabled", c.enabled}, {"rules", c.rules}};
}

void from_json(const nlohmann::json& j, RelayAutoConfig& c) {
  MustBeObject(j, "relay auto-control");
  ReadMember(j, "enabled", c.enabled);
  ReadMember(j, "rules", c.rules);
}

// Compares without regard to case or outer spaces, so " 20M" matches "20m". A blank band matches
// nothing, not even a blank entry in the list.
bool bandInList(const std::vector<std::string>& bands, std::string_view band) {
  const std::string want = lowerTrimmed(band);
  if (want.empty()) return false;
  return std::any_of(bands.begin(), bands.end(), [&](const std::string& b) { return lowerTrimmed(b) == want; });
}

std::vector<RelayAction> planRelayActions(const RelayAutoConfig& config, std::int64_t freqHz, std::string_view band) {
  const std::string rigBand(TrimSpace(band));
  const double khz = static_cast<double>(freqHz) / 1000.0;
  std::vector<RelayAction> actions;
  std::map<std::string, std::size_t> byRelay;
  for (const auto& rule : config.rules) {
    auto want = wantedBy(rule, khz, rigBand);
    if (!want) continue;
    // actions.size() is the index the new action will get, so the map leads back to it. If rule 1
    // wants a|3 on and rule 2 wants it off, the plan holds one action, off, in rule 1's place.
    auto [at, fresh] = byRelay.try_emplace(relayKey(rule.device_id, rule.relay), actions.size());
    // Two rules on one relay must not switch it twice in a run: the later
    // rule's state stands in the place of the earlier one.
    if (fresh) {
      actions.push_back(RelayAction{rule.device_id, rule.relay, *want});
    } else {
      actions[at->second].on = *want;
    }
  }
  return actions;
}

// ---- The part ---------------------------------------------------------------------

RelayAutomation::RelayAutomation(Deps deps, std::shared_ptr<RelayBoards> boards)
    : deps_(std::move(deps)), boards_(std::move(boards)) {}

RelayAutomation::~RelayAutomation() { Stop(); }

void RelayAutomation::RegisterOperations(bridge::OperationTable& table) {
  table.Add("GetRelayAuto", [this] { return GetRelayAuto(); });
  table.Add(
      "SaveRelayAuto", [this](RelayAutoConfig c) { return SaveRelayAuto(c); }, bridge::Absent::Refused);
}

RelayAutoConfig RelayAutomation::GetRelayAuto() {
  auto store = deps_.settings ? deps_.settings() : nullptr;
  if (!store) return {};
  auto text = store->GetGlobal(kConfigKey);
  return text ? decodeStored(*text) : RelayAutoConfig{};
}

// The store is written first, so a failed write leaves the flag and the remembered states as they
// were. The rig's present state is then offered again, so new rules take effect without waiting
// for the rig to change.
Status RelayAutomation::SaveRelayAuto(const RelayAutoConfig& config) {
  auto store = deps_.settings ? deps_.settings() : nullptr;
  if (!store) return Fail("db not initialized");
  if (auto saved = store->SetGlobal(kConfigKey, nlohmann::ordered_json(config).dump()); !saved) return saved;
  relayAutoOn_.store(config.enabled);
  {
    std::lock_guard lock(relayAutoMu);
    // Forgetting the states makes the next run read the boards again. The generation rises under
    // the same lock, so a run already under way cannot put its results into the cleared record.
    relayAutoLast.clear();
    ++generation_;
  }
  if (auto rig = deps_.rig ? deps_.rig() : nullptr) {
    const auto s = rig->State();
    applyRelayAuto(s.FreqHz, s.Band);
  }
  return {};
}

void RelayAutomation::Start() { relayAutoOn_.store(GetRelayAuto().enabled); }

void RelayAutomation::applyRelayAuto(std::int64_t freqHz, const std::string& band) {
  std::lock_guard lock(slotMu_);
  if (stopped_) return;
  ++stats_.statesOffered;
  // A replacing state inherits the waiting time of the one it replaces. With offers at 0 and 50 ms
  // and a run starting at 80 ms, the wait counts as 80 ms, not 30.
  const auto since = waiting_ ? waiting_->since : std::chrono::steady_clock::now();
  if (waiting_) ++stats_.statesReplaced;
  waiting_ = Offered{freqHz, band, since};
  stats_.mostWaiting = std::max(stats_.mostWaiting, 1);
  // The thread starts with the first offered state, so a station that never offers one has none.
  if (!worker_.joinable()) {
    worker_ = std::jthread([this](std::stop_token stop) { work(std::move(stop)); });
  }
  slotChanged_.notify_one();
}

void RelayAutomation::work(std::stop_token stop) {
  while (true) {
    Offered next;
    {
      std::unique_lock lock(slotMu_);
      // Cleared only after the counters of the finished run are updated, so Idle does not report
      // true before they are.
      running_ = false;
      // On a stop the wait returns whether a state is waiting. Stop empties the slot before it
      // requests the stop, so the answer is false and the loop ends.
      if (!slotChanged_.wait(lock, stop, [&] { return waiting_.has_value(); })) return;
      next = std::move(*waiting_);
      waiting_.reset();
      running_ = true;
      ++stats_.runsStarted;
      stats_.longestWait = std::max(stats_.longestWait, std::chrono::steady_clock::now() - next.since);
    }
    // Runs without slotMu_, so slow boards do not hold up applyRelayAuto or Stats.
    run(next.freqHz, next.band, stop);
    std::lock_guard lock(slotMu_);
    if (stop.stop_requested()) continue;  // the wait above ends the loop
    ++stats_.runsApplied;
    stats_.lastAppliedHz = next.freqHz;
  }
}

void RelayAutomation::run(std::int64_t freqHz, const std::string& band, std::stop_token stop) {
  const auto config = GetRelayAuto();
  if (!config.enabled || config.rules.empty()) return;
  const auto actions = planRelayActions(config, freqHz, band);
  if (actions.empty()) return;

  std::uint64_t generation = 0;
  bool unknown = false;
  {
    std::lock_guard lock(relayAutoMu);
    // Taken before any board is touched, to tell later whether a save came in between.
    generation = generation_;
    for (const auto& a : actions) unknown = unknown || !relayAutoLast.contains(relayKey(a.device_id, a.relay));
  }
  // A relay the automation has no record of is read from its board first,
  // so that one already in the wanted state is not switched.
  std::map<std::string, bool> read;
  if (unknown) {
    for (const auto& board : boards_->GetStationStatus(stop)) {
      for (const auto& r : board.relays) read[relayKey(board.id, r.number)] = r.on;
    }
  }

  bool switched = false;
  for (const auto& a : actions) {
    if (stop.stop_requested()) return;
    const std::string key = relayKey(a.device_id, a.relay);
    std::optional<bool> known;
    {
      std::lock_guard lock(relayAutoMu);
      if (auto it = relayAutoLast.find(key); it != relayAutoLast.end()) known = it->second;
    }
    if (!known) {
      if (auto it = read.find(key); it != read.end()) known = it->second;
    }
    // A relay whose state neither the record nor its board gives is switched anyway.
    if (!known || *known != a.on) {
      if (auto done = boards_->StationSetRelay(a.device_id, a.relay, a.on, stop); !done) {
        if (stop.stop_requested()) return;
        log(fmt::format("relay auto: set {} relay {} = {} failed: {}", a.device_id, a.relay, a.on, done.error().text));
        // The failed relay's record stays as it was, so a later run that wants the same state
        // tries again; the other actions still go ahead.
        continue;
      }
      switched = true;
    }
    std::lock_guard lock(relayAutoMu);
    // Also records a relay that was already right, which spares the next run a board read. After a
    // save during this run, say generation 4 to 5, nothing more is recorded.
    if (generation == generation_) relayAutoLast[key] = a.on;
  }
  // One event covers the whole run, however many relays were switched.
  if (switched && deps_.emit) deps_.emit("station:relay_auto", nullptr);
}

RelayAutoStats RelayAutomation::Stats() const {
  std::lock_guard lock(slotMu_);
  return stats_;
}

bool RelayAutomation::Idle() const {
  std::lock_guard lock(slotMu_);
  return !waiting_ && !running_;
}

void RelayAutomation::Stop() {
  std::jthread worker;
  {
    std::lock_guard lock(slotMu_);
    stopped_ = true;
    waiting_.reset();
    // The thread is moved out so that the join happens without slotMu_, which the worker needs to
    // finish; joining under the lock would deadlock. A second call finds an empty handle and does
    // nothing more.
    worker = std::move(worker_);
  }
  worker.request_stop();
  if (worker.joinable()) worker.join();
}

void RelayAutomation::log(const std::string& line) const {
  if (deps_.log) deps_.log(line);
}

}  // namespace karvex::station
