// The handle, its pool and transactions, run against both kinds of SQLite
// database (a named file and a scratch one), plus the process-wide pieces.
#include "core/db/db.h"
#include "core/db/pool_clock_test_util.h"

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "testsupport/testsupport.h"

namespace karvex::db {
namespace {

using karvex::testing::TempDir;

// ---- Row conversions --------------------------------------------------------

TEST(Row, ConvertsLikeSQLite) {
  // Each case holds a stored value, then what Int, Real, Text and IsNull must give for it.
  struct Case {
    Value v;
    std::int64_t i;
    double r;
    std::string t;
    bool null;
  };
  // The conversions never fail. A real is cut to its whole part, so 2.5 reads as 2. A text is read
  // by its leading number, so "12.75" gives 12 as an integer and "abc" gives 0.
  const Case cases[] = {
      {Null(), 0, 0.0, "", true},
      {std::int64_t{42}, 42, 42.0, "42", false},
      {std::int64_t{-7}, -7, -7.0, "-7", false},
      {2.5, 2, 2.5, "2.5", false},
      {std::string("14074000"), 14074000, 14074000.0, "14074000", false},
      {std::string("12.75"), 12, 12.75, "12.75", false},
      {std::string("abc"), 0, 0.0, "abc", false},
      {std::string(""), 0, 0.0, "", false},
  };
  for (const auto& c : cases) {
    // One column with no name list: the value accessors must work without names.
    Row row({c.v}, nullptr);
    SCOPED_TRACE(c.t);
    EXPECT_EQ(row.Int(0), c.i);
    EXPECT_DOUBLE_EQ(row.Real(0), c.r);
    EXPECT_EQ(row.Text(0), c.t);
    // NULL and the empty text both read as 0, 0.0 and "", so only IsNull and the Opt accessors can
    // tell them apart.
    EXPECT_EQ(row.IsNull(0), c.null);
    EXPECT_EQ(row.OptInt(0).has_value(), !c.null);
    EXPECT_EQ(row.OptText(0).has_value(), !c.null);
    EXPECT_EQ(row.OptReal(0).has_value(), !c.null);
  }
  // A default Row holds a null name pointer; Names must still give an empty list instead of
  // following it.
  EXPECT_TRUE(Row().Names().empty());
}

TEST(Value, OptBindsEmptyAsNull) {
  EXPECT_TRUE(std::holds_alternative<std::monostate>(Opt(std::optional<int>())));
  // An int is widened to the 64-bit alternative. std::get throws when the variant holds another
  // kind, so this checks the kind as well as the number.
  EXPECT_EQ(std::get<std::int64_t>(Opt(std::optional<int>(5))), 5);
  EXPECT_EQ(std::get<double>(Opt(std::optional<double>(1.5))), 1.5);
  EXPECT_EQ(std::get<std::string>(Opt(std::optional<std::string>("x"))), "x");
}

// ---- The handle over both kinds of SQLite database ---------------------------

enum class Kind { File, Temp };

// Each TEST_P below runs once per Kind, on a newly opened database with empty tables, so no test
// depends on rows left by another.
class HandleTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    auto db = GetParam() == Kind::File ? OpenSQLite((dir_ / "t.db").string()) : OpenSQLiteTemp();
    ASSERT_TRUE(db) << db.error().text;
    db_ = *db;
    // The child table exists for the foreign key test, and NOT NULL on name for the constraint
    // test. Both statements go through ExecScript because Exec takes one statement only.
    ASSERT_TRUE(db_->ExecScript("CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
                                "n INTEGER, r REAL, note TEXT);"
                                "CREATE TABLE child (id INTEGER PRIMARY KEY, t_id INTEGER NOT NULL "
                                "REFERENCES t(id) ON DELETE CASCADE);"));
  }

  // Gives -1 when the query fails, a count no test expects, so the caller's comparison fails too.
  // EXPECT is used because gtest's ASSERT macros return without a value and so do not compile in a
  // function that returns one.
  std::int64_t count() {
    auto row = db_->QueryRow("SELECT COUNT(*) FROM t");
    EXPECT_TRUE(row) << row.error().text;
    return row ? row->Int(0) : -1;
  }

