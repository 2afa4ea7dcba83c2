#include "station/service/relays.h"

#include <atomic>
#include <condition_variable>

#include "base/json_members.h"
#include "base/text.h"
#include "core/settings/waiting.h"

namespace karvex::station {

namespace {

constexpr std::string_view kDevicesKey = "station.devices";
constexpr std::string_view kTypes[] = {"webswitch", "kmtronic", "usbrelay", "denkovi"};

bool KnownType(std::string_view t) {
  return std::find(std::begin(kTypes), std::end(kTypes), t) != std::end(kTypes);
}

// cacheKey tells whether a cached driver still fits its entry. It holds the
// password: it is compared, never logged or shown.
std::string cacheKey(const StationDevice& d) {
  return fmt::format("{}|{}|{}|{}|{}", d.type, d.host, d.user, d.pass, relayCount(d));
}

// ParseList reads the stored list as stored (passwords still sealed); a
// value that is not a list of boards gives none.
std::vector<StationDevice> ParseList(std::string_view text) {
  if (TrimSpace(text).empty()) return {};
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_array()) return {};
  try {
    return DecodeJson<std::vector<StationDevice>>(j, JsonPlace{kDevicesKey});
  } catch (const nlohmann::json::exception&) {
    return {};
  }
}

std::string EncodeList(const std::vector<StationDevice>& list) { return nlohmann::ordered_json(list).dump(); }

}  // namespace

// ---- Records ----------------------------------------------------------------------

void to_json(nlohmann::ordered_json& j, const StationDevice& d) {
  j = nlohmann::ordered_json{{"id", d.id}, {"type", d.type}, {"name", d.name}, {"host", d.host}};
  if (!d.user.empty()) j["user"] = d.user;
  if (!d.pass.empty()) j["pass"] = d.pass;
  if (d.channels != 0) j["channels"] = d.channels;
  j["labels"] = d.labels;
}

void from_json(const nlohmann::json& j, StationDevice& d) {
  MustBeObject(j, "station device");
  ReadMember(j, "id", d.id);
  ReadMember(j, "type", d.type);
  ReadMember(j, "name", d.name);
  ReadMember(j, "host", d.host);
  ReadMember(j, "user", d.user);
  ReadMember(j, "pass", d.pass);
  ReadMember(j, "channels", d.channels);
  ReadMember(j, "labels", d.labels);
}

void from_json(const nlohmann::json& j, StationDeviceEdit& e) {
  from_json(j, e.device);
  ReadMember(j, "pass_clear", e.clearPass);
}

void to_json(nlohmann::ordered_json& j, const StationRelay& r) {
  j = nlohmann::ordered_json{{"number", r.number}, {"label", r.label}, {"on", r.on}};
}

void to_json(nlohmann::ordered_json& j, const StationDeviceStatus& s) {
  j = nlohmann::ordered_json{{"id", s.id}, {"name", s.name}, {"type", s.type}, {"connected", s.connected}};
  if (!s.error.empty()) j["error"] = s.error;
  j["relays"] = s.relays;
}

void to_json(nlohmann::ordered_json& j, const StationTestResult& r) {
  j = nlohmann::ordered_json{{"ok", r.ok}, {"relays", r.relays}};
  if (!r.error.empty()) j["error"] = r.error;
}

int relayCount(const StationDevice& d) {
  if (d.type == "usbrelay" || d.type == "denkovi") return d.channels >= 1 ? d.channels : 8;
  if (d.type == "kmtronic") return 8;
  return 5;
}

// ---- The part ---------------------------------------------------------------------

RelayBoards::RelayBoards(Deps deps, relaydev::Options drivers, DriverFactory make)
    : deps_(std::move(deps)), drivers_(std::move(drivers)), make_(std::move(make)) {}

RelayBoards::~RelayBoards() { Stop(); }

