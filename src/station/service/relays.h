// The relay boards of the station (web switches and relay cards on the LAN,
// USB relay boards): the list the operator keeps under the global setting
// "station.devices", one driver per board kept in a cache, and the page
// operations of the Station Control tab — list and edit the boards, test
// one, read every board's relays, switch one relay. The relay automation
// switches relays through the same calls.
//
// Passwords: the `pass` of a board is a secret. It is stored sealed exactly
// as a sensitive setting is (under the passphrase while the store is
// unlocked, under the at-rest protection while no passphrase is set) and
// opened on every read; it never goes into a log line, and neither does a
// driver's cache key, which holds it.
//
// Thread rules: every operation may be called from any thread at once. The
// driver cache has its own lock, held only to look up and change the map;
// the drivers guard their own links. Each board read and each switch ends
// within kRelayTimeout, or sooner when the part is stopped.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/bridge/bridge.h"
#include "station/relay/relaydev.h"
#include "station/service/service.h"

namespace karvex::station {

// One board of the list, as stored and as the page edits it.
struct StationDevice {
  std::string id;
  std::string type;  // "webswitch", "kmtronic", "usbrelay" or "denkovi"
  std::string name;
  std::string host;  // host or IP; the serial port (usbrelay); the FTDI serial number (denkovi)
  std::string user;  // kmtronic only; left out of the JSON when empty
  std::string pass;  // kmtronic only; left out when empty; sealed when stored
  int channels = 0;  // usbrelay and denkovi only; left out when 0
  std::vector<std::string> labels;  // one per relay, relay 1 first
  // Read, never stored or sent: `pass` is sealed under a passphrase not
  // given since the start, so the board is not asked anything until then.
  bool passWaiting = false;
};
void to_json(nlohmann::ordered_json& j, const StationDevice& d);
void from_json(const nlohmann::json& j, StationDevice& d);

// A board as the page sends it back. The page is never sent a stored
// password, only "pass_set" (whether one is stored), so an empty `pass`
// keeps the stored password of the board's id, "pass_clear" removes it,
// and a new one replaces it.
struct StationDeviceEdit {
  StationDevice device;
  bool clearPass = false;
};
void from_json(const nlohmann::json& j, StationDeviceEdit& e);

struct StationRelay {
  int number = 0;  // from 1
  std::string label;
  bool on = false;
};
void to_json(nlohmann::ordered_json& j, const StationRelay& r);

struct StationDeviceStatus {
  std::string id, name, type;
  bool connected = false;  // the relay states were read
  std::string error;       // left out when empty
  std::vector<StationRelay> relays;
};
void to_json(nlohmann::ordered_json& j, const StationDeviceStatus& s);

struct StationTestResult {
  bool ok = false;
  int relays = 0;     // relay states read
  std::string error;  // left out when empty
};
void to_json(nlohmann::ordered_json& j, const StationTestResult& r);

// How long one board read or one switch may take.
inline constexpr std::chrono::seconds kRelayTimeout{6};

// relayCount: the relays a board of this entry has, for the list, the
// status and the cache: usbrelay and denkovi take `channels` when 1 or
// more and 8 otherwise, kmtronic 8, every other type 5.
int relayCount(const StationDevice& d);

class RelayBoards {
 public:
  // Makes the driver of an entry; tests put recording boards here.
  using DriverFactory = std::function<std::unique_ptr<relaydev::Device>(const StationDevice&)>;

  // `drivers` is what the real drivers are made with; `make`, when set,
  // takes the place of the real drivers altogether.
  explicit RelayBoards(Deps deps, relaydev::Options drivers = {}, DriverFactory make = {});
  ~RelayBoards();
  RelayBoards(const RelayBoards&) = delete;
  RelayBoards& operator=(const RelayBoards&) = delete;

  void RegisterOperations(bridge::OperationTable& table);

  // GetStationDevices: the stored list, passwords opened (for the drivers);
  // an empty, blank or unreadable value (or no settings store) gives an
  // empty list.
  std::vector<StationDevice> GetStationDevices();
  // PageDevices: the list as the page sees it, each password left out and
  // "pass_set" telling whether one is stored (also while locked).
  nlohmann::ordered_json PageDevices();
  // SaveStationDevices normalises the list (unknown types become
  // "webswitch", blank ids "dev<index>-<unix nanoseconds>", labels padded or
  // cut to the relay count), closes the cached drivers whose entry changed
  // or went, seals the passwords and stores the list. An empty `pass`
  // keeps the stored one of that id (see StationDeviceEdit). Errors: "db
  // not initialized"; "unlock saved passwords first" for a new password
  // while locked; the store's "set global station.devices: …".
  Status SaveStationDevices(std::vector<StationDeviceEdit> list);
  Status SaveStationDevices(const std::vector<StationDevice>& list);
  // TestStationDevice reads the relays of an unsaved entry through the
  // cache (replacing the cached driver of its id when its settings differ);
  // an empty `pass` is the stored one of its id, as a save would keep it.
  StationTestResult TestStationDevice(const StationDeviceEdit& e);
  StationTestResult TestStationDevice(const StationDevice& d) { return TestStationDevice(StationDeviceEdit{d}); }
  // GetStationStatus reads every stored board side by side on the task
  // pool, each within kRelayTimeout, and gives them in list order. A board
  // that cannot be read is there with `connected` false, its error and
  // every relay off. `cancel`, when it can stop, ends the reads early.
  std::vector<StationDeviceStatus> GetStationStatus(std::stop_token cancel = {});
  // StationSetRelay switches one relay of a stored board within
  // kRelayTimeout. Errors: "station device \"<id>\" not found"; the driver's.
  Status StationSetRelay(const std::string& id, int relay, bool on, std::stop_token cancel = {});
  // ListDenkoviDevices: the serial numbers of the attached FTDI boards.
  Result<std::vector<std::string>> ListDenkoviDevices();

  // driverFor gives the driver of an entry through the cache: the cached one
  // while the entry's settings still fit it, else a new one in its place.
  std::shared_ptr<relaydev::Device> driverFor(const StationDevice& d);
  // closeRelayDrivers closes and forgets every cached driver (at close).
  void closeRelayDrivers();
  // Stop ends the reads and switches under way and closes the drivers.
  void Stop();

 private:
  struct cachedRelay {
    std::string key;
    std::shared_ptr<relaydev::Device> driver;
  };

  std::unique_ptr<relaydev::Device> makeDriver(const StationDevice& d) const;
  // storedList: the list as stored, passwords still sealed.
  std::vector<StationDevice> storedList(settings::Store& store) const;
  relaydev::Context deadline(std::stop_token cancel) const;
  StationDeviceStatus readBoard(const StationDevice& d, std::stop_token cancel);
  // closeChanged closes the drivers whose id is gone from the list or whose
  // entry no longer fits them.
  void closeChanged(const std::vector<StationDevice>& list);

  Deps deps_;
  relaydev::Options drivers_;
  DriverFactory make_;
  std::stop_source stop_;

  // waitingFor answers for a board whose password waits for the unlock:
  // the error to give (logged once per wait), or none.
  std::optional<Error> waitingFor(const StationDevice& d);

  std::mutex waitingMu_;  // guards waitingLogged_ only
  std::set<std::string> waitingLogged_;
  std::mutex relayDrvMu;  // guards relayDrv only
  std::map<std::string, cachedRelay> relayDrv;
};

}  // namespace karvex::station
