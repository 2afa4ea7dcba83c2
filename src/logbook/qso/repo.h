// Repo is the only way into table qso. It holds the logbook's database handle
// and, for WorkedBefore on SQLite, the entity answers read under the handle's
// current generation (logbook/qso/entity_cache.h), which any change made through the
// handle retires. Each operation is one statement or one transaction on the
// shared handle, so any thread may call it at any time.
// Operations whose SQL differs between engines read db::Dialect() at each call.
//
// A read of one row that finds none fails with the database layer's no-rows
// error ("sql: no rows in result set", kind NoRows), possibly wrapped; callers
// test e.error().Is(ErrorKind::NoRows).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/db/db.h"
#include "logbook/qso/filter.h"
#include "logbook/qso/indexes.h"
#include "logbook/qso/qso.h"
#include "logbook/qso/worked_before.h"
#include "logbook/qso/bulk.h"
#include "logbook/qso/changes.h"
#include "logbook/qso/dedupe.h"
#include "logbook/qso/sets.h"
#include "logbook/qso/stats.h"
#include "logbook/qso/upload.h"

namespace karvex::qso {

namespace detail {
class EntityCache;
class ChangeJournal;
}

// ListFilter is the page's simple list query: callsign substring; band, mode
// and station callsign equal; limit (below 1: 500, at most 1,000,000);
// offset. JSON members: callsign, band, mode, station_callsign, limit,
// offset; a missing member counts as empty or 0.
struct ListFilter {
  std::string callsign;
  std::string band;
  std::string mode;
  std::string station_callsign;
  std::int64_t limit = 0;
  std::int64_t offset = 0;
};
void from_json(const nlohmann::json& j, ListFilter& f);

// PageSize is the number of rows List and ListFiltered return at most for a
// requested limit: 500 when below 1, never above 1,000,000.
inline constexpr std::int64_t kDefaultPageSize = 500;
inline constexpr std::int64_t kMaxPageSize = 1'000'000;
std::int64_t PageSize(std::int64_t limit);

// PageReserve is the room a page's list takes before reading: the page size,
// up to 16,384 records. A record is some kilobytes, and a list grown from a
// few dozen to thousands moved every record read so far again at each
// growth, into fresh memory; room that a page with fewer matches leaves
// unused is address space only, never touched.
std::size_t PageReserve(std::int64_t limit);

// Visitor receives each record of a walk as soon as its row is read; its
// first error stops the walk and becomes the walk's result, unchanged.
using Visitor = std::function<Status(const QSO&)>;

class Repo {
 public:
  explicit Repo(std::shared_ptr<db::DB> db);

  // ---- Writing and reading. ---------------------------------------------------

  // Add stores one record (callsign trimmed and upper-cased; an unset start
  // becomes now) and gives the new id; the caller's record is not changed.
  // Errors: "empty callsign"; "insert qso: <cause>".
  Result<std::int64_t> Add(const QSO& q) const;

  // PauseIndexesIfEmpty: IndexPause::Begin on this logbook, for an import
  // about to fill it.
  Result<IndexPause> PauseIndexesIfEmpty() const { return IndexPause::Begin(db_); }

  // AddBatch stores records in one transaction, prepared like Add; records
  // whose callsign is blank are dropped silently. Gives the number stored.
  // All or nothing. Errors: "begin tx: …", "prepare batch insert: …",
  // "insert qso \"<call>\": …" (SQLite), "batch insert: …" (MySQL, 200 rows
  // per statement), "commit batch: …".
  Result<std::int64_t> AddBatch(std::span<const QSO> records) const;
  // AddBatchPart is AddBatch for one part of a larger write (an import in
  // batches): the planner's statistics, which AddBatch refreshes after a
  // large batch, are left for RefreshStatistics once after the last part.
  // Refreshed after each part, a growing log was analysed again and again
  // while it grew, each time in full. Errors as AddBatch's.
  Result<std::int64_t> AddBatchPart(std::span<const QSO> records) const;
  // RefreshStatistics: qso::RefreshStatistics on this logbook.
  Status RefreshStatistics() const;