  // Members are destroyed in reverse order, so db_ lets go of its handle before the folder object
  // goes. Keep dir_ declared first.
  TempDir dir_;
  std::shared_ptr<DB> db_;
};

// The lambda gives the readable end of each test name, as in
// Sqlite/HandleTest.QueryRowWithoutRowsIsNoRows/File.
INSTANTIATE_TEST_SUITE_P(Sqlite, HandleTest, ::testing::Values(Kind::File, Kind::Temp),
                         [](const auto& info) { return info.param == Kind::File ? "File" : "Temp"; });

TEST_P(HandleTest, ExecAndReadBackEveryType) {
  // The values are picked to break careless handling: quotes and a newline would spoil pasted SQL,
  // \xc3\xa9 is one letter in two UTF-8 bytes, 9,000,000,000 does not fit in 32 bits, and 0.125 is
  // exact in binary.
  auto r = db_->Exec("INSERT INTO t (name, n, r, note) VALUES (?, ?, ?, ?)",
                     {std::string("it's \"quoted\"\n\xc3\xa9"), std::int64_t{9'000'000'000}, 0.125, Null()});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->rows_affected, 1);
  EXPECT_GT(r->last_insert_id, 0);

  auto row = db_->QueryRow("SELECT id, name, n, r, note FROM t WHERE id = ?", {r->last_insert_id});
  ASSERT_TRUE(row) << row.error().text;
  EXPECT_EQ(row->Names(), (std::vector<std::string>{"id", "name", "n", "r", "note"}));
  EXPECT_EQ(row->Text(1), "it's \"quoted\"\n\xc3\xa9");
  EXPECT_EQ(row->Int(2), 9'000'000'000);
  EXPECT_DOUBLE_EQ(row->Real(3), 0.125);
  EXPECT_TRUE(row->IsNull(4));
  EXPECT_EQ(row->OptText(4), std::nullopt);

  // A text holding a NUL byte (blobs travel as text) survives whole.
  std::string blob("a\0b", 3);
  ASSERT_TRUE(db_->Exec("UPDATE t SET note = ? WHERE id = ?", {blob, r->last_insert_id}));
  auto back = db_->QueryRow("SELECT note FROM t");
  ASSERT_TRUE(back);
  // The comparison covers the length, so a text cut at the NUL byte would come back as "a" and
  // fail.
  EXPECT_EQ(back->Text(0), blob);
}

TEST_P(HandleTest, QueryRowWithoutRowsIsNoRows) {
  auto row = db_->QueryRow("SELECT id FROM t WHERE id = ?", {std::int64_t{99}});
  ASSERT_FALSE(row);
  EXPECT_TRUE(row.error().Is(ErrorKind::NoRows));
  EXPECT_EQ(row.error().text, "sql: no rows in result set");
  // The kind survives wrapping.
  EXPECT_TRUE(Wrap("query qso", row.error()).Is(ErrorKind::NoRows));
}

TEST_P(HandleTest, QueryStreamsAndStopsAtTheCallersFirstError) {
  // Stores n = 0 to 4. The callback below fails at n = 2, so the rows 3 and 4 must never reach it.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(db_->Exec("INSERT INTO t (name, n) VALUES ('x', ?)", {std::int64_t{i}}));
  std::vector<std::int64_t> seen;
  auto s = db_->Query("SELECT n FROM t ORDER BY n", {}, [&](const Row& row) -> Status {
    // The row is noted before the check, which is why the failing row 2 is itself in the expected
    // list.
    seen.push_back(row.Int(0));
    if (row.Int(0) == 2) return Fail("stop here");
    return {};
  });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "stop here");
  EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 1, 2}));
  // The cut walk holds no read open: a write through the same pool goes on.
  ASSERT_TRUE(db_->Exec("DELETE FROM t"));
  EXPECT_EQ(count(), 0);
}

