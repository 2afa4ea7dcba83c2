#include "core/db/db.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <shared_mutex>

#include <fmt/format.h>

#include "base/text.h"
#include "platform/memory/memory.h"

namespace karvex::db {

namespace {

const char kClosed[] = "sql: database is closed";
const char kNoRows[] = "sql: no rows in result set";
const char kTxDone[] = "sql: transaction has already been committed or rolled back";
const char kConnDone[] = "sql: connection is already closed";

// Leading numeric prefix of a text, as SQLite reads "12abc" as 12.
std::int64_t textToInt(const std::string& s) {
  const char* p = s.c_str();
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(p, &end, 10);
  if (end != p && (*end == '.' || *end == 'e' || *end == 'E')) {
    return static_cast<std::int64_t>(std::strtod(p, nullptr));
  }
  return end == p ? 0 : static_cast<std::int64_t>(v);
}

double textToReal(const std::string& s) {
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  return end == s.c_str() ? 0.0 : v;
}

}  // namespace

// ---- Row ----------------------------------------------------------------------

std::int64_t Row::Int(std::size_t i) const {
  const Value& v = values_.at(i);
  if (auto p = std::get_if<std::int64_t>(&v)) return *p;
  if (auto p = std::get_if<double>(&v)) return static_cast<std::int64_t>(*p);
  if (auto p = std::get_if<std::string>(&v)) return textToInt(*p);
  return 0;
}

double Row::Real(std::size_t i) const {
  const Value& v = values_.at(i);
  if (auto p = std::get_if<double>(&v)) return *p;
  if (auto p = std::get_if<std::int64_t>(&v)) return static_cast<double>(*p);
  if (auto p = std::get_if<std::string>(&v)) return textToReal(*p);
  return 0.0;
}

std::string Row::Text(std::size_t i) const {
  const Value& v = values_.at(i);
  if (auto p = std::get_if<std::string>(&v)) return *p;
  if (auto p = std::get_if<std::int64_t>(&v)) return std::to_string(*p);
  if (auto p = std::get_if<double>(&v)) return fmt::format("{}", *p);
  return {};
}

std::optional<std::int64_t> Row::OptInt(std::size_t i) const {
  if (IsNull(i)) return std::nullopt;
  return Int(i);
}

std::optional<double> Row::OptReal(std::size_t i) const {
  if (IsNull(i)) return std::nullopt;
  return Real(i);
}

std::optional<std::string> Row::OptText(std::size_t i) const {
  if (IsNull(i)) return std::nullopt;
  return Text(i);
}

const std::vector<std::string>& Row::Names() const {
  static const std::vector<std::string> kNone;
  return names_ ? *names_ : kNone;
}

// ---- Running one statement on one connection ------------------------------------

namespace {

Result<ExecResult> execOn(Conn& conn, std::string_view sql, const Args& args) {
  auto stmt = conn.Prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  return (*stmt)->Run(args, [](const Row&) -> Status { return {}; });
}

// startsWithWord: whether `sql`, after leading blanks, begins with `word`
// (letters in any case).
bool startsWithWord(std::string_view sql, std::string_view word) {
  return StartsWithNoCaseASCII(TrimSpace(sql), word);
}

// SQLite's result code for a locked database, which a writer that waited in
// vain reports as SQLite itself would.
constexpr int kBusyCode = 5;

Status queryOn(Conn& conn, std::string_view sql, const Args& args, const std::function<Status(const Row&)>& each) {
  auto stmt = conn.Prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  auto r = (*stmt)->Run(args, each);
  if (!r) return std::unexpected(r.error());
  return {};
}

Status queryCellsOn(Conn& conn, std::string_view sql, const Args& args, const CellVisitor& each) {
  auto stmt = conn.Prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  auto r = (*stmt)->RunCells(args, each);
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<Row> queryRowOn(Conn& conn, std::string_view sql, const Args& args) {
  auto stmt = conn.Prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  std::optional<Row> first;
  // The walk is cut after the first row; the statement is reset by Run, so no
  // read stays open on the connection.
  auto r = (*stmt)->Run(args, [&](const Row& row) -> Status {
    first = row;
    return Fail("first row taken");
  });
  if (first) return std::move(*first);
  if (!r) return std::unexpected(r.error());
  return Fail(kNoRows, ErrorKind::NoRows);
}

}  // namespace

Result<ExecResult> Stmt::RunCells(std::span<const Value> args, const CellVisitor& each) {
  std::vector<Cell> cells;
  return Run(args, [&](const Row& row) -> Status {
    cells.resize(row.size());
    for (std::size_t i = 0; i < row.size(); ++i) {
      cells[i] = std::visit(
          [](const auto& v) -> Cell {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) {
              return std::string_view(v);
            } else {
              return v;
            }
          },
          row.at(i));
    }
    return each(cells);
  });
}

// ---- WriterGate -----------------------------------------------------------------

Result<WriterGate::Pass> WriterGate::Enter(std::chrono::milliseconds wait) {
  const auto me = std::this_thread::get_id();
  if (holder_.load(std::memory_order_acquire) == me) return Pass{};
  std::unique_lock lock(mu_);
  if (!held_ && waiting_.empty()) {
    held_ = true;
  } else {
    Waiter self;
    waiting_.push_back(&self);
    if (!self.granted_cv.wait_for(lock, wait, [&] { return self.granted; })) {
      waiting_.erase(std::find(waiting_.begin(), waiting_.end(), &self));
      return std::unexpected(Error{"database is locked", ErrorKind::Generic, kBusyCode});
    }
  }
  holder_.store(me, std::memory_order_release);
  return Pass{this};
}

// leave hands the gate straight to the longest waiting writer, if any.
void WriterGate::leave() {
  std::lock_guard lock(mu_);
  holder_.store(std::thread::id{}, std::memory_order_release);
  if (waiting_.empty()) {
    held_ = false;
    return;
  }
  Waiter* next = waiting_.front();
  waiting_.pop_front();
  next->granted = true;
  next->granted_cv.notify_one();
}

void WriterGate::Pass::Release() {
  if (gate_ == nullptr) return;
  std::exchange(gate_, nullptr)->leave();
}

// ---- DB -------------------------------------------------------------------------

namespace {

class SteadyClock final : public PoolClock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  bool SleepUntil(TimePoint until, std::stop_token stop) override {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait_until(lock, stop, until, [] { return false; });
    return !stop.stop_requested();
  }
};

}  // namespace

