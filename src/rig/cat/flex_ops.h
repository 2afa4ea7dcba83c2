// The FlexRadio topic of the page: the console operations, radio discovery
// and the per-band antenna and power tables. None of it talks to the radio
// itself: each console operation hands exactly one controller call to the
// rig-control manager's queue (FlexDo; push-to-talk through its SetPTT) and
// waits for its result; the console state is read from the driver's cached
// copy without the queue.
//
// Threads: every operation may be called from any thread, several at once.
// A queued one blocks its caller until the poll thread ran its call, or for
// the manager's queue wait when the queue stays full. Discovery blocks its
// caller for the listening time and shares nothing with the rest.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/bridge/bridge.h"
#include "rig/cat/flex/flex.h"
#include "rig/cat/flex_console.h"
#include "rig/cat/manager.h"
#include "core/settings/store.h"

namespace karvex::cat {

// One band's antennas; a blank name leaves that antenna alone.
struct FlexBandAnt {
  std::string RX;
  std::string TX;
  bool operator==(const FlexBandAnt&) const = default;
};

// One band's transmit power per class of mode, in percent; 0 or less leaves
// the power alone.
struct FlexBandPower {
  int Phone = 0;
  int CW = 0;
  int Digi = 0;
  bool operator==(const FlexBandPower&) const = default;
};

using FlexBandAntennas = std::map<std::string, FlexBandAnt>;
using FlexBandPowers = std::map<std::string, FlexBandPower>;

// Members "rx", "tx" and "phone", "cw", "digi", in that order. What the page
// sends is read strictly (a fractional power is refused).
void to_json(nlohmann::json& j, const FlexBandAnt& a);
void to_json(nlohmann::ordered_json& j, const FlexBandAnt& a);
void from_json(const nlohmann::json& j, FlexBandAnt& a);
void to_json(nlohmann::json& j, const FlexBandPower& p);
void to_json(nlohmann::ordered_json& j, const FlexBandPower& p);
void from_json(const nlohmann::json& j, FlexBandPower& p);

// The settings holding the two tables (global: no profile prefix).
inline constexpr std::string_view kFlexBandAntennasKey = "flex.band_antennas";
inline constexpr std::string_view kFlexBandPowerKey = "flex.band_power";

// flexBandKey: the band trimmed and in upper case ("20m" gives "20M").
std::string flexBandKey(std::string_view band);
// flexPowerClass: "phone", "cw", "digi" or "" for the mode, trimmed and in
// upper case; only the listed names count ("PSK125" and "USB-D" have none).
std::string flexPowerClass(std::string_view mode);

// Reading a stored table: text that is no JSON object gives an empty table;
// an entry or member of the wrong shape is left out, the rest kept.
FlexBandAntennas parseFlexBandAntennas(std::string_view text);
FlexBandPowers parseFlexBandPowers(std::string_view text);

class FlexOps {
 public:
  struct Deps {
    // The rig-control manager; null before start-up made it.
    std::function<std::shared_ptr<Manager>()> manager;
    // The settings store; empty or null: none.
    std::function<std::shared_ptr<settings::Store>()> settings;
    // The application log.
    std::function<void(const std::string& line)> log;
  };

  // How long a detection listens for the radios' announcements.
  static constexpr std::chrono::milliseconds kDiscoverFor{2500};

  explicit FlexOps(Deps deps);

  // Do queues one controller call: "cat not initialized" without a manager,
  // else the manager's FlexDo ("cat not running", "cat busy", "active CAT
  // backend is not a FlexRadio") or the controller's own result.
  Status Do(std::function<Status(FlexController&)> call) const;
  // FlexSendCW is Do with SendCW, and also writes a failure to the
  // application log, except "cat not initialized".
  Status FlexSendCW(const std::string& text) const;
  // FlexMox keys whatever radio is active, through the manager's SetPTT.
  Status FlexMox(bool on) const;
  // GetFlexState: the driver's console copy; the zero record without a
  // manager or a FlexRadio. Never queued.
  FlexTXState GetFlexState() const;
  // DiscoverFlexRadios listens for kDiscoverFor on UDP 4992.
  Result<std::vector<FlexRadio>> DiscoverFlexRadios() const;

  // The per-band tables. The reads never fail; the saves replace the whole
  // table ("db not initialized" without a store).
  FlexBandAntennas GetFlexBandAntennas() const;
  Status SaveFlexBandAntennas(const FlexBandAntennas& table) const;
  FlexBandPowers GetFlexBandPower() const;
  Status SaveFlexBandPower(const FlexBandPowers& table) const;
  // The entry of a band (and mode) applied to the radio through one queued
  // command. Without a manager, a band, a class or an entry: success.
  Status FlexApplyBandAntenna(const std::string& band) const;
  Status FlexApplyBandPower(const std::string& band, const std::string& mode) const;

  // The 64 console operations, GetFlexState, DiscoverFlexRadios and the
  // per-band operations, under the names the page calls.
  void Register(bridge::OperationTable& table) const;

 private:
  std::shared_ptr<Manager> manager() const;
  std::shared_ptr<settings::Store> store() const;
  void log(const std::string& line) const;
  std::string readGlobal(std::string_view key) const;
  Status saveGlobal(std::string_view key, const std::string& text) const;
  void registerConsole(bridge::OperationTable& table) const;

  Deps deps_;
};

}  // namespace karvex::cat
