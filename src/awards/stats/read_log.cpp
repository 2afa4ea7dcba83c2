// The log is read in three stages, each on a thread of its own: the
// statement's rows are copied into batches straight from the driver's
// buffers (the calling thread), the rows of a batch are read into records
// and enriched (a reader), the records are compacted (a compactor). Any one of them alone takes about as long as the
// statement, so spread over three the read takes little more than the
// statement alone. Batches go between the stages in order, and at most a few
// are in flight, so a fast stage waits rather than piling rows up.
#include "awards/stats/read_log.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "core/db/db.h"
#include "logbook/qso/sets.h"

namespace karvex::awardstats {

namespace {

// RowBatch holds rows of the award walk one after the other: their texts in
// one buffer, each cell as eight bytes (a number, or where its text lies)
// and the kind of each cell as one. Copying a row in writes three arrays in
// order, a few hundred bytes, where copying it into rows of values would
// write over a kilobyte, each text into a buffer of its own scattered over
// the heap; handing rows to another thread costs about what it writes. The
// texts come from the driver's own buffers, so each is copied once on the
// statement's thread.
class RowBatch {
 public:
  std::size_t size() const { return rows_; }
  // Full: at the batch's rows, or once its texts take a megabyte, which
  // also keeps every place in the buffer within 32 bits.
  bool Full() const { return rows_ == kRows || bytes_.size() >= kBytes; }

  void Append(db::Cells row) {
    width_ = row.size();
    const std::size_t first = rows_ * width_;
    // Sized once for a full batch and kept: a row only writes its cells.
    if (cells_.size() < first + width_) {
      cells_.resize(kRows * width_);
      kinds_.resize(kRows * width_);
    }
    for (std::size_t i = 0; i < width_; ++i) {
      const db::Cell& v = row[i];
      Cell& c = cells_[first + i];
      kinds_[first + i] = static_cast<std::uint8_t>(v.index());
      if (const auto* t = std::get_if<std::string_view>(&v)) {
        c.text = {static_cast<std::uint32_t>(bytes_.size()), static_cast<std::uint32_t>(t->size())};
        bytes_.append(*t);
      } else if (const auto* n = std::get_if<std::int64_t>(&v)) {
        c.number = *n;
      } else if (const auto* r = std::get_if<double>(&v)) {
        c.real = *r;
      }
    }
    ++rows_;
  }

  // Read writes row i into `out`, each text into the room its cell had.
  void Read(std::size_t i, db::Row& out) const {
    std::vector<db::Value>& values = out.Values();
    values.resize(width_);
    for (std::size_t k = 0; k < width_; ++k) {
      const std::size_t at = i * width_ + k;
      const Cell& c = cells_[at];
      db::Value& v = values[k];
      switch (kinds_[at]) {
        case 1: v = c.number; break;
        case 2: v = c.real; break;
        case 3:
          if (auto* t = std::get_if<std::string>(&v)) {
            t->assign(bytes_, c.text.start, c.text.size);
          } else {
            v.emplace<std::string>(bytes_, c.text.start, c.text.size);
          }
          break;
        default: v = std::monostate{};
      }
    }
  }

  void Clear() {
    bytes_.clear();
    rows_ = 0;
  }

 private:
  static constexpr std::size_t kRows = 1024;
  static constexpr std::size_t kBytes = std::size_t{1} << 20;
  // A text cell's place in the buffer. Texts read from a database are
  // under 4 GB, and a batch is closed at a megabyte.
  struct Span {
    std::uint32_t start;
    std::uint32_t size;
  };
  union Cell {
    std::int64_t number;
    double real;
    Span text;
  };
  static_assert(sizeof(Cell) == 8);
  // The kinds of a driver's cell and of a value are the same, in the same order.
  static_assert(std::variant_size_v<db::Value> == 4 && std::variant_size_v<db::Cell> == 4);

  std::string bytes_;
  std::vector<Cell> cells_;
  std::vector<std::uint8_t> kinds_;  // the index of each cell's type in db::Value
  std::size_t width_ = 0;
  std::size_t rows_ = 0;
};

// ColumnsBatch holds contacts read and enriched, ready to be compacted:
// their numbers side by side and their texts in one buffer, as the record
// keeps them (the extras as their stored text).
class ColumnsBatch {
 public:
  std::size_t size() const { return rows_.size(); }
  bool Full() const { return rows_.size() == kRows || bytes_.size() >= kBytes; }

