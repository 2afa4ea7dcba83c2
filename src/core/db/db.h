// The program's one database layer: a handle (`DB`) shared by all threads
// over a small pool of connections, with transactions and prepared
// statements, in front of two drivers: SQLite (settings database, logbook
// files) and MySQL/MariaDB (a shared logbook). Statements use "?" placeholders,
// which both engines accept; every outside value is bound, never pasted into SQL.
//
// Thread rules: a DB may be used from any thread. A Tx, and the Rows and
// Stmt it hands out, belong to the thread that began it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace karvex::db {

// Value is one SQL value: NULL, a 64-bit integer, a double or text (blobs
// travel as text too).
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;
using Args = std::vector<Value>;

inline Value Null() { return std::monostate{}; }
// Optional values bind as NULL when empty.
template <class T>
Value Opt(const std::optional<T>& v) {
  if (!v) return std::monostate{};
  if constexpr (std::is_integral_v<T>) {
    return static_cast<std::int64_t>(*v);
  } else {
    return Value(*v);
  }
}

// Row is one result row. Column accessors convert as SQLite does: a NULL
// reads as 0, 0.0 or the empty text.
class Row {
 public:
  Row() = default;
  Row(std::vector<Value> values, std::shared_ptr<const std::vector<std::string>> names)
      : values_(std::move(values)), names_(std::move(names)) {}

  std::size_t size() const { return values_.size(); }
  const Value& at(std::size_t i) const { return values_.at(i); }
  bool IsNull(std::size_t i) const { return std::holds_alternative<std::monostate>(values_.at(i)); }
  std::int64_t Int(std::size_t i) const;
  double Real(std::size_t i) const;
  std::string Text(std::size_t i) const;
  std::optional<std::int64_t> OptInt(std::size_t i) const;
  std::optional<double> OptReal(std::size_t i) const;
  std::optional<std::string> OptText(std::size_t i) const;
  // Column names of the result, in order.
  const std::vector<std::string>& Names() const;
  // Values is the row's storage for drivers: a walk refills one row in place
  // for every result row, so text values keep their buffers from row to row.
  std::vector<Value>& Values() { return values_; }

 private:
  std::vector<Value> values_;
  std::shared_ptr<const std::vector<std::string>> names_;
};

// Cell is one column of the current row as the driver holds it, for a walk
// that keeps its own copy of what it needs: a text (or blob) points into the
// driver's buffer and is valid only while the callback runs.
using Cell = std::variant<std::monostate, std::int64_t, double, std::string_view>;
using Cells = std::span<const Cell>;
using CellVisitor = std::function<Status(Cells)>;

struct ExecResult {
  std::int64_t rows_affected = 0;
  std::int64_t last_insert_id = 0;
};

// ---- Driver interface: what each engine implements. -------------------------

class Stmt {
 public:
  virtual ~Stmt() = default;
  // Run with arguments; rows, when the statement gives any, go to each in
  // turn (stopping at its first error, which is returned).
  virtual Result<ExecResult> Run(std::span<const Value> args, const std::function<Status(const Row&)>& each) = 0;
  // RunCells is Run with the rows' cells where the driver holds them, so a
  // walk over a whole table copies each text once, into its own records. A
  // driver without its own form hands over the cells of Run's rows.
  virtual Result<ExecResult> RunCells(std::span<const Value> args, const CellVisitor& each);
  // Writes tells whether running the statement may change the database. A
  // driver that cannot tell answers true.
  virtual bool Writes() const { return true; }
};