// CopyCells keeps a row of cells as values.
std::vector<Value> CopyCells(Cells row) {
  std::vector<Value> out;
  for (const Cell& c : row) {
    out.push_back(std::visit(
        [](const auto& v) -> Value {
          // A text cell only points into the driver's buffer, which is valid during the callback,
          // so it must become a string of its own. The other kinds are plain values and convert to
          // Value as they are.
          if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string_view>) {
            return std::string(v);
          } else {
            return v;
          }
        },
        c));
  }
  return out;
}

// A walk of the cells copies what it keeps while its callback runs: every
// kind of value, a blob with a NUL byte and an empty blob come across whole,
// and the walk stops at the caller's first error.
TEST_P(HandleTest, QueryCellsGivesEveryKindAndStopsAtTheCallersFirstError) {
  const std::string blob("a\0b", 3);
  // Rows are inserted in this order and read back by id, so "last" is the fourth row. It is there
  // to prove that the walk stops after the third.
  for (const Value& note : {Value(blob), Null(), Value(std::string()), Value(std::string("last"))}) {
    ASSERT_TRUE(db_->Exec("INSERT INTO t (name, n, r, note) VALUES ('é', 9000000000, 0.5, ?)", {note}));
  }
  // Turns the empty text into an empty blob. SQLite hands out a null pointer for the bytes of a
  // zero-length blob, so a driver that judged by the pointer would mistake it for NULL.
  ASSERT_TRUE(db_->Exec("UPDATE t SET note = zeroblob(0) WHERE note = ''"));

  std::vector<std::vector<Value>> seen;
  auto s = db_->QueryCells("SELECT name, n, r, note FROM t ORDER BY id", {}, [&](Cells row) -> Status {
    seen.push_back(CopyCells(row));
    if (seen.size() == 3) return Fail("stop here");
    return {};
  });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "stop here");
  ASSERT_EQ(seen.size(), 3u);
  const Value name = std::string("é");
  const Value n = std::int64_t{9'000'000'000};
  // Comparing variants compares the kind first: 9,000,000,000 delivered as a double would not
  // equal n, and NULL would not equal the empty text.
  EXPECT_EQ(seen[0], (std::vector<Value>{name, n, 0.5, blob}));
  EXPECT_EQ(seen[1], (std::vector<Value>{name, n, 0.5, Null()}));
  EXPECT_EQ(seen[2], (std::vector<Value>{name, n, 0.5, std::string()}));
  // The cut walk holds no read open.
  ASSERT_TRUE(db_->Exec("DELETE FROM t"));
  EXPECT_EQ(count(), 0);
}

TEST_P(HandleTest, StatementErrorsCarryTextAndEngineCode) {
  // The row with id 1 must exist first, as the duplicate key cases collide with it.
  ASSERT_TRUE(db_->Exec("INSERT INTO t (id, name) VALUES (1, 'a')"));
  struct Case {
    std::string sql;
    Args args;
    std::string text_part;
  };
  // The cases fail at different stages: a missing table while the statement is prepared, a wrong
  // argument count before it runs, the constraints while it runs. The child case also proves that
  // foreign keys are on, since SQLite checks them only when a connection asks for it.
  const Case cases[] = {
      {"INSERT INTO t (id, name) VALUES (1, 'b')", {}, "UNIQUE constraint failed: t.id"},
      {"INSERT INTO t (name) VALUES (NULL)", {}, "NOT NULL constraint failed: t.name"},
      {"SELECT * FROM nowhere", {}, "no such table: nowhere"},
      {"INSERT INTO t (name) VALUES (?)", {}, "expected 1 arguments, got 0"},
      {"INSERT INTO child (t_id) VALUES (77)", {}, "FOREIGN KEY constraint failed"},
      {"SELECT 1; SELECT 2", {}, "more than one statement"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto r = db_->Exec(c.sql, c.args);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text.find(c.text_part), std::string::npos) << r.error().text;
    // None of these is a lost link; a caller that reconnects on IsConnLost must not do so for a
    // plain SQL error.
    EXPECT_FALSE(IsConnLost(r.error()));
  }
  auto dup = db_->Exec("INSERT INTO t (id, name) VALUES (1, 'b')");
  // The extended code is expected, 1555 (19 + 6 * 256), not the general SQLITE_CONSTRAINT, 19. The
  // message says UNIQUE, yet the code names the primary key. The error is read without a check
  // because the loop has already seen this same insert fail.
  EXPECT_EQ(dup.error().code, SQLITE_CONSTRAINT_PRIMARYKEY);
  // A trailing comment is not a second statement.
  EXPECT_TRUE(db_->Exec("SELECT 1; -- done\n"));
}