  // Update writes all 125 columns of the row with the record's id (fields
  // left empty are cleared; award_refs and created_at stay). Errors: "missing
  // id", "empty callsign", "update qso <id>: …", the no-rows error when no
  // row has the id.
  Status Update(const QSO& q) const;

  // SetEntityBatch stores the contacted station's entity (country, cont,
  // dxcc, cqz, ituz) of each record under its id and stamps updated_at, in
  // one transaction: every contact or none, and no other column touched, so
  // an edit made since the records were read stays. Values are stored as
  // Update stores them. Gives the number of rows changed (an id without a row
  // changes none). Errors: "missing id" (before anything is written), "begin
  // tx: …", "prepare batch update: …", "update qso <id>: …", "commit batch: …".
  Result<std::int64_t> SetEntityBatch(std::span<const QSO> records) const;

  // GetByID: "scan qso: sql: no rows in result set" when there is no such row.
  Result<QSO> GetByID(std::int64_t id) const;

  // List gives a page newest first (then higher id first). Errors: "query
  // qso: …", "scan qso: …", or the cursor's error after the last row.
  Result<std::vector<QSO>> List(const ListFilter& filter) const;
  // VisitList walks the same page, handing each record to `visit` as it is
  // read and holding one at a time (a page of the log written straight into
  // an answer). Errors as List's, and the visitor's own.
  Status VisitList(const ListFilter& filter, const Visitor& visit) const;

  // IterateAll walks the whole log oldest first (then lower id first),
  // holding one record at a time. Errors: "query qso: …", "scan qso: …", the
  // visitor's error unchanged.
  Status IterateAll(const Visitor& visit) const;

  // Delete removes one row. Errors: "delete qso <id>: …", the no-rows error.
  Status Delete(std::int64_t id) const;

  // DeleteMany removes the rows of any number of ids in one transaction and
  // gives the number removed; an empty list runs nothing. Error: "delete
  // qsos: …" (and nothing removed).
  Result<std::int64_t> DeleteMany(std::span<const std::int64_t> ids) const;

  // DeleteAll empties the table and, on SQLite, compacts the file (VACUUM).
  // Errors: "delete all qso: …"; "delete ok (<n> rows) but vacuum failed: …",
  // in which case the rows stay deleted.
  Result<std::int64_t> DeleteAll() const;

  // Revision is "<row count>:<highest id>" ("0:0" for an empty table): it
  // changes when rows are added or deleted, not when one is updated.
  Result<std::string> Revision() const;

  // ChangeMark is a text that changes whenever the table does: a row added,
  // deleted or edited, by this program or by another one sharing the
  // database. A result kept under it is current while it stays. SQLite
  // answers from the engine's own change count (cheap); MySQL, which has no
  // such count, from a digest of every row's id and updated_at, so that an
  // edit shows even when the editing station's clock is behind.
  Result<std::string> ChangeMark() const;

  // DistinctExtraKeys gives the extras keys used by the newest `limit` rows
  // that have extras (limit <= 0: 5000), in no particular order.
  Result<std::vector<std::string>> DistinctExtraKeys(int limit) const;

  // ---- Filtered reads. ----------------------------------------------------------
  // Filter errors ("unknown filter field …", "unknown operator …") stop the
  // call before any statement runs.

  // ListFiltered gives one page of matches, newest first. Errors: "query
  // qso: …", "scan qso: …".
  Result<std::vector<QSO>> ListFiltered(const QueryFilter& filter) const;
  // VisitFiltered walks the same page record by record, as VisitList does.
  Status VisitFiltered(const QueryFilter& filter, const Visitor& visit) const;

  // CountFiltered counts every match (limit and offset play no part).
  Result<std::int64_t> CountFiltered(const QueryFilter& filter) const;

  // IterateFiltered walks every match oldest first.
  Status IterateFiltered(const QueryFilter& filter, const Visitor& visit) const;

