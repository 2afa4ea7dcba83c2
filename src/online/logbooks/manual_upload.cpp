#include "online/logbooks/manual_upload.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <span>
#include <unordered_map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "interchange/adif/writer.h"
#include "online/logbooks/clublog.h"
#include "online/logbooks/eqsl.h"
#include "online/logbooks/hrdlog.h"
#include "online/logbooks/lotw.h"
#include "online/logbooks/qrz.h"

namespace karvex::extsvc {

namespace {

// One contact of the Club Log and HRDLog runs, read once at the start.
struct WorkItem {
  std::int64_t id = 0;
  std::string record;
  std::string callsign;
};

std::string todayUTC() {
  auto day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  std::chrono::year_month_day ymd(day);
  return fmt::format("{:04d}{:02d}{:02d}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

// failureText: the error's text, else the service's message.
std::string failureText(const Result<UploadReply>& r) {
  if (!r) return r.error().text;
  return r->message;
}

bool succeeded(const Result<UploadReply>& r) { return r && r->ok; }

class Run {
 public:
  Run(const ManualUploadDeps& deps, const ExternalServices& cfg) : deps_(deps), cfg_(cfg), client_(deps.client) {}

  std::size_t lotw(const std::vector<std::int64_t>& ids);
  std::size_t clublog(const std::vector<std::int64_t>& ids);
  std::size_t hrdlog(const std::vector<std::int64_t>& ids);
  std::size_t perContact(Service s, const std::vector<std::int64_t>& ids);

  void line(const std::string& text) const {
    if (deps_.emit) deps_.emit("qslmgr:log", text);
  }
  void toast(const std::string& text) const {
    if (deps_.emit) deps_.emit("toast", text);
  }
  template <class... A>
  void logf(fmt::format_string<A...> f, A&&... args) const {
    if (deps_.log) deps_.log("extsvc: " + fmt::format(f, std::forward<A>(args)...));
  }

 private:
  std::vector<WorkItem> readItems(const std::vector<std::int64_t>& ids) const;
  std::unordered_map<std::int64_t, WorkItem> readSlice(std::span<const std::int64_t> ids,
                                                       const std::string& stationCall) const;
  std::optional<std::string> record(std::int64_t id, const std::string& stationCall) const {
    return deps_.buildADIF ? deps_.buildADIF(id, stationCall) : std::nullopt;
  }
  void mark(Service s, std::int64_t id, const std::string& logID) const {
    if (deps_.markUploaded) deps_.markUploaded(s, id, logID);
  }
  void markEach(Service s, std::span<const qso::UploadMark> marks) const {
    if (deps_.markUploadedEach) {
      deps_.markUploadedEach(s, marks);
      return;
    }
    for (const auto& m : marks) mark(s, m.id, m.log_id);
  }
  Status markBatch(std::string_view status, std::string_view date, const std::string& day,
                   std::span<const std::int64_t> ids) const {
    if (!deps_.repo) return Fail("db not initialized");
    return deps_.repo->MarkUploadedBatch(status, date, day, ids);
  }

  const ManualUploadDeps& deps_;
  const ExternalServices& cfg_;
  Client client_;  // one per run: its requests reuse the connections
};

std::vector<WorkItem> Run::readItems(const std::vector<std::int64_t>& ids) const {
  std::vector<WorkItem> items;
  if (!deps_.repo) return items;
  for (std::size_t at = 0; at < ids.size(); at += kManualReadSlice) {
    std::size_t n = std::min(kManualReadSlice, ids.size() - at);
    auto st = deps_.repo->IterateByIDs(std::span(ids).subspan(at, n), [&](const qso::QSO& q) -> Status {
      items.push_back(WorkItem{q.id, adif::SingleRecordADIF(q), q.callsign});
      return {};
    });
    // The contacts read so far are still sent; the operator sees the shorter
    // count in the first line, and the log says why.
    if (!st) {
      logf("manual upload: reading the QSOs stopped after {}: {}", items.size(), st.error().text);
      break;
    }
  }
  return items;
}

// readSlice reads the upload records of a few ids in one statement, with the
// station callsign replaced when one is given. A read that fails part way
// keeps what it read; the rest are reported as skipped.
std::unordered_map<std::int64_t, WorkItem> Run::readSlice(std::span<const std::int64_t> ids,
                                                          const std::string& stationCall) const {
  std::unordered_map<std::int64_t, WorkItem> items;
  if (!deps_.repo) return items;
  auto st = deps_.repo->IterateByIDs(ids, [&](const qso::QSO& q) -> Status {
    std::string record;
    if (stationCall.empty()) {
      record = adif::SingleRecordADIF(q);
    } else {
      qso::QSO sent = q;
      sent.station_callsign = stationCall;
      record = adif::SingleRecordADIF(sent);
    }
    items.emplace(q.id, WorkItem{q.id, std::move(record), q.callsign});
    return {};
  });
  if (!st) logf("manual upload: reading the QSOs stopped after {}: {}", items.size(), st.error().text);
  return items;
}

std::size_t Run::lotw(const std::vector<std::int64_t>& ids) {
  line(fmt::format("Signing {} QSO(s) with TQSL\u2026", ids.size()));
  const ServiceConfig& entry = cfg_.lotw;
  std::size_t uploaded = 0;
  std::size_t at = 0;
  do {
    std::size_t n = std::min(kLoTWManualChunk, ids.size() - at);
    std::vector<std::int64_t> kept;
    std::string adif;
    for (std::size_t i = at; i < at + n; ++i) {
      auto rec = record(ids[i], entry.force_station_callsign);
      if (!rec) continue;
      if (!adif.empty()) adif += '\n';
      adif += *rec;
      kept.push_back(ids[i]);
    }
    at += n;
    auto r = UploadLoTW(deps_.lotwFolder, adif, entry);
    if (!succeeded(r)) {
      std::string text = "LoTW upload failed: " + failureText(r);
      line(text);
      toast(text);
      continue;
    }
    // Records TQSL left out were not signed: marking them would hide them
    // from the next search although LoTW never got them.
    std::size_t marked = 0;
    for (std::size_t pos = 0; pos < kept.size(); ++pos) {
      if (std::ranges::find(r->left_out, pos) != r->left_out.end()) continue;
      mark(Service::LoTW, kept[pos], "");
      ++marked;
    }
    uploaded += marked;
    line(fmt::format("LoTW: {} QSO(s) uploaded", marked));
  } while (at < ids.size());
  return uploaded;
}

std::size_t Run::clublog(const std::vector<std::int64_t>& ids) {
  std::vector<WorkItem> items = readItems(ids);
  const std::string day = todayUTC();
  line(fmt::format("Club Log: uploading {} QSO(s) in batches of {}\u2026", items.size(), kClublogManualBatch));
  std::size_t uploaded = 0;
  for (std::size_t at = 0; at < items.size(); at += kClublogManualBatch) {
    std::span batch = std::span(items).subspan(at, std::min(kClublogManualBatch, items.size() - at));
    std::vector<std::string> records;
    std::vector<std::int64_t> batchIDs;
    for (const auto& it : batch) {
      records.push_back(it.record);
      batchIDs.push_back(it.id);
    }
    auto r = UploadClublogADIF({}, &client_, adif::BatchRecordsADIF(records), cfg_.clublog);
    if (!succeeded(r)) {
      std::string text = failureText(r);
      line(fmt::format("Club Log: batch of {} FAILED: {}", batch.size(), text));
      std::vector<std::string> names;
      for (const auto& it : batch) names.push_back(fmt::format("{}#{}", it.callsign, it.id));
      logf("Club Log batch FAILED ({}) \u2014 QSOs: {}", text, fmt::join(names, ", "));
      continue;
    }
    if (auto st = markBatch("clublog_qso_upload_status", "clublog_qso_upload_date", day, batchIDs); !st) {
      logf("Club Log batch mark: {}", st.error().text);
    }
    uploaded += batch.size();
    line(fmt::format("Club Log: {}/{} uploaded", at + batch.size(), items.size()));
  }
  return uploaded;
}

std::size_t Run::hrdlog(const std::vector<std::int64_t>& ids) {
  std::vector<WorkItem> items = readItems(ids);
  const std::string day = todayUTC();
  line(fmt::format("HRDLog: uploading {} QSO(s) (one request each)\u2026", items.size()));
  std::size_t uploaded = 0;
  std::vector<std::int64_t> pending;
  auto flush = [&] {
    if (pending.empty()) return;
    if (auto st = markBatch("hrdlog_qso_upload_status", "hrdlog_qso_upload_date", day, pending); !st) {
      logf("HRDLog batch mark: {}", st.error().text);
    }
    pending.clear();
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    const WorkItem& it = items[i];
    auto r = UploadHRDLog({}, &client_, cfg_.hrdlog.callsign, cfg_.hrdlog.code, it.record);
    if (succeeded(r)) {
      pending.push_back(it.id);
      ++uploaded;
    } else {
      line(it.callsign + " \u2014 FAILED: " + failureText(r));
    }
    if (pending.size() >= kHRDLogMarkGroup) flush();
    if ((i + 1) % kHRDLogProgressEvery == 0 || i + 1 == items.size()) {
      line(fmt::format("HRDLog: {}/{} uploaded", uploaded, items.size()));
    }
  }
  flush();
  return uploaded;
}

// The contacts are read a slice at a time, one statement per slice, and sent
// in the order given; an id without a contact is reported as skipped.
std::size_t Run::perContact(Service s, const std::vector<std::int64_t>& ids) {
  std::size_t uploaded = 0;
  const std::string override = s == Service::QRZ ? cfg_.qrz.force_station_callsign : std::string();
  std::vector<qso::UploadMark> sent;
  // A group's marks are written on a thread of their own while the next
  // group's requests go out: written in turn, they were a sixth of a run.
  // Only one group waits for its marks at a time, so a run cut short leaves
  // at most two groups unmarked (a later upload sends them again), and
  // every mark is written before the run reports its end. Without a thread
  // to be had a group is marked when the next one is due.
  std::future<void> marking;
  auto flush = [&] {
    if (sent.empty()) return;
    if (marking.valid()) marking.get();
    marking = std::async(std::launch::async | std::launch::deferred,
                         [this, s, marks = std::move(sent)] { markEach(s, marks); });
    sent.clear();
  };
  auto sliceAt = [&](std::size_t at) {
    const std::size_t size = at == 0 ? kManualFirstSlice : kManualReadSlice;
    return std::span(ids).subspan(at, std::min(size, ids.size() - at));
  };
  // The next slice is read on a thread of its own while the requests of
  // this one go out: each request waits for the service's answer, and
  // reading the contacts and making their records was a fifth of a run.
  // Without a thread to be had the slice is read when it is needed.
  auto readAhead = [&](std::size_t at) {
    return std::async(std::launch::async | std::launch::deferred,
                      [this, slice = sliceAt(at), &override] { return readSlice(slice, override); });
  };
  std::future<std::unordered_map<std::int64_t, WorkItem>> next;
  for (std::size_t at = 0; at < ids.size();) {
    const auto slice = sliceAt(at);
    const std::unordered_map<std::int64_t, WorkItem> items = next.valid() ? next.get() : readSlice(slice, override);
    at += slice.size();
    if (at < ids.size()) next = readAhead(at);
    for (std::int64_t id : slice) {
      auto it = items.find(id);
      if (it == items.end()) {
        line(" \u2014 skipped (no record)");
        continue;
      }
      const WorkItem& item = it->second;
      Result<UploadReply> r =
          s == Service::QRZ
              ? UploadQRZ({}, &client_, cfg_.qrz.api_key, item.record)
              : UploadEQSL({}, &client_, cfg_.eqsl.username, cfg_.eqsl.password, cfg_.eqsl.qth_nickname, item.record);
      if (!succeeded(r)) {
        line(item.callsign + " \u2014 FAILED: " + failureText(r));
        continue;
      }
      sent.push_back({id, r->log_id});
      line(item.callsign + " \u2014 OK");
      ++uploaded;
      if (sent.size() >= kPerContactMarkGroup) flush();
    }
  }
  flush();
  if (marking.valid()) marking.get();
  return uploaded;
}

}  // namespace

std::string ManualDisplayName(Service s) {
  switch (s) {
    case Service::QRZ: return "QRZ.com";
    case Service::Clublog: return "Club Log";
    case Service::HRDLog: return "HRDLog";
    case Service::LoTW: return "LoTW";
    case Service::EQSL: return "eQSL";
    case Service::Cloudlog: return "Cloudlog";
  }
  return {};
}

void RunManualUpload(const ManualUploadDeps& deps, Service s, const ExternalServices& cfg,
                     const std::vector<std::int64_t>& ids) {
  ManualUploadDeps own = deps;
  // A document of 100 records takes Club Log longer than one record: the
  // batch keeps the two minutes its client gives it when it makes its own.
  if (s == Service::Clublog) {
    own.client.timeout = std::max<std::chrono::milliseconds>(own.client.timeout, std::chrono::minutes(2));
  }
  Run run(own, cfg);
  std::size_t uploaded = 0;
  switch (s) {
    case Service::LoTW: uploaded = run.lotw(ids); break;
    case Service::Clublog: uploaded = run.clublog(ids); break;
    case Service::HRDLog: uploaded = run.hrdlog(ids); break;
    case Service::QRZ:
    case Service::EQSL: uploaded = run.perContact(s, ids); break;
    case Service::Cloudlog: return;
  }
  if (deps.emit) {
    deps.emit("qslmgr:done", {{"uploaded", uploaded}, {"total", ids.size()}});
    deps.emit("toast", fmt::format("{}: {}/{} QSO uploaded", ManualDisplayName(s), uploaded, ids.size()));
  }
}

}  // namespace karvex::extsvc