TEST_P(HandleTest, TransactionsCommitRollBackAndRollBackWhenDropped) {
  {
    // Each block owns its transaction, which is destroyed at the closing brace, before the next
    // one begins.
    auto tx = db_->Begin();
    ASSERT_TRUE(tx) << tx.error().text;
    ASSERT_TRUE((*tx)->Exec("INSERT INTO t (name) VALUES ('kept')"));
    ASSERT_TRUE((*tx)->Commit());
    EXPECT_FALSE((*tx)->Commit());  // done once
  }
  {
    auto tx = db_->Begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE((*tx)->Exec("INSERT INTO t (name) VALUES ('undone')"));
    ASSERT_TRUE((*tx)->Rollback());
  }
  {
    auto tx = db_->Begin();
    ASSERT_TRUE(tx);
    // Neither Commit nor Rollback follows, so it is the Tx destructor at the end of the block that
    // must undo this insert.
    ASSERT_TRUE((*tx)->Exec("INSERT INTO t (name) VALUES ('dropped')"));
  }
  auto names = db_->QueryRow("SELECT group_concat(name) FROM t");
  ASSERT_TRUE(names);
  // Any surviving extra row would show in the joined text, as in "kept,undone".
  EXPECT_EQ(names->Text(0), "kept");
}

TEST_P(HandleTest, InTxReturnsTheCallersErrorUnchangedAndRollsBack) {
  auto s = db_->InTx([](Tx& tx) -> Status {
    if (auto r = tx.Exec("INSERT INTO t (name) VALUES ('a')"); !r) return std::unexpected(r.error());
    // The text says nothing of a connection, so IsConnLost can be true below only if InTx keeps
    // the error's kind. The code 2013 must come through as well.
    return Fail("insert qso: boom", ErrorKind::ConnLost, 2013);
  });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "insert qso: boom");
  EXPECT_EQ(s.error().code, 2013);
  EXPECT_TRUE(IsConnLost(s.error()));
  // Zero rows shows that the insert before the failure was rolled back.
  EXPECT_EQ(count(), 0);

  ASSERT_TRUE(db_->InTx([](Tx& tx) -> Status {
    auto r = tx.Exec("INSERT INTO t (name) VALUES ('b')");
    if (!r) return std::unexpected(r.error());
    auto row = tx.QueryRow("SELECT COUNT(*) FROM t");  // the transaction sees its own write
    if (!row || row->Int(0) != 1) return Fail("own write not visible");
    return {};
  }));
  EXPECT_EQ(count(), 1);
}

TEST_P(HandleTest, PreparedStatementIsReusedForABatch) {
  ASSERT_TRUE(db_->InTx([](Tx& tx) -> Status {
    auto stmt = tx.Prepare("INSERT INTO t (name, n) VALUES (?, ?)");
    if (!stmt) return std::unexpected(stmt.error());
    for (int i = 0; i < 500; ++i) {
      // The arguments are bound afresh for every run of the one prepared statement; nothing may
      // remain from the run before.
      Value args[] = {std::string("c") + std::to_string(i), std::int64_t{i}};
      // An insert gives no rows, so there is no callback to pass.
      auto r = (*stmt)->Run(args, nullptr);
      if (!r) return std::unexpected(r.error());
      // The count is per run, not a running total: it is 1 for the last insert as for the first.
      if (r->rows_affected != 1) return Fail("no row written");
    }
    return {};
  }));
  auto row = db_->QueryRow("SELECT COUNT(*), SUM(n) FROM t");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Int(0), 500);
  // The sum of 0 to 499 is 124,750. Together with the row count it shows that each n was bound
  // properly and none was repeated from an earlier run.
  EXPECT_EQ(row->Int(1), 499 * 500 / 2);
}