  // IterateFilteredColumns walks every match oldest first like
  // IterateFiltered, reading only the named columns (every other member
  // stays empty): for a task that needs few fields of many contacts (an
  // export of a million). Errors: "unknown column \"<name>\"" and the
  // filter's before any statement, "query qso: …", "scan qso: …", the
  // visitor's unchanged.
  Status IterateFilteredColumns(const QueryFilter& filter, std::span<const std::string_view> columns,
                                const Visitor& visit) const;

  // IterateFilteredBrief walks every match oldest first like IterateFiltered,
  // reading only id, callsign, qso_date, band, mode, dxcc, cqz, ituz, srx and
  // srx_string (every other member stays empty): for counting contacts (a
  // contest's scoreboard, its dupe check). Errors: the filter's, "query qso
  // (brief): …", "scan qso (brief): …", the visitor's unchanged.
  Status IterateFilteredBrief(const QueryFilter& filter, const Visitor& visit) const;

  // IterateParks walks every contact oldest first (then lower id first)
  // reading only id, callsign, qso_date, band and pota_ref (every other
  // member stays empty): for matching a park list against the log. Errors:
  // "query qso (parks): …", "scan qso (parks): …", the visitor's unchanged.
  Status IterateParks(const Visitor& visit) const;

  // IterateByIDs walks the rows of the given ids oldest first, each once;
  // unknown ids are not visited, an empty list visits nothing. Any number of
  // ids is accepted.
  Status IterateByIDs(std::span<const std::int64_t> ids, const Visitor& visit) const;

  // Count is the number of contacts in the log.
  Result<std::int64_t> Count() const;

  // LastQSOTime gives the start of the newest stored (highest id) contact
  // whose operator is `callsign` (trimmed, case ignored); nullopt when there
  // is none, its time is unreadable, or the database fails.
  std::optional<Time> LastQSOTime(std::string_view callsign) const;

  // ExistsByQueueID tells whether a contact carries the outbox queue id in
  // its extras; a blank id answers false without a statement.
  Result<bool> ExistsByQueueID(std::string_view queue_id) const;

  // ---- Worked before and recent rate (worked_before.cpp). -----------------------

  // WorkedBefore answers what the log holds for a callsign (trimmed of blanks
  // and control characters, upper-cased; blank: the empty answer, no
  // statement) and for a DXCC entity: 0 takes the entity of the call's
  // newest contact that has one, a negative number leaves the entity out.
  // Errors: "count worked: …", "query worked: …", "scan worked: scan qso: …",
  // "count dxcc: …", "distinct: …", "dxcc band_modes: …", "band status: …";
  // `out` holds what was filled before the failure.
  Status WorkedBefore(std::string_view callsign, std::int64_t entity, qso::WorkedBefore& out) const;
  // EntitySummaryReads: how many times WorkedBefore read an entity's part
  // from the log on SQLite, for want of a kept answer current at the time.
  std::uint64_t EntitySummaryReads() const;

  // RecentRateBreakdown counts, among the kRateRows contacts stored last, those
  // that started at most each window before `now` (none after it): `own` those
  // whose operator (trimmed, upper case) equals `operatorCall` likewise
  // normalised, `team` all. On failure `out` holds the counts so far.
  Status RecentRateBreakdown(Time now, std::string_view operatorCall, std::span<const Time::duration> windows,
                             RateCounts& out) const;

  // ---- Worked, award and slot sets (sets.cpp). ----------------------------------
  // The set builders answer new sets that belong to the caller; a failed
  // query or row read gives the database's error unwrapped.

