#include "station/service/antenna.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/json_members.h"
#include "base/text.h"
#include "core/settings/waiting.h"

namespace karvex::station {

namespace {

const char* Flag(bool on) { return on ? "1" : "0"; }

// The host and the password go into the devices' line commands, where a
// control character would end the line and a "|" would start a new field.
bool LineSafe(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F || c == '|';
  });
}

Result<LinkSettings> ReadLink(settings::Store* store, const std::string& group) {
  if (store == nullptr) return Fail("db not initialized");
  auto v = store->GetMany({group + ".enabled", group + ".host", group + ".password"});
  if (!v) return std::unexpected(v.error());
  LinkSettings s;
  s.Enabled = (*v)[group + ".enabled"] == "1";
  s.Host = (*v)[group + ".host"];
  s.Password = (*v)[group + ".password"];
  return s;
}

// PageLink: the settings as the page sees them. The password stays out;
// "password_set" tells whether one is stored, also while the store is
// locked and the stored one cannot be read.
Result<nlohmann::ordered_json> PageLink(settings::Store* store, const std::string& group) {
  auto s = ReadLink(store, group);
  if (!s) return std::unexpected(s.error());
  auto raw = store->GetRaw(group + ".password");
  if (!raw) return std::unexpected(raw.error());
  s->Password.clear();
  nlohmann::ordered_json j = *s;
  j["password_set"] = !raw->empty();
  return j;
}

// WriteLink stores the keys, the first failing write ending it. An empty
// password keeps the stored one unless the save asks for its removal, which
// needs no key and so also works while the store is locked.
Status WriteLink(settings::Store* store, const std::string& group, const LinkSettings& s, bool clearPassword) {
  if (store == nullptr) return Fail("db not initialized");
  const std::string host = Trimmed(s.Host);
  if (!LineSafe(host)) return Fail("invalid host");
  if (!LineSafe(s.Password)) return Fail("invalid remote code");
  if (auto w = store->Set(group + ".enabled", Flag(s.Enabled)); !w) return w;
  if (auto w = store->Set(group + ".host", host); !w) return w;
  const std::string passwordKey = group + ".password";
  if (!s.Password.empty()) return store->Set(passwordKey, s.Password);
  if (clearPassword) return store->SetRaw(passwordKey, "");
  return {};
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const LinkSettings& s) {
  j = nlohmann::ordered_json{{"enabled", s.Enabled}, {"host", s.Host}, {"password", s.Password}};
}

void from_json(const nlohmann::json& j, LinkSettings& s) {
  MustBeObject(j, "settings");
  ReadMember(j, "enabled", s.Enabled);
  ReadMember(j, "host", s.Host);
  ReadMember(j, "password", s.Password);
}

void from_json(const nlohmann::json& j, LinkSave& s) {
  from_json(j, s.settings);
  ReadMember(j, "password_clear", s.clearPassword);
}

AntennaTuner::AntennaTuner(Deps deps, Options options) : deps_(std::move(deps)), options_(std::move(options)) {}

AntennaTuner::~AntennaTuner() { Stop(); }

void AntennaTuner::stopInBackground(std::function<void()> stop) {
  // Without a task pool the stop runs here: it only wakes the client's
  // task, which ends at once.
  if (deps_.spawn) {
    deps_.spawn(std::move(stop));
  } else {
    stop();
  }
}

template <class C, class Make>
void AntennaTuner::restart(Slot<C>& slot, Make make) {
  const std::uint64_t ticket = ++slot.asked;
  std::lock_guard order(slot.startMu);
  // A later start asked for while this one waited makes it needless.
  if (slot.asked.load() != ticket || stopped_.load()) return;
  // The new client (none when the device is off) replaces the old one in
  // one swap, so a page call meanwhile finds one or the other.
  std::shared_ptr<C> next = make();
  if (auto old = slot.swap(next)) {
    stopInBackground([old = std::move(old)]() mutable {
      old->Stop();
      old.reset();  // the last holder waits for the client's task to end
    });
  }
  if (next) (void)next->Start();
}

bool AntennaTuner::passwordWaiting(const std::string& group, std::atomic<bool>& waiting) {
  auto store = deps_.settings ? deps_.settings() : nullptr;
  const bool now = store && settings::SecretWaiting(*store, group + ".password");
  // Said once per wait, not at every start step while it lasts.
  if (now && !waiting.exchange(true) && deps_.log) {
    deps_.log(fmt::format("{}: {}", group, settings::kWaitingForUnlock));
  }
  if (!now) waiting.store(false);
  return now;
}

void AntennaTuner::startAntGenius() {
  restart(antgenius_, [this]() -> std::shared_ptr<antgenius::Client> {
    auto s = GetAntGeniusSettings();
    if (!s || !s->Enabled || TrimSpace(s->Host).empty()) return nullptr;
    // No login with the empty text a sealed password reads as.
    if (passwordWaiting("antgenius", antgeniusWaiting_)) return nullptr;
    return antgenius::Client::New(Trimmed(s->Host), kAntGeniusPort, s->Password, options_.antgenius);
  });
}

void AntennaTuner::startTunerGenius() {
  restart(tunergenius_, [this]() -> std::shared_ptr<tunergenius::Client> {
    auto s = GetTunerGeniusSettings();
    if (!s || !s->Enabled || TrimSpace(s->Host).empty()) return nullptr;
    if (passwordWaiting("tunergenius", tunergeniusWaiting_)) return nullptr;
    return std::make_shared<tunergenius::Client>(Trimmed(s->Host), kTunerGeniusPort, s->Password,
                                                 options_.tunergenius);
  });
}

