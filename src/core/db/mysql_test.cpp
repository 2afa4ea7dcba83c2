// The MySQL driver and the opening of a logbook on a server, against the
// MariaDB server of the test run (KARVEX_TEST_MYSQL). Every test works in a
// database of its own, dropped at its end.
#include "core/db/mysql.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "core/db/log_capture_test_util.h"
#include "core/db/migrate.h"
#include "core/db/mysql_test_util.h"
#include "testsupport/tcp_proxy.h"
#include "testsupport/testsupport.h"

namespace karvex::db {
namespace {

using karvex::testing::TcpProxy;
using testing::LogCapture;
using testing::RandomSuffix;
using testing::ServerPool;
using testing::TestDatabase;
using testing::TestServer;

class MySQLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = TestServer();
    KARVEX_REQUIRE_PEER(server_.has_value(), "MariaDB server (KARVEX_TEST_MYSQL)");
    db_ = std::make_unique<TestDatabase>(*server_);
  }

  // Opens the test's database; fails the test when it does not open.
  std::shared_ptr<DB> open() {
    auto db = OpenMySQL(db_->config());
    EXPECT_TRUE(db) << db.error().text;
    return db ? *db : nullptr;
  }

  std::vector<std::string> column(DB& db, const std::string& sql, const Args& args = {}) {
    std::vector<std::string> out;
    auto s = db.Query(sql, args, [&](const Row& row) -> Status {
      out.push_back(row.Text(0));
      return {};
    });
    EXPECT_TRUE(s) << s.error().text;
    return out;
  }

  // "varchar(255) NO ''" for a column of the test's database.
  std::string columnShape(DB& db, const std::string& table, const std::string& col) {
    auto row = db.QueryRow(
        "SELECT COLUMN_TYPE, IS_NULLABLE, COALESCE(COLUMN_DEFAULT, 'none') FROM information_schema.COLUMNS "
        "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? AND COLUMN_NAME = ?",
        {table, col});
    if (!row) return "missing: " + row.error().text;
    return row->Text(0) + " " + row->Text(1) + " " + row->Text(2);
  }

  std::optional<MySQLConfig> server_;
  std::unique_ptr<TestDatabase> db_;
  LogCapture log_;
};

// ---- Opening: baseline, second open, repair, interrupted migration ------------------

std::set<std::string> builtinNames() {
  auto names = BuiltinMigrations().list();
  return {names->begin(), names->end()};
}

