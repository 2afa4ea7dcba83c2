// The SQLite driver: one sqlite3 handle per pooled connection, each set up
// with the connection settings every database of the program runs with.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>
#include <sqlite3.h>

#include "core/db/db.h"

namespace karvex::db {

namespace {

constexpr int kBusyTimeoutMs = 5000;
// Page cache of each connection, in KiB (a negative cache_size counts KiB).
// SQLite's default of 2 MB holds the indexes of a log of 100,000 contacts;
// one of a million has indexes of 10 to 60 MB, and a count or a page of the
// log view read them from the file again on every call. The cache fills only
// as pages are read, so a small database costs no more than before. Memory
// mapping stays off: an I/O error on a mapped file kills the process.
constexpr int kCacheKiB = 32 * 1024;

// Pages of the write-ahead log past which a checkpoint is due: SQLite's own
// automatic checkpoint size.
constexpr int kCheckpointPages = 1000;
// Past this size the writer checkpoints itself, as SQLite does by default:
// the checkpoint thread cannot finish (a reader holds an old snapshot) or
// falls behind writers faster than the disk, and the log must not grow on.
constexpr int kWriterCheckpointPages = 10 * kCheckpointPages;

Error sqliteError(sqlite3* h, int rc) {
  const char* msg = h != nullptr ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
  int code = h != nullptr ? sqlite3_extended_errcode(h) : rc;
  return Error{msg != nullptr ? msg : sqlite3_errstr(rc), ErrorKind::Generic, code};
}

// setText stores text in a value slot, reusing the slot's buffer when it
// already holds text (the previous row's value of the same column).
void setText(Value& slot, const char* p, std::size_t n) {
  if (auto* s = std::get_if<std::string>(&slot)) {
    s->assign(p, n);
  } else {
    slot.emplace<std::string>(p, n);
  }
}

// readColumn reads one column of the current row through its value object:
// one checked call per column instead of one per accessor, which counts on a
// row of a hundred columns. The connection is used by one thread at a time
// (SQLITE_OPEN_NOMUTEX and the pool), which is what reading the value
// object's content directly requires.
void readColumn(sqlite3_stmt* st, int i, Value& slot) {
  sqlite3_value* v = sqlite3_column_value(st, i);
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
      slot = static_cast<std::int64_t>(sqlite3_value_int64(v));
      return;
    case SQLITE_FLOAT:
      slot = sqlite3_value_double(v);
      return;
    case SQLITE_TEXT: {
      auto p = reinterpret_cast<const char*>(sqlite3_value_text(v));
      setText(slot, p, static_cast<std::size_t>(sqlite3_value_bytes(v)));
      return;
    }
    case SQLITE_BLOB: {
      auto p = static_cast<const char*>(sqlite3_value_blob(v));
      auto n = static_cast<std::size_t>(sqlite3_value_bytes(v));
      setText(slot, p != nullptr ? p : "", p != nullptr ? n : 0);
      return;
    }
    default:
      slot = std::monostate{};
  }
}

// cellOf gives one column of the current row where SQLite holds it, valid
// until the statement steps on.
Cell cellOf(sqlite3_stmt* st, int i) {
  sqlite3_value* v = sqlite3_column_value(st, i);
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: return static_cast<std::int64_t>(sqlite3_value_int64(v));
    case SQLITE_FLOAT: return sqlite3_value_double(v);
    case SQLITE_TEXT: {
      auto p = reinterpret_cast<const char*>(sqlite3_value_text(v));
      return std::string_view(p, static_cast<std::size_t>(sqlite3_value_bytes(v)));
    }
    case SQLITE_BLOB: {
      auto p = static_cast<const char*>(sqlite3_value_blob(v));
      if (p == nullptr) return std::string_view();
      return std::string_view(p, static_cast<std::size_t>(sqlite3_value_bytes(v)));
    }
    default: return std::monostate{};
  }
}