TEST_P(HandleTest, ConnectionsOfThePoolShareOneDatabase) {
  // An open transaction holds one connection, so the reads below run on
  // another one and see only committed data.
  auto tx = db_->Begin();
  ASSERT_TRUE(tx);
  ASSERT_TRUE((*tx)->Exec("INSERT INTO t (name) VALUES ('pending')"));
  // In WAL mode a reader is not blocked by an open writer; it reads the last committed state,
  // which is still empty.
  EXPECT_EQ(count(), 0);
  ASSERT_TRUE((*tx)->Commit());
  EXPECT_EQ(count(), 1);
}

TEST_P(HandleTest, ConcurrentWritersAllLand) {
  // Writers on several threads wait for one another (busy time-out and
  // immediate transactions) instead of failing with "database is locked".
  constexpr int kThreads = 8, kEach = 40;
  std::vector<std::string> errors;
  // Guards errors, which all the threads may append to.
  std::mutex mu;
  {
    // The inner block matters: leaving it destroys the jthreads, which joins them, so the checks
    // below read errors and the table only after every writer has ended.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          auto s = db_->InTx([&](Tx& tx) -> Status {
            // Reading before writing is the hard case. Were the write lock taken only at the
            // insert, two transactions could read the same count, and one would fail or store a
            // duplicate n.
            auto row = tx.QueryRow("SELECT COUNT(*) FROM t");
            if (!row) return std::unexpected(row.error());
            auto r = tx.Exec("INSERT INTO t (name, n) VALUES (?, ?)", {std::to_string(t), row->Int(0)});
            if (!r) return std::unexpected(r.error());
            return {};
          });
          if (!s) {
            std::lock_guard lock(mu);
            errors.push_back(s.error().text);
          }
        }
      });
    }
  }
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(count(), kThreads * kEach);
  // Each transaction read the count before writing, so the counts are unique.
  auto row = db_->QueryRow("SELECT COUNT(DISTINCT n) FROM t");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Int(0), kThreads * kEach);
}

TEST_P(HandleTest, WithConnHoldsOneConnectionForASeries) {
  ASSERT_TRUE(db_->WithConn([](Conn& c) -> Status {
    // A TEMP table is visible only on the connection that made it. If the series moved to another
    // connection, the Prepare below would fail with a missing table.
    if (auto s = c.ExecScript("CREATE TEMP TABLE scratch (x INTEGER); INSERT INTO scratch VALUES (7)"); !s) return s;
    auto stmt = c.Prepare("SELECT x FROM scratch");
    if (!stmt) return std::unexpected(stmt.error());
    // Starts at a value other than 7, so a query that gives no row fails the final check too.
    std::int64_t x = 0;
    auto r = (*stmt)->Run({}, [&](const Row& row) -> Status {
      x = row.Int(0);
      return {};
    });
    if (!r) return std::unexpected(r.error());
    return x == 7 ? Status{} : Fail("temp table not seen on the same connection");
  }));
}

TEST_P(HandleTest, ClosedHandleRefusesWork) {
  db_->Close();
  EXPECT_TRUE(db_->Closed());
  auto r = db_->Exec("SELECT 1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "sql: database is closed");
  // Begin and Ping must refuse as Exec does, not open a new connection on a closed handle.
  EXPECT_FALSE(db_->Begin());
  EXPECT_FALSE(db_->Ping());
}

TEST(Pool, MaxOpenMakesCallersWaitInsteadOfFailing) {
  TempDir dir;
  auto db = OpenSQLite((dir / "p.db").string());
  ASSERT_TRUE(db);
  (*db)->SetLimits({1, 1});
  ASSERT_TRUE((*db)->Exec("CREATE TABLE t (x INTEGER)"));
  auto tx = (*db)->Begin();
  ASSERT_TRUE(tx);
  std::atomic<bool> done{false};
  // The thread's insert cannot finish while this transaction is open, as both are writes of one
  // handle and take turns.
  std::jthread other([&] {
    auto r = (*db)->Exec("INSERT INTO t VALUES (1)");  // waits for the only connection
    EXPECT_TRUE(r) << r.error().text;
    done = true;
  });
  ASSERT_TRUE((*tx)->Exec("INSERT INTO t VALUES (0)"));
  // This holds whether the other thread is already waiting or has not started yet, so the check
  // does not depend on timing.
  EXPECT_FALSE(done.load());
  ASSERT_TRUE((*tx)->Commit());
  // Joined before the checks, so done and the second row are settled when they are read.
  other.join();
  EXPECT_TRUE(done.load());
  auto row = (*db)->QueryRow("SELECT COUNT(*) FROM t");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Int(0), 2);
}