class Conn {
 public:
  virtual ~Conn() = default;
  virtual Result<std::unique_ptr<Stmt>> Prepare(std::string_view sql) = 0;
  // ExecScript runs a text of several statements separated by semicolons.
  virtual Status ExecScript(std::string_view sql) = 0;
  virtual Status Ping() = 0;
  // Transaction control. SQLite begins IMMEDIATE so that a transaction that
  // reads before it writes waits for the write lock up front (with the busy
  // time-out) instead of failing at its first write; MySQL overrides these.
  virtual Status Begin() { return ExecScript("BEGIN"); }
  virtual Status Commit() { return ExecScript("COMMIT"); }
  virtual Status Rollback() { return ExecScript("ROLLBACK"); }
  // Healthy is false once the connection has seen an error that makes it
  // unusable (a lost link); the pool then drops it instead of reusing it.
  virtual bool Healthy() const { return true; }
  // StillOpen tells, without a round trip, whether an idle connection can
  // still carry a statement: false when the peer dropped it meanwhile. The
  // pool asks before handing out an idle connection.
  virtual bool StillOpen() { return true; }
  // TakeChanged tells whether rows were changed on this connection since the
  // previous call (the first call: since it was opened). A driver that cannot
  // tell answers true.
  virtual bool TakeChanged() { return true; }
  // OthersCommitted tells whether another connection committed a change to
  // the database since the previous call (the first call: true, as nothing
  // is known of the time before). A driver that cannot tell answers false.
  virtual bool OthersCommitted() { return false; }
  // CacheBytes is the heap memory the connection holds for cached pages, as
  // its driver reports it (0 for a driver that keeps none).
  virtual std::int64_t CacheBytes() { return 0; }

  // The pool's renewal count when the connection was made (see DB::RenewConnections).
  std::uint64_t renewal = 0;
};

using Connector = std::function<Result<std::unique_ptr<Conn>>()>;

// ---- The handle. ------------------------------------------------------------

class Tx;

// WriterGate lets one writer at a time into a database file. SQLite allows
// one writer per file anyway; a second connection that tries to write waits
// in SQLite's busy handler, which sleeps in steps of up to 100 ms, so writers
// of one process that collided there lost tens of milliseconds each. Queued
// at the gate instead they follow each other at once, in the order they
// came: the gate is handed to the longest waiting writer, so a writer that
// writes again at once cannot overtake those already waiting. The thread
// that holds the gate passes it again freely (a statement run beside its own
// open transaction meets SQLite's busy time-out as before). A writer that
// cannot get in within the wait gives up with SQLite's own "database is
// locked".
class WriterGate {
 public:
  class Pass {
   public:
    Pass() = default;
    explicit Pass(WriterGate* gate) : gate_(gate) {}
    Pass(Pass&& o) noexcept : gate_(std::exchange(o.gate_, nullptr)) {}
    Pass& operator=(Pass&& o) noexcept {
      if (this != &o) {
        Release();
        gate_ = std::exchange(o.gate_, nullptr);
      }
      return *this;
    }
    ~Pass() { Release(); }
    void Release();

   private:
    WriterGate* gate_ = nullptr;  // null: nothing to give back
  };

  // Enter waits for the gate; an empty pass when the calling thread holds it
  // already. Error: "database is locked" after `wait`.
  Result<Pass> Enter(std::chrono::milliseconds wait);

 private:
  struct Waiter {
    std::condition_variable granted_cv;
    bool granted = false;
  };
  void leave();

  std::mutex mu_;
  bool held_ = false;
  std::deque<Waiter*> waiting_;  // oldest first
  std::atomic<std::thread::id> holder_{};
};

// PoolClock is the time of a pool's idle release: when a connection was
// given back, and the reaper's wait for the next one to reach the time-out.
// A test clock steps over the time-out at once.
class PoolClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~PoolClock() = default;
  virtual TimePoint Now() = 0;
  // SleepUntil waits until `until` or until a stop is requested; true when
  // the time came.
  virtual bool SleepUntil(TimePoint until, std::stop_token stop) = 0;
};

// SteadyPoolClock is the real time.
std::shared_ptr<PoolClock> SteadyPoolClock();

struct PoolLimits {
  int max_open = 0;   // 0: no limit
  int max_idle = 2;
  // An idle connection older than this is closed (0: kept until used), and
  // the heap's free memory is then handed back to the system. A shared
  // server counts every connection a client holds open, so a pool of a
  // logbook on a server gives back what it no longer uses; a SQLite
  // connection gives back its page cache.
  std::chrono::milliseconds idle_timeout{0};
};

// Companion is work a driver runs beside a handle's pool for as long as the
// handle is open (SQLite's checkpoints of the write-ahead log). Close stops
// it once the pool's connections are closed.
class Companion {
 public:
  virtual ~Companion() = default;
  // Stop ends the work and waits for it; a second call does nothing.
  virtual void Stop() = 0;
};

