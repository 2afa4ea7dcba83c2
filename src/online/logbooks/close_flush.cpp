/*
 * Picks the services whose waiting contacts go up at closing time and sends LoTW's contacts in
 * batches. FlushLoTW filters the ids and builds their records into two parallel lists, then hands
 * index ranges of them to uploadBatch. That joins the records, makes one upload call and marks
 * what was stored. A failed batch counts as zero and does not stop the ones after it.
 */
#include "online/logbooks/close_flush.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace karvex::extsvc {

namespace {

template <class... A>
void logf(const Deps& deps, fmt::format_string<A...> f, A&&... args) {
  if (deps.Log) deps.Log("extsvc: " + fmt::format(f, std::forward<A>(args)...));
}

// Joins records [from, to) with a newline between them and none after the last; the reserve counts
// one separator per record, so the text is allocated once.
std::string joinRecords(const std::vector<std::string>& records, std::size_t from, std::size_t to) {
  std::size_t size = 0;
  for (std::size_t i = from; i < to; ++i) size += records[i].size() + 1;
  std::string text;
  text.reserve(size);
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) text.push_back('\n');
    text.append(records[i]);
  }
  return text;
}

// uploadBatch sends records [from, to) as one batch; gives how many were
// stored.
std::int64_t uploadBatch(const Deps& deps, const LogbookRef& open, const ServiceConfig& entry,
                         const std::vector<std::int64_t>& ids,
                         const std::vector<std::string>& records, std::size_t from, std::size_t to) {
  const std::size_t count = to - from;
  const std::string text = joinRecords(records, from, to);
  auto reply = deps.Uploads[static_cast<std::size_t>(Service::LoTW)](
      UploadCall{std::chrono::steady_clock::time_point::max(), deps.Client, text, entry});
  if (!reply || !reply->ok) {
    std::string failure = !reply                   ? reply.error().text
                          : !reply->message.empty() ? reply->message
                                                    : std::string("upload rejected");
    logf(deps, "lotw batch upload ({} QSOs) failed: {}", count, failure);
    if (deps.NotifyError) deps.NotifyError(Service::LoTW, 0, failure);
    return 0;
  }
  std::vector<bool> leftOut(count, false);
  std::vector<std::int64_t> leftIDs;
  // Positions count from the start of the batch, so the id is found at from + pos: with from =
  // 10000, position 1 is ids[10001]. Positions beyond the batch or named twice are skipped, which
  // keeps leftIDs.size() at or below count and the subtraction below from wrapping.
  for (std::size_t pos : reply->left_out) {
    if (pos < count && !leftOut[pos]) {
      leftOut[pos] = true;
      leftIDs.push_back(ids[from + pos]);
    }
  }
  const std::size_t stored = count - leftIDs.size();
  logf(deps, "lotw batch upload OK ({} QSOs)", stored);
  if (!leftIDs.empty()) {
    logf(deps, "lotw batch: TQSL left out {} QSO(s), not marked: {}", leftIDs.size(), fmt::join(leftIDs, ", "));
  }
  if (deps.MarkUploaded) {
    for (std::size_t i = 0; i < count; ++i) {
      if (!leftOut[i]) (void)deps.MarkUploaded(open, Service::LoTW, ids[from + i], reply->log_id);
    }
  }
  return static_cast<std::int64_t>(stored);
}

}  // namespace

std::vector<Service> CloseServices(const ExternalServices& cfg, const UploadTable& uploads) {
  std::vector<Service> out;
  for (Service s : kServices) {
    const ServiceConfig& entry = cfg.Entry(s);
    // The table entry is tested here because uploadBatch calls it without a check of its own.
    if (Armed(s, entry) && entry.upload_mode == kModeOnClose && uploads[static_cast<std::size_t>(s)]) out.push_back(s);
  }
  return out;
}

std::int64_t FlushLoTW(const Deps& deps, const LogbookRef& open, const ServiceConfig& entry,
                       const std::vector<std::int64_t>& ids) {
  // kept and records grow together, so one index names the same contact in both; skipped ids enter
  // neither.
  std::vector<std::int64_t> kept;
  std::vector<std::string> records;
  for (std::int64_t id : ids) {
    if (deps.ShouldUpload && !deps.ShouldUpload(open, Service::LoTW, id)) continue;
    auto record = deps.BuildADIF(open, id, RecordStationCallsign(Service::LoTW, entry));
    if (!record) continue;
    kept.push_back(id);
    records.push_back(std::move(*record));
  }
  std::int64_t stored = 0;
  // With 25001 records the ranges are [0, 10000), [10000, 20000) and [20000, 25001); with none, no
  // upload is made.
  for (std::size_t from = 0; from < records.size(); from += kLoTWBatchLimit) {
    stored += uploadBatch(deps, open, entry, kept, records, from, std::min(records.size(), from + kLoTWBatchLimit));
  }
  return stored;
}

}  // namespace karvex::extsvc