  // IterateForAwards walks every contact oldest first with only the 30
  // columns award matching needs (scanAwardQSO); with `afterID`, only the
  // contacts of a greater id (those logged since a walk that saw ids up to
  // it), in id order. The record handed over is the walk's own, rewritten for every row:
  // the visitor may change it (the award snapshot enriches it in place) and
  // must copy what it keeps. Errors: "query qso (awards): …", "scan qso
  // (awards): …", the visitor's error unchanged.
  // `columns` says which columns are read (the others read empty).
  using AwardVisitor = std::function<Status(QSO&)>;
  Status IterateForAwards(const AwardVisitor& visit, std::optional<std::int64_t> afterID = std::nullopt,
                          const AwardColumns& columns = kEveryAwardColumn) const;
  // IterateAwardRows is the same walk with the rows' cells where the driver
  // holds them, for a caller that copies them into records of its own
  // (scanAwardQSO), such as on another thread: the cells are valid only while
  // the visitor runs. Errors: "query qso (awards): …", the visitor's error
  // unchanged.
  using AwardRowVisitor = db::CellVisitor;
  Status IterateAwardRows(const AwardRowVisitor& visit, std::optional<std::int64_t> afterID = std::nullopt,
                          const AwardColumns& columns = kEveryAwardColumn) const;

  // EntitySlotMap: per entity, the bands, modes and band-mode slots worked
  // (contacts with a band and a mode only). The entity is `resolve`'s answer
  // when given, else the stored dxcc; entity 0 is left out. `group`, when
  // given, replaces each mode (GroupDigitalMode makes every digital mode "DIG").
  Result<std::unordered_map<std::int64_t, EntitySlot>> EntitySlotMap(const EntityResolver& resolve,
                                                                      const ModeGrouping& group) const;
  // WorkedCallsigns: every call worked, upper case.
  Result<std::unordered_set<std::string>> WorkedCallsigns() const;
  // WorkedCountyKeys: `key` of (state, county) of every county worked in the
  // United States, Hawaii and Alaska (entities 291, 110, 6).
  Result<std::unordered_set<std::string>> WorkedCountyKeys(const CountyKeyFunc& key) const;
  // WorkedCallBandModeKeys: "CALL|BAND|MODE", all three upper case (20M).
  Result<std::unordered_set<std::string>> WorkedCallBandModeKeys() const;
  // WorkedPOTARefs: every park worked, trimmed and upper case; a stored list
  // "K-1234, K-5678" gives both.
  Result<std::unordered_set<std::string>> WorkedPOTARefs() const;
  // VisitWorkedFacts walks every contact, in no particular order, with what
  // the cluster's worked sets take from it; the database's error unwrapped.
  Status VisitWorkedFacts(const std::function<Status(const WorkedFacts&)>& visit) const;
  // WorkedGeneration gives the generation a walk started now reads, after
  // looking for other programs' commits, and has the store's own adds,
  // edits and deletes of single contacts filed from now on; nullopt on a
  // shared MySQL logbook, where no generation follows other clients.
  std::optional<std::uint64_t> WorkedGeneration() const;
  // WorkedChangesSince gives the changes filed since that generation, in
  // order; nullopt when the log may also have changed otherwise (see
  // logbook/qso/changes.h) or on MySQL.
  std::optional<WorkedChanges> WorkedChangesSince(std::uint64_t since) const;
  // GetSlotStats counts worked and confirmed (LoTW or paper card) entities
  // and slots. Contacts without an entity are left out, contacts without a
  // band count for their entity only.
  Result<SlotStats> GetSlotStats() const;
  // ConfirmedSlots fills `out` with what is confirmed by any of `columns`
  // (IsConfirmationColumn names; others are dropped, and with none left `out`
  // stays empty without a statement). On failure `out` holds what was read.
  Status ConfirmedSlots(std::span<const std::string> columns, ConfirmedSets& out) const;

  // ---- Duplicate keys, confirmation matching and marks (dedupe.cpp). ------------