TEST(Pool, CloseWakesWaitersWithAnError) {
  auto db = OpenSQLiteTemp();
  ASSERT_TRUE(db);
  (*db)->SetLimits({1, 1});
  auto tx = (*db)->Begin();
  ASSERT_TRUE(tx);
  std::jthread waiter([&] {
    auto r = (*db)->Exec("SELECT 1");
    // An ASSERT inside the lambda leaves only the lambda, so the error is not read when the call
    // unexpectedly succeeds.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "sql: database is closed");
  });
  // Whether the waiter already waits or comes after, it gets the error.
  (*db)->Close();
  waiter.join();
  // Close drops idle connections only. The one lent to this transaction still works, and the
  // transaction can end in order.
  EXPECT_TRUE((*tx)->Rollback());
}

// A connection that counts how many of its kind are alive.
class CountedConn : public Conn {
 public:
  // Counted up here and down in the destructor, so the counter shows at each moment how many
  // connections the pool and its callers keep open.
  explicit CountedConn(std::atomic<int>& live) : live_(live) { ++live_; }
  ~CountedConn() override { --live_; }
  Result<std::unique_ptr<Stmt>> Prepare(std::string_view) override { return Fail("not used"); }
  Status ExecScript(std::string_view) override { return {}; }
  Status Ping() override { return {}; }

 private:
  // A reference to the test's counter, which must outlive each connection; the tests therefore
  // declare the counter before the handle.
  std::atomic<int>& live_;
};

TEST(Pool, IdleConnectionsAreClosedAfterTheIdleTimeout) {
  auto clock = std::make_shared<testing::StepClock>();
  std::atomic<int> live{0};
  auto db = std::make_shared<DB>(
      "fake", [&]() -> Result<std::unique_ptr<Conn>> { return std::make_unique<CountedConn>(live); },
      PoolLimits{0, 8, std::chrono::milliseconds(50)}, clock);
  // Both are taken before either is given back; otherwise the second Acquire would be handed the
  // first connection again.
  auto a = db->Acquire();
  auto b = db->Acquire();
  ASSERT_TRUE(a && b);
  // Given back at 0 ms and so due at 50 ms. The other comes back at 30 ms and is due at 80 ms,
  // which is why the steps below stop at 50 and then at 80.
  db->Release(std::move(*a));
  clock->Advance(std::chrono::milliseconds(30));
  db->Release(std::move(*b));
  EXPECT_EQ(live.load(), 2);
  // The first reaches the time-out first; the second only 30 ms later.
  clock->Advance(std::chrono::milliseconds(20));
  // The reaper closes connections on its own thread, so the count is read only after the clock has
  // been waited on.
  ASSERT_TRUE(clock->AwaitSleeperAfterNow());
  EXPECT_EQ(live.load(), 1);
  clock->Advance(std::chrono::milliseconds(30));
  ASSERT_TRUE(clock->AwaitSleeperAfterNow());
  EXPECT_EQ(live.load(), 0);
  // The pool still works and opens a new one.
  EXPECT_TRUE(db->Ping());
  EXPECT_EQ(live.load(), 1);
  db->Close();
  // Close drops the idle connection at once, without the clock moving on to its time-out.
  EXPECT_EQ(live.load(), 0);

  // Without a time-out idle connections stay: nothing waits on the clock to
  // close them, however far it goes.
  auto still = std::make_shared<testing::StepClock>();
  std::atomic<int> kept{0};
  DB plain("fake", [&]() -> Result<std::unique_ptr<Conn>> { return std::make_unique<CountedConn>(kept); },
           PoolLimits{0, 8}, still);
  ASSERT_TRUE(plain.Ping());
  still->Advance(std::chrono::hours(24));
  EXPECT_FALSE(still->HasSleeper());
  // The connection opened by Ping is still in the pool after 24 hours of clock time.
  EXPECT_EQ(kept.load(), 1);
}