void RelayBoards::RegisterOperations(bridge::OperationTable& table) {
  table.Add("GetStationDevices", [this] { return PageDevices(); });
  table.Add(
      "SaveStationDevices",
      [this](std::vector<StationDeviceEdit> list) { return SaveStationDevices(std::move(list)); },
      bridge::Absent::Refused);
  table.Add(
      "TestStationDevice", [this](StationDeviceEdit e) { return TestStationDevice(e); }, bridge::Absent::Refused);
  table.Add("GetStationStatus", [this] { return GetStationStatus(); });
  table.Add(
      "StationSetRelay", [this](std::string id, int relay, bool on) { return StationSetRelay(id, relay, on); },
      bridge::Absent::Refused);
  table.Add("ListDenkoviDevices", [this] { return ListDenkoviDevices(); });
}

std::vector<StationDevice> RelayBoards::storedList(settings::Store& store) const {
  auto text = store.GetGlobal(kDevicesKey);
  return text ? ParseList(*text) : std::vector<StationDevice>{};
}

std::vector<StationDevice> RelayBoards::GetStationDevices() {
  auto store = deps_.settings ? deps_.settings() : nullptr;
  if (!store) return {};
  auto list = storedList(*store);
  for (auto& d : list) {
    d.passWaiting = settings::SealedAway(*store, d.pass);
    d.pass = store->OpenSecret(std::move(d.pass));
  }
  return list;
}

std::optional<Error> RelayBoards::waitingFor(const StationDevice& d) {
  bool first = false;
  {
    std::lock_guard lock(waitingMu_);
    if (!d.passWaiting) {
      waitingLogged_.erase(d.id);
      return std::nullopt;
    }
    first = waitingLogged_.insert(d.id).second;
  }
  if (first && deps_.log) deps_.log(fmt::format("station: board {}: {}", Quote(d.name), settings::kWaitingForUnlock));
  return Error{std::string(settings::kWaitingForUnlock)};
}

nlohmann::ordered_json RelayBoards::PageDevices() {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  auto store = deps_.settings ? deps_.settings() : nullptr;
  if (!store) return out;
  for (StationDevice d : storedList(*store)) {
    const bool stored = !d.pass.empty();
    d.pass.clear();
    nlohmann::ordered_json j = d;
    j["pass_set"] = stored;
    out.push_back(std::move(j));
  }
  return out;
}

namespace {

// sealedPassOf: the stored (sealed) password of the board with this id.
std::string sealedPassOf(const std::vector<StationDevice>& stored, const std::string& id) {
  auto old = std::find_if(stored.begin(), stored.end(), [&](const StationDevice& s) { return s.id == id; });
  return old == stored.end() ? std::string() : old->pass;
}

}  // namespace

Status RelayBoards::SaveStationDevices(const std::vector<StationDevice>& list) {
  std::vector<StationDeviceEdit> edits;
  edits.reserve(list.size());
  for (const auto& d : list) edits.push_back(StationDeviceEdit{d});
  return SaveStationDevices(std::move(edits));
}

Status RelayBoards::SaveStationDevices(std::vector<StationDeviceEdit> edits) {
  auto store = deps_.settings ? deps_.settings() : nullptr;
  if (!store) return Fail("db not initialized");
  const auto stored = storedList(*store);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();

  // `list` becomes what is stored (passwords sealed), `readBack` what the
  // next read will give (passwords open), which the drivers are keyed by.
  // A count the board cannot address would switch other relays than the
  // ones shown (relay 300 goes out as 44): nothing is stored then.
  for (const auto& e : edits) {
    const StationDevice& d = e.device;
    if (auto ok = relaydev::checkChannels(d.type, d.channels); !ok) {
      return Failf("{}: {}", d.name.empty() ? d.id : d.name, ok.error().text);
    }
  }
  std::vector<StationDevice> list, readBack;
  list.reserve(edits.size());
  readBack.reserve(edits.size());
  for (std::size_t i = 0; i < edits.size(); ++i) {
    StationDevice d = std::move(edits[i].device);
    if (!KnownType(d.type)) d.type = "webswitch";
    if (TrimSpace(d.id).empty()) d.id = fmt::format("dev{}-{}", i, nanos);
    d.labels.resize(static_cast<std::size_t>(relayCount(d)));
    StationDevice open = d;
    if (!d.pass.empty()) {
      auto sealed = store->SealSecret(d.pass);
      if (!sealed) return std::unexpected(sealed.error());
      d.pass = std::move(*sealed);
    } else if (!edits[i].clearPass) {
      // Kept as stored: it may be sealed under a passphrase not given yet.
      d.pass = sealedPassOf(stored, d.id);
      open.pass = store->OpenSecret(d.pass);
    }
    list.push_back(std::move(d));
    readBack.push_back(std::move(open));
  }
  closeChanged(readBack);
  return store->SetGlobal(kDevicesKey, EncodeList(list));
}