  // ExistingDedupeKeys: the DedupeKey of every contact.
  Result<std::unordered_set<std::string>> ExistingDedupeKeys() const;
  // EachDedupeKey hands the DedupeKey of every contact to `visit`, one at a
  // time, for a caller that keeps the keys of a large log its own way; an
  // error of `visit` stops the walk and is returned unchanged.
  Status EachDedupeKey(const std::function<Status(const std::string&)>& visit) const;
  // DedupeKeysNear: the DedupeKey of every contact of `call` (upper-cased as
  // the key does; stored calls are upper case) whose start minute lies in
  // [first, last]: the few candidates a single contact is tested against,
  // read through the index on call and start rather than the whole log.
  Result<std::unordered_set<std::string>> DedupeKeysNear(std::string_view call, Time first, Time last) const;
  // DedupeKeyIDs: each DedupeKey with the id of the contact read last under it.
  Result<std::unordered_map<std::string, std::int64_t>> DedupeKeyIDs() const;
  // BuildMatchIndex files into a new `index` the contacts of the station
  // (trimmed, upper case) and those logged without a station, or every
  // contact for an empty station. On failure `index` holds what was filed
  // and may still be used.
  Status BuildMatchIndex(std::string_view station_callsign, MatchIndex& index) const;
  // The marks set the confirmation and its date (stored as given) and stamp
  // updated_at; an id without a contact is no error. Errors: "mark lotw
  // confirmed <id>: …", "mark eqsl confirmed <id>: …", "mark qrz confirmed
  // <id>: …", "clear qrz confirmed <id>: …" (which sets 'N' and no date).
  Status MarkLoTWConfirmed(std::int64_t id, std::string_view date) const;
  Status MarkEQSLConfirmed(std::int64_t id, std::string_view date) const;
  Status MarkQRZConfirmed(std::int64_t id, std::string_view date) const;
  Status ClearQRZConfirmed(std::int64_t id) const;
  // ConfirmationMark: one contact and the date of its confirmation.
  struct ConfirmationMark {
    std::int64_t id = 0;
    std::string date;
  };
  // MarkLoTWConfirmedBatch sets the mark of MarkLoTWConfirmed on every
  // contact of `marks` in one transaction: all or none (a later mark of the
  // same id wins; one updated_at for all). No marks does nothing. Errors:
  // "begin tx: …", "mark lotw confirmed: …" (the statement of the batch),
  // "mark lotw confirmed <id>: …" (the mark of one contact), "commit: …".
  Status MarkLoTWConfirmedBatch(std::span<const ConfirmationMark> marks) const;
  // QRZConfirmedIDs adds to `out` the id of every contact, of any station,
  // whose QRZ confirmation (qrzcom_qso_download_status) is 'Y'. On failure
  // `out` holds what was read.
  Status QRZConfirmedIDs(std::unordered_set<std::int64_t>& out) const;

  // ---- Upload selection and upload marks (upload.cpp). --------------------------
  // `column` must be one of the five status columns (upload.h), else
  // "invalid upload column \"<column>\"" and no statement runs.

  // ListForUploadFull: full records whose status (NULL as "") equals `value`
  // exactly, newest first. Errors: "list for upload: …", "scan qso: …".
  Result<std::vector<QSO>> ListForUploadFull(std::string_view column, std::string_view value) const;
  // ListForUploadPage: the contacts of ListForUploadFull in the same order,
  // at most PageSize(limit) of them, after `after` (from the newest when
  // none). `next` is set when more follow. A long list comes page by page
  // so that its first rows can be shown while the rest is read. Errors as
  // ListForUploadFull's.
  Result<UploadPage> ListForUploadPage(std::string_view column, std::string_view value,
                                       const std::optional<UploadCursor>& after, std::int64_t limit) const;
  // ListForUpload: the same contacts as UploadRow, newest start first.
  Result<std::vector<UploadRow>> ListForUpload(std::string_view column, std::string_view value) const;
  // ListUploadCandidates: contacts still to upload, oldest first. For
  // lotw_sent those whose status (upper case) is one of `lotw_statuses`
  // (trimmed, upper case; none: an empty list without a statement); for the
  // others every contact not marked 'Y' in any case. Error: "list upload
  // candidates: …".
  Result<std::vector<UploadCandidate>> ListUploadCandidates(std::string_view column,
                                                            std::span<const std::string> lotw_statuses) const;
  // The single marks set the service's status to 'Y' and its date (stored as
  // given); an id without a contact is no error. Errors: "mark qrz uploaded
  // <id>: …", "mark clublog uploaded …", "mark hrdlog uploaded …", "mark lotw
  // uploaded …", "mark eqsl sent …".
  Status MarkQRZUploaded(std::int64_t id, std::string_view date) const;
  Status MarkClublogUploaded(std::int64_t id, std::string_view date) const;
  Status MarkHRDLogUploaded(std::int64_t id, std::string_view date) const;
  Status MarkLoTWUploaded(std::int64_t id, std::string_view date) const;
  Status MarkEQSLSent(std::int64_t id, std::string_view date) const;
  // MarkUploadedBatch marks many contacts alike in one statement (per chunk
  // of ids, all in one transaction); no ids does nothing. The columns must be
  // a status column and its own date column, else "invalid upload column
  // …". Error: "mark uploaded batch (<number of ids>): …".
  Status MarkUploadedBatch(std::string_view status_column, std::string_view date_column, std::string_view date,
                           std::span<const std::int64_t> ids) const;
  // MarkUploadedEach marks each contact as MarkUploadedBatch does and stores
  // its log id (trimmed; none when blank) under the extras key `log_id_key`
  // as SetExtra does, all in one transaction: a run of one request per
  // contact writes its marks a group at a time. An id without a contact is
  // no error; no marks does nothing. Errors: "invalid upload column …",
  // "invalid extras key …", "mark uploaded (<number of marks>): …".
  Status MarkUploadedEach(std::string_view status_column, std::string_view date_column, std::string_view date,
                          std::string_view log_id_key, std::span<const UploadMark> marks) const;

