// Net control joined to the program: the saved nets opened at their
// start-up slot, the open net with the stations on the air (each held as a
// provisional contact with a negative id until it checks out), the logging
// of a checked-out station through AddQSO, and the page operations.
//
// Locks: netMu, then the net store's, then the rig state's and liveActMu
// (inside netLiveFreq). AddQSO never runs under netMu, so a slow logbook
// never blocks the net's view.
#include <algorithm>
#include <chrono>
#include <filesystem>

#include "app/app.h"
#include "app/app_ops.h"
#include "applog/applog.h"
#include "awardstats/bands.h"
#include "base/text.h"
#include "base/unicase.h"

namespace karvex::app {

namespace {

std::string normalCall(std::string_view call) { return ToUpperUnicode(TrimUnicodeSpace(call)); }

bool sameCall(std::string_view a, std::string_view b) {
  return ToLowerUnicode(ToUpperUnicode(a)) == ToLowerUnicode(ToUpperUnicode(b));
}

qso::Time utcNow() { return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()); }

constexpr const char* kNoStore = "net store unavailable";

}  // namespace

void App::wireNets() {
  subsystems.Fill(lifecycle::Slot::Nets, [this] {
    auto store = netctl::Store::Open((std::filesystem::path(dataDir) / "nets.json").string(),
                                     [](const std::string& line) { applog::Print(line); });
    if (!store) {
      applog::Printf("netctl: open failed: {}", store.error().text);
      return;
    }
    netStore.store(std::shared_ptr<netctl::Store>(std::move(*store)));
  });
}

// ---- The saved nets: straight to the store. ----------------------------------------

std::vector<netctl::Net> App::NetList() {
  auto store = netStore.load();
  return store ? store->List() : std::vector<netctl::Net>{};
}

Result<netctl::Net> App::NetCreate(const std::string& name) {
  auto store = netStore.load();
  if (!store) return Fail(kNoStore);
  auto [net, written] = store->Create(name);
  if (!written) return std::unexpected(written.error());
  return net;
}

Status App::NetRename(const std::string& id, const std::string& name) {
  auto store = netStore.load();
  if (!store) return Fail(kNoStore);
  return store->Rename(id, name);
}

Status App::NetSetDefaults(const std::string& id, const std::string& rstSent, const std::string& rstRcvd,
                           const std::string& comment) {
  auto store = netStore.load();
  if (!store) return Fail(kNoStore);
  return store->SetDefaults(id, rstSent, rstRcvd, comment);
}

Result<std::vector<netctl::Station>> App::NetRoster(const std::string& id) {
  auto store = netStore.load();
  if (!store) return Fail(kNoStore);
  return store->Roster(id);
}

Status App::NetRosterUpsert(const std::string& id, const netctl::Station& s) {
  auto store = netStore.load();
  if (!store) return Fail(kNoStore);
  return store->RosterUpsert(id, s);
}

Status App::NetRosterRemove(const std::string& id, const std::string& callsign) {
  auto store = netStore.load();
  if (!store) return Fail(kNoStore);
  return store->RosterRemove(id, callsign);
}

// ---- The open net. -------------------------------------------------------------------

Status App::NetOpen(const std::string& id) {
  auto store = netStore.load();
  if (!store) return Fail(kNoStore);
  if (!store->Get(id).second) return Fail("net not found");
  std::lock_guard lock(netMu);
  netOpenID = id;
  netActive.clear();
  return {};
}

void App::NetClose() {
  std::lock_guard lock(netMu);
  netOpenID.clear();
  netActive.clear();
}

std::string App::NetOpenID() {
  std::lock_guard lock(netMu);
  return netOpenID;
}

Status App::NetDelete(const std::string& id) {
  auto store = netStore.load();
  if (!store) return Fail(kNoStore);
  {
    std::lock_guard lock(netMu);
    if (id == netOpenID) {
      netOpenID.clear();
      netActive.clear();
    }
  }
  return store->Delete(id);
}