TEST(Scratch, SharedMemoryDatabaseLivesAsLongAsItsHandle) {
  auto db = OpenSQLiteMemory("karvex_db_test_memory");
  ASSERT_TRUE(db) << db.error().text;
  (*db)->SetLimits({0, 0});  // the pool keeps no connection of its own
  ASSERT_TRUE((*db)->Exec("CREATE TABLE t (x INTEGER)"));
  // SQLite drops a shared in-memory database when its last connection closes. With no idle
  // connection allowed in the pool, the table survives from one call to the next only if the
  // handle itself keeps the database alive.
  ASSERT_TRUE((*db)->Exec("INSERT INTO t VALUES (1)"));
  auto row = (*db)->QueryRow("SELECT COUNT(*) FROM t");
  ASSERT_TRUE(row) << row.error().text;
  EXPECT_EQ(row->Int(0), 1);
  // Opened without the connection settings: foreign keys are off.
  auto fk = (*db)->QueryRow("PRAGMA foreign_keys");
  ASSERT_TRUE(fk);
  EXPECT_EQ(fk->Int(0), 0);
  // Resets the shared pointer inside the Result. It is the only owner, so the handle is destroyed
  // here.
  db->reset();
  auto fresh = OpenSQLiteMemory("karvex_db_test_memory");
  ASSERT_TRUE(fresh);
  // The same name now opens an empty database; finding the table would mean that a connection had
  // outlived the old handle.
  EXPECT_FALSE((*fresh)->Exec("SELECT * FROM t"));
}

TEST(Scratch, EachHandleIsItsOwnDatabaseAndGoesAwayWithIt) {
  auto a = OpenSQLiteTemp();
  auto b = OpenSQLiteTemp();
  ASSERT_TRUE(a && b);
  ASSERT_TRUE((*a)->Exec("CREATE TABLE only_a (x INTEGER)"));
  // Both handles came from the same call without a name, yet a table made in one must be unknown
  // to the other.
  EXPECT_FALSE((*b)->Exec("SELECT * FROM only_a"));
  EXPECT_EQ((*a)->Path(), "");
  // With no idle connection kept, the data is still there.
  (*a)->SetLimits({0, 0});
  ASSERT_TRUE((*a)->Exec("INSERT INTO only_a VALUES (1)"));
  auto row = (*a)->QueryRow("SELECT COUNT(*) FROM only_a");
  ASSERT_TRUE(row) << row.error().text;
  EXPECT_EQ(row->Int(0), 1);

  std::string folder;
  // Path() is empty for a scratch database, so the file's place is asked of SQLite itself.
  auto where = (*a)->QueryRow("SELECT file FROM pragma_database_list WHERE name = 'main'");
  ASSERT_TRUE(where);
  folder = std::filesystem::path(where->Text(0)).parent_path().string();
  // Checked while the handle is open, so that the folder's absence below means removal and not a
  // wrong path.
  ASSERT_TRUE(std::filesystem::exists(folder));
  a->reset();
  EXPECT_FALSE(std::filesystem::exists(folder));
}

// ---- Process-wide pieces ------------------------------------------------------

