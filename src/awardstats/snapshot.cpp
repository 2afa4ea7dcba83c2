#include "awardstats/snapshot.h"

#include <charconv>
#include <condition_variable>
#include <deque>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>
#include <chrono>
#include <limits>
#include <string_view>

#include "applog/applog.h"
#include "db/migrate.h"

namespace karvex::awardstats {

namespace {

// How long a merge waits for callers still reading the held snapshot
// before it reads the log into a new one instead. The longest reader is a
// table of every award, a second or two on the largest logs.
constexpr auto kMergeWait = std::chrono::seconds(3);

// countOf reads the contact count in front of a revision text ("<count>:<id>");
// 0 when there is none.
std::size_t countOf(std::string_view rev) {
  std::size_t n = 0;
  std::from_chars(rev.data(), rev.data() + rev.size(), n);
  return n;
}

// Compactor compacts the records of a whole read on a thread of its own
// while the log is read on the caller's: the two take about as long, so the
// read takes little more than the log's statement alone. Records go over in
// batches of their columns side by side; at most a few batches
// are in flight, so a fast reader waits rather than piling records up.
class Compactor {
 public:
  explicit Compactor(Records& records) : records_(records) {
    for (int i = 0; i < kBatches; ++i) free_.push_back(std::make_unique<Batch>());
    filling_ = takeFree();
    try {
      worker_ = std::jthread([this] { run(); });
    } catch (const std::system_error&) {
      alone_ = true;  // no thread to be had: compacted as read
    }
  }
  ~Compactor() { close(); }

  // Take takes a copy of the columns of `q`. Throws what compacting threw,
  // once it has.
  void Take(const qso::QSO& q) {
    if (alone_) {
      records_.Append(q);
      return;
    }
    Batch& b = *filling_;
    b.rows[b.used++].From(q);
    if (b.used == kBatchRows) handOver();
  }

  // Finish compacts what is left and waits for it; throws what compacting
  // threw.
  void Finish() {
    if (alone_) return;
    {
      std::lock_guard lock(mu_);
      if (filling_->used > 0) full_.push_back(std::move(filling_));
    }
    close();
    if (failed_) std::rethrow_exception(failed_);
  }

 private:
  static constexpr int kBatches = 3;
  static constexpr std::size_t kBatchRows = 1024;
  struct Batch {
    std::vector<Columns> rows = std::vector<Columns>(kBatchRows);
    std::size_t used = 0;
  };

  std::unique_ptr<Batch> takeFree() {
    auto b = std::move(free_.back());
    free_.pop_back();
    return b;
  }

  void handOver() {
    std::unique_lock lock(mu_);
    full_.push_back(std::move(filling_));
    cv_.notify_all();
    cv_.wait(lock, [this] { return !free_.empty() || failed_; });
    if (failed_) std::rethrow_exception(failed_);
    filling_ = takeFree();
  }

  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  void run() {
    for (;;) {
      std::unique_ptr<Batch> b;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return !full_.empty() || closed_; });
        if (full_.empty()) return;
        b = std::move(full_.front());
        full_.pop_front();
      }
      try {
        for (std::size_t i = 0; i < b->used; ++i) records_.Append(b->rows[i]);
      } catch (...) {
        std::lock_guard lock(mu_);
        failed_ = std::current_exception();
        cv_.notify_all();
        return;
      }
      b->used = 0;
      {
        std::lock_guard lock(mu_);
        free_.push_back(std::move(b));
      }
      cv_.notify_all();
    }
  }

  Records& records_;
  bool alone_ = false;
  std::unique_ptr<Batch> filling_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<Batch>> full_;
  std::vector<std::unique_ptr<Batch>> free_;
  bool closed_ = false;
  std::exception_ptr failed_;
  std::jthread worker_;
};

}  // namespace

award::QSORange Contacts::Range() const {
  const Records* records = &held_->records;
  return {records->size(), [records](std::size_t begin, std::size_t end, const award::QSOVisit& visit) {
            qso::QSO q;
            std::uint32_t extras = std::numeric_limits<std::uint32_t>::max();
            for (std::size_t i = begin; i < end; ++i) {
              records->Fill(i, q, &extras);
              visit(q);
            }
          }};
}

