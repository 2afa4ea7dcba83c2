// Parks on the Air in the running program: the activator cache made at its
// start-up slot and refreshed by its periodic task, the access token of the
// hunter log, and the hunter-log sync the page asks for.
#include <cstdlib>

#include "app/app.h"
#include "app/app_ops.h"
#include "app/pota_sync.h"
#include "applog/applog.h"
#include "base/text.h"

namespace karvex::app {

pota::Endpoint App::potaEndpoint() {
  pota::Endpoint at;
  // Test runs aim every outside list at this machine through the same
  // variable; a setting still wins.
  const char* origin = std::getenv(reflists::kOriginEnv);
  at.apiBase = programSetting(kPOTAAPIURLKey, origin != nullptr && *origin != '\0' ? origin : pota::kDefaultAPIBase);
  at.webHost = programSetting(kPOTAWebHostKey, pota::kDefaultWebHost);
  at.caFile = httpCaFile.string();
  return at;
}

void App::wirePOTA() {
  subsystems.Fill(lifecycle::Slot::POTA, [this] {
    auto cache = std::make_shared<pota::Cache>([this] { return potaEndpoint(); },
                                               [](const std::string& line) { applog::Print(line); });
    pota.store(cache);
    background.Start(lifecycle::Task::POTARefresh, [cache](std::stop_token stop) { cache->Run(stop); });
  });
}

// The token is write-only towards the page: it never travels back, and the
// masked field stays empty; saving an empty field keeps the stored token.
std::string App::GetPOTAToken() { return ""; }

Status App::SavePOTAToken(const std::string& token) {
  std::shared_ptr<settings::Store> store = settings;
  if (!store) return Fail("db not initialized");
  std::string_view trimmed = TrimSpace(token);
  if (trimmed.empty()) return {};
  return store->Set(kPOTATokenKey, trimmed);
}

std::int64_t App::insertPOTAQSOs(std::span<const pota::HunterQSO> entries) {
  std::shared_ptr<qso::Repo> repo = qso.load();
  if (!repo) return 0;
  std::int64_t added = 0;
  for (qso::QSO& q : potaInsertRecords(entries)) {
    refdata->enrichContactedFromCty(q);
    if (repo->Add(q)) ++added;
  }
  return added;
}

Result<POTASyncResult> App::SyncPOTAHunterLog(bool addMissing, bool onlyMine) {
  std::shared_ptr<qso::Repo> repo = qso.load();
  std::shared_ptr<settings::Store> store = settings;
  if (!repo || !store) return Fail("db not initialized");

  std::string token = store->Get(kPOTATokenKey).value_or("");
  auto entries = pota::FetchHunterLog({}, token, potaEndpoint(),
                                      [](const std::string& line) { applog::Print(line); });
  if (!entries) return std::unexpected(entries.error());
  const std::string myBase = pota::baseCall(activeCallsign());

  POTALogIndex idx;
  auto read = repo->IterateAll([&](const qso::QSO& q) -> Status {
    idx.add(POTALogged{q.id, q.callsign, q.qso_date, q.band, q.pota_ref});
    return {};
  });
  if (!read) return std::unexpected(read.error());

  POTAPlan plan = matchPOTA(idx, *entries, addMissing, onlyMine, myBase);
  POTASyncResult& r = plan.result;
  // Only the park list is written, so an edit of the contact made while the
  // hunter log was downloading stays.
  for (std::size_t p : plan.changed) {
    const POTALogged& q = idx.log[p];
    if (auto st = repo->SetPOTARef(q.id, q.pota_ref); !st) {
      applog::Printf("pota: update QSO {} failed: {}", q.callsign, st.error().text);
      continue;
    }
    ++r.updated;
  }
  if (!plan.inserts.empty()) r.added = insertPOTAQSOs(plan.inserts);
  applog::Printf("pota: hunter-log sync — {} fetched, {} updated, {} already, {} added, {} unmatched", r.fetched,
                 r.updated, r.already_tagged, r.added, r.unmatched);
  return std::move(plan.result);
}

void registerPOTAOperations(App& app, bridge::OperationTable& table) {
  table.Add("GetPOTAToken", [&app] { return app.GetPOTAToken(); });
  table.Add("SavePOTAToken", [&app](std::string token) { return app.SavePOTAToken(token); });
  table.Add("SyncPOTAHunterLog",
            [&app](bool addMissing, bool onlyMine) { return app.SyncPOTAHunterLog(addMissing, onlyMine); });
}

}  // namespace karvex::app