TEST_F(MySQLTest, EmptyDatabaseGetsTheBaselineAndASecondOpenRunsNothing) {
  ASSERT_TRUE(db_->Create());
  auto db = open();
  ASSERT_TRUE(db);

  auto recorded = column(*db, "SELECT name FROM schema_migrations ORDER BY name");
  EXPECT_EQ(recorded.size(), 26u);
  EXPECT_EQ(std::set<std::string>(recorded.begin(), recorded.end()), builtinNames());
  // The runner ran on the scratch schema only, never on the server.
  EXPECT_TRUE(log_.Has("db[baseline:memory]: 26 migration(s) to apply"));
  EXPECT_FALSE(log_.Has("db[mysql:"));

  // Every table and index of the SQLite schema is there.
  auto scratch = OpenSQLiteMemory("karvex_mysql_test_" + RandomSuffix());
  ASSERT_TRUE(scratch);
  ASSERT_TRUE(Migrate(**scratch, {}));
  auto want_tables = column(**scratch, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
  auto want_indexes = column(**scratch, "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL");
  auto tables = column(*db, "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()");
  auto indexes = column(*db,
                        "SELECT DISTINCT INDEX_NAME FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() "
                        "AND INDEX_NAME <> 'PRIMARY'");
  EXPECT_EQ(std::set<std::string>(tables.begin(), tables.end()),
            std::set<std::string>(want_tables.begin(), want_tables.end()));
  for (const auto& idx : want_indexes) {
    EXPECT_NE(std::find(indexes.begin(), indexes.end(), idx), indexes.end()) << idx;
  }

  // Column types as translated.
  EXPECT_EQ(columnShape(*db, "qso", "callsign"), "varchar(255) NO none");
  EXPECT_EQ(columnShape(*db, "qso", "notes"), "text YES NULL");
  EXPECT_EQ(columnShape(*db, "qso", "created_at"), "varchar(255) NO ''");
  EXPECT_EQ(columnShape(*db, "qso", "id"), "bigint(20) NO none");
  EXPECT_EQ(columnShape(*db, "qsl_templates", "json"), "longtext NO none");
  EXPECT_EQ(columnShape(*db, "settings", "key"), "varchar(255) NO none");
  EXPECT_EQ(column(*db, "SELECT DEFAULT_CHARACTER_SET_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = "
                        "DATABASE()"),
            std::vector<std::string>{"utf8mb4"});
  db->Close();

  log_.Clear();
  auto again = open();
  ASSERT_TRUE(again);
  EXPECT_FALSE(log_.Has("migration")) << fmt::format("{}", fmt::join(log_.Lines(), "\n"));
  EXPECT_FALSE(log_.Has("repaired"));
  EXPECT_EQ(column(*again, "SELECT COUNT(*) FROM schema_migrations"), std::vector<std::string>{"26"});
  again->Close();
}

TEST_F(MySQLTest, MissingDatabaseIsCreatedWhenTheAccountMay) {
  auto db = open();  // the database does not exist yet
  ASSERT_TRUE(db);
  EXPECT_EQ(column(*db, "SELECT DATABASE()"), std::vector<std::string>{db_->name()});
  EXPECT_EQ(column(*db, "SELECT COUNT(*) FROM schema_migrations"), std::vector<std::string>{"26"});
  db->Close();
}

TEST_F(MySQLTest, IndexedTextColumnsAreRepairedKeepingTheirNullability) {
  auto db = open();
  ASSERT_TRUE(db);
  // What an older version left: indexed columns as TEXT (and so without their index).
  ASSERT_TRUE(db->ExecScript("DROP INDEX idx_qso_callsign ON qso; DROP INDEX idx_qso_grid ON qso;"
                             "ALTER TABLE qso MODIFY callsign TEXT NOT NULL, MODIFY grid TEXT NULL"));
  ASSERT_TRUE(db->Exec("INSERT INTO qso (callsign, qso_date, band, mode) VALUES ('DL1ABC', '2024-05-01', '20m', 'CW')"));
  db->Close();

  auto again = open();
  ASSERT_TRUE(again);
  EXPECT_TRUE(log_.Has("db[mysql]: repaired qso.callsign TEXT → VARCHAR(255) (it is indexed)"));
  EXPECT_TRUE(log_.Has("db[mysql]: repaired qso.grid TEXT → VARCHAR(255) (it is indexed)"));
  EXPECT_EQ(columnShape(*again, "qso", "callsign"), "varchar(255) NO none");
  EXPECT_EQ(columnShape(*again, "qso", "grid"), "varchar(255) YES NULL");
  EXPECT_FALSE(log_.Has("repaired qso.notes"));
  EXPECT_EQ(column(*again, "SELECT callsign FROM qso"), std::vector<std::string>{"DL1ABC"});
  again->Close();
}

TEST_F(MySQLTest, OperatorValuesLongerThanTheIndexedColumnAreShortenedAndTheLogbookOpens) {
  auto db = open();
  ASSERT_TRUE(db);
  // A logbook of the version before the operator index: operator as TEXT,
  // holding values an index of VARCHAR(255) cannot take.
  ASSERT_TRUE(db->ExecScript("DROP INDEX idx_qso_operator ON qso; ALTER TABLE qso MODIFY operator TEXT NULL;"
                             "DELETE FROM schema_migrations WHERE name IN ('0025_operator_index.sql', "
                             "'0026_queue_id_index.sql')"));
  const std::string longOp = std::string(250, 'K') + std::string(60, 'x');
  const std::string wide = std::string(254, 'W') + "éé";  // characters, not bytes, count
  for (const std::string& op : {longOp, std::string("DL1ABC"), wide, std::string(255, 'Z')}) {
    ASSERT_TRUE(db->Exec("INSERT INTO qso (callsign, qso_date, band, mode, operator) VALUES ('DL1ABC', '2024-05-01', "
                         "'20m', 'CW', ?)",
                         {op}));
  }
  db->Close();

  auto again = open();
  ASSERT_TRUE(again);
  EXPECT_EQ(columnShape(*again, "qso", "operator"), "varchar(255) YES NULL");
  EXPECT_EQ(column(*again, "SELECT operator FROM qso ORDER BY id"),
            (std::vector<std::string>{longOp.substr(0, 255), "DL1ABC", std::string(254, 'W') + "é", std::string(255, 'Z')}));
  EXPECT_TRUE(log_.Has("db[mysql]: qso.operator: 2 value(s) over 255 characters shortened to 255 (id 1, 3) — the "
                       "column is indexed"))
      << fmt::format("{}", fmt::join(log_.Lines(), "\n"));
  EXPECT_EQ(column(*again, "SELECT COUNT(*) FROM schema_migrations"), std::vector<std::string>{"26"});
  EXPECT_EQ(column(*again, "SELECT COUNT(*) FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() AND "
                           "INDEX_NAME = 'idx_qso_operator'"),
            std::vector<std::string>{"1"});
  again->Close();
}

TEST_F(MySQLTest, TheNewestFirstListReadsAnIndexInsteadOfSorting) {
  auto db = open();
  ASSERT_TRUE(db);
  const std::string indexColumns =
      "SELECT COLUMN_NAME FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'qso' "
      "AND INDEX_NAME = 'idx_qso_date_id' ORDER BY SEQ_IN_INDEX";
  EXPECT_EQ(column(*db, indexColumns), (std::vector<std::string>{"qso_date", "id"}));
  // A page that is small beside the table, as the log view's first 500 are
  // beside a real log: the server reads it off the index instead of sorting
  // the table (which it does with only the migrations' idx_qso_date).
  ASSERT_TRUE(db->ExecScript(
      "INSERT INTO qso (callsign, qso_date, band, mode, name) SELECT CONCAT('DL', seq), "
      "CONCAT('2024-01-01T00:00:', LPAD(seq % 60, 2, '0'), '.000Z'), '20m', 'CW', REPEAT('x', 300) FROM seq_1_to_10000"));
  ASSERT_TRUE(db->ExecScript("ANALYZE TABLE qso"));
  auto plan = db->QueryRow("EXPLAIN SELECT * FROM qso ORDER BY qso_date DESC, id DESC LIMIT 50");
  ASSERT_TRUE(plan) << plan.error().text;
  std::string described;
  for (std::size_t i = 0; i < plan->size(); ++i) described += plan->Text(i) + " | ";
  EXPECT_NE(described.find("idx_qso_date_id"), std::string::npos) << described;
  EXPECT_EQ(described.find("filesort"), std::string::npos) << described;

  // A logbook that lacks it (made before it existed) gets it at the next
  // open, once.
  ASSERT_TRUE(db->ExecScript("DROP INDEX idx_qso_date_id ON qso"));
  db->Close();
  log_.Clear();
  auto again = open();
  ASSERT_TRUE(again);
  EXPECT_TRUE(log_.Has("db[mysql]: added index idx_qso_date_id")) << fmt::format("{}", fmt::join(log_.Lines(), "\n"));
  EXPECT_EQ(column(*again, indexColumns), (std::vector<std::string>{"qso_date", "id"}));
  again->Close();
  log_.Clear();
  auto third = open();
  ASSERT_TRUE(third);
  EXPECT_FALSE(log_.Has("idx_qso_date_id"));
  third->Close();
}

TEST_F(MySQLTest, InterruptedMigrationAddsTheMissingColumnsOneByOne) {
  auto db = open();
  ASSERT_TRUE(db);
  // 0019 cut short after its first three columns: the rest and its indexes
  // are missing, and its name was never recorded.
  const std::vector<std::string> dropped = {
      "my_sig_info", "wwff_ref",     "my_wwff_ref", "distance",     "rx_pwr",       "a_index",          "k_index",
      "sfi",         "skcc",         "fists",       "ten_ten",      "contacted_op", "eq_call",          "pfx",
      "my_name",     "class",        "darc_dok",    "my_darc_dok",  "region",       "silent_key",       "swl",
      "qso_complete", "qso_random",  "credit_granted", "credit_submitted", "my_arrl_sect", "my_vucc_grids"};
  ASSERT_TRUE(db->ExecScript("DROP INDEX idx_qso_sig ON qso"));
  std::string drop = "ALTER TABLE qso";
  for (const auto& c : dropped) drop += fmt::format("{} DROP COLUMN `{}`", drop.size() > 15 ? "," : "", c);
  ASSERT_TRUE(db->ExecScript(drop));
  ASSERT_TRUE(db->Exec("DELETE FROM schema_migrations WHERE name = '0019_adif_317_fields.sql'"));
  db->Close();

  auto again = open();
  ASSERT_TRUE(again);
  EXPECT_TRUE(log_.Has(fmt::format("db[mysql:{}]: 1 migration(s) to apply", db_->name())));
  EXPECT_TRUE(log_.Has(fmt::format("db[mysql:{}]: migration 0019_adif_317_fields.sql applied in", db_->name())));
  for (const auto& c : dropped) EXPECT_NE(columnShape(*again, "qso", c).rfind("missing", 0), 0u) << c;
  EXPECT_EQ(columnShape(*again, "qso", "skcc"), "varchar(255) YES NULL");
  EXPECT_EQ(column(*again, "SELECT COUNT(DISTINCT INDEX_NAME) FROM information_schema.STATISTICS WHERE TABLE_SCHEMA "
                           "= DATABASE() AND INDEX_NAME IN ('idx_qso_sig', 'idx_qso_wwff_ref', 'idx_qso_skcc')"),
            std::vector<std::string>{"3"});
  EXPECT_EQ(column(*again, "SELECT COUNT(*) FROM schema_migrations"), std::vector<std::string>{"26"});
  again->Close();
}

TEST_F(MySQLTest, ApplyingAMigrationSkipsRepeatsAndStopsAtRealErrors) {
  ASSERT_TRUE(db_->Create());
  auto pool = ConnectMySQL(db_->config());
  ASSERT_TRUE(pool);
  DB& db = **pool;
  ASSERT_TRUE(db.ExecScript("CREATE TABLE t (id BIGINT PRIMARY KEY, b TEXT)"));

  // Repeated parts (table exists, column b exists) are harmless; the merged
  // addition falls back to one column at a time and adds a and c.
  ASSERT_TRUE(ApplyMySQLMigration(db,
                                  "CREATE TABLE t (id BIGINT PRIMARY KEY);\n"
                                  "ALTER TABLE t ADD COLUMN a TEXT;\n"
                                  "ALTER TABLE t ADD COLUMN b TEXT; -- already there\n"
                                  "ALTER TABLE t ADD COLUMN c BIGINT NOT NULL DEFAULT 0;\n"
                                  "CREATE INDEX idx_t_c ON t (c);"));
  EXPECT_EQ(column(db, "SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND "
                       "TABLE_NAME = 't' ORDER BY ORDINAL_POSITION"),
            (std::vector<std::string>{"id", "b", "a", "c"}));

  // Foreign-key checks are off for the migration's statements only.
  ASSERT_TRUE(ApplyMySQLMigration(db, "CREATE TABLE child (id BIGINT PRIMARY KEY, p BIGINT, "
                                      "FOREIGN KEY (p) REFERENCES parent (id));"));
  auto fk = db.QueryRow("SELECT @@FOREIGN_KEY_CHECKS");
  ASSERT_TRUE(fk);
  EXPECT_EQ(fk->Int(0), 1);

  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"ALTER TABLE nosuch ADD COLUMN x TEXT;",
       "statement \"ALTER TABLE nosuch ADD COLUMN x TEXT\": Error 1146 (42S02): Table '" + db_->name() +
           ".nosuch' doesn't exist"},
      {"\n  UPDATE t SET\n  nosuch = 1;", "statement \"UPDATE t SET\": Error 1054 (42S22): Unknown column 'nosuch'"},
      // The merged run itself fails for another reason than a repeat.
      {"ALTER TABLE t ADD COLUMN d TEXT;\nALTER TABLE t ADD COLUMN e NOSUCHTYPE;",
       "statement \"ALTER TABLE t ADD COLUMN d TEXT, ADD COLUMN e NOSUCHTYPE\": Error 4161 (HY000)"},
      // The run repeats a column; taken one at a time, another column fails
      // (two rows cannot both hold 0 in a unique column).
      {"INSERT INTO t (id) VALUES (1), (2);\nALTER TABLE t ADD COLUMN a TEXT;\n"
       "ALTER TABLE t ADD COLUMN u BIGINT NOT NULL DEFAULT 0 UNIQUE;",
       "statement \"ALTER TABLE t ADD COLUMN u BIGINT NOT NULL DEFAULT 0 UNIQUE\": Error 1062 (23000)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto s = ApplyMySQLMigration(db, c.text);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text.rfind(c.error, 0), 0u) << s.error().text;
  }
  db.Close();
}

