/*
 * Downloads the confirmations of one logbook service, marks the matching contacts in the local log
 * and, on request, adds those the log lacks. One Run object lives for one download: it resolves
 * the start of the window, fetches the ADIF text, loads what the log already holds, and passes
 * each record to the service's handler. The handlers share the counters, the match tables and the
 * report, which the closing lines and events then read. The stored last-download date moves only
 * at the end, after a complete read in which nothing failed to save.
 */
#include "online/logbooks/confirmations.h"

#include <algorithm>
#include <set>
#include <spanstream>
#include <unordered_map>
#include <unordered_set>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "interchange/adif/record_to_qso.h"
#include "base/text.h"
#include "online/logbooks/eqsl.h"
#include "online/logbooks/form.h"
#include "logbook/qso/one_line.h"
#include "online/logbooks/lotw.h"
#include "online/logbooks/manual_upload.h"
#include "online/logbooks/qrz.h"
#include "logbook/qso/dedupe.h"

namespace karvex::extsvc {

namespace {

using std::chrono::floor;
using std::chrono::minutes;
using std::chrono::seconds;

// For 1 March 2024 this gives "2024-03-01" with dashes, the form of windows and stored dates, and
// "20240301" without, the form of a confirmation date in ADIF.
std::string dayText(std::chrono::sys_days d, bool dashes) {
  std::chrono::year_month_day ymd(d);
  const int y = static_cast<int>(ymd.year());
  const unsigned m = static_cast<unsigned>(ymd.month()), day = static_cast<unsigned>(ymd.day());
  return dashes ? fmt::format("{:04d}-{:02d}-{:02d}", y, m, day) : fmt::format("{:04d}{:02d}{:02d}", y, m, day);
}

// "2024-03-01 12:00", the start as the lines show it.
std::string minuteText(qso::Time t) { return fmt::format("{:%Y-%m-%d %H:%M}", floor<minutes>(t)); }
// "2024-03-01T12:00", the start as a duplicate key holds it.
std::string keyMinute(qso::Time t) { return fmt::format("{:%Y-%m-%dT%H:%M}", floor<minutes>(t)); }
// Zero-padded with the year first, so that comparing two of these as text orders them as dates;
// the QRZ date filter depends on it.
std::string startDay(qso::Time t) { return fmt::format("{:%Y-%m-%d}", floor<std::chrono::days>(t)); }

// Bounds a value before it goes into a log line, since callsign, band and mode come from the
// service's data and may be of any length.
std::string shown(std::string_view s) { return BoundedText(s, kLineValueBytes); }

// The service's name in the lines.
std::string displayName(Service s) { return ManualDisplayName(s); }

// Counters, filters and tables start empty and are never reset, so an object serves a single call
// of go(). Each service follows the same order: window, download, local log, records, report,
// summary, date, closing event.
class Run {
 public:
  Run(const ConfirmationDeps& deps, const ConfirmationRequest& req, const ExternalServices& cfg)
      : deps_(deps), req_(req), cfg_(cfg) {
    // The options are copied so that the longer-lived deps keep their own timeout.
    ClientOptions o = deps.client;
    o.timeout = kDownloadTimeout;
    client_ = std::make_unique<Client>(std::move(o));
    // Taken once, in UTC, before anything is fetched. A run that passes midnight still stores the
    // day it began, so confirmations that arrive meanwhile fall inside the next window.
    today_ = floor<std::chrono::days>(std::chrono::system_clock::now());
  }

  void go() {
    // The name is compared exactly; any other text ends the run with one line and a count of 0 of
    // 0.
    if (req_.service == "qrz") {
      qrz();
    } else if (req_.service == "eqsl") {
      eqsl();
    } else if (req_.service == "lotw") {
      lotw();
    } else {
      line(fmt::format("Confirmation download isn't available for {} yet.", req_.service));
      close();
    }
  }

 private:
  void qrz();
  void eqsl();
  void lotw();

