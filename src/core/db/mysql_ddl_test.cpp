// Translation of SQLite DDL to MySQL and the cutting and merging of one
// migration's statements; none of it needs a server.
#include <gtest/gtest.h>

#include "core/db/migrate.h"
#include "core/db/mysql.h"

namespace karvex::db {
namespace {

// MySQLDDL rewrites plain text in passes and never parses SQL, so fragments of a declaration serve
// as input. The order of passes counts: "INTEGER PRIMARY KEY AUTOINCREMENT" is replaced before the
// shorter "INTEGER PRIMARY KEY", or a stray AUTOINCREMENT would be left behind.
TEST(MySQLDDL, TranslatesEachKindOfDeclaration) {
  struct Case {
    std::string sqlite;
    std::string mysql;
  };
  // CREATE INDEX loses its IF NOT EXISTS, so repeating it on the server gives error 1061, which
  // the migration and baseline code pass over as ignorable.
  const Case cases[] = {
      // The time default: a text column with a default is a VARCHAR.
      {"  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),",
       "  created_at VARCHAR(255) NOT NULL DEFAULT '',"},
      {"updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))\n)",
       "updated_at VARCHAR(255) NOT NULL DEFAULT ''\n)"},
      {"  json TEXT NOT NULL,", "  json LONGTEXT NOT NULL,"},
      {"  notes TEXT,", "  notes TEXT,"},
      {"  id INTEGER PRIMARY KEY AUTOINCREMENT,", "  id BIGINT AUTO_INCREMENT PRIMARY KEY,"},
      {"  id INTEGER PRIMARY KEY,", "  id BIGINT AUTO_INCREMENT PRIMARY KEY,"},
      {"  key TEXT PRIMARY KEY,", "  `key` VARCHAR(255) PRIMARY KEY,"},
      {"  callsign TEXT NOT NULL,", "  callsign VARCHAR(255) NOT NULL,"},
      {"  qsl_sent TEXT DEFAULT 'N',", "  qsl_sent VARCHAR(255) DEFAULT 'N',"},
      {"  freq_hz INTEGER,", "  freq_hz BIGINT,"},
      {"  tx_pwr REAL,", "  tx_pwr REAL,"},
      {"  direction TEXT NOT NULL CHECK (direction IN ('inbound', 'outbound')),",
       "  direction VARCHAR(255) NOT NULL CHECK (direction IN ('inbound', 'outbound')),"},
      {"  `band` TEXT NOT NULL,", "  `band` VARCHAR(255) NOT NULL,"},
      {"CREATE INDEX IF NOT EXISTS idx_qso_grid ON qso (grid);", "CREATE INDEX idx_qso_grid ON qso (grid);"},
      {"CREATE TABLE \"operating_stations\" (", "CREATE TABLE `operating_stations` ("},
      {"ALTER TABLE qso ADD COLUMN state TEXT;", "ALTER TABLE qso ADD COLUMN state VARCHAR(255);"},
      {"ALTER TABLE qso ADD COLUMN web TEXT;", "ALTER TABLE qso ADD COLUMN web TEXT;"},
      // SQLite appends added columns to the table's text on one line.
      {"  eqsl_rcvd TEXT DEFAULT 'N', qso_date_off TEXT, state TEXT, lat REAL)",
       "  eqsl_rcvd VARCHAR(255) DEFAULT 'N', qso_date_off TEXT, state VARCHAR(255), lat REAL)"},
      // Lower case is left alone, and words that merely contain the keywords.
      {"  n integer, TEXTURE TEXTS, INTEGERS", "  n integer, TEXTURE TEXTS, INTEGERS"},
      {"  monkey TEXT,", "  monkey TEXT,"},
      {"\"a\nb\"", "\"a\nb\""},
      // A JSON member read in a generated column is unquoted as SQLite gives
      // it; the parentheses of the call's arguments and of a path stay whole.
      {"  queue_id TEXT GENERATED ALWAYS AS (SUBSTR(json_extract(CASE WHEN json_valid(j) THEN j END, '$.a(b'), 1, "
       "100)) VIRTUAL",
       "  queue_id VARCHAR(255) GENERATED ALWAYS AS (SUBSTR(JSON_UNQUOTE(JSON_EXTRACT(CASE WHEN json_valid(j) THEN j "
       "END, '$.a(b')), 1, 100)) VIRTUAL"},
      {"my_json_extract(x), json_extracts", "my_json_extract(x), json_extracts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sqlite);
    // The whole text is compared, so a change outside the declaration shows too. A column's type
    // depends on its own declaration alone: in "eqsl_rcvd TEXT DEFAULT 'N', qso_date_off TEXT" the
    // search for DEFAULT stops at the comma, so the first becomes VARCHAR(255) and the second
    // stays TEXT.
    EXPECT_EQ(MySQLDDL(c.sqlite), c.mysql);
  }
}

TEST(MySQLDDL, TranslatesAWholeMigration) {
  auto text = BuiltinMigrations().read("0002_lookup.sql");
  // Stops here on failure, because the text is dereferenced next.
  ASSERT_TRUE(text) << text.error().text;
  std::string out = MySQLDDL(*text);
  // Three neighbouring columns take three routes: PRIMARY KEY makes `key` a VARCHAR(255), value
  // matches no rule and stays TEXT, and the time default makes updated_at a VARCHAR(255) with ''.
  EXPECT_NE(out.find("  `key` VARCHAR(255) PRIMARY KEY,\n  value TEXT NOT NULL,\n"
                     "  updated_at VARCHAR(255) NOT NULL DEFAULT ''\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  callsign VARCHAR(255) PRIMARY KEY,"), std::string::npos) << out;
  EXPECT_NE(out.find("  dxcc BIGINT,"), std::string::npos) << out;
  // The time default is matched by its exact spelling, white space before 'now' aside; a migration
  // that spells it otherwise would keep its strftime call.
  EXPECT_EQ(out.find("strftime"), std::string::npos) << out;

  // applyMySQLBaseline runs this statement before the other tables. Its IF NOT EXISTS stays, as
  // only the index form is rewritten.
  std::string table = MySQLDDL(kSchemaMigrationsDDL);
  EXPECT_EQ(table,
            "CREATE TABLE IF NOT EXISTS schema_migrations (\n"
            "  name VARCHAR(255) PRIMARY KEY,\n"
            "  applied_at VARCHAR(255) NOT NULL DEFAULT ''\n"
            ")");
}

// Comments are cut line by line before the text is split, so the semicolon inside the second
// comment line ends no statement.
TEST(SplitStatements, DropsCommentsAndBlankPieces) {
  const std::string text =
      "-- karvex:rewrites-data\n"
      "-- a comment; with a semicolon\n"
      "CREATE TABLE t (\n"
      "  a TEXT, -- trailing note\n"
      "  b TEXT\n"
      ");\n"
      "\n"
      "   \n"
      "UPDATE t SET a = b;;\n"
      "DROP TABLE u";
  auto got = SplitStatements(text);
  ASSERT_EQ(got.size(), 3u);
  // Pieces are not trimmed: the space before the trailing note survives, and the line break after
  // a ";" opens the next piece.
  EXPECT_EQ(got[0], "CREATE TABLE t (\n  a TEXT, \n  b TEXT\n)");
  EXPECT_EQ(got[1], "\nUPDATE t SET a = b");
  // The last statement needs no ";"; its final line break comes from the joining of the kept
  // lines.
  EXPECT_EQ(got[2], "\nDROP TABLE u\n");
  EXPECT_TRUE(SplitStatements("-- only a comment\n\n").empty());
}

TEST(CoalesceAddColumns, MergesRunsOnOneTableOnly) {
  std::vector<std::string> in = {
      "CREATE TABLE t (a TEXT)",
      "\nALTER TABLE qso ADD COLUMN sig TEXT",
      "alter table qso\n  add column sig_info TEXT ",
      "ALTER TABLE qso ADD COLUMN distance REAL",
      "ALTER TABLE other ADD COLUMN x BIGINT",
      "ALTER TABLE qso ADD COLUMN skcc TEXT",
      "CREATE INDEX idx ON qso (sig)",
      "ALTER TABLE qso RENAME TO q",
  };
  // Keywords match in any case and across line breaks, while table names must be equal as written.
  // The addition to other ends the run, so the later skcc column starts a new statement and the
  // order of statements is kept.
  auto got = CoalesceAddColumns(in);
  std::vector<std::string> want = {
      "CREATE TABLE t (a TEXT)",
      "ALTER TABLE qso ADD COLUMN sig TEXT, ADD COLUMN sig_info TEXT, ADD COLUMN distance REAL",
      "ALTER TABLE other ADD COLUMN x BIGINT",
      "ALTER TABLE qso ADD COLUMN skcc TEXT",
      "CREATE INDEX idx ON qso (sig)",
      "ALTER TABLE qso RENAME TO q",
  };
  // The exact ", ADD COLUMN " between definitions matters: ApplyMySQLMigration cuts at that text
  // when it retries a merged statement column by column.
  EXPECT_EQ(got, want);
}

// ensureMySQLUTF8MB4 puts the database name between back-quotes in its SQL text, so it relies on
// this rule having been applied first.
TEST(MySQLNames, DatabaseNameRule) {
  for (const char* ok : {"logbook", "Log_Book_2", "_", "karvex_test"}) EXPECT_TRUE(ValidDatabaseName(ok)) << ok;
  // The name with \xc3\xb6 holds a UTF-8 letter, which shows that letters outside ASCII are
  // refused.
  for (const char* bad : {"", "log-book", "log book", "log`book", "a;DROP DATABASE x", "k\xc3\xb6ln", "a.b"}) {
    EXPECT_FALSE(ValidDatabaseName(bad)) << bad;
  }
}

TEST(MySQLLinkSettings, TimeoutsComeFromSettingsWithShortDefaults) {
  // A frozen server must cost seconds, not minutes: the defaults, and the
  // values a user may set instead; anything else keeps the default.
  struct Case {
    const char* value;
    int want;  // -1: the default
  };
  // 3600 and 3601 sit on either side of the upper limit, and 0 lies just below the lower one.
  // Spaces around a number are accepted, a unit or exponent is not, and the last value is too
  // large for 64 bits.
  for (const Case& c : {Case{"", -1}, Case{"30", 30}, Case{" 7 ", 7}, Case{"3600", 3600}, Case{"0", -1},
                        Case{"-5", -1}, Case{"3601", -1}, Case{"12s", -1}, Case{"1e3", -1},
                        Case{"99999999999999999999", -1}}) {
    for (std::string_view key : {kConnectTimeoutKey, kReadTimeoutKey, kWriteTimeoutKey}) {
      // Only the key under test has a value and the other two read as empty, so a timeout filled
      // from the wrong key would show up as a default.
      MySQLLink link = LinkFromSettings([&](std::string_view k) { return k == key ? std::string(c.value) : ""; });
      auto got = key == kConnectTimeoutKey ? link.connect_timeout
                 : key == kReadTimeoutKey  ? link.read_timeout
                                           : link.write_timeout;
      auto want = c.want >= 0 ? std::chrono::seconds(c.want)
                  : key == kConnectTimeoutKey ? std::chrono::seconds(5)
                                              : std::chrono::seconds(10);
      EXPECT_EQ(got, want) << key << " = " << c.value;
    }
  }
}

// Ignorable errors are dropped while a schema is built, so too wide a class would let a failed
// change pass as done.
TEST(MySQLErrors, ClassesGoByServerNumbersOnly) {
  for (int n : {1050, 1051, 1060, 1061, 1091}) EXPECT_TRUE(IsIgnorableDDLError(Error{"x", ErrorKind::Generic, n}));
  for (int n : {1044, 1045, 1142}) EXPECT_TRUE(IsAccessDenied(Error{"x", ErrorKind::Generic, n}));
  // 1062 is a duplicate row, not a duplicate column or key name, so a migration name recorded
  // twice in the baseline is reported as an error. 2013 is a lost connection.
  for (int n : {0, 1062, 1146, 2013}) {
    // The text reads like both classes on purpose: a check that looked at the message instead of
    // the number would fail here.
    Error e{"Error 1060: Duplicate column name; Access denied", ErrorKind::Generic, n};
    EXPECT_FALSE(IsIgnorableDDLError(e)) << n;
    EXPECT_FALSE(IsAccessDenied(e)) << n;
  }
}

}  // namespace
}  // namespace karvex::db
