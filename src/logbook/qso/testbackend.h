// A logbook database of either engine for the tests of the QSO store: the
// same cases run on a SQLite file and on a database of its own on the test
// MariaDB server, so that the two SQL dialects of the store stay in step.
//
//   class MyTest : public testbackend::LogbookTest {};
//   TEST_P(MyTest, Case) { ... db_ ... }
//   KARVEX_ON_BOTH_BACKENDS(MyTest);
//
// A subclass that overrides SetUp calls LogbookTest::SetUp() first and
// returns when it skipped or failed (`if (NotReady()) return;`).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/db/db.h"
#include "core/db/mysql.h"
#include "core/db/mysql_test_util.h"
#include "testsupport/testsupport.h"

namespace karvex::qso::testbackend {

enum class Backend { SQLite, MySQL };

inline std::string DialectOf(Backend b) { return b == Backend::MySQL ? "mysql" : "sqlite"; }

// The suffix of each parametrised test's name: ".../SQLite", ".../MySQL".
inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::MySQL ? "MySQL" : "SQLite";
}

// DialectGuard switches the process-wide dialect for a part of a test and
// gives the backend's own dialect back afterwards.
class DialectGuard {
 public:
  DialectGuard(std::string_view use, std::string restore) : restore_(std::move(restore)) { db::SetDialect(use); }
  ~DialectGuard() { db::SetDialect(restore_); }
  DialectGuard(const DialectGuard&) = delete;
  DialectGuard& operator=(const DialectGuard&) = delete;

 private:
  std::string restore_;
};