TEST_F(MySQLTest, TablesInAnotherCharacterSetAreConverted) {
  auto db = open();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->ExecScript("ALTER TABLE settings CONVERT TO CHARACTER SET latin1"));
  ASSERT_EQ(columnShape(*db, "settings", "value"), "text NO none");
  db->Close();

  auto again = open();
  ASSERT_TRUE(again);
  EXPECT_EQ(column(*again, "SELECT DISTINCT CHARACTER_SET_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = "
                           "DATABASE() AND TABLE_NAME = 'settings' AND CHARACTER_SET_NAME IS NOT NULL"),
            std::vector<std::string>{"utf8mb4"});
  again->Close();
}

// ---- Refusals: names, rights, host ----------------------------------------------------

TEST_F(MySQLTest, BadNamesAndABlankHostAreRefusedByTestAndOpen) {
  struct Case {
    std::string host;
    std::string database;
    std::string ping;  // "" when the test passes
    std::string open;
  };
  const std::string bad_name = "invalid database name \"log-book\" (letters, digits, underscore only)";
  const Case cases[] = {
      {server_->host, "log-book", bad_name, bad_name},
      {server_->host, " log book ", "invalid database name \"log book\" (letters, digits, underscore only)",
       "invalid database name \"log book\" (letters, digits, underscore only)"},
      {server_->host, "x`; DROP DATABASE mysql; --", "invalid database name \"x`; DROP DATABASE mysql; --\" (letters, digits, underscore only)",
       "invalid database name \"x`; DROP DATABASE mysql; --\" (letters, digits, underscore only)"},
      // No name: the test only checks the login.
      {server_->host, "  ", "", "invalid database name \"\" (letters, digits, underscore only)"},
      {"  ", "logbook", "host is required", "host is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.database);
    MySQLConfig cfg = *server_;
    cfg.host = c.host;
    cfg.database = c.database;
    auto ping = PingMySQL(cfg);
    if (c.ping.empty()) {
      EXPECT_TRUE(ping) << ping.error().text;
    } else {
      ASSERT_FALSE(ping);
      EXPECT_EQ(ping.error().text, c.ping);
    }
    auto open = OpenMySQL(cfg);
    ASSERT_FALSE(open);
    EXPECT_EQ(open.error().text, c.open);
  }
}

TEST_F(MySQLTest, MissingDatabaseAndNoRightToCreateItIsExplained) {
  const std::string user = "karvex_lim_" + RandomSuffix();
  const std::string password = "lim-" + RandomSuffix();
  auto admin = ServerPool(*server_);
  ASSERT_TRUE(admin->ExecScript(fmt::format("CREATE USER '{}'@'127.0.0.1' IDENTIFIED BY '{}'", user, password)));
  struct DropUser {
    std::shared_ptr<DB> admin;
    std::string user;
    ~DropUser() {
      (void)admin->ExecScript(fmt::format("DROP USER IF EXISTS '{}'@'127.0.0.1'", user));
      admin->Close();
    }
  } drop_user{admin, user};

  MySQLConfig cfg = db_->config();
  cfg.user = user;
  cfg.password = password;
  const std::string want = fmt::format(
      "database \"{0}\" does not exist and user \"{1}\" cannot create it — ask your MySQL admin to create the "
      "database and grant access (Error 1044 (42000): Access denied for user '{1}'@'127.0.0.1' to database '{0}')",
      db_->name(), user);
  auto ping = PingMySQL(cfg);
  ASSERT_FALSE(ping);
  EXPECT_EQ(ping.error().text, want);
  auto open = OpenMySQL(cfg);
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().text, want);
  EXPECT_FALSE(IsConnLost(open.error()));

  // The login itself works: without a database name the test passes.
  cfg.database.clear();
  EXPECT_TRUE(PingMySQL(cfg));
}