  void qrzRecord(const adif::Record& rec);
  void qrzNotConfirmed(const adif::Record& rec);
  void eqslRecord(const adif::Record& rec);
  void lotwRecord(const adif::Record& rec);
  // flushLoTWMarks writes the marks gathered so far in one transaction; a
  // failure leaves every one of them unsaved.
  void flushLoTWMarks();
  // Shown: what a "NOT SAVED" line shows of a contact whose mark waits.
  struct Shown {
    std::string callsign, band, mode;
    qso::Time start = qso::kZeroTime;
    // Rebuilds a contact with just the four fields that head() prints, so waiting marks need not
    // hold whole contacts.
    qso::QSO contact() const {
      qso::QSO q;
      q.callsign = callsign;
      q.band = band;
      q.mode = mode;
      q.qso_date = start;
      return q;
    }
  };

  // The confirmation's date: the record's field as it came, else today.
  std::string confirmationDate(std::string_view field) const {
    // A field holding only blanks counts as missing and gives today as "20240301"; any other text
    // is passed on untouched, without a check that it is a date.
    if (TrimSpace(field).empty()) return dayText(today_, false);
    return std::string(field);
  }
  // outOfScope: the record was logged under another of the operator's calls.
  bool outOfScope(const adif::Record& rec) const {
    // With no owner call nothing is out of scope, and a record that names no station is always
    // kept. Only the record's side is upper-cased, so owner_ has to be in upper case already.
    if (owner_.empty()) return false;
    std::string station = ToUpperASCII(TrimSpace(rec.Get("station_callsign")));
    return !station.empty() && station != owner_;
  }
  void enrich(qso::QSO& q) const {
    if (deps_.enrich) deps_.enrich(q);
  }
  // addMissing stores a contact the service knows and the log lacks, with
  // what follows every new contact.
  Result<std::int64_t> addMissing(const qso::QSO& q) const {
    // Checked before the insert, so a contact that fails never reaches the log. The error returns
    // the same way as a refused insert, and the callers count both as not saved.
    if (auto clean = qso::CheckOneLineFields(q); !clean) return std::unexpected(clean.error());
    auto id = deps_.repo->Add(q);
    // The callback gets a view of the caller's contact, which is valid only during the call; the
    // new id is not in it.
    if (id && deps_.contactsAdded) deps_.contactsAdded(deps_.repo, std::span<const qso::QSO>(&q, 1));
    return id;
  }
  // Needs index_ to be built first. The start may differ from the logged one by up to the
  // tolerance, unlike the LoTW lookup, which goes by an exact key.
  std::optional<std::int64_t> match(const qso::QSO& q) const {
    return index_.Match(q.callsign, q.band, q.mode, q.qso_date, kConfirmationTolerance);
  }
  void report(const qso::QSO& q);
  // Collected here and printed after the summary by listNotInLog, so the list stays together at
  // the end.
  void notInLog(const qso::QSO& q) {
    notInLog_.push_back(fmt::format("{} \u00b7 {}Z \u00b7 {} \u00b7 {}", shown(q.callsign), minuteText(q.qso_date),
                                    shown(q.band), shown(q.mode)));
  }

