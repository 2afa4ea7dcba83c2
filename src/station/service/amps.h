// The station profile's linear amplifiers: the list the operator keeps in
// the settings ("amps.json", seeded from the older single-amplifier keys
// "pgxl.*"), one running client per enabled entry (PowerGenius XL, ACOM or
// SPE Expert), the page's operations on each amplifier by its id, and band
// follow: an entry that asks for it gets a Kenwood-format CAT emulator on a
// second serial port, playing the transceiver towards the amplifier and fed
// the rig's frequency and mode on every rig change.
//
// Thread rules: page operations come on any thread, at once. startAmps runs
// on the start-up thread or on a background restart; one rebuild runs at a
// time and a request made during one replaces any that waits.
// feedAmpBandFollow runs on rig control's poll thread: it only stores into
// the emulators (atomic stores, no I/O). ampsMu guards the running set and
// the first-of-type references and is never held while a client talks to
// its amplifier.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "station/amp/acom/client.h"
#include "base/error.h"
#include "core/bridge/bridge.h"
#include "rig/cat/backend.h"
#include "rig/emulator/catemu.h"
#include "station/amp/powergenius/client.h"
#include "station/amp/spe/spe.h"
#include "station/service/service.h"

namespace karvex::station {

// One entry of the amplifier list; every member is always written.
struct AmpConfig {
  std::string ID;
  std::string Name;
  bool Enabled = false;
  std::string Type;       // "" or "pgxl", "acom<model>", anything else an SPE
  std::string Transport;  // "tcp" (network bridge) or "serial"
  std::string Host;
  int Port = 0;
  std::string ComPort;
  int Baud = 0;
  bool FreqOut = false;  // band follow through a CAT emulator
  std::string FreqComPort;
  int FreqBaud = 0;
  int FreqBroadcastMs = 0;

  bool operator==(const AmpConfig&) const = default;
};
void to_json(nlohmann::ordered_json& j, const AmpConfig& c);
void to_json(nlohmann::json& j, const AmpConfig& c);
void from_json(const nlohmann::json& j, AmpConfig& c);

// The older single-amplifier record under the "pgxl." keys.
struct PGXLSettings {
  bool Enabled = false;
  std::string Type = "pgxl";
  std::string Transport = "tcp";
  std::string Host;
  int Port = powergenius::kDefaultPort;
  std::string ComPort;
  int Baud = 115200;

  bool operator==(const PGXLSettings&) const = default;
};
void to_json(nlohmann::ordered_json& j, const PGXLSettings& s);
void to_json(nlohmann::json& j, const PGXLSettings& s);
void from_json(const nlohmann::json& j, PGXLSettings& s);

// What the page receives for one listed amplifier: the status of its
// running client, of its type only; none while it does not run.
struct AmpStatus {
  std::string ID;
  std::string Name;
  std::string Type;
  std::optional<powergenius::Status> PGXL;
  std::optional<spe::Status> SPE;
  std::optional<acom::Status> ACOM;
};
void to_json(nlohmann::ordered_json& j, const AmpStatus& s);

bool isPGXLType(std::string_view type);
bool isACOMType(std::string_view type);
// ampTypeLabel is the name an entry gets when the operator gave none.
std::string ampTypeLabel(std::string_view type);

// ampInst is one running amplifier: exactly one client, and its band-follow
// emulator when it has one.
struct ampInst {
  AmpConfig cfg;
  std::unique_ptr<powergenius::Client> pgxl;
  std::unique_ptr<spe::Client> spe;
  std::unique_ptr<acom::Client> acom;
  std::unique_ptr<catemu::Server> catemu;

  // stopAll stops the client, then the emulator (which waits for its task).
  void stopAll();
};

inline constexpr const char* kAmpNotRunning = "amplifier not running — check Settings → Amplifier";
inline constexpr const char* kSPENotConnected = "SPE amplifier not connected — enable it in Settings → Amplifier";
inline constexpr const char* kACOMNotConnected = "ACOM amplifier not connected — enable it in Settings → Amplifier";
inline constexpr const char* kPGXLNotConnected = "PowerGenius not connected — enable it in Settings → Amplifier";
inline constexpr const char* kPGXLFanNotConnected = "PowerGenius not connected — enable it in Settings → PowerGenius";

// What tests change: the clients' and emulators' options, the clock of new
// entry ids.
struct AmpOptions {
  spe::Options spe;  // its log: Deps::log when none
  acom::Options acom;
  powergenius::Options pgxl;
  catemu::Options catemu;
  std::function<std::int64_t()> unixSeconds;  // the system clock when none
};

class Amplifiers : public std::enable_shared_from_this<Amplifiers> {
 public:
  explicit Amplifiers(Deps deps, AmpOptions options = {});
  // Stops every running client and emulator.
  ~Amplifiers();
  Amplifiers(const Amplifiers&) = delete;
  Amplifiers& operator=(const Amplifiers&) = delete;

  void RegisterOperations(bridge::OperationTable& table);

  // startAmps rebuilds the running set from the stored list: the old
  // instances stop in the background, the enabled entries start. Returns
  // once the new clients' own tasks are started.
  void startAmps();
  // feedAmpBandFollow hands a connected rig's frequency and mode to every
  // band-follow emulator; a disconnected rig or 0 Hz changes none.
  void feedAmpBandFollow(const cat::RigState& s);
  // Stop ends every client and emulator and refuses later rebuilds.
  void Stop();

  // The list: "db not initialized" without a settings store.
  Result<std::vector<AmpConfig>> GetAmplifiers();
  // SaveAmplifiers fills in the blanks of each entry, stores the list and
  // rebuilds the running set in the background.
  karvex::Status SaveAmplifiers(std::vector<AmpConfig> list);
  std::vector<AmpStatus> GetAmpStatuses();
  karvex::Status AmpOperate(const std::string& id, bool on);
  karvex::Status AmpPower(const std::string& id, bool on);
  karvex::Status AmpPowerLevel(const std::string& id, const std::string& level);
  karvex::Status AmpFanMode(const std::string& id, const std::string& mode);
  std::map<std::string, catemu::Status> GetAmpBandFollowStatus();
  Result<PGXLSettings> GetPGXLSettings();
  karvex::Status SavePGXLSettings(PGXLSettings s);

  // ampInstByID is the running instance of an entry, or null.
  std::shared_ptr<ampInst> ampInstByID(std::string_view id);

 private:
  void rebuild();
  void restartInBackground();
  std::shared_ptr<ampInst> makeInst(const AmpConfig& cfg, const std::optional<cat::RigState>& rig);
  void stopInBackground(std::shared_ptr<ampInst> inst);
  std::optional<cat::RigState> connectedRig() const;
  void registerOlder(bridge::OperationTable& table);
  std::shared_ptr<settings::Store> store() const;
  void log(const std::string& line) const;

  Deps deps_;
  AmpOptions opt_;

  std::mutex ampsMu;  // ampInsts, pgxl, spe, acom, stopped_
  std::map<std::string, std::shared_ptr<ampInst>, std::less<>> ampInsts;
  // The first running client of each type in list order, for the older
  // single-amplifier operations (the instance that holds it).
  std::shared_ptr<ampInst> pgxl, spe, acom;
  bool stopped_ = false;

  std::mutex rebuildMu_;  // one rebuild at a time
  std::atomic<std::uint64_t> rebuildsAsked_{0};
};

}  // namespace karvex::station