// ---- The driver: values, statements, transactions ---------------------------------------

TEST_F(MySQLTest, ValuesRoundTripWithTheirTypes) {
  auto db = open();
  ASSERT_TRUE(db);
  const std::string emoji = "DL1ÄBC \xF0\x9F\x93\xBB";  // 4-byte UTF-8 needs utf8mb4
  const std::string long_note(60'000, 'n');
  auto ins = db->Exec(
      "INSERT INTO qso (callsign, qso_date, band, mode, freq_hz, tx_pwr, notes, name) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {emoji, "2024-05-01T13:07:09Z", "20m", "CW", std::int64_t{14'074'000'000}, 99.5, long_note, Null()});
  ASSERT_TRUE(ins) << ins.error().text;
  EXPECT_GT(ins->last_insert_id, 0);
  EXPECT_EQ(ins->rows_affected, 1);

  auto row = db->QueryRow("SELECT callsign, freq_hz, tx_pwr, notes, name, created_at FROM qso WHERE id = ?",
                          {ins->last_insert_id});
  ASSERT_TRUE(row) << row.error().text;
  EXPECT_EQ(row->Names(), (std::vector<std::string>{"callsign", "freq_hz", "tx_pwr", "notes", "name", "created_at"}));
  EXPECT_EQ(std::get<std::string>(row->at(0)), emoji);
  EXPECT_EQ(std::get<std::int64_t>(row->at(1)), 14'074'000'000);
  EXPECT_EQ(std::get<double>(row->at(2)), 99.5);
  EXPECT_EQ(row->Text(3), long_note);
  EXPECT_TRUE(row->IsNull(4));
  EXPECT_EQ(row->Text(5), "");

  // Aggregates read back as SQLite gives them.
  auto agg = db->QueryRow("SELECT COUNT(*), SUM(freq_hz), AVG(tx_pwr), MAX(notes) = ? FROM qso", {long_note});
  ASSERT_TRUE(agg) << agg.error().text;
  EXPECT_EQ(std::get<std::int64_t>(agg->at(0)), 1);
  EXPECT_EQ(std::get<std::int64_t>(agg->at(1)), 14'074'000'000);
  EXPECT_DOUBLE_EQ(agg->Real(2), 99.5);
  EXPECT_EQ(agg->Int(3), 1);

  // A card design past TEXT's 64 KiB, and a time value the server computes.
  const std::string doc = "{\"k\":\"" + std::string(1'000'000, 'x') + "\"}";
  auto tpl = db->Exec("INSERT INTO qsl_templates (name, json) VALUES ('big', ?)", {doc});
  ASSERT_TRUE(tpl) << tpl.error().text;
  auto back = db->QueryRow("SELECT json, CAST('2024-05-01 13:07:09.250' AS DATETIME(3)) FROM qsl_templates");
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(back->Text(0), doc);
  EXPECT_EQ(back->Text(1), "2024-05-01 13:07:09.250");

  // An UPDATE that changes nothing still counts the row it matched.
  auto upd = db->Exec("UPDATE qso SET band = '20m' WHERE id = ?", {ins->last_insert_id});
  ASSERT_TRUE(upd);
  EXPECT_EQ(upd->rows_affected, 1);

  auto none = db->QueryRow("SELECT id FROM qso WHERE id = -1");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(ErrorKind::NoRows));
  EXPECT_EQ(none.error().text, "sql: no rows in result set");

  // The session speaks utf8mb4 in UTC.
  auto session = db->QueryRow("SELECT @@session.time_zone, @@character_set_connection");
  ASSERT_TRUE(session);
  EXPECT_EQ(session->Text(0), "+00:00");
  EXPECT_EQ(session->Text(1), "utf8mb4");
  db->Close();
}

// A walk of the cells gives the values the rows give, and stops at the
// caller's first error.
TEST_F(MySQLTest, CellsOfAWalkEqualTheRowsValues) {
  auto db = open();
  ASSERT_TRUE(db);
  for (const Value& name : {Value(std::string("DL1ÄBC \xF0\x9F\x93\xBB")), Null(), Value(std::string())}) {
    auto ins = db->Exec("INSERT INTO qso (callsign, qso_date, band, mode, freq_hz, tx_pwr, name) "
                        "VALUES ('K1ABC', ?, '20m', 'CW', ?, ?, ?)",
                        {"2024-05-01T13:07:09Z", std::int64_t{14'074'000'000}, 99.5, name});
    ASSERT_TRUE(ins) << ins.error().text;
  }
  const std::string sql = "SELECT id, callsign, freq_hz, tx_pwr, name FROM qso ORDER BY id";
  std::vector<std::vector<Value>> rows;
  ASSERT_TRUE(db->Query(sql, {}, [&](const Row& row) -> Status {
    auto& copy = rows.emplace_back();
    for (std::size_t i = 0; i < row.size(); ++i) copy.push_back(row.at(i));
    return {};
  }));
  ASSERT_EQ(rows.size(), 3u);

  std::vector<std::vector<Value>> cells;
  auto s = db->QueryCells(sql, {}, [&](Cells row) -> Status {
    auto& copy = cells.emplace_back();
    for (const Cell& c : row) {
      if (const auto* t = std::get_if<std::string_view>(&c)) {
        copy.emplace_back(std::string(*t));
      } else if (const auto* n = std::get_if<std::int64_t>(&c)) {
        copy.emplace_back(*n);
      } else if (const auto* r = std::get_if<double>(&c)) {
        copy.emplace_back(*r);
      } else {
        copy.emplace_back(Null());
      }
    }
    if (cells.size() == 2) return Fail("stop here");
    return {};
  });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "stop here");
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[0], rows[0]);
  EXPECT_EQ(cells[1], rows[1]);
  db->Close();
}

TEST_F(MySQLTest, TransactionsAndReusedStatements) {
  auto db = open();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->InTx([](Tx& tx) -> Status {
    auto st = tx.Prepare("INSERT INTO settings (`key`, value) VALUES (?, ?)");
    if (!st) return std::unexpected(st.error());
    // Values of every length through one prepared statement.
    for (int i = 0; i < 300; ++i) {
      Value v = std::string(static_cast<std::size_t>(i * 37 % 3000), static_cast<char>('a' + i % 26));
      Value key = fmt::format("k{:03}", i);
      std::vector<Value> args{key, v};
      if (auto r = (*st)->Run(args, nullptr); !r) return std::unexpected(r.error());
    }
    return {};
  }));
  // Rows of a walk can be followed by statements on the same connection.
  std::size_t walked = 0;
  ASSERT_TRUE(db->InTx([&](Tx& tx) -> Status {
    return tx.Query("SELECT `key`, value FROM settings ORDER BY `key`", {}, [&](const Row& row) -> Status {
      if (row.Text(1).size() != static_cast<std::size_t>(walked * 37 % 3000)) return Fail("wrong length");
      ++walked;
      auto r = tx.Exec("UPDATE settings SET updated_at = ? WHERE `key` = ?", {NowISO(), row.Text(0)});
      if (!r) return std::unexpected(r.error());
      return {};
    });
  }));
  EXPECT_EQ(walked, 300u);

  // A reading statement run again and again, with results of other sizes.
  ASSERT_TRUE(db->InTx([&](Tx& tx) -> Status {
    auto st = tx.Prepare("SELECT value FROM settings WHERE `key` <= ? ORDER BY `key`");
    if (!st) return std::unexpected(st.error());
    for (int last : {299, 3, 150, 0, 299}) {
      std::vector<Value> args{Value(fmt::format("k{:03}", last))};
      std::size_t rows = 0;
      auto r = (*st)->Run(args, [&](const Row& row) -> Status {
        if (row.Text(0).size() != rows * 37 % 3000) return Fail("wrong value");
        ++rows;
        return {};
      });
      if (!r) return std::unexpected(r.error());
      if (rows != static_cast<std::size_t>(last + 1)) return Failf("{} rows instead of {}", rows, last + 1);
    }
    return {};
  }));

  auto rolled = db->InTx([](Tx& tx) -> Status {
    if (auto r = tx.Exec("DELETE FROM settings"); !r) return std::unexpected(r.error());
    return Fail("changed my mind");
  });
  ASSERT_FALSE(rolled);
  EXPECT_EQ(column(*db, "SELECT COUNT(*) FROM settings"), std::vector<std::string>{"300"});
  db->Close();
}

// ---- Lost connections -------------------------------------------------------------------

TEST_F(MySQLTest, ErrorsTheServerSentAreNeverALostConnection) {
  auto db = open();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->Exec("INSERT INTO settings (`key`, value) VALUES ('a', '1')"));
  auto dup = db->Exec("INSERT INTO settings (`key`, value) VALUES ('a', '2')");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().code, 1062);
  EXPECT_EQ(dup.error().text.rfind("Error 1062 (23000): Duplicate entry 'a'", 0), 0u) << dup.error().text;
  EXPECT_FALSE(IsConnLost(dup.error()));
  EXPECT_FALSE(IsConnLost(Wrap("insert qso", dup.error())));
  // Even when what the server says reads like a network failure.
  auto odd = db->Exec("SELECT * FROM `connection refused by broken pipe`");
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().code, 1146);
  EXPECT_FALSE(IsConnLost(odd.error()));
  // The connection that saw them is still in use.
  EXPECT_TRUE(db->Ping());
  db->Close();
}