  // ---- Statistics (stats.cpp). --------------------------------------------------

  // Stats computes the statistics of the contacts that pass every filter:
  // start within [from, to] (kZeroTime: no bound), contest id (trimmed, case
  // ignored; "" for any), UTC year (below 1: any) and operator (trimmed, case
  // ignored; "—" for contacts without one, "" for any). A contact whose start
  // is unreadable counts in the totals but in no time series, and any time
  // filter leaves it out. The window's end (window_end, window_hours, the
  // last break) is a `to` bound cut to whole seconds, so a day's last instant
  // 23:59:59.999999 shows as 23:59:59. The database's error comes back
  // unwrapped.
  Result<qso::Stats> Stats(Time from, Time to, std::string_view contest_id, int year,
                           std::string_view operator_filter) const;
  // ContestRuns: each contest id (trimmed, upper case) per UTC year, newest
  // year first, then by id.
  Result<std::vector<ContestRun>> ContestRuns() const;
  // Operators: the distinct operators (trimmed, upper case) in text order,
  // "—" last for contacts without one.
  Result<std::vector<std::string>> Operators() const;

  // ---- Bulk edits and targeted writes (bulk.cpp). -------------------------------
  // A bulk edit is one UPDATE over the ids (chunked inside one transaction),
  // so it changes all of them or none, and gives the number of rows changed;
  // no ids gives 0 without a statement.

