// The awards of the program as one service: the award definitions (the
// user's stored list merged with the built-in catalog, its one-time upgrade
// and the catalog updates), bundle files and the awards folder, the award
// reference lists and their operations, the award tables and statistics
// over a snapshot of the log, and the award labels kept on each contact.
//
// Thread rules: made before start-up; start-up opens the reference store
// (OpenReferences) and runs the definitions' upgrade and the lists' seeding
// (StartDefinitions) and the labels' backfill (BackfillAwardRefsOnce) at
// their slots, while the operations may be called from any thread. Every
// read-modify-write of the stored definitions holds awardDefsMu; the
// mirror runs one at a time through its queue; background work runs through
// the spawn function and never outlives the pool that runs it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "awards/engine/def.h"
#include "awards/engine/effective.h"
#include "awards/engine/explain.h"
#include "awards/labels/labels.h"
#include "awards/refs/importers.h"
#include "awards/refs/repo.h"
#include "awards/service/bundle.h"
#include "awards/service/lists.h"
#include "awards/stats/snapshot.h"
#include "awards/stats/stats.h"
#include "base/error.h"
#include "core/bridge/bridge.h"
#include "core/db/db.h"
#include "refdata/dxcc/manager.h"
#include "platform/dialogs/dialogs.h"
#include "logbook/qso/qso.h"
#include "logbook/qso/repo.h"
#include "core/settings/store.h"

namespace karvex::awards {

// AwardExplain is one contact of the definitions editor's test: the contact
// as stored and the trace of the award's rules on it.
struct AwardExplain {
  qso::QSO qso;
  award::Explanation explanation;
};
void to_json(nlohmann::ordered_json& j, const AwardExplain& e);

class Service {
 public:
  struct Deps {
    // The settings store once start-up made it; null before.
    std::function<std::shared_ptr<settings::Store>()> settings;
    // The logbook in use; null without one.
    std::function<std::shared_ptr<qso::Repo>()> logbook;
    // The country file's manager; null while it is not loaded.
    std::function<std::shared_ptr<dxcc::Manager>()> countryFile;
    // Sends a page event; nothing while there is no page.
    std::function<void(const std::string& name, const nlohmann::json& payload)> emit;
    // Runs background work; false when the pool no longer takes any.
    // Unset, background work is refused.
    std::function<bool(std::function<void()>)> spawn;
    // The data folder ("" before start-up found it).
    std::function<std::string()> dataDir;
    // The file dialogs of the window shell; null without them.
    std::function<std::shared_ptr<dialogs::Dialogs>()> dialogs;
    // Starts the file manager on a folder without waiting.
    std::function<Status(const std::string& folder)> openFolder;
    // Whether the program has its window (start-up has begun).
    std::function<bool()> windowOpen;
    // The time of an export.
    std::function<std::chrono::system_clock::time_point()> exportNow;
    // A global setting set by whoever ships the program, else the default.
    std::function<std::string(std::string_view key, std::string_view builtDefault)> programSetting;
    // The CA bundle of the downloads (empty: the system's).
    std::function<std::filesystem::path()> caFile;
    // Drops the award snapshot and the other views of the log that an edit
    // of contacts makes stale.
    std::function<void()> invalidateAwardStats;
    // Hears the number of write turns a whole-log recompute has written,
    // after each; unset in the program. Tests stop a recompute there.
    std::function<void(std::size_t turns)> afterRecomputeTurn;
  };

  explicit Service(Deps deps);

  // ---- Start-up.

  // OpenReferences makes the reference store over the settings database,
  // kept for the run.
  void OpenReferences(std::shared_ptr<db::DB> db);
  // StartDefinitions: after the stored definitions are migrated, seed the
  // lists, then write the awards folder from what is now stored. The
  // seeding and the folder run as a task beside the rest of the start;
  // every user of the lists (awardRefs) waits until the seeding is over.
  void StartDefinitions();

  // ---- Award definitions (definitions.cpp): the user's stored list merged
  // with the built-in catalog on every read; every award operation reads
  // the definitions through awardDefs. A read writes nothing.
  std::vector<award::Def> awardDefs();
  // storedAwardDefs: the stored list's text, the global one or else the
  // profile's (lists kept before definitions became global); "" when none.
  std::string storedAwardDefs();
  award::MergeResult mergeCatalog(std::vector<award::Def> stored);
  award::Def defByCode(const std::vector<award::Def>& defs, std::string_view code);

