// The antenna switch and the tuner of the station: one Antenna Genius client
// and one Tuner Genius XL client, each made from the profile's settings
// ("antgenius." and "tunergenius." keys) at start-up and made again on every
// save of its section. The page reads the settings and the status and sends
// the switch's and the tuner's commands through the operations here.
//
// Thread rules: page operations run on any thread at once. A slot is swapped
// whole under its small lock, so a call sees the old client or the new one,
// never half of either. The start steps of one device run one at a time; a
// start asked for while another runs waits, and only the latest of those
// that waited runs at all. Old clients are stopped on a task of their own,
// so no save waits for a device.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "station/antgenius/client.h"
#include "base/error.h"
#include "core/bridge/bridge.h"
#include "station/service/service.h"
#include "station/tunergenius/client.h"

namespace karvex::station {

// The settings of a device on the network whose port is fixed: in use, its
// host and its password (the tuner's "remote code"). The password is a
// sensitive setting: sealed at rest, empty while the store is locked.
struct LinkSettings {
  bool Enabled = false;
  std::string Host{};
  std::string Password{};
  bool operator==(const LinkSettings&) const = default;
};
using AntGeniusSettings = LinkSettings;
using TunerGeniusSettings = LinkSettings;

void to_json(nlohmann::ordered_json& j, const LinkSettings& s);
void from_json(const nlohmann::json& j, LinkSettings& s);

// A save of a device's section as the page sends it. The page is never sent
// the stored password (only "password_set", whether one is stored), so an
// empty password keeps the stored one and "password_clear" removes it; a
// new password replaces it either way.
struct LinkSave {
  LinkSettings settings{};
  bool clearPassword = false;
};
void from_json(const nlohmann::json& j, LinkSave& s);

// Fixed ports: not settings.
inline constexpr int kAntGeniusPort = 9007;
inline constexpr int kTunerGeniusPort = 9010;

// The clients' own options (their log and times), for tests.
struct AntennaTunerOptions {
  antgenius::Options antgenius{};
  tunergenius::Options tunergenius{};
};

class AntennaTuner {
 public:
  using Options = AntennaTunerOptions;

  explicit AntennaTuner(Deps deps, Options options = {});
  ~AntennaTuner();
  AntennaTuner(const AntennaTuner&) = delete;
  AntennaTuner& operator=(const AntennaTuner&) = delete;

  void RegisterOperations(bridge::OperationTable& table);

  // The start steps of the start-up slots and of the saves: the old client
  // is stopped in the background and a new one made from the settings.
  void startAntGenius();
  void startTunerGenius();
  // Stop ends both clients; the slots stay empty and no later start step
  // makes another.
  void Stop();
  // RestartWaiting starts again each device that waits for the saved
  // passwords to be unlocked (its password is sealed under the passphrase):
  // after an unlock it logs in with the opened password.
  void RestartWaiting();

  // The Get*Settings calls give the password opened, for the clients; the
  // page's operations leave it out.
  Result<AntGeniusSettings> GetAntGeniusSettings();
  Status SaveAntGeniusSettings(const AntGeniusSettings& s, bool clearPassword = false);
  nlohmann::ordered_json GetAntGeniusStatus();
  Status AntGeniusActivate(int port, int antenna);
  Status AntGeniusDeselect(int port);

  Result<TunerGeniusSettings> GetTunerGeniusSettings();
  Status SaveTunerGeniusSettings(const TunerGeniusSettings& s, bool clearPassword = false);
  nlohmann::ordered_json GetTunerGeniusStatus();
  Status TunerGeniusAutotune();
  Status TunerGeniusSetBypass(bool on);
  Status TunerGeniusSetOperate(bool on);
  Status TunerGeniusActivate(int channel);

  // One device's slot and the order of its start steps.
  template <class C>
  struct Slot {
    std::mutex mu;  // the pointer only
    std::shared_ptr<C> client;
    std::mutex startMu;  // one start step at a time
    std::atomic<std::uint64_t> asked{0};

    std::shared_ptr<C> get() {
      std::lock_guard lock(mu);
      return client;
    }
    std::shared_ptr<C> swap(std::shared_ptr<C> next) {
      std::lock_guard lock(mu);
      std::swap(client, next);
      return next;
    }
  };

 private:
  template <class C, class Make>
  void restart(Slot<C>& slot, Make make);
  void stopInBackground(std::function<void()> stop);
  // passwordWaiting tells whether the device's password is sealed away, and
  // logs it once per wait.
  bool passwordWaiting(const std::string& group, std::atomic<bool>& waiting);

  Deps deps_;
  Options options_;
  Slot<antgenius::Client> antgenius_;
  Slot<tunergenius::Client> tunergenius_;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> antgeniusWaiting_{false};
  std::atomic<bool> tunergeniusWaiting_{false};
};

}  // namespace karvex::station