  // BulkSetField sets one bulk-editable column. Errors: "field \"<column>\" is
  // not bulk-editable", "bulk set <column>: …".
  Result<std::int64_t> BulkSetField(std::span<const std::int64_t> ids, std::string_view column,
                                    std::string_view value) const;
  // BulkSetFields sets several bulk-editable columns in the same one UPDATE.
  // Errors: "field \"<column>\" is not bulk-editable", "bulk set <columns>: …".
  Result<std::int64_t> BulkSetFields(std::span<const std::int64_t> ids,
                                     std::span<const std::pair<std::string_view, std::string>> columns) const;
  // BulkSetExtra sets one extras key (IsExtrasKey), keeping the other keys;
  // an empty value removes it. Errors: "empty extras key", "invalid extras key
  // \"<key>\"", "bulk set extra <key>: …".
  Result<std::int64_t> BulkSetExtra(std::span<const std::int64_t> ids, std::string_view key,
                                    std::string_view value) const;
  // BulkSetFrequency sets freq_hz and band together. Error: "bulk set frequency: …".
  Result<std::int64_t> BulkSetFrequency(std::span<const std::int64_t> ids, std::int64_t hz,
                                        std::string_view band) const;
  // SetExtra sets (or, with an empty value, removes) one extras key of one
  // contact in one statement, so writers of other keys of the same contact
  // keep theirs; removing the last key stores NULL. Errors: "missing id or
  // key", "invalid extras key …", "set extra <key>: …", "load extras: sql: no
  // rows in result set" when there is no such contact.
  Status SetExtra(std::int64_t id, std::string_view key, std::string_view value) const;
  // SetAwardRefs stores the award-reference text of one contact (updated_at
  // stays). Errors: "missing id", "set award_refs: …".
  Status SetAwardRefs(std::int64_t id, std::string_view refs) const;
  // SetPOTARef stores the park list of one contact and stamps updated_at,
  // touching no other column: a sync that read the log minutes ago keeps an
  // edit made to the contact since. Errors: "missing id", "set pota_ref
  // <id>: …", the no-rows error when no row has the id.
  Status SetPOTARef(std::int64_t id, std::string_view refs) const;
  // SetPOTARefs stores the park lists of many contacts as SetPOTARef does,
  // in one transaction: all or none; of two lists for one id the later one.
  // Gives the number of rows changed (an id without a row changes none).
  // Errors: "missing id", "begin tx: …", "commit: …"; SQLite "set pota_ref:
  // …" (the lists are written by one statement), MySQL "prepare: …", "set
  // pota_ref <id>: …".
  Result<std::int64_t> SetPOTARefs(std::span<const std::pair<std::int64_t, std::string>> refs) const;
  // SetAwardRefsBatch stores many in one transaction: all or none. Errors:
  // "begin tx: …", "prepare: …", "set award_refs <id>: …", the commit's error.
  Status SetAwardRefsBatch(const std::map<std::int64_t, std::string>& refs) const;
  // SetAwardRefsBatchIfUnchanged is SetAwardRefsBatch for texts computed from
  // contacts read earlier: a contact whose text is no longer the one read
  // (NULL read as "") keeps it, so labels an edit wrote meanwhile are not
  // replaced by those of the contact as it was. Errors as SetAwardRefsBatch's.
  struct AwardRefsChange {
    std::string was;
    std::string text;
  };
  Status SetAwardRefsBatchIfUnchanged(const std::map<std::int64_t, AwardRefsChange>& changes) const;

 private:
  Status walk(std::string_view sql, const db::Args& values, const Visitor& visit) const;
  // walkOwned is walk whose visitor may take the record over.
  Status walkOwned(std::string_view sql, const db::Args& values, const std::function<Status(QSO&)>& visit) const;
  Result<std::vector<QSO>> page(std::string_view sql, const db::Args& values, std::size_t expected) const;
  Result<std::int64_t> addBatchSQLite(std::span<const QSO> records) const;
  Result<std::int64_t> addBatchMySQL(std::span<const QSO> records) const;
  // operatorSpellings: the stored operator values whose trimmed upper-case
  // form is `op` (normalised); none when the read fails.
  std::vector<std::string> operatorSpellings(const std::string& op) const;
  using POTARefEntry = std::pair<std::int64_t, std::string>;
  Result<std::int64_t> setPOTARefsEach(db::Tx& tx, std::span<const POTARefEntry* const> ordered) const;
  Result<std::int64_t> setPOTARefsJoined(db::Tx& tx, std::span<const POTARefEntry* const> ordered) const;
  // The journal of changes (changes.cpp): whether writers file their
  // changes, the facts of one stored contact, and the filing of a write
  // that moved the generation from `before` (added_id: the contact as it
  // is now, 0 for none); noteLabelsWritten files a write of labels alone.
  bool followsWorked() const;
  std::optional<WorkedFacts> workedFactsOf(std::int64_t id) const;
  void noteWorkedChange(std::uint64_t before, std::optional<WorkedFacts> removed, std::int64_t added_id) const;
  void noteLabelsWritten(std::uint64_t before) const;

  std::shared_ptr<db::DB> db_;
  // Shared by copies of the Repo, which use the same handle.
  std::shared_ptr<detail::EntityCache> entity_cache_;
  std::shared_ptr<detail::ChangeJournal> journal_;
};

}  // namespace karvex::qso
