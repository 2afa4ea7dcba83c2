// Net control joined to the logbook: the saved nets, the open net with the
// stations on the air and the logging of a checked-out station.
//
// Locks: mu_, then the net store's, then the rig state's and the page
// report's (inside liveFreq). addQSO never runs under mu_, so a slow
// logbook never blocks the net's view.
#include "cluster/nets/service.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "awards/stats/bands.h"
#include "base/text.h"
#include "base/unicase.h"

namespace karvex::netctl {

namespace {

std::string normalCall(std::string_view call) { return ToUpperUnicode(TrimUnicodeSpace(call)); }

bool sameCall(std::string_view a, std::string_view b) {
  return ToLowerUnicode(ToUpperUnicode(a)) == ToLowerUnicode(ToUpperUnicode(b));
}

qso::Time utcNow() { return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()); }

constexpr const char* kNoStore = "net store unavailable";

}  // namespace

Service::Service(Deps deps) : deps_(std::move(deps)) {}

void Service::Open(const std::string& dataDir) {
  auto log = [this](const std::string& line) {
    if (deps_.log) deps_.log(line);
  };
  auto store = Store::Open((std::filesystem::path(dataDir) / "nets.json").string(), log);
  if (!store) {
    log(fmt::format("netctl: open failed: {}", store.error().text));
    return;
  }
  store_.store(std::shared_ptr<Store>(std::move(*store)));
}

// ---- The saved nets: straight to the store. ----------------------------------------

std::vector<Net> Service::NetList() {
  auto store = store_.load();
  return store ? store->List() : std::vector<Net>{};
}

Result<Net> Service::NetCreate(const std::string& name) {
  auto store = store_.load();
  if (!store) return Fail(kNoStore);
  auto [net, written] = store->Create(name);
  if (!written) return std::unexpected(written.error());
  return net;
}

Status Service::NetRename(const std::string& id, const std::string& name) {
  auto store = store_.load();
  if (!store) return Fail(kNoStore);
  return store->Rename(id, name);
}

Status Service::NetSetDefaults(const std::string& id, const std::string& rstSent, const std::string& rstRcvd,
                           const std::string& comment) {
  auto store = store_.load();
  if (!store) return Fail(kNoStore);
  return store->SetDefaults(id, rstSent, rstRcvd, comment);
}

Result<std::vector<Station>> Service::NetRoster(const std::string& id) {
  auto store = store_.load();
  if (!store) return Fail(kNoStore);
  return store->Roster(id);
}

Status Service::NetRosterUpsert(const std::string& id, const Station& s) {
  auto store = store_.load();
  if (!store) return Fail(kNoStore);
  return store->RosterUpsert(id, s);
}

Status Service::NetRosterRemove(const std::string& id, const std::string& callsign) {
  auto store = store_.load();
  if (!store) return Fail(kNoStore);
  return store->RosterRemove(id, callsign);
}

// ---- The open net. -------------------------------------------------------------------

Status Service::NetOpen(const std::string& id) {
  auto store = store_.load();
  if (!store) return Fail(kNoStore);
  if (!store->Get(id).second) return Fail("net not found");
  std::lock_guard lock(mu_);
  openID_ = id;
  active_.clear();
  return {};
}

void Service::NetClose() {
  std::lock_guard lock(mu_);
  openID_.clear();
  active_.clear();
}

std::string Service::NetOpenID() {
  std::lock_guard lock(mu_);
  return openID_;
}

Status Service::NetDelete(const std::string& id) {
  auto store = store_.load();
  if (!store) return Fail(kNoStore);
  {
    std::lock_guard lock(mu_);
    if (id == openID_) {
      openID_.clear();
      active_.clear();
    }
  }
  return store->Delete(id);
}