void AntennaTuner::RestartWaiting() {
  if (antgeniusWaiting_.load()) startAntGenius();
  if (tunergeniusWaiting_.load()) startTunerGenius();
}

void AntennaTuner::Stop() {
  // No start step runs after this one: a save racing the close starts nothing.
  stopped_.store(true);
  auto end = [](auto& slot) {
    std::lock_guard order(slot.startMu);
    if (auto c = slot.swap(nullptr)) c->Stop();
  };
  end(antgenius_);
  end(tunergenius_);
}

// ---- Antenna Genius ---------------------------------------------------------------

Result<AntGeniusSettings> AntennaTuner::GetAntGeniusSettings() {
  auto store = deps_.settings ? deps_.settings() : nullptr;
  return ReadLink(store.get(), "antgenius");
}

Status AntennaTuner::SaveAntGeniusSettings(const AntGeniusSettings& s, bool clearPassword) {
  auto store = deps_.settings ? deps_.settings() : nullptr;
  if (auto w = WriteLink(store.get(), "antgenius", s, clearPassword); !w) return w;
  startAntGenius();
  return {};
}

nlohmann::ordered_json AntennaTuner::GetAntGeniusStatus() {
  auto c = antgenius_.get();
  antgenius::Status st = c ? c->GetStatus() : antgenius::Status{};
  if (!c && antgeniusWaiting_.load()) st.LastError = std::string(settings::kWaitingForUnlock);
  return antgenius::ToJSON(st);
}

Status AntennaTuner::AntGeniusActivate(int port, int antenna) {
  auto c = antgenius_.get();
  if (!c) return Fail("Antenna Genius not connected — enable it in Settings → Antenna Genius");
  return c->Activate(port, antenna);
}

Status AntennaTuner::AntGeniusDeselect(int port) {
  auto c = antgenius_.get();
  if (!c) return Fail("Antenna Genius not connected");
  return c->Activate(port, 0);
}

// ---- Tuner Genius -----------------------------------------------------------------

Result<TunerGeniusSettings> AntennaTuner::GetTunerGeniusSettings() {
  auto store = deps_.settings ? deps_.settings() : nullptr;
  return ReadLink(store.get(), "tunergenius");
}

Status AntennaTuner::SaveTunerGeniusSettings(const TunerGeniusSettings& s, bool clearPassword) {
  auto store = deps_.settings ? deps_.settings() : nullptr;
  if (auto w = WriteLink(store.get(), "tunergenius", s, clearPassword); !w) return w;
  startTunerGenius();
  return {};
}

nlohmann::ordered_json AntennaTuner::GetTunerGeniusStatus() {
  auto c = tunergenius_.get();
  tunergenius::Status st = c ? c->GetStatus() : tunergenius::Status{};
  if (!c && tunergeniusWaiting_.load()) st.LastError = std::string(settings::kWaitingForUnlock);
  return tunergenius::ToJSON(st);
}

Status AntennaTuner::TunerGeniusAutotune() {
  auto c = tunergenius_.get();
  if (!c) return Fail("Tuner Genius not connected — enable it in Settings → Tuner Genius");
  return c->Autotune();
}

Status AntennaTuner::TunerGeniusSetBypass(bool on) {
  auto c = tunergenius_.get();
  if (!c) return Fail("Tuner Genius not connected");
  return c->SetBypass(on);
}

Status AntennaTuner::TunerGeniusSetOperate(bool on) {
  auto c = tunergenius_.get();
  if (!c) return Fail("Tuner Genius not connected");
  return c->SetOperate(on);
}

Status AntennaTuner::TunerGeniusActivate(int channel) {
  auto c = tunergenius_.get();
  if (!c) return Fail("Tuner Genius not connected");
  return c->Activate(channel);
}

void AntennaTuner::RegisterOperations(bridge::OperationTable& table) {
  table.Add("GetAntGeniusSettings", [this] {
    auto store = deps_.settings ? deps_.settings() : nullptr;
    return PageLink(store.get(), "antgenius");
  });
  table.Add("SaveAntGeniusSettings", [this](LinkSave s) { return SaveAntGeniusSettings(s.settings, s.clearPassword); },
            bridge::Absent::Refused);
  table.Add("GetAntGeniusStatus", [this] { return GetAntGeniusStatus(); });
  table.Add(
      "AntGeniusActivate", [this](int port, int antenna) { return AntGeniusActivate(port, antenna); },
      bridge::Absent::Refused);
  table.Add(
      "AntGeniusDeselect", [this](int port) { return AntGeniusDeselect(port); }, bridge::Absent::Refused);
  table.Add("GetTunerGeniusSettings", [this] {
    auto store = deps_.settings ? deps_.settings() : nullptr;
    return PageLink(store.get(), "tunergenius");
  });
  table.Add("SaveTunerGeniusSettings", [this](LinkSave s) { return SaveTunerGeniusSettings(s.settings, s.clearPassword); },
            bridge::Absent::Refused);
  table.Add("GetTunerGeniusStatus", [this] { return GetTunerGeniusStatus(); });
  table.Add("TunerGeniusAutotune", [this] { return TunerGeniusAutotune(); });
  table.Add(
      "TunerGeniusSetBypass", [this](bool on) { return TunerGeniusSetBypass(on); }, bridge::Absent::Refused);
  table.Add(
      "TunerGeniusSetOperate", [this](bool on) { return TunerGeniusSetOperate(on); }, bridge::Absent::Refused);
  table.Add(
      "TunerGeniusActivate", [this](int channel) { return TunerGeniusActivate(channel); }, bridge::Absent::Refused);
}

}  // namespace karvex::station
