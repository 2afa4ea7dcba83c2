// The MySQL driver: one Connector/C link per pooled connection, statements
// prepared on the server, and the opening of a logbook database on a server
// (connection test, creation, baseline or repair and migrations, utf8mb4).
#include "core/db/mysql.h"

#include <mysql.h>
#include <poll.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "base/text.h"
#include "core/db/migrate.h"
#include "core/db/mysql_schema.h"

namespace karvex::db {

namespace {

constexpr int kDefaultPort = 3306;

// ---- Errors -------------------------------------------------------------------

// Connector/C numbers its own errors 2000-2999 and 5000-5999; everything else
// came from the server.
bool isClientError(unsigned n) { return (n >= 2000 && n <= 2999) || (n >= 5000 && n <= 5999); }

// The client's errors that mean the link itself failed: no socket, refused,
// unknown host, server gone or lost (a reset, a read or write time-out), a
// failed network read or write.
bool isLinkFailure(unsigned n) {
  switch (n) {
    case 2001:  // CR_SOCKET_CREATE_ERROR
    case 2002:  // CR_CONNECTION_ERROR
    case 2003:  // CR_CONN_HOST_ERROR
    case 2004:  // CR_IPSOCK_ERROR
    case 2005:  // CR_UNKNOWN_HOST
    case 2006:  // CR_SERVER_GONE_ERROR
    case 2013:  // CR_SERVER_LOST
    case 2055:  // CR_SERVER_LOST_EXTENDED
    case 5013:  // CR_ERR_NET_READ
    case 5014:  // CR_ERR_NET_WRITE
      return true;
    default:
      return false;
  }
}

// A server's error reads "Error 1062 (23000): Duplicate entry …"; a client's
// is its message alone. Neither text holds the password: the server's
// access-denied message names only the user and host.
Error makeError(unsigned n, const char* sqlstate, const char* msg) {
  std::string text = msg != nullptr && *msg != '\0' ? msg : "unknown error";
  if (isClientError(n)) {
    return Error{std::move(text), isLinkFailure(n) ? ErrorKind::ConnLost : ErrorKind::Generic, static_cast<int>(n)};
  }
  return Error{fmt::format("Error {} ({}): {}", n, sqlstate != nullptr ? sqlstate : "HY000", text),
               ErrorKind::Generic, static_cast<int>(n)};
}

// Shared by a connection and its statements: once the link has failed, the
// pool drops the connection instead of handing it out again.
struct LinkState {
  bool broken = false;
};

Error noteLink(LinkState& state, Error e) {
  if (e.code != 0 && isClientError(static_cast<unsigned>(e.code))) state.broken = true;
  return e;
}

// ---- Statements -----------------------------------------------------------------

enum class ColKind { Int, Real, Decimal, Text };

// One result column's fetch area. The buffers are sized before they are bound
// and never resized while bound: Connector/C keeps the pointers.
struct Column {
  ColKind kind = ColKind::Text;
  std::int64_t i = 0;
  double d = 0;
  std::vector<char> buf;
  unsigned long length = 0;
  my_bool is_null = 0;
  my_bool error = 0;
};

ColKind kindOf(const MYSQL_FIELD& f) {
  switch (f.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
      return ColKind::Int;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      return ColKind::Real;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
      return ColKind::Decimal;
    default:
      return ColKind::Text;
  }
}

// A DECIMAL (SUM, AVG) reads back as SQLite would give it: an integer when it
// has no fraction digits, else a real.
Value decimalValue(const std::string& text, unsigned decimals) {
  if (decimals == 0) {
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec == std::errc() && p == text.data() + text.size()) return v;
  }
  char* end = nullptr;
  double d = std::strtod(text.c_str(), &end);
  if (end != text.c_str()) return d;
  return text;
}

class MySQLStmt : public Stmt {
 public:
  MySQLStmt(MYSQL_STMT* st, std::shared_ptr<LinkState> state) : st_(st), state_(std::move(state)) {}
  ~MySQLStmt() override { mysql_stmt_close(st_); }

