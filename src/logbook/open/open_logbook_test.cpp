// The logbook in use: which logbook a profile's connection opens, what a
// failed switch keeps, which handle a switch closes and when, and the older
// MySQL connection that a profile without one takes over.
#include "logbook/open/open_logbook.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testsupport/testsupport.h"

namespace karvex::logbook {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Runs an OpenLogbook on real SQLite files in a temporary folder and records its callbacks. The
// member order matters: settingsDB opens a file inside dir, and profiles is built over settingsDB.
struct Fixture {
  karvex::testing::TempDir dir;
  std::shared_ptr<db::DB> settingsDB = open("settings.db");
  std::shared_ptr<profile::Repo> profiles = std::make_shared<profile::Repo>(settingsDB);
  std::optional<profile::ProfileDB> older;
  int forgotten = 0;
  int switched = 0;
  std::vector<std::string> events;
  OpenLogbook logbook{OpenLogbook::Deps{
      .dataDir = [this] { return dir.path().string(); },
      // Relative paths are read from the data folder here.
      .resolve = [](const std::string& base, std::string_view stored) {
        // An absolute path, as at() is used to build, passes unchanged; "club.db" becomes a file
        // in the temporary folder.
        return fs::path(stored).is_absolute() ? std::string(stored) : (fs::path(base) / stored).string();
      },
      .settingsDB = [this] { return settingsDB; },
      .settings = [] { return std::shared_ptr<settings::Store>(); },
      .profiles = [this] { return profiles; },
      .olderConnection = [this] { return older; },
      .forgetOlderConnection = [this] { ++forgotten; },
      .spawn = [](std::function<void()> work) { work(); },
      .switched = [this] { ++switched; },
      .emit = [this](const std::string& name, const nlohmann::json&) { events.push_back(name); },
  }};

  // The body runs before the members are destroyed, so the files are closed while dir still
  // exists. logDb is null when a test never put a logbook in use, and equals settingsDB when that
  // one serves; the Closed check then prevents a second Close.
  ~Fixture() {
    for (auto handle : {logbook.logDb.load(), settingsDB}) {
      if (handle && !handle->Closed()) handle->Close();
    }
  }

