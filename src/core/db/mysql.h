// The MySQL/MariaDB driver of the database layer: a shared logbook on a
// server, reached over TCP through MariaDB Connector/C with server-side
// prepared statements, and given the same schema as a local logbook file.
//
// The password lives only in the connection settings held in memory. No log
// line and no error text of this file names it: errors name the host, port,
// database and user.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/db/db.h"

namespace karvex::db {

// MySQLConfig is the connection record of a logbook on a server.
struct MySQLConfig {
  std::string host;  // required; used trimmed
  int port = 0;      // 0 means 3306
  std::string user;
  std::string password;
  std::string database;  // used trimmed; letters, digits and underscore only
};

// MySQLLink holds the link settings that every connection carries. A frozen
// server (connection open, no answers) holds each call for these times
// before it counts as a lost connection and a contact goes to the outbox,
// so they are short; the user may lengthen them for a slow link.
struct MySQLLink {
  std::chrono::seconds connect_timeout{5};
  std::chrono::seconds read_timeout{10};
  std::chrono::seconds write_timeout{10};
};

// The global settings that override MySQLLink's defaults, in whole seconds.
inline constexpr std::string_view kConnectTimeoutKey = "mysql.connect_timeout_s";
inline constexpr std::string_view kReadTimeoutKey = "mysql.read_timeout_s";
inline constexpr std::string_view kWriteTimeoutKey = "mysql.write_timeout_s";

// LinkFromSettings builds the link from the settings' texts, read through
// `get` (the empty text when never written). A value that is not a whole
// number of seconds from 1 to 3600 keeps the default.
MySQLLink LinkFromSettings(const std::function<std::string(std::string_view key)>& get);

// PingMySQL is the connection test: it logs in without a default database,
// then, when a database is named, creates it if missing (utf8mb4,
// utf8mb4_unicode_ci) and connects to it. It leaves no connection open.
// Errors: "host is required", "open mysql: …", "connect to <host>:<port>: …",
// "invalid database name "<db>" (letters, digits, underscore only)",
// "create database "<db>": …", "open mysql db: …", "database "<db>" does not
// exist and user "<user>" cannot create it — ask your MySQL admin to create
// the database and grant access (…)", "connect to database "<db>": …".
Status PingMySQL(const MySQLConfig& cfg, const MySQLLink& link = {});

// OpenMySQL gives a pooled handle to the logbook database, its schema
// complete: a fresh database gets the baseline derived from the SQLite
// migrations, an existing one its indexed TEXT columns repaired and its
// pending migrations translated; then tables are brought to utf8mb4. The
// caller owns the handle and closes it. Runs on the calling thread; the
// backend dialect is left as it is. Errors: "host is required", "invalid
// database name …", "open mysql: …", "connect to <db>: …", PingMySQL's,
// "inspect database: …", the baseline's, the repair's and the runner's.
Result<std::shared_ptr<DB>> OpenMySQL(const MySQLConfig& cfg, const MySQLLink& link = {});

// ConnectMySQL gives a pool on the configured database with the limits of an
// opened logbook, without touching its schema and without connecting yet.
Result<std::shared_ptr<DB>> ConnectMySQL(const MySQLConfig& cfg, const MySQLLink& link = {});

// ValidDatabaseName: not empty, ASCII letters, digits and underscore only.
bool ValidDatabaseName(std::string_view name);

// ---- Pieces of the schema work, exposed for their tests. -------------------

// MySQLDDL translates SQLite DDL (a migration text or a catalogue entry) to
// MySQL: quoted identifiers, auto-increment keys, the time default, INTEGER,
// TEXT columns (VARCHAR(255) where indexed, defaulted or a key; LONGTEXT for
// `json`) and the column `key`.
std::string MySQLDDL(std::string_view sql);

// IsIgnorableDDLError: a server error that a repeated schema change gives
// (table exists or is missing, duplicate column or key, nothing to drop).
bool IsIgnorableDDLError(const Error& e);
// IsAccessDenied: the server refused the database, the login or a command.
bool IsAccessDenied(const Error& e);

// SplitStatements cuts a migration text into its statements: "--" comments
// and blank lines dropped, split at every ";".
std::vector<std::string> SplitStatements(std::string_view text);
// CoalesceAddColumns merges each run of "ALTER TABLE t ADD COLUMN …"
// statements on the same table into one statement.
std::vector<std::string> CoalesceAddColumns(const std::vector<std::string>& stmts);

// ApplyMySQLMigration runs one translated migration on one held connection
// with foreign-key checks off, merging column additions; an ignorable error of
// a merged statement is retried one column at a time. Errors: "acquire conn:
// …", "disable fk checks: …", "statement "<first line>": …".
Status ApplyMySQLMigration(DB& db, std::string_view text);

}  // namespace karvex::db