  Result<ExecResult> Run(std::span<const Value> args, const std::function<Status(const Row&)>& each) override {
    mysql_stmt_free_result(st_);  // whatever an earlier run left
    auto want = mysql_stmt_param_count(st_);
    if (args.size() != want) return Failf("sql: expected {} arguments, got {}", want, args.size());
    if (auto s = bindAndExecute(args); !s) return std::unexpected(s.error());
    ExecResult r;
    r.last_insert_id = static_cast<std::int64_t>(mysql_stmt_insert_id(st_));
    if (mysql_stmt_field_count(st_) == 0) {
      r.rows_affected = static_cast<std::int64_t>(mysql_stmt_affected_rows(st_));
      return r;
    }
    // The whole result comes to the client before the first row is handed
    // on, so the caller may run other statements on this connection while it
    // walks (as it may with SQLite) without "Commands out of sync".
    if (mysql_stmt_store_result(st_) != 0) return std::unexpected(stmtError());
    auto walked = walk(each);
    mysql_stmt_free_result(st_);
    if (!walked) return std::unexpected(walked.error());
    return r;
  }

 private:
  Error stmtError() {
    return noteLink(*state_, makeError(mysql_stmt_errno(st_), mysql_stmt_sqlstate(st_), mysql_stmt_error(st_)));
  }

  Status bindAndExecute(std::span<const Value> args) {
    std::vector<MYSQL_BIND> binds(args.size());
    std::vector<std::int64_t> ints(args.size());
    std::vector<double> reals(args.size());
    std::vector<unsigned long> lengths(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
      MYSQL_BIND& b = binds[i];
      std::memset(&b, 0, sizeof b);
      const Value& v = args[i];
      if (auto p = std::get_if<std::int64_t>(&v)) {
        ints[i] = *p;
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &ints[i];
      } else if (auto p = std::get_if<double>(&v)) {
        reals[i] = *p;
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &reals[i];
      } else if (auto p = std::get_if<std::string>(&v)) {
        lengths[i] = p->size();
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = const_cast<char*>(p->data());
        b.buffer_length = p->size();
        b.length = &lengths[i];
      } else {
        b.buffer_type = MYSQL_TYPE_NULL;
      }
    }
    if (!binds.empty() && mysql_stmt_bind_param(st_, binds.data()) != 0) return std::unexpected(stmtError());
    if (mysql_stmt_execute(st_) != 0) return std::unexpected(stmtError());
    return {};
  }

  Status walk(const std::function<Status(const Row&)>& each) {
    MYSQL_RES* meta = mysql_stmt_result_metadata(st_);
    if (meta == nullptr) return std::unexpected(stmtError());
    const unsigned n = mysql_num_fields(meta);
    const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    auto names = std::make_shared<std::vector<std::string>>();
    std::vector<Column> cols(n);
    std::vector<MYSQL_BIND> binds(n);
    std::vector<unsigned> decimals(n);
    for (unsigned i = 0; i < n; ++i) {
      names->emplace_back(fields[i].name != nullptr ? fields[i].name : "");
      decimals[i] = fields[i].decimals;
      setUpColumn(fields[i], cols[i], binds[i]);
    }
    mysql_free_result(meta);
    if (n > 0 && mysql_stmt_bind_result(st_, binds.data()) != 0) return std::unexpected(stmtError());

    for (;;) {
      int rc = mysql_stmt_fetch(st_);
      if (rc == MYSQL_NO_DATA) break;
      if (rc == 1) return std::unexpected(stmtError());
      std::vector<Value> values;
      values.reserve(n);
      for (unsigned i = 0; i < n; ++i) {
        auto v = readColumn(cols[i], i, decimals[i]);
        if (!v) return std::unexpected(v.error());
        values.push_back(std::move(*v));
      }
      if (each) {
        if (auto s = each(Row(std::move(values), names)); !s) return s;
      }
    }
    return {};
  }

  static void setUpColumn(const MYSQL_FIELD& f, Column& c, MYSQL_BIND& b) {
    std::memset(&b, 0, sizeof b);
    c.kind = kindOf(f);
    b.is_null = &c.is_null;
    b.error = &c.error;
    b.length = &c.length;
    switch (c.kind) {
      case ColKind::Int:
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &c.i;
        b.is_unsigned = (f.flags & UNSIGNED_FLAG) != 0;
        break;
      case ColKind::Real:
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &c.d;
        break;
      case ColKind::Decimal:
      case ColKind::Text:
        // max_length is the longest value of the stored result; a value that
        // still does not fit is fetched on its own (readColumn).
        c.buf.assign(std::max<unsigned long>(f.max_length, 64) + 1, '\0');
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = c.buf.data();
        b.buffer_length = c.buf.size();
        break;
    }
  }