TEST(IsConnLost, GoesByTheDriversMarkThenByUnnumberedText) {
  struct Case {
    Error e;
    bool lost;
  };
  // The order of judgement shows in the cases: the ConnLost mark decides first, even through Wrap.
  // An error with a nonzero code but no mark is not a loss, so the 1146 error stays false although
  // its text contains "connection refused". Only an unnumbered error is judged by its words, and
  // "Connection Reset" shows that case does not matter.
  const Case cases[] = {
      {{"Server has gone away", ErrorKind::ConnLost, 2006}, true},
      {Wrap("insert qso", Error{"Lost connection to server during query", ErrorKind::ConnLost, 2013}), true},
      // Numbered errors the driver did not mark: the server's (or SQLite's) verdict.
      {{"Error 1062 (23000): Duplicate entry 'a' for key 'PRIMARY'", ErrorKind::Generic, 1062}, false},
      {{"Error 1146 (42S02): Table 'x.connection refused' doesn't exist", ErrorKind::Generic, 1146}, false},
      {{"disk I/O error", ErrorKind::Generic, 10}, false},
      // Unnumbered errors from a network layer, and this layer's own.
      {{"dial tcp 10.0.0.1:3306: connect: connection refused", ErrorKind::Generic, 0}, true},
      {{"read tcp: Connection Reset by peer", ErrorKind::Generic, 0}, true},
      {{"write: broken pipe", ErrorKind::Generic, 0}, true},
      {{"sql: transaction has already been committed or rolled back", ErrorKind::Generic, 0}, true},
      {{"sql: connection is already closed", ErrorKind::Generic, 0}, true},
      {{"insert qso: boom", ErrorKind::Generic, 0}, false},
      {{"sql: no rows in result set", ErrorKind::NoRows, 0}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsConnLost(c.e), c.lost) << c.e.text;
  }
}

TEST(Dialect, StartsAsSqliteAndIsSetOnlyOnRequest) {
  EXPECT_EQ(Dialect(), "sqlite");
  SetDialect("mysql");
  EXPECT_EQ(Dialect(), "mysql");
  // The dialect is shared by the whole process, so the starting value is put back for tests that
  // run later.
  SetDialect("sqlite");
  EXPECT_EQ(Dialect(), "sqlite");
}

TEST(NowISO, MillisecondsAreCutNotRounded) {
  using namespace std::chrono;
  // Midnight UTC of that day; the cases add their time of day to it.
  const sys_days day = year{2024} / May / 1;
  struct Case {
    system_clock::time_point t;
    std::string want;
  };
  // Rounding would turn 789,999 µs into .790, and 23:59:59.999999 into midnight of the next day.
  // Cutting keeps .789 and .999, so a stamp never lies ahead of its instant. The last case checks
  // that zero fields keep their full width.
  const Case cases[] = {
      {day + 13h + 7min + 9s, "2024-05-01T13:07:09.000Z"},
      {day + 13h + 7min + 9s + 250ms, "2024-05-01T13:07:09.250Z"},
      {day + 13h + 7min + 9s + 789999us, "2024-05-01T13:07:09.789Z"},
      {day + 23h + 59min + 59s + 999999us, "2024-05-01T23:59:59.999Z"},
      {sys_days(year{1999} / December / 31), "1999-12-31T00:00:00.000Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatISO(c.t), c.want);
  std::string now = NowISO();
  // Ten characters of date, T, eight of time, a point, three digits and Z make 24, which puts T at
  // index 10 and the point at 19.
  EXPECT_EQ(now.size(), 24u);
  EXPECT_EQ(now[10], 'T');
  EXPECT_EQ(now[19], '.');
  EXPECT_EQ(now.back(), 'Z');
}

TEST(NowISO, SortsWithTheColumnDefault) {
  auto db = OpenSQLiteTemp();
  ASSERT_TRUE(db);
  auto before = NowISO();
  auto row = (*db)->QueryRow("SELECT strftime('%Y-%m-%dT%H:%M:%fZ', 'now')");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Text(0).size(), before.size());
  // The first 19 characters reach to the whole second. Fields of fixed width, largest first, make
  // text order the same as time order; equality is allowed because both stamps may fall in one
  // second.
  EXPECT_LE(before.substr(0, 19), row->Text(0).substr(0, 19));
}

TEST(Logf, WritesOnlyWhileSet) {
  std::vector<std::string> lines;
  // With no function set this must do nothing, not call an empty std::function, which would throw.
  Logf("before");
  // The function writes to a local vector by reference, so it must be unset before the test ends;
  // the reset below does that as well as being part of the test.
  SetLogf([&](const std::string& l) { lines.push_back(l); });
  Logf("during");
  SetLogf(nullptr);
  Logf("after");
  EXPECT_EQ(lines, (std::vector<std::string>{"during"}));
}

}  // namespace
}  // namespace karvex::db