  // ---- Stored award definitions and catalog updates (defs_store.cpp).
  // Every read-modify-write of "awards.defs" holds awardDefsMu.
  // migrateAwardDefs upgrades the stored list once at start-up: the
  // one-time marking of edited awards, the legacy county award removed,
  // catalog versions merged, the one-time confirmation fix.
  void migrateAwardDefs();
  // reseedRefsFromCatalog replaces an award's reference list by the
  // catalog's, when the catalog carries one; failures are logged.
  void reseedRefsFromCatalog(std::string_view code);
  // markUserEdited sets UserEdited and Version on the incoming definitions
  // that the current list has, from what the current one says.
  static void markUserEdited(std::vector<award::Def>& incoming, const std::vector<award::Def>& current);
  Status SaveAwardDefs(std::vector<award::Def> defs);
  std::vector<AwardUpdate> GetAwardUpdates();
  Status ApplyAwardUpdate(const std::string& code);
  Status DismissAwardUpdate(const std::string& code);
  Result<std::vector<award::Def>> ResetAwardDefs();
  // storeAwardDefs writes the whole list under "awards.defs"; the caller
  // holds awardDefsMu.
  Status storeAwardDefs(const std::vector<award::Def>& defs);

  // ---- Award bundle files and the awards folder (bundle.cpp).
  Result<std::string> ExportAwards();
  Result<std::string> ExportAward(const std::string& code);
  Result<std::string> ExportAwardForCatalog(const std::string& code, std::int64_t version);
  Result<AwardImportPreview> InspectAwardImport();
  Result<AwardImportResult> ApplyAwardImport(const std::string& path, const std::map<std::string, std::string>& choices);
  Result<AwardImportResult> ImportAwards();
  std::string AwardsFolder();
  Status OpenAwardsFolder();
  std::vector<std::string> GetCatalogCodes();
  // exportAwardBundle writes the wanted awards (all when none is named) as
  // a bundle to the path the save dialog gives; "" when it was cancelled.
  Result<std::string> exportAwardBundle(const std::vector<std::string>& codes, const std::string& defaultName,
                                        const std::string& title);
  Result<AwardBundle> readAwardBundle(const std::string& path);
  // awardExportNow: the time of an export.
  std::chrono::system_clock::time_point awardExportNow();

  // ---- Award reference lists (lists.cpp, mirror.cpp): the store over the
  // settings database, made at its start-up slot and kept for the run.
  // awardRefs waits while the start-up seeding runs, so that no reader
  // sees a list before it is seeded and no edit is overwritten by it.
  std::shared_ptr<awardref::Repo> awardRefs() const;
  Result<std::vector<AwardRefMeta>> GetAwardReferenceMeta();
  // UpdateAwardReferenceList downloads and stores an award's online list,
  // then starts the recompute. Errors: "db not initialized", "no online
  // reference list for %q", the download's, the store's.
  Result<AwardRefMeta> UpdateAwardReferenceList(const std::string& code);
  Result<AwardRefMeta> updateAwardReferenceList(const std::string& code);
  // DownloadAllReferenceLists: "IOTA n · POTA ✗ · ..." and the first failure.
  DownloadAllResult downloadAllReferenceLists();
  Result<std::string> DownloadAllReferenceLists();
  Result<std::vector<awardref::Ref>> SearchAwardReferences(const std::string& code, const std::string& text,
                                                          std::int64_t dxcc, std::int64_t limit);
  Result<std::vector<awardref::Ref>> ListAwardReferences(const std::string& code);
  Status SaveAwardReference(const std::string& code, const awardref::Ref& ref);
  Status DeleteAwardReference(const std::string& code, const std::string& refCode);
  // The whole-list replacements: each records the update time, marks the
  // award edited, mirrors and recomputes. Give the rows stored.
  Result<std::int64_t> ReplaceAwardReferences(const std::string& code, const std::vector<awardref::Ref>& refs);
  Result<std::int64_t> ApplyAwardPreset(const std::string& code, const std::string& key);
  Result<std::int64_t> PopulateBuiltinReferences(const std::string& code);
  bool HasBuiltinReferences(const std::string& code);
  Result<std::int64_t> ImportAwardReferencesText(const std::string& code, const std::string& text);
  // markAwardEdited sets UserEdited on the award's stored definition.
  void markAwardEdited(const std::string& code);
  // seedBuiltinReferences fills empty lists (all lists, after an older
  // seeding scheme) from the catalog and the built-in lists; start-up only.
  void seedBuiltinReferences();
  // Where the online lists are fetched from: a setting per list, else the
  // publisher's address (or, in test runs, the reference-list origin).
  awardref::DownloadOptions awardListSources();
  // startAwardRecompute starts the background recompute of the contacts'
  // award references; unset, a list change recomputes nothing. Made with
  // the labels' recompute; tests replace it.
  std::function<void()> startAwardRecompute;
  // mirrorAwards starts one mirror run over the effective definitions;
  // mirrorAwardsToFolder is one run over the list, on the calling thread.
  void mirrorAwards();
  void mirrorAwardsToFolder(const std::vector<award::Def>& defs);