class MySQLProxyTest : public MySQLTest {
 protected:
  void SetUp() override {
    MySQLTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(db_->Create());
    proxy_ = std::make_unique<TcpProxy>(server_->host, static_cast<std::uint16_t>(server_->port));
    via_proxy_ = db_->config();
    via_proxy_.host = "127.0.0.1";
    via_proxy_.port = proxy_->port();
  }

  // A pool through the proxy whose one connection is open and idle.
  std::shared_ptr<DB> connectedPool(MySQLLink link = {}) {
    auto pool = ConnectMySQL(via_proxy_, link);
    EXPECT_TRUE(pool);
    auto ping = (*pool)->Ping();
    EXPECT_TRUE(ping) << ping.error().text;
    return *pool;
  }

  std::unique_ptr<TcpProxy> proxy_;
  MySQLConfig via_proxy_;
};

TEST_F(MySQLProxyTest, RefusedConnectionIsLost) {
  proxy_->Refuse();
  auto pool = ConnectMySQL(via_proxy_);
  ASSERT_TRUE(pool);
  auto s = (*pool)->Ping();
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().code == 2002 || s.error().code == 2003) << s.error().code << " " << s.error().text;
  EXPECT_TRUE(IsConnLost(s.error())) << s.error().text;

  auto ping = PingMySQL(via_proxy_);
  ASSERT_FALSE(ping);
  EXPECT_EQ(ping.error().text.rfind(fmt::format("connect to 127.0.0.1:{}: ", proxy_->port()), 0), 0u)
      << ping.error().text;
  EXPECT_TRUE(IsConnLost(ping.error()));
  auto open = OpenMySQL(via_proxy_);
  ASSERT_FALSE(open);
  EXPECT_TRUE(IsConnLost(open.error())) << open.error().text;

  // Once the server takes connections again, the same pool works.
  proxy_->Forward();
  EXPECT_TRUE((*pool)->Ping());
  (*pool)->Close();
}

