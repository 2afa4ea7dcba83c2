#include "rig/cat/service.h"

#include <chrono>

#include <fmt/format.h>

#include "base/text.h"
#include "rig/cat/bands.h"
#include "rig/cat/catlog.h"
#include "rig/cat/flex/flex.h"
#include "rig/cat/icom.h"
#include "rig/cat/kenwood.h"
#include "rig/cat/omnirig.h"
#include "rig/cat/tci.h"
#include "rig/cat/xiegu.h"
#include "rig/cat/yaesu.h"
#include "core/settings/waiting.h"

namespace karvex::cat {

namespace {

std::map<std::string, DriverMaker> builtInMakers() {
  return {
      {"kenwood",
       [](const CATSettings& s) -> std::shared_ptr<Backend> {
         // A serial bridge on the network wins over a local port.
         if (std::string host = Trimmed(s.KenwoodHost); !host.empty()) return NewKenwoodTCP(host);
         return NewKenwood(s.KenwoodPort, s.KenwoodBaud);
       }},
      {"xiegu",
       [](const CATSettings& s) -> std::shared_ptr<Backend> { return NewXiegu(s.XieguPort, s.XieguBaud, s.XieguAddr); }},
      {"icom",
       [](const CATSettings& s) -> std::shared_ptr<Backend> {
         return NewIcomSerial(s.IcomPort, s.IcomBaud, s.IcomAddr, s.DigitalDefault);
       }},
      {"omnirig",
       [](const CATSettings& s) -> std::shared_ptr<Backend> { return NewOmniRig(s.OmniRigNum, s.OmniRigVFO); }},
      {"tci",
       [](const CATSettings& s) -> std::shared_ptr<Backend> {
         return NewTCI(s.TCIHost, s.TCIPort, s.DigitalDefault, s.TCISpots);
       }},
      {"yaesu",
       [](const CATSettings& s) -> std::shared_ptr<Backend> {
         return NewYaesu(s.YaesuPort, s.YaesuBaud, s.DigitalDefault);
       }},
  };
}

}  // namespace

Service::Service(Context context)
    : context_(std::move(context)),
      flex_(FlexOps::Deps{.manager = [this] { return manager(); },
                          .settings = [this] { return store(); },
                          .log = [this](const std::string& line) { log(line); }}),
      hooks_(context_.hooks ? context_.hooks : std::make_shared<RigHooks>()),
      makers_(builtInMakers()) {
  makers_["icom-net"] = [this](const CATSettings& s) { return makeIcomNet(s); };
  makers_["flex"] = [this](const CATSettings& s) -> std::shared_ptr<Backend> {
    auto radio = NewFlex(s.FlexHost, s.FlexPort, s.FlexSpots);
    radio->SetOnSpotClick([emit = context_.emit](const std::string& call, std::int64_t hz) {
      if (emit) emit("flex:spot_clicked", nlohmann::json{{"call", call}, {"freq_hz", hz}});
    });
    return radio;
  };
}

Service::~Service() {
  // The poll thread must end before what its callback reaches goes away;
  // the last state is told to no one, as the program is going.
  quiet_ = true;
  if (auto m = manager()) m->Stop();
}

void Service::Start() {
  std::lock_guard lock(mu_);
  if (manager_) return;
  manager_ = std::make_shared<Manager>([this](const RigState& s) { fanOut(s); },
                                       context_.clock ? context_.clock : SystemClock());
  manager_->SetPollInterval(Manager::kDefaultPoll);
}

void Service::Stop() {
  if (auto m = manager()) m->Stop();
}

std::shared_ptr<Manager> Service::manager() const {
  std::lock_guard lock(mu_);
  return manager_;
}

void Service::SetHooks(std::shared_ptr<RigHooks> hooks) {
  hooks_.store(hooks ? std::move(hooks) : std::make_shared<RigHooks>());
}

void Service::SetDriverMaker(const std::string& name, DriverMaker maker) {
  std::lock_guard lock(mu_);
  makers_[name] = std::move(maker);
}

std::shared_ptr<settings::Store> Service::store() const {
  return context_.settings ? context_.settings() : nullptr;
}

void Service::log(const std::string& line) const {
  if (context_.log) context_.log(line);
}

void Service::runInBackground(std::function<void()> work) const {
  if (context_.background) {
    context_.background(std::move(work));
  } else {
    work();
  }
}

// ---- Settings and the driver choice. ------------------------------------------------

Service::ReadResult Service::ReadSettings() const {
  auto st = store();
  if (!st) {
    CATSettings none;
    none.Backend = "omnirig";
    none.OmniRigNum = 1;
    none.PollMs = 250;
    return {none, Fail("db not initialized")};
  }
  std::vector<std::string> keys(CATSettingKeys().begin(), CATSettingKeys().end());
  auto stored = st->GetMany(keys);
  if (!stored) return {CATSettings{}, std::unexpected(stored.error())};
  return {ReadCATSettings(*stored), {}};
}

Result<CATSettings> Service::GetCATSettings() const {
  ReadResult r = ReadSettings();
  if (!r.err) return std::unexpected(r.err.error());
  // The network password is write-only towards the page, like the lookup
  // passwords: it stays in the core, and an empty field on save keeps it.
  r.settings.IcomNetPass.clear();
  return r.settings;
}

Status Service::SaveCATSettings(const CATSettings& s, bool clearNetPass) {
  auto st = store();
  if (!st) return Fail("db not initialized");
  // The store seals "cat.icom.net.pass" as a sensitive setting; an empty
  // password from the page means the stored one, unless the page asked for
  // it to be removed.
  for (const auto& [key, value] : CATSettingsToStore(s)) {
    if (key == "cat.icom.net.pass" && value.empty() && !clearNetPass) continue;
    if (auto done = st->Set(key, value); !done) return done;
  }
  restartCAT();
  return {};
}

void Service::restartCAT() {
  auto reload = [this] { reloadCAT(); };
  if (context_.restart) {
    context_.restart("cat", reload);
  } else {
    reload();
  }
}

std::shared_ptr<Backend> Service::makeDriver(const CATSettings& s) const {
  DriverMaker maker;
  {
    std::lock_guard lock(mu_);
    auto it = makers_.find(s.Backend);
    if (it == makers_.end()) return nullptr;
    maker = it->second;
  }
  return maker ? maker(s) : nullptr;
}

namespace {

// The driver that stands in for one whose password is sealed under a
// passphrase not given yet: it never connects, so the state (and, once, the
// log) says why, and no login goes out with an empty password. The unlock
// reloads rig control, which then makes the real driver.
class WaitingForUnlock final : public Backend {
 public:
  explicit WaitingForUnlock(std::string name) : name_(std::move(name)) {}
  Status Connect() override { return Fail(std::string(settings::kWaitingForUnlock)); }
  void Disconnect() override {}
  std::string Name() const override { return name_; }
  Result<RigState> ReadState() override { return Fail(std::string(settings::kWaitingForUnlock)); }
  Status SetFrequency(std::int64_t) override { return Fail(std::string(settings::kWaitingForUnlock)); }
  Status SetMode(const std::string&) override { return Fail(std::string(settings::kWaitingForUnlock)); }
  Status SetPTT(bool) override { return Fail(std::string(settings::kWaitingForUnlock)); }