  std::shared_ptr<db::DB> open(const std::string& name) {
    auto opened = db::Open((dir / name).string());
    EXPECT_TRUE(opened) << opened.error().text;
    return opened ? *opened : nullptr;
  }
  std::string at(const std::string& name) const { return (dir / name).string(); }
  static profile::Profile onFile(std::string path) {
    profile::Profile p;
    p.name = "Club";
    p.db = profile::ProfileDB{.backend = "sqlite", .path = std::move(path)};
    return p;
  }
};

// Each case gets a Fixture of its own, so no default logbook or open file carries over to the
// next.
TEST(OpenLogbook, AProfileConnectionOpensItsFileTheDefaultOrTheSettingsDatabase) {
  struct Case {
    std::string name;
    std::string profilePath;
    std::string defaultLogbook;  // "" : the settings database serves
    std::string wantFile;
  } cases[] = {
      {"a file of its own, relative", " club.db ", "logbook.db", "club.db"},
      {"no file: the default logbook", "", "logbook.db", "logbook.db"},
      {"no file and no default: the settings database", "", "", "settings.db"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.logbook.logbookPath = c.defaultLogbook.empty() ? "" : f.at(c.defaultLogbook);
    // With the backend left empty the connection takes the file branch, which anything but "mysql"
    // does. The path " club.db " is trimmed before it is resolved.
    auto connected = f.logbook.connectLogbook(profile::ProfileDB{.path = c.profilePath});
    ASSERT_TRUE(connected) << connected.error().text;
    EXPECT_EQ(connected->handle->Path(), f.at(c.wantFile));
    EXPECT_EQ(connected->backend, "sqlite");
    EXPECT_EQ(connected->shared, "") << "nothing is parked for a local file";
    // connectLogbook only hands the handle back and leaves logDb alone, so the Fixture's
    // destructor would miss it. The settings database is left to that destructor.
    if (connected->handle != f.settingsDB) connected->handle->Close();
  }
}

// switchLogbook connects the new logbook before it touches the one in use, which is why a failure
// can leave handle and store exactly as they were.
TEST(OpenLogbook, AFailedSwitchKeepsTheLogbookInUseAndSaysWhy) {
  Fixture f;
  f.logbook.logbookPath = f.at("logbook.db");
  f.logbook.connectStartLogbook();
  InUse before = f.logbook.logbookInUse();
  ASSERT_TRUE(before.repo);

  // The folder "missing" is never made, so the file cannot be opened.
  Status s = f.logbook.switchLogbook(Fixture::onFile(f.at("missing/club.db")));
  ASSERT_FALSE(s);
  InUse after = f.logbook.logbookInUse();
  EXPECT_EQ(after.handle, before.handle);
  EXPECT_EQ(after.repo, before.repo);
  EXPECT_FALSE(before.handle->Closed());
  EXPECT_EQ(f.logbook.backendState().error, "MySQL: " + s.error().text);
  EXPECT_EQ(f.switched, 0);
  // The start emits nothing, so this single event comes from the failed switch: the page is told
  // even though the logbook stayed.
  EXPECT_THAT(f.events, ElementsAre("logbook:changed"));

  // The next switch that succeeds clears the failure.
  ASSERT_TRUE(f.logbook.switchLogbook(Fixture::onFile(f.at("club.db"))));
  EXPECT_EQ(f.logbook.backendState().error, "");
  EXPECT_EQ(f.switched, 1);
}

// A run that took the store before a switch (an import, an upload) keeps
// its logbook open to its end; the handle goes once it lets go, except the
// settings database, which the program needs for the whole run.
TEST(OpenLogbook, ASwitchClosesTheLogbookItLeftOnceTheLastRunLetsGo) {
  struct Case {
    std::string name;
    std::string defaultLogbook;
    bool closedAtTheEnd;
  } cases[] = {
      {"the default logbook", "logbook.db", true},
      {"the settings database serving as the logbook", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.logbook.logbookPath = c.defaultLogbook.empty() ? "" : f.at(c.defaultLogbook);
    f.logbook.connectStartLogbook();
    // Holding the handle does not delay its close; what counts is who holds the store, here run
    // and, until the switch, the logbook's own qso.
    std::shared_ptr<db::DB> left = f.logbook.logDb.load();
    std::shared_ptr<qso::Repo> run = f.logbook.qso.load();

    ASSERT_TRUE(f.logbook.switchLogbook(Fixture::onFile(f.at("club.db"))));
    EXPECT_EQ(f.logbook.logDb.load()->Path(), f.at("club.db"));
    EXPECT_FALSE(left->Closed()) << "the run still holds its store";
    EXPECT_TRUE(run->Count()) << "and reads its logbook";
    run.reset();
    // The switch already took the store out of qso, so run was its last holder and the reset
    // closes the handle at once. The settings database stays open because switchLogbook never
    // marks it as left.
    EXPECT_EQ(left->Closed(), c.closedAtTheEnd);
  }
}

// Adopting only copies the connection into the profile and its stored record; no server is
// contacted, so the host "db1" need not exist.
TEST(OpenLogbook, AProfileWithoutAConnectionTakesOverTheOlderOne) {
  const profile::ProfileDB older{"mysql", "db1", 3307, "op", "pw", "log", ""};
  const profile::ProfileDB own{"sqlite", "", 0, "", "", "", "/srv/own.db"};
  struct Case {
    std::string name;
    profile::ProfileDB stored;
    std::optional<profile::ProfileDB> inFile;
    profile::ProfileDB want;
    int forgotten;
  } cases[] = {
      {"no connection: takes it and the file forgets it", {}, older, older, 1},
      {"a connection of its own: keeps it", own, older, own, 0},
      {"nothing in the file", {}, std::nullopt, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    profile::Profile p;
    p.name = "Home";
    p.callsign = "DL1AAA";
    // A profile with id 0 is passed over, so it has to be saved before it can adopt anything.
    ASSERT_TRUE(f.profiles->Save(p));
    ASSERT_TRUE(f.profiles->SetDB(p.id, c.stored));
    // The decision is made on the profile passed in, not on the stored one, so both must start out
    // alike.
    p.db = c.stored;
    f.older = c.inFile;

    f.logbook.adoptBootstrapMySQL(p);
    EXPECT_EQ(p.db, c.want);
    // p.db is set before the profile store is written, so p alone would not show that the
    // connection was saved.
    EXPECT_EQ(f.profiles->Get(p.id).value().db, c.want) << "stored with the profile";
    EXPECT_EQ(f.forgotten, c.forgotten);
  }
}

}  // namespace
}  // namespace karvex::logbook