// bindValue binds one value to a parameter that is still NULL (see Run).
int bindValue(sqlite3_stmt* st, int i, const Value& v) {
  if (auto p = std::get_if<std::int64_t>(&v)) return sqlite3_bind_int64(st, i, *p);
  if (auto p = std::get_if<double>(&v)) return sqlite3_bind_double(st, i, *p);
  if (auto p = std::get_if<std::string>(&v)) {
    // The caller's values outlive the statement's use of them: Run binds,
    // steps and clears the bindings within one call, so SQLite need not copy.
    return sqlite3_bind_text64(st, i, p->data(), p->size(), SQLITE_STATIC, SQLITE_UTF8);
  }
  return SQLITE_OK;
}

// RunEnd resets a statement and clears its bindings on every way out of a
// run: resetting ends its read so that it holds no snapshot once the caller
// is done (also after a walk cut short), and the bindings point into the
// caller's values, which must not be reachable after the run.
struct RunEnd {
  sqlite3_stmt* st;
  ~RunEnd() {
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
  }
};

// StmtCache keeps a connection's prepared statements by their text for the
// next use: preparing the store's insert of 127 values, or its select of 129
// columns, costs more than running it once. Statements come back reset and
// without bindings (RunEnd); the connection finalizes what is kept before it
// closes.
class StmtCache {
 public:
  ~StmtCache() {
    for (auto& [sql, st] : kept_) sqlite3_finalize(st);
  }
  sqlite3_stmt* Take(const std::string& sql) {
    auto it = kept_.find(sql);
    if (it == kept_.end()) return nullptr;
    sqlite3_stmt* st = it->second;
    kept_.erase(it);
    return st;
  }
  void Give(std::string sql, sqlite3_stmt* st) {
    if (kept_.size() >= kMaxKept || kept_.contains(sql)) {
      sqlite3_finalize(st);
      return;
    }
    kept_.emplace(std::move(sql), st);
  }

 private:
  static constexpr std::size_t kMaxKept = 32;
  std::unordered_map<std::string, sqlite3_stmt*> kept_;
};

class SQLiteStmt : public Stmt {
 public:
  SQLiteStmt(sqlite3* h, sqlite3_stmt* st, std::string sql = {}, std::weak_ptr<StmtCache> cache = {})
      : h_(h), st_(st), sql_(std::move(sql)), cache_(std::move(cache)) {
    auto names = std::make_shared<std::vector<std::string>>();
    int n = sqlite3_column_count(st_);
    for (int i = 0; i < n; ++i) names->emplace_back(sqlite3_column_name(st_, i));
    names_ = std::move(names);
  }
  ~SQLiteStmt() override {
    if (auto cache = cache_.lock()) {
      cache->Give(std::move(sql_), st_);
    } else {
      sqlite3_finalize(st_);
    }
  }

  bool Writes() const override { return sqlite3_stmt_readonly(st_) == 0; }

  Result<ExecResult> Run(std::span<const Value> args, const std::function<Status(const Row&)>& each) override {
    RunEnd end{st_};
    if (auto s = bind(args); !s) return std::unexpected(s.error());
    return walk(each);
  }

  Result<ExecResult> RunCells(std::span<const Value> args, const CellVisitor& each) override {
    RunEnd end{st_};
    if (auto s = bind(args); !s) return std::unexpected(s.error());
    const auto cols = static_cast<std::size_t>(sqlite3_column_count(st_));
    std::vector<Cell> cells(cols);
    for (;;) {
      int rc = sqlite3_step(st_);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return std::unexpected(sqliteError(h_, rc));
      if (!each) continue;
      for (std::size_t i = 0; i < cols; ++i) cells[i] = cellOf(st_, static_cast<int>(i));
      if (auto s = each(cells); !s) return std::unexpected(s.error());
    }
    return finished();
  }

 private:
  Status bind(std::span<const Value> args) {
    // A new statement and one after a run are reset with every parameter
    // NULL, so NULL values need no binding (a batch insert binds over a
    // hundred values per row, many of them NULL).
    int want = sqlite3_bind_parameter_count(st_);
    if (static_cast<int>(args.size()) != want) {
      return Failf("sql: expected {} arguments, got {}", want, args.size());
    }
    for (int i = 0; i < want; ++i) {
      if (int rc = bindValue(st_, i + 1, args[static_cast<std::size_t>(i)]); rc != SQLITE_OK) {
        return std::unexpected(sqliteError(h_, rc));
      }
    }
    return {};
  }