TEST_F(MySQLProxyTest, ConnectionsResetWhileIdleAreReplacedBeforeUse) {
  // The server reset its connections while staying up: the next read and
  // the next write go through on new connections instead of failing with a
  // lost link, and the write is made exactly once.
  auto pool = connectedPool();
  ASSERT_TRUE(pool);
  ASSERT_TRUE(pool->ExecScript("CREATE TABLE t (id INT PRIMARY KEY AUTO_INCREMENT, v VARCHAR(20))"));
  for (const char* what : {"read", "write", "transaction"}) {
    proxy_->ResetAll();
    std::string w = what;
    if (w == "read") {
      auto r = pool->QueryRow("SELECT 1");
      ASSERT_TRUE(r) << what << ": " << r.error().text;
      EXPECT_EQ(r->Int(0), 1);
    } else if (w == "write") {
      auto r = pool->Exec("INSERT INTO t (v) VALUES ('after-reset')");
      ASSERT_TRUE(r) << what << ": " << r.error().text;
    } else {
      auto s = pool->InTx([](Tx& tx) -> Status {
        auto r = tx.Exec("INSERT INTO t (v) VALUES ('in-tx')");
        if (!r) return std::unexpected(r.error());
        return {};
      });
      ASSERT_TRUE(s) << what << ": " << s.error().text;
    }
  }
  auto count = pool->QueryRow("SELECT COUNT(*) FROM t");
  ASSERT_TRUE(count) << count.error().text;
  EXPECT_EQ(count->Int(0), 2);

  // In a transaction the loss reaches the caller: nothing is run twice.
  auto tx = pool->Begin();
  ASSERT_TRUE(tx) << tx.error().text;
  proxy_->ResetAll();
  auto in_tx = (*tx)->Exec("SELECT 3");
  ASSERT_FALSE(in_tx);
  EXPECT_TRUE(IsConnLost(in_tx.error())) << in_tx.error().text;
  (void)(*tx)->Rollback();
  pool->Close();
}