  // ---- Award tables and statistics (tables.cpp). Every operation fails
  // with "db not initialized" without a logbook; a code no definition has is
  // "unknown award \"<code>\"".
  // awardSnapshot: the log's contacts with the award fields, enriched,
  // oldest first, in compact form; unchanged while the answer is held, so
  // hold it for one operation only (see awardstats::Snapshot).
  Result<awardstats::QSOList> awardSnapshot();
  // The same for matching `defs` alone: a first read takes only the fields
  // they read (awardstats::ColumnsFor), so the contacts handed out may have
  // the others empty.
  Result<awardstats::QSOList> awardSnapshot(const std::vector<award::Def>& defs);
  // dropAwardSnapshot forgets the snapshot, so the next query reads the log.
  void dropAwardSnapshot() { awardSnap.Drop(); }
  // enrichQSOForAwards fills a contact's missing band, zones, continent and
  // DXCC number from its frequency and the country file.
  void enrichQSOForAwards(qso::QSO& q);
  // awardRefMetas: the stored reference lists of the definitions that are
  // not dynamic, under their upper-case codes.
  award::RefLists awardRefMetas(const std::vector<award::Def>& defs);
  // computeAwards: one result per definition, in their order, totals and
  // names of awards without a list filled from the reference store.
  // `wholeRead`: a first read of the log takes every field, not only those
  // of `defs`.
  Result<std::vector<award::Result>> computeAwards(const std::vector<award::Def>& defs, bool wholeRead);
  Result<std::vector<award::Result>> GetAwards();
  // GetAward picks the definition by code without regard to case (not trimmed).
  Result<award::Result> GetAward(const std::string& code);
  Result<awardstats::StatsResult> GetAwardStats(const std::string& code);
  // ExplainAward traces the award's rules on the newest 20 contacts whose
  // call contains the callsign. Errors also "enter a callsign to test
  // against", "no QSO with <CALL> in the log", the log's.
  Result<std::vector<AwardExplain>> ExplainAward(const std::string& code, const std::string& callsign);
  // AwardCellQSOs: the contacts that earn the reference on the band (empty:
  // any band), oldest first, enriched.
  Result<std::vector<qso::QSO>> AwardCellQSOs(const std::string& code, const std::string& ref,
                                              const std::string& band);
  // AwardMissingQSOs: contacts within the award's scope that earn nothing;
  // none for an award without a DXCC filter.
  Result<std::vector<qso::QSO>> AwardMissingQSOs(const std::string& code);

  // ---- Award labels of each contact (labels.cpp): the award_refs column
  // and the manual references under "APP_KARVEX_AWARDREFS".

  // labelContext: the definitions, their reference lists and the name
  // resolver, prepared for matching. One is kept and shared, read-only, while
  // the stored definitions' text and the reference store's revision stay:
  // each logged contact is matched against it without preparing it anew.
  std::shared_ptr<const awardlabel::MatchContext> labelContext();
  // awardRefLabels and awardRefsJSONFor match a copy of the contact enriched
  // for awards; the JSON is the stored form ("" when nothing is earned).
  awardlabel::Labels awardRefLabels(const awardlabel::MatchContext& ctx, const qso::QSO& q);
  std::string awardRefsJSONFor(const awardlabel::MatchContext& ctx, const qso::QSO& q);
  static std::string setOverrideRef(std::string_view old, std::string_view code, std::string_view ref);
  // materializeAwardRefs writes one stored contact's labels (id 0: nothing);
  // materializeAwardRefsForIDs recomputes many and writes those that changed
  // in short transactions of a hundred contacts each, so that other writers
  // of the logbook take their turns in between. Both only log their
  // failures.
  void materializeAwardRefs(const qso::QSO& stored);
  void materializeAwardRefsForIDs(std::span<const std::int64_t> ids);
  // queueAwardRefs files a newly logged contact (its labels still empty)
  // for the background writer, which writes the labels of every contact
  // filed meanwhile in one transaction: a burst of logging adds a few
  // writes, not one per contact. A contact labelled by an edit before the
  // writer came to it keeps those labels.
  void queueAwardRefs(const qso::QSO& stored);
  // RecomputeAllAwardRefs gives the number of contacts whose labels changed,
  // written as materializeAwardRefsForIDs writes them; nothing is written
  // when reading fails, and a failed write leaves the contacts of its own
  // transaction and those after it as they were. "awards.materialized.v2"
  // is unset before the first write and holds "1" once the last is done,
  // so a recompute cut short (a failure, a close, a killed process) is
  // finished by the next start's backfill. Error: "db not initialized".
  Result<std::int64_t> RecomputeAllAwardRefs();
  // recomputeAwardRefsAsync runs it in the background, on `on` (a logbook
  // held by a road that began before a switch) or else the logbook in use,
  // then emits "awards:recomputed" with the number when that logbook is
  // the one in use.
  void recomputeAwardRefsAsync(std::shared_ptr<qso::Repo> on = nullptr);
  // backfillAwardRefsOnce recomputes the log in the background at start-up
  // until "awards.materialized.v2" of the profile holds "1".
  void backfillAwardRefsOnce();
  // ComputeQSOAwardRefs: what a contact, stored or not, earns; never fails.
  std::vector<awardlabel::QSOAwardRef> ComputeQSOAwardRefs(const qso::QSO& q);
  // AssignAwardRefToQSOs sets one manual reference of one award on the
  // contacts and gives how many were written; unreadable ids are skipped.
  // Errors: "db not initialized", "award code and reference are required".
  Result<std::int64_t> AssignAwardRefToQSOs(const std::string& code, const std::string& ref,
                                            const std::vector<std::int64_t>& ids);
  // AwardRefsForQSOs: id (as text) to the labels of the contacts that earn
  // something; empty without a logbook.
  Result<std::map<std::string, awardlabel::Labels>> AwardRefsForQSOs(const std::vector<std::int64_t>& ids);
  // RescanAwards drops the award snapshot and recomputes in the background.
  void RescanAwards();
  // Stop, at close: label work not yet begun is dropped, a recompute that
  // runs stops before its next contact, writing nothing, and the start-up
  // seeding of the lists stops before its next transaction. The labels and
  // lists left undone are the next start's.
  void Stop();