  Result<Value> readColumn(Column& c, unsigned i, unsigned decimals) {
    if (c.is_null) return Value(std::monostate{});
    switch (c.kind) {
      case ColKind::Int:
        return Value(c.i);
      case ColKind::Real:
        return Value(c.d);
      case ColKind::Decimal:
      case ColKind::Text:
        break;
    }
    std::string text;
    if (c.length <= c.buf.size()) {
      text.assign(c.buf.data(), c.length);
    } else {
      // Truncated: fetch this column again into a buffer of its own.
      text.assign(c.length, '\0');
      unsigned long got = 0;
      MYSQL_BIND b;
      std::memset(&b, 0, sizeof b);
      b.buffer_type = MYSQL_TYPE_STRING;
      b.buffer = text.data();
      b.buffer_length = text.size();
      b.length = &got;
      if (mysql_stmt_fetch_column(st_, &b, i, 0) != 0) return std::unexpected(stmtError());
      text.resize(std::min<unsigned long>(got, text.size()));
    }
    if (c.kind == ColKind::Decimal) return decimalValue(text, decimals);
    return Value(std::move(text));
  }

  MYSQL_STMT* st_;
  std::shared_ptr<LinkState> state_;
};

// ---- Connections ------------------------------------------------------------------

class MySQLConn : public Conn {
 public:
  explicit MySQLConn(MYSQL* h) : h_(h), state_(std::make_shared<LinkState>()) {}
  ~MySQLConn() override { mysql_close(h_); }

  Result<std::unique_ptr<Stmt>> Prepare(std::string_view sql) override {
    MYSQL_STMT* st = mysql_stmt_init(h_);
    if (st == nullptr) return std::unexpected(connError());
    if (mysql_stmt_prepare(st, sql.data(), sql.size()) != 0) {
      Error e = noteLink(*state_, makeError(mysql_stmt_errno(st), mysql_stmt_sqlstate(st), mysql_stmt_error(st)));
      mysql_stmt_close(st);
      return std::unexpected(std::move(e));
    }
    my_bool on = 1;
    mysql_stmt_attr_set(st, STMT_ATTR_UPDATE_MAX_LENGTH, &on);
    return std::unique_ptr<Stmt>(new MySQLStmt(st, state_));
  }

  // The connection is made with multi-statement support, so a text of
  // several statements goes to the server as one; every result is drained
  // before the next command.
  Status ExecScript(std::string_view sql) override {
    if (mysql_real_query(h_, sql.data(), sql.size()) != 0) return std::unexpected(connError());
    for (;;) {
      MYSQL_RES* res = mysql_store_result(h_);
      if (res != nullptr) {
        mysql_free_result(res);
      } else if (mysql_field_count(h_) != 0) {
        return std::unexpected(connError());
      }
      int more = mysql_next_result(h_);
      if (more == -1) return {};
      if (more > 0) return std::unexpected(connError());
    }
  }

  Status Ping() override {
    if (mysql_ping(h_) != 0) return std::unexpected(connError());
    return {};
  }

  bool Healthy() const override { return !state_->broken; }

  // An idle link has nothing to read: the server speaks only when asked. A
  // socket that is readable, hung up or in error means the server closed or
  // reset it (a restart, a kill, a proxy that dropped it, often with a last
  // error packet), so a statement sent there would be lost.
  bool StillOpen() override {
    if (state_->broken) return false;
    pollfd p{static_cast<int>(mysql_get_socket(h_)), POLLIN | POLLRDHUP, 0};
    if (p.fd < 0) return false;
    int n = ::poll(&p, 1, 0);
    return n == 0;
  }

 private:
  Error connError() { return noteLink(*state_, makeError(mysql_errno(h_), mysql_sqlstate(h_), mysql_error(h_))); }