  Result<ExecResult> walk(const std::function<Status(const Row&)>& each) {
    const int cols = sqlite3_column_count(st_);
    // One row, refilled for every result row: a walk over a whole log reads
    // each column into the buffer the same column used on the row before.
    Row row(std::vector<Value>(static_cast<std::size_t>(cols)), names_);
    std::vector<Value>& values = row.Values();
    for (;;) {
      int rc = sqlite3_step(st_);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return std::unexpected(sqliteError(h_, rc));
      if (!each) continue;
      for (int i = 0; i < cols; ++i) readColumn(st_, i, values[static_cast<std::size_t>(i)]);
      if (auto s = each(row); !s) return std::unexpected(s.error());
    }
    return finished();
  }

  ExecResult finished() {
    ExecResult r;
    if (!sqlite3_stmt_readonly(st_)) r.rows_affected = sqlite3_changes64(h_);
    r.last_insert_id = sqlite3_last_insert_rowid(h_);
    return r;
  }

  sqlite3* h_;
  sqlite3_stmt* st_;
  std::string sql_;
  std::weak_ptr<StmtCache> cache_;
  std::shared_ptr<const std::vector<std::string>> names_;
};

// True when `tail` holds nothing but white space and comments.
bool onlyComments(sqlite3* h, const char* tail) {
  while (*tail != '\0') {
    sqlite3_stmt* st = nullptr;
    const char* next = nullptr;
    if (sqlite3_prepare_v2(h, tail, -1, &st, &next) != SQLITE_OK) return false;
    if (st != nullptr) {
      sqlite3_finalize(st);
      return false;
    }
    if (next == tail) break;
    tail = next;
  }
  return true;
}

// WalCheckpointer runs the checkpoints of a file's write-ahead log on a
// thread and a connection of its own. A checkpoint syncs the log and the
// database file; run by SQLite's automatic checkpoint it stalled the writer
// whose commit passed the size, for tens of milliseconds on a busy disk,
// while every other writer queued behind it. Passive checkpoints here copy
// what no reader still needs and never wait for a reader or a writer.
class WalCheckpointer : public Companion {
 public:
  explicit WalCheckpointer(std::string uri) : uri_(std::move(uri)) {
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  ~WalCheckpointer() override { Stop(); }

  void Stop() override {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    thread_.join();
  }

  // Installs the commit hook on a connection that writes to the file; it
  // replaces SQLite's automatic checkpoint.
  void Watch(sqlite3* h) { sqlite3_wal_hook(h, &WalCheckpointer::onCommit, this); }

  WalCheckpointCounts Counts() const { return {background_.load(), by_writer_.load()}; }

  // HoldOff keeps the thread from checkpointing while the lock is held: a
  // checkpoint that meets another one fails as busy at once, whatever its
  // mode, without waiting for it.
  std::unique_lock<std::mutex> HoldOff() { return std::unique_lock(checkpointing_); }

 private:
  // Runs on the writer's thread after each commit, `pages` being the log's size.
  static int onCommit(void* arg, sqlite3* h, const char* schema, int pages) {
    auto* self = static_cast<WalCheckpointer*>(arg);
    if (pages >= kWriterCheckpointPages) {
      if (sqlite3_wal_checkpoint_v2(h, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) == SQLITE_OK) {
        ++self->by_writer_;
      }
    } else if (pages >= kCheckpointPages) {
      {
        std::lock_guard lock(self->mu_);
        self->due_ = true;
      }
      self->wake_.notify_one();
    }
    return SQLITE_OK;
  }

  void run(std::stop_token stop) {
    sqlite3* h = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(uri_.c_str(), &h, flags, nullptr) != SQLITE_OK) {
      // The writer's own checkpoints past the larger size still bound the log.
      Logf(fmt::format("sqlite: checkpoint connection: {}", h != nullptr ? sqlite3_errmsg(h) : "out of memory"));
      sqlite3_close_v2(h);
      return;
    }
    std::unique_lock lock(mu_);
    while (wake_.wait(lock, stop, [&] { return due_; })) {
      due_ = false;
      lock.unlock();
      // Commits that come in meanwhile set due_ again, for one more round.
      {
        std::lock_guard running(checkpointing_);
        if (sqlite3_wal_checkpoint_v2(h, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) == SQLITE_OK) {
          ++background_;
        }
      }
      lock.lock();
    }
    lock.unlock();
    sqlite3_close_v2(h);
  }