 private:
  std::string name_;
};

}  // namespace

void Service::reloadCAT() {
  auto m = manager();
  if (!m) return;
  ReadResult read = ReadSettings();
  if (!read.err) return;  // the running driver, if any, stays
  const CATSettings& s = read.settings;

  m->SetPollInterval(std::chrono::milliseconds(s.PollMs));
  m->SetCommandDelay(std::chrono::milliseconds(s.DelayMs));
  catFlexSpots = s.Enabled && ((s.Backend == "flex" && s.FlexSpots) || (s.Backend == "tci" && s.TCISpots));
  catFlexDecodeSpots = s.Enabled && s.Backend == "flex" && s.FlexDecodeSpots;
  catFlexDecodeSecs = s.FlexDecodeSecs;
  hooks()->reloadCATShare(s);

  if (!s.Enabled) {
    m->Stop();
    return;
  }
  const bool waiting = s.Backend == "icom-net" && [&] {
    auto st = store();
    return st && settings::SecretWaiting(*st, "cat.icom.net.pass");
  }();
  waitingForUnlock_.store(waiting);
  if (waiting) {
    m->Start(std::make_shared<WaitingForUnlock>(s.Backend));
    return;
  }
  // The old driver keeps running until Start stops it: the new one is
  // only built here, and building opens nothing.
  if (auto driver = makeDriver(s)) {
    m->Start(std::move(driver));
  } else {
    m->Stop();
  }
}

void Service::RestartIfWaiting() {
  if (waitingForUnlock_.load()) restartCAT();
}

// ---- The change callback. ------------------------------------------------------------

void Service::fanOut(const RigState& s) {
  if (quiet_) return;
  if (context_.onState) context_.onState(s);
  {
    // A Stop with nothing running hands over the zero state again (every
    // reload with CAT off does): nothing is news to the page or the links.
    std::lock_guard lock(lastMu_);
    if (s.SameFields(last_)) return;
    last_ = s;
  }
  log(fmt::format("cat:state → connected={} freq={} rx={} split={} mode={} band={}", s.Connected, s.FreqHz,
                  s.RxFreqHz, s.Split, s.Mode, s.Band));
  if (context_.emit) context_.emit("cat:state", nlohmann::json(s));
  if (context_.radioUDP) context_.radioUDP(s);
  auto station = hooks();
  station->feedAmpBandFollow(s);
  if (station->relayAutoOn()) {
    runInBackground([station, hz = s.FreqHz, band = s.Band] { station->applyRelayAuto(hz, band); });
  }
}

// ---- Rig operations. ----------------------------------------------------------------

RigState Service::GetCATState() const {
  auto m = manager();
  return m ? m->State() : RigState{};
}

Status Service::SetCATFrequency(std::int64_t hz) {
  auto m = manager();
  if (!m) return Fail("cat not initialized");
  Printf("SetCATFrequency {:.3f} MHz — deliberate frontend set (spot click / band / memory / entry)",
         static_cast<double>(hz) / 1e6);
  Status done = m->SetFrequency(hz);
  if (!done) Printf("SetFrequency({} Hz) dispatch error: {}", hz, done.error().text);
  runInBackground([station = hooks(), hz] { station->ultrabeamFollowNow(hz); });
  return done;
}

Status Service::SetCATMode(const std::string& mode) {
  auto m = manager();
  if (!m) return Fail("cat not initialized");
  Status done = m->SetMode(mode);
  if (!done) Printf("SetMode({}) dispatch error: {}", Quote(mode), done.error().text);
  return done;
}

Status Service::SwitchCATRig(int rig) {
  if (rig != 1 && rig != 2) return Failf("rig num must be 1 or 2, got {}", rig);
  auto st = store();
  if (!st) return Fail("db not initialized");
  if (auto done = st->Set("cat.omnirig.rig", std::to_string(rig)); !done) return done;
  restartCAT();
  return {};
}

void Service::RegisterOperations(bridge::OperationTable& table) {
  table.Add("SetCIVTrace", [](bool on) { SetCIVTrace(on); });
  table.Add("CIVTraceEnabled", [] { return CIVTraceEnabled(); });
  // The page cannot read the network password back, so it is told only
  // whether one is stored (as stored: also while the saved passwords are
  // locked), to show that a new one need not be typed.
  table.Add("GetCATSettings", [this]() -> Result<nlohmann::json> {
    auto page = GetCATSettings();
    if (!page) return std::unexpected(page.error());
    nlohmann::json j = *page;
    auto st = store();
    j["icom_net_pass_stored"] = st && !st->GetRaw("cat.icom.net.pass").value_or("").empty();
    return j;
  });
  table.Add(
      "SaveCATSettings", [this](CATSettingsSave s) { return SaveCATSettings(s.settings, s.clearNetPass); },
      bridge::Absent::Refused);
  table.Add("GetCATState", [this] { return GetCATState(); });
  // The page makes the band follow a typed frequency from the same table.
  table.Add("GetBandTable", [] {
    nlohmann::json rows = nlohmann::json::array();
    for (const Band& b : Bands()) rows.push_back({{"band", b.name}, {"low_hz", b.lowHz}, {"high_hz", b.highHz}});
    return rows;
  });
  table.Add("SetCATFrequency", [this](std::int64_t hz) { return SetCATFrequency(hz); });
  table.Add("SetCATMode", [this](std::string mode) { return SetCATMode(mode); });
  table.Add("SwitchCATRig", [this](int rig) { return SwitchCATRig(rig); });
  registerYaesuOperations(table);
  registerIcomOperations(table);
  flex_.Register(table);
}

}  // namespace karvex::cat
