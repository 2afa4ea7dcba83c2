// Start-up of the storage core, run on data folders laid out as users have
// them: the older database names, a chosen database, a file left to delete
// and a settings database that still holds the contacts.
#include <sys/stat.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "core/storage/startup.h"
#include "app/apptest.h"
#include "core/db/migrate.h"
#include "testsupport/testsupport.h"

namespace karvex::app {
namespace {

namespace fs = std::filesystem;
using apptest::QuietWindow;
using karvex::testing::ReadFile;
using karvex::testing::TempDir;
using karvex::testing::WriteFile;
using ::testing::HasSubstr;
using Json = nlohmann::json;
using storage::sqliteHasQSOs;

// A data folder to lay out before start-up runs on it.
struct DataFolder {
  TempDir tmp;
  // Built from tmp, and members are initialised in the order they are declared, so tmp has to stay
  // above it.
  fs::path data = tmp / "data";
  DataFolder() { fs::create_directories(data); }

  std::string at(const std::string& name) const { return (data / name).string(); }

  // A migrated database file with the given contacts.
  void database(const std::string& name, int contacts = 0, const std::string& mark = "") const {
    // An ASSERT in a helper returns only from the helper. After a failure here the test is marked
    // as failed but still runs on, against a folder that is not fully laid out.
    auto db = db::Open(at(name));
    ASSERT_TRUE(db) << db.error().text;
    // The index goes into the callsign, so three contacts are K0ABC, K1ABC and K2ABC, all with the
    // same date, band and mode.
    for (int i = 0; i < contacts; ++i) {
      ASSERT_TRUE((*db)->Exec("INSERT INTO qso (callsign, qso_date, band, mode) VALUES (?, ?, '20m', 'CW')",
                              {"K" + std::to_string(i) + "ABC", "2024-01-01T00:00:00.000Z"}));
    }
    if (!mark.empty()) {
      ASSERT_TRUE((*db)->Exec("INSERT INTO settings (key, value) VALUES ('mark', ?)", {mark}));
    }
    (*db)->Close();
  }

  void config(const Json& j) const { WriteFile(data / "config.json", j.dump()); }
  // Parsed from disk at each call, so after a start it shows what start-up wrote back. A file that
  // is not valid JSON throws and ends the test.
  Json config() const { return Json::parse(ReadFile(data / "config.json")); }
};

// Start-up on a data folder, with its standard output kept.
struct Started {
  // Declared before app so that it is destroyed after it: start-up is handed this window together
  // with the app.
  QuietWindow window;
  App app;
  std::string out;

  // Start-up runs inside the constructor, so the folder must be laid out completely, and any
  // LogTail created, before a Started is declared.
  explicit Started(const DataFolder& folder) : app(folder.data.string()) { out = apptest::StartQuietly(app, window); }