std::shared_ptr<PoolClock> SteadyPoolClock() {
  static const auto clock = std::make_shared<SteadyClock>();
  return clock;
}

DB::DB(std::string backend, Connector connector, PoolLimits limits, std::shared_ptr<PoolClock> clock)
    : backend_(std::move(backend)),
      connector_(std::move(connector)),
      clock_(clock ? std::move(clock) : SteadyPoolClock()) {
  SetLimits(limits);
}

DB::~DB() { Close(); }

Result<std::unique_ptr<Conn>> DB::Acquire(bool* reused) {
  if (reused != nullptr) *reused = false;
  std::unique_lock lock(mu_);
  for (;;) {
    if (closed_.load()) return Fail(kClosed);
    if (!idle_.empty()) {
      auto conn = std::move(idle_.back().conn);
      idle_.pop_back();
      if (!conn->StillOpen()) {
        // Dropped by the peer while idle: nothing was sent on it, so the
        // work goes to another connection, a write as safely as a read.
        --open_;
        lock.unlock();
        conn.reset();
        lock.lock();
        continue;
      }
      if (reused != nullptr) *reused = true;
      return conn;
    }
    if (limits_.max_open <= 0 || open_ < limits_.max_open) break;
    freed_.wait(lock);
  }
  ++open_;
  lock.unlock();
  const std::uint64_t renewal = renewal_.load(std::memory_order_acquire);
  // Connecting happens outside the lock: a MySQL connect can take seconds.
  auto conn = connector_();
  if (!conn) {
    std::lock_guard relock(mu_);
    --open_;
    freed_.notify_one();
    return std::unexpected(conn.error());
  }
  (*conn)->renewal = renewal;
  return std::move(*conn);
}

void DB::RenewConnections() {
  std::vector<IdleConn> drop;
  {
    std::lock_guard lock(mu_);
    renewal_.fetch_add(1, std::memory_order_acq_rel);
    open_ -= static_cast<int>(idle_.size());
    drop.swap(idle_);
  }
  freed_.notify_all();
}

void DB::noticeOthers(Conn& conn) {
  if (conn.OthersCommitted()) generation_.fetch_add(1, std::memory_order_acq_rel);
}