  void Append(const qso::QSO& q, std::string_view extras) {
    Row& r = rows_.emplace_back();
    r.id = q.id;
    r.start = q.qso_date;
    r.freqHz = q.freq_hz;
    r.numbers = {q.cqz, q.ituz, q.dxcc};
    for (std::size_t i = 0; i < kRecordTexts.size(); ++i) r.texts[i] = add(q.*kRecordTexts[i]);
    r.hasExtras = q.extras.has_value();
    if (r.hasExtras) r.extras = add(extras);
  }

  // View gives contact i with its texts where this batch holds them.
  ColumnsView View(std::size_t i) const {
    const Row& r = rows_[i];
    ColumnsView c{.id = r.id, .start = r.start, .freqHz = r.freqHz, .numbers = r.numbers};
    for (std::size_t t = 0; t < kRecordTexts.size(); ++t) c.texts[t] = text(r.texts[t]);
    if (r.hasExtras) c.extras = text(r.extras);
    return c;
  }

  void Clear() {
    rows_.clear();
    bytes_.clear();
  }

 private:
  static constexpr std::size_t kRows = 256;
  static constexpr std::size_t kBytes = std::size_t{1} << 20;
  struct Span {
    std::uint32_t start = 0;
    std::uint32_t size = 0;
  };
  struct Row {
    std::int64_t id = 0;
    qso::Time start{};
    std::optional<std::int64_t> freqHz;
    std::array<std::optional<std::int64_t>, 3> numbers;
    std::array<Span, kRecordTexts.size()> texts;
    Span extras;
    bool hasExtras = false;
  };

  Span add(std::string_view t) {
    Span s{static_cast<std::uint32_t>(bytes_.size()), static_cast<std::uint32_t>(t.size())};
    bytes_.append(t);
    return s;
  }
  std::string_view text(Span s) const { return std::string_view(bytes_).substr(s.start, s.size); }

  std::vector<Row> rows_;
  std::string bytes_;
};

// Failure: the first failure of any stage (an error or an exception); every
// stage gives up once there is one.
class Failure {
 public:
  void Set(Error e) {
    std::lock_guard lock(mu_);
    if (!error_ && !thrown_) error_ = std::move(e);
  }
  void Set(std::exception_ptr e) {
    std::lock_guard lock(mu_);
    if (!error_ && !thrown_) thrown_ = std::move(e);
  }
  // Raise throws what was thrown, else gives the error (or success).
  Status Raise() {
    std::lock_guard lock(mu_);
    if (thrown_) std::rethrow_exception(thrown_);
    if (error_) return std::unexpected(*error_);
    return {};
  }

 private:
  std::mutex mu_;
  std::optional<Error> error_;
  std::exception_ptr thrown_;
};

// Handoff passes batches from one stage to the next, in order, through a
// few batches that go back and forth.
template <class Batch>
class Handoff {
 public:
  explicit Handoff(int batches) {
    for (int i = 0; i < batches; ++i) free_.push_back(std::make_unique<Batch>());
  }

  // Empty waits for an empty batch; null once stopped.
  std::unique_ptr<Batch> Empty() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return !free_.empty() || stopped_; });
    if (stopped_) return nullptr;
    auto b = std::move(free_.back());
    free_.pop_back();
    return b;
  }
  void Push(std::unique_ptr<Batch> b) {
    {
      std::lock_guard lock(mu_);
      full_.push_back(std::move(b));
    }
    cv_.notify_all();
  }
  // Close: no batch follows the ones pushed.
  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  // Next waits for the next full batch; null once closed and drained, or
  // stopped.
  std::unique_ptr<Batch> Next() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return !full_.empty() || closed_ || stopped_; });
    if (stopped_ || full_.empty()) return nullptr;
    auto b = std::move(full_.front());
    full_.pop_front();
    return b;
  }
  // Done gives a batch that was read back, emptied.
  void Done(std::unique_ptr<Batch> b) {
    b->Clear();
    {
      std::lock_guard lock(mu_);
      free_.push_back(std::move(b));
    }
    cv_.notify_all();
  }
  // Stop makes both sides give up.
  void Stop() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<Batch>> full_;
  std::vector<std::unique_ptr<Batch>> free_;
  bool closed_ = false;
  bool stopped_ = false;
};

