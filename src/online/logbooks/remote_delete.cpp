/*
 * Asks QRZ and Club Log to delete their copies of contacts already gone from the local log.
 * Control comes in through RemoteDeleter::Submit, which queues a job for the worker thread, or
 * straight through DeleteRemoteCopies; either way a contact goes to DeleteQRZ and then
 * DeleteClublog, which both post through postForm and whose results become log lines.
 * DeleteJournal mirrors the pending contacts in a JSON file, and the worker strikes a contact off
 * once its requests have ended without a stop. The queue and the journal's list each have their
 * own mutex, and no request runs under either.
 */
#include "online/logbooks/remote_delete.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_members.h"
#include "base/text.h"
#include "online/logbooks/clublog.h"
#include "core/files/files.h"

namespace karvex::extsvc {

namespace {

// Where the messages send the user for a record the program cannot delete.
constexpr std::string_view kQRZSite = "QRZ.com";

struct BandID {
  std::string_view band;
  int id;
};

// The bands Club Log's delete form takes; any other band has no id.
constexpr std::array<BandID, 16> kClublogBands{{
    {"160m", 160}, {"80m", 80}, {"60m", 60}, {"40m", 40}, {"30m", 30}, {"20m", 20}, {"17m", 17}, {"15m", 15},
    {"12m", 12},   {"10m", 10}, {"6m", 6},   {"4m", 4},   {"2m", 2},   {"70cm", 70}, {"23cm", 23}, {"13cm", 13},
}};

// Judged after trimming, as DeleteQRZ trims the key before sending it: a key of blanks counts as
// none, so QRZ is left out of the run.
bool QRZUsable(const ServiceConfig& qrz) { return !TrimSpace(qrz.api_key).empty(); }

// The password is tested untrimmed because DeleteClublog sends it as it stands, so one made of
// blanks counts as set. The account's callsign is not looked at here; without it each contact ends
// in a failure line from the account check.
bool ClublogUsable(const ServiceConfig& clublog) {
  return !TrimSpace(clublog.email).empty() && !clublog.password.empty();
}

// The log id comes from the contact's extras; without one no request is made and the user is told
// to remove the record by hand. Extras may be absent altogether, hence the test before the lookup.
void DeleteAtQRZ(const Context& ctx, Client* client, const std::string& key, const qso::QSO& q, const LogSink& log) {
  std::string logID;
  if (q.extras) {
    if (auto it = q.extras->find(std::string(kQRZLogIDKey)); it != q.extras->end()) logID = Trimmed(it->second);
  }
  if (logID.empty()) {
    log(fmt::format("extsvc: QSO {} ({}) has no QRZ logid — remove it on {} by hand", q.id, q.callsign, kQRZSite));
    return;
  }
  auto done = DeleteQRZ(ctx, client, key, {logID});
  if (!done) {
    log(fmt::format("extsvc: QRZ delete of QSO {} ({}) failed: {}", q.id, q.callsign, done.error().text));
    return;
  }
  log(fmt::format("extsvc: QRZ delete of QSO {} ({}): {}", q.id, q.callsign, *done));
}

void DeleteAtClublog(const Context& ctx, Client* client, const ServiceConfig& cfg, const qso::QSO& q,
                     const LogSink& log) {
  auto done = DeleteClublog(ctx, client, cfg, q.callsign, q.qso_date, q.band);
  if (!done) {
    log(fmt::format("extsvc: Club Log delete of QSO {} ({}) failed: {}", q.id, q.callsign, done.error().text));
    return;
  }
  // The reply is free text from the server, so it goes through BoundedText before it reaches the
  // log. DeleteQRZ has already done the same to its count.
  log(fmt::format("extsvc: Club Log delete of QSO {} ({}): {}", q.id, q.callsign, BoundedText(*done)));
}

}  // namespace

Result<std::string> postForm(const Context& ctx, Client* client, const std::string& url, std::vector<Field> fields,
                             std::chrono::milliseconds timeout) {
  // Must outlive the reference below: when the caller gives no client, this holds the one that c
  // refers to.
  std::unique_ptr<Client> own;
  Client& c = ClientOr(client, own, timeout);
  Request req = Request::PostForm(url, std::move(fields));
  req.headers.emplace_back("User-Agent", kUserAgent);
  req.maxReply = kPostFormReplyMax;
  auto reply = c.Do(ctx, req);
  if (!reply) {
    return FailWrap(FailureOf(reply.error()) == RequestFailure::Build ? "build request" : "request failed",
                    reply.error());
  }
  // A reply that broke off midway is an error even with status 200, so this comes before the
  // status is judged.
  if (reply->readError) return FailWrap("read response", *reply->readError);
  if (reply->status != 200) return Failf("http {}: {}", reply->status, BoundedText(TrimSpace(reply->body)));
  return std::move(reply->body);
}

Result<std::string> DeleteQRZ(const Context& ctx, Client* client, std::string_view key,
                              const std::vector<std::string>& logIDs) {
  const std::string k = Trimmed(key);
  if (k.empty()) return Fail("qrz: api key not set");
  std::string ids;
  // Blank ids are dropped and the rest joined by commas: {" 11 ", "", "  ", "22"} becomes "11,22".
  for (const auto& id : logIDs) {
    std::string_view t = TrimSpace(id);
    if (t.empty()) continue;
    if (!ids.empty()) ids += ',';
    ids += t;
  }
  if (ids.empty()) return Failf("qrz: no logid recorded for this QSO — it can only be removed on {}", kQRZSite);

  // The client is settled here rather than in postForm because its options give the endpoint
  // address; passing &c on makes postForm use the same one.
  std::unique_ptr<Client> own;
  Client& c = ClientOr(client, own, kRemoteDeleteTimeout);
  auto body = postForm(ctx, &c, JoinURL(c.options().endpoints.qrz, "/api"),
                       {{"KEY", k}, {"ACTION", "DELETE"}, {"LOGIDS", std::move(ids)}}, kRemoteDeleteTimeout);
  if (!body) return FailWrap("qrz", body.error());
  const std::string_view trimmed = TrimSpace(*body);
  Logf("qrz: DELETE raw response: {}", QuotePeer(trimmed));

  const Form reply = ParseFormLenient(trimmed);
  const std::string result = ToUpperASCII(TrimSpace(reply.First("RESULT")));
  // FAIL is a result, not an error: the service answered the request, so the caller logs the count
  // instead of a failure. The text was trimmed and upper-cased first, so " partial " is taken as
  // PARTIAL.
  if (result == "OK" || result == "PARTIAL" || result == "FAIL") {
    return fmt::format("RESULT={} COUNT={}", result, BoundedText(TrimSpace(reply.First("COUNT"))));
  }
  if (result == "AUTH") return Fail("qrz: the logbook key was refused");
  return Failf("qrz: unexpected reply {}", QuotePeer(trimmed));
}

Result<std::string> DeleteClublog(const Context& ctx, Client* client, const ServiceConfig& cfg,
                                  std::string_view callsign, qso::Time start, std::string_view band) {
  // The checks run from account to callsign, time and band, and the first to fail gives the
  // message. All come before the request, so a contact that cannot be matched costs no traffic.
  if (auto ok = clublogAccountCheck(cfg); !ok) return std::unexpected(ok.error());
  const std::string dxcall = ToUpperASCII(TrimSpace(callsign));
  if (dxcall.empty()) return Fail("clublog: no callsign to delete");
  if (qso::IsZero(start)) return Fail("clublog: the QSO has no time — Club Log matches on it exactly");
  auto bandID = clublogBandID(band);
  if (!bandID) return Failf("clublog: band {} is not one Club Log accepts for deletion", QuotePeer(band));

  std::unique_ptr<Client> own;
  Client& c = ClientOr(client, own, kRemoteDeleteTimeout);
  std::vector<Field> form{
      {"api", clublogAPIKey(cfg, c.options())},
      {"bandid", std::to_string(*bandID)},
      {"callsign", ToUpperASCII(TrimSpace(cfg.callsign))},
      {"datetime", clublogDateTime(start)},
      {"dxcall", dxcall},
      {"email", Trimmed(cfg.email)},
      {"password", cfg.password},
  };
  auto body = postForm(ctx, &c, JoinURL(c.options().endpoints.clublog, "/delete.php"), std::move(form),
                       kRemoteDeleteTimeout);
  if (!body) return FailWrap("clublog", body.error());
  std::string trimmed = Trimmed(*body);
  Logf("clublog: DELETE raw response: {}", QuotePeer(trimmed));
  return trimmed;
}

std::optional<int> clublogBandID(std::string_view band) {
  // The whole name must match after trimming and lower-casing: " 160M " gives 160, while "20"
  // without its unit gives none.
  const std::string b = ToLowerASCII(TrimSpace(band));
  for (const auto& [name, id] : kClublogBands) {
    if (name == b) return id;
  }
  return std::nullopt;
}

std::string clublogDateTime(qso::Time t) {
  // Worked out from the instant itself, never through the C library's
  // local time: Club Log matches the time exactly and keeps it in UTC.
  using namespace std::chrono;
  // floor rounds towards the past, so the time of day is not negative even before 1970: one second
  // before the epoch is 1969-12-31 23:59:59. Fractions of a second are cut off, not rounded up.
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{floor<seconds>(t - day)};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

bool RemoteDeletionWanted(const ExternalServices& e) {
  return e.delete_remote && (QRZUsable(e.qrz) || ClublogUsable(e.clublog));
}

void DeleteRemoteCopies(const Context& ctx, Client* client, const ExternalServices& e,
                        std::span<const qso::QSO> deleted, const LogSink& log) {
  if (!RemoteDeletionWanted(e) || deleted.empty()) return;
  // An empty sink is replaced by one that does nothing, so the helpers can call it without a test.
  const LogSink say = log ? log : [](const std::string&) {};
  const bool qrz = QRZUsable(e.qrz);
  const bool clublog = ClublogUsable(e.clublog);
  // One client for the whole run: its connections are reused from one
  // request to the next, where a client per request would pay a new TLS
  // handshake each time while the user's delete waits. Each request is
  // still bounded by the client's 20 s time-out.
  std::unique_ptr<Client> own;
  Client& c = ClientOr(client, own, kRemoteDeleteTimeout);
  for (const auto& q : deleted) {
    // A contact without a callsign is passed over with no line and no request, even if it carries
    // a QRZ log id.
    if (TrimSpace(q.callsign).empty()) continue;
    if (qrz) DeleteAtQRZ(ctx, &c, e.qrz.api_key, q, say);
    if (clublog) DeleteAtClublog(ctx, &c, e.clublog, q, say);
  }
}

namespace {

// What a recorded contact keeps: what the services find their copies by.
nlohmann::json pendingJSON(const std::string& logbook, const qso::QSO& q) {
  std::string logID;
  if (q.extras) {
    if (auto it = q.extras->find(std::string(kQRZLogIDKey)); it != q.extras->end()) logID = it->second;
  }
  return {{"logbook", logbook},
          {"qso_id", q.id},
          {"callsign", q.callsign},
          {"band", q.band},
          {"qso_date_us", q.qso_date.time_since_epoch().count()},
          {"qrz_logid", logID}};
}

}  // namespace

DeleteJournal::DeleteJournal(std::string path) : path_(std::move(path)) {
  auto text = files::ReadFile(path_);
  if (!text) return;
  auto j = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  // Text that does not parse yields a discarded value, which is not an array either, so damage and
  // a wrong top-level type both end in an empty list.
  if (!j.is_array()) return;
  for (const auto& item : j) {
    try {
      // Appended only after every field has been read: a missing key or a wrong type throws before
      // that, and nothing half filled stays behind.
      Entry e;
      e.logbook = item.at("logbook").get<std::string>();
      e.record.id = ReadWholeNumber<std::int64_t>(item.at("qso_id"), JsonPlace{"qso_id"});
      e.record.callsign = item.at("callsign").get<std::string>();
      e.record.band = item.at("band").get<std::string>();
      e.record.qso_date = qso::Time(std::chrono::microseconds(
          ReadWholeNumber<std::int64_t>(item.at("qso_date_us"), JsonPlace{"qso_date_us"})));
      // An empty id leaves extras unset, so a contact recorded without extras comes back without
      // them.
      if (std::string logID = item.at("qrz_logid").get<std::string>(); !logID.empty()) {
        e.record.extras = qso::Extras{{std::string(kQRZLogIDKey), logID}};
      }
      entries_.push_back(std::move(e));
    } catch (const std::exception&) {
      // An entry this version cannot read is left out; the rest stay.
    }
  }
}

Status DeleteJournal::Add(const std::string& logbook, std::span<const qso::QSO> deleted) {
  std::unique_lock lock(mu_);
  // The list changes before the file does, so after a failed write the contacts are still in
  // memory and go into the next write.
  for (const auto& q : deleted) entries_.push_back(Entry{logbook, q});
  return write(lock);
}

Status DeleteJournal::Remove(const std::string& logbook, std::span<const std::int64_t> ids) {
  std::unique_lock lock(mu_);
  // Logbook and id must both match, since two logbooks may use the same id. If nothing matches,
  // the file is left as it is.
  const auto gone = std::ranges::remove_if(entries_, [&](const Entry& e) {
    return e.logbook == logbook && std::ranges::find(ids, e.record.id) != ids.end();
  });
  if (gone.empty()) return {};
  entries_.erase(gone.begin(), gone.end());
  return write(lock);
}

std::vector<qso::QSO> DeleteJournal::Of(const std::string& logbook) const {
  std::lock_guard lock(mu_);
  std::vector<qso::QSO> out;
  for (const auto& e : entries_) {
    if (e.logbook == logbook) out.push_back(e.record);
  }
  return out;
}

// Takes lock holding mu_ and returns with it released. mu_ is given up before waiting for
// writing_; otherwise a thread holding mu_ and waiting for its turn would block the one that has
// the turn and needs mu_. The file is written without mu_, so Of does not wait for the disk.
Status DeleteJournal::write(std::unique_lock<std::mutex>& lock) {
  // The list is taken once this write has its turn, so a later write never
  // puts back what an earlier change took away.
  lock.unlock();
  std::lock_guard turn(writing_);
  lock.lock();
  nlohmann::json j = nlohmann::json::array();
  for (const auto& e : entries_) j.push_back(pendingJSON(e.logbook, e.record));
  lock.unlock();
  return files::WriteFile(path_, j.dump(), 0600);
}

RemoteDeleter::RemoteDeleter(LogSink log, std::shared_ptr<DeleteJournal> journal)
    : log_(log ? std::move(log) : [](const std::string&) {}),
      journal_(std::move(journal)),
      worker_([this](std::stop_token stop) { run(stop); }) {}

// The join comes first: once the worker has ended nothing else takes jobs, so jobs_ is read
// without the mutex, including whatever run put back.
RemoteDeleter::~RemoteDeleter() {
  worker_.request_stop();
  if (worker_.joinable()) worker_.join();
  std::size_t left = 0;
  for (const auto& job : jobs_) left += job.deleted.size();
  if (left > 0) {
    log_(fmt::format("extsvc: {} deleted QSO(s) not withdrawn from the online logbooks before the program closed — {}",
                     left, journal_ ? "they are withdrawn at the next start" : "remove them there by hand"));
  }
}

void RemoteDeleter::Submit(ExternalServices accounts, std::vector<qso::QSO> deleted, std::string logbook) {
  if (deleted.empty()) return;
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(Job{std::move(accounts), std::move(deleted), std::move(logbook)});
  }
  wake_.notify_one();
}

void RemoteDeleter::run(std::stop_token stop) {
  const Context ctx{.deadline = std::nullopt, .cancel = stop};
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mu_);
      // With a stop requested this still gives true while jobs are queued. The job is then taken
      // out, found stopped at its first contact and put back whole, so the destructor counts it.
      if (!wake_.wait(lock, stop, [this] { return !jobs_.empty(); })) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // One client for the job, as DeleteRemoteCopies would make, taken one
    // contact at a time so that a stop leaves exactly the rest over.
    std::unique_ptr<Client> own;
    Client& client = ClientOr(nullptr, own, kRemoteDeleteTimeout);
    const std::span<const qso::QSO> all(job.deleted);
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (stop.stop_requested()) {
        std::lock_guard lock(mu_);
        // Put back at the front, from contact i on: a stop seen at i = 1 of 3 returns two
        // contacts. The worker ends here, so they are counted but not tried.
        jobs_.push_front(Job{job.accounts, std::vector<qso::QSO>(all.begin() + static_cast<std::ptrdiff_t>(i), all.end()),
                             job.logbook});
        return;
      }
      // A span of one contact per call, so the stop is looked at between contacts rather than
      // after the whole job.
      DeleteRemoteCopies(ctx, &client, job.accounts, all.subspan(i, 1), log_);
      // A request cut off by the stop was not answered: the contact stays
      // recorded for the next start.
      if (journal_ && !stop.stop_requested()) {
        const std::int64_t id = all[i].id;
        // Struck off whether the services agreed, refused or failed, since the outcome is already
        // in the log. If the journal cannot be written, that becomes a line too and the run goes
        // on.
        if (auto st = journal_->Remove(job.logbook, std::span(&id, 1)); !st) {
          log_(fmt::format("extsvc: record the remote delete of QSO {}: {}", id, st.error().text));
        }
      }
    }
  }
}

}  // namespace karvex::extsvc
