/*
 * Runs the station's motorised antenna: its stored settings, the client that drives it, and two
 * periodic tasks, one following the radio's frequency and one holding a FlexRadio's transmit
 * inhibit while elements move. A save writes the settings and asks for a restart, which under
 * startMu_ ends the tasks, sets the old client aside and starts anew. A move first notes its time,
 * then gets the inhibit confirmed, then goes to the client. antMu_ guards the client pointer and
 * the task slots. ReleaseTransmit has to run while rig control still works, because it lifts the
 * inhibit through it.
 */
#include "station/service/motor.h"

#include <charconv>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "base/json_members.h"
#include "base/text.h"
#include "rig/cat/flex_console.h"

namespace karvex::station {

namespace {

constexpr const char* kNotConnected = "antenna not connected — enable it in Settings → Antenna";

// The twelve keys in field order; the read asks for all of them at once.
const std::vector<std::string>& settingsKeys() {
  static const std::vector<std::string> keys = {
      "ultrabeam.enabled", "ultrabeam.type",   "ultrabeam.transport", "ultrabeam.host",
      "ultrabeam.port",    "ultrabeam.com",    "ultrabeam.baud",      "ultrabeam.follow",
      "ultrabeam.step_khz", "ultrabeam.tx_inhibit", "ultrabeam.freq_min", "ultrabeam.freq_max",
  };
  return keys;
}

// parseInt: the text as a decimal integer (an optional sign, nothing else).
std::optional<int> parseInt(std::string_view s) {
  // from_chars takes a minus but no plus, so a leading plus is dropped first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Text left over, as in "12a", and a number too large for an int both give nullopt, so the
  // caller falls back to its default.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// These rules serve both the read and the save, so a value that got into the store some other way
// is corrected too: port 0 or 70000 becomes 23, baud 300 becomes 9600, step 30 becomes 50.
int portOf(int p) { return p >= 1 && p <= 65535 ? p : 23; }
int baudOf(int b) { return b >= 1200 && b <= 115200 ? b : 9600; }
int stepOf(int s) { return s == 25 || s == 50 || s == 100 ? s : 50; }
int stepOrDefault(int s) { return s <= 0 ? 50 : s; }

// Takes the map by non-const reference because operator[] adds a missing key as empty text. An
// absent port thus reads as "", parses to nullopt, becomes 0 and ends as 23.
UltrabeamSettings readRules(std::map<std::string, std::string>& v) {
  UltrabeamSettings s;
  s.Enabled = v["ultrabeam.enabled"] == "1";
  const std::string& type = v["ultrabeam.type"];
  s.Type = type == "steppir" || type == "ultrabeam" ? type : "ultrabeam";
  const std::string& transport = v["ultrabeam.transport"];
  s.Transport = transport == "serial" || transport == "tcp" ? transport : "tcp";
  s.Host = v["ultrabeam.host"];
  s.Port = portOf(parseInt(v["ultrabeam.port"]).value_or(0));
  s.COM = v["ultrabeam.com"];
  s.Baud = baudOf(parseInt(v["ultrabeam.baud"]).value_or(0));
  s.Follow = v["ultrabeam.follow"] == "1";
  s.StepKHz = stepOf(parseInt(v["ultrabeam.step_khz"]).value_or(0));
  s.TXInhibit = v["ultrabeam.tx_inhibit"] == "1";
  s.FreqMinMHz = parseInt(v["ultrabeam.freq_min"]).value_or(0);
  s.FreqMaxMHz = parseInt(v["ultrabeam.freq_max"]).value_or(0);
  // A SteppIR reports no range of its own: without one stored it covers
  // the bands of the common models.
  if (s.Type == "steppir") {
    if (s.FreqMinMHz <= 0) s.FreqMinMHz = 13;
    if (s.FreqMaxMHz <= 0) s.FreqMaxMHz = 54;
  }
  return s;
}

UltrabeamSettings saveRules(UltrabeamSettings s) {
  if (s.Type != "steppir") s.Type = "ultrabeam";
  if (s.Transport != "serial") s.Transport = "tcp";
  s.Host = Trimmed(s.Host);
  s.Port = portOf(s.Port);
  s.COM = Trimmed(s.COM);
  s.Baud = baudOf(s.Baud);
  s.StepKHz = stepOf(s.StepKHz);
  if (s.FreqMinMHz < 0) s.FreqMinMHz = 0;
  if (s.FreqMaxMHz < 0) s.FreqMaxMHz = 0;
  // Bounds typed the wrong way round are swapped, 54 and 13 becoming 13 and 54. A zero means no
  // bound is set, so a pair with a zero in it is left alone.
  if (s.FreqMinMHz > 0 && s.FreqMaxMHz > 0 && s.FreqMaxMHz < s.FreqMinMHz) std::swap(s.FreqMinMHz, s.FreqMaxMHz);
  return s;
}

// outOfRange: the antenna reports a range and the frequency's whole MHz
// lie outside it.
bool outOfRange(const motorant::motorStatus& st, std::int64_t hz) {
  if (st.FreqMin <= 0 || st.FreqMax <= 0) return false;
  // Whole MHz make the upper bound inclusive: with a range of 13 to 54, 54.3 MHz counts as 54 and
  // is inside, while 12.999 MHz counts as 12 and is outside.
  const std::int64_t mhz = hz / 1'000'000;
  return mhz < st.FreqMin || mhz > st.FreqMax;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const UltrabeamSettings& s) {
  j = nlohmann::ordered_json::object();
  j["enabled"] = s.Enabled;
  j["type"] = s.Type;
  j["transport"] = s.Transport;
  j["host"] = s.Host;
  j["port"] = s.Port;
  j["com"] = s.COM;
  j["baud"] = s.Baud;
  j["follow"] = s.Follow;
  j["step_khz"] = s.StepKHz;
  j["tx_inhibit"] = s.TXInhibit;
  j["freq_min_mhz"] = s.FreqMinMHz;
  j["freq_max_mhz"] = s.FreqMaxMHz;
}

void from_json(const nlohmann::json& j, UltrabeamSettings& s) {
  MustBeObject(j, "antenna settings");
  ReadMember(j, "enabled", s.Enabled);
  ReadMember(j, "type", s.Type);
  ReadMember(j, "transport", s.Transport);
  ReadMember(j, "host", s.Host);
  ReadMember(j, "port", s.Port);
  ReadMember(j, "com", s.COM);
  ReadMember(j, "baud", s.Baud);
  ReadMember(j, "follow", s.Follow);
  ReadMember(j, "step_khz", s.StepKHz);
  ReadMember(j, "tx_inhibit", s.TXInhibit);
  ReadMember(j, "freq_min_mhz", s.FreqMinMHz);
  ReadMember(j, "freq_max_mhz", s.FreqMaxMHz);
}

void to_json(nlohmann::ordered_json& j, const UltrabeamStatusInfo& s) {
  j = nlohmann::ordered_json::object();
  j["enabled"] = s.Enabled;
  j["type"] = s.Type;
  j["connected"] = s.Connected;
  j["direction"] = s.Direction;
  j["frequency"] = s.Frequency;
  j["band"] = s.Band;
  j["moving"] = s.Moving;
  // Set before the loop so that a status without elements still carries the member, as an empty
  // list.
  j["elements"] = nlohmann::ordered_json::array();
  for (int e : s.Elements) j["elements"].push_back(e);
}

// A background task of the antenna and its stop signal.
struct MotorAntenna::Task {
  StopSignal stop;
  std::atomic<bool> done{false};
  // Declared last so that it is destroyed first: its destructor joins the thread while the two
  // members above, which the thread uses, still exist. The body watches stop and not the jthread's
  // own token, so stop has to be closed before a Task is destroyed, or the join waits for a loop
  // that goes on.
  std::jthread thread;
};

MotorAntenna::MotorAntenna(Deps deps) : MotorAntenna(std::move(deps), Clocks{}) {}

MotorAntenna::MotorAntenna(Deps deps, Clocks clocks) : deps_(std::move(deps)), clocks_(std::move(clocks)) {}

MotorAntenna::~MotorAntenna() { Stop(); }

void MotorAntenna::log(const std::string& line) const {
  if (deps_.log) deps_.log(line);
}

// Read from the tasks' clock, the one that also paces the loops, so a test clock moves the move
// window along with them.
std::int64_t MotorAntenna::nowNs() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(clocks_.tasks->Now().time_since_epoch()).count();
}

std::shared_ptr<motorant::motorAntenna> MotorAntenna::client() const {
  // The lock covers only the copy of the pointer. The caller's copy keeps the client alive through
  // a slow exchange even if a restart replaces it meanwhile.
  std::lock_guard lock(antMu_);
  return motorAnt;
}

void MotorAntenna::RegisterOperations(bridge::OperationTable& table) {
  table.Add("GetUltrabeamSettings", [this] { return GetUltrabeamSettings(); });
  table.Add(
      "SaveUltrabeamSettings", [this](UltrabeamSettings s) { return SaveUltrabeamSettings(s); },
      bridge::Absent::Refused);
  table.Add(
      "TestUltrabeam", [this](UltrabeamSettings s) { return TestUltrabeam(s); }, bridge::Absent::Refused);
  table.Add("GetUltrabeamStatus", [this] { return GetUltrabeamStatus(); });
  table.Add(
      "MotorSetElement", [this](int element, int lengthMM) { return MotorSetElement(element, lengthMM); },
      bridge::Absent::Refused);
  table.Add("MotorReadElements", [this] { return MotorReadElements(); });
  table.Add(
      "SetUltrabeamDirection", [this](int direction) { return SetUltrabeamDirection(direction); },
      bridge::Absent::Refused);
  table.Add("UltrabeamRetract", [this] { return UltrabeamRetract(); });
}

// ---- Settings. ------------------------------------------------------------------------

Result<UltrabeamSettings> MotorAntenna::GetUltrabeamSettings() {
  auto store = deps_.settings ? deps_.settings() : nullptr;
  if (!store) return Fail("db not initialized");
  auto got = store->GetMany(settingsKeys());
  if (!got) return std::unexpected(got.error());
  return readRules(*got);
}

Status MotorAntenna::SaveUltrabeamSettings(const UltrabeamSettings& in) {
  auto store = deps_.settings ? deps_.settings() : nullptr;
  if (!store) return Fail("db not initialized");
  const UltrabeamSettings s = saveRules(in);
  const std::pair<const char*, std::string> values[] = {
      {"ultrabeam.enabled", s.Enabled ? "1" : "0"},
      {"ultrabeam.type", s.Type},
      {"ultrabeam.transport", s.Transport},
      {"ultrabeam.host", s.Host},
      {"ultrabeam.port", std::to_string(s.Port)},
      {"ultrabeam.com", s.COM},
      {"ultrabeam.baud", std::to_string(s.Baud)},
      {"ultrabeam.follow", s.Follow ? "1" : "0"},
      {"ultrabeam.step_khz", std::to_string(s.StepKHz)},
      {"ultrabeam.tx_inhibit", s.TXInhibit ? "1" : "0"},
      {"ultrabeam.freq_min", std::to_string(s.FreqMinMHz)},
      {"ultrabeam.freq_max", std::to_string(s.FreqMaxMHz)},
  };
  // The keys are written one at a time. A failure returns before any restart is asked for: the
  // keys ahead of it stay written and the running client goes on as it was.
  for (const auto& [key, value] : values) {
    if (auto st = store->Set(key, value); !st) return st;
  }
  // A later save supersedes a restart still waiting for the one before it,
  // so two quick saves never run two starts over each other.
  const std::uint64_t gen = ++restartGen_;
  auto restart = [this, gen] {
    // The number is compared under startMu_, after any start under way has ended. With saves 4 and
    // 5 close together, the restart of 4 finds 5 and does nothing.
    std::lock_guard lock(startMu_);
    if (gen != restartGen_.load()) return;
    startLocked();
  };
  if (deps_.restart) {
    deps_.restart("antenna", restart);
  } else {
    // With no restart hook the start runs on the saving thread, so the save returns after it.
    restart();
  }
  return {};
}

// ---- Client and tasks. ----------------------------------------------------------------

std::shared_ptr<motorant::motorAntenna> MotorAntenna::newMotorClient(const UltrabeamSettings& s) {
  // Returns null when the address the client needs is blank, which callers treat as no antenna.
  // TestUltrabeam hands over the page's values without saveRules, so the trimming and the baud
  // fallback are done here as well.
  devlink::ClientOptions options{.clock = clocks_.clients, .log = clocks_.clientLog};
  if (s.Type == "steppir") {
    steppir::Transport tr;
    tr.Mode = s.Transport;
    tr.Host = Trimmed(s.Host);
    tr.Port = s.Port;
    tr.COM = Trimmed(s.COM);
    tr.Baud = s.Baud <= 0 ? 9600 : s.Baud;
    // Serial needs a COM name and any other mode a host; the field of the mode not in use may be
    // blank.
    if (tr.Mode == "serial" ? tr.COM.empty() : tr.Host.empty()) return nullptr;
    return std::make_shared<motorant::steppirAdapter>(std::make_shared<steppir::Client>(tr, options), s.FreqMinMHz,
                                                      s.FreqMaxMHz);
  }
  // This type is reached by host and port whatever the transport setting says.
  std::string host = Trimmed(s.Host);
  if (host.empty()) return nullptr;
  return std::make_shared<motorant::ubAdapter>(std::make_shared<ultrabeam::Client>(host, s.Port, options));
}

// The caller holds antMu_ and has emptied the slot through endTasks. Filling a slot still in use
// would destroy its Task here and join a thread nobody told to stop.
void MotorAntenna::startTask(std::unique_ptr<Task>& slot, std::function<void(const StopSignal&)> body) {
  slot = std::make_unique<Task>();
  // The thread keeps the plain pointer, which stays good when endTasks moves the unique_ptr to
  // retired_: the Task itself does not move.
  Task* t = slot.get();
  t->thread = std::jthread([t, body = std::move(body)] {
    body(t->stop);
    t->done = true;
  });
}

// Signals both tasks and retires them. With wait false, a task still at work stays in retired_ and
// is joined by a later call that finds it done; with wait true, all of them are joined before this
// returns.
void MotorAntenna::endTasks(bool wait) {
  std::vector<std::unique_ptr<Task>> joinable;
  {
    std::lock_guard lock(antMu_);
    for (auto* slot : {&ubFollowStop, &motorInhibStop}) {
      if (!*slot) continue;
      (*slot)->stop.Close();
      retired_.push_back(std::move(*slot));
    }
    // Finished tasks are joined now; the others keep going (an inhibit
    // task clearing the radio) unless the caller waits for them.
    for (auto it = retired_.begin(); it != retired_.end();) {
      if (wait || (*it)->done) {
        joinable.push_back(std::move(*it));
        it = retired_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Outside antMu_, so a status call or a page command that needs the client does not wait for a
  // task to finish.
  joinable.clear();  // joins
}

void MotorAntenna::stopClientAside(std::shared_ptr<motorant::motorAntenna> old) {
  if (!old) return;
  // The client's Stop may wait for an exchange under way.
  if (deps_.spawn) {
    deps_.spawn([old] { old->Stop(); });
  } else {
    old->Stop();
  }
}

void MotorAntenna::startUltrabeam() {
  std::lock_guard lock(startMu_);
  startLocked();
}

// Needs startMu_ held. Settings that cannot be read count as disabled, so the running client is
// stopped in that case too.
void MotorAntenna::startLocked() {
  auto settings = GetUltrabeamSettings();
  const bool usable = !closing_.Closed() && settings && settings->Enabled;
  auto ant = usable ? newMotorClient(*settings) : nullptr;
  // When a new inhibit task follows, the old one leaves the radio as it is
  // instead of clearing it, so transmit is not let go between the two.
  const bool inhibitNext = ant && settings->TXInhibit;
  // Raised before endTasks closes the old task's signal, so that task already finds a newer owner
  // when it comes to clear. With no inhibit to follow, the number stays and the old task still
  // clears the radio.
  const std::uint64_t gen = inhibitNext ? ++inhibitGen_ : 0;

  endTasks(false);
  std::shared_ptr<motorant::motorAntenna> old;
  {
    std::lock_guard lock(antMu_);
    old = std::move(motorAnt);
  }
  stopClientAside(std::move(old));
  if (!ant) {
    inhibitOn_ = false;
    return;
  }
  (void)ant->Start();

  // The client and its tasks appear under one lock, so endTasks cannot run between the pointer and
  // the slots.
  std::lock_guard lock(antMu_);
  motorAnt = ant;
  inhibitOn_ = inhibitNext;
  if (settings->Follow) {
    const int step = settings->StepKHz;
    startTask(ubFollowStop, [this, ant, step](const StopSignal& stop) { ultrabeamFollowLoop(ant, step, stop); });
  }
  if (inhibitNext) {
    startTask(motorInhibStop, [this, ant, gen](const StopSignal& stop) { motorTXInhibitLoop(ant, stop, gen); });
  }
}

// Called before the inhibit and the move. The antenna may not report moving at once, and without
// this time the inhibit loop could see it at rest and let transmit go just as the elements start.
void MotorAntenna::noteMotorMoveCommanded() { motorMoveCmdNs = nowNs(); }

// ---- Follow. --------------------------------------------------------------------------

// Every period of the task's clock until the stop signal closes; a tick that
// ran long moves the next one to the next period boundary.
template <class Body>
void everyPeriod(devlink::Clock& clock, std::chrono::nanoseconds period, const StopSignal& stop, Body body) {
  auto next = clock.Now() + period;
  // The first run comes one full period after the start, and a closed signal ends the loop.
  while (clock.SleepUntil(next, stop)) {
    body();
    // With a period of 2 s, a body that starts at 2 and ends at 7 moves next from 4 to 8: the
    // missed ticks at 4 and 6 are dropped and not run in a burst.
    next += period;
    const auto now = clock.Now();
    while (next <= now) next += period;
  }
}

void MotorAntenna::ultrabeamFollowLoop(std::shared_ptr<motorant::motorAntenna> ant, int stepKHz,
                                       const StopSignal& stop) {
  const int step = stepOrDefault(stepKHz);
  int lastCommanded = 0;
  int lastSeen = 0;
  everyPeriod(*clocks_.tasks, kFollowPeriod, stop, [&] {
    auto rig = deps_.rig ? deps_.rig() : nullptr;
    if (!rig) return;
    const cat::RigState rs = rig->State();
    if (!rs.Connected || rs.FreqHz <= 0) return;
    const motorant::motorStatus st = ant->Status();
    if (!st.Connected) return;
    const int rigKHz = static_cast<int>(rs.FreqHz / 1000);
    // lastSeen only keeps the log to one line per new frequency; whether to move is decided from
    // ref below.
    if (rigKHz != lastSeen) {
      log(fmt::format("ultrabeam: follow loop reads rig freq {:.3f} MHz (mode {}) — antenna at {} kHz, step {} kHz",
                      static_cast<double>(rs.FreqHz) / 1e6, ClipPeer(rs.Mode), st.Frequency, step));
    }
    if (outOfRange(st, rs.FreqHz)) {
      lastSeen = rigKHz;
      return;
    }
    // The task's own last command is the reference: the antenna's report
    // lags behind a move it has not finished.
    int ref = lastCommanded;
    if (ref == 0) ref = st.Frequency;
    if (ref == 0) ref = ant->LastSetKHz();
    // With step 50 and ref 14074, a rig at 14100 is 26 kHz away and nothing moves, while 14124 is
    // 50 away and does. With no reference at all the antenna is moved, since its position is
    // unknown.
    if (ref <= 0 || std::abs(rigKHz - ref) >= step) {
      noteMotorMoveCommanded();
      // A move the radio could transmit through waits for the next period.
      if (auto held = inhibitBeforeMove(); !held) {
        log(fmt::format("ultrabeam: follow re-tune to {} kHz: {}", rigKHz, held.error().text));
        return;
      }
      if (auto r = ant->SetFrequency(rigKHz, st.Direction); r) {
        log(fmt::format("ultrabeam: followed rig → {} kHz (dir {}, was ref {} kHz, step {})", rigKHz, st.Direction,
                        ref, step));
        // Set only when the client took the command. After a failure the old reference stays, so
        // the next period sees the same distance and tries again.
        lastCommanded = rigKHz;
      } else {
        log(fmt::format("ultrabeam: follow re-tune to {} kHz failed: {}", rigKHz, r.error().text));
      }
    }
    lastSeen = rigKHz;
  });
}

// Moves at once on a frequency set on purpose, without waiting for the follow period. It reads the
// stored settings afresh and does nothing unless the antenna is enabled and following.
void MotorAntenna::ultrabeamFollowNow(std::int64_t freqHz) {
  auto ant = client();
  if (!ant || freqHz <= 0) return;
  auto settings = GetUltrabeamSettings();
  if (!settings || !settings->Enabled || !settings->Follow) return;
  log(fmt::format("motor-antenna: followNow — deliberate CAT set to {:.3f} MHz", static_cast<double>(freqHz) / 1e6));
  const int step = stepOrDefault(settings->StepKHz);
  const motorant::motorStatus st = ant->Status();
  if (!st.Connected || outOfRange(st, freqHz)) return;
  // Here the antenna's own report comes first and the last set frequency only fills in for a
  // missing one. If both are 0 the step is not checked and the move goes ahead.
  const int ref = st.Frequency > 0 ? st.Frequency : ant->LastSetKHz();
  const int target = static_cast<int>(freqHz / 1000);
  if (ref > 0 && std::abs(target - ref) < step) {
    log(fmt::format("ultrabeam: followNow within deadband ({} kHz vs ref {}, step {}) — no move", target, ref, step));
    return;
  }
  noteMotorMoveCommanded();
  if (auto held = inhibitBeforeMove(); !held) {
    log(fmt::format("ultrabeam: immediate re-tune to {} kHz: {}", target, held.error().text));
    return;
  }
  if (auto r = ant->SetFrequency(target, st.Direction); r) {
    log(fmt::format("ultrabeam: re-tuned on freq set → {} kHz (dir {}, was ref {} kHz)", target, st.Direction, ref));
  } else {
    log(fmt::format("ultrabeam: immediate re-tune to {} kHz failed: {}", target, r.error().text));
  }
}

// ---- Transmit inhibit. ------------------------------------------------------------------

bool MotorAntenna::wantInhibit(const motorant::motorStatus& st) {
  if (!st.Connected) return true;  // unknown: the elements may be moving
  const std::int64_t since = nowNs() - motorMoveCmdNs.load();
  // A stored time of 0 means no move has been commanded yet, so the window stays shut.
  const bool inWindow = motorMoveCmdNs.load() != 0 && since < std::chrono::nanoseconds(kMoveWindow).count();
  return st.Moving || inWindow;
}

// Brings the radio to the wanted state and reports whether that is confirmed. The inhibit loop,
// the follow task and page commands all come through here; inhibitMu_ keeps each send together
// with the note of its result.
Status MotorAntenna::applyMotorInhibit(bool want) {
  auto rig = deps_.rig ? deps_.rig() : nullptr;
  if (!rig) return {};
  const cat::RigState rs = rig->State();
  std::lock_guard lock(inhibitMu_);
  // A radio that went away (or rig control restarted) and came back may
  // have lost what it was told.
  const bool flex = rs.Backend == "flex";
  if (!flex || !rs.Connected) {
    // Only the change from connected to away drops the knowledge, which forces a fresh send after
    // the return even if the wanted state is the same.
    if (rigWasConnected_) radioKnown_ = false;
    rigWasConnected_ = false;
  }
  if (!flex) return {};
  // Nothing of ours to take back from a radio that is away; an inhibit
  // that is set is sent again once it is back.
  if (!rs.Connected) {
    if (!want && !motorInhibited.load()) return {};
    return Fail("the FlexRadio is not connected");
  }
  rigWasConnected_ = true;
  // Nothing is sent when the radio is known to be in this state, so the periodic calls stay quiet.
  if (want == motorInhibited.load() && radioKnown_) return {};
  auto r = rig->FlexDo([want](cat::FlexController& f) { return f.SetTXInhibit(want); });
  if (!r) {
    log(fmt::format("motor-antenna: TX inhibit={} failed: {}", want, r.error().text));
    // After a failed send the radio may be in either state, so the next call sends again even when
    // the wanted value equals the noted one.
    radioKnown_ = false;
    return r;
  }
  motorInhibited = want;
  radioKnown_ = true;
  log(fmt::format("motor-antenna: Flex TX inhibit {} (antenna moving)", want ? "ON" : "OFF"));
  return {};
}

Status MotorAntenna::inhibitBeforeMove() {
  // False when the settings ask for no inhibit or no client runs; moves then go without touching
  // the radio.
  if (!inhibitOn_.load()) return {};
  auto rig = deps_.rig ? deps_.rig() : nullptr;
  // Rig control that holds no FlexRadio has nothing to inhibit: the move
  // goes as it always did.
  if (!rig || !rig->State().Connected) return {};
  if (auto st = applyMotorInhibit(true); !st) {
    return Failf("move held: the FlexRadio's transmit inhibit is not confirmed ({})", st.error().text);
  }
  return {};
}

void MotorAntenna::motorTXInhibitLoop(std::shared_ptr<motorant::motorAntenna> ant, const StopSignal& stop,
                                      std::uint64_t gen) {
  bool unknownSaid = false;
  everyPeriod(*clocks_.tasks, kInhibitPeriod, stop, [&] {
    const motorant::motorStatus st = ant->Status();
    const bool want = wantInhibit(st);
    if (!st.Connected && !unknownSaid) {
      auto rig = deps_.rig ? deps_.rig() : nullptr;
      if (rig && rig->State().Backend == "flex") {
        log("motor-antenna: antenna state unknown (not connected) — keeping the FlexRadio's transmit inhibited");
        // Set only once the line was logged, so a FlexRadio that appears later in the same outage
        // still gets its message.
        unknownSaid = true;
      }
    }
    if (st.Connected) unknownSaid = false;
    (void)applyMotorInhibit(want);  // logged; the next period tries again
  });
  // Reached once the stop signal has closed. It may keep this task alive for a while, which is why
  // endTasks can retire a task without joining it.
  clearInhibitAtEnd(gen);
}

void MotorAntenna::clearInhibitAtEnd(std::uint64_t gen) {
  // Retried until the radio takes it, the radio is no FlexRadio any more,
  // a newer inhibit task owns the state, or the program closes.
  for (;;) {
    // If this task holds 3 and a restart has raised the counter to 4, the new task looks after the
    // radio and clearing here would release transmit under it.
    if (gen != inhibitGen_.load()) return;
    if (applyMotorInhibit(false)) return;
    // Waits on closing_ and not on the task's own signal, which is already closed by now and would
    // not pace the retries.
    if (!clocks_.tasks->SleepUntil(clocks_.tasks->Now() + kInhibitPeriod, closing_)) return;
  }
}

void MotorAntenna::ReleaseTransmit() {
  {
    std::lock_guard lock(startMu_);  // no start runs meanwhile or after
    closing_.Close();
  }
  // closing_ is closed by now, which ends the retries in clearInhibitAtEnd; without that, this
  // join could wait as long as the radio stays away.
  endTasks(true);
  // The tasks' own clears stop at the close; one more go, bounded in real
  // time, for a radio that was slow to take it.
  StopSignal never;
  // At most seven tries with 300 ms after each, about 2.1 s of waiting besides the calls
  // themselves.
  for (int i = 0; i < 7 && motorInhibited.load(); ++i) {
    if (applyMotorInhibit(false)) break;
    never.WaitFor(std::chrono::milliseconds(300));
  }
  if (motorInhibited.load()) log("motor-antenna: TX inhibit could not be cleared before rig control stops");
}

void MotorAntenna::Stop() {
  // Transmit is released before the client goes. A second call, such as the destructor's after an
  // explicit Stop, finds motorAnt empty and stops no client again.
  ReleaseTransmit();
  std::shared_ptr<motorant::motorAntenna> old;
  {
    std::lock_guard lock(antMu_);
    old = std::move(motorAnt);
  }
  if (old) old->Stop();
}

// ---- Page operations. -----------------------------------------------------------------

Status MotorAntenna::TestUltrabeam(const UltrabeamSettings& in) {
  UltrabeamSettings s = in;
  const bool serial = s.Transport == "serial";
  if (serial && Trimmed(s.COM).empty()) return Fail("serial port required");
  if (!serial && Trimmed(s.Host).empty()) return Fail("host required");
  s.Port = portOf(s.Port);
  auto ant = newMotorClient(s);
  if (!ant) return Fail("antenna not configured");
  if (auto r = ant->Start(); !r) return r;
  // Stops the trial client on every way out from here on. It is declared after ant, so it runs
  // while ant still holds the client.
  struct StopAtEnd {
    std::shared_ptr<motorant::motorAntenna>& a;
    ~StopAtEnd() { a->Stop(); }
  } stopAtEnd{ant};

  devlink::Clock& clock = *clocks_.tasks;
  const auto deadline = clock.Now() + kTestDeadline;
  while (clock.Now() < deadline) {
    // Closing the program ends the wait early, and the test then reports no response.
    if (!clock.SleepUntil(clock.Now() + kTestPoll, closing_)) break;
    if (ant->Status().Connected) return {};
  }
  if (serial) return Failf("no response on {}", s.COM);
  return Failf("no response from {}:{}", s.Host, s.Port);
}

UltrabeamStatusInfo MotorAntenna::GetUltrabeamStatus() {
  UltrabeamStatusInfo info;
  if (auto settings = GetUltrabeamSettings()) {
    info.Enabled = settings->Enabled;
    info.Type = settings->Type;
  }
  auto ant = client();
  // Without a running client the page still gets the enabled flag and the type, with the other
  // fields at their defaults.
  if (!ant) return info;
  const motorant::motorStatus st = ant->Status();
  info.Connected = st.Connected;
  info.Direction = st.Direction;
  info.Frequency = st.Frequency;
  info.Band = st.Band;
  info.Moving = st.Moving;
  info.Elements = ant->Elements();
  return info;
}

Status MotorAntenna::MotorSetElement(int element, int lengthMM) {
  auto ant = client();
  if (!ant) return Fail(kNotConnected);
  // The time is noted even if the inhibit then holds the move back, so the inhibit loop keeps
  // asking for it through the window.
  noteMotorMoveCommanded();
  if (auto held = inhibitBeforeMove(); !held) return held;
  return ant->SetElement(element, lengthMM);
}

Result<std::vector<int>> MotorAntenna::MotorReadElements() {
  auto ant = client();
  if (!ant) return Fail(kNotConnected);
  return ant->ReadElements();
}

Status MotorAntenna::SetUltrabeamDirection(int direction) {
  auto ant = client();
  if (!ant) return Fail(kNotConnected);
  if (direction < 0 || direction > 2) return Failf("invalid direction {}", direction);
  noteMotorMoveCommanded();
  if (auto held = inhibitBeforeMove(); !held) return held;
  const motorant::motorStatus st = ant->Status();
  // With no frequency reported by the antenna, the radio's is sent along with the direction,
  // 14074000 Hz as 14074 kHz. If the radio has none either, only the direction goes out.
  if (st.Frequency <= 0) {
    auto rig = deps_.rig ? deps_.rig() : nullptr;
    const cat::RigState rs = rig ? rig->State() : cat::RigState{};
    if (rs.Connected && rs.FreqHz > 0) return ant->SetFrequency(static_cast<int>(rs.FreqHz / 1000), direction);
  }
  return ant->SetDirection(direction);
}

Status MotorAntenna::UltrabeamRetract() {
  auto ant = client();
  if (!ant) return Fail("antenna not connected");
  noteMotorMoveCommanded();
  // Retracting moves the elements too, so it is held like any other move when the inhibit is not
  // confirmed.
  if (auto held = inhibitBeforeMove(); !held) return held;
  return ant->Retract();
}

}  // namespace karvex::station