class DB : public std::enable_shared_from_this<DB> {
 public:
  // Made by a driver's Open; `backend` is "sqlite" or "mysql". The idle
  // release runs on `clock` (null: the steady clock).
  DB(std::string backend, Connector connector, PoolLimits limits, std::shared_ptr<PoolClock> clock = nullptr);
  ~DB();
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  const std::string& Backend() const { return backend_; }
  // Path of a SQLite file ("" for MySQL and for in-memory databases).
  const std::string& Path() const { return path_; }
  void SetPath(std::string p) { path_ = std::move(p); }
  // The driver's companion, set once by the driver's Open before any use.
  void SetCompanion(std::shared_ptr<Companion> c) { companion_ = std::move(c); }
  Companion* GetCompanion() const { return companion_.get(); }

  Result<ExecResult> Exec(std::string_view sql, const Args& args = {});
  // Query streams the rows to `each`; nothing is held beyond the current row.
  Status Query(std::string_view sql, const Args& args, const std::function<Status(const Row&)>& each);
  // QueryCells is Query with each row's cells valid only for the callback
  // (see Cell).
  Status QueryCells(std::string_view sql, const Args& args, const CellVisitor& each);
  // QueryRow gives the first row, or an error of kind NoRows with the text
  // "sql: no rows in result set".
  Result<Row> QueryRow(std::string_view sql, const Args& args = {});
  // WriterQueryRow is QueryRow in the writers' turn, on their connection: for
  // a statement that must not meet a write of this process (a checkpoint
  // that empties the write-ahead log).
  Result<Row> WriterQueryRow(std::string_view sql, const Args& args = {});
  Status ExecScript(std::string_view sql);
  Status Ping();

  // Begin starts a transaction on a connection of its own.
  Result<std::unique_ptr<Tx>> Begin();
  // InTx runs fn in a transaction: committed when fn succeeds, rolled back
  // when it fails (fn's error is returned unchanged).
  Status InTx(const std::function<Status(Tx&)>& fn);

  // WithConn runs fn on one connection held for its whole duration, for
  // series of statements that depend on a connection-level setting.
  Status WithConn(const std::function<Status(Conn&)>& fn);

  void SetLimits(PoolLimits limits);

  // SerialiseWrites makes the writes of this handle (Exec of a statement that
  // writes, ExecScript, every transaction) take turns on a WriterGate and run
  // on one connection kept for them; reads stay concurrent on the pool. Set
  // by the SQLite driver, whose file has one writer at a time; `wait` is how
  // long a writer waits for its turn.
  //
  // Since every write of the handle runs on that one connection, a commit
  // that it sees made by another connection is another process's (or
  // another handle's) write: the handle then moves its generation on too
  // (see Generation), before and after each of its own writes and whenever
  // NoticeOtherWriters is asked.
  void SerialiseWrites(std::chrono::milliseconds wait);

  // RenewConnections makes the pool close its connections as they come back
  // and open new ones: a connection reads the planner's statistics once,
  // when it first reads the schema, so only new ones see statistics gathered
  // since (ANALYZE on one connection leaves the others as they were).
  void RenewConnections();

  // NoticeOtherWriters moves the generation on when a write made outside
  // this handle was committed since the last look. It does not wait: while
  // a write of this handle runs, that write looks when it ends. Nothing for
  // a handle whose writes are not serialised.
  void NoticeOtherWriters();