TEST_F(MySQLProxyTest, AReadWhoseLinkBreaksIsRetriedOnceAndAWriteNever) {
  auto pool = connectedPool();
  ASSERT_TRUE(pool);
  ASSERT_TRUE(pool->ExecScript("CREATE TABLE t (id INT PRIMARY KEY AUTO_INCREMENT, v VARCHAR(20))"));

  // The link breaks after the server ran the statement: the read is run
  // again on a new connection and answers.
  proxy_->LoseAnswerTo("read-marker");
  auto r = pool->QueryRow("SELECT 'read-marker'");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->Text(0), "read-marker");
  EXPECT_EQ(proxy_->AnswersLost(), 1);

  // A streamed read that lost its answer before its first row is run again too.
  proxy_->LoseAnswerTo("query-marker");
  int rows = 0;
  auto q = pool->Query("SELECT 'query-marker'", {}, [&](const Row&) -> Status {
    ++rows;
    return {};
  });
  ASSERT_TRUE(q) << q.error().text;
  EXPECT_EQ(rows, 1);

  // The write may have run (it did: the marker travels in the bound value,
  // so the answer lost is the execution's): it fails as a lost link, is not
  // sent again, and the row is there once.
  proxy_->LoseAnswerTo("write-marker");
  auto w = pool->Exec("INSERT INTO t (v) VALUES (?)", {std::string("write-marker")});
  ASSERT_FALSE(w);
  EXPECT_TRUE(IsConnLost(w.error())) << w.error().text;
  auto count = pool->QueryRow("SELECT COUNT(*) FROM t WHERE v = 'write-marker'");
  ASSERT_TRUE(count) << count.error().text;
  EXPECT_EQ(count->Int(0), 1);
  EXPECT_EQ(proxy_->AnswersLost(), 3);
  pool->Close();
}