Result<QSOList> Snapshot::Get(const Result<std::string>& rev, const qso::Repo& log, const Enrich& enrich) {
  if (rev) {
    std::shared_ptr<Held> held;
    {
      std::lock_guard lock(mu_);
      held = held_;
    }
    if (held) {
      {
        std::shared_lock read(held->mu);
        if (held->rev == *rev) return std::make_shared<const Contacts>(held, std::move(read));
      }
      auto merged = merge(held, *rev, log, enrich);
      if (!merged) return std::unexpected(merged.error());
      if (*merged) {
        std::shared_lock read(held->mu);
        if (held->rev == *rev) return std::make_shared<const Contacts>(held, std::move(read));
      }
      // Stale for good: forgotten before the log is read again, so that its
      // memory is given back as soon as its last reader is done.
      dropIf(held);
    }
  }
  return readWhole(rev, log, enrich);
}

Result<bool> Snapshot::merge(const std::shared_ptr<Held>& held, const std::string& rev, const qso::Repo& log,
                             const Enrich& enrich) {
  std::unique_lock write(held->mu, std::defer_lock);
  if (!write.try_lock_for(kMergeWait)) return false;
  if (held->rev == rev) return true;  // another caller merged meanwhile
  const std::size_t want = countOf(rev);
  Records& records = held->records;
  // Fewer contacts, or as many under another revision: some were deleted.
  if (held->rev.empty() || want <= records.size()) return false;

  const auto start = std::chrono::steady_clock::now();
  const std::size_t before = records.size();
  Status st;
  try {
    st = log.IterateForAwards(
        [&](qso::QSO& q) -> Status {
          if (enrich) enrich(q);
          records.Append(q);
          return {};
        },
        records.MaxID());
  } catch (...) {
    // Out of memory part way: what was added is ordered, and the snapshot
    // is of no revision any more, so the next call drops it.
    records.OrderFrom(before);
    held->rev.clear();
    throw;
  }
  // Ordered even after a failed read: the contacts added are in the log, and
  // the next call reads on after the greatest id held.
  records.OrderFrom(before);
  if (!st) return std::unexpected(st.error());
  if (records.size() != want) {
    // Contacts were deleted, or logged after the revision was read.
    held->rev.clear();
    return false;
  }
  held->rev = rev;
  applog::Printf("awardSnapshot: added {} qsos from logbook in {} (rev={})", records.size() - before,
                 db::FormatDuration(std::chrono::steady_clock::now() - start), rev);
  return true;
}

Result<QSOList> Snapshot::readWhole(const Result<std::string>& rev, const qso::Repo& log, const Enrich& enrich) {
  const auto start = std::chrono::steady_clock::now();
  auto held = std::make_shared<Held>();
  // The revision starts with the number of contacts: room for all of them
  // at once, so a large log is never moved while it is read.
  if (rev) held->records.Reserve(countOf(*rev));
  {
    Compactor compactor(held->records);
    auto st = log.IterateForAwards([&](qso::QSO& q) -> Status {
      if (enrich) enrich(q);
      compactor.Take(q);
      return {};
    });
    if (!st) return std::unexpected(st.error());
    compactor.Finish();
  }
  held->records.Seal();
  applog::Printf("awardSnapshot: pulled {} qsos from logbook in {} (rev={})", held->records.size(),
                 db::FormatDuration(std::chrono::steady_clock::now() - start), rev ? *rev : std::string());

  // An empty log is not kept: reading it again costs nothing.
  if (rev && !held->records.empty()) {
    held->rev = *rev;
    std::lock_guard lock(mu_);
    held_ = held;
  }
  std::shared_lock read(held->mu);
  return std::make_shared<const Contacts>(std::move(held), std::move(read));
}

void Snapshot::dropIf(const std::shared_ptr<Held>& held) {
  std::lock_guard lock(mu_);
  if (held_ == held) held_.reset();
}

void Snapshot::Drop() {
  std::lock_guard lock(mu_);
  held_.reset();
}

}  // namespace karvex::awardstats
