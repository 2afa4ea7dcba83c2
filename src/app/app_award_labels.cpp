// The award labels of each contact, kept in its award_refs column so the log
// grids can show one column per award without running the matcher: written
// when a contact is logged or edited, recomputed for the whole log when the
// definitions or reference lists change, and filled once per profile for a
// log kept from before. Every operation builds its own matching context once
// and matches contact after contact against it.
#include <map>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/app_ops.h"
#include "app/award_tables.h"
#include "applog/applog.h"
#include "awardstats/names.h"
#include "base/text.h"
#include "base/unicase.h"

namespace karvex::app {

namespace {

constexpr std::string_view kMaterializedKey = "awards.materialized.v2";
constexpr std::string_view kOverrideKey = "APP_KARVEX_AWARDREFS";

// Labels plugs the labels into the logging and editing of contacts, beside
// the snapshot's own seam.
class Labels : public AwardHooks {
 public:
  using AwardHooks::AwardHooks;
  void materializeAwardRefs(const qso::QSO& stored) override { app_.materializeAwardRefs(stored); }
  void materializeAwardRefsForIDs(std::span<const std::int64_t> ids) override {
    app_.materializeAwardRefsForIDs(ids);
  }
  void recomputeAwardRefsAsync() override { app_.recomputeAwardRefsAsync(); }
};

}  // namespace

awardlabel::MatchContext App::newAwardMatCtx() {
  const std::vector<award::Def> defs = awardDefs();
  return awardlabel::NewMatchContext(defs, awardRefMetas(defs), awardstats::ResolveRefName);
}

awardlabel::Labels App::awardRefLabels(const awardlabel::MatchContext& ctx, const qso::QSO& q) {
  qso::QSO copy = q;
  enrichQSOForAwards(copy);
  return awardlabel::LabelsOf(ctx, copy);
}

std::string App::awardRefsJSONFor(const awardlabel::MatchContext& ctx, const qso::QSO& q) {
  return awardlabel::LabelsJSON(awardRefLabels(ctx, q));
}

std::string App::setOverrideRef(std::string_view old, std::string_view code, std::string_view ref) {
  return awardlabel::SetOverrideRef(old, code, ref);
}

void App::materializeAwardRefs(const qso::QSO& stored) {
  auto repo = qso.load();
  if (!repo || stored.id == 0) return;
  const auto ctx = newAwardMatCtx();
  if (auto st = repo->SetAwardRefs(stored.id, awardRefsJSONFor(ctx, stored)); !st) {
    applog::Printf("award_refs: store for qso {} failed: {}", stored.id, st.error().text);
  }
}

Result<std::map<std::int64_t, qso::Repo::AwardRefsChange>> App::changedAwardRefs(
    const std::function<Status(const qso::Visitor&)>& walk) {
  const auto ctx = newAwardMatCtx();
  std::map<std::int64_t, qso::Repo::AwardRefsChange> changed;
  // Only what differs is written: a recompute after a small change of a
  // definition touches few rows. The text read goes along, so a contact
  // edited (and labelled anew) while the log was read keeps its new labels.
  auto read = walk([&](const qso::QSO& q) -> Status {
    std::string text = awardRefsJSONFor(ctx, q);
    if (text != q.award_refs) changed.emplace(q.id, qso::Repo::AwardRefsChange{q.award_refs, std::move(text)});
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return changed;
}

void App::materializeAwardRefsForIDs(std::span<const std::int64_t> ids) {
  auto repo = qso.load();
  if (!repo || ids.empty()) return;
  auto changed = changedAwardRefs([&](const qso::Visitor& v) { return repo->IterateByIDs(ids, v); });
  if (!changed) {
    applog::Printf("award_refs: recompute for ids failed: {}", changed.error().text);
    return;
  }
  if (auto st = repo->SetAwardRefsBatchIfUnchanged(*changed); !st) {
    applog::Printf("award_refs: batch write for ids failed: {}", st.error().text);
  }
}

Result<std::int64_t> App::RecomputeAllAwardRefs() {
  auto repo = qso.load();
  if (!repo) return Fail("db not initialized");
  // The whole log is read before the write begins, so the write transaction
  // never waits on a read of thousands of rows.
  auto changed = changedAwardRefs([&](const qso::Visitor& v) { return repo->IterateAll(v); });
  if (!changed) return std::unexpected(changed.error());
  if (auto st = repo->SetAwardRefsBatchIfUnchanged(*changed); !st) return std::unexpected(st.error());
  return static_cast<std::int64_t>(changed->size());
}

void App::recomputeAwardRefsAsync() {
  tasks.Submit([this] {
    auto n = RecomputeAllAwardRefs();
    if (!n) {
      applog::Printf("award_refs: bulk recompute failed: {}", n.error().text);
      return;
    }
    Emit("awards:recomputed", *n);
  });
}

void App::backfillAwardRefsOnce() {
  auto store = settings;
  if (!qso.load() || !store) return;
  if (store->Get(kMaterializedKey).value_or(std::string()) == "1") return;
  tasks.Submit([this, store] {
    auto n = RecomputeAllAwardRefs();
    if (!n) {
      // The setting stays unset, so the next start tries again.
      applog::Printf("award_refs: initial backfill failed: {}", n.error().text);
      return;
    }
    (void)store->Set(kMaterializedKey, "1");
    applog::Printf("award_refs: backfilled {} QSO(s)", *n);
    if (*n > 0) Emit("awards:recomputed", *n);
  });
}

std::vector<awardlabel::QSOAwardRef> App::ComputeQSOAwardRefs(const qso::QSO& q) {
  qso::QSO copy = q;
  enrichQSOForAwards(copy);
  return awardlabel::RefsOf(newAwardMatCtx(), copy);
}

Result<std::int64_t> App::AssignAwardRefToQSOs(const std::string& code, const std::string& ref,
                                                const std::vector<std::int64_t>& ids) {
  auto repo = qso.load();
  if (!repo) return Fail("db not initialized");
  const std::string award = ToUpperUnicode(TrimSpace(code));
  const std::string reference = ToUpperUnicode(TrimSpace(ref));
  if (award.empty() || reference.empty()) return Fail("award code and reference are required");

  std::vector<std::int64_t> written;
  for (std::int64_t id : ids) {
    auto q = repo->GetByID(id);
    if (!q) continue;
    std::string old;
    if (q->extras) {
      if (auto it = q->extras->find(std::string(kOverrideKey)); it != q->extras->end()) old = it->second;
    }
    // Only the override key is written: an edit of any other field of the
    // contact since it was read here stays as it was made.
    if (repo->SetExtra(id, kOverrideKey, setOverrideRef(old, award, reference))) written.push_back(id);
  }
  if (!written.empty()) {
    invalidateAwardStats();
    materializeAwardRefsForIDs(written);
  }
  return static_cast<std::int64_t>(written.size());
}

Result<std::map<std::string, awardlabel::Labels>> App::AwardRefsForQSOs(const std::vector<std::int64_t>& ids) {
  // Keyed by the id as text: the page reads the answer as a JSON object.
  std::map<std::string, awardlabel::Labels> out;
  auto repo = qso.load();
  if (!repo || ids.empty()) return out;
  const auto ctx = newAwardMatCtx();
  auto read = repo->IterateByIDs(ids, [&](const qso::QSO& q) -> Status {
    auto labels = awardRefLabels(ctx, q);
    if (!labels.empty()) out.emplace(std::to_string(q.id), std::move(labels));
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return out;
}

void App::RescanAwards() {
  invalidateAwardStats();
  recomputeAwardRefsAsync();
}

void App::wireAwardLabels() {
  // In place of the award tables' hooks, whose snapshot seam it keeps.
  hooks.awards = std::make_shared<Labels>(*this);
  // A reference list changed: the contacts' labels follow it.
  startAwardRecompute = [this] { recomputeAwardRefsAsync(); };
  // Block C: right after the logbook store is made.
  subsystems.Fill(lifecycle::Slot::AwardBackfill, [this] { backfillAwardRefsOnce(); });
}

void registerAwardLabelOperations(App& app, bridge::OperationTable& table) {
  table.Add("ComputeQSOAwardRefs", [&app](qso::QSO q) { return app.ComputeQSOAwardRefs(q); });
  table.Add("AssignAwardRefToQSOs", [&app](std::string code, std::string ref, std::vector<std::int64_t> ids) {
    return app.AssignAwardRefToQSOs(code, ref, ids);
  });
  table.Add("AwardRefsForQSOs", [&app](std::vector<std::int64_t> ids) { return app.AwardRefsForQSOs(ids); });
  table.Add("RecomputeAllAwardRefs", [&app] { return app.RecomputeAllAwardRefs(); });
  table.Add("RescanAwards", [&app] { app.RescanAwards(); });
}

}  // namespace karvex::app
