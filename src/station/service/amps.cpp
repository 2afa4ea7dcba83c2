// The amplifier list, its running clients and band follow (see amps.h).
#include "station/service/amps.h"

#include <charconv>
#include <chrono>

#include <fmt/format.h>

#include "base/json_members.h"
#include "base/text.h"

namespace karvex::station {

namespace {

constexpr int kDefaultPGXLPort = powergenius::kDefaultPort;
constexpr int kDefaultSPEBaud = 115200;
constexpr int kDefaultACOMBaud = 9600;
const char* const kNoStore = "db not initialized";
const char* const kNoPowerLevel = "power level is an SPE feature";
const char* const kNoFanMode = "fan mode is a PowerGenius feature";
const char* const kNoPowerSwitch = "power on/off is not available for this amplifier";

// GetPGXLSettings fetches these in one call and SavePGXLSettings writes the same seven keys, so a
// new field has to be added in both places.
const std::vector<std::string> kPGXLKeys{"pgxl.enabled",   "pgxl.host",     "pgxl.port", "pgxl.type",
                                         "pgxl.transport", "pgxl.com_port", "pgxl.baud"};

bool PortInRange(int port) { return port >= 1 && port <= 65535; }

// A stored decimal, else nothing.
std::optional<int> Decimal(std::string_view s) {
  s = TrimSpace(s);
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole trimmed text must be a number that fits an int: " 9600 " gives 9600, while "9600x"
  // stops early and gives nothing. A leading plus sign is refused too, as from_chars does not take
  // one.
  if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// A template because the same body fills both JSON kinds: ordered_json keeps the members in the
// order written here, plain json sorts them by key.
template <class J>
void WriteAmpConfig(J& j, const AmpConfig& c) {
  j = J::object();
  j["id"] = c.ID;
  j["name"] = c.Name;
  j["enabled"] = c.Enabled;
  j["type"] = c.Type;
  j["transport"] = c.Transport;
  j["host"] = c.Host;
  j["port"] = c.Port;
  j["com_port"] = c.ComPort;
  j["baud"] = c.Baud;
  j["freq_out"] = c.FreqOut;
  j["freq_com_port"] = c.FreqComPort;
  j["freq_baud"] = c.FreqBaud;
  j["freq_broadcast_ms"] = c.FreqBroadcastMs;
}

template <class J>
void WritePGXL(J& j, const PGXLSettings& s) {
  j = J::object();
  j["enabled"] = s.Enabled;
  j["type"] = s.Type;
  j["transport"] = s.Transport;
  j["host"] = s.Host;
  j["port"] = s.Port;
  j["com_port"] = s.ComPort;
  j["baud"] = s.Baud;
}

// The stored list, when the text is a JSON array of entries.
std::optional<std::vector<AmpConfig>> ParseList(const std::string& text) {
  if (TrimSpace(text).empty()) return std::nullopt;
  // With exceptions turned off, broken text comes back as a discarded value, which the next line
  // treats like a missing list.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_array()) return std::nullopt;
  // One entry that fails to convert drops the whole list, not just itself; GetAmplifiers then
  // falls back to the older single entry.
  try {
    return j.get<std::vector<AmpConfig>>();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// ---- records -----------------------------------------------------------------

void to_json(nlohmann::ordered_json& j, const AmpConfig& c) { WriteAmpConfig(j, c); }
void to_json(nlohmann::json& j, const AmpConfig& c) { WriteAmpConfig(j, c); }

// The keys must match those in WriteAmpConfig, or a field that was saved is lost at the next read.
void from_json(const nlohmann::json& j, AmpConfig& c) {
  MustBeObject(j, "amplifier");
  ReadMember(j, "id", c.ID);
  ReadMember(j, "name", c.Name);
  ReadMember(j, "enabled", c.Enabled);
  ReadMember(j, "type", c.Type);
  ReadMember(j, "transport", c.Transport);
  ReadMember(j, "host", c.Host);
  ReadMember(j, "port", c.Port);
  ReadMember(j, "com_port", c.ComPort);
  ReadMember(j, "baud", c.Baud);
  ReadMember(j, "freq_out", c.FreqOut);
  ReadMember(j, "freq_com_port", c.FreqComPort);
  ReadMember(j, "freq_baud", c.FreqBaud);
  ReadMember(j, "freq_broadcast_ms", c.FreqBroadcastMs);
}

void to_json(nlohmann::ordered_json& j, const PGXLSettings& s) { WritePGXL(j, s); }
void to_json(nlohmann::json& j, const PGXLSettings& s) { WritePGXL(j, s); }

void from_json(const nlohmann::json& j, PGXLSettings& s) {
  MustBeObject(j, "PowerGenius settings");
  ReadMember(j, "enabled", s.Enabled);
  ReadMember(j, "type", s.Type);
  ReadMember(j, "transport", s.Transport);
  ReadMember(j, "host", s.Host);
  ReadMember(j, "port", s.Port);
  ReadMember(j, "com_port", s.ComPort);
  ReadMember(j, "baud", s.Baud);
}

// Writes a client key just when that status is set. GetAmpStatuses sets at most one, so the page
// can tell the type by the key, and an entry that is not running has none of the three.
void to_json(nlohmann::ordered_json& j, const AmpStatus& s) {
  j = nlohmann::ordered_json::object();
  j["id"] = s.ID;
  j["name"] = s.Name;
  j["type"] = s.Type;
  if (s.PGXL) j["pgxl"] = powergenius::ToJSON(*s.PGXL);
  if (s.SPE) j["spe"] = spe::ToJSON(*s.SPE);
  if (s.ACOM) j["acom"] = acom::ToJSON(*s.ACOM);
}

// An empty type counts as PowerGenius, so an entry without a type runs a PowerGenius client.
bool isPGXLType(std::string_view type) { return type.empty() || type == "pgxl"; }
// A prefix test: the model follows the four letters. Callers rely on it before cutting with
// substr(4), which needs at least four characters.
bool isACOMType(std::string_view type) { return type.starts_with("acom"); }

std::string ampTypeLabel(std::string_view type) {
  if (isPGXLType(type)) return "PowerGenius XL";
  if (type.starts_with("spe")) {
    if (type == "spe13") return "SPE 1.3K-FA";
    if (type == "spe15") return "SPE 1.5K-FA";
    if (type == "spe2k") return "SPE 2K-FA";
    return "SPE ";
  }
  // "acom600" loses its first four characters and becomes "ACOM 600S"; makeInst builds the
  // client's model name the same way.
  if (isACOMType(type)) return fmt::format("ACOM {}S", type.substr(4));
  return std::string(type);
}

// Both callers run this after the instance has left ampInsts and with ampsMu released, since
// stopping can wait for a task to end.
void ampInst::stopAll() {
  if (pgxl) pgxl->Stop();
  if (spe) spe->Stop();
  if (acom) acom->Stop();
  if (catemu) catemu->Stop();
}

// ---- life ----------------------------------------------------------------------

Amplifiers::Amplifiers(Deps deps, AmpOptions options) : deps_(std::move(deps)), opt_(std::move(options)) {
  // The adapter copies each line into a string and holds its own copy of the log function, so it
  // does not depend on this object's lifetime.
  if (!opt_.spe.log && deps_.log) opt_.spe.log = [log = deps_.log](std::string_view l) { log(std::string(l)); };
  if (!opt_.unixSeconds) {
    opt_.unixSeconds = [] {
      return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
  }
}

Amplifiers::~Amplifiers() { Stop(); }

// Takes the set out under the lock and stops it outside, on the calling thread, where rebuild uses
// the background. A second call finds an empty map and does nothing more.
void Amplifiers::Stop() {
  std::map<std::string, std::shared_ptr<ampInst>, std::less<>> old;
  {
    std::lock_guard lock(ampsMu);
    // Set in the same locked step that empties the map. A rebuild under way sees it either before
    // it starts or when it files its next instance, so no client slips into the set after this.
    stopped_ = true;
    old.swap(ampInsts);
    pgxl.reset();
    spe.reset();
    acom.reset();
  }
  for (auto& [id, inst] : old) inst->stopAll();
}

// Asks the dependency anew at each call, so a store that becomes available later is found; null
// when there is no provider or it has none yet.
std::shared_ptr<settings::Store> Amplifiers::store() const { return deps_.settings ? deps_.settings() : nullptr; }

void Amplifiers::log(const std::string& line) const {
  if (deps_.log) deps_.log(line);
}

void Amplifiers::stopInBackground(std::shared_ptr<ampInst> inst) {
  // The instance goes with the task: its clients' destructors wait for
  // their own tasks, which end at their next wait.
  auto stop = [inst = std::move(inst)] { inst->stopAll(); };
  // Without a spawn function the stop runs right here and the caller waits for it, so this must
  // not be called with ampsMu held.
  if (deps_.spawn) {
    deps_.spawn(std::move(stop));
  } else {
    stop();
  }
}

void Amplifiers::restartInBackground() {
  // A weak reference lets a queued restart outlive this object without keeping it alive; it then
  // does nothing. It works just when a shared_ptr owns the object, otherwise the lock fails and no
  // rebuild happens.
  std::weak_ptr<Amplifiers> weak = weak_from_this();
  auto run = [weak] {
    if (auto self = weak.lock()) self->startAmps();
  };
  // The named restart is preferred, then a plain background task. With neither, the rebuild runs
  // inline and a save returns after it is done.
  if (deps_.restart) {
    deps_.restart("amp", std::move(run));
  } else if (deps_.spawn) {
    deps_.spawn(std::move(run));
  } else {
    run();
  }
}

// ---- the list --------------------------------------------------------------------

Result<PGXLSettings> Amplifiers::GetPGXLSettings() {
  auto st = store();
  if (!st) return Fail(kNoStore);
  auto got = st->GetMany(kPGXLKeys);
  if (!got) return std::unexpected(got.error());
  auto& v = *got;
  // Starts from the record's defaults and replaces a field just when the stored text is usable:
  // port "0" or "abc" keeps the default port, baud "-1" keeps 115200.
  PGXLSettings s;
  // Just the exact text "1" enables; an empty value or "true" reads as off.
  s.Enabled = v["pgxl.enabled"] == "1";
  s.Host = v["pgxl.host"];
  if (auto port = Decimal(v["pgxl.port"]); port && PortInRange(*port)) s.Port = *port;
  if (std::string type = Trimmed(v["pgxl.type"]); !type.empty()) s.Type = type;
  if (std::string transport = Trimmed(v["pgxl.transport"]); !transport.empty()) s.Transport = transport;
  s.ComPort = v["pgxl.com_port"];
  if (auto baud = Decimal(v["pgxl.baud"]); baud && *baud > 0) s.Baud = *baud;
  return s;
}

karvex::Status Amplifiers::SavePGXLSettings(PGXLSettings s) {
  auto st = store();
  if (!st) return Fail(kNoStore);
  // Blanks and bad numbers are replaced before writing: port 70000 is stored as the default port,
  // baud 0 as 115200.
  const std::vector<std::pair<std::string, std::string>> values{
      {"pgxl.enabled", s.Enabled ? "1" : "0"},
      {"pgxl.host", Trimmed(s.Host)},
      {"pgxl.port", std::to_string(PortInRange(s.Port) ? s.Port : kDefaultPGXLPort)},
      {"pgxl.type", s.Type.empty() ? "pgxl" : s.Type},
      {"pgxl.transport", s.Transport.empty() ? "tcp" : s.Transport},
      {"pgxl.com_port", Trimmed(s.ComPort)},
      {"pgxl.baud", std::to_string(s.Baud > 0 ? s.Baud : kDefaultSPEBaud)},
  };
  // Stops at the first key that fails: the keys before it stay written, the error goes to the
  // caller and no restart is asked for.
  for (const auto& [key, value] : values) {
    if (auto set = st->Set(key, value); !set) return set;
  }
  restartInBackground();
  return {};
}

Result<std::vector<AmpConfig>> Amplifiers::GetAmplifiers() {
  auto st = store();
  if (!st) return Fail(kNoStore);
  if (auto stored = st->Get("amps.json"); stored) {
    // A stored "[]" is a valid list and returns here, so an operator who removed all amplifiers
    // does not get the older entry back.
    if (auto list = ParseList(*stored)) return *list;
  }
  // Nothing stored (or nothing readable): the older single entry, if it
  // was ever set up. Nothing is written back.
  auto older = GetPGXLSettings();
  // The older entry counts as set up when it is enabled or has a host or a COM port. A failed read
  // of its keys gives an empty list, not an error.
  if (!older || (!older->Enabled && TrimSpace(older->Host).empty() && TrimSpace(older->ComPort).empty())) {
    return std::vector<AmpConfig>{};
  }
  // The id is fixed because nothing is written back: each read must yield the same id, or a later
  // ampInstByID would not find the instance that rebuild filed. Band follow stays off, the older
  // record having no fields for it.
  return std::vector<AmpConfig>{AmpConfig{
      .ID = "amp-1",
      .Name = ampTypeLabel(older->Type),
      .Enabled = older->Enabled,
      .Type = older->Type,
      .Transport = older->Transport,
      .Host = older->Host,
      .Port = older->Port,
      .ComPort = older->ComPort,
      .Baud = older->Baud,
  }};
}

karvex::Status Amplifiers::SaveAmplifiers(std::vector<AmpConfig> list) {
  auto st = store();
  if (!st) return Fail(kNoStore);
  const std::int64_t now = opt_.unixSeconds();
  for (std::size_t i = 0; i < list.size(); ++i) {
    AmpConfig& c = list[i];
    // Existing ids are kept, so the page's ids stay valid. New ones join the time and the list
    // position: at second 1000 the entry at index 2 gets "amp-1000-2", so entries filled in by one
    // save differ although they share the clock reading.
    if (TrimSpace(c.ID).empty()) c.ID = fmt::format("amp-{}-{}", now, i);
    if (c.Type.empty()) c.Type = "pgxl";
    // PowerGenius is reached by network alone, so its transport is forced to "tcp"; for the
    // others, whatever is not exactly "serial" becomes "tcp".
    if (isPGXLType(c.Type) || c.Transport != "serial") c.Transport = "tcp";
    if (!PortInRange(c.Port)) c.Port = kDefaultPGXLPort;
    // A missing rate depends on the type: 9600 for ACOM, 115200 for the rest.
    if (c.Baud <= 0) c.Baud = isACOMType(c.Type) ? kDefaultACOMBaud : kDefaultSPEBaud;
    // Comes after the type is filled in, as the label is made from it: an entry with neither name
    // nor type is called "PowerGenius XL".
    if (TrimSpace(c.Name).empty()) c.Name = ampTypeLabel(c.Type);
  }
  nlohmann::ordered_json j = list;
  if (auto set = st->Set("amps.json", j.dump()); !set) return set;
  // Asked for after the store has accepted the list, because the rebuild reads it back from there.
  restartInBackground();
  return {};
}

// ---- the running set -------------------------------------------------------------

std::optional<cat::RigState> Amplifiers::connectedRig() const {
  auto rig = deps_.rig ? deps_.rig() : nullptr;
  if (!rig) return std::nullopt;
  // Works on one snapshot, so the connected flag, frequency and mode that callers see belong
  // together.
  cat::RigState s = rig->State();
  if (!s.Connected) return std::nullopt;
  return s;
}

void Amplifiers::startAmps() {
  // A request that comes while a rebuild runs waits for it; of several
  // waiting requests only the last one rebuilds, as it reads the newest list.
  const std::uint64_t mine = ++rebuildsAsked_;
  std::lock_guard serial(rebuildMu_);
  if (rebuildsAsked_.load() != mine) return;
  rebuild();
}

// Runs with rebuildMu_ held by startAmps. ampsMu is taken just for the short swaps, so page
// operations go on while clients are built.
void Amplifiers::rebuild() {
  std::map<std::string, std::shared_ptr<ampInst>, std::less<>> old;
  {
    std::lock_guard lock(ampsMu);
    if (stopped_) return;
    old.swap(ampInsts);
    // Cleared together with the map; otherwise the older operations would go on reaching clients
    // that are being stopped.
    pgxl.reset();
    spe.reset();
    acom.reset();
  }
  for (auto& [id, inst] : old) stopInBackground(std::move(inst));

  auto list = GetAmplifiers();
  // The old set is already gone here, so a list that cannot be read leaves no amplifier running.
  if (!list) return;
  const std::optional<cat::RigState> rig = connectedRig();
  for (const AmpConfig& cfg : *list) {
    if (!cfg.Enabled) continue;
    // PowerGenius counts as network whatever its transport says, which matters for a list that did
    // not pass through SaveAmplifiers.
    const bool network = isPGXLType(cfg.Type) || cfg.Transport == "tcp";
    // An entry without the address its transport needs is passed over without an error;
    // GetAmpStatuses still lists it, with no client status.
    if (!isPGXLType(cfg.Type) && cfg.Transport == "serial" && TrimSpace(cfg.ComPort).empty()) continue;
    if (network && TrimSpace(cfg.Host).empty()) continue;

    // Built and started outside ampsMu, so Stop may run meanwhile; that is why stopped_ is checked
    // again before filing.
    std::shared_ptr<ampInst> inst = makeInst(cfg, rig);
    {
      std::lock_guard lock(ampsMu);
      if (!stopped_) {
        // The first instance of a type in list order takes the reference, and later ones leave it
        // as it is.
        if (inst->pgxl && !pgxl) pgxl = inst;
        if (inst->spe && !spe) spe = inst;
        if (inst->acom && !acom) acom = inst;
        // Two entries under one id (a list edited by hand): the later one
        // wins and the earlier stops, so no client runs outside the set.
        if (auto [at, added] = ampInsts.try_emplace(cfg.ID, inst); !added) {
          // After the swap inst holds the earlier instance, which is stopped below: with two
          // entries "a", the second is filed and the first ends.
          std::swap(at->second, inst);
        } else {
          // Filed without conflict, so nothing is left to stop.
          inst.reset();
        }
      }
    }
    // Still set in two cases: Stop came first and the new instance was not filed, or it displaced
    // an earlier one under the same id.
    if (inst) stopInBackground(std::move(inst));
  }
  // A rig change that came between the reading above and the filing of an
  // emulator reached no emulator: hand the newest state over once more.
  if (auto now = connectedRig()) feedAmpBandFollow(*now);
}

std::shared_ptr<ampInst> Amplifiers::makeInst(const AmpConfig& cfg, const std::optional<cat::RigState>& rig) {
  auto inst = std::make_shared<ampInst>();
  inst->cfg = cfg;
  if (isPGXLType(cfg.Type)) {
    // The port is checked again because a list edited by hand, or the older record, reaches this
    // point without SaveAmplifiers' defaults.
    inst->pgxl = std::make_unique<powergenius::Client>(cfg.Host, PortInRange(cfg.Port) ? cfg.Port : kDefaultPGXLPort,
                                                       opt_.pgxl);
    inst->pgxl->Start();
  } else if (isACOMType(cfg.Type)) {
    // Type "acom700" gives the model "700S"; the caller of this branch has the prefix check to
    // thank for a valid substr.
    inst->acom = acom::Client::New(acom::Config{.Model = std::string(cfg.Type.substr(4)) + "S",
                                                .Transport = cfg.Transport,
                                                .ComPort = cfg.ComPort,
                                                .Baud = cfg.Baud,
                                                .Host = cfg.Host,
                                                .Port = cfg.Port},
                                   opt_.acom);
    inst->acom->Start();
  } else {
    // The catch-all branch: a type that is neither PowerGenius nor ACOM gets an SPE client, even
    // one that is misspelt.
    inst->spe = std::make_unique<spe::Client>(spe::Config{.Transport = cfg.Transport,
                                                          .ComPort = cfg.ComPort,
                                                          .Baud = cfg.Baud > 0 ? cfg.Baud : kDefaultSPEBaud,
                                                          .Host = cfg.Host,
                                                          .Port = cfg.Port},
                                              opt_.spe);
    inst->spe->Start();
  }
  // Band follow needs both the switch and a port name; without them catemu stays null, and the
  // loops over the set test for that.
  if (cfg.FreqOut && !TrimSpace(cfg.FreqComPort).empty()) {
    inst->catemu = catemu::Server::New(cfg.FreqComPort, cfg.FreqBaud, cfg.FreqBroadcastMs, deps_.log, opt_.catemu);
    // Set before Start, so the emulator begins with the rig's present frequency and mode. With no
    // rig connected it waits for the first feedAmpBandFollow.
    if (rig) {
      inst->catemu->SetFrequency(rig->FreqHz);
      inst->catemu->SetMode(rig->Mode);
    }
    inst->catemu->Start();
    log(fmt::format("amp {}: band-follow on {} at {} baud (Kenwood format, broadcast={}ms)", cfg.Name,
                    cfg.FreqComPort, cfg.FreqBaud, cfg.FreqBroadcastMs));
  }
  return inst;
}

void Amplifiers::feedAmpBandFollow(const cat::RigState& s) {
  if (!s.Connected || s.FreqHz <= 0) return;
  // Instances leave the map under this lock before they are stopped, so an emulator found here has
  // not been stopped yet.
  std::lock_guard lock(ampsMu);
  for (const auto& [id, inst] : ampInsts) {
    if (!inst->catemu) continue;
    inst->catemu->SetFrequency(s.FreqHz);
    inst->catemu->SetMode(s.Mode);
  }
}

// The shared_ptr keeps the clients alive after the lock is released, so an operation may finish on
// an instance that a rebuild has just replaced. The map's std::less<> lets find take a string_view
// without making a string.
std::shared_ptr<ampInst> Amplifiers::ampInstByID(std::string_view id) {
  std::lock_guard lock(ampsMu);
  auto it = ampInsts.find(id);
  return it == ampInsts.end() ? nullptr : it->second;
}

std::vector<AmpStatus> Amplifiers::GetAmpStatuses() {
  std::vector<AmpStatus> out;
  auto list = GetAmplifiers();
  if (!list) return out;
  // Walks the stored list, not the running set, so an enabled entry whose client did not start is
  // still reported, without a status.
  for (const AmpConfig& cfg : *list) {
    if (!cfg.Enabled) continue;
    AmpStatus st{.ID = cfg.ID, .Name = cfg.Name, .Type = cfg.Type};
    // Locks once per entry and reads the status after the lock is released. While a rebuild runs,
    // some entries can have an instance and others not yet.
    if (auto inst = ampInstByID(cfg.ID)) {
      if (inst->pgxl) {
        st.PGXL = inst->pgxl->GetStatus();
      } else if (inst->spe) {
        st.SPE = inst->spe->GetStatus();
      } else if (inst->acom) {
        st.ACOM = inst->acom->GetStatus();
      }
    }
    out.push_back(std::move(st));
  }
  return out;
}

// Goes over the running set instead of the list: entries without an emulator, or not running, are
// absent from the result.
std::map<std::string, catemu::Status> Amplifiers::GetAmpBandFollowStatus() {
  std::map<std::string, catemu::Status> out;
  std::lock_guard lock(ampsMu);
  for (const auto& [id, inst] : ampInsts) {
    if (inst->catemu) out.emplace(id, inst->catemu->GetStatus());
  }
  return out;
}

// ---- operations on one amplifier ---------------------------------------------------

karvex::Status Amplifiers::AmpOperate(const std::string& id, bool on) {
  auto inst = ampInstByID(id);
  if (!inst) return Fail(kAmpNotRunning);
  if (inst->pgxl) return inst->pgxl->SetOperate(on);
  if (inst->spe) return inst->spe->Operate(on);
  // No check is needed for the last kind: makeInst gives each instance exactly one client, so
  // without pgxl and spe it is an ACOM. A fourth client type would need its own test here and in
  // AmpPower.
  return inst->acom->Operate(on);
}

karvex::Status Amplifiers::AmpPower(const std::string& id, bool on) {
  auto inst = ampInstByID(id);
  if (!inst) return Fail(kAmpNotRunning);
  if (inst->pgxl) return Fail(kNoPowerSwitch);
  if (inst->spe) return on ? inst->spe->PowerOn() : inst->spe->PowerOff();
  return on ? inst->acom->PowerOn() : inst->acom->PowerOff();
}

karvex::Status Amplifiers::AmpPowerLevel(const std::string& id, const std::string& level) {
  auto inst = ampInstByID(id);
  // An unknown id and an amplifier of another type get the same answer, unlike AmpOperate, which
  // reports that the amplifier is not running.
  if (!inst || !inst->spe) return Fail(kNoPowerLevel);
  return inst->spe->SetPowerLevel(level);
}

karvex::Status Amplifiers::AmpFanMode(const std::string& id, const std::string& mode) {
  auto inst = ampInstByID(id);
  if (!inst || !inst->pgxl) return Fail(kNoFanMode);
  return inst->pgxl->SetFanMode(mode);
}

// ---- page operations -----------------------------------------------------------------

void Amplifiers::RegisterOperations(bridge::OperationTable& table) {
  // The handlers capture this as a plain pointer, so the table must not call them once this object
  // is destroyed.
  table.Add("GetAmplifiers", [this] { return GetAmplifiers(); });
  table.Add(
      "SaveAmplifiers", [this](std::vector<AmpConfig> list) { return SaveAmplifiers(std::move(list)); },
      bridge::Absent::Refused);
  // The conversion is spelled out because AmpStatus has a to_json for ordered_json alone.
  table.Add("GetAmpStatuses", [this] { return nlohmann::ordered_json(GetAmpStatuses()); });
  table.Add(
      "AmpOperate", [this](std::string id, bool on) { return AmpOperate(id, on); }, bridge::Absent::Refused);
  table.Add(
      "AmpPower", [this](std::string id, bool on) { return AmpPower(id, on); }, bridge::Absent::Refused);
  table.Add(
      "AmpPowerLevel", [this](std::string id, std::string level) { return AmpPowerLevel(id, level); },
      bridge::Absent::Refused);
  table.Add(
      "AmpFanMode", [this](std::string id, std::string mode) { return AmpFanMode(id, mode); }, bridge::Absent::Refused);
  table.Add("GetAmpBandFollowStatus", [this] {
    // Starts as an object so that an empty set reaches the page as {} and not as null.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const auto& [id, st] : GetAmpBandFollowStatus()) j[id] = st;
    return j;
  });
  table.Add("GetPGXLSettings", [this] { return GetPGXLSettings(); });
  table.Add(
      "SavePGXLSettings", [this](PGXLSettings s) { return SavePGXLSettings(std::move(s)); }, bridge::Absent::Refused);
  registerOlder(table);
}

// The older operations act on the first running client of one type.
void Amplifiers::registerOlder(bridge::OperationTable& table) {
  // Takes a pointer to one of the members pgxl, spe or acom and copies that shared_ptr under the
  // lock. The handlers then talk to the amplifier with the lock released, and their copy keeps the
  // client alive.
  auto first = [this](std::shared_ptr<ampInst> Amplifiers::*which) {
    std::lock_guard lock(ampsMu);
    return this->*which;
  };
  table.Add("GetSPEStatus", [first] {
    auto inst = first(&Amplifiers::spe);
    // With no SPE running the page gets a default status instead of an error; the ACOM and
    // PowerGenius status handlers below do the same, while the commands fail with a message.
    return spe::ToJSON(inst ? inst->spe->GetStatus() : spe::Status{});
  });
  table.Add(
      "SPESetOperate",
      [first](bool on) -> karvex::Status {
        auto inst = first(&Amplifiers::spe);
        if (!inst) return Fail(kSPENotConnected);
        return inst->spe->Operate(on);
      },
      bridge::Absent::Refused);
  table.Add(
      "SPESetPower",
      [first](bool on) -> karvex::Status {
        auto inst = first(&Amplifiers::spe);
        if (!inst) return Fail(kSPENotConnected);
        return on ? inst->spe->PowerOn() : inst->spe->PowerOff();
      },
      bridge::Absent::Refused);
  table.Add(
      "SPESetPowerLevel",
      [first](std::string level) -> karvex::Status {
        auto inst = first(&Amplifiers::spe);
        if (!inst) return Fail(kSPENotConnected);
        return inst->spe->SetPowerLevel(level);
      },
      bridge::Absent::Refused);
  table.Add("GetACOMStatus", [first] {
    auto inst = first(&Amplifiers::acom);
    return acom::ToJSON(inst ? inst->acom->GetStatus() : acom::Status{});
  });
  table.Add(
      "ACOMSetOperate",
      [first](bool on) -> karvex::Status {
        auto inst = first(&Amplifiers::acom);
        if (!inst) return Fail(kACOMNotConnected);
        return inst->acom->Operate(on);
      },
      bridge::Absent::Refused);
  table.Add(
      "ACOMSetPower",
      [first](bool on) -> karvex::Status {
        auto inst = first(&Amplifiers::acom);
        if (!inst) return Fail(kACOMNotConnected);
        return on ? inst->acom->PowerOn() : inst->acom->PowerOff();
      },
      bridge::Absent::Refused);
  table.Add("GetPGXLStatus", [first] {
    auto inst = first(&Amplifiers::pgxl);
    return powergenius::ToJSON(inst ? inst->pgxl->GetStatus() : powergenius::Status{});
  });
  table.Add(
      "PGXLSetOperate",
      [first](bool on) -> karvex::Status {
        auto inst = first(&Amplifiers::pgxl);
        if (!inst) return Fail(kPGXLNotConnected);
        return inst->pgxl->SetOperate(on);
      },
      bridge::Absent::Refused);
  table.Add(
      "PGXLSetFanMode",
      [first](std::string mode) -> karvex::Status {
        auto inst = first(&Amplifiers::pgxl);
        if (!inst) return Fail(kPGXLFanNotConnected);
        return inst->pgxl->SetFanMode(mode);
      },
      bridge::Absent::Refused);
}

}  // namespace karvex::station