  MYSQL* h_;
  std::shared_ptr<LinkState> state_;
};

// The settings one connection is made with.
struct ConnSettings {
  std::string host;
  unsigned port = kDefaultPort;
  std::string user;
  std::string password;
  std::string database;  // empty: no default database
  MySQLLink link;
};

void initLibraryOnce() {
  // mysql_library_init is not thread-safe; the pool connects from any thread.
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

Result<std::unique_ptr<Conn>> connectOne(const ConnSettings& s) {
  initLibraryOnce();
  MYSQL* h = mysql_init(nullptr);
  if (h == nullptr) return Fail("mysql: out of memory");
  unsigned connect_s = static_cast<unsigned>(s.link.connect_timeout.count());
  unsigned read_s = static_cast<unsigned>(s.link.read_timeout.count());
  unsigned write_s = static_cast<unsigned>(s.link.write_timeout.count());
  unsigned tcp = MYSQL_PROTOCOL_TCP;
  unsigned no_local_files = 0;
  mysql_optionsv(h, MYSQL_OPT_CONNECT_TIMEOUT, &connect_s);
  mysql_optionsv(h, MYSQL_OPT_READ_TIMEOUT, &read_s);
  mysql_optionsv(h, MYSQL_OPT_WRITE_TIMEOUT, &write_s);
  mysql_optionsv(h, MYSQL_OPT_PROTOCOL, &tcp);
  mysql_optionsv(h, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // A server must not be able to ask for the client's files.
  mysql_optionsv(h, MYSQL_OPT_LOCAL_INFILE, &no_local_files);
  // Times the server computes (NOW(), TIMESTAMP columns) are in UTC.
  mysql_optionsv(h, MYSQL_INIT_COMMAND, "SET time_zone = '+00:00'");
  // FOUND_ROWS: an UPDATE reports the rows it matched, as SQLite does, not
  // only those whose values changed.
  unsigned long flags = CLIENT_MULTI_STATEMENTS | CLIENT_FOUND_ROWS;
  const char* db = s.database.empty() ? nullptr : s.database.c_str();
  if (mysql_real_connect(h, s.host.c_str(), s.user.c_str(), s.password.c_str(), db, s.port, nullptr, flags) ==
      nullptr) {
    Error e = makeError(mysql_errno(h), mysql_sqlstate(h), mysql_error(h));
    mysql_close(h);
    return std::unexpected(std::move(e));
  }
  return std::unique_ptr<Conn>(new MySQLConn(h));
}

// ---- Opening ------------------------------------------------------------------------

unsigned portOf(const MySQLConfig& cfg) { return cfg.port == 0 ? kDefaultPort : static_cast<unsigned>(cfg.port); }

std::string invalidNameText(std::string_view name) {
  return fmt::format("invalid database name {} (letters, digits, underscore only)", Quote(name));
}

// Pools of the connection test: short-lived, closed when the test ends.
constexpr PoolLimits kTestPoolLimits{0, 2, std::chrono::milliseconds(15'000)};
// The pool of an opened logbook.
constexpr PoolLimits kLogbookPoolLimits{40, 8, std::chrono::milliseconds(30'000)};

std::shared_ptr<DB> newPool(const MySQLConfig& cfg, bool with_database, const MySQLLink& link, PoolLimits limits) {
  ConnSettings s;
  s.host = Trimmed(cfg.host);
  s.port = portOf(cfg);
  s.user = cfg.user;
  s.password = cfg.password;
  if (with_database) s.database = Trimmed(cfg.database);
  s.link = link;
  return std::make_shared<DB>("mysql", [s] { return connectOne(s); }, limits);
}

// Closes a pool on every way out of the connection test.
struct PoolCloser {
  std::shared_ptr<DB> db;
  ~PoolCloser() {
    if (db) db->Close();
  }
};

Result<bool> isFreshMySQL(DB& db) {
  bool has_qso = false;
  auto s = db.Query("SHOW TABLES LIKE 'qso'", {}, [&](const Row&) -> Status {
    has_qso = true;
    return {};
  });
  if (!s) return std::unexpected(s.error());
  return !has_qso;
}

}  // namespace

MySQLLink LinkFromSettings(const std::function<std::string(std::string_view key)>& get) {
  auto seconds = [&](std::string_view key, std::chrono::seconds fallback) {
    std::string text = Trimmed(get(key));
    int v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < 1 || v > 3600) return fallback;
    return std::chrono::seconds(v);
  };
  MySQLLink defaults;
  return MySQLLink{seconds(kConnectTimeoutKey, defaults.connect_timeout),
                   seconds(kReadTimeoutKey, defaults.read_timeout),
                   seconds(kWriteTimeoutKey, defaults.write_timeout)};
}

bool ValidDatabaseName(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

bool IsAccessDenied(const Error& e) {
  if (isClientError(static_cast<unsigned>(e.code))) return false;
  return e.code == 1044 || e.code == 1045 || e.code == 1142;
}

bool IsIgnorableDDLError(const Error& e) {
  if (isClientError(static_cast<unsigned>(e.code))) return false;
  switch (e.code) {
    case 1050:  // table already exists
    case 1051:  // unknown table
    case 1060:  // duplicate column name
    case 1061:  // duplicate key name
    case 1091:  // can't drop: no such column or key
      return true;
    default:
      return false;
  }
}

Status PingMySQL(const MySQLConfig& cfg, const MySQLLink& link) {
  std::string host = Trimmed(cfg.host);
  if (host.empty()) return Fail("host is required");
  PoolCloser server{newPool(cfg, false, link, kTestPoolLimits)};
  if (auto s = server.db->Ping(); !s) return FailWrap(fmt::format("connect to {}:{}", host, portOf(cfg)), s.error());

  std::string name = Trimmed(cfg.database);
  if (name.empty()) return {};
  if (!ValidDatabaseName(name)) return Fail(invalidNameText(name));

  // The name is checked above and back-quoted: it cannot change the statement.
  std::optional<Error> denied;
  auto created = server.db->ExecScript(
      fmt::format("CREATE DATABASE IF NOT EXISTS `{}` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci", name));
  if (!created) {
    if (!IsAccessDenied(created.error())) return FailWrap(fmt::format("create database {}", Quote(name)), created.error());
    denied = created.error();
  }

  PoolCloser database{newPool(cfg, true, link, kTestPoolLimits)};
  auto s = database.db->Ping();
  if (s) return {};
  if (denied) {
    return Fail(fmt::format("database {} does not exist and user {} cannot create it — ask your MySQL admin to "
                            "create the database and grant access ({})",
                            Quote(name), Quote(cfg.user), denied->text));
  }
  return FailWrap(fmt::format("connect to database {}", Quote(name)), s.error());
}

Result<std::shared_ptr<DB>> ConnectMySQL(const MySQLConfig& cfg, const MySQLLink& link) {
  return newPool(cfg, true, link, kLogbookPoolLimits);
}

Result<std::shared_ptr<DB>> OpenMySQL(const MySQLConfig& cfg, const MySQLLink& link) {
  if (TrimSpace(cfg.host).empty()) return Fail("host is required");
  std::string name = Trimmed(cfg.database);
  if (!ValidDatabaseName(name)) return Fail(invalidNameText(name));

  auto db = ConnectMySQL(cfg, link);
  if (!db) return FailWrap("open mysql", db.error());
  if (auto s = (*db)->Ping(); !s) {
    (*db)->Close();
    // The database may be missing: the connection test creates it when the
    // account may, and says why not when it may not.
    if (auto p = PingMySQL(cfg, link); !p) return std::unexpected(p.error());
    db = ConnectMySQL(cfg, link);
    if (!db) return FailWrap("open mysql", db.error());
    if (auto again = (*db)->Ping(); !again) {
      (*db)->Close();
      return FailWrap(fmt::format("connect to {}", name), again.error());
    }
  }
  auto pool = *db;
  auto fail = [&](Error e) -> Result<std::shared_ptr<DB>> {
    pool->Close();
    return std::unexpected(std::move(e));
  };

  auto fresh = isFreshMySQL(*pool);
  if (!fresh) return fail(Wrap("inspect database", fresh.error()));
  if (*fresh) {
    if (auto s = applyMySQLBaseline(*pool); !s) return fail(s.error());
  } else {
    if (auto s = repairMySQLTextColumns(*pool); !s) return fail(s.error());
    MigrateOptions opts;
    opts.transform = MySQLDDL;
    opts.apply = ApplyMySQLMigration;
    opts.label = "mysql:" + name;
    if (auto s = Migrate(*pool, opts); !s) return fail(s.error());
  }
  // A missing index costs speed, not correctness: the logbook opens anyway.
  if (auto s = ensureMySQLListIndex(*pool); !s) Logf(fmt::format("db[mysql]: {}", s.error().text));
  if (auto s = ensureMySQLUTF8MB4(*pool, name); !s) {
    std::fputs(fmt::format("Karvex: utf8mb4 conversion: {}\n", s.error().text).c_str(), stdout);
    std::fflush(stdout);
  }
  return pool;
}

}  // namespace karvex::db
