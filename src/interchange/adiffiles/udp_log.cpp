// Contacts and calls from other station programs: the consumer of the UDP
// links' events, and the logging of a contact handed over as ADIF (by the
// page for each "udp:logged_qso", and by the file monitor).
#include <array>
#include <chrono>
#include <exception>
#include <spanstream>
#include <string>

#include <fmt/format.h>

#include "interchange/adif/reader.h"
#include "interchange/adif/record_to_qso.h"
#include "interchange/adiffiles/service.h"
#include "core/applog/applog.h"
#include "refdata/geo/locator.h"
#include "refdata/lookup/manager.h"
#include "logbook/qso/dedupe.h"
#include "logbook/qso/one_line.h"
#include "refdata/service/derived.h"
#include "interchange/udp/manager.h"

namespace karvex::adiffiles {

namespace {

// A lookup on this road waits no longer than one for a call with "/" from
// the entry strip: the lock it holds keeps the next contact waiting.
constexpr auto kLookupDeadline = std::chrono::seconds(6);
constexpr auto kDuplicateWindow = 2;  // minutes either side

// firstRecord reads the first record of a text; none when it holds none.
Result<std::optional<adif::Record>> firstRecord(std::string_view text, const adif::ValueDecoder& decoder) {
  std::optional<adif::Record> first;
  std::ispanstream in(std::span<const char>(text.data(), text.size()));
  Status read = adif::ParseWithDecoder(in, decoder, [&](const adif::Record& r) -> Status {
    if (!first) first = r;
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return first;
}

template <class T>
void fillEmpty(std::string& field, const T& value) {
  if (field.empty()) field = value;
}

void enrichFromLookup(qso::QSO& q, const lookup::Result& r) {
  fillEmpty(q.name, r.Name);
  fillEmpty(q.qth, r.QTH);
  fillEmpty(q.country, r.Country);
  fillEmpty(q.cont, r.Continent);
  fillEmpty(q.state, r.State);
  fillEmpty(q.cnty, r.County);
  fillEmpty(q.address, r.Address);
  fillEmpty(q.email, r.Email);
  q.grid = geo::refineGrid(q.grid, r.Grid);
  if (!q.dxcc && r.DXCC != 0) q.dxcc = r.DXCC;
  if (!q.cqz && r.CQZ != 0) q.cqz = r.CQZ;
  if (!q.ituz && r.ITUZ != 0) q.ituz = r.ITUZ;
  if (!q.lat && r.Lat != 0) q.lat = r.Lat;
  if (!q.lon && r.Lon != 0) q.lon = r.Lon;
}

// duplicateWithin: a stored contact of the same call, band and mode starts
// within two minutes either side. Only that call's contacts of those
// minutes are read. A failed read skips the test.
bool duplicateWithin(const qso::Repo& repo, const qso::QSO& q) {
  const auto window = std::chrono::minutes(kDuplicateWindow);
  auto keys = repo.DedupeKeysNear(q.callsign, q.qso_date - window, q.qso_date + window);
  if (!keys) return false;
  for (int offset = -kDuplicateWindow; offset <= kDuplicateWindow; ++offset) {
    std::array<char, qso::kTimestampSize> buf;
    auto minute = qso::TimestampChars(q.qso_date + std::chrono::minutes(offset), buf).substr(0, 16);
    if (keys->contains(qso::DedupeKey(q.callsign, minute, q.band, q.mode))) return true;
  }
  return false;
}

// logLine bounds a text that may quote a peer's bytes (a field name in a
// parse error) before it goes to the log, cut on a character boundary.
std::string logLine(std::string_view text) {
  constexpr std::size_t kMax = 200;
  if (text.size() <= kMax) return std::string(text);
  std::size_t cut = kMax;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "…";
}

}  // namespace

Result<std::int64_t> Service::LogUDPLoggedADIF(const std::string& text) {
  Logbook logbook = deps_.logbookInUse();
  if (!logbook.repo) return Fail("db not initialized");
  std::unique_lock lock(udpLogMu_);

  const adif::ValueDecoder decoder = adif::ValueDecoderFor(text);
  auto record = firstRecord(text, decoder);
  if (!record) return FailWrap("parse adif", record.error());
  if (!*record) {
    // A bare record without a header: read it again behind one.
    auto again = firstRecord("<EOH>" + text, decoder);
    if (!again || !*again) return Fail("no valid QSO record in payload");
    record = std::move(again);
  }
  auto parsed = adif::RecordToQSO(**record);
  if (!parsed) return Fail("record missing required fields (call/band/mode/date)");
  qso::QSO q = std::move(*parsed);
  if (auto clean = qso::CheckOneLineFields(q); !clean) return std::unexpected(clean.error());

  // The lookup below resolves the entity through the country file.
  if (deps_.awaitCountryFile) deps_.awaitCountryFile();
  if (auto refdata = deps_.refdata()) {
    if (auto lookups = refdata->Lookup()) {
      auto found = lookups->Lookup(lookup::CallContext::WithTimeout(kLookupDeadline), q.callsign);
      if (found) enrichFromLookup(q, *found);
    }
  }
  q.name = refdata::titleCaseIfUpper(q.name);
  q.qth = refdata::titleCaseIfUpper(q.qth);
  q.country = refdata::titleCaseIfUpper(q.country);
  q.my_city = refdata::titleCaseIfUpper(q.my_city);

  auto profiles = deps_.profiles();
  auto operating = deps_.operating();
  if (profiles && operating) {
    if (auto active = profiles->Active()) {
      if (auto found = operating->BandDefault(active->id, q.band); found && *found) {
        fillEmpty(q.my_rig, (*found)->station_name);
        fillEmpty(q.my_antenna, (*found)->antenna_name);
        if (!q.tx_pwr && (*found)->tx_pwr) q.tx_pwr = (*found)->tx_pwr;
      }
    }
  }
  deps_.applyStationDefaults(q, true);
  deps_.applyDXCCNumber(q);
  deps_.applyClublogException(q, false);
  deps_.refineDistrictZones(q);
  deps_.applyQSLDefaults(q);

  if (duplicateWithin(*logbook.repo, q)) return Fail("duplicate (already in log within ±2 min)");

  auto added = logbook.insert(q);
  if (!added) {
    if (db::IsConnLost(added.error()) && logbook.park(added.error(), q)) return -1;
    // The store already names the step ("insert qso: …").
    if (added.error().text.starts_with("insert qso:")) return std::unexpected(added.error());
    return FailWrap("insert qso", added.error());
  }
  q.id = *added;
  deps_.noteLiveQSO();
  emit("qso:logged", q.id);

  // The follow-up of a contact logged here, without the outbound datagram:
  // a contact that came from another program is never echoed back to the
  // links.
  deps_.spawn([this, copy = q]() mutable {
    auto step = [&](std::string_view name, auto&& fn) {
      try {
        fn();
      } catch (...) {
        applog::Printf("PANIC in udp follow-up ({}) for qso {}: {}", name, copy.id,
                       FailureText(std::current_exception()));
      }
    };
    step("award refs", [&] { deps_.materializeAwardRefs(copy); });
    step("recording", [&] { deps_.saveQSORecording(copy); });
    step("uploads", [&] { deps_.uploadQSO(copy.id); });
    step("qsl card", [&] { deps_.maybeAutoSendEQSL(copy); });
    step("event", [&] { emit("qso:logged", copy.id); });
    step("outbox", [&] {
      if (!deps_.offlineMode()) return;
      auto waiting = deps_.pendingOffline();
      if (waiting && *waiting > 0) deps_.replayOfflineQueue();
    });
  });
  return q.id;
}

// ---- The consumer. ------------------------------------------------------------------

void Service::consumeUDPEvents(std::stop_token stop) {
  auto links = deps_.links ? deps_.links->manager() : nullptr;
  if (!links) return;
  DecodeSpots spots;
  while (auto ev = links->Events().Pop(stop)) handleUDPEvent(*ev, spots);
}

void Service::handleUDPEvent(const udp::Event& ev, DecodeSpots& spots) {
  // A contact another program logged is never dropped for want of a page:
  // the page would have handed it back to be logged, so it is logged here.
  if (!ev.LoggedADIF.empty() && !pageListening()) {
    applog::Printf("udp: no page to take the contact from {} ({}): logging it here", ev.Service,
                   nlohmann::json(ev.Source).dump());
    auto logged = LogUDPLoggedADIF(ev.LoggedADIF);
    if (logged) {
      applog::Printf("udp: contact from {} logged (qso {})", ev.Service, *logged);
    } else {
      applog::Printf("udp: contact from {} not logged: {}", ev.Service, logLine(logged.error().text));
    }
    return;
  }
  if (!windowOpen()) return;
  if (!ev.DecodeCall.empty()) {
    cat::Service* catService = deps_.rig ? deps_.rig() : nullptr;
    auto rig = catService ? catService->manager() : nullptr;
    if (!rig || !catService->catFlexDecodeSpots) return;
    if (!spots.Admit(ev.DecodeCall, udpClock ? udpClock() : std::chrono::steady_clock::now())) return;
    cat::SpotInfo spot;
    spot.FreqHz = ev.DecodeFreqHz;
    spot.Callsign = ev.DecodeCall;
    spot.Mode = ev.Mode;
    spot.Color = "#FF34C759";
    spot.Comment = fmt::format("{} {:+d}dB", ev.Mode, ev.DecodeSNR);
    const int secs = catService->catFlexDecodeSecs;
    spot.LifetimeSec = secs < 1 ? 120 : secs;
    rig->SendSpot(spot);
    return;
  }
  if (!ev.LoggedADIF.empty()) {
    applog::Printf("udp: emit udp:logged_qso ({} bytes ADIF)", ev.LoggedADIF.size());
    emit("udp:logged_qso",
         {{"config_id", ev.ConfigID}, {"service", ev.Service}, {"source", ev.Source}, {"adif", ev.LoggedADIF}});
    return;
  }
  if (ev.ClearCall) {
    applog::Print("udp: emit udp:clear_call (DX Call cleared in the digital app)");
    emit("udp:clear_call", {{"service", ev.Service}, {"source", ev.Source}});
    return;
  }
  if (ev.Service == "remote_call" && (!ev.DXCall.empty() || ev.TuneFreqHz > 0)) {
    if (ev.TuneFreqHz > 0) tuneForCallRequest(ev);
    if (!ev.DXCall.empty()) {
      applog::Printf("udp: emit udp:remote_call {}", nlohmann::json(ev.DXCall).dump());
      emit("udp:remote_call", ev.DXCall);
    }
    return;
  }
  if (!ev.DXCall.empty()) {
    applog::Printf("udp: emit udp:dx_call {} (mode={} freq={})", nlohmann::json(ev.DXCall).dump(), ev.Mode,
                   ev.FreqHz);
    emit("udp:dx_call", {{"call", ev.DXCall},
                         {"grid", ev.DXGrid},
                         {"mode", ev.Mode},
                         {"freq_hz", ev.FreqHz},
                         {"service", ev.Service},
                         {"source", ev.Source}});
  }
}

void Service::tuneForCallRequest(const udp::Event& ev) {
  const double mhz = static_cast<double>(ev.TuneFreqHz) / 1e6;
  applog::Printf("udp: remote_call tune request {:.3f} MHz mode={}", mhz, nlohmann::json(ev.TuneMode).dump());
  cat::Service* catService = deps_.rig ? deps_.rig() : nullptr;
  if (!catService) return;
  if (Status tuned = catService->SetCATFrequency(ev.TuneFreqHz); !tuned) {
    applog::Printf("udp: remote_call tune failed: {}", tuned.error().text);
    return;
  }
  if (ev.TuneMode.empty()) return;
  if (Status moded = catService->SetCATMode(ev.TuneMode); !moded) {
    applog::Printf("udp: remote_call mode set failed: {}", moded.error().text);
  }
}

}  // namespace karvex::adiffiles