StationTestResult RelayBoards::TestStationDevice(const StationDeviceEdit& e) {
  StationDevice d = e.device;
  if (auto ok = relaydev::checkChannels(d.type, d.channels); !ok) {
    return StationTestResult{.ok = false, .relays = 0, .error = ok.error().text};
  }
  if (d.pass.empty() && !e.clearPass) {
    if (auto store = deps_.settings ? deps_.settings() : nullptr) {
      const std::string sealed = sealedPassOf(storedList(*store), d.id);
      if (settings::SealedAway(*store, sealed)) {
        return StationTestResult{.ok = false, .relays = 0, .error = std::string(settings::kWaitingForUnlock)};
      }
      d.pass = store->OpenSecret(sealed);
    }
  }
  auto states = driverFor(d)->Status(deadline({}));
  if (!states) return StationTestResult{.ok = false, .relays = 0, .error = states.error().text};
  return StationTestResult{.ok = true, .relays = static_cast<int>(states->size()), .error = {}};
}

StationDeviceStatus RelayBoards::readBoard(const StationDevice& d, std::stop_token cancel) {
  StationDeviceStatus s;
  s.id = d.id;
  s.name = d.name;
  s.type = d.type;
  const int n = relayCount(d);
  // A board whose password waits for the unlock is not asked with none.
  auto waiting = waitingFor(d);
  auto states = waiting ? Result<std::vector<bool>>(std::unexpected(*waiting))
                        : driverFor(d)->Status(deadline(std::move(cancel)));
  s.connected = states.has_value();
  if (!states) s.error = states.error().text;
  for (int i = 0; i < n; ++i) {
    const auto at = static_cast<std::size_t>(i);
    s.relays.push_back(StationRelay{.number = i + 1,
                                    .label = at < d.labels.size() ? d.labels[at] : std::string(),
                                    .on = states && at < states->size() && (*states)[at]});
  }
  return s;
}

std::vector<StationDeviceStatus> RelayBoards::GetStationStatus(std::stop_token cancel) {
  const auto list = GetStationDevices();
  // Each board's read is offered to the task pool and also taken up by the
  // caller once it has offered them all: whoever claims a read first makes
  // it. A busy pool (or one that takes no more work, at close) then slows
  // the reads down to one after another instead of holding the caller, and
  // a read the caller made leaves only a claim check for the pool.
  struct Reads {
    explicit Reads(std::size_t n) : left(n), out(n), claimed(new std::atomic<bool>[n]) {
      for (std::size_t i = 0; i < n; ++i) claimed[i] = false;
    }
    std::mutex mu;
    std::condition_variable done;
    std::size_t left;
    std::vector<StationDeviceStatus> out;
    std::unique_ptr<std::atomic<bool>[]> claimed;
  };
  auto reads = std::make_shared<Reads>(list.size());
  auto readSlot = [this, reads, &list, cancel](std::size_t i) {
    if (reads->claimed[i].exchange(true)) return;
    auto s = readBoard(list[i], cancel);
    std::lock_guard lock(reads->mu);
    reads->out[i] = std::move(s);
    if (--reads->left == 0) reads->done.notify_all();
  };
  if (deps_.spawn) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      // The pool's copy may run after this call returned: it touches
      // nothing but `reads` unless its claim succeeds, which only happens
      // while the caller still waits for it.
      deps_.spawn([readSlot, i] { readSlot(i); });
    }
  }
  for (std::size_t i = 0; i < list.size(); ++i) readSlot(i);
  std::unique_lock lock(reads->mu);
  reads->done.wait(lock, [&] { return reads->left == 0; });
  return std::move(reads->out);
}

