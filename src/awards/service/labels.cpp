// The award labels of each contact, kept in its award_refs column so the log
// grids can show one column per award without running the matcher: written
// when a contact is logged or edited, recomputed for the whole log when the
// definitions or reference lists change, and filled once per profile for a
// log kept from before. The matching context is prepared once for the
// definitions and lists as they stand and shared by every operation until
// either changes. At close, label work not yet done is left to the start-up
// backfill of the next start, so that the close never waits on it.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "awards/service/service.h"
#include "core/applog/applog.h"
#include "awards/stats/names.h"
#include "base/text.h"
#include "base/unicase.h"

namespace karvex::awards {

namespace {

constexpr std::string_view kMaterializedKey = "awards.materialized.v2";
constexpr std::string_view kOverrideKey = "APP_KARVEX_AWARDREFS";

// Contacts relabelled per write turn. Relabelling a whole log runs beside
// the operator's own writes (logging, edits, an import): each turn holds the
// logbook's writer gate for a few milliseconds, and whoever queued meanwhile
// writes next, where one transaction for 200,000 contacts kept every other
// writer waiting until the gate gave up on them ("database is locked").
constexpr std::size_t kAwardRefsPerTurn = 100;

// writeInTurns writes the changes kAwardRefsPerTurn at a time, each turn
// one transaction. A failed turn leaves its own contacts and those after it
// as they were; the labels written before stay, as they are right. A close
// stops it between two turns: the next start's backfill writes the rest.
// `written`, when set, hears the number of turns written after each.
Status writeInTurns(const qso::Repo& repo, const std::map<std::int64_t, qso::Repo::AwardRefsChange>& changed,
                    const std::function<bool()>& stopped,
                    const std::function<void(std::size_t)>& written = {}) {
  std::map<std::int64_t, qso::Repo::AwardRefsChange> turn;
  std::size_t turns = 0;
  for (auto it = changed.begin(); it != changed.end();) {
    if (stopped()) return Fail("stopped: the program is closing");
    turn.clear();
    for (; it != changed.end() && turn.size() < kAwardRefsPerTurn; ++it) turn.emplace_hint(turn.end(), *it);
    if (auto st = repo.SetAwardRefsBatchIfUnchanged(turn); !st) return st;
    if (written) written(++turns);
  }
  return {};
}

}  // namespace

std::shared_ptr<const awardlabel::MatchContext> Service::labelContext() {
  // Both read before preparing: a change that lands meanwhile leaves the
  // context filed under what it replaced, so the next call prepares again.
  std::string defs = storedAwardDefs();
  auto refs = awardRefs();
  const std::uint64_t revision = refs ? refs->Revision() : 0;
  {
    std::lock_guard lock(labelCtxMu_);
    if (labelCtx_.ctx && labelCtx_.defs == defs && labelCtx_.refs == refs.get() && labelCtx_.revision == revision) {
      return labelCtx_.ctx;
    }
  }
  const std::vector<award::Def> list = awardDefs();
  auto ctx = std::make_shared<const awardlabel::MatchContext>(
      awardlabel::NewMatchContext(list, awardRefMetas(list), awardstats::ResolveRefName));
  std::lock_guard lock(labelCtxMu_);
  labelCtx_ = KeptContext{std::move(defs), refs.get(), revision, ctx};
  return ctx;
}

bool Service::labelsStopped() {
  if (!stopped_.load()) return false;
  // Once: the next start's backfill labels the whole log again.
  if (!backfillReset_.exchange(true)) {
    if (auto store = settings(); store && !store->Set(kMaterializedKey, "")) {
      applog::Printf("award_refs: could not leave the labels to the next start's backfill");
    }
  }
  return true;
}

void Service::Stop() { stopped_.store(true); }

awardlabel::Labels Service::awardRefLabels(const awardlabel::MatchContext& ctx, const qso::QSO& q) {
  qso::QSO copy = q;
  enrichQSOForAwards(copy);
  return awardlabel::LabelsOf(ctx, copy);
}

std::string Service::awardRefsJSONFor(const awardlabel::MatchContext& ctx, const qso::QSO& q) {
  return awardlabel::LabelsJSON(awardRefLabels(ctx, q));
}

std::string Service::setOverrideRef(std::string_view old, std::string_view code, std::string_view ref) {
  return awardlabel::SetOverrideRef(old, code, ref);
}

void Service::materializeAwardRefs(const qso::QSO& stored) {
  auto repo = logbook();
  if (!repo || stored.id == 0 || labelsStopped()) return;
  const auto ctx = labelContext();
  if (auto st = repo->SetAwardRefs(stored.id, awardRefsJSONFor(*ctx, stored)); !st) {
    applog::Printf("award_refs: store for qso {} failed: {}", stored.id, st.error().text);
  }
}

void Service::queueAwardRefs(const qso::QSO& stored) {
  auto repo = logbook();
  if (!repo || stored.id == 0 || labelsStopped()) return;
  {
    std::lock_guard lock(labelQueueMu_);
    labelQueue_.push_back({std::move(repo), stored});
    if (labelWriter_) return;
    labelWriter_ = true;
  }
  if (!spawn([this] { writeQueuedLabels(); })) {
    std::lock_guard lock(labelQueueMu_);
    labelWriter_ = false;
  }
}

void Service::writeQueuedLabels() {
  while (true) {
    std::vector<QueuedLabels> taken;
    {
      std::lock_guard lock(labelQueueMu_);
      if (labelQueue_.empty() || labelsStopped()) {
        labelQueue_.clear();
        labelWriter_ = false;
        return;
      }
      taken.swap(labelQueue_);
    }
    const auto ctx = labelContext();
    // One transaction per logbook (a switch may come between two contacts).
    for (std::size_t i = 0; i < taken.size();) {
      const auto& repo = taken[i].repo;
      std::map<std::int64_t, qso::Repo::AwardRefsChange> changes;
      for (; i < taken.size() && taken[i].repo == repo; ++i) {
        if (labelsStopped()) break;
        changes[taken[i].contact.id] = {"", awardRefsJSONFor(*ctx, taken[i].contact)};
      }
      if (labelsStopped()) break;
      if (auto st = repo->SetAwardRefsBatchIfUnchanged(changes); !st) {
        applog::Printf("award_refs: store for {} logged QSO(s) failed: {}", changes.size(), st.error().text);
      }
    }
  }
}

Result<std::map<std::int64_t, qso::Repo::AwardRefsChange>> Service::changedAwardRefs(
    const std::function<Status(const qso::Visitor&)>& walk) {
  const auto ctx = labelContext();
  std::map<std::int64_t, qso::Repo::AwardRefsChange> changed;
  // Only what differs is written: a recompute after a small change of a
  // definition touches few rows. The text read goes along, so a contact
  // edited (and labelled anew) while the log was read keeps its new labels.
  auto read = walk([&](const qso::QSO& q) -> Status {
    if (labelsStopped()) return Fail("stopped: the program is closing");
    std::string text = awardRefsJSONFor(*ctx, q);
    if (text != q.award_refs) changed.emplace(q.id, qso::Repo::AwardRefsChange{q.award_refs, std::move(text)});
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return changed;
}

void Service::materializeAwardRefsForIDs(std::span<const std::int64_t> ids) {
  auto repo = logbook();
  if (!repo || ids.empty() || labelsStopped()) return;
  auto changed = changedAwardRefs([&](const qso::Visitor& v) { return repo->IterateByIDs(ids, v); });
  if (!changed) {
    applog::Printf("award_refs: recompute for ids failed: {}", changed.error().text);
    return;
  }
  if (auto st = writeInTurns(*repo, *changed, [this] { return labelsStopped(); }); !st) {
    applog::Printf("award_refs: batch write for ids failed: {}", st.error().text);
  }
}

Result<std::int64_t> Service::RecomputeAllAwardRefs() {
  auto repo = logbook();
  if (!repo) return Fail("db not initialized");
  return recomputeAllOn(repo);
}

Result<std::int64_t> Service::recomputeAllOn(const std::shared_ptr<qso::Repo>& repo) {
  // The mark is the profile's in use: a logbook a switch has left keeps its
  // own as it stands.
  auto store = repo == logbook() ? settings() : nullptr;
  recomputesRunning_.fetch_add(1);
  auto n = relabelWholeLog(repo, store.get());
  const bool last = recomputesRunning_.fetch_sub(1) == 1;
  // "Done" only once the whole log is written: a recompute begun meanwhile
  // owns the mark until it ends, and after a logbook switch the mark at
  // hand is another profile's (the one begun on stays unset, so its next
  // start finishes the work).
  if (n && last && store && !labelsStopped() && logbook() == repo) {
    if (auto st = store->Set(kMaterializedKey, "1"); !st) {
      applog::Printf("award_refs: could not mark the labels as done: {}", st.error().text);
    }
  }
  return n;
}

Result<std::int64_t> Service::relabelWholeLog(const std::shared_ptr<qso::Repo>& repo, settings::Store* store) {
  // The whole log is read before the writes begin, so no write turn waits
  // on a read of thousands of rows.
  auto changed = changedAwardRefs([&](const qso::Visitor& v) { return repo->IterateAll(v); });
  if (!changed) return std::unexpected(changed.error());
  if (changed->empty()) return 0;
  // The mark is unset, and stored, before the first turn: a process killed
  // between two turns leaves it so, and the next start's backfill finishes
  // the relabelling.
  if (store) {
    if (auto st = store->Set(kMaterializedKey, ""); !st) return std::unexpected(st.error());
  }
  if (auto st = writeInTurns(*repo, *changed, [this] { return labelsStopped(); }, deps_.afterRecomputeTurn); !st) {
    return std::unexpected(st.error());
  }
  return static_cast<std::int64_t>(changed->size());
}

void Service::recomputeAwardRefsAsync(std::shared_ptr<qso::Repo> on) {
  spawn([this, on = std::move(on)] {
    auto repo = on ? on : logbook();
    auto n = repo ? recomputeAllOn(repo) : Fail("db not initialized");
    if (!n) {
      applog::Printf("award_refs: bulk recompute failed: {}", n.error().text);
      return;
    }
    // The page shows the logbook in use.
    if (repo == logbook()) emit("awards:recomputed", *n);
  });
}

void Service::backfillAwardRefsOnce() {
  auto store = settings();
  if (!logbook() || !store) return;
  if (store->Get(kMaterializedKey).value_or(std::string()) == "1") return;
  spawn([this, store] {
    auto n = RecomputeAllAwardRefs();
    if (!n) {
      // The setting stays unset, so the next start tries again.
      applog::Printf("award_refs: initial backfill failed: {}", n.error().text);
      return;
    }
    // Label work dropped at close since the log was read is not in what
    // was written: the next start backfills again (the recompute left the
    // mark unset).
    if (labelsStopped()) return;
    applog::Printf("award_refs: backfilled {} QSO(s)", *n);
    if (*n > 0) emit("awards:recomputed", *n);
  });
}

std::vector<awardlabel::QSOAwardRef> Service::ComputeQSOAwardRefs(const qso::QSO& q) {
  qso::QSO copy = q;
  enrichQSOForAwards(copy);
  return awardlabel::RefsOf(*labelContext(), copy);
}

Result<std::int64_t> Service::AssignAwardRefToQSOs(const std::string& code, const std::string& ref,
                                                const std::vector<std::int64_t>& ids) {
  auto repo = logbook();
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
    if (deps_.invalidateAwardStats) deps_.invalidateAwardStats();
    materializeAwardRefsForIDs(written);
  }
  return static_cast<std::int64_t>(written.size());
}

Result<std::map<std::string, awardlabel::Labels>> Service::AwardRefsForQSOs(const std::vector<std::int64_t>& ids) {
  // Keyed by the id as text: the page reads the answer as a JSON object.
  std::map<std::string, awardlabel::Labels> out;
  auto repo = logbook();
  if (!repo || ids.empty()) return out;
  const auto ctx = labelContext();
  auto read = repo->IterateByIDs(ids, [&](const qso::QSO& q) -> Status {
    auto labels = awardRefLabels(*ctx, q);
    if (!labels.empty()) out.emplace(std::to_string(q.id), std::move(labels));
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return out;
}

void Service::RescanAwards() {
  if (deps_.invalidateAwardStats) deps_.invalidateAwardStats();
  recomputeAwardRefsAsync();
}

}  // namespace karvex::awards