Station Service::NetLookup(const std::string& callsign) {
  Station s;
  s.Callsign = normalCall(callsign);
  if (s.Callsign.empty() || !deps_.lookup) return s;
  // The page's lookup: its deadline keeps a stalled service from holding
  // the dialog, and the answer is the one the entry line would show.
  auto found = deps_.lookup(s.Callsign);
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

Service::Frequency Service::liveFreq() {
  Frequency f;
  if (deps_.rig) {
    cat::RigState rig = deps_.rig();
    f = {rig.FreqHz, rig.Band, rig.Mode};
  }
  if (f.freqHz == 0 && deps_.pageReport) {
    // The live status keeps the band upper-cased for its table; the logbook
    // writes bands in lower case ("20m"), and its band filter compares
    // exactly.
    f = deps_.pageReport();
    f.band = ToLowerASCII(f.band);
  }
  if (f.band.empty() && f.freqHz > 0) f.band = BandOf(f.freqHz);
  return f;
}

std::string Service::BandOf(std::int64_t hz) {
  // The application's band table, as the award enrichment names bands; not
  // the rig layer's, whose rows and 60 m edges differ.
  return std::string(awardstats::BandOfFrequency(hz));
}

// ---- Stations on the air. -------------------------------------------------------------

std::vector<qso::QSO> Service::NetActiveList() {
  std::lock_guard lock(mu_);
  return active_;
}

Result<qso::QSO> Service::NetActivate(const std::string& callsign) {
  std::string call = normalCall(callsign);
  if (call.empty()) return Fail("callsign required");
  std::lock_guard lock(mu_);
  if (openID_.empty()) return Fail("no net open");
  for (const auto& q : active_) {
    if (sameCall(q.callsign, call)) return q;
  }

  qso::QSO q;
  q.id = --seq_;
  q.callsign = call;
  q.qso_date = utcNow();
  if (auto store = store_.load()) {
    auto [net, found] = store->Get(openID_);
    if (found) {
      q.rst_sent = net.DefaultRSTSent;
      q.rst_rcvd = net.DefaultRSTRcvd;
      q.comment = net.DefaultComment;
      auto entry = std::find_if(net.Stations.begin(), net.Stations.end(),
                                [&](const Station& s) { return sameCall(s.Callsign, call); });
      if (entry != net.Stations.end()) {
        const Station& s = *entry;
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
  Frequency f = liveFreq();
  q.band = f.band;
  q.mode = f.mode;
  if (f.freqHz > 0) q.freq_hz = f.freqHz;
  if (deps_.completeCheckIn) deps_.completeCheckIn(q);
  active_.push_back(q);
  return q;
}

Status Service::NetUpdateActive(const qso::QSO& q) {
  std::lock_guard lock(mu_);
  auto it = std::find_if(active_.begin(), active_.end(), [&](const qso::QSO& a) { return a.id == q.id; });
  if (it == active_.end()) return Fail("station not active");
  *it = q;
  return {};
}

void Service::NetDiscardActive(std::int64_t id) {
  std::lock_guard lock(mu_);
  std::erase_if(active_, [&](const qso::QSO& a) { return a.id == id; });
}

Result<std::int64_t> Service::NetDeactivate(std::int64_t id) {
  qso::QSO provisional;
  std::size_t place = 0;
  std::string openID;
  {
    // Taken off the list before logging: a second check-out of the same
    // station (a double click, a retry) finds nothing and logs nothing.
    std::lock_guard lock(mu_);
    auto it = std::find_if(active_.begin(), active_.end(), [&](const qso::QSO& a) { return a.id == id; });
    if (it == active_.end()) return Fail("station not active");
    provisional = *it;
    place = static_cast<std::size_t>(it - active_.begin());
    openID = openID_;
    active_.erase(it);
  }

  qso::QSO q = provisional;
  q.id = 0;
  q.qso_date_off = utcNow();
  if ((!q.freq_hz || *q.freq_hz == 0) && q.band.empty()) {
    Frequency f = liveFreq();
    q.band = f.band;
    q.mode = f.mode;
    if (f.freqHz > 0) q.freq_hz = f.freqHz;
  }
  auto logged = deps_.addQSO(std::move(q));
  if (!logged) {
    // Not in the logbook and not parked: the station goes back on the air
    // where it was, so the contact can be logged again rather than lost.
    std::lock_guard lock(mu_);
    if (openID_ == openID) {
      place = std::min(place, active_.size());
      active_.insert(active_.begin() + static_cast<std::ptrdiff_t>(place), std::move(provisional));
    }
    return std::unexpected(logged.error());
  }
  return *logged;
}

}  // namespace karvex::netctl