  std::string uri_;
  std::mutex mu_;
  std::condition_variable_any wake_;
  bool due_ = false;
  std::mutex checkpointing_;  // held by the thread while it checkpoints
  std::atomic<std::uint64_t> background_{0};
  std::atomic<std::uint64_t> by_writer_{0};
  std::jthread thread_;  // last: stopped before the members it uses go
};

class SQLiteConn : public Conn {
 public:
  explicit SQLiteConn(sqlite3* h, std::shared_ptr<WalCheckpointer> checkpointer = nullptr)
      : h_(h), cache_(std::make_shared<StmtCache>()), checkpointer_(std::move(checkpointer)) {}
  ~SQLiteConn() override {
    cache_.reset();  // its statements are finalized before the connection closes
    sqlite3_close_v2(h_);
  }

  Result<std::unique_ptr<Stmt>> Prepare(std::string_view sql) override {
    std::string text(sql);
    if (sqlite3_stmt* kept = cache_->Take(text)) {
      return std::unique_ptr<Stmt>(new SQLiteStmt(h_, kept, std::move(text), cache_));
    }
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(h_, text.c_str(), static_cast<int>(text.size() + 1), &st, &tail);
    if (rc != SQLITE_OK) return std::unexpected(sqliteError(h_, rc));
    if (st == nullptr) return Fail("sql: empty statement");
    if (tail != nullptr && !onlyComments(h_, tail)) {
      sqlite3_finalize(st);
      return Fail("sql: more than one statement (use ExecScript)");
    }
    return std::unique_ptr<Stmt>(new SQLiteStmt(h_, st, std::move(text), cache_));
  }

  Status ExecScript(std::string_view sql) override {
    std::string text(sql);
    char* err = nullptr;
    int rc = sqlite3_exec(h_, text.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
      Error e{err != nullptr ? err : sqlite3_errstr(rc), ErrorKind::Generic, sqlite3_extended_errcode(h_)};
      sqlite3_free(err);
      return std::unexpected(std::move(e));
    }
    return {};
  }

  Status Ping() override { return ExecScript("SELECT 1"); }

  bool TakeChanged() override {
    // Counts every row inserted, updated or deleted on the connection since
    // it opened, by statements of all kinds and their triggers.
    std::int64_t total = sqlite3_total_changes64(h_);
    bool changed = total != seen_changes_;
    seen_changes_ = total;
    return changed;
  }