Result<std::unique_ptr<Conn>> DB::acquireForWrite() {
  if (!serialise_writes_) return Acquire();
  if (closed_.load()) return Fail(kClosed);
  std::unique_ptr<Conn> conn = std::move(writer_conn_);
  if (!conn) {
    auto made = connector_();
    if (!made) return std::unexpected(made.error());
    conn = std::move(*made);
  }
  writer_lent_.store(conn.get(), std::memory_order_release);
  // A change another process committed before this write moves the
  // generation on before this write's own step.
  noticeOthers(*conn);
  return conn;
}

void DB::NoticeOtherWriters() {
  if (!serialise_writes_) return;
  auto pass = writer_.Enter(std::chrono::milliseconds(0));
  if (!pass || closed_.load()) return;
  auto conn = acquireForWrite();
  if (!conn) return;
  Release(std::move(*conn));
}

void DB::Release(std::unique_ptr<Conn> conn) {
  if (!conn) return;
  // The work on the connection is over (a transaction's commit included), so
  // a reader that sees the new generation also sees the change.
  if (conn->TakeChanged()) generation_.fetch_add(1, std::memory_order_acq_rel);
  if (conn.get() == writer_lent_.load(std::memory_order_acquire)) {
    // The writers' connection, given back under the gate: it looks once more
    // for others' commits (one that slipped in beside an autocommit write).
    writer_lent_.store(nullptr, std::memory_order_release);
    noticeOthers(*conn);
    if (!closed_.load() && conn->Healthy()) writer_conn_ = std::move(conn);
    return;
  }
  std::unique_ptr<Conn> drop;  // destroyed outside the lock
  {
    std::lock_guard lock(mu_);
    if (closed_.load() || !conn->Healthy() || static_cast<int>(idle_.size()) >= limits_.max_idle ||
        conn->renewal != renewal_.load(std::memory_order_acquire)) {
      drop = std::move(conn);
      --open_;
    } else {
      idle_.push_back({std::move(conn), clock_->Now()});
    }
  }
  freed_.notify_one();
}

void DB::SetLimits(PoolLimits limits) {
  std::vector<IdleConn> drop;
  {
    std::lock_guard lock(mu_);
    limits_ = limits;
    while (static_cast<int>(idle_.size()) > limits_.max_idle) {
      // The least recently used go first: idle_ is kept oldest first.
      drop.push_back(std::move(idle_.front()));
      idle_.erase(idle_.begin());
      --open_;
    }
    if (limits_.idle_timeout.count() > 0 && !closed_.load() && !reaper_.joinable()) {
      reaper_ = std::jthread([this](std::stop_token stop) { reapIdle(stop); });
    }
  }
  freed_.notify_all();
  reap_wake_.notify_all();
}

void DB::reapIdle(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    auto timeout = limits_.idle_timeout;
    if (timeout.count() <= 0) {
      reap_wake_.wait(lock, stop, [&] { return limits_.idle_timeout.count() > 0; });
      continue;
    }
    // Connections go back to the end of idle_, so the oldest idle one is at
    // the front; wake when it would reach the time-out.
    auto now = clock_->Now();
    std::vector<IdleConn> drop;
    while (!idle_.empty() && now - idle_.front().since >= timeout) {
      drop.push_back(std::move(idle_.front()));
      idle_.erase(idle_.begin());
      --open_;
    }
    auto next = idle_.empty() ? now + timeout : idle_.front().since + timeout;
    lock.unlock();
    if (!drop.empty()) {
      drop.clear();  // closing a MySQL connection talks to the server: not under the lock
      // What the closed connections held, and what the reads before freed,
      // goes back to the system now that the pool has been idle.
      memory::ReturnFreedMemory();
      freed_.notify_all();
    }
    // A connection given back meanwhile is not due before `next`.
    clock_->SleepUntil(next, stop);
    lock.lock();
  }
}

DB::CacheHeld DB::CachedPages() {
  CacheHeld held;
  {
    std::lock_guard lock(mu_);
    for (auto& idle : idle_) {
      ++held.idle_readers;
      held.readers += idle.conn->CacheBytes();
    }
  }
  if (serialise_writes_) {
    // The writers' connection is only looked at in the writers' turn.
    if (auto pass = writer_.Enter(writer_wait_); pass && writer_conn_) held.writer = writer_conn_->CacheBytes();
  }
  return held;
}

