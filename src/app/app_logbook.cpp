// The page's operations on the contacts of the logbook in use: listing,
// counting, reading, editing, deleting, duplicates, worked before and the
// rate display. Each takes the QSO store once and hands the page's arguments
// to it; what belongs to the application (remote deletion, award
// bookkeeping, the entity and most-wanted rank of the worked-before panel,
// the operator of the rate display) is added here.
#include <algorithm>
#include <array>
#include <chrono>
#include <unordered_map>

#include "app/app.h"
#include "app/app_ops.h"
#include "core/applog/applog.h"
#include "rig/cat/bands.h"
#include "logbook/qso/field_name.h"
#include "logbook/qso/one_line.h"

namespace karvex::app {

namespace {

std::unexpected<Error> dbMissing() { return Fail("db not initialized"); }

// PageAnswer writes the contacts of one page of the log straight into the
// JSON text of the answer as the rows are read: no list of records and no
// JSON tree beside the text, which for "All" on a large log would hold the
// whole log three times over.
Result<bridge::Encoded> PageAnswer(std::int64_t limit, const std::function<Status(const qso::Visitor&)>& walk) {
  // Room for a full page up front, so that the text is never copied as it
  // grows: only what is written becomes resident, and the rest of the room
  // costs address space only. The frame's head goes in front of it later.
  constexpr std::size_t kRowBytes = 1024;  // a contact's JSON form is mostly below
  std::string out;
  out.reserve(static_cast<std::size_t>(qso::PageSize(limit)) * kRowBytes + 64);
  out += '[';
  auto st = walk([&](const qso::QSO& q) -> Status {
    if (out.size() > 1) out += ',';
    qso::AppendJSON(out, q);
    return {};
  });
  if (!st) return std::unexpected(st.error());
  out += ']';
  return bridge::Encoded{std::move(out)};
}

Result<bridge::Encoded> ListQSOAnswer(App& app, const qso::ListFilter& filter) {
  auto repo = app.qso.load();
  if (!repo) return dbMissing();
  return PageAnswer(filter.limit, [&](const qso::Visitor& visit) { return repo->VisitList(filter, visit); });
}

Result<bridge::Encoded> ListQSOFilteredAnswer(App& app, const qso::QueryFilter& filter) {
  auto repo = app.qso.load();
  if (!repo) return dbMissing();
  return PageAnswer(filter.limit, [&](const qso::Visitor& visit) { return repo->VisitFiltered(filter, visit); });
}

}  // namespace

namespace {
template <class J>
void QSORateJSON(J& j, const QSORate& r) {
  j = J{{"last10", r.last10},
                     {"last60", r.last60},
                     {"team_last10", r.team_last10},
                     {"team_last60", r.team_last60}};
}
}  // namespace

void to_json(nlohmann::json& j, const QSORate& r) { QSORateJSON(j, r); }
void to_json(nlohmann::ordered_json& j, const QSORate& r) { QSORateJSON(j, r); }

// ---- The logbook of the start. ----------------------------------------------------

void openStartLogbook(App& app) {
  // The start profile's logbook (its MySQL server, its own file or the
  // default logbook), falling back to the settings database
  // (app_logbook_db.cpp).
  app.connectStartLogbook();
  if (!app.qso.load()) return;

  // The first build of the worked set, which the alert rules need.
  app.tasks.Submit([&app] { app.rebuildWorkedIndex(); });
}

// ---- Reading. ------------------------------------------------------------------------

Result<std::vector<qso::QSO>> App::ListQSO(const qso::ListFilter& filter) {
  auto repo = qso.load();
  if (!repo) return dbMissing();
  return repo->List(filter);
}

Result<std::int64_t> App::CountQSO() {
  auto repo = qso.load();
  if (!repo) return dbMissing();
  return repo->Count();
}

Result<std::string> App::GetLogbookRevision() {
  auto repo = qso.load();
  if (!repo) return dbMissing();
  return repo->Revision();
}

Result<std::vector<qso::QSO>> App::ListQSOFiltered(const qso::QueryFilter& filter) {
  auto repo = qso.load();
  if (!repo) return dbMissing();
  return repo->ListFiltered(filter);
}

Result<std::int64_t> App::CountQSOFiltered(const qso::QueryFilter& filter) {
  auto repo = qso.load();
  if (!repo) return dbMissing();
  return repo->CountFiltered(filter);
}

std::vector<std::string> App::FilterFields() { return qso::FilterableFields(); }

Result<qso::QSO> App::GetQSO(std::int64_t id) {
  auto repo = qso.load();
  if (!repo) return dbMissing();
  return repo->GetByID(id);
}

// ---- Editing and deleting. ---------------------------------------------------------------

Status App::UpdateQSO(const qso::QSO& q) {
  auto repo = qso.load();
  if (!repo) return dbMissing();
  if (auto keys = qso::CheckExtrasKeys(q.extras); !keys) return keys;
  if (auto clean = qso::CheckOneLineFields(q); !clean) return clean;
  if (auto st = repo->Update(q); !st) return st;
  // An edit leaves the logbook revision as it was, so the award snapshot
  // would not notice it by itself.
  invalidateAwardStats();
  hooks.awards->materializeAwardRefs(q);
  return {};
}

// The remote copies are deleted only after the contacts are gone here: the
// other order could leave a contact in the log whose online copies are
// already deleted. The records are read first, while they still exist, for
// what the online logbooks need to find their copies, and written down before
// the local delete, so a program that dies in between withdraws the copies at
// its next start.

Status App::DeleteQSO(std::int64_t id) {
  auto repo = qso.load();
  if (!repo) return dbMissing();
  std::vector<qso::QSO> doomed;
  if (hooks.uploads->remoteDeletionWanted()) {
    if (auto q = repo->GetByID(id); q) doomed.push_back(std::move(*q));
  }
  const std::string recorded = doomed.empty() ? std::string() : hooks.uploads->recordRemoteDeletes(doomed, repo);
  if (auto st = repo->Delete(id); !st) {
    if (!doomed.empty()) hooks.uploads->forgetRemoteDeletes(doomed, recorded);
    return st;
  }
  if (!doomed.empty()) hooks.uploads->deleteRemoteCopies(doomed, recorded);
  return {};
}

Result<std::int64_t> App::DeleteQSOs(const std::vector<std::int64_t>& ids) {
  auto repo = qso.load();
  if (!repo) return dbMissing();
  if (ids.empty()) return 0;
  std::vector<qso::QSO> doomed;
  if (hooks.uploads->remoteDeletionWanted()) {
    auto read = repo->IterateByIDs(ids, [&](const qso::QSO& q) -> Status {
      doomed.push_back(q);
      return {};
    });
    // Contacts that cannot be read are only not deleted remotely.
    if (!read) applog::Printf("extsvc: reading QSOs for remote deletion failed: {}", read.error().text);
  }
  // The services are asked in the order of the ids given, not the order
  // the log reads them in.
  std::unordered_map<std::int64_t, std::size_t> place;
  for (std::size_t i = 0; i < ids.size(); ++i) place.try_emplace(ids[i], i);
  std::ranges::stable_sort(doomed, {}, [&place](const qso::QSO& q) { return place[q.id]; });
  const std::string recorded = doomed.empty() ? std::string() : hooks.uploads->recordRemoteDeletes(doomed, repo);
  auto deleted = repo->DeleteMany(ids);
  if (!deleted) {
    if (!doomed.empty()) hooks.uploads->forgetRemoteDeletes(doomed, recorded);
    return deleted;
  }
  if (!doomed.empty()) hooks.uploads->deleteRemoteCopies(doomed, recorded);
  return deleted;
}

Result<std::int64_t> App::DeleteAllQSO() {
  auto repo = qso.load();
  if (!repo) return dbMissing();
  return repo->DeleteAll();
}

// ---- Analysis. -----------------------------------------------------------------------------

Result<std::vector<qso::DuplicateGroup>> App::FindDuplicates(int windowMinutes) {
  auto repo = qso.load();
  if (!repo) return std::vector<qso::DuplicateGroup>{};
  return qso::FindDuplicates(*repo, windowMinutes);
}

Result<qso::WorkedBefore> App::WorkedBefore(const std::string& callsign, std::int64_t dxcc) {
  auto repo = qso.load();
  if (!repo) return dbMissing();
  if (dxcc == 0) dxcc = hooks.refData->entityOfCallsign(callsign);
  qso::WorkedBefore answer;
  if (auto st = repo->WorkedBefore(callsign, dxcc, answer); !st) return std::unexpected(st.error());
  if (answer.dxcc > 0) {
    if (auto rank = hooks.refData->mostWantedRank(answer.dxcc); rank && settings) {
      auto on = settings->Get("clublog.most_wanted");
      if (on && *on == "1") answer.mw_rank = *rank;
    }
  }
  return answer;
}

QSORate App::GetQSORate() {
  auto repo = qso.load();
  if (!repo) return {};
  std::string op;
  if (profiles) {
    if (auto active = profiles->Active(); active) op = active->operator_call;
  }
  using namespace std::chrono_literals;
  const std::array<qso::Time::duration, 2> windows{10min, 60min};
  qso::RateCounts counts;
  const auto now = std::chrono::floor<qso::Time::duration>(std::chrono::system_clock::now());
  auto st = repo->RecentRateBreakdown(now, op, windows, counts);
  if (!st || counts.own.size() != 2 || counts.team.size() != 2) return {};
  return {counts.own[0], counts.own[1], counts.team[0], counts.team[1]};
}

// ---- Registration. ----------------------------------------------------------------------------

namespace {

// bandHoldsFrequency is asked of what the operator saves by hand (the entry
// strip and the editor); imports, the UDP road and the outbox keep what
// their source says.
Status bandHoldsFrequency(const qso::QSO& q) { return cat::CheckBandHoldsFrequency(q.band, q.freq_hz.value_or(0)); }

}  // namespace

void registerLogbookOperations(App& app, bridge::OperationTable& table) {
  table.Add("AddQSO", [&app](qso::QSO q) -> Result<std::int64_t> {
    if (auto held = bandHoldsFrequency(q); !held) return std::unexpected(held.error());
    return app.AddQSO(std::move(q));
  });
  table.Add("ListQSO", [&app](qso::ListFilter f) { return ListQSOAnswer(app, f); });
  table.Add("CountQSO", [&app] { return app.CountQSO(); });
  table.Add("GetLogbookRevision", [&app] { return app.GetLogbookRevision(); });
  table.Add("ListQSOFiltered", [&app](qso::QueryFilter f) { return ListQSOFilteredAnswer(app, f); });
  table.Add("CountQSOFiltered", [&app](qso::QueryFilter f) { return app.CountQSOFiltered(f); });
  table.Add("FilterFields", [&app] { return app.FilterFields(); });
  table.Add("GetQSO", [&app](std::int64_t id) { return app.GetQSO(id); });
  table.Add("UpdateQSO", [&app](qso::QSO q) -> Status {
    if (auto held = bandHoldsFrequency(q); !held) return held;
    return app.UpdateQSO(q);
  });
  table.Add("DeleteQSO", [&app](std::int64_t id) { return app.DeleteQSO(id); });
  table.Add("DeleteQSOs", [&app](std::vector<std::int64_t> ids) { return app.DeleteQSOs(ids); });
  table.Add("DeleteAllQSO", [&app] { return app.DeleteAllQSO(); });
  table.Add("FindDuplicates", [&app](int window) { return app.FindDuplicates(window); });
  table.Add("WorkedBefore", [&app](std::string call, std::int64_t dxcc) { return app.WorkedBefore(call, dxcc); });
  table.Add("GetQSORate", [&app] { return app.GetQSORate(); });
}

}  // namespace karvex::app