// Pipeline runs the reader and the compactor; the caller feeds it rows.
class Pipeline {
 public:
  Pipeline(const std::function<void(qso::QSO&)>& enrich, Records& records)
      : enrich_(enrich), records_(records) {}
  ~Pipeline() { stop(); }

  // Start starts both stages' threads; false when one cannot be had (then
  // neither runs).
  bool Start() {
    try {
      reader_ = std::jthread([this] { guard([this] { read(); }); });
      compactor_ = std::jthread([this] { guard([this] { compact(); }); });
    } catch (const std::system_error&) {
      stop();
      return false;
    }
    filling_ = rows_.Empty();
    return true;
  }

  // Take takes a copy of a row of the award walk; a failure of any stage
  // stops the walk with it (or throws what was thrown).
  Status Take(db::Cells row) {
    filling_->Append(row);
    if (!filling_->Full()) return {};
    rows_.Push(std::move(filling_));
    filling_ = rows_.Empty();
    if (!filling_) return failure_.Raise();
    return {};
  }

  // Finish hands over what is left and waits for both stages.
  Status Finish() {
    if (filling_ && filling_->size() > 0) rows_.Push(std::move(filling_));
    rows_.Close();
    if (reader_.joinable()) reader_.join();
    if (compactor_.joinable()) compactor_.join();
    return failure_.Raise();
  }

 private:
  // guard runs a stage, noting what it throws and stopping the others.
  template <class F>
  void guard(F&& stage) {
    try {
      stage();
    } catch (...) {
      failure_.Set(std::current_exception());
      stopAll();
    }
  }

  void read() {
    db::Row row;
    qso::QSO q;
    qso::ExtrasCache cache;
    std::optional<qso::Extras> lastExtras;
    std::string extrasText;
    std::unique_ptr<ColumnsBatch> out = columns_.Empty();
    while (out) {
      auto in = rows_.Next();
      if (!in) break;
      for (std::size_t i = 0; i < in->size() && out; ++i) {
        in->Read(i, row);
        if (auto s = qso::scanAwardQSO(row, q, &cache); !s) {
          failure_.Set(s.error());
          stopAll();
          return;
        }
        if (enrich_) enrich_(q);
        if (q.extras && q.extras != lastExtras) {
          extrasText = ExtrasText(q.extras);
          lastExtras = q.extras;
        }
        out->Append(q, extrasText);
        if (out->Full()) {
          columns_.Push(std::move(out));
          out = columns_.Empty();
        }
      }
      rows_.Done(std::move(in));
    }
    if (out && out->size() > 0) columns_.Push(std::move(out));
    columns_.Close();
  }

  void compact() {
    while (auto in = columns_.Next()) {
      for (std::size_t i = 0; i < in->size(); ++i) records_.Append(in->View(i));
      columns_.Done(std::move(in));
    }
  }

  void stopAll() {
    rows_.Stop();
    columns_.Stop();
  }

  void stop() {
    stopAll();
    if (reader_.joinable()) reader_.join();
    if (compactor_.joinable()) compactor_.join();
  }

  const std::function<void(qso::QSO&)>& enrich_;
  Records& records_;
  Failure failure_;
  // Enough batches in flight that a stage held up for a moment (another
  // process on its core) does not hold up the statement.
  Handoff<RowBatch> rows_{8};
  Handoff<ColumnsBatch> columns_{8};
  std::unique_ptr<RowBatch> filling_;
  std::jthread reader_;
  std::jthread compactor_;
};

}  // namespace

Status ReadLog(const qso::Repo& log, const std::function<void(qso::QSO&)>& enrich, Records& records,
               const qso::AwardColumns& columns) {
  Pipeline pipeline(enrich, records);
  if (!pipeline.Start()) {
    // No thread to be had: every contact read, enriched and compacted in turn.
    return log.IterateForAwards([&](qso::QSO& q) -> Status {
      if (enrich) enrich(q);
      records.Append(q);
      return {};
    }, std::nullopt, columns);
  }
  if (auto st = log.IterateAwardRows([&](db::Cells row) { return pipeline.Take(row); }, std::nullopt, columns); !st) {
    return st;
  }
  return pipeline.Finish();
}

}  // namespace karvex::awardstats