Status RelayBoards::StationSetRelay(const std::string& id, int relay, bool on, std::stop_token cancel) {
  const auto list = GetStationDevices();
  auto d = std::find_if(list.begin(), list.end(), [&](const StationDevice& e) { return e.id == id; });
  if (d == list.end()) return Failf("station device {} not found", Quote(id));
  if (auto waiting = waitingFor(*d)) return std::unexpected(*waiting);
  return driverFor(*d)->Set(deadline(std::move(cancel)), relay, on);
}

Result<std::vector<std::string>> RelayBoards::ListDenkoviDevices() { return relaydev::ListDenkovi(drivers_); }

std::shared_ptr<relaydev::Device> RelayBoards::driverFor(const StationDevice& d) {
  const std::string key = cacheKey(d);
  std::shared_ptr<relaydev::Device> stale;
  std::shared_ptr<relaydev::Device> driver;
  {
    std::lock_guard lock(relayDrvMu);
    auto it = relayDrv.find(d.id);
    if (it != relayDrv.end() && it->second.key == key) return it->second.driver;
    if (it != relayDrv.end()) stale = std::move(it->second.driver);
    driver = std::shared_ptr<relaydev::Device>(makeDriver(d));
    relayDrv[d.id] = cachedRelay{key, driver};
  }
  if (stale) (void)stale->Close();  // its error changes nothing: the driver is gone
  return driver;
}

void RelayBoards::closeChanged(const std::vector<StationDevice>& list) {
  std::vector<std::shared_ptr<relaydev::Device>> closing;
  {
    std::lock_guard lock(relayDrvMu);
    for (auto it = relayDrv.begin(); it != relayDrv.end();) {
      auto entry = std::find_if(list.begin(), list.end(), [&](const StationDevice& d) { return d.id == it->first; });
      if (entry != list.end() && cacheKey(*entry) == it->second.key) {
        ++it;
        continue;
      }
      closing.push_back(std::move(it->second.driver));
      it = relayDrv.erase(it);
    }
  }
  for (auto& driver : closing) (void)driver->Close();
}

void RelayBoards::closeRelayDrivers() {
  std::map<std::string, cachedRelay> closing;
  {
    std::lock_guard lock(relayDrvMu);
    closing.swap(relayDrv);
  }
  for (auto& [id, cached] : closing) (void)cached.driver->Close();
}

void RelayBoards::Stop() {
  stop_.request_stop();
  closeRelayDrivers();
}

std::unique_ptr<relaydev::Device> RelayBoards::makeDriver(const StationDevice& d) const {
  if (make_) return make_(d);
  if (d.type == "kmtronic") return relaydev::NewKMTronic(d.host, d.user, d.pass, drivers_);
  if (d.type == "usbrelay") return relaydev::NewSerialRelay(TrimSpace(d.host), relayCount(d), drivers_);
  if (d.type == "denkovi") return relaydev::NewDenkovi(TrimSpace(d.host), relayCount(d), drivers_);
  return relaydev::NewWebswitch(d.host, drivers_);
}

relaydev::Context RelayBoards::deadline(std::stop_token cancel) const {
  auto ctx = relaydev::Context::WithTimeout(kRelayTimeout);
  ctx.cancel = cancel.stop_possible() ? std::move(cancel) : stop_.get_token();
  return ctx;
}

}  // namespace karvex::station