// SQLQuote writes a test's own text as an SQL string literal; both engines
// double a single quote inside one.
inline std::string SQLQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// LogbookTest opens a migrated logbook on the backend of the test's parameter
// and makes its dialect the process-wide one. The MySQL cases need the test
// server (KARVEX_TEST_MYSQL): they skip without it, and fail under CI.
class LogbookTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (OnMySQL()) {
      auto server = db::testing::TestServer();
      KARVEX_REQUIRE_PEER(server.has_value(), "MariaDB server (KARVEX_TEST_MYSQL)");
      mysql_ = std::make_unique<db::testing::TestDatabase>(*server);
      auto opened = db::OpenMySQL(mysql_->config());
      ASSERT_TRUE(opened) << opened.error().text;
      db_ = *opened;
    } else {
      auto opened = db::Open((dir_ / "logbook.db").string());
      ASSERT_TRUE(opened) << opened.error().text;
      db_ = *opened;
    }
    db::SetDialect(Dialect());
  }

  void TearDown() override {
    if (db_) db_->Close();
    db::SetDialect("sqlite");  // the process's initial dialect, for the tests that follow
  }

  // NotReady: the fixture's SetUp skipped the test or failed.
  static bool NotReady() { return IsSkipped() || HasFatalFailure(); }

  bool OnMySQL() const { return GetParam() == Backend::MySQL; }
  std::string Dialect() const { return DialectOf(GetParam()); }

  // UseDialect runs the rest of the scope with another dialect. The MySQL
  // statement shapes run on SQLite too, so a SQLite case can check them
  // without a server.
  [[nodiscard]] DialectGuard UseDialect(std::string_view dialect) const { return DialectGuard(dialect, Dialect()); }

  void Exec(std::string_view sql, const db::Args& values = {}) {
    auto r = db_->Exec(sql, values);
    ASSERT_TRUE(r) << sql << ": " << r.error().text;
  }
  void ExecScript(std::string_view sql) {
    auto s = db_->ExecScript(sql);
    ASSERT_TRUE(s) << sql << ": " << s.error().text;
  }

  // Raw reads one column of one row as stored, "<NULL>" for NULL.
  std::string Raw(std::string_view column, std::int64_t id) {
    auto row = db_->QueryRow(fmt::format("SELECT {} FROM qso WHERE id = ?", column), {id});
    EXPECT_TRUE(row) << row.error().text;
    if (!row) return {};
    return row->IsNull(0) ? "<NULL>" : row->Text(0);
  }

  // TableIDs: the ids of table qso, ascending, which is the order rows were
  // stored in. The engines number rows differently (a failed insert uses up
  // ids on MySQL), so tests take ids from here or from Add, never assume them.
  std::vector<std::int64_t> TableIDs() {
    std::vector<std::int64_t> ids;
    auto s = db_->Query("SELECT id FROM qso ORDER BY id", {}, [&](const db::Row& r) -> Status {
      ids.push_back(r.Int(0));
      return {};
    });
    EXPECT_TRUE(s) << s.error().text;
    return ids;
  }

  // SeedRows stores n plain contacts (callsign, start, band and mode only)
  // straight into the table, in multi-row statements of one transaction.
  void SeedRows(int n, std::string_view callsign = "DL1ABC", std::string_view start = "2024-01-01T00:00:00.000Z") {
    constexpr int kRowsPerStatement = 500;
    auto st = db_->InTx([&](db::Tx& tx) -> Status {
      for (int done = 0; done < n;) {
        int rows = std::min(kRowsPerStatement, n - done);
        std::string sql = "INSERT INTO qso (callsign, qso_date, band, mode) VALUES ";
        db::Args values;
        for (int i = 0; i < rows; ++i) {
          sql += i == 0 ? "(?, ?, '20m', 'CW')" : ", (?, ?, '20m', 'CW')";
          values.emplace_back(std::string(callsign));
          values.emplace_back(std::string(start));
        }
        if (auto r = tx.Exec(sql, values); !r) return std::unexpected(r.error());
        done += rows;
      }
      return {};
    });
    ASSERT_TRUE(st) << st.error().text;
  }

  // RefuseInsertOf makes the database refuse to store a contact with this
  // callsign, with `message` as the engine's error text: a failure in the
  // middle of a write, as a full disk or a lost server would give.
  void RefuseInsertOf(std::string_view callsign, std::string_view message) {
    if (OnMySQL()) {
      ExecScript(fmt::format(
          "CREATE TRIGGER refuse_insert BEFORE INSERT ON qso FOR EACH ROW BEGIN IF NEW.callsign = {} THEN "
          "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = {}; END IF; END",
          SQLQuote(callsign), SQLQuote(message)));
    } else {
      ExecScript(fmt::format("CREATE TRIGGER refuse_insert BEFORE INSERT ON qso WHEN NEW.callsign = {} "
                             "BEGIN SELECT RAISE(ABORT, {}); END",
                             SQLQuote(callsign), SQLQuote(message)));
    }
  }

  // RefuseUpdateOf makes the database refuse to change the row with this id.
  void RefuseUpdateOf(std::int64_t id, std::string_view message) {
    if (OnMySQL()) {
      ExecScript(fmt::format(
          "CREATE TRIGGER refuse_update BEFORE UPDATE ON qso FOR EACH ROW BEGIN IF OLD.id = {} THEN "
          "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = {}; END IF; END",
          id, SQLQuote(message)));
    } else {
      ExecScript(fmt::format("CREATE TRIGGER refuse_update BEFORE UPDATE ON qso WHEN OLD.id = {} "
                             "BEGIN SELECT RAISE(ABORT, {}); END",
                             id, SQLQuote(message)));
    }
  }

  // RefuseDeleteOf makes the database refuse to delete the row with this id.
  void RefuseDeleteOf(std::int64_t id, std::string_view message) {
    if (OnMySQL()) {
      ExecScript(fmt::format(
          "CREATE TRIGGER refuse_delete BEFORE DELETE ON qso FOR EACH ROW BEGIN IF OLD.id = {} THEN "
          "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = {}; END IF; END",
          id, SQLQuote(message)));
    } else {
      ExecScript(fmt::format("CREATE TRIGGER refuse_delete BEFORE DELETE ON qso WHEN OLD.id = {} "
                             "BEGIN SELECT RAISE(ABORT, {}); END",
                             id, SQLQuote(message)));
    }
  }

  karvex::testing::TempDir dir_;
  // The MariaDB database of a MySQL case, dropped after the handle is closed.
  std::unique_ptr<db::testing::TestDatabase> mysql_;
  std::shared_ptr<db::DB> db_;
};

}  // namespace karvex::qso::testbackend

// Runs every TEST_P of a LogbookTest subclass on SQLite and on MySQL.
#define KARVEX_ON_BOTH_BACKENDS(Fixture)                                                                 \
  INSTANTIATE_TEST_SUITE_P(Backends, Fixture,                                                           \
                           ::testing::Values(::karvex::qso::testbackend::Backend::SQLite,                \
                                             ::karvex::qso::testbackend::Backend::MySQL),                \
                           ::karvex::qso::testbackend::BackendName)