  std::string resolveWindow(std::string_view key) const;
  // Written with dashes because resolveWindow returns this text as it is and the QRZ option is
  // built from it.
  void storeToday(std::string_view key) const {
    if (deps_.store) (void)deps_.store->Set(deps_.scope + std::string(key), dayText(today_, true));
  }
  // readADIF hands every record of `text` to `handle`; the reader's error, if any.
  Status readADIF(std::string_view text, void (Run::*handle)(const adif::Record&)) {
    // The stream reads straight from the caller's text without a copy, so that text must stay
    // alive and unchanged until Parse returns. The handlers return nothing, so an error from here
    // means a problem in reading; refused writes are tracked in notSaved_ instead.
    std::ispanstream in(std::span<const char>(text.data(), text.size()));
    return adif::Parse(in, [&](const adif::Record& rec) -> Status {
      (this->*handle)(rec);
      return {};
    });
  }
  void sendReport(const Status& parsed) {
    // An empty report is sent as null, not as an empty array. The records read before a parse
    // error are still reported.
    if (deps_.emit) deps_.emit("qslmgr:confirmations", report_.empty() ? nlohmann::json(nullptr) : nlohmann::json(report_));
    if (!parsed) line("Parse error: " + parsed.error().text);
  }
  void incomplete(Service s) {
    line("The download was INCOMPLETE \u2014 " + displayName(s) +
         " cut the ADIF short, so the records after that point were not read.");
    line("The last-download date has NOT been moved, so nothing is lost: run it again (a narrower window returns "
         "less data).");
  }
  // finish moves the stored date after a complete read and says why not
  // otherwise, then closes the run.
  void finish(Service s, const Status& parsed, std::string_view key) {
    // Used by eQSL and LoTW. QRZ calls the two steps itself because it prints a line between them.
    moveDateIfAllKept(s, parsed, key);
    close();
  }
  // moveDateIfAllKept stores today's date only when every record was read
  // and every mark or addition reached the log: a confirmation the log could
  // not take (full disk, lost server) must come again on the next run, which
  // asks only for what changed since the stored date.
  void moveDateIfAllKept(Service s, const Status& parsed, std::string_view key) {
    if (!parsed) {
      incomplete(s);
    } else if (notSaved_ > 0) {
      line(fmt::format("{} confirmation(s) could not be saved to the log \u2014 the last-download date has NOT "
                       "been moved, so they come again on the next run.",
                       notSaved_));
    } else {
      storeToday(key);
    }
  }
  // notSaved reports a mark or an addition the log refused.
  void notSaved(const qso::QSO& q, const Error& e) {
    // The count matters beyond the message: a single refusal keeps the stored date where it is.
    ++notSaved_;
    line(head(q) + "  ### NOT SAVED: " + BoundedText(e.text) + " ###");
  }
  void listNotInLog() {
    for (const auto& e : notInLog_) line("  \u26a0 no local QSO for: " + e);
  }
  // failed ends a run before its records: one line, then 0 of 0.
  void failed(const std::string& text) {
    // The stored date is not touched, so a later run since "last" asks for the same window again.
    line(text);
    done(0, 0);
  }
  void close() {
    // A run that only cleared QRZ marks changed the log's confirmations too.
    if (confirmed_ + added_ + cleared_ > 0 && deps_.invalidateAwardStats) deps_.invalidateAwardStats();
    // Cleared marks are left out of the first number. The second is the count of records taken,
    // which includes those already confirmed, not in the log or not saved.
    done(confirmed_ + added_, taken_);
  }
  void done(std::int64_t uploaded, std::int64_t total) {
    if (deps_.emit) deps_.emit("qslmgr:done", {{"uploaded", uploaded}, {"total", total}});
  }
  void line(const std::string& text) const {
    if (deps_.emit) deps_.emit("qslmgr:log", text);
  }
  static std::string head(const qso::QSO& q) {
    return fmt::format("Callsign: {}  Date: {}  Band: {}  Mode: {}", shown(q.callsign), minuteText(q.qso_date),
                       shown(q.band), shown(q.mode));
  }

  // The three references are not owned and must outlive the run; the caller's arguments do, as the
  // whole download happens inside one call.
  const ConfirmationDeps& deps_;
  const ConfirmationRequest& req_;
  const ExternalServices& cfg_;
  std::unique_ptr<Client> client_;
  std::chrono::sys_days today_;

  // What the run learned before its records.
  std::string window_;      // the resolved start of the window
  std::string dateFilter_;  // QRZ: records starting before it are dropped
  // The callsign the run is limited to; empty means no limit.
  std::string owner_;
  // Used by QRZ and eQSL. Contacts added during the run are entered too, so a second record of the
  // same contact finds the first.
  qso::MatchIndex index_;
  std::unordered_map<std::string, std::int64_t> keys_;  // LoTW
  // LoTW marks not yet written, with their contacts, in the report's order.
  std::vector<qso::Repo::ConfirmationMark> pendingMarks_;
  // Filled and cleared together with pendingMarks_, one contact for each mark.
  std::vector<Shown> pendingContacts_;
  // The log ids that carry a QRZ confirmation, kept in step with each mark set or cleared during
  // the run.
  std::unordered_set<std::int64_t> qrzConfirmed_;
  // Starts as what the log had confirmed before the run and grows with every reported contact.
  qso::ConfirmedSets before_;