netctl::Station App::NetLookup(const std::string& callsign) {
  netctl::Station s;
  s.Callsign = normalCall(callsign);
  if (s.Callsign.empty() || !refdata || !refdata->Lookup()) return s;
  // The page's lookup: its deadline keeps a stalled service from holding
  // the dialog, and the answer is the one the entry line would show.
  auto found = refdata->LookupCallsign(s.Callsign);
  if (!found) return s;
  const lookup::Result& r = *found;
  s.Name = r.Name;
  s.QTH = r.QTH;
  s.Country = r.Country;
  s.DXCC = r.DXCC;
  s.ITU = r.ITUZ;
  s.CQ = r.CQZ;
  s.Grid = r.Grid;
  s.Address = r.Address;
  s.State = r.State;
  s.Cnty = r.County;
  s.Cont = r.Continent;
  s.Lat = r.Lat;
  s.Lon = r.Lon;
  s.Email = r.Email;
  return s;
}

App::NetFrequency App::netLiveFreq() {
  NetFrequency f;
  if (catService) {
    cat::RigState rig = catService->GetCATState();
    f = {rig.FreqHz, rig.Band, rig.Mode};
  }
  if (f.freqHz == 0) {
    std::lock_guard lock(liveActMu);
    // The live status keeps the band upper-cased for its table; the logbook
    // writes bands in lower case ("20m"), and its band filter compares
    // exactly.
    f = {liveFreqHz, ToLowerASCII(liveBand), liveMode};
  }
  if (f.band.empty() && f.freqHz > 0) f.band = netBandOf(f.freqHz);
  return f;
}

std::string App::netBandOf(std::int64_t hz) {
  // The application's band table, as the award enrichment names bands; not
  // the rig layer's, whose rows and 60 m edges differ.
  return std::string(awardstats::BandOfFrequency(hz));
}

// ---- Stations on the air. -------------------------------------------------------------

std::vector<qso::QSO> App::NetActiveList() {
  std::lock_guard lock(netMu);
  return netActive;
}

Result<qso::QSO> App::NetActivate(const std::string& callsign) {
  std::string call = normalCall(callsign);
  if (call.empty()) return Fail("callsign required");
  std::lock_guard lock(netMu);
  if (netOpenID.empty()) return Fail("no net open");
  for (const auto& q : netActive) {
    if (sameCall(q.callsign, call)) return q;
  }

  qso::QSO q;
  q.id = --netSeq;
  q.callsign = call;
  q.qso_date = utcNow();
  if (auto store = netStore.load()) {
    auto [net, found] = store->Get(netOpenID);
    if (found) {
      q.rst_sent = net.DefaultRSTSent;
      q.rst_rcvd = net.DefaultRSTRcvd;
      q.comment = net.DefaultComment;
      auto entry = std::find_if(net.Stations.begin(), net.Stations.end(),
                                [&](const netctl::Station& s) { return sameCall(s.Callsign, call); });
      if (entry != net.Stations.end()) {
        const netctl::Station& s = *entry;
        q.name = s.Name;
        q.qth = s.QTH;
        q.country = s.Country;
        q.grid = s.Grid;
        q.address = s.Address;
        q.state = s.State;
        q.cnty = s.Cnty;
        q.cont = s.Cont;
        q.email = s.Email;
        if (s.Lat != 0) q.lat = s.Lat;
        if (s.Lon != 0) q.lon = s.Lon;
        if (s.DXCC != 0) q.dxcc = s.DXCC;
        if (s.CQ != 0) q.cqz = s.CQ;
        if (s.ITU != 0) q.ituz = s.ITU;
      }
    }
  }
  if (q.rst_sent.empty()) q.rst_sent = "59";
  if (q.rst_rcvd.empty()) q.rst_rcvd = "59";
  NetFrequency f = netLiveFreq();
  q.band = f.band;
  q.mode = f.mode;
  if (f.freqHz > 0) q.freq_hz = f.freqHz;
  hooks.refData->applyDXCCNumber(q);
  hooks.refData->refineDistrictZones(q);
  netActive.push_back(q);
  return q;
}

