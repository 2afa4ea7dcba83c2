// The SQLite driver's file handling: connection settings, file names that a
// URI would misread, file modes and the copy made with VACUUM INTO.
#include <atomic>
#include <filesystem>
#include <functional>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/db/db.h"
#include "core/db/pool_clock_test_util.h"
#include "testsupport/test_child.h"
#include "testsupport/testsupport.h"

namespace karvex::db {
namespace {

using karvex::testing::ModeOf;
using karvex::testing::TempDir;
namespace fs = std::filesystem;

std::set<std::string> filesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST(SQLiteURI, EscapesEverythingThatAURIWouldRead) {
  struct Case {
    std::string path, uri;
  };
  const Case cases[] = {
      {"/data/settings.db", "file:///data/settings.db"},
      {"rel/log book.db", "file:rel/log%20book.db"},
      {"/a?b#c%d'e.db", "file:///a%3Fb%23c%25d%27e.db"},
      {"/x/%3F.db", "file:///x/%253F.db"},
  };
  for (const auto& c : cases) EXPECT_EQ(SQLiteURI(c.path), c.uri);
}

TEST(OpenSQLite, EveryConnectionCarriesTheFourSettings) {
  TempDir dir;
  auto db = OpenSQLite((dir / "s.db").string());
  ASSERT_TRUE(db) << db.error().text;
  // Hold two connections at once so that both a reused and a fresh one are checked.
  auto tx = (*db)->Begin();
  ASSERT_TRUE(tx);
  for (Conn* conn : {&(*tx)->Connection(), static_cast<Conn*>(nullptr)}) {
    auto check = [](Conn& c) -> Status {
      const std::pair<const char*, std::string> want[] = {{"PRAGMA journal_mode", "wal"},
                                                           {"PRAGMA foreign_keys", "1"},
                                                           {"PRAGMA synchronous", "1"},
                                                           {"PRAGMA busy_timeout", "5000"}};
      for (const auto& [sql, value] : want) {
        auto stmt = c.Prepare(sql);
        if (!stmt) return std::unexpected(stmt.error());
        std::string got;
        auto r = (*stmt)->Run({}, [&](const Row& row) -> Status {
          got = row.Text(0);
          return {};
        });
        if (!r) return std::unexpected(r.error());
        if (got != value) return Failf("{} = {}, want {}", sql, got, value);
      }
      return {};
    };
    auto s = conn != nullptr ? check(*conn) : (*db)->WithConn(check);
    EXPECT_TRUE(s) << s.error().text;
  }
}

TEST(OpenSQLite, OpensExactlyTheFileOfThatName) {
  const std::string names[] = {"what?.db", "hash#tag.db", "o'brien.db", "100%.db", "%3F.db",
                               "sp ace.db", "caf\xc3\xa9.db", "a?b#c%d'e.db"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    TempDir dir;
    fs::path path = dir / name;
    {
      auto db = OpenSQLite(path.string());
      ASSERT_TRUE(db) << db.error().text;
      EXPECT_EQ((*db)->Path(), path.string());
      ASSERT_TRUE((*db)->Exec("CREATE TABLE mark (x TEXT)"));
      ASSERT_TRUE((*db)->Exec("INSERT INTO mark VALUES (?)", {name}));
      (*db)->Close();
    }
    std::set<std::string> files = filesIn(dir.path());
    files.erase(name + "-wal");
    files.erase(name + "-shm");
    EXPECT_EQ(files, std::set<std::string>{name});
    auto again = OpenSQLite(path.string());
    ASSERT_TRUE(again);
    auto row = (*again)->QueryRow("SELECT x FROM mark");
    ASSERT_TRUE(row) << row.error().text;
    EXPECT_EQ(row->Text(0), name);
  }
}

TEST(OpenSQLite, NewFilesAreReadableByTheOwnerOnly) {
  TempDir dir;
  fs::path path = dir / "settings.db";
  auto db = OpenSQLite(path.string());
  ASSERT_TRUE(db);
  ASSERT_TRUE((*db)->Exec("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT)"));
  ASSERT_TRUE((*db)->Exec("INSERT INTO settings VALUES ('lookup.qrz.password', 'pw')"));
  EXPECT_EQ(ModeOf(path), 0600u);
  ASSERT_TRUE(fs::exists(path.string() + "-wal"));
  EXPECT_EQ(ModeOf(path.string() + "-wal"), 0600u);
  EXPECT_EQ(ModeOf(path.string() + "-shm"), 0600u);
}

TEST(OpenSQLite, ExistingFileKeepsItsMode) {
  TempDir dir;
  fs::path path = dir / "shared.db";
  karvex::testing::WriteFile(path, "");
  fs::permissions(path, fs::perms(0644));
  auto db = OpenSQLite(path.string());
  ASSERT_TRUE(db);
  EXPECT_EQ(ModeOf(path), 0644u);
}

TEST(OpenSQLite, FailuresNameTheStep) {
  TempDir dir;
  karvex::testing::WriteFile(dir / "junk.db", std::string(4096, 'x'));
  struct Case {
    fs::path path;
    std::string prefix;
  };
  const Case cases[] = {
      {dir / "missing" / "s.db", "open sqlite: "},
      {dir / "junk.db", "open sqlite: "},
      {dir.path(), "open sqlite: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto db = OpenSQLite(c.path.string());
    ASSERT_FALSE(db);
    EXPECT_TRUE(db.error().text.starts_with(c.prefix)) << db.error().text;
  }
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(CheckpointTruncate, AnOverwrittenValueLeavesBothFiles) {
  TempDir tmp;
  const fs::path file = tmp / "settings.db";
  const std::string wal = file.string() + "-wal";
  auto bytesOf = [&](const std::string& path) {
    return fs::exists(path) ? karvex::testing::ReadFile(path) : std::string();
  };
  auto db = OpenSQLite(file.string(), SQLiteOptions{.secure_delete = true});
  ASSERT_TRUE(db) << db.error().text;
  ASSERT_TRUE((*db)->ExecScript("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT)"));
  ASSERT_TRUE((*db)->Exec("INSERT INTO settings VALUES ('pw', 'old-Secret-4Hq'), ('other', 'x')"));
  ASSERT_TRUE((*db)->Exec("UPDATE settings SET value = 'sealed-value-long-enough' WHERE key = 'pw'"));
  // The log still holds the page as it was before the update.
  EXPECT_NE(bytesOf(wal).find("old-Secret-4Hq"), std::string::npos);

  ASSERT_TRUE(CheckpointTruncate(**db));
  EXPECT_EQ(bytesOf(wal), "");
  EXPECT_EQ(bytesOf(file.string()).find("old-Secret-4Hq"), std::string::npos);
  EXPECT_NE(bytesOf(file.string()).find("sealed-value-long-enough"), std::string::npos);
  (*db)->Close();
}

TEST(VacuumInto, CopiesToAnyNameWithoutPastingItIntoSQL) {
  TempDir dir;
  auto db = OpenSQLite((dir / "src.db").string());
  ASSERT_TRUE(db);
  ASSERT_TRUE((*db)->Exec("CREATE TABLE qso (id INTEGER PRIMARY KEY, callsign TEXT)"));
  for (int i = 0; i < 100; ++i) ASSERT_TRUE((*db)->Exec("INSERT INTO qso (callsign) VALUES ('DL1ABC')"));

  for (std::string name : {"copy.db", "it's'; DROP TABLE qso; --.db", "q?#%.db"}) {
    SCOPED_TRACE(name);
    fs::path dest = dir / name;
    ASSERT_TRUE(VacuumInto(**db, dest.string()));
    EXPECT_EQ(ModeOf(dest), 0600u);
    auto copy = OpenSQLite(dest.string());
    ASSERT_TRUE(copy);
    auto row = (*copy)->QueryRow("SELECT COUNT(*) FROM qso");
    ASSERT_TRUE(row) << row.error().text;
    EXPECT_EQ(row->Int(0), 100);
  }
  auto still = (*db)->QueryRow("SELECT COUNT(*) FROM qso");
  ASSERT_TRUE(still);
  EXPECT_EQ(still->Int(0), 100);
}

TEST(VacuumInto, NeverOverwritesAndLeavesNothingOnFailure) {
  TempDir dir;
  auto db = OpenSQLite((dir / "src.db").string());
  ASSERT_TRUE(db);
  karvex::testing::WriteFile(dir / "taken.db", "keep me");
  EXPECT_FALSE(VacuumInto(**db, (dir / "taken.db").string()));
  EXPECT_EQ(karvex::testing::ReadFile(dir / "taken.db"), "keep me");

  (*db)->Close();
  EXPECT_FALSE(VacuumInto(**db, (dir / "late.db").string()));
  EXPECT_FALSE(fs::exists(dir / "late.db"));
}

// A walk refills one row for every result row: each row must hold its own
// values only, whatever type the same column had in the row before.
TEST(SQLiteWalk, EachRowHoldsOnlyItsOwnValues) {
  TempDir dir;
  auto db = OpenSQLite((dir / "w.db").string());
  ASSERT_TRUE(db) << db.error().text;
  ASSERT_TRUE((*db)->ExecScript(
      "CREATE TABLE t (n INTEGER PRIMARY KEY, v); "
      "INSERT INTO t (v) VALUES ('a long text that needs a buffer of its own'), (NULL), (7), ('b'), (2.5), "
      "(x'00ff'), ('')"));
  std::vector<std::string> seen;
  std::vector<Row> kept;
  auto st = (*db)->Query("SELECT v FROM t ORDER BY n", {}, [&](const Row& row) -> Status {
    seen.push_back(row.IsNull(0) ? "<NULL>" : row.Text(0));
    kept.push_back(row);
    return {};
  });
  ASSERT_TRUE(st) << st.error().text;
  const std::vector<std::string> want = {"a long text that needs a buffer of its own", "<NULL>", "7", "b", "2.5",
                                         std::string("\0\xff", 2), ""};
  EXPECT_EQ(seen, want);
  // A copy of a row taken during the walk keeps its values after it.
  ASSERT_EQ(kept.size(), want.size());
  EXPECT_EQ(kept[0].Text(0), want[0]);
  EXPECT_TRUE(kept[1].IsNull(0));
  EXPECT_EQ(kept[2].Int(0), 7);
}

// Reads of a large table fill each reader connection's page cache; once
// the file has been left alone for the idle time, that memory is given back
// (the connections are closed) while the writer's cache stays, and the next
// read works as before.
TEST(SQLiteIdle, ReadersGiveBackTheirPageCacheWhenIdle) {
  TempDir dir;
  auto clock = std::make_shared<karvex::db::testing::StepClock>();
  SQLiteOptions options;
  options.idle_release = std::chrono::seconds(10);
  options.clock = clock;
  auto db = OpenSQLite((dir / "idle.db").string(), options);
  ASSERT_TRUE(db) << db.error().text;
  // About 8 MiB of pages.
  constexpr std::int64_t kTable = 8'000'000;
  ASSERT_TRUE((*db)->ExecScript(
      "CREATE TABLE t (n INTEGER PRIMARY KEY, v BLOB); "
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000) "
      "INSERT INTO t (v) SELECT randomblob(4000) FROM c"));
  auto readAll = [&] {
    std::int64_t bytes = 0;
    auto st = (*db)->Query("SELECT v FROM t", {}, [&](const Row& row) -> Status {
      bytes += static_cast<std::int64_t>(std::get<std::string>(row.at(0)).size());
      return {};
    });
    EXPECT_TRUE(st) << st.error().text;
    return bytes;
  };
  ASSERT_EQ(readAll(), kTable);  // the writer's cache and one reader's now hold the table
  {
    // Three readers at once: each waits inside its read until all three are
    // reading, so that none can hand its connection on to another; each
    // connection then reads the table into a cache of its own.
    std::latch together(3);
    std::vector<std::jthread> readers;
    for (int i = 0; i < 3; ++i) {
      readers.emplace_back([&] {
        bool arrived = false;
        auto st = (*db)->Query("SELECT v FROM t", {}, [&](const Row&) -> Status {
          if (!arrived) {
            arrived = true;
            together.arrive_and_wait();
          }
          return {};
        });
        EXPECT_TRUE(st) << st.error().text;
      });
    }
  }
  const auto busy = (*db)->CachedPages();
  EXPECT_EQ(busy.idle_readers, 3);
  EXPECT_GT(busy.readers, 3 * kTable);
  EXPECT_GT(busy.writer, kTable);

  // Short of the idle time everything stays.
  clock->Advance(std::chrono::seconds(9));
  ASSERT_TRUE(clock->AwaitSleeperAfterNow());
  EXPECT_EQ((*db)->CachedPages().idle_readers, 3);

  // All three readers' caches go; the writer's stays.
  clock->Advance(std::chrono::seconds(1));
  ASSERT_TRUE(clock->AwaitSleeperAfterNow());
  const auto idle = (*db)->CachedPages();
  EXPECT_EQ(idle.idle_readers, 0);
  EXPECT_EQ(idle.readers, 0);
  EXPECT_EQ(idle.writer, busy.writer);
  EXPECT_EQ(readAll(), kTable);
}

TEST(Generation, GrowsWithEveryChangeAndOnlyThen) {
  TempDir dir;
  auto opened = OpenSQLite((dir / "g.db").string());
  ASSERT_TRUE(opened) << opened.error().text;
  DB& db = **opened;
  ASSERT_TRUE(db.ExecScript("CREATE TABLE t (n INTEGER PRIMARY KEY, v TEXT)"));
  struct Case {
    std::string name;
    std::function<Status()> run;
    bool changes;
  };
  auto exec = [&](std::string sql) {
    return [&db, sql]() -> Status {
      auto r = db.Exec(sql);
      if (!r) return std::unexpected(r.error());
      return {};
    };
  };
  const std::vector<Case> cases = {
      {"insert", exec("INSERT INTO t (v) VALUES ('a')"), true},
      {"read", exec("SELECT * FROM t"), false},
      {"update of no row", exec("UPDATE t SET v = 'b' WHERE n = 99"), false},
      {"update", exec("UPDATE t SET v = 'b'"), true},
      {"script", [&] { return db.ExecScript("INSERT INTO t (v) VALUES ('c'); DELETE FROM t WHERE v = 'c'"); }, true},
      {"query that writes",
       [&] { return db.Query("DELETE FROM t WHERE v = 'b' RETURNING n", {}, [](const Row&) -> Status { return {}; }); },
       true},
      {"transaction",
       [&] {
         return db.InTx([](Tx& tx) -> Status {
           auto stmt = tx.Prepare("INSERT INTO t (v) VALUES (?)");
           if (!stmt) return std::unexpected(stmt.error());
           auto r = (*stmt)->Run(Args{Value(std::string("d"))}, nullptr);
           if (!r) return std::unexpected(r.error());
           return {};
         });
       },
       true},
      {"read in a transaction",
       [&] {
         return db.InTx([](Tx& tx) -> Status {
           auto r = tx.QueryRow("SELECT COUNT(*) FROM t");
           if (!r) return std::unexpected(r.error());
           return {};
         });
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t before = db.Generation();
    auto st = c.run();
    ASSERT_TRUE(st) << st.error().text;
    if (c.changes) {
      EXPECT_GT(db.Generation(), before);
    } else {
      EXPECT_EQ(db.Generation(), before);
    }
  }
}

// Writers of one handle take turns instead of meeting in SQLite's busy
// handler: many threads writing at once, by single statements (which may be
// written together) and by transactions, all succeed and every row is
// stored once, while a statement that fails (a taken key) fails alone;
// readers run beside a transaction that is still open.
TEST(WriterGate, WritersOfOneHandleTakeTurnsAndReadersGoBeside) {
  TempDir dir;
  auto opened = OpenSQLite((dir / "w.db").string());
  ASSERT_TRUE(opened) << opened.error().text;
  DB& db = **opened;
  ASSERT_TRUE(db.ExecScript("CREATE TABLE t (n INTEGER PRIMARY KEY, who INTEGER, k INTEGER)"));
  constexpr int kThreads = 8, kEach = 40;
  std::atomic<int> failures{0}, taken_key_stored{0};
  {
    std::vector<std::jthread> writers;
    for (int w = 0; w < kThreads; ++w) {
      writers.emplace_back([&, w] {
        for (int k = 0; k < kEach; ++k) {
          if (k == kEach / 2) {
            // Every thread tries the same key once; one of them gets it.
            if (db.Exec("INSERT INTO t (n, who, k) VALUES (1000000, -1, ?)", {std::int64_t{w}})) ++taken_key_stored;
          }
          Status st;
          if (k % 2 == 0) {
            auto r = db.Exec("INSERT INTO t (who, k) VALUES (?, ?)", {std::int64_t{w}, std::int64_t{k}});
            if (!r) st = std::unexpected(r.error());
          } else {
            st = db.InTx([&](Tx& tx) -> Status {
              auto r = tx.Exec("INSERT INTO t (who, k) VALUES (?, ?)", {std::int64_t{w}, std::int64_t{k}});
              if (!r) return std::unexpected(r.error());
              return {};
            });
          }
          if (!st) ++failures;
        }
      });
    }
  }
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(taken_key_stored.load(), 1);
  ASSERT_TRUE(db.Exec("DELETE FROM t WHERE n = 1000000"));
  auto distinct = db.QueryRow("SELECT COUNT(*), COUNT(DISTINCT who * 1000 + k) FROM t");
  ASSERT_TRUE(distinct) << distinct.error().text;
  EXPECT_EQ(distinct->Int(0), kThreads * kEach);
  EXPECT_EQ(distinct->Int(1), kThreads * kEach);

  auto tx = db.Begin();
  ASSERT_TRUE(tx) << tx.error().text;
  ASSERT_TRUE((*tx)->Exec("DELETE FROM t"));
  std::jthread reader([&] {
    auto row = db.QueryRow("SELECT COUNT(*) FROM t");
    ASSERT_TRUE(row) << row.error().text;
    EXPECT_EQ(row->Int(0), kThreads * kEach);  // the open transaction's change is not yet seen
  });
  reader.join();
  ASSERT_TRUE((*tx)->Rollback());
}

// A write committed through another handle on the same file (another
// program) moves this handle's generation on once it is noticed, so that
// results kept under the generation are not used any longer; this handle's
// own reads move nothing.
TEST(Generation, MovesOnForAWriteByAnotherHandle) {
  TempDir dir;
  const std::string path = (dir / "shared.db").string();
  auto mine = OpenSQLite(path);
  ASSERT_TRUE(mine) << mine.error().text;
  ASSERT_TRUE((*mine)->ExecScript("CREATE TABLE t (v TEXT)"));
  auto other = OpenSQLite(path);
  ASSERT_TRUE(other) << other.error().text;

  (*mine)->NoticeOtherWriters();
  std::uint64_t before = (*mine)->Generation();
  ASSERT_TRUE((*mine)->QueryRow("SELECT COUNT(*) FROM t"));
  (*mine)->NoticeOtherWriters();
  EXPECT_EQ((*mine)->Generation(), before) << "nothing was written";

  ASSERT_TRUE((*other)->Exec("INSERT INTO t VALUES ('theirs')"));
  (*mine)->NoticeOtherWriters();
  EXPECT_GT((*mine)->Generation(), before);

  // Noticed at the handle's next own write as well.
  before = (*mine)->Generation();
  ASSERT_TRUE((*other)->Exec("INSERT INTO t VALUES ('theirs again')"));
  ASSERT_TRUE((*mine)->Exec("INSERT INTO t VALUES ('mine')"));
  EXPECT_GE((*mine)->Generation(), before + 2) << "one step for theirs, one for mine";
}

// ---- Checkpoints of the write-ahead log. -------------------------------------

// Rows of `kib` KiB each, one commit per row: a row of 256 KiB adds some 65
// pages to the log, one of 1 MiB some 257.
Status addBlobs(DB& db, int rows, int kib) {
  for (int i = 0; i < rows; ++i) {
    if (auto r = db.Exec("INSERT INTO t (b) VALUES (zeroblob(?))", {std::int64_t{kib} * 1024}); !r) {
      return std::unexpected(r.error());
    }
  }
  return {};
}

std::uint64_t walBytes(const fs::path& file) {
  std::error_code ec;
  auto n = fs::file_size(file.string() + "-wal", ec);
  return ec ? 0 : n;
}

TEST(WalCheckpoint, RunsOffTheWritersPathAndCloseLeavesNoLog) {
  TempDir tmp;
  const fs::path file = tmp / "log.db";
  auto db = OpenSQLite(file.string());
  ASSERT_TRUE(db) << db.error().text;
  ASSERT_TRUE((*db)->ExecScript("CREATE TABLE t (id INTEGER PRIMARY KEY, b BLOB)"));
  ASSERT_EQ(WalCheckpoints(**db).background, 0u) << "a small log waits";

  ASSERT_TRUE(addBlobs(**db, 20, 256));  // past 1,000 pages
  EXPECT_TRUE(karvex::testing::WaitUntil([&] { return WalCheckpoints(**db).background > 0; }))
      << "the checkpoint thread copies the log";
  EXPECT_EQ(WalCheckpoints(**db).by_writer, 0u) << "no writer stalled for it";

  (*db)->Close();
  // The last connection to go, the checkpoint thread's included, copies the
  // log and removes it: none is left open.
  EXPECT_FALSE(fs::exists(file.string() + "-wal"));
  auto again = OpenSQLite(file.string());
  ASSERT_TRUE(again) << again.error().text;
  auto n = (*again)->QueryRow("SELECT COUNT(*) FROM t");
  ASSERT_TRUE(n) << n.error().text;
  EXPECT_EQ(n->Int(0), 20);
}

// Emptying the log (for a file that holds credentials, and at shutdown)
// right after the writes that woke the checkpoint thread does not meet the
// thread's own checkpoint and fail as busy.
TEST(WalCheckpoint, TruncateRightAfterTheThreadWasWokenSucceeds) {
  TempDir tmp;
  const fs::path file = tmp / "log.db";
  auto db = OpenSQLite(file.string());
  ASSERT_TRUE(db) << db.error().text;
  ASSERT_TRUE((*db)->ExecScript("CREATE TABLE t (id INTEGER PRIMARY KEY, b BLOB)"));
  for (int round = 0; round < 30; ++round) {
    ASSERT_TRUE(addBlobs(**db, 40, 256));  // the thread is woken from the 16th on
    auto s = CheckpointTruncate(**db);
    ASSERT_TRUE(s) << "round " << round << ": " << s.error().text;
    EXPECT_EQ(walBytes(file), 0u);
  }
  (*db)->Close();
}

TEST(WalCheckpoint, AReaderOnAnOldSnapshotLeavesTheLogBounded) {
  TempDir tmp;
  const fs::path file = tmp / "log.db";
  auto db = OpenSQLite(file.string());
  ASSERT_TRUE(db) << db.error().text;
  ASSERT_TRUE((*db)->ExecScript("CREATE TABLE t (id INTEGER PRIMARY KEY, b BLOB)"));
  ASSERT_TRUE(addBlobs(**db, 1, 1));

  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT COUNT(*) FROM t", nullptr, nullptr, nullptr), SQLITE_OK);
  // No checkpoint can pass the reader's snapshot: past ten times the usual
  // size the writer tries for itself, as SQLite does by default.
  ASSERT_TRUE(addBlobs(**db, 60, 1024));
  EXPECT_GT(WalCheckpoints(**db).by_writer, 0u);
  ASSERT_EQ(sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(reader);

  // The next commit finds the log free; once a checkpoint ran after it, the
  // log is written again from its beginning.
  const auto before = WalCheckpoints(**db);
  ASSERT_TRUE(addBlobs(**db, 1, 1));
  ASSERT_TRUE(karvex::testing::WaitUntil([&] {
    auto now = WalCheckpoints(**db);
    return now.background + now.by_writer > before.background + before.by_writer;
  }));
  const auto held = walBytes(file);
  ASSERT_TRUE(addBlobs(**db, 60, 1024));
  EXPECT_LE(walBytes(file), held);
  (*db)->Close();
}

// A program killed while it logs, checkpoints running beside its writes,
// keeps every contact whose write had returned.
TEST(WalCheckpoint, AKilledWriterLosesNoCommittedRow) {
  const fs::path file = karvex::testing::TestChildParam("DB");
  if (karvex::testing::IsTestChild()) {
    auto db = OpenSQLite(file.string());
    if (!db || !(*db)->ExecScript("CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY, b BLOB)")) ::_exit(3);
    for (std::int64_t i = 1;; ++i) {
      if (!(*db)->Exec("INSERT INTO t (id, b) VALUES (?, zeroblob(16384))", {i})) ::_exit(4);
      karvex::testing::TellParent(std::to_string(i));
    }
  }

  TempDir tmp;
  const fs::path path = tmp / "log.db";
  std::int64_t last = 0;
  {
    karvex::testing::TestChild child(tmp, {{"DB", path.string()}});
    // Some 5 pages a row: the log passes its checkpoint size several times.
    while (last < 1500) {
      auto line = child.Heard();
      ASSERT_TRUE(line) << child.Output();
      last = std::stoll(*line);
    }
    ASSERT_TRUE(child.Killed()) << child.Output();
  }
  auto db = OpenSQLite(path.string());
  ASSERT_TRUE(db) << db.error().text;
  auto row = (*db)->QueryRow("SELECT COUNT(*), MIN(id), MAX(id) FROM t");
  ASSERT_TRUE(row) << row.error().text;
  EXPECT_EQ(row->Int(1), 1);
  EXPECT_GE(row->Int(2), last);
  EXPECT_EQ(row->Int(0), row->Int(2)) << "no row missing below the last";
  auto check = (*db)->QueryRow("PRAGMA integrity_check");
  ASSERT_TRUE(check);
  EXPECT_EQ(check->Text(0), "ok");
}

}  // namespace
}  // namespace karvex::db