TEST_F(MySQLProxyTest, StalledServerIsLostAfterTheReadTimeout) {
  MySQLLink link;
  link.read_timeout = std::chrono::seconds(1);
  link.write_timeout = std::chrono::seconds(1);
  auto pool = connectedPool(link);
  ASSERT_TRUE(pool);
  proxy_->Stall();
  auto r = pool->QueryRow("SELECT 1");
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsConnLost(r.error())) << r.error().code << " " << r.error().text;

  // A new connection to a server that never greets gives up as well.
  link.connect_timeout = std::chrono::seconds(1);
  auto fresh = ConnectMySQL(via_proxy_, link);
  ASSERT_TRUE(fresh);
  auto greeted = (*fresh)->Ping();
  ASSERT_FALSE(greeted);
  EXPECT_TRUE(IsConnLost(greeted.error())) << greeted.error().code << " " << greeted.error().text;
  (*fresh)->Close();
  proxy_->Forward();
  auto again = pool->QueryRow("SELECT 2");
  EXPECT_TRUE(again) << again.error().text;
  pool->Close();
}

// ---- The password stays out of every error and log line ----------------------------------

TEST_F(MySQLTest, PasswordAppearsInNoErrorAndNoLogLine) {
  const std::string secret = "pw-" + RandomSuffix() + "-Zq9";
  std::vector<std::string> texts;
  auto note = [&](const Error& e) { texts.push_back(e.text); };

  MySQLConfig wrong = db_->config();
  wrong.password = secret;  // not the account's password
  if (auto s = PingMySQL(wrong); !s) note(s.error());
  if (auto s = OpenMySQL(wrong); !s) note(s.error());
  if (auto s = ConnectMySQL(wrong); s) {
    if (auto p = (*s)->Ping(); !p) note(p.error());
  }
  MySQLConfig refused = wrong;
  {
    TcpProxy proxy(server_->host, static_cast<std::uint16_t>(server_->port));
    proxy.Refuse();
    refused.host = "127.0.0.1";
    refused.port = proxy.port();
    if (auto s = OpenMySQL(refused); !s) note(s.error());
  }
  MySQLConfig bad_name = wrong;
  bad_name.database = "log-book";
  if (auto s = OpenMySQL(bad_name); !s) note(s.error());
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_NE(texts[0].find("Access denied for user"), std::string::npos) << texts[0];

  // A successful open with its baseline and log lines, under the real password.
  auto db = open();
  ASSERT_TRUE(db);
  db->Close();
  auto lines = log_.Lines();
  ASSERT_FALSE(lines.empty());
  texts.insert(texts.end(), lines.begin(), lines.end());

  for (const auto& t : texts) {
    EXPECT_EQ(t.find(secret), std::string::npos) << t;
    EXPECT_EQ(t.find(server_->password), std::string::npos) << t;
  }
}

}  // namespace
}  // namespace karvex::db