  // Goes through app.db without a check, so callers first assert that startupErr is empty.
  std::string mark() {
    auto row = app.db->QueryRow("SELECT value FROM settings WHERE key = 'mark'");
    return row ? row->Text(0) : "<none>";
  }
};

// Gives -1 when the database cannot be opened or the query fails. An expected 0 therefore also
// proves that the qso table exists, not merely that no contact was found.
std::int64_t contactsIn(const std::string& path) {
  auto db = db::OpenSQLite(path);
  EXPECT_TRUE(db) << db.error().text;
  if (!db) return -1;
  auto row = (*db)->QueryRow("SELECT COUNT(*) FROM qso");
  return row ? row->Int(0) : -1;
}

TEST(StorageStartup, NewDataFolderGetsAMigratedPrivateSettingsDatabase) {
  DataFolder f;
  apptest::LogTail log;
  Started r(f);
  ASSERT_EQ(r.app.startupErr, "");
  EXPECT_EQ(r.app.dbPath, f.at("settings.db"));
  ASSERT_TRUE(r.app.db);
  ASSERT_TRUE(r.app.settings);
  struct stat st {};
  ASSERT_EQ(::stat(r.app.dbPath.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: 0600 is read and write for the
  // owner and nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(r.app.openLogbook->logbookPath, f.at("logbook.db"));
  // Nothing to split: the logbook is made empty when it is first connected.
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("split logbook")));
  EXPECT_EQ(contactsIn(f.at("logbook.db")), 0);
  EXPECT_THAT(r.out, HasSubstr("Karvex: db ready at " + r.app.dbPath));
  auto lines = log.Lines();
  // The whole line is compared, count included, so a change in the number of migrations applied to
  // a new settings database has to be made here too.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "db[settings.db]: 26 migration(s) to apply"), lines.end());

  // The store works and marks the sensitive names.
  r.app.setSettingGlobal("telemetry.enabled", "1");
  EXPECT_EQ(*r.app.settings->GetGlobal("telemetry.enabled"), "1");
}

TEST(StorageStartup, OlderAndModuleNames) {
  struct Case {
    std::string what;
    std::vector<std::string> files;  // databases present, each marked with its own name
    bool chosen;                     // config.json chooses "elsewhere.db"
    std::string want_used;           // the file whose mark the opened database holds
    std::string want_path;           // dbPath, relative to the data folder
    std::vector<std::string> want_present, want_absent;
  };
  // want_used and want_path differ where a file is renamed. With only sorvak.db present, the
  // opened path is settings.db but the mark inside still reads "sorvak.db"; karvex.db on its own
  // is opened under its own name. With a database chosen, sorvak.db stays where it is.
  const Case cases[] = {
      {"only karvex.db", {"karvex.db"}, false, "karvex.db", "karvex.db", {"karvex.db"}, {"settings.db"}},
      {"both", {"karvex.db", "settings.db"}, false, "settings.db", "settings.db", {"karvex.db"}, {}},
      {"only sorvak.db", {"sorvak.db"}, false, "sorvak.db", "settings.db", {"settings.db"}, {"sorvak.db"}},
      {"sorvak.db and a chosen database", {"sorvak.db", "elsewhere.db"}, true, "elsewhere.db", "elsewhere.db",
       {"sorvak.db"}, {"settings.db"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DataFolder f;
    for (const auto& name : c.files) f.database(name, 0, name);
    if (c.chosen) f.config({{"db_path", f.at("elsewhere.db")}});
    Started r(f);
    ASSERT_EQ(r.app.startupErr, "");
    EXPECT_EQ(r.app.dbPath, f.at(c.want_path));
    EXPECT_EQ(r.mark(), c.want_used);
    for (const auto& name : c.want_present) EXPECT_TRUE(fs::exists(f.at(name))) << name;
    for (const auto& name : c.want_absent) EXPECT_FALSE(fs::exists(f.at(name))) << name;
  }
}

TEST(StorageStartup, ModuleNameMovesWithItsWriteAheadLog) {
  DataFolder f;
  // A database whose last transaction still sits in its WAL file, as after a crash.
  {
    auto db = db::Open(f.at("sorvak.db"));
    ASSERT_TRUE(db);
    ASSERT_TRUE((*db)->Exec("PRAGMA wal_autocheckpoint = 0"));
    // SQLite keeps wal_autocheckpoint per connection, so it is switched off again on the very
    // connection that inserts. Otherwise the row could be moved into the main file and the test
    // would no longer depend on the WAL.
    ASSERT_TRUE((*db)->WithConn([](db::Conn& c) -> Status {
      if (auto s = c.ExecScript("PRAGMA wal_autocheckpoint = 0"); !s) return s;
      return c.ExecScript("INSERT INTO settings (key, value) VALUES ('mark', 'in the wal')");
    }));
    // Copied while the database is still open, because closing the last connection normally folds
    // the WAL into the main file and deletes it. The pair of copies is the state a crash would
    // leave.
    fs::copy_file(f.at("sorvak.db"), f.at("crash.db"));
    fs::copy_file(f.at("sorvak.db-wal"), f.at("crash.db-wal"));
    (*db)->Close();
  }
  fs::remove(f.at("sorvak.db"));
  // Close may have deleted this file already; fs::remove then just returns false.
  fs::remove(f.at("sorvak.db-wal"));
  fs::rename(f.at("crash.db"), f.at("sorvak.db"));
  fs::rename(f.at("crash.db-wal"), f.at("sorvak.db-wal"));

  Started r(f);
  ASSERT_EQ(r.app.startupErr, "");
  // The row was only in the WAL, so it can be read here only if that file was renamed along with
  // its database.
  EXPECT_EQ(r.mark(), "in the wal");
  EXPECT_FALSE(fs::exists(f.at("sorvak.db-wal")));
}

TEST(StorageStartup, ChosenDatabaseThatIsGoneFallsBackAndIsForgotten) {
  DataFolder f;
  std::string missing = (f.tmp / "moved" / "settings.db").string();
  // The mysql section plays no part in the fallback. It is there to show that forgetting db_path
  // rewrites the file without losing the other settings.
  f.config({{"db_path", missing},
            {"mysql", {{"enabled", false}, {"host", "db.example"}, {"port", 3306}, {"database", "log"}}}});
  Started r(f);
  ASSERT_EQ(r.app.startupErr, "");
  EXPECT_EQ(r.app.dbPath, f.at("settings.db"));
  EXPECT_THAT(r.out, HasSubstr("Karvex: chosen database \"" + missing + "\" not found (stat " + missing +
                               ": no such file or directory) — using " + f.at("settings.db") + "\n"));
  Json cfg = f.config();
  // The "?" default makes a lost key visible: db_path is cleared but has to remain in the file.
  EXPECT_EQ(cfg.value("db_path", "?"), "");
  EXPECT_EQ(cfg["mysql"]["host"], "db.example");
  EXPECT_EQ(cfg["mysql"]["database"], "log");
}

TEST(StorageStartup, PendingDeletion) {
  struct Case {
    std::string what;
    std::string victim;  // appended to the data folder's path after a "/"
    bool folder;         // the victim is a folder
    bool moved;          // named in another folder where it is gone; the data folder has a file of that name
    std::vector<std::string> want_removed;
  };
  const Case cases[] = {
      {"the database in use", "settings.db", false, false, {}},
      {"the database in use, spelled with a double slash", "/settings.db", false, false, {}},
      {"the database in use, spelled through its folder", "../data/./settings.db", false, false, {}},
      {"an old file", "old.db", false, false, {"old.db", "old.db-wal", "old.db-shm"}},
      {"a folder", "old.db", true, false, {}},
      {"a file already gone, with one of its name in the data folder", "old.db", false, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DataFolder f;
    f.database("settings.db", 0, "in use");
    // Joined as text because fs::path would replace the folder with a name that starts with a
    // slash. "/settings.db" gives "data//settings.db" and "../data/./settings.db" leads back into
    // the same folder, so both spell the database in use differently from its plain path.
    const std::string inUseSpelling = f.data.string() + "/" + c.victim;
    // The elsewhere folder is never created, so the named file is missing, while a file of the
    // same name is written to the data folder below and must not be taken for it.
    std::string victim = c.moved ? (f.tmp / "elsewhere" / c.victim).string() : inUseSpelling;
    if (c.folder) {
      fs::create_directories(f.at(c.victim) + "/inside");
    } else if (c.victim == "old.db") {
      for (std::string s : {"", "-wal", "-shm"}) WriteFile(f.at(c.victim + s), "old");
    }
    f.config({{"db_path", ""}, {"mysql", {{"host", "h"}}}, {"delete_pending", victim}});
    Started r(f);
    ASSERT_EQ(r.app.startupErr, "");
    EXPECT_EQ(r.mark(), "in use");
    for (const auto& name : c.want_removed) {
      EXPECT_FALSE(fs::exists(f.at(name))) << name;
      EXPECT_THAT(r.out, HasSubstr("Karvex: removed old database file " + f.at(name) + "\n"));
    }
    // Where nothing may be removed, the path in the data folder must still exist, be it the open
    // database, the folder or the file that merely shares the name.
    if (c.want_removed.empty()) {
      EXPECT_TRUE(fs::exists(inUseSpelling));
      EXPECT_THAT(r.out, ::testing::Not(HasSubstr("removed old database file")));
    }
    Json cfg = f.config();
    // The request is dropped in every case, also when nothing was deleted, so a later start does
    // not try it again.
    EXPECT_FALSE(cfg.contains("delete_pending"));
    EXPECT_EQ(cfg["mysql"]["host"], "h");
  }
}

TEST(StorageStartup, SettingsDatabaseWithContactsIsSplitOnce) {
  DataFolder f;
  f.database("settings.db", 3, "settings");
  {
    // The block ends the first run, and destroys its App, before the second one starts on the same
    // folder.
    Started r(f);
    ASSERT_EQ(r.app.startupErr, "");
    EXPECT_EQ(r.app.openLogbook->logbookPath, f.at("logbook.db"));
    EXPECT_THAT(r.out, HasSubstr("Karvex: split logbook — seeded " + f.at("logbook.db") +
                                 " from the existing database (originals kept as backup)\n"));
    EXPECT_EQ(contactsIn(f.at("logbook.db")), 3);
    EXPECT_TRUE(sqliteHasQSOs(r.app.db.get()));  // the settings database keeps its copy
  }
  {
    Started again(f);
    EXPECT_THAT(again.out, ::testing::Not(HasSubstr("split logbook")));
    // Still 3, not 6: a second seeding would have to show up either here or in the output.
    EXPECT_EQ(contactsIn(f.at("logbook.db")), 3);
  }
}

TEST(StorageStartup, FailedSplitLeavesTheSettingsDatabaseAsTheLogbook) {
  DataFolder f;
  f.database("settings.db", 1);
  fs::create_directories(f.at("logbook.db"));  // not a regular file: the split runs and cannot write
  apptest::LogTail log;
  Started r(f);
  ASSERT_EQ(r.app.startupErr, "");
  EXPECT_EQ(r.app.openLogbook->logbookPath, "");
  auto lines = log.Lines();
  // Matched by its start and its end only, since the text between them carries the path and the
  // database's own error message.
  auto it = std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.starts_with("logbook split: VACUUM INTO "); });
  ASSERT_NE(it, lines.end());
  EXPECT_THAT(*it, ::testing::EndsWith(") — the settings db will serve as the logbook"));
}

TEST(StorageStartup, UnreadableSettingsDatabaseStopsStartUp) {
  DataFolder f;
  // An SQLite file begins with a fixed header text, so 8192 times 'x' is refused as not being a
  // database.
  WriteFile(f.data / "settings.db", std::string(8192, 'x'));
  Started r(f);
  EXPECT_EQ(r.app.startupErr, "cannot open db: open sqlite: file is not a database");
  EXPECT_THAT(r.out, HasSubstr("Karvex: cannot open db: "));
  EXPECT_FALSE(r.app.db);
  EXPECT_FALSE(r.app.settings);
  EXPECT_FALSE(r.app.GetStartupStatus().ok);
  r.app.setSetting("a", "b");  // no store: nothing happens
}

// Walks through the states in order: no handle, a database without the table, an empty table, then
// one contact. Only the last counts as having contacts.
TEST(StorageHelpers, HasQSOs) {
  EXPECT_FALSE(sqliteHasQSOs(nullptr));
  auto db = db::OpenSQLiteTemp();
  ASSERT_TRUE(db);
  EXPECT_FALSE(sqliteHasQSOs(db->get()));  // no table
  ASSERT_TRUE(db::Migrate(**db, {}));
  EXPECT_FALSE(sqliteHasQSOs(db->get()));
  ASSERT_TRUE((*db)->Exec("INSERT INTO qso (callsign, qso_date, band, mode) VALUES ('K1ABC', '', '20m', 'CW')"));
  EXPECT_TRUE(sqliteHasQSOs(db->get()));
}

}  // namespace
}  // namespace karvex::app