void DB::stopReaper() {
  if (!reaper_.joinable() || reaper_.get_id() == std::this_thread::get_id()) return;
  reaper_.request_stop();
  reaper_.join();
}

void DB::Close() {
  std::vector<IdleConn> drop;
  {
    std::lock_guard lock(mu_);
    closed_.store(true);
    open_ -= static_cast<int>(idle_.size());
    drop.swap(idle_);
  }
  if (serialise_writes_) {
    // Waits for a write under way; the connection is not the pool's.
    if (auto pass = writer_.Enter(writer_wait_); pass) writer_conn_.reset();
  }
  freed_.notify_all();
  stopReaper();
  if (companion_) companion_->Stop();
}

void DB::SerialiseWrites(std::chrono::milliseconds wait) {
  serialise_writes_ = true;
  writer_wait_ = wait;
}

Result<WriterGate::Pass> DB::enterWriter() {
  if (!serialise_writes_) return WriterGate::Pass{};
  return writer_.Enter(writer_wait_);
}

Result<ExecResult> DB::Exec(std::string_view sql, const Args& args) {
  // A writer takes its turn before it takes a connection, so that writers
  // waiting for their turn hold none of the pool's connections meanwhile.
  // A statement that only reads this database goes beside the writer: a
  // backup copy (VACUUM INTO, which writes another file) may take seconds.
  const bool reads = startsWithWord(sql, "SELECT") || startsWithWord(sql, "VACUUM INTO");
  if (reads) {
    return readWithRetry<Result<ExecResult>>([&](Conn& c) { return execOn(c, sql, args); }, [] { return true; });
  }
  // Single-row changes, the writes of clients logging at once, are combined.
  const bool combinable = serialise_writes_ && (startsWithWord(sql, "INSERT") || startsWithWord(sql, "UPDATE") ||
                                                startsWithWord(sql, "DELETE"));
  if (combinable) return execCombined(sql, args);
  auto pass = enterWriter();
  if (!pass) return std::unexpected(pass.error());
  auto conn = acquireForWrite();
  if (!conn) return std::unexpected(conn.error());
  auto r = execOn(**conn, sql, args);
  Release(std::move(*conn));
  return r;
}

// execCombined queues the statement; the first writer to find no batch
// being written writes every statement queued by then, its own among them,
// and the others wait for their result. A commit carries the cost of writing
// each changed page to the log file once: statements written together share
// it, so writers that come at once are not slower in total than one alone.
// The leader writes one batch and hands over, so no writer waits longer than
// the batch before its own.
Result<ExecResult> DB::execCombined(std::string_view sql, const Args& args) {
  WriteJob job{sql, &args, std::nullopt, false};
  std::vector<WriteJob*> batch;
  {
    std::unique_lock lock(jobs_mu_);
    jobs_.push_back(&job);
    jobs_cv_.wait(lock, [&] { return job.done || !leading_; });
    if (job.done) return std::move(*job.result);
    leading_ = true;
    batch.swap(jobs_);
  }
  writeBatch(batch);
  {
    std::lock_guard lock(jobs_mu_);
    for (WriteJob* j : batch) j->done = true;
    leading_ = false;
  }
  jobs_cv_.notify_all();
  return std::move(*job.result);
}

// writeBatch writes the statements in one transaction and gives each its own
// result. When one fails, the transaction is rolled back and each statement
// is written again alone, so that a failure is that statement's only.
void DB::writeBatch(std::vector<WriteJob*>& batch) {
  auto fail_all = [&](const Error& e) {
    for (WriteJob* j : batch) j->result = std::unexpected(e);
  };
  auto pass = enterWriter();
  if (!pass) return fail_all(pass.error());
  auto conn = acquireForWrite();
  if (!conn) return fail_all(conn.error());
  Conn& c = **conn;
  bool together = batch.size() > 1;
  if (together) {
    // A database locked by another program past the busy time-out would
    // lock each statement out alike: they all fail with that, at once.
    if (auto begun = c.Begin(); !begun) {
      fail_all(begun.error());
      Release(std::move(*conn));
      return;
    }
    for (WriteJob* j : batch) {
      j->result = execOn(c, j->sql, *j->args);
      if (!*j->result) {
        together = false;
        break;
      }
    }
    if (together) together = c.Commit().has_value();
    if (!together) (void)c.Rollback();
  }
  if (!together) {
    for (WriteJob* j : batch) j->result = execOn(c, j->sql, *j->args);
  } else {
    // One step of the generation per statement, as when written alone, so
    // that a writer that counts on its own single step sees the others.
    generation_.fetch_add(batch.size() - 1, std::memory_order_acq_rel);
  }
  Release(std::move(*conn));
}