  bool OthersCommitted() override {
    // data_version changes when another connection commits, never for this
    // connection's own commits. A value that cannot be read counts as a change.
    sqlite3_stmt* st = nullptr;
    std::optional<std::int64_t> version;
    if (sqlite3_prepare_v2(h_, "PRAGMA data_version", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      version = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
    bool changed = !version || !data_version_ || *version != *data_version_;
    data_version_ = version;
    return changed;
  }

  std::int64_t CacheBytes() override {
    int used = 0;
    int highest = 0;
    if (sqlite3_db_status(h_, SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0) != SQLITE_OK) return 0;
    return used;
  }

  Status Begin() override { return ExecScript("BEGIN IMMEDIATE"); }

  Status Rollback() override {
    // A statement error may already have ended the transaction (SQLite rolls
    // back by itself on some errors); rolling back nothing is no failure.
    if (sqlite3_get_autocommit(h_)) return {};
    return ExecScript("ROLLBACK");
  }

 private:
  sqlite3* h_;
  std::shared_ptr<StmtCache> cache_;
  std::shared_ptr<WalCheckpointer> checkpointer_;  // its commit hook points at it
  std::int64_t seen_changes_ = 0;
  std::optional<std::int64_t> data_version_;
};

// Sets up a fresh connection with the program's four connection settings.
Status configure(sqlite3* h, Conn& conn, bool wal, const SQLiteOptions& options = {}) {
  sqlite3_busy_timeout(h, kBusyTimeoutMs);
  sqlite3_extended_result_codes(h, 1);
  if (auto s = conn.ExecScript("PRAGMA foreign_keys = ON"); !s) return s;
  if (auto s = conn.ExecScript("PRAGMA synchronous = NORMAL"); !s) return s;
  if (options.secure_delete) {
    if (auto s = conn.ExecScript("PRAGMA secure_delete = ON"); !s) return s;
  }
  if (auto s = conn.ExecScript(fmt::format("PRAGMA cache_size = -{}", kCacheKiB)); !s) return s;
  if (!wal) return {};
  auto stmt = conn.Prepare("PRAGMA journal_mode = WAL");
  if (!stmt) return std::unexpected(stmt.error());
  std::string mode;
  auto r = (*stmt)->Run({}, [&](const Row& row) -> Status {
    mode = row.Text(0);
    return {};
  });
  if (!r) return std::unexpected(r.error());
  if (mode != "wal") return Failf("journal mode {} instead of wal", mode);
  return {};
}

Result<std::unique_ptr<Conn>> connect(const std::string& uri, const std::shared_ptr<WalCheckpointer>& checkpointer,
                                      const SQLiteOptions& options = {}) {
  sqlite3* h = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(uri.c_str(), &h, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error e = sqliteError(h, rc);
    sqlite3_close_v2(h);
    return std::unexpected(std::move(e));
  }
  auto conn = std::make_unique<SQLiteConn>(h, checkpointer);
  if (auto s = configure(h, *conn, true, options); !s) return std::unexpected(s.error());
  checkpointer->Watch(h);
  return std::unique_ptr<Conn>(std::move(conn));
}

// A new database file is made readable by its owner only: the settings
// database holds credentials, and SQLite gives its -wal and -shm files the
// mode of the database file.
Status createPrivateFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return {};
    return Fail(std::strerror(errno));
  }
  ::close(fd);
  return {};
}

// Makes the pool's first connection now, so that a file that cannot be opened
// fails here rather than at its first statement, then checks that it answers.
Result<std::shared_ptr<DB>> firstConnection(std::shared_ptr<DB> db) {
  auto first = db->Acquire();
  if (!first) {
    db->Close();
    return FailWrap("open sqlite", first.error());
  }
  db->Release(std::move(*first));
  if (auto s = db->Ping(); !s) {
    db->Close();
    return FailWrap("ping sqlite", s.error());
  }
  return db;
}

}  // namespace

