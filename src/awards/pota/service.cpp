#include "awards/pota/service.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"
#include "logbook/qso/one_line.h"

namespace karvex::pota {

Service::Service(Deps deps) : deps_(std::move(deps)) {}

std::shared_ptr<settings::Store> Service::settings() const {
  return deps_.settings ? deps_.settings() : nullptr;
}

std::shared_ptr<qso::Repo> Service::logbook() const { return deps_.logbook ? deps_.logbook() : nullptr; }

void Service::log(const std::string& line) const {
  if (deps_.log) deps_.log(line);
}

std::string Service::programSetting(std::string_view key, std::string_view builtDefault) const {
  if (deps_.programSetting) return deps_.programSetting(key, builtDefault);
  return std::string(builtDefault);
}

Endpoint Service::endpoint() const {
  Endpoint at;
  // Test runs aim every outside list at this machine through the same
  // variable; a setting still wins.
  const std::string origin = deps_.origin ? deps_.origin() : "";
  at.apiBase = programSetting(kPOTAAPIURLKey, !origin.empty() ? std::string_view(origin) : kDefaultAPIBase);
  at.webHost = programSetting(kPOTAWebHostKey, kDefaultWebHost);
  at.caFile = deps_.caFile ? deps_.caFile() : "";
  return at;
}

std::shared_ptr<pota::Cache> Service::MakeCache() {
  return std::make_shared<pota::Cache>([this] { return endpoint(); }, [this](const std::string& line) { log(line); });
}

// The token is write-only towards the page: it never travels back, and the
// masked field stays empty; saving an empty field keeps the stored token
// unless the page asks for it to be removed.
std::string Service::GetPOTAToken() { return ""; }

Status Service::SavePOTAToken(const std::string& token, bool clear) {
  std::shared_ptr<settings::Store> store = settings();
  if (!store) return Fail("db not initialized");
  std::string_view trimmed = TrimSpace(token);
  if (trimmed.empty() && !clear) return {};
  return store->Set(kPOTATokenKey, trimmed);
}

std::int64_t Service::insertPOTAQSOs(const std::shared_ptr<qso::Repo>& repo, std::span<const HunterQSO> entries) {
  std::vector<qso::QSO> records = potaInsertRecords(entries);
  if (deps_.enrichContacted) {
    for (qso::QSO& q : records) deps_.enrichContacted(q);
  }
  // The service's texts go into one-line fields.
  std::erase_if(records, [&](const qso::QSO& q) {
    auto clean = qso::CheckOneLineFields(q);
    if (!clean) log(fmt::format("pota: hunter-log contact {} not added: {}", QuotePeer(q.callsign), clean.error().text));
    return !clean;
  });
  // All in one transaction; when that is refused, each alone, so that one
  // contact the store refuses does not keep the others out.
  auto added = [&](std::span<const qso::QSO> stored) {
    if (deps_.contactsAdded) deps_.contactsAdded(repo, stored);
  };
  if (auto stored = repo->AddBatch(records)) {
    added(records);
    return *stored;
  }
  std::int64_t count = 0;
  for (const qso::QSO& q : records) {
    if (!repo->Add(q)) continue;
    added(std::span<const qso::QSO>(&q, 1));
    ++count;
  }
  return count;
}

Result<POTASyncResult> Service::SyncPOTAHunterLog(bool addMissing, bool onlyMine) {
  std::shared_ptr<qso::Repo> repo = logbook();
  std::shared_ptr<settings::Store> store = settings();
  if (!repo || !store) return Fail("db not initialized");

  // A token sealed under the passphrase not given yet reads as empty: the
  // sync waits for the unlock rather than ask for a token already saved.
  tokenWaiting_.Settle(*store);
  if (settings::SecretWaiting(*store, kPOTATokenKey)) {
    if (tokenWaiting_.First("token")) log(fmt::format("pota: hunter-log sync: {}", settings::kWaitingForUnlock));
    return Fail(std::string(settings::kWaitingForUnlock));
  }
  std::string token = store->Get(kPOTATokenKey).value_or("");
  const std::string myCall = deps_.activeCallsign ? deps_.activeCallsign() : "";
  auto entries = FetchHunterLog({}, token, endpoint(), [this](const std::string& line) { log(line); });
  if (!entries) return std::unexpected(entries.error());
  // The logbook of the sync's start, also when the operator switches while
  // the hunter log downloads: its contacts are the ones matched.
  return applyHunterLog(repo, myCall, *entries, addMissing, onlyMine);
}

Result<POTASyncResult> Service::ApplyHunterLog(std::span<const HunterQSO> entries, bool addMissing, bool onlyMine) {
  std::shared_ptr<qso::Repo> repo = logbook();
  if (!repo) return Fail("db not initialized");
  return applyHunterLog(repo, deps_.activeCallsign ? deps_.activeCallsign() : "", entries, addMissing, onlyMine);
}

Result<POTASyncResult> Service::applyHunterLog(const std::shared_ptr<qso::Repo>& repo, const std::string& myCall,
                                               std::span<const HunterQSO> entries, bool addMissing, bool onlyMine) {
  const std::string myBase = baseCall(myCall);

  // Only the columns the matching needs are read, not whole records.
  POTALogIndex idx;
  idx.reserve(static_cast<std::size_t>(std::max<std::int64_t>(0, repo->Count().value_or(0))));
  auto read = repo->IterateParks([&](const qso::QSO& q) -> Status {
    idx.add(POTALogged{q.id, q.callsign, q.qso_date, q.band, q.pota_ref});
    return {};
  });
  if (!read) return std::unexpected(read.error());

  POTAPlan plan = matchPOTA(idx, entries, addMissing, onlyMine, myBase);
  POTASyncResult& r = plan.result;
  // Only the park list is written, so an edit of the contact made while the
  // hunter log was downloading stays. All lists go in one transaction; when
  // that fails, each on its own, so that one refused contact leaves the
  // others tagged.
  std::vector<std::pair<std::int64_t, std::string>> lists;
  lists.reserve(plan.changed.size());
  for (std::size_t p : plan.changed) lists.emplace_back(idx.log[p].id, idx.log[p].pota_ref);
  if (auto written = repo->SetPOTARefs(lists)) {
    r.updated = *written;
  } else {
    log(fmt::format("pota: batch update failed, writing one at a time: {}", written.error().text));
    for (std::size_t p : plan.changed) {
      const POTALogged& q = idx.log[p];
      if (auto st = repo->SetPOTARef(q.id, q.pota_ref); !st) {
        log(fmt::format("pota: update QSO {} failed: {}", q.callsign, st.error().text));
        continue;
      }
      ++r.updated;
    }
  }
  if (!plan.inserts.empty()) r.added = insertPOTAQSOs(repo, plan.inserts);
  // Tagged and added contacts earn awards as imported ones do.
  if ((r.updated > 0 || r.added > 0) && deps_.contactsImported) deps_.contactsImported(repo);
  log(fmt::format("pota: hunter-log sync — {} fetched, {} updated, {} already, {} added, {} unmatched", r.fetched,
                  r.updated, r.already_tagged, r.added, r.unmatched));
  return std::move(plan.result);
}

void Service::RegisterOperations(bridge::OperationTable& table) {
  table.Add("GetPOTAToken", [this] { return GetPOTAToken(); });
  table.Add("SavePOTAToken", [this](std::string token, bool clear) { return SavePOTAToken(token, clear); });
  table.Add("SyncPOTAHunterLog",
            [this](bool addMissing, bool onlyMine) { return SyncPOTAHunterLog(addMissing, onlyMine); });
}

}  // namespace karvex::pota
