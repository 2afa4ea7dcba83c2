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
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

 private:
  std::vector<Value> values_;
  std::shared_ptr<const std::vector<std::string>> names_;
};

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
};

class Conn {
 public:
  virtual ~Conn() = default;
  virtual Result<std::unique_ptr<Stmt>> Prepare(std::string_view sql) = 0;
  // ExecScript runs a text of several statements separated by semicolons.
  virtual Status ExecScript(std::string_view sql) = 0;
  virtual Status Ping() = 0;
  // Healthy is false once the connection has seen an error that makes it
  // unusable (a lost link); the pool then drops it instead of reusing it.
  virtual bool Healthy() const { return true; }
};

using Connector = std::function<Result<std::unique_ptr<Conn>>()>;

// ---- The handle. ------------------------------------------------------------

class Tx;

struct PoolLimits {
  int max_open = 0;   // 0: no limit
  int max_idle = 2;
};

class DB : public std::enable_shared_from_this<DB> {
 public:
  // Made by a driver's Open; `backend` is "sqlite" or "mysql".
  DB(std::string backend, Connector connector, PoolLimits limits);
  ~DB();
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  const std::string& Backend() const { return backend_; }
  // Path of a SQLite file ("" for MySQL and for in-memory databases).
  const std::string& Path() const { return path_; }
  void SetPath(std::string p) { path_ = std::move(p); }

  Result<ExecResult> Exec(std::string_view sql, const Args& args = {});
  // Query streams the rows to `each`; nothing is held beyond the current row.
  Status Query(std::string_view sql, const Args& args, const std::function<Status(const Row&)>& each);
  // QueryRow gives the first row, or an error of kind NoRows with the text
  // "sql: no rows in result set".
  Result<Row> QueryRow(std::string_view sql, const Args& args = {});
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
  // Close drops idle connections and refuses new work ("sql: database is closed").
  void Close();
  bool Closed() const { return closed_.load(); }

  // Pool plumbing used by Tx; not for callers.
  Result<std::unique_ptr<Conn>> Acquire();
  void Release(std::unique_ptr<Conn> conn);

 private:
  std::string backend_;
  std::string path_;
  Connector connector_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Conn>> idle_;
  PoolLimits limits_;
  int open_ = 0;
  std::atomic<bool> closed_{false};
};

// Tx is one transaction on one connection. Destroying a Tx that was neither
// committed nor rolled back rolls it back.
class Tx {
 public:
  Tx(std::shared_ptr<DB> db, std::unique_ptr<Conn> conn);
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

// Logf is this package's log function; start-up points it at the application
// log. While unset the package logs nothing.
using LogFunc = std::function<void(const std::string& line)>;
void SetLogf(LogFunc f);
void Logf(const std::string& line);

// IsConnLost tells whether an error means the logbook's connection is gone;
// never for an error that the MySQL server itself sent.
bool IsConnLost(const Error& e);

}  // namespace karvex::db