  // Generation grows each time a connection that changed rows comes back to
  // the pool, which is after the change was committed (or rolled back), and,
  // with serialised writes, when a change made outside the handle is noticed.
  // A result computed from this handle's data and kept under the generation
  // read before computing it stays current while the generation stays.
  std::uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }

  // CacheHeld is what the pool's connections that are not in use hold for
  // cached pages (Conn::CacheBytes): the idle readers' together, and the
  // writers' connection's when writes are serialised.
  struct CacheHeld {
    int idle_readers = 0;
    std::int64_t readers = 0;
    std::int64_t writer = 0;
  };
  CacheHeld CachedPages();

  // Close drops idle connections and refuses new work ("sql: database is closed").
  void Close();
  bool Closed() const { return closed_.load(); }

  // Pool plumbing used by Tx; not for callers. Acquire waits while
  // max_open connections are out. An idle connection that the peer dropped
  // is closed instead of handed out; `reused` (when given) tells whether the
  // connection given had been idle in the pool.
  Result<std::unique_ptr<Conn>> Acquire(bool* reused = nullptr);
  void Release(std::unique_ptr<Conn> conn);

 private:
  std::string backend_;
  std::string path_;
  Connector connector_;
  struct IdleConn {
    std::unique_ptr<Conn> conn;
    PoolClock::TimePoint since;
  };
  // Closes the connections idle longer than the time-out; runs on reaper_.
  void reapIdle(std::stop_token stop);
  void stopReaper();

  // Enters the writer gate when writes are serialised (else an empty pass).
  Result<WriterGate::Pass> enterWriter();
  // acquireForWrite gives the writer connection when writes are serialised
  // (the caller holds the gate), else a pooled one; Release takes either back.
  Result<std::unique_ptr<Conn>> acquireForWrite();
  void noticeOthers(Conn& conn);
  // readWithRetry runs a read on a pooled connection; when that connection
  // had been idle and the link turns out lost before `fresh()` says anything
  // reached the caller, it runs once more on another connection.
  template <class R>
  R readWithRetry(const std::function<R(Conn&)>& run, const std::function<bool()>& fresh);

  // Writes of single statements that come in while another is being written
  // are written together, in one transaction (see Exec).
  struct WriteJob {
    std::string_view sql;
    const Args* args;
    std::optional<Result<ExecResult>> result;
    bool done = false;
  };
  Result<ExecResult> execCombined(std::string_view sql, const Args& args);
  void writeBatch(std::vector<WriteJob*>& batch);
  std::mutex jobs_mu_;
  std::condition_variable jobs_cv_;
  std::vector<WriteJob*> jobs_;  // waiting to be written, oldest first
  bool leading_ = false;         // a writer is writing a batch

  std::unique_ptr<Conn> writer_conn_;  // the writers' connection while not in use
  std::atomic<Conn*> writer_lent_{nullptr};  // the writers' connection, while in use
  WriterGate writer_;
  bool serialise_writes_ = false;
  std::chrono::milliseconds writer_wait_{0};
  std::mutex mu_;
  std::condition_variable freed_;
  std::condition_variable_any reap_wake_;
  std::vector<IdleConn> idle_;
  PoolLimits limits_;
  std::shared_ptr<PoolClock> clock_;
  int open_ = 0;
  std::atomic<bool> closed_{false};
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<std::uint64_t> renewal_{0};
  std::shared_ptr<Companion> companion_;
  // Started by SetLimits when an idle time-out is set; declared last so that
  // it is stopped before the members it uses go.
  std::jthread reaper_;
};

// Tx is one transaction on one connection. Destroying a Tx that was neither
// committed nor rolled back rolls it back.
class Tx {
 public:
  Tx(std::shared_ptr<DB> db, std::unique_ptr<Conn> conn, WriterGate::Pass pass = {});
  ~Tx();
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;

  Result<ExecResult> Exec(std::string_view sql, const Args& args = {});
  Status Query(std::string_view sql, const Args& args, const std::function<Status(const Row&)>& each);
  Result<Row> QueryRow(std::string_view sql, const Args& args = {});
  // Prepare gives a statement reusable within this transaction (batch inserts).
  Result<std::unique_ptr<Stmt>> Prepare(std::string_view sql);
  Conn& Connection() { return *conn_; }

  Status Commit();
  Status Rollback();

 private:
  std::shared_ptr<DB> db_;
  std::unique_ptr<Conn> conn_;
  WriterGate::Pass pass_;  // held until the transaction ends
  bool done_ = false;
};

// ---- Process-wide pieces. ---------------------------------------------------

// Dialect names the backend of the logbook in use: "sqlite" (initially) or
// "mysql". Written only when a logbook becomes the active one.
std::string Dialect();
void SetDialect(std::string_view dialect);

// NowISO: the current UTC time as 2024-05-01T13:07:09.250Z (milliseconds cut,
// not rounded), the same form as the SQLite column defaults.
std::string NowISO();
// FormatISO writes any instant in NowISO's form.
std::string FormatISO(std::chrono::system_clock::time_point t);

// Logf is this package's log function; start-up points it at the application
// log. While unset the package logs nothing.
using LogFunc = std::function<void(const std::string& line)>;
void SetLogf(LogFunc f);
void Logf(const std::string& line);

