// Net control as one service of the program: the saved nets opened at their
// start-up slot, the open net with the stations on the air (each held as a
// provisional contact with a negative id until it checks out), the logging
// of a checked-out station through the logbook, and the page operations
// (service.cpp, ops.cpp).
//
// Locks: mu_, then the net store's, then whatever the rig and page-report
// functions take (inside liveFreq). The logging of a contact never runs
// under mu_, so a slow logbook never blocks the net's view.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/bridge/bridge.h"
#include "rig/cat/backend.h"
#include "refdata/lookup/lookup.h"
#include "cluster/nets/netctl.h"
#include "logbook/qso/qso.h"

namespace karvex::netctl {

class Service {
 public:
  // The frequency, band and mode a contact made now carries.
  struct Frequency {
    std::int64_t freqHz = 0;
    std::string band;
    std::string mode;
  };
  struct Deps {
    // Logs a contact as the entry line does; gives its id (-1: parked in
    // the outbox).
    std::function<Result<std::int64_t>(qso::QSO)> addQSO;
    // The page's callsign lookup; nullopt when there is no lookup or it
    // found nothing.
    std::function<std::optional<lookup::Result>(const std::string& callsign)> lookup;
    // Completes a check-in's contact from the reference data: the DXCC
    // number of its country, the zones of its call's district.
    std::function<void(qso::QSO&)> completeCheckIn;
    // The radio's state; all empty without rig control.
    std::function<cat::RigState()> rig;
    // What the page last reported of its entry (its band upper-cased).
    std::function<Frequency()> pageReport;
    std::function<void(const std::string& line)> log;
  };

  explicit Service(Deps deps);

  // Open reads "nets.json" of the data folder; a failure is logged and
  // leaves the service without a store.
  void Open(const std::string& dataDir);

  // Page operations on the saved nets; each but NetList answers "net store
  // unavailable" without a store (NetList: none), else the store's errors.
  std::vector<Net> NetList();
  Result<Net> NetCreate(const std::string& name);
  Status NetRename(const std::string& id, const std::string& name);
  Status NetSetDefaults(const std::string& id, const std::string& rstSent, const std::string& rstRcvd,
                        const std::string& comment);
  Result<std::vector<Station>> NetRoster(const std::string& id);
  Status NetRosterUpsert(const std::string& id, const Station& s);
  Status NetRosterRemove(const std::string& id, const std::string& callsign);
  // NetOpen makes a saved net the open one; the stations on the air are
  // dropped unlogged, also when it was open already. Errors: "net store
  // unavailable", "net not found".
  Status NetOpen(const std::string& id);
  // NetClose drops the open net and its stations on the air, unlogged.
  void NetClose();
  std::string NetOpenID();
  // NetDelete closes the net first when it is the open one (that stands
  // when the delete then fails), then deletes it from the store.
  Status NetDelete(const std::string& id);
  // NetLookup fills a roster entry from the callsign lookup; a failed
  // lookup gives the upper-cased call alone. Stores nothing.
  Station NetLookup(const std::string& callsign);
  // NetActiveList: copies of the provisional contacts, in check-in order.
  std::vector<qso::QSO> NetActiveList();
  // NetActivate puts a station on the air: a provisional contact with the
  // next negative id, the net's defaults, the roster's details and the
  // radio's frequency, band and mode. A call already on the air (any case)
  // gives its contact unchanged. Errors: "callsign required", "no net open".
  Result<qso::QSO> NetActivate(const std::string& callsign);
  // NetUpdateActive replaces the provisional contact of the same id as a
  // whole. Error: "station not active".
  Status NetUpdateActive(const qso::QSO& q);
  // NetDiscardActive drops a station from the air unlogged; an unknown id
  // is no error.
  void NetDiscardActive(std::int64_t id);
  // NetDeactivate checks a station out: its contact gets its time off and
  // is logged through addQSO; gives its id (-1: parked in the outbox). When
  // logging fails, the station goes back on the air at its place and the
  // error is returned. Error: "station not active".
  Result<std::int64_t> NetDeactivate(std::int64_t id);

  // liveFreq: the radio's frequency, band and mode, else what the page last
  // reported; a missing band from the frequency.
  Frequency liveFreq();
  // BandOf names the band of a frequency from the application's band
  // table, "" outside every band.
  static std::string BandOf(std::int64_t hz);

  void RegisterOperations(bridge::OperationTable& table);

 private:
  Deps deps_;
  // The saved nets; absent when "nets.json" could not be opened.
  std::atomic<std::shared_ptr<Store>> store_;
  // mu_ guards the open net's id (empty: none), its stations on the air
  // and the last temporary id given out (0 at start, only ever lower).
  std::mutex mu_;
  std::string openID_;
  std::vector<qso::QSO> active_;
  std::int64_t seq_ = 0;
};

}  // namespace karvex::netctl