// A read sent on a connection that had been idle may meet a link the
// server dropped in the instant since the pool looked at it. Running the
// read again changes nothing on the server, so it is retried once on another
// connection; a write never is, as it may have run before the link broke.
// Only a link that broke at once is retried: a server that froze fails the
// read after the read time-out, and a retry would double the caller's wait
// on a server that is no more likely to answer.
template <class R>
R DB::readWithRetry(const std::function<R(Conn&)>& run, const std::function<bool()>& fresh) {
  constexpr auto kBrokeAtOnce = std::chrono::seconds(1);
  bool reused = false;
  auto conn = Acquire(&reused);
  if (!conn) return std::unexpected(conn.error());
  const auto started = std::chrono::steady_clock::now();
  R r = run(**conn);
  const bool quick = std::chrono::steady_clock::now() - started < kBrokeAtOnce;
  Release(std::move(*conn));
  if (r || !reused || !quick || !IsConnLost(r.error()) || !fresh()) return r;
  auto again = Acquire();
  if (!again) return r;
  r = run(**again);
  Release(std::move(*again));
  return r;
}

Status DB::Query(std::string_view sql, const Args& args, const std::function<Status(const Row&)>& each) {
  // Rows already handed on cannot be taken back: a read that broke after
  // its first row is not run again.
  bool delivered = false;
  auto counting = [&](const Row& row) -> Status {
    delivered = true;
    return each(row);
  };
  return readWithRetry<Status>([&](Conn& c) { return queryOn(c, sql, args, counting); }, [&] { return !delivered; });
}

Status DB::QueryCells(std::string_view sql, const Args& args, const CellVisitor& each) {
  bool delivered = false;
  auto counting = [&](Cells row) -> Status {
    delivered = true;
    return each(row);
  };
  return readWithRetry<Status>([&](Conn& c) { return queryCellsOn(c, sql, args, counting); },
                               [&] { return !delivered; });
}

Result<Row> DB::QueryRow(std::string_view sql, const Args& args) {
  return readWithRetry<Result<Row>>([&](Conn& c) { return queryRowOn(c, sql, args); }, [] { return true; });
}

Result<Row> DB::WriterQueryRow(std::string_view sql, const Args& args) {
  auto pass = enterWriter();
  if (!pass) return std::unexpected(pass.error());
  auto conn = acquireForWrite();
  if (!conn) return std::unexpected(conn.error());
  auto r = queryRowOn(**conn, sql, args);
  Release(std::move(*conn));
  return r;
}

Status DB::ExecScript(std::string_view sql) {
  auto pass = enterWriter();
  if (!pass) return std::unexpected(pass.error());
  auto conn = acquireForWrite();
  if (!conn) return std::unexpected(conn.error());
  auto r = (*conn)->ExecScript(sql);
  Release(std::move(*conn));
  return r;
}

Status DB::Ping() {
  return readWithRetry<Status>([](Conn& c) { return c.Ping(); }, [] { return true; });
}

Result<std::unique_ptr<Tx>> DB::Begin() {
  // The turn is taken before the connection, so that writers waiting for it
  // hold no connection of the pool meanwhile.
  auto pass = enterWriter();
  if (!pass) return std::unexpected(pass.error());
  auto conn = acquireForWrite();
  if (!conn) return std::unexpected(conn.error());
  if (auto s = (*conn)->Begin(); !s) {
    Release(std::move(*conn));
    return std::unexpected(s.error());
  }
  return std::make_unique<Tx>(shared_from_this(), std::move(*conn), std::move(*pass));
}

Status DB::InTx(const std::function<Status(Tx&)>& fn) {
  auto tx = Begin();
  if (!tx) return std::unexpected(tx.error());
  if (auto s = fn(**tx); !s) {
    (void)(*tx)->Rollback();
    return s;
  }
  return (*tx)->Commit();
}