std::string SQLiteURI(std::string_view path) {
  // Everything but a small safe set is percent-encoded, so that "?", "#" and
  // "%" stay part of the file name instead of starting a query, a fragment or
  // an escape. An absolute path gets the empty authority ("file:///…").
  std::string out = path.starts_with('/') ? "file://" : "file:";
  for (unsigned char c : path) {
    bool safe = std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '~';
    if (safe) {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

Result<std::shared_ptr<DB>> OpenSQLite(const std::string& path, const SQLiteOptions& options) {
  if (path.empty()) return Fail("open sqlite: empty path");
  if (auto s = createPrivateFile(path); !s) return FailWrap("open sqlite", s.error());
  std::string uri = SQLiteURI(path);
  auto checkpointer = std::make_shared<WalCheckpointer>(uri);
  auto db = std::make_shared<DB>("sqlite", [uri, options, checkpointer] { return connect(uri, checkpointer, options); },
                                 PoolLimits{0, 4, options.idle_release}, options.clock);
  db->SetCompanion(checkpointer);
  db->SetPath(path);
  db->SerialiseWrites(std::chrono::milliseconds(kBusyTimeoutMs));
  return firstConnection(db);
}

namespace {

// Removes a scratch database's folder once the last user of it is gone.
struct ScratchFolder {
  std::string dir;
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

}  // namespace

Result<std::shared_ptr<DB>> OpenSQLiteTemp() {
  // A real file in a private folder rather than SQLite's in-memory databases:
  // those lock readers out while another connection writes, so code tested on
  // them would not behave as it does on a WAL logbook file.
  std::string tmpl = (std::filesystem::temp_directory_path() / "karvex-db-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return Fail(fmt::format("open sqlite: {}", std::strerror(errno)));
  auto folder = std::make_shared<ScratchFolder>();
  folder->dir = tmpl;
  std::string file = tmpl + "/scratch.db";
  if (auto s = createPrivateFile(file); !s) return FailWrap("open sqlite", s.error());
  std::string uri = SQLiteURI(file);
  // The connector holds the folder, so it outlives every connection of the pool.
  auto checkpointer = std::make_shared<WalCheckpointer>(uri);
  auto db = std::make_shared<DB>("sqlite", [uri, folder, checkpointer] { return connect(uri, checkpointer); },
                                 PoolLimits{0, 4});
  db->SetCompanion(checkpointer);
  db->SerialiseWrites(std::chrono::milliseconds(kBusyTimeoutMs));
  return firstConnection(db);
}

Result<std::shared_ptr<DB>> OpenSQLiteMemory(std::string_view name) {
  std::string uri = fmt::format("file:{}?mode=memory&cache=shared", name);
  // A shared in-memory database vanishes when its last connection closes; the
  // pool may close all of its own, so one more connection, held by the
  // connector, keeps it alive as long as the handle.
  sqlite3* anchor = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(uri.c_str(), &anchor, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error e = sqliteError(anchor, rc);
    sqlite3_close_v2(anchor);
    return FailWrap("open sqlite", std::move(e));
  }
  std::shared_ptr<sqlite3> keep(anchor, sqlite3_close_v2);
  auto plain = [uri, keep]() -> Result<std::unique_ptr<Conn>> {
    sqlite3* h = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(uri.c_str(), &h, flags, nullptr);
    if (rc != SQLITE_OK) {
      Error e = sqliteError(h, rc);
      sqlite3_close_v2(h);
      return std::unexpected(std::move(e));
    }
    sqlite3_extended_result_codes(h, 1);
    return std::unique_ptr<Conn>(std::make_unique<SQLiteConn>(h));
  };
  auto db = std::make_shared<DB>("sqlite", std::move(plain), PoolLimits{0, 4});
  return firstConnection(db);
}

Status VacuumInto(DB& db, const std::string& dest) {
  int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(fmt::format("create {}: {}", dest, std::strerror(errno)));
  ::close(fd);
  auto r = db.Exec("VACUUM INTO ?", {dest});
  if (!r) {
    std::error_code ec;
    std::filesystem::remove(dest, ec);
    return std::unexpected(r.error());
  }
  return {};
}

WalCheckpointCounts WalCheckpoints(const DB& db) {
  auto* checkpointer = dynamic_cast<const WalCheckpointer*>(db.GetCompanion());
  return checkpointer != nullptr ? checkpointer->Counts() : WalCheckpointCounts{};
}

Status CheckpointTruncate(DB& db) {
  // The pragma answers one row: whether a reader kept it from finishing,
  // the frames in the log, the frames copied.
  // On the writers' connection, in their turn: run from a reading connection
  // it waited out the busy time-out on that connection's own read mark.
  std::unique_lock<std::mutex> hold;
  if (auto* checkpointer = dynamic_cast<WalCheckpointer*>(db.GetCompanion())) hold = checkpointer->HoldOff();
  auto row = db.WriterQueryRow("PRAGMA wal_checkpoint(TRUNCATE)");
  if (!row) return FailWrap("checkpoint", row.error());
  if (row->Int(0) != 0) return Fail("checkpoint: database busy");
  return {};
}

}  // namespace karvex::db