// IsConnLost tells whether an error means the logbook's connection is gone;
// never for an error that the MySQL server itself sent.
bool IsConnLost(const Error& e);

// ---- SQLite. ------------------------------------------------------------------

// SQLiteURI is the URI file name under which SQLite opens exactly the file at
// `path`: every byte outside letters, digits and "/.-_~" is percent-encoded.
std::string SQLiteURI(std::string_view path);

// SQLiteOptions: connection settings that only some files need.
struct SQLiteOptions {
  // Content that is deleted or overwritten is zeroed in the file instead of
  // lingering in free space (PRAGMA secure_delete), for a file that holds
  // credentials. Old page images stay in the write-ahead log until a
  // checkpoint (CheckpointTruncate).
  bool secure_delete = false;
  // A reader connection left unused this long is closed, and the memory it
  // held (its page cache above all, up to 32 MiB each) is handed back to the
  // system: an idle program does not keep what browsing a large log read.
  // The writers' connection stays. 0: readers are kept until used.
  std::chrono::milliseconds idle_release{10'000};
  // The time of that release (null: the steady clock).
  std::shared_ptr<PoolClock> clock;
};

// OpenSQLite opens (creating when missing, readable by its owner only) the
// SQLite file at `path` without migrating it. Every connection of the pool
// runs in WAL mode with foreign keys on, synchronous NORMAL and a 5000 ms busy
// time-out, with a page cache of up to 32 MiB (no memory mapping); the
// handle's writes take turns (SerialiseWrites). The write-ahead log is
// checkpointed by a thread of the handle on a connection of its own, off the
// writers' path: woken when the log passes 1,000 pages, it copies what no
// reader still needs into the database file. Only a log that outgrows it
// (ten times that size, a reader holding an old snapshot or a disk slower
// than the writers) is checkpointed by the writer itself, as SQLite does by
// default, so that the log stays bounded. Any path opens exactly the file of that name ("?", "#", "%" and
// quotes included). Errors: "open sqlite: <cause>", "ping sqlite: <cause>".
Result<std::shared_ptr<DB>> OpenSQLite(const std::string& path, const SQLiteOptions& options = {});

// OpenSQLiteTemp opens a private scratch database (for tests and passing
// work): a file in a fresh temporary folder, with the same settings as
// OpenSQLite, removed with its folder when the handle is destroyed. Path() is "".
Result<std::shared_ptr<DB>> OpenSQLiteTemp();

// OpenSQLiteMemory opens the in-memory database "file:<name>?mode=memory&
// cache=shared", which every connection of the handle shares, as it stands:
// none of the connection settings above (foreign keys stay off). It lives
// until the handle is destroyed. `name` is the program's own, never outside
// input. Serves as the scratch schema from which a MySQL baseline is derived.
Result<std::shared_ptr<DB>> OpenSQLiteMemory(std::string_view name);

// Open opens the SQLite file at `path` and brings its schema up to date with
// the built-in migrations (core/db/migrate.h). On any failure the handle is closed
// and the error returned.
Result<std::shared_ptr<DB>> Open(const std::string& path, const SQLiteOptions& options = {});

// CheckpointTruncate copies every change of the write-ahead log into the
// database file and empties the log file, so that no older page image stays
// in it. Waits for a checkpoint of the handle's thread under way, and (the
// busy time-out) for readers of an older snapshot; fails
// with "checkpoint: database busy" when one still holds it.
Status CheckpointTruncate(DB& db);

// WalCheckpoints counts the checkpoints run on a SQLite handle's
// write-ahead log since it opened: by its checkpoint thread, and by the
// writer itself past the larger size. Zero for other handles.
struct WalCheckpointCounts {
  std::uint64_t background = 0;
  std::uint64_t by_writer = 0;
};
WalCheckpointCounts WalCheckpoints(const DB& db);

// VacuumInto writes a compact, consistent copy of a SQLite database to
// `dest`, which must not exist yet; the copy is readable by its owner only
// (the settings database holds credentials) and nothing is left behind when it
// fails. The path is bound as a parameter, never pasted into the SQL.
Status VacuumInto(DB& db, const std::string& dest);

}  // namespace karvex::db