Status DB::WithConn(const std::function<Status(Conn&)>& fn) {
  auto conn = Acquire();
  if (!conn) return std::unexpected(conn.error());
  auto r = fn(**conn);
  Release(std::move(*conn));
  return r;
}

// ---- Tx -------------------------------------------------------------------------

Tx::Tx(std::shared_ptr<DB> db, std::unique_ptr<Conn> conn, WriterGate::Pass pass)
    : db_(std::move(db)), conn_(std::move(conn)), pass_(std::move(pass)) {}

Tx::~Tx() {
  if (!done_) (void)Rollback();
}

Result<ExecResult> Tx::Exec(std::string_view sql, const Args& args) {
  if (done_) return Fail(kTxDone);
  return execOn(*conn_, sql, args);
}

Status Tx::Query(std::string_view sql, const Args& args, const std::function<Status(const Row&)>& each) {
  if (done_) return Fail(kTxDone);
  return queryOn(*conn_, sql, args, each);
}

Result<Row> Tx::QueryRow(std::string_view sql, const Args& args) {
  if (done_) return Fail(kTxDone);
  return queryRowOn(*conn_, sql, args);
}

Result<std::unique_ptr<Stmt>> Tx::Prepare(std::string_view sql) {
  if (done_) return Fail(kTxDone);
  return conn_->Prepare(sql);
}

Status Tx::Commit() {
  if (done_) return Fail(kTxDone);
  done_ = true;
  auto s = conn_->Commit();
  // A COMMIT that failed (a busy database) leaves the transaction open on
  // the connection; close it before the connection goes back to the pool.
  if (!s) (void)conn_->Rollback();
  db_->Release(std::move(conn_));
  pass_.Release();
  return s;
}

Status Tx::Rollback() {
  if (done_) return Fail(kTxDone);
  done_ = true;
  auto s = conn_->Rollback();
  db_->Release(std::move(conn_));
  pass_.Release();
  return s;
}

// ---- Process-wide pieces ----------------------------------------------------------

namespace {

std::shared_mutex& dialectMu() {
  static std::shared_mutex mu;
  return mu;
}
std::string& dialectValue() {
  static std::string v = "sqlite";
  return v;
}

std::mutex& logMu() {
  static std::mutex mu;
  return mu;
}
LogFunc& logFunc() {
  static LogFunc f;
  return f;
}

}  // namespace

std::string Dialect() {
  std::shared_lock lock(dialectMu());
  return dialectValue();
}

void SetDialect(std::string_view dialect) {
  std::unique_lock lock(dialectMu());
  dialectValue() = std::string(dialect);
}

std::string FormatISO(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ms = floor<milliseconds>(t);
  auto secs = floor<seconds>(ms);
  std::time_t tt = system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, (ms - secs).count());
}

std::string NowISO() { return FormatISO(std::chrono::system_clock::now()); }

void SetLogf(LogFunc f) {
  std::lock_guard lock(logMu());
  logFunc() = std::move(f);
}

void Logf(const std::string& line) {
  LogFunc f;
  {
    std::lock_guard lock(logMu());
    f = logFunc();
  }
  if (f) f(line);
}

bool IsConnLost(const Error& e) {
  // The drivers mark a lost link by the client's own error numbers (refused,
  // reset, timed out, server gone); an error that the server sent is never
  // marked, whatever its text says.
  if (e.Is(ErrorKind::ConnLost)) return true;
  // Any other error carrying an engine's number is that engine's verdict.
  if (e.code != 0) return false;
  // This layer's own "the connection or transaction is gone" errors.
  if (e.text.find(kTxDone) != std::string::npos || e.text.find(kConnDone) != std::string::npos) return true;
  // Errors without a number come from the network layer of some other
  // component; their text is all there is to go by.
  static const char* const kFragments[] = {
      "invalid connection", "bad connection", "connection refused", "connection reset", "broken pipe",
      "no such host",       "i/o timeout",    "dial tcp",           "unexpected eof",   "driver: bad connection",
      "can't connect",      "network is unreachable", "host is unreachable",
  };
  std::string lower = ToLowerASCII(e.text);
  for (const char* f : kFragments) {
    if (lower.find(f) != std::string::npos) return true;
  }
  return false;
}

}  // namespace karvex::db