  // The page operations of every part above (operations.cpp).
  void RegisterOperations(bridge::OperationTable& table);

 private:
  std::shared_ptr<settings::Store> settings() const;
  std::shared_ptr<qso::Repo> logbook() const;
  std::string dataDir() const;
  // setSetting and setSettingGlobal write one profile or global setting and
  // log a failure.
  void setSetting(const std::string& key, const std::string& value);
  void setSettingGlobal(const std::string& key, const std::string& value);
  void emit(const std::string& name, const nlohmann::json& payload);
  bool spawn(std::function<void()> work);
  // changedAwardRefs: by id, the contacts `walk` visits whose stored text
  // differs from their labels, with the text read and the new one.
  Result<std::map<std::int64_t, qso::Repo::AwardRefsChange>> changedAwardRefs(
      const std::function<Status(const qso::Visitor&)>& walk);
  // labelsStopped tells whether Stop ran, and has the next start's
  // backfill label the whole log again.
  bool labelsStopped();
  // recomputeAllOn is RecomputeAllAwardRefs on a given logbook; only the
  // logbook in use has its mark changed.
  Result<std::int64_t> recomputeAllOn(const std::shared_ptr<qso::Repo>& repo);
  // relabelWholeLog: the recompute without the final mark.
  Result<std::int64_t> relabelWholeLog(const std::shared_ptr<qso::Repo>& repo, settings::Store* store);
  // writeQueuedLabels runs until the queue is empty (or the labels stop).
  void writeQueuedLabels();

  Deps deps_;
  // Every read-modify-write of the stored definitions ("awards.defs") holds
  // this lock, so two page calls at once cannot lose one's change.
  std::mutex awardDefsMu;
  // The snapshot itself.
  awardstats::Snapshot awardSnap;
  // The kept matching context and what it was prepared from.
  struct KeptContext {
    std::string defs;  // the stored definitions' text
    const awardref::Repo* refs = nullptr;
    std::uint64_t revision = 0;
    std::shared_ptr<const awardlabel::MatchContext> ctx;
  };
  std::mutex labelCtxMu_;
  KeptContext labelCtx_;
  std::atomic<bool> stopped_{false};  // Stop ran
  // Contacts waiting for their labels, with the logbook they were stored
  // in, and whether a writer runs.
  struct QueuedLabels {
    std::shared_ptr<qso::Repo> repo;
    qso::QSO contact;
  };
  std::mutex labelQueueMu_;
  std::vector<QueuedLabels> labelQueue_;
  bool labelWriter_ = false;
  std::atomic<bool> backfillReset_{false};
  // Whole-log recomputes under way; only the last to end marks the labels done.
  std::atomic<int> recomputesRunning_{0};
  std::atomic<std::shared_ptr<awardref::Repo>> awardRefs_;
  // The start-up seeding under way (StartDefinitions to its end).
  mutable std::mutex seedingMu_;
  mutable std::condition_variable seedingDone_;
  bool seeding_ = false;
  MirrorQueue awardMirror{[this](std::function<void()> run) { return spawn(std::move(run)); },
                          [this](const std::vector<award::Def>& defs) { mirrorAwardsToFolder(defs); }};
};

}  // namespace karvex::awards
