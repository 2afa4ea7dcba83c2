// Bulk refresh of logged contacts: the contacted-station fields of the
// contacts selected in the log grid derived anew from the country file, the
// Club Log exceptions or the lookup services. Each contact is read, changed
// in memory and written back by one update of the store (the country-file
// refresh writes the entity fields it changes, many contacts to a
// transaction), so a contact is either as it was or fully refreshed; a
// contact that fails at any step is left as it was and the others go on.
#include <cmath>
#include <span>
#include <vector>

#include "base/text.h"
#include "refdata/service/service.h"

namespace karvex::refdata {

namespace {

// The five values a country-file refresh may change.
struct EntityFields {
  std::string country, cont;
  std::optional<std::int64_t> dxcc, cqz, ituz;
  bool operator==(const EntityFields&) const = default;
};

EntityFields entityOf(const qso::QSO& q) { return {q.country, q.cont, q.dxcc, q.cqz, q.ituz}; }

}  // namespace

// applyLookup copies the non-empty values of a lookup answer into a contact.
void applyLookup(qso::QSO& q, const lookup::Result& r) {
  auto text = [](std::string& field, const std::string& v) {
    if (!v.empty()) field = v;
  };
  auto number = [](std::optional<std::int64_t>& field, std::int64_t v) {
    if (v != 0) field = v;
  };
  text(q.country, r.Country);
  text(q.cont, r.Continent);
  number(q.dxcc, r.DXCC);
  number(q.cqz, r.CQZ);
  number(q.ituz, r.ITUZ);
  if (!r.Grid.empty()) q.grid = ToUpperASCII(r.Grid);
  text(q.state, r.State);
  text(q.cnty, r.County);
  text(q.name, r.Name);
  text(q.qth, r.QTH);
  text(q.address, r.Address);
  text(q.email, r.Email);
  text(q.qsl_via, r.QSLVia);
  if (r.Lat != 0 || r.Lon != 0) {
    q.lat = r.Lat;
    q.lon = r.Lon;
  }
}

namespace {

// Refreshed contacts are written this many at a time, each batch in one
// transaction: one transaction per contact made a refresh of thousands wait
// on a disk flush for each.
constexpr std::size_t kRefreshBatch = 2000;

// writeRefreshed stores the entity fields of one batch of refreshed
// contacts, the only fields a refresh changes. A batch the store refuses is
// written again one contact at a time, so that one contact it cannot take
// leaves the others refreshed.
std::int64_t writeRefreshed(const qso::Repo& repo, std::span<const qso::QSO> batch) {
  if (auto n = repo.SetEntityBatch(batch)) return *n;
  std::int64_t written = 0;
  for (const qso::QSO& q : batch) {
    if (repo.Update(q)) ++written;
  }
  return written;
}

}  // namespace

Result<std::int64_t> Service::UpdateQSOsFromCty(const std::vector<std::int64_t>& ids) {
  auto repo = ctx_.logbook ? ctx_.logbook() : nullptr;
  if (!repo) return Fail("db not initialized");
  // One read of the selected contacts; only the changed ones are kept, and
  // no more than a batch of them at once.
  std::vector<qso::QSO> changed;
  std::int64_t written = 0;
  auto read = repo->IterateByIDs(ids, [&](const qso::QSO& stored) -> Status {
    qso::QSO q = stored;
    const EntityFields before = entityOf(q);
    if (!enrichContactedFromCtyForce(q) || entityOf(q) == before) return {};
    changed.push_back(std::move(q));
    if (changed.size() >= kRefreshBatch) {
      written += writeRefreshed(*repo, changed);
      changed.clear();
    }
    return {};
  });
  if (read) written += writeRefreshed(*repo, changed);
  if (written > 0 && ctx_.contactsRewritten) ctx_.contactsRewritten(ids, true);
  if (!read) return std::unexpected(read.error());
  return written;
}

Result<std::int64_t> Service::UpdateQSOsFromClublog(const std::vector<std::int64_t>& ids) {
  auto repo = ctx_.logbook ? ctx_.logbook() : nullptr;
  if (!repo) return Fail("db not initialized");
  auto m = Clublog();
  if (!m || !m->Loaded()) return Fail("ClubLog data not loaded — download it first");
  std::int64_t written = 0;
  for (std::int64_t id : ids) {
    auto q = repo->GetByID(id);
    if (!q) continue;
    if (!applyClublogException(*q, true)) continue;
    if (repo->Update(*q)) ++written;
  }
  // The award labels of these contacts are left as they are.
  if (written > 0 && ctx_.contactsRewritten) ctx_.contactsRewritten(ids, false);
  return written;
}

Result<std::int64_t> Service::UpdateQSOsFromQRZ(const std::vector<std::int64_t>& ids) {
  auto repo = ctx_.logbook ? ctx_.logbook() : nullptr;
  auto manager = Lookup();
  if (!repo || !manager) return Fail("not initialized");
  const auto n = static_cast<std::int64_t>(ids.size());
  emitBulkProgress("qrz", 0, n, "");
  std::int64_t written = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    auto q = repo->GetByID(ids[static_cast<std::size_t>(i)]);
    if (q && !q->callsign.empty()) {
      emitBulkProgress("qrz", i, n, q->callsign);
      lookup::CallContext cc;
      cc.cancel = lifetime_.get_token();
      if (auto r = manager->Lookup(cc, q->callsign)) {
        applyLookup(*q, *r);
        if (repo->Update(*q)) ++written;
      }
    }
    emitBulkProgress("qrz", i + 1, n, "");
  }
  if (written > 0 && ctx_.contactsRewritten) ctx_.contactsRewritten(ids, true);
  emitBulkProgress("qrz", n, n, "");
  return written;
}

void Service::emitBulkProgress(std::string_view kind, std::int64_t processed, std::int64_t total,
                               std::string_view callsign) {
  if (!ctx_.emit) return;
  ctx_.emit("bulkupdate:progress", nlohmann::json{{"op", kind}, {"processed", processed}, {"total", total},
                                                  {"call", callsign}});
}

}  // namespace karvex::refdata