Status App::NetUpdateActive(const qso::QSO& q) {
  std::lock_guard lock(netMu);
  auto it = std::find_if(netActive.begin(), netActive.end(), [&](const qso::QSO& a) { return a.id == q.id; });
  if (it == netActive.end()) return Fail("station not active");
  *it = q;
  return {};
}

void App::NetDiscardActive(std::int64_t id) {
  std::lock_guard lock(netMu);
  std::erase_if(netActive, [&](const qso::QSO& a) { return a.id == id; });
}

Result<std::int64_t> App::NetDeactivate(std::int64_t id) {
  qso::QSO provisional;
  std::size_t place = 0;
  std::string openID;
  {
    // Taken off the list before logging: a second check-out of the same
    // station (a double click, a retry) finds nothing and logs nothing.
    std::lock_guard lock(netMu);
    auto it = std::find_if(netActive.begin(), netActive.end(), [&](const qso::QSO& a) { return a.id == id; });
    if (it == netActive.end()) return Fail("station not active");
    provisional = *it;
    place = static_cast<std::size_t>(it - netActive.begin());
    openID = netOpenID;
    netActive.erase(it);
  }

  qso::QSO q = provisional;
  q.id = 0;
  q.qso_date_off = utcNow();
  if ((!q.freq_hz || *q.freq_hz == 0) && q.band.empty()) {
    NetFrequency f = netLiveFreq();
    q.band = f.band;
    q.mode = f.mode;
    if (f.freqHz > 0) q.freq_hz = f.freqHz;
  }
  auto logged = AddQSO(std::move(q));
  if (!logged) {
    // Not in the logbook and not parked: the station goes back on the air
    // where it was, so the contact can be logged again rather than lost.
    std::lock_guard lock(netMu);
    if (netOpenID == openID) {
      place = std::min(place, netActive.size());
      netActive.insert(netActive.begin() + static_cast<std::ptrdiff_t>(place), std::move(provisional));
    }
    return std::unexpected(logged.error());
  }
  return *logged;
}

void registerNetOperations(App& app, bridge::OperationTable& table) {
  table.Add("NetList", [&app] { return app.NetList(); });
  table.Add("NetCreate", [&app](std::string name) { return app.NetCreate(name); });
  table.Add("NetRename", [&app](std::string id, std::string name) { return app.NetRename(id, name); });
  table.Add("NetSetDefaults", [&app](std::string id, std::string sent, std::string rcvd, std::string comment) {
    return app.NetSetDefaults(id, sent, rcvd, comment);
  });
  table.Add("NetRoster", [&app](std::string id) { return app.NetRoster(id); });
  table.Add("NetRosterUpsert", [&app](std::string id, netctl::Station s) { return app.NetRosterUpsert(id, s); });
  table.Add("NetRosterRemove", [&app](std::string id, std::string call) { return app.NetRosterRemove(id, call); });
  table.Add("NetOpen", [&app](std::string id) { return app.NetOpen(id); });
  table.Add("NetClose", [&app] { app.NetClose(); });
  table.Add("NetOpenID", [&app] { return app.NetOpenID(); });
  table.Add("NetDelete", [&app](std::string id) { return app.NetDelete(id); });
  table.Add("NetLookup", [&app](std::string call) { return app.NetLookup(call); });
  table.Add("NetActiveList", [&app] { return app.NetActiveList(); });
  table.Add("NetActivate", [&app](std::string call) { return app.NetActivate(call); });
  table.Add("NetUpdateActive", [&app](qso::QSO q) { return app.NetUpdateActive(q); });
  table.Add("NetDiscardActive", [&app](std::int64_t id) { app.NetDiscardActive(id); });
  table.Add("NetDeactivate", [&app](std::int64_t id) { return app.NetDeactivate(id); });
}

}  // namespace karvex::app