  // What the records did.
  std::int64_t recordsRead_ = 0;
  // A sorted set, so the names are listed once each and in alphabetical order.
  std::set<std::string> fieldsSeen_;
  std::int64_t taken_ = 0, confirmed_ = 0, added_ = 0, skipped_ = 0, cleared_ = 0, notSaved_ = 0;
  std::vector<std::string> notInLog_;
  std::vector<ConfirmationItem> report_;
};

// An empty result means no start date, and so a full download. That is what "last" gives when
// there is no store or no stored value; with "2024-03-01" stored, " LAST " gives that date. Any
// other text is only trimmed and not checked.
std::string Run::resolveWindow(std::string_view key) const {
  std::string_view since = TrimSpace(req_.since);
  if (ToLowerASCII(since) != "last") return std::string(since);
  if (!deps_.store) return {};
  auto stored = deps_.store->Get(deps_.scope + std::string(key));
  return stored ? Trimmed(*stored) : std::string();
}

void Run::report(const qso::QSO& q) {
  ConfirmationItem item{q.callsign, q.qso_date, q.band, q.mode, q.country};
  // Without an entity number no key can be formed, so the item keeps its default flags.
  if (std::int64_t dxcc = q.dxcc.value_or(0); dxcc != 0) {
    std::string band = qso::BandKey(dxcc, q.band);
    std::string mode = qso::ModeClassKey(dxcc, q.mode);
    std::string slot = qso::SlotClassKey(dxcc, q.band, q.mode);
    // Only the first entry of a newly confirmed entity or slot carries its flag.
    item.new_dxcc = before_.dxcc.insert(dxcc).second;
    // insert tells whether the key was new. Take an entity not yet confirmed with contacts on 20m
    // and then 40m: the first gets new_dxcc and new_band, the second only new_band, because the
    // entity went into the set with the first.
    item.new_band = before_.band.insert(std::move(band)).second;
    item.new_mode = before_.mode.insert(std::move(mode)).second;
    item.new_slot = before_.slot.insert(std::move(slot)).second;
  }
  report_.push_back(std::move(item));
}

// ---- QRZ. -------------------------------------------------------------------

void Run::qrz() {
  const std::string key = lastDownloadKey("qrz");
  const std::string name = displayName(Service::QRZ);
  const std::string today = dayText(today_, true);
  window_ = resolveWindow(key);
  line(fmt::format("Window: since={} \u2192 resolved date={} (key {}{})", Quote(req_.since), Quote(window_),
                   deps_.scope, key));

  // Decides between two meanings of the same date: after "last" it is when a record was modified,
  // while a typed date is when the contact took place.
  const bool sinceLast = ToLowerASCII(TrimSpace(req_.since)) == "last";
  std::string option = "ALL";
  if (window_.empty()) {
    line("Fetching " + name + " logbook (full \u2014 no since date)\u2026");
  } else if (sinceLast) {
    // Records modified since the last download: their QSO dates may be of
    // any age, so no date filter applies to them.
    option = "MODSINCE:" + window_;
    line("Fetching " + name + " logbook (records modified since " + window_ + ")\u2026");
  } else {
    // A typed 2024-02-01 on 1 March 2024 gives "BETWEEN:2024-02-01+2024-03-01".
    option = "BETWEEN:" + window_ + "+" + today;
    // Applied to every record in qrzRecord, so the window still holds if the full logbook has to
    // be fetched below. It is compared as text and so needs the form YYYY-MM-DD.
    dateFilter_ = window_;
    line("Fetching " + name + " logbook (QSOs from " + window_ + " to " + today + ")\u2026");
  }

  auto fetched = FetchQRZ({}, client_.get(), cfg_.qrz.api_key, option);
  // If "ALL" itself was refused, asking again would only repeat the same request.
  if (!fetched && option != "ALL") {
    line(name + " refused " + option + " (" + fetched.error().text + ") \u2014 fetching the full logbook instead\u2026");
    // The stored date of MODSINCE is a modification date; the records of
    // the full logbook that are older than it may well be new
    // confirmations, so only a window the operator chose keeps filtering.
    fetched = FetchQRZ({}, client_.get(), cfg_.qrz.api_key, "ALL");
  }
  if (!fetched) return failed("Fetch failed: " + fetched.error().text);

  // A reference into fetched, so that a header can be put in front later without copying the whole
  // logbook.
  std::string& adif = fetched->adif;
  line(fmt::format("QRZ RESULT={} COUNT={}, ADIF {} bytes", BoundedText(fetched->result),
                   BoundedText(fetched->count), adif.size()));
  if (std::string_view trimmed = TrimSpace(adif); !trimmed.empty()) {
    line("ADIF head: " + std::string(CutUTF8(trimmed, kADIFHeadBytes)));
  }

  owner_ = deps_.ownerCall ? deps_.ownerCall(Service::QRZ) : std::string();
  // This has to succeed before any record is handled. Without the index every contact would look
  // missing, and with addMissing on it would be added a second time.
  if (auto st = deps_.repo->BuildMatchIndex(owner_, index_); !st) {
    return failed("Error reading local log: " + st.error().text);
  }
  // Failures here only dim the report's flags and the already-confirmed
  // test; the run goes on with what was read.
  const std::string columns[] = {"qrzcom_qso_download_status"};
  (void)deps_.repo->ConfirmedSlots(columns, before_);
  (void)deps_.repo->QRZConfirmedIDs(qrzConfirmed_);

  // QRZ sends the records without a header.
  adif.insert(0, "<EOH>\n");
  // From here on, a parse error does not end the run: what was read is kept, summarised and
  // reported, and only the date stays back.
  Status parsed = readADIF(adif, &Run::qrzRecord);
  sendReport(parsed);
  std::vector<std::string> fields(fieldsSeen_.begin(), fieldsSeen_.end());
  line(fmt::format("Parsed {} record(s). Fields seen: {}", recordsRead_, fmt::join(fields, ", ")));
  line(fmt::format("Confirmed {}, added {} (of {} returned)", confirmed_, added_, taken_));
  if (cleared_ > 0) {
    line(fmt::format("Cleared {} QSO(s) that {} does NOT confirm \u2014 they had been marked wrongly by an earlier "
                     "version",
                     cleared_, name));
  }
  moveDateIfAllKept(Service::QRZ, parsed, key);
  if (skipped_ > 0) {
    line(fmt::format("Skipped {} QSO(s) logged under another of your callsigns (scoped to {}).", skipped_, owner_));
  }
  close();
}

// Runs once for each record, confirmed or not. Only a confirmed record that converts, falls inside
// the date filter and belongs to the owner call is counted in taken_ and reported.
void Run::qrzRecord(const adif::Record& rec) {
  ++recordsRead_;
  for (const auto& [name, value] : rec) {
    // The cap bounds the line of field names however many different ones the records carry.
    if (fieldsSeen_.size() >= kFieldsSeenMax) break;
    fieldsSeen_.insert(std::string(CutUTF8(name, kFieldNameShown)));
  }
  if (!qrzRecordConfirmed(rec)) {
    // A blank status says nothing about the contact, so an existing mark stays. Only a status that
    // is present and is not "C" can clear one.
    if (!TrimSpace(rec.Get("app_qrzlog_status")).empty()) qrzNotConfirmed(rec);
    return;
  }
  auto q = adif::RecordToQSO(rec);
  if (!q) return;
  // Compared by day: with a filter of 2024-02-01 a contact of 2024-01-31 is dropped, and one of
  // 2024-02-01 is kept whatever its time.
  if (!dateFilter_.empty() && startDay(q->qso_date) < dateFilter_) return;
  if (outOfScope(rec)) {
    ++skipped_;
    return;
  }
  ++taken_;
  const std::string date = confirmationDate(rec.Get("qrzcom_qso_download_date"));
  enrich(*q);
  const std::string lineHead = head(*q);
  if (auto id = match(*q)) {
    // Nothing is written, so the confirmation date already in the log survives, and the contact is
    // not counted as confirmed again.
    if (qrzConfirmed_.contains(*id)) {
      line(lineHead + "  ### ALREADY CONFIRMED ###");
    } else if (auto marked = deps_.repo->MarkQRZConfirmed(*id, date); !marked) {
      notSaved(*q, marked.error());
    } else {
      // Entered only after the write succeeded, so a refused mark can be tried again if the same
      // contact returns in this run.
      qrzConfirmed_.insert(*id);
      ++confirmed_;
      line(lineHead + "  ### UPDATED ###");
    }
  } else if (req_.addMissing) {
    // A copy, so that the report and the messages show the contact without the fields set for
    // storing.
    qso::QSO add = *q;
    // Set as uploaded too, since the contact came from the service and is therefore already there.
    add.qrzcom_qso_upload_status = "Y";
    add.qrzcom_qso_download_status = "Y";
    add.qrzcom_qso_download_date = date;
    if (TrimSpace(add.station_callsign).empty()) add.station_callsign = owner_;
    if (auto id = addMissing(add); !id) {
      notSaved(*q, id.error());
    } else {
      // Uses the values as stored, so a later record of this contact matches the new id.
      index_.Add(add.callsign, add.band, add.mode, add.qso_date, *id);
      // Confirmed as it was added: a later record of the same contact finds
      // it already confirmed rather than marking and counting it again.
      qrzConfirmed_.insert(*id);
      ++added_;
      line(lineHead + "  ### ADDED ###");
    }
  } else {
    line(lineHead + "  ### NOT IN LOG ###");
  }
  // Reached on every path above, so the report also lists contacts that were already confirmed,
  // are not in the log or could not be saved.
  report(*q);
}

// Takes back a QRZ mark the log holds for a contact the service lists with another status. It acts
// only on ids in qrzConfirmed_, so if that set could not be read, nothing is cleared.
void Run::qrzNotConfirmed(const adif::Record& rec) {
  auto q = adif::RecordToQSO(rec);
  if (!q) return;
  auto id = match(*q);
  if (!id || !qrzConfirmed_.contains(*id)) return;
  // A refused clearing also counts as not saved and holds the date back, so the record is asked
  // for again.
  if (auto clearedMark = deps_.repo->ClearQRZConfirmed(*id); !clearedMark) return notSaved(*q, clearedMark.error());
  // Keeps the set true to the log: a second such record does not clear again, and a confirmed one
  // later in the same download can set the mark anew.
  qrzConfirmed_.erase(*id);
  ++cleared_;
  line(head(*q) + "  ### NOT CONFIRMED ON QRZ \u2014 flag cleared ###");
}

// ---- eQSL. ------------------------------------------------------------------

void Run::eqsl() {
  const std::string key = lastDownloadKey("eqsl");
  window_ = resolveWindow(key);
  if (!window_.empty()) {
    line("Downloading eQSL Inbox (confirmations received since " + window_ + ")\u2026");
  } else {
    line("Downloading full eQSL Inbox (all received confirmations)\u2026");
  }
  // The download comes before the local log is read, so a failed request ends the run without that
  // work. An empty window asks for the whole inbox.
  auto text = DownloadEQSLConfirmations({}, client_.get(), window_, cfg_.eqsl);
  if (!text) return failed("Download failed: " + text.error().text);

  owner_ = deps_.ownerCall ? deps_.ownerCall(Service::EQSL) : std::string();
  // As with QRZ, the run stops here rather than treat every contact as missing.
  if (auto st = deps_.repo->BuildMatchIndex(owner_, index_); !st) {
    return failed("Error reading local log: " + st.error().text);
  }
  const std::string columns[] = {"eqsl_rcvd"};
  (void)deps_.repo->ConfirmedSlots(columns, before_);

  Status parsed = readADIF(*text, &Run::eqslRecord);
  sendReport(parsed);
  if (req_.addMissing) {
    line(fmt::format("Matched {}, added {} (of {} eQSL confirmation(s))", confirmed_, added_, taken_));
  } else {
    line(fmt::format("Matched {} of {} eQSL confirmation(s)", confirmed_, taken_));
  }
  listNotInLog();
  if (skipped_ > 0) {
    line(fmt::format("Skipped {} confirmation(s) logged under another of your callsigns (scoped to {}).", skipped_,
                     owner_));
  }
  // A cut-short inbox keeps its old date, as QRZ does: moving it would
  // leave the records after the cut behind for good.
  finish(Service::EQSL, parsed, key);
}

// There is no status to test, as each inbox record is a confirmation. There is no check for an
// earlier mark either: a matching contact is marked with this record's date and counted as matched
// each time.
void Run::eqslRecord(const adif::Record& rec) {
  auto q = adif::RecordToQSO(rec);
  if (!q) return;
  if (outOfScope(rec)) {
    ++skipped_;
    return;
  }
  ++taken_;
  const std::string date = confirmationDate(rec.Get("qslrdate"));
  enrich(*q);
  if (auto id = match(*q)) {
    if (auto marked = deps_.repo->MarkEQSLConfirmed(*id, date); !marked) {
      notSaved(*q, marked.error());
    } else {
      ++confirmed_;
    }
  } else if (req_.addMissing) {
    qso::QSO add = *q;
    // Both directions are set, sent and received, because a contact added from the inbox has no
    // earlier state in the log.
    add.eqsl_sent = "Y";
    add.eqsl_rcvd = "Y";
    add.eqsl_rcvd_date = date;
    // Filled in from the owner call, so the stored contact belongs to the callsign the run is
    // limited to; it stays blank if there is none.
    if (TrimSpace(add.station_callsign).empty()) add.station_callsign = owner_;
    if (auto id = addMissing(add); !id) {
      notSaved(*q, id.error());
    } else {
      index_.Add(add.callsign, add.band, add.mode, add.qso_date, *id);
      ++added_;
    }
  } else {
    notInLog(*q);
  }
  report(*q);
}

// ---- LoTW. ------------------------------------------------------------------

void Run::lotw() {
  const std::string key = lastDownloadKey("lotw");
  window_ = resolveWindow(key);
  owner_ = deps_.ownerCall ? deps_.ownerCall(Service::LoTW) : std::string();
  const std::string who = owner_.empty() ? std::string("all callsigns") : owner_;
  if (!window_.empty()) {
    line(fmt::format("Downloading LoTW confirmations for {} received since {}\u2026", who, window_));
  } else {
    line(fmt::format("Downloading all LoTW confirmations for {}\u2026", who));
  }
  line(fmt::format("Window: since={} \u2192 resolved={} (scope owncall={})", Quote(req_.since), Quote(window_),
                   Quote(owner_)));
  auto text = DownloadLoTWConfirmations({}, client_.get(), window_, owner_, cfg_.lotw);
  if (!text) return failed("Download failed: " + text.error().text);
  // Whole kilobytes, rounded down: 1535 bytes show as 1 KB, and less than 1024 as 0.
  line(fmt::format("LoTW returned {} KB of ADIF", text->size() / 1024));

  // Maps the duplicate key of each logged contact to its id. lotwRecord must build its keys in
  // just the same form, or nothing would match.
  auto keys = deps_.repo->DedupeKeyIDs();
  if (!keys) return failed("Error reading local log: " + keys.error().text);
  keys_ = std::move(*keys);
  const std::string columns[] = {"lotw_rcvd", "qsl_rcvd"};
  (void)deps_.repo->ConfirmedSlots(columns, before_);

  Status parsed = readADIF(*text, &Run::lotwRecord);
  // Writes the last, partly filled batch, also after a parse error. It must come before the
  // summary and finish, because confirmed_ and notSaved_ learn the outcome of a batch only here;
  // later, the date could move past marks that were never written.
  flushLoTWMarks();
  sendReport(parsed);
  if (req_.addMissing) {
    line(fmt::format("Matched {}, added {} (of {} confirmed QSO(s))", confirmed_, added_, taken_));
  } else {
    line(fmt::format("Matched {} of {} confirmed QSO(s)", confirmed_, taken_));
  }
  listNotInLog();
  finish(Service::LoTW, parsed, key);
}

// The batch counts as a whole: with three marks waiting, success adds 3 to confirmed_, and a
// failure prints three lines and adds 3 to notSaved_.
void Run::flushLoTWMarks() {
  if (pendingMarks_.empty()) return;
  if (auto marked = deps_.repo->MarkLoTWConfirmedBatch(pendingMarks_); !marked) {
    for (const auto& shown : pendingContacts_) notSaved(shown.contact(), marked.error());
  } else {
    confirmed_ += static_cast<std::int64_t>(pendingMarks_.size());
  }
  // Cleared after a failure too, so a refused batch is not tried again in this run; the unmoved
  // date brings it back on the next one.
  pendingMarks_.clear();
  pendingContacts_.clear();
}

void Run::lotwRecord(const adif::Record& rec) {
  auto q = adif::RecordToQSO(rec);
  if (!q) return;
  ++taken_;
  const std::string date = confirmationDate(rec.Get("qslrdate"));
  enrich(*q);
  // The start is cut to its minute, so 12:00:45 and 12:00:10 give the same key, while 12:01:00
  // gives another and does not match.
  std::string key = qso::DedupeKey(q->callsign, keyMinute(q->qso_date), q->band, q->mode);
  if (auto found = keys_.find(key); found != keys_.end()) {
    // Only queued here; whether it was saved is known at the next flush.
    pendingMarks_.push_back({found->second, date});
    pendingContacts_.push_back({q->callsign, q->band, q->mode, q->qso_date});
    // Limits how many marks one transaction holds, and how many are lost together if it fails.
    if (pendingMarks_.size() >= kMarksPerWrite) flushLoTWMarks();
  } else if (req_.addMissing) {
    qso::QSO add = *q;
    add.lotw_sent = "Y";
    add.lotw_rcvd = "Y";
    add.lotw_rcvd_date = date;
    if (auto id = addMissing(add); !id) {
      notSaved(*q, id.error());
    } else {
      // A further record with this key takes the marking path instead of adding the contact twice.
      // The key is moved from, so it must not be used after this line.
      keys_.emplace(std::move(key), *id);
      ++added_;
    }
  } else {
    notInLog(*q);
  }
  // The contact enters the report before its mark is written, so the report may list one that a
  // later flush fails to save.
  report(*q);
}

}  // namespace

// The start is cut to whole seconds and written as UTC, such as "2024-03-01T12:00:00Z".
void to_json(nlohmann::json& j, const ConfirmationItem& c) {
  j = nlohmann::json{{"callsign", c.callsign},
                     {"qso_date", fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", floor<seconds>(c.qso_date))},
                     {"band", c.band},
                     {"mode", c.mode},
                     {"country", c.country},
                     {"new_dxcc", c.new_dxcc},
                     {"new_band", c.new_band},
                     {"new_mode", c.new_mode},
                     {"new_slot", c.new_slot}};
}

// Blanks and case do not matter, so " c " counts as confirmed; a missing or blank status does not.
bool qrzRecordConfirmed(const adif::Record& record) {
  return ToUpperASCII(TrimSpace(record.Get("app_qrzlog_status"))) == "C";
}

// For "lotw" this is "extsvc.lotw.last_download". The store's real key has deps.scope in front,
// which keeps the dates of different scopes apart.
std::string lastDownloadKey(std::string_view service) { return fmt::format("extsvc.{}.last_download", service); }

// Does the whole download before it returns. Results and failures reach the caller only through
// the callbacks in deps, which may be unset, and through the log itself.
void RunConfirmationDownload(const ConfirmationDeps& deps, const ConfirmationRequest& request,
                             const ExternalServices& cfg) {
  Run run(deps, request, cfg);
  run.go();
}

// Picks two rows by their exact label: grand_total becomes the slot count and total the entity
// count. Other rows are ignored, a missing row leaves its fields at their defaults, and if a label
// repeats, the last row wins.
qso::SlotStats SlotStatsFromAward(const std::vector<AwardRowTotals>& rows) {
  qso::SlotStats s;
  for (const auto& r : rows) {
    if (r.label == "WORKED") {
      s.slots_worked = r.grand_total;
      s.dxcc_worked = r.total;
    } else if (r.label == "CONFIRMED") {
      s.slots_confirmed = r.grand_total;
      s.dxcc_confirmed = r.total;
    }
  }
  return s;
}

}  // namespace karvex::extsvc
