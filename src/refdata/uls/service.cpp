/*
 * Fills in US state, county and grid locator from a callsign table: on contacts being logged, on
 * lookup answers, and in one pass over contacts already stored. Operations take one snapshot of
 * the atomic store pointer and keep to it, so without a store they do nothing or answer with an
 * error. Open has to publish the store before anything resolves. An import then fills the table,
 * through the submit callback when one is set, and reports its outcome by events rather than by
 * return value.
 */
#include "refdata/uls/service.h"


#include <cstdlib>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "awards/engine/county_key.h"
#include "base/text.h"
#include "refdata/geo/locator.h"
#include "refdata/uls/import.h"

namespace karvex::uls {

namespace {

// Whitespace counts as empty, so a field holding just spaces is filled like a missing one.
bool blank(std::string_view s) { return TrimSpace(s).empty(); }

}  // namespace

bool isUSEntity(std::int64_t dxcc) { return dxcc == 6 || dxcc == 110 || dxcc == 291; }

void to_json(nlohmann::json& j, const ULSStatusResult& r) {
  j = nlohmann::json{{"count", r.Count}, {"updated_at", r.UpdatedAt}};
}

void to_json(nlohmann::json& j, const BackfillUSCountiesResult& r) {
  j = nlohmann::json{{"scanned", r.Scanned}, {"county", r.County}, {"grid", r.Grid}};
}

Service::Service(Context ctx) : ctx_(std::move(ctx)) {}

Service::~Service() { Stop(); }

void Service::Open(const std::filesystem::path& path) {
  // Open runs once, at start, before any import: what is found there is
  // left from a run that ended during one.
  RemoveWorkingFiles(path.parent_path());
  auto s = uls::Open(path);
  if (!s) {
    log(fmt::format("uls: open failed (county resolution disabled): {}", s.error().text));
    return;
  }
  // Set before the store is published: a thread that sees the store also sees the folder, and an
  // import cannot start without a store.
  workDir_ = path.parent_path();
  store_.store(*s);
}

// Only requests the stop and returns without waiting. A stop source cannot be reset, so an import
// started afterwards gets a token that is already stopped.
void Service::Stop() { lifetime_.request_stop(); }

void Service::emit(const std::string& name, const nlohmann::json& payload) const {
  if (ctx_.emit) ctx_.emit(name, payload);
}

void Service::log(const std::string& line) const {
  if (ctx_.log) ctx_.log(line);
}

// Leaves the contact alone when county and locator are both set, which also saves the table query.
// State is filled only together with a blank county: with "MA,Essex" present and no state, the
// state stays empty.
void Service::applyULSCounty(qso::QSO& q) const {
  auto s = store();
  if (!s || !q.dxcc || !isUSEntity(*q.dxcc)) return;
  if (!blank(q.cnty) && !blank(q.grid)) return;
  auto loc = s->Resolve(q.callsign);
  if (!loc) return;
  if (blank(q.cnty)) {
    q.cnty = loc->CNTY();
    if (blank(q.state)) q.state = loc->State;
  }
  if (blank(q.grid) && !loc->Grid.empty()) q.grid = loc->Grid;
}

void Service::enrichFromULS(lookup::Result& r, std::string_view asked) const {
  auto s = store();
  if (!s || !isUSEntity(r.DXCC)) return;
  std::string call = ToUpperASCII(TrimSpace(r.Callsign));
  if (call.empty()) call = ToUpperASCII(TrimSpace(asked));
  // A call with a slash, such as W1AW/P, is left out: the station may be away from the address in
  // the table.
  if (call.empty() || call.find('/') != std::string::npos) return;
  auto loc = s->Resolve(call);
  if (!loc) return;
  if (blank(r.State)) r.State = loc->State;
  if (blank(r.County)) r.County = loc->CNTY();

  std::string chosen;
  // The locator changes in two cases. If the table's refines the answer's, the refined form wins:
  // FN42 with FN42ki gives FN42KI. Otherwise an answer of four characters or fewer yields to a
  // table locator of at least six: FN43 becomes FN42ki. A longer answer that cannot be refined,
  // such as FN43AB, stays.
  std::string refined = geo::refineGrid(r.Grid, loc->Grid);
  if (refined != r.Grid && !refined.empty()) {
    chosen = refined;
  } else if (TrimSpace(r.Grid).size() <= 4 && loc->Grid.size() >= 6) {
    chosen = loc->Grid;
  }
  // Coordinates move only with the locator, so an answer that keeps its own locator keeps its own
  // position too.
  if (chosen.empty()) return;
  r.Grid = chosen;
  if (auto centre = geo::gridToLatLon(chosen)) {
    r.Lat = centre->lat;
    r.Lon = centre->lon;
  }
}

ULSStatusResult Service::ULSStatus() const {
  auto s = store();
  if (!s) return {};
  ULSStatusResult out;
  if (auto at = s->UpdatedAt()) out.UpdatedAt = at->text;
  out.Count = s->Count();
  return out;
}

Status Service::DownloadULSCounties() {
  auto s = store();
  if (!s) return Fail("county database unavailable");
  // The task keeps the service alive while it runs, when the service is
  // shared (as the application holds it).
  auto task = [this, self = weak_from_this().lock(), s] { runImport(s); };
  if (!ctx_.submit) {
    task();
    return {};
  }
  // Refused only once the application is closing.
  if (!ctx_.submit(task)) return Fail("county database unavailable");
  return {};
}

void Service::runImport(std::shared_ptr<Store> s) {
  nlohmann::json done;
  try {
    // Read inside the try, so a settings callback that throws still ends in a "uls:done" event.
    Sources sources = ctx_.sources ? ctx_.sources() : Sources{};
    if (!sources.logf) sources.logf = [this](const std::string& line) { log(line); };
    auto progress = [this](std::string_view stage, int pct) {
      emit("uls:progress", nlohmann::json{{"stage", stage}, {"pct", pct}});
    };
    auto st = s->Import(lifetime_.get_token(), workDir_, progress, sources);
    std::int64_t count = s->Count();
    done = nlohmann::json{{"ok", st.has_value()}, {"count", count}};
    if (!st) {
      log(fmt::format("uls: import failed: {}", st.error().text));
      done["error"] = st.error().text;
    } else {
      log(fmt::format("uls: import complete — {} callsigns", count));
    }
  } catch (...) {
    std::string what;
    try {
      // Rethrown to reach the message: catch (...) alone has no access to the exception object.
      throw;
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      what = "unknown exception";
    }
    log(fmt::format("PANIC in DownloadULSCounties: {}\n{}", what, CurrentStack()));
    done = nlohmann::json{{"ok", false}, {"count", s->Count()}, {"error", what}};
  }
  // Success, failure and exception meet here, so a listener waiting for the end is told in all
  // three cases.
  emit("uls:done", done);
}

Result<BackfillUSCountiesResult> Service::BackfillUSCounties() {
  auto s = store();
  if (!s || s->Count() == 0) return Fail("county database not downloaded");
  auto repo = ctx_.logbook ? ctx_.logbook() : nullptr;
  if (!repo) return Fail("db not initialized");
  const std::set<std::string> valid = ctx_.validCountyKeys ? ctx_.validCountyKeys() : std::set<std::string>{};
  auto isValid = [&](std::string_view state, std::string_view county) {
    return valid.contains(award::USCountyKey(state, county));
  };

  // The walk keeps only the repairs (id and the new fields), never the log;
  // the writes come after it, since writing beside an open read of the log
  // keeps SQLite from ever checkpointing its journal. Each contact is then
  // read afresh and written by one Update, which replaces its row whole (old
  // or new, never half).
  struct Repair {
    std::int64_t id;
    std::optional<std::pair<std::string, std::string>> stateCounty;
    std::string grid;
  };
  std::vector<Repair> repairs;
  BackfillUSCountiesResult out;
  qso::ListFilter all;
  all.limit = qso::kMaxPageSize;
  auto walked = repo->VisitList(all, [&](const qso::QSO& q) -> Status {
    if (!q.dxcc || !isUSEntity(*q.dxcc)) return {};
    ++out.Scanned;
    // DC is exempt from county repair whatever the case of its state field, but can still get a
    // locator.
    bool needsCounty = !isValid(q.state, q.cnty) && ToUpperASCII(TrimSpace(q.state)) != "DC";
    if (!needsCounty && !blank(q.grid)) return {};
    auto loc = s->Resolve(q.callsign);
    if (!loc) return {};
    Repair fix{q.id, std::nullopt, {}};
    if (needsCounty) {
      // The logged county name is tried first, under the table's state, so its spelling survives:
      // "NH,Middlesex County" for a Massachusetts call becomes "MA,Middlesex County". The table's
      // own county is the fallback. If neither is a valid key, state and county stay as they were.
      std::string_view name = q.cnty;
      if (auto comma = name.find(','); comma != std::string_view::npos) name = name.substr(comma + 1);
      name = TrimSpace(name);
      std::string state, county;
      if (!name.empty() && isValid(loc->State, name)) {
        state = loc->State;
        county = name;
      } else if (isValid(loc->State, loc->County)) {
        state = loc->State;
        county = loc->County;
      }
      if (!county.empty()) {
        fix.stateCounty.emplace(state, state + "," + county);
        ++out.County;
      }
    }
    if (blank(q.grid) && !loc->Grid.empty()) {
      fix.grid = loc->Grid;
      ++out.Grid;
    }
    if (fix.stateCounty || !fix.grid.empty()) repairs.push_back(std::move(fix));
    return {};
  });
  if (!walked) return std::unexpected(walked.error());

  for (const auto& fix : repairs) {
    auto q = repo->GetByID(fix.id);
    // A contact that can't be read or written is logged and passed over; the remaining repairs
    // still run.
    Status st = q ? Status{} : std::unexpected(q.error());
    if (q) {
      if (fix.stateCounty) std::tie(q->state, q->cnty) = *fix.stateCounty;
      if (!fix.grid.empty()) q->grid = fix.grid;
      st = repo->Update(*q);
    }
    if (!st) log(fmt::format("uls backfill: update qso {} failed: {}", fix.id, st.error().text));
  }
  if (ctx_.invalidateAwardStats) ctx_.invalidateAwardStats();
  return out;
}

void Service::RegisterOperations(bridge::OperationTable& table) {
  // The handlers hold a bare this, so the service must outlive the table.
  table.Add("ULSStatus", [this] { return ULSStatus(); });
  table.Add("DownloadULSCounties", [this] { return DownloadULSCounties(); });
  table.Add("BackfillUSCounties", [this] { return BackfillUSCounties(); });
}

}  // namespace karvex::uls
