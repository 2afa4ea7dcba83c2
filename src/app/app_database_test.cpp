// The logbook in use and the Database section of the preferences, as the
// page reaches them: an App started on a data folder of its own (and an
// at-rest key folder of its own), with its page events, file dialogs and
// file manager recorded. The MySQL cases that need a real server use the
// test run's MariaDB (KARVEX_TEST_MYSQL); an unreachable server is a
// loopback port that nothing listens on.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/apptest.h"
#include "app/paths.h"
#include "core/db/db.h"
#include "core/db/mysql_test_util.h"
#include "testsupport/testsupport.h"

namespace karvex::app {
namespace {

namespace fs = std::filesystem;
using apptest::QuietWindow;
using karvex::testing::KeyFolder;
using karvex::testing::ReadFile;
using karvex::testing::TempDir;
using karvex::testing::WriteFile;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Json = nlohmann::json;

// A distinctive string, so that a substring search through logs, events and stored documents finds
// it just where the password itself was written out.
constexpr std::string_view kPassword = "Pw-n0t-in-l0gs";

// A loopback port that refuses connections: bound, read and let go.
int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address has port 0, which asks the system for a free port. `getsockname` then
  // writes the chosen one back into the same struct. Without a call to `listen`, a connection to
  // it is refused at once instead of running into a timeout.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// The fields are backend, host, port, user, password, database and file path. Each call asks for a
// new port, so two results need not be equal; a test that compares the stored connection
// afterwards keeps the port in a variable of its own.
profile::ProfileDB Unreachable() {
  return {"mysql", "127.0.0.1", ClosedPort(), "op", std::string(kPassword), "logbook", ""};
}

// A data folder laid out before start-up, the App started on it, and what
// it showed the page.
struct Running : apptest::PageOps {
  // Members are destroyed in reverse order, so the App goes before the folders it has files open
  // in. `data` is built from `tmp` and has to stay below it.
  TempDir tmp;
  fs::path data = tmp / "data";
  TempDir keyFolder;
  // In place before a test touches the database, so a password that a test seals by hand before
  // start-up is opened with the same key by the App.
  KeyFolder keys{keyFolder.path()};
  QuietWindow window;
  std::unique_ptr<App> app;
  std::vector<std::string> events;  // "name payload"
  std::shared_ptr<dialogs::QueueDialogs> dialogs = std::make_shared<dialogs::QueueDialogs>();
  std::vector<std::string> shownFolders;
  std::string out;

  // The folder exists before the App does, so a test can lay out settings rows, "config.json" or
  // an obstacle in it first.
  Running() { fs::create_directories(data); }

  // Goes before start(), which reads these rows; it may come before or after make(), which starts
  // nothing.
  void prepare(const std::string& sql) { apptest::PrepareSettings(data, sql); }

  // Builds the App and hooks up the recorders without starting it. A test calls it directly when
  // it needs the App before start-up; otherwise start() does. After `app.reset()` it builds a new
  // App on the same data folder, which is how the tests play the next start of the program.
  void make() {
    apptest::LogPath();  // the log stays in a folder of its own
    app = std::make_unique<App>(data.string());
    app->events.Attach([this](const std::string& name, const Json& payload) {
      // Events that Unprompted() picks out are dropped, so a test can compare the exact number and
      // order of the events its own call caused.
      if (apptest::Unprompted(name)) return;
      events.push_back(name + " " + payload.dump());
    });
    app->dialogs = dialogs;
    // With this hook set, `App::openInFileManager` calls it instead of `dialogs::OpenFolder`, so
    // no window opens on the machine running the tests.
    app->fileManager = [this](const std::string& folder) -> Status {
      shownFolders.push_back(folder);
      return {};
    };
    app->RegisterOperations(table);
  }

  // Makes the App if there is none and keeps what this start printed, replacing the output of an
  // earlier start. The ASSERT leaves just this helper when it fails; the calling test runs on.
  void start() {
    if (!app) make();
    out = apptest::StartQuietly(*app, window);
    ASSERT_EQ(app->startupErr, "");
  }

  std::string at(const std::string& name) const { return (data / name).string(); }
  std::int64_t activeID() { return app->profiles->Active().value().id; }
  profile::ProfileDB storedConnection() { return app->profiles->Active().value().db; }
  // The column as it lies in the database, past the profile store. storedConnection() gives the
  // password opened, this one shows what is at rest, so the tests check the two together: readable
  // through the store, absent from the document. A failed query gives an empty string.
  std::string storedDocument() {
    auto row = app->db->QueryRow("SELECT db_config FROM station_profiles WHERE is_active = 1");
    return row ? row->Text(0) : "";
  }
  // Writes to the profile store directly, past "SaveMySQLSettings", which would also switch the
  // logbook. Tests use it to give the profile a connection that differs from the logbook in use.
  void setConnection(const profile::ProfileDB& conn) { ASSERT_TRUE(app->profiles->SetDB(activeID(), conn)); }

  // The logbook in use: its file and its contacts.
  std::string logbookFile() { return app->openLogbook->logDb.load()->Path(); }
  // A failed count gives -1, which matches no number a test expects.
  std::int64_t contacts() { return app->openLogbook->qso.load()->Count().value_or(-1); }
  // The numbering starts at 0 on each call, so a second call repeats callsigns: addContacts(4) and
  // then addContacts(1) store DL0ABC twice, and the count is still 5.
  void addContacts(int n) {
    for (int i = 0; i < n; ++i) {
      qso::QSO q;
      q.callsign = "DL" + std::to_string(i) + "ABC";
      q.band = "20m";
      q.mode = "CW";
      ASSERT_TRUE(app->openLogbook->qso.load()->Add(q));
    }
  }
};

// Looks for kPassword alone. The test on a real server has another password and searches for that
// one itself.
bool MentionsPassword(const std::vector<std::string>& lines) {
  return std::any_of(lines.begin(), lines.end(),
                     [](const std::string& l) { return l.find(kPassword) != std::string::npos; });
}

// ---- Start-up. -------------------------------------------------------------------

TEST(LogbookStart, AProfileWithoutAConnectionUsesTheDefaultLogbook) {
  Running r;
  apptest::LogTail log;
  r.start();
  EXPECT_EQ(r.logbookFile(), r.at("logbook.db"));
  EXPECT_EQ(db::Dialect(), "sqlite");
  EXPECT_THAT(log.Lines(), Contains("startup: logbook backend = sqlite"));
  // The fallback flag is derived from the error text: empty means the backend in use is the one
  // that was asked for.
  EXPECT_EQ(r.call("GetDBBackendStatus"), Json::parse(R"({"active":"sqlite","fallback":false,"error":""})"));
  EXPECT_EQ(r.call("GetDBConnectionInfo"), (Json{{"backend", "sqlite"}, {"label", r.at("logbook.db")}}));
  // With nothing stored the page still gets port 3306 to show, and no "sqlite_path" key. The
  // comparison is of the whole object, so an added or missing key fails here.
  EXPECT_EQ(r.call("GetMySQLSettings"),
            Json::parse(
                R"({"enabled":false,"host":"","port":3306,"user":"","password":"","database":"","password_set":false})"));
  EXPECT_EQ(r.call("GetDatabaseSettings"), (Json{{"path", r.at("settings.db")},
                                                 {"default_path", r.at("settings.db")},
                                                 {"is_custom", false},
                                                 {"logbook_default_path", r.at("logbook.db")}}));
}

TEST(LogbookStart, AnUnreachableServerFallsBackToTheSettingsDatabase) {
  Running r;
  r.make();
  r.prepare("INSERT INTO station_profiles (name, is_active) VALUES ('Club', 1)");
  {
    // The connection as a saved profile holds it, the password sealed.
    auto handle = db::Open(r.at("settings.db"));
    ASSERT_TRUE(handle);
    // Written through a Repo of the test's own on the closed program's database, because the App
    // has no open stores before start-up. The profile inserted above is the first, hence id 1. The
    // handle is closed again before the App opens the same file.
    ASSERT_TRUE(profile::Repo(*handle).SetDB(1, Unreachable()));
    (*handle)->Close();
  }
  apptest::LogTail log;
  r.start();
  // The same handle, not merely the same file: after a failed open at start the settings database
  // itself serves as the logbook, not "logbook.db".
  EXPECT_EQ(r.app->openLogbook->logDb.load(), r.app->db);
  EXPECT_EQ(db::Dialect(), "sqlite");
  auto lines = log.Lines();
  EXPECT_THAT(lines, Contains(AllOf(StartsWith("startup: logbook open failed ("),
                                    HasSubstr(") — falling back to SQLite logbook"))));
  EXPECT_THAT(lines, Contains("startup: logbook backend = sqlite"));
  EXPECT_FALSE(MentionsPassword(lines));
  Json status = r.call("GetDBBackendStatus");
  EXPECT_EQ(status["active"], "sqlite");
  EXPECT_EQ(status["fallback"], true);
  // The error must name the server, to be of use to the operator, and must leave out the password.
  EXPECT_THAT(status["error"].get<std::string>(), HasSubstr("127.0.0.1"));
  EXPECT_THAT(status["error"].get<std::string>(), Not(HasSubstr(kPassword)));
}

// The "mysql" section of "config.json" moves into the active profile when it is enabled and the
// profile has no backend of its own. If either condition fails, neither the profile nor the file's
// section changes.
TEST(LogbookStart, TheOlderMySQLSectionMovesIntoAProfileWithoutAConnection) {
  struct Case {
    std::string name;
    bool enabled;
    profile::ProfileDB before;  // the profile's own connection
    bool adopted;
  } cases[] = {
      {"adopted", true, {}, true},
      {"section not enabled", false, {}, false},
      {"profile has its own", true, {"sqlite", "", 0, "", "", "", "/srv/own.db"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Running r;
    r.make();
    int port = ClosedPort();
    // The password lies in the clear in this file, which is why adoption has to remove the section
    // and not just copy it. The "sqlite_path" given here does not reach the profile: the expected
    // connection has an empty path.
    WriteFile(r.data / "config.json",
              Json{{"db_path", ""},
                   {"mysql",
                    {{"enabled", c.enabled}, {"host", "127.0.0.1"}, {"port", port}, {"user", "op"},
                     {"password", std::string(kPassword)}, {"database", "logbook"}, {"sqlite_path", "/srv/x.db"}}}}
                  .dump());
    // An empty backend stands for a profile without a connection. In those cases no profile is
    // inserted and start-up provides the active one.
    if (!c.before.backend.empty()) {
      r.prepare("INSERT INTO station_profiles (name, is_active) VALUES ('Home', 1)");
      auto handle = db::Open(r.at("settings.db"));
      ASSERT_TRUE(profile::Repo(*handle).SetDB(1, c.before));
      (*handle)->Close();
    }
    apptest::LogTail log;
    r.start();
    Json config = Json::parse(ReadFile(r.data / "config.json"));
    EXPECT_FALSE(MentionsPassword(log.Lines()));
    if (c.adopted) {
      // The clear password has left the file, the profile store gives it back whole, and the
      // profile's column does not show it. The three checks together prove that it was moved and
      // sealed, not lost.
      EXPECT_THAT(ReadFile(r.data / "config.json"), Not(HasSubstr(kPassword)));
      EXPECT_EQ(r.storedConnection(),
                (profile::ProfileDB{"mysql", "127.0.0.1", port, "op", std::string(kPassword), "logbook", ""}));
      EXPECT_THAT(r.storedDocument(), Not(HasSubstr(kPassword)));
      EXPECT_FALSE(config.contains("mysql")) << config.dump();
      // The start connected with it (and, the server being absent, fell back).
      EXPECT_EQ(r.call("GetDBBackendStatus")["fallback"], true);
    } else {
      // The section stays where it is, the file untouched.
      EXPECT_EQ(r.storedConnection(), c.before);
      ASSERT_TRUE(config.contains("mysql")) << config.dump();
      EXPECT_EQ(config["mysql"]["host"], "127.0.0.1");
    }
  }
}

// ---- The logbook switch. -------------------------------------------------------------

TEST(LogbookSwitch, AnUnreachableServerKeepsTheLogbookInUse) {
  Running r;
  r.start();
  r.addContacts(2);
  // Kept to compare the handle after the failed switch and to ask whether it was closed.
  auto before = r.app->openLogbook->logDb.load();
  profile::Profile club;
  club.name = "Club";
  ASSERT_TRUE(r.app->profileSvc->SaveProfile(club));
  std::int64_t clubID = r.app->profiles->List().value().back().id;
  // Set in the store while the Default profile is active, so nothing connects yet; the first
  // attempt comes with "ActivateProfile" below.
  ASSERT_TRUE(r.app->profiles->SetDB(clubID, Unreachable()));
  r.events.clear();

  apptest::LogTail log;
  r.call("ActivateProfile", Json::array({clubID}));
  // Unlike a failed open at start, which falls back to the settings database, a failed switch
  // leaves the open logbook where it is, with the same handle and its two contacts.
  EXPECT_EQ(r.app->openLogbook->logDb.load(), before);
  EXPECT_FALSE(before->Closed());
  EXPECT_EQ(r.contacts(), 2);
  EXPECT_EQ(db::Dialect(), "sqlite");
  Json status = r.call("GetDBBackendStatus");
  EXPECT_EQ(status["active"], "sqlite");
  EXPECT_EQ(status["fallback"], true);
  EXPECT_THAT(status["error"].get<std::string>(), StartsWith("MySQL: "));
  // The size is asserted first because the lines below index the list. "logbook:changed" comes
  // even though the logbook stayed the same, then the toast about the failure, then the new active
  // profile's id. The profile does become active; just its logbook could not be opened.
  ASSERT_EQ(r.events.size(), 3u);
  EXPECT_EQ(r.events[0], "logbook:changed null");
  EXPECT_THAT(r.events[1], StartsWith("toast "));
  EXPECT_EQ(r.events[2], "profile:changed " + std::to_string(clubID));
  // The connection stays stored for the next start.
  EXPECT_EQ(r.app->profiles->Get(clubID)->db.backend, "mysql");
  EXPECT_FALSE(MentionsPassword(log.Lines()));
  EXPECT_FALSE(MentionsPassword(r.events));
  EXPECT_FALSE(MentionsPassword({status.dump()}));
}

TEST(LogbookSwitch, SavingAConnectionStoresItAndSwitchesAtOnce) {
  Running r;
  r.start();
  r.addContacts(3);
  auto defaultLogbook = r.app->openLogbook->logDb.load();
  const std::string own = (r.tmp / "club" / "club.db").string();
  fs::create_directories(r.tmp / "club");

  // A file of its own: a new, empty logbook.
  apptest::LogTail log;
  r.events.clear();
  // With "enabled" false the connection is a file: path and database name are stored trimmed, and
  // the host is dropped.
  EXPECT_EQ(r.call("SaveMySQLSettings", Json::array({{{"enabled", false}, {"sqlite_path", "  " + own + " "},
                                                      {"database", " kept "}, {"host", "ignored"}}})),
            nullptr);
  EXPECT_EQ(r.storedConnection(), (profile::ProfileDB{"sqlite", "", 0, "", "", "kept", own}));
  EXPECT_EQ(r.logbookFile(), own);
  EXPECT_EQ(r.contacts(), 0);
  // Asked through the pointer taken before the switch. Holding that pointer does not keep the
  // database open.
  EXPECT_TRUE(defaultLogbook->Closed());
  EXPECT_THAT(r.events, ElementsAre("logbook:changed null"));
  EXPECT_THAT(log.Lines(), Contains("logbook switched to sqlite for profile \"Default\""));
  EXPECT_EQ(r.call("GetMySQLSettings")["sqlite_path"], own);
  EXPECT_EQ(r.call("GetDBConnectionInfo"), (Json{{"backend", "sqlite"}, {"label", own}}));

  // Back to the default logbook and its contacts.
  r.call("SaveMySQLSettings", Json::array({{{"enabled", false}, {"sqlite_path", ""}}}));
  // A blank path stores an empty connection, not a "sqlite" one with an empty path, so the profile
  // again counts as having none and follows the default logbook. The database name of the previous
  // save is gone too, since this call gave none.
  EXPECT_EQ(r.storedConnection(), profile::ProfileDB{});
  EXPECT_EQ(r.logbookFile(), r.at("logbook.db"));
  EXPECT_EQ(r.contacts(), 3);

  // A server: trimmed, port 3306 for none, the password as typed and sealed
  // at rest. No server answers there: the connection stays stored and the
  // logbook in use stays.
  std::string err = r.callError("SaveMySQLSettings",
                                Json::array({{{"enabled", true}, {"host", " 127.0.0.1 "}, {"port", 0}, {"user", " op "},
                                              {"password", " " + std::string(kPassword)}, {"database", " logbook "},
                                              {"sqlite_path", own}}}));
  EXPECT_THAT(err, Not(HasSubstr(kPassword)));
  // The password keeps its leading blank, which may be part of it, while host, user and database
  // are trimmed. The file path is dropped for a server, and port 0 became 3306.
  EXPECT_EQ(r.storedConnection(),
            (profile::ProfileDB{"mysql", "127.0.0.1", 3306, "op", " " + std::string(kPassword), "logbook", ""}));
  EXPECT_THAT(r.storedDocument(), Not(HasSubstr(kPassword)));
  EXPECT_EQ(r.logbookFile(), r.at("logbook.db"));
  EXPECT_THAT(r.call("GetDBBackendStatus")["error"].get<std::string>(), StartsWith("MySQL: "));

  // The page's view of a server connection: whether a password is stored,
  // never the password; saving the view back unchanged keeps it.
  Json shown = r.call("GetMySQLSettings");
  EXPECT_EQ(shown, (Json{{"enabled", true},
                         {"host", "127.0.0.1"},
                         {"port", 3306},
                         {"user", "op"},
                         {"password", ""},
                         {"database", "logbook"},
                         {"password_set", true}}));
  // The view carries an empty password. Sent back with the same host, port and user, it means
  // "keep the stored one", even when the database name changes, so the page can save without ever
  // having seen the password.
  shown["database"] = "other";
  r.callError("SaveMySQLSettings", Json::array({shown}));
  EXPECT_EQ(r.storedConnection(),
            (profile::ProfileDB{"mysql", "127.0.0.1", 3306, "op", " " + std::string(kPassword), "other", ""}));
  // Another server never gets it.
  Json moved = shown;
  // Another user on the same host counts as another server. The empty password is then stored as
  // empty instead of being filled in from the old connection.
  moved["user"] = "someone";
  r.callError("SaveMySQLSettings", Json::array({moved}));
  EXPECT_EQ(r.storedConnection(), (profile::ProfileDB{"mysql", "127.0.0.1", 3306, "someone", "", "other", ""}));
  // Puts the original user and password back, so that the clearing below has something to remove.
  moved["user"] = "op";
  moved["password"] = " " + std::string(kPassword);
  r.callError("SaveMySQLSettings", Json::array({moved}));
  // An empty password alone would keep the stored one, so removing it takes this explicit flag.
  shown["password_clear"] = true;
  r.callError("SaveMySQLSettings", Json::array({shown}));
  EXPECT_EQ(r.storedConnection(), (profile::ProfileDB{"mysql", "127.0.0.1", 3306, "op", "", "other", ""}));
  EXPECT_EQ(r.call("GetMySQLSettings")["password_set"], false);
}

TEST(LogbookSwitch, ConnectionInfoNamesTheLogbookInUse) {
  Running r;
  r.start();
  struct Case {
    std::string name;
    std::string backend;  // of the logbook in use
    profile::ProfileDB profile;
    bool noDefaultLogbook;
    storage::DBConnectionInfo want;
  } cases[] = {
      {"server, port 0", "mysql", {"mysql", "db1", 0, "op", "pw", "logbook", ""}, false, {"mysql", "db1:3306/logbook"}},
      {"server, own port", "mysql", {"mysql", "db1", 3307, "op", "pw", "club", ""}, false, {"mysql", "db1:3307/club"}},
      {"server in use, profile now on a file", "mysql", {"sqlite", "", 0, "", "", "", "/srv/a.db"}, false,
       {"mysql", "MySQL"}},
      {"own file", "sqlite", {"sqlite", "", 0, "", "", "", " /srv/club.db "}, false, {"sqlite", "/srv/club.db"}},
      {"default logbook", "sqlite", {}, false, {"sqlite", r.at("logbook.db")}},
      {"settings database serves", "sqlite", {}, true, {"sqlite", r.at("settings.db")}},
  };
  // The cases below overwrite the open logbook's path; this copy puts it back for those that need
  // it.
  const std::string defaultLogbook = r.app->openLogbook->logbookPath;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    r.setConnection(c.profile);
    // Set by hand, with no server behind it: the label comes from the backend in use, the active
    // profile's connection and the paths. So "mysql" in use with a file in the profile gives plain
    // "MySQL", because the profile no longer holds the server's address. A stored port 0 shows as
    // 3306, and the blanks around a file path are cut.
    r.app->openLogbook->dbBackend = c.backend;
    r.app->openLogbook->logbookPath = c.noDefaultLogbook ? "" : defaultLogbook;
    EXPECT_EQ(r.app->databaseSvc->GetDBConnectionInfo(), c.want);
  }
}

TEST(LogbookSwitch, OnARealServerAndBack) {
  auto server = db::testing::TestServer();
  KARVEX_REQUIRE_PEER(server.has_value(), "MariaDB server (KARVEX_TEST_MYSQL)");
  // Declared before the App's holder and therefore destroyed after it, so the program has let go
  // of the database by the time this goes.
  db::testing::TestDatabase database(*server);
  Running r;
  apptest::LogTail log;
  r.start();
  r.addContacts(2);
  auto local = r.app->openLogbook->logDb.load();
  const auto& cfg = database.config();

  // The connection test with a wrong password names no password.
  std::string refused = r.callError("TestMySQLConnection",
                                    Json::array({{{"host", cfg.host}, {"port", cfg.port}, {"user", cfg.user},
                                                  {"password", std::string(kPassword)}, {"database", cfg.database}}}));
  // "<no error>" is what callError() gives when the call succeeds, so this line is what proves the
  // refusal. Without it the check for the password below would pass on a successful call as well.
  EXPECT_NE(refused, "<no error>");
  EXPECT_THAT(refused, Not(HasSubstr(kPassword)));
  EXPECT_EQ(r.call("TestMySQLConnection", Json::array({{{"host", cfg.host},
                                                        {"port", cfg.port},
                                                        {"user", cfg.user},
                                                        {"password", cfg.password},
                                                        {"database", cfg.database}}})),
            nullptr);

  r.events.clear();
  r.call("SaveMySQLSettings", Json::array({{{"enabled", true},
                                            {"host", cfg.host},
                                            {"port", cfg.port},
                                            {"user", cfg.user},
                                            {"password", cfg.password},
                                            {"database", cfg.database}}}));
  // The switch shows in three places that must agree: the handle in use, the process-wide SQL
  // dialect and the closed local file.
  EXPECT_EQ(r.app->openLogbook->logDb.load()->Backend(), "mysql");
  EXPECT_EQ(db::Dialect(), "mysql");
  EXPECT_TRUE(local->Closed());
  // A switch copies no contacts: the server's logbook starts empty although the local one has two.
  EXPECT_EQ(r.contacts(), 0);
  r.addContacts(1);
  EXPECT_EQ(r.contacts(), 1);
  EXPECT_EQ(r.call("GetDBBackendStatus"), Json::parse(R"({"active":"mysql","fallback":false,"error":""})"));
  EXPECT_EQ(r.call("GetDBConnectionInfo"),
            (Json{{"backend", "mysql"}, {"label", fmt::format("{}:{}/{}", cfg.host, cfg.port, cfg.database)}}));
  EXPECT_THAT(r.events, ElementsAre("logbook:changed null"));
  EXPECT_EQ(r.callError("RenameLogbook", Json::array({(r.tmp / "x.db").string()})),
            "this profile's logbook is MySQL — no file to rename");

  auto server_handle = r.app->openLogbook->logDb.load();
  // No path is given, so the profile returns to the default logbook.
  r.call("SaveMySQLSettings", Json::array({{{"enabled", false}}}));
  // The server's logbook closes once the last run that took its store (a
  // background pass the switch to it started, say) lets go.
  EXPECT_TRUE(karvex::testing::WaitUntil([&] { return server_handle->Closed(); }));
  EXPECT_EQ(db::Dialect(), "sqlite");
  // The two contacts from before the switch; the one logged on the server stayed there.
  EXPECT_EQ(r.contacts(), 2);
  for (const auto& line : log.Lines()) EXPECT_THAT(line, Not(HasSubstr(cfg.password)));
}

// ---- Renaming the logbook file. ---------------------------------------------------------

// A relative destination given while the working folder is elsewhere: it
// names a folder of its own under the program's folder, removed again with
// the working folder put back at the end.
struct RelativeDestination {
  // Read while the members are initialised, before the constructor's body changes the working
  // folder.
  fs::path previous = fs::current_path();
  std::string folder;
  // The program's folder is shared between test runs, so the name borrows that of the temporary
  // folder to keep runs apart.
  explicit RelativeDestination(const TempDir& tmp) : folder("renamed-" + tmp.path().filename().string()) {
    fs::create_directories(tmp / "cwd");
    // An empty folder of its own, so that a test can tell from fs::is_empty() whether a relative
    // path was wrongly taken from the working folder.
    fs::current_path(tmp / "cwd");
  }
  ~RelativeDestination() {
    // The working folder goes back first, so the process no longer stands in the temporary folder
    // when that is removed. The removal takes an error code because an exception must not leave a
    // destructor.
    fs::current_path(previous);
    std::error_code ec;
    fs::remove_all(fs::path(appDir()) / folder, ec);
  }
  std::string relative(const std::string& name) const { return folder + "/" + name; }
  // Where a relative name must end up: under appDir(), whatever the working folder is. The tests
  // compare this with the path the program reports.
  std::string absolute(const std::string& name) const { return (fs::path(appDir()) / folder / name).string(); }
};


TEST(RenameLogbook, FromTheDefaultLogbookAndThenFromItsOwnFile) {
  Running r;
  r.start();
  r.addContacts(4);
  // Neither "logs" nor "new" exists yet; the rename has to create them. The blanks around the name
  // in the call below must not become part of it.
  const std::string first = (r.tmp / "logs" / "new" / "club.db").string();
  EXPECT_EQ(r.call("RenameLogbook", Json::array({" " + first + " "})), nullptr);
  EXPECT_EQ(r.storedConnection().path, first);
  EXPECT_EQ(r.storedConnection().backend, "sqlite");
  EXPECT_EQ(r.logbookFile(), first);
  EXPECT_EQ(r.contacts(), 4);
  EXPECT_TRUE(fs::exists(r.at("logbook.db"))) << "the default logbook is never deleted";

  // From a file of its own: the old file and its companions go.
  r.addContacts(1);
  // Begins like the "-shm" companion but is another file. It shows that the old logbook's files
  // are removed by exact name, not by prefix.
  WriteFile(first + "-shm-not-ours", "x");
  const std::string second = (r.tmp / "logs" / "club-2024.db").string();
  EXPECT_EQ(r.call("RenameLogbook", Json::array({second})), nullptr);
  EXPECT_EQ(r.logbookFile(), second);
  // Four contacts carried over by the first rename and one logged after it, so the copy includes
  // what was written just before the rename.
  EXPECT_EQ(r.contacts(), 5);
  for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_FALSE(fs::exists(first + suffix)) << suffix;
  EXPECT_TRUE(fs::exists(first + "-shm-not-ours"));
}

TEST(RenameLogbook, ARelativeDestinationIsTheFileEveryLaterReadFinds) {
  Running r;
  r.start();
  // A first rename to a file of the profile's own, because the default logbook is kept on a rename
  // and could not show that the old file goes.
  const std::string own = (r.tmp / "own.db").string();
  ASSERT_EQ(r.call("RenameLogbook", Json::array({own})), nullptr);
  r.addContacts(3);

  RelativeDestination dest(r.tmp);
  EXPECT_EQ(r.call("RenameLogbook", Json::array({dest.relative("club.db")})), nullptr);
  EXPECT_EQ(r.logbookFile(), dest.absolute("club.db"));
  EXPECT_EQ(r.contacts(), 3);
  EXPECT_FALSE(fs::exists(own));
  EXPECT_TRUE(fs::is_empty(r.tmp / "cwd")) << "nothing is written in the working folder";

  // The next start opens the same file.
  r.app.reset();
  r.start();
  EXPECT_EQ(r.logbookFile(), dest.absolute("club.db"));
  EXPECT_EQ(r.contacts(), 3);
}

TEST(RenameLogbook, Refusals) {
  Running r;
  r.start();
  const std::string taken = (r.tmp / "taken.db").string();
  WriteFile(taken, "x");
  struct Case {
    std::string name;
    // Stored in the profile without switching, so the logbook in use stays the default one through
    // all four cases. Setting it for each case also clears the server connection of the second
    // before the third runs.
    profile::ProfileDB conn;
    std::string destination;
    std::string want;
  } cases[] = {
      {"blank", {}, "   ", "no destination given"},
      {"server", Unreachable(), (r.tmp / "a.db").string(), "this profile's logbook is MySQL — no file to rename"},
      {"same name in other letters", {}, r.at("LogBook.DB"), "that is already the current logbook name"},
      {"something there", {}, taken, "a file already exists at " + taken + " — pick a new name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    r.setConnection(c.conn);
    EXPECT_EQ(r.callError("RenameLogbook", Json::array({c.destination})), c.want);
  }
  EXPECT_EQ(ReadFile(taken), "x");
}

TEST(RenameLogbook, NothingToRenameWhenTheSettingsDatabaseServes) {
  // A failed split (something in the way of logbook.db) leaves the contacts
  // in the settings database, which then serves as the logbook.
  Running r;
  r.prepare("INSERT INTO qso (callsign, qso_date, band, mode) VALUES ('DL1ABC', '2024-01-01T00:00:00.000Z', '20m', 'CW')");
  // A folder of that name cannot be opened as a database file, which makes the split fail.
  fs::create_directories(r.data / "logbook.db");
  r.start();
  // The empty path is how the program records that there is no logbook file, and what the refusal
  // below rests on.
  ASSERT_EQ(r.app->openLogbook->logbookPath, "");
  EXPECT_EQ(r.app->openLogbook->logDb.load(), r.app->db);
  EXPECT_EQ(r.callError("RenameLogbook", Json::array({(r.tmp / "x.db").string()})), "no logbook file to rename");
  EXPECT_EQ(r.call("GetDatabaseSettings")["logbook_default_path"], r.at("settings.db"));
}

TEST(RenameLogbook, AProfileFileThatDidNotOpenIsNeitherCopiedOverNorDeleted) {
  // The profile's file could not be opened at start (here: it is a folder),
  // so the settings database serves; renaming would copy the wrong database
  // and delete the profile's file.
  Running r;
  const std::string own = (r.tmp / "club.db").string();
  fs::create_directories(own);
  // Just the backend and the path are given; a stored document may leave out the other fields.
  r.prepare("INSERT INTO station_profiles (name, is_active, db_config) VALUES ('Club', 1, "
            "'{\"backend\":\"sqlite\",\"path\":\"" + own + "\"}')");
  r.start();
  ASSERT_EQ(r.app->openLogbook->logDb.load(), r.app->db);
  // The profile names a file and the destination is free, so the refusal has to come from
  // comparing the logbook in use with the profile's path. The message names the profile's file.
  EXPECT_EQ(r.callError("RenameLogbook", Json::array({(r.tmp / "renamed.db").string()})),
            "the logbook in use is not " + own + " — no file to rename");
  EXPECT_TRUE(fs::exists(own));
  EXPECT_FALSE(fs::exists(r.tmp / "renamed.db"));
}

// ---- Dialogs and the file manager. -----------------------------------------------------------

TEST(DatabasePickers, AskTheWindowShellsDialogs) {
  Running r;
  r.make();
  // Made but not started, the App has no window context yet, and the pickers refuse before asking
  // for a dialog.
  EXPECT_EQ(r.callError("PickOpenDatabase"), "no app context");
  r.start();

  // One answer for two questions: the second dialog finds the queue empty and counts as cancelled,
  // which gives an empty path and no error.
  r.dialogs->Push(std::string("/srv/chosen.db"));
  EXPECT_EQ(r.call("PickOpenDatabase"), "/srv/chosen.db");
  EXPECT_EQ(r.call("PickSaveDatabase"), "");  // cancelled
  auto asked = r.dialogs->AskedSoFar();
  ASSERT_EQ(asked.size(), 2u);
  const dialogs::FileFilter filter{"SQLite database (*.db)", {"*.db"}};
  EXPECT_EQ(asked[0].kind, dialogs::QueueDialogs::Kind::Open);
  EXPECT_EQ(asked[0].options, (dialogs::FileDialogOptions{"Open an Karvex database", r.data.string(), "", {filter}}));
  EXPECT_EQ(asked[1].kind, dialogs::QueueDialogs::Kind::Save);
  EXPECT_EQ(asked[1].options,
            (dialogs::FileDialogOptions{"Save the Karvex database to…", r.data.string(), "karvex.db", {filter}}));

  // The service asks the App for its dialogs at each use, so taking them away after start-up has
  // an effect at once.
  r.app->dialogs = nullptr;
  EXPECT_EQ(r.callError("PickSaveDatabase"), "no file dialog available");

  EXPECT_EQ(r.call("RevealDataFolder"), nullptr);
  EXPECT_THAT(r.shownFolders, ElementsAre(r.data.string()));
}

// ---- The settings database, from the next start. --------------------------------------------

TEST(SettingsDatabase, ChoicesAreWrittenForTheNextStart) {
  Running r;
  r.start();
  // Reads the file anew on each call, so each check sees what the last operation wrote.
  auto pointer = [&] { return Json::parse(ReadFile(r.data / "config.json")); };
  const std::string elsewhere = (r.tmp / "elsewhere" / "moved.db").string();

  EXPECT_EQ(r.callError("OpenDatabase", Json::array({"  "})), "no path given");
  EXPECT_THAT(r.callError("OpenDatabase", Json::array({(r.tmp / "missing.db").string()})),
              StartsWith("database file not found: "));
  EXPECT_EQ(r.callError("MoveDatabase", Json::array({""})), "no destination given");
  // Moving onto the current file meets the check for an existing file, while renaming to it in
  // other letters, below, has a message of its own.
  EXPECT_EQ(r.callError("MoveDatabase", Json::array({r.at("settings.db")})),
            "a file already exists at " + r.at("settings.db") + " — pick a new name");
  EXPECT_EQ(r.callError("RenameDatabase", Json::array({r.at("SETTINGS.db")})),
            "that is already the current database name");
  EXPECT_EQ(r.callError("CreateDatabase", Json::array({r.at("logbook.db")})),
            "a file already exists at " + r.at("logbook.db") + " — pick a new name");

  // A move is a copy plus a new pointer: both files exist afterwards, and the running program
  // stays on the old one until the next start.
  EXPECT_EQ(r.call("MoveDatabase", Json::array({elsewhere})), nullptr);
  EXPECT_TRUE(fs::exists(elsewhere));
  EXPECT_TRUE(fs::exists(r.at("settings.db")));
  EXPECT_EQ(pointer()["db_path"], elsewhere);

  const std::string created = (r.tmp / "new" / "fresh.db").string();
  EXPECT_EQ(r.call("CreateDatabase", Json::array({created})), nullptr);
  EXPECT_EQ(pointer()["db_path"], created);
  {
    auto fresh = db::Open(created);
    ASSERT_TRUE(fresh);
    // The new file already has its schema: the migrations are applied when it is created, not left
    // to the next start.
    EXPECT_EQ((*fresh)->QueryRow("SELECT COUNT(*) FROM schema_migrations")->Int(0), 26);
    (*fresh)->Close();
  }
  EXPECT_EQ(r.call("OpenDatabase", Json::array({elsewhere})), nullptr);
  EXPECT_EQ(pointer()["db_path"], elsewhere);
  // An empty "db_path" stands for the default place in the data folder.
  EXPECT_EQ(r.call("ResetDatabaseToDefault"), nullptr);
  EXPECT_EQ(pointer()["db_path"], "");
}

TEST(SettingsDatabase, ARelativeDestinationIsTheFileTheNextStartUses) {
  Running r;
  r.start();
  // A row to recognise the database by: finding it after the restart proves that the contents came
  // along and that start-up did not make a new, empty file.
  ASSERT_TRUE(r.app->db->Exec("INSERT INTO settings (key, value) VALUES ('mark', 'kept')"));
  RelativeDestination dest(r.tmp);
  EXPECT_EQ(r.call("RenameDatabase", Json::array({dest.relative("settings-2.db")})), nullptr);
  EXPECT_TRUE(fs::is_empty(r.tmp / "cwd")) << "nothing is written in the working folder";

  r.app.reset();
  r.start();
  EXPECT_EQ(r.app->dbPath, dest.absolute("settings-2.db"));
  EXPECT_EQ(r.app->db->QueryRow("SELECT value FROM settings WHERE key = 'mark'")->Text(0), "kept");
  EXPECT_FALSE(fs::exists(r.at("settings.db")));
}

TEST(SettingsDatabase, ARenamedDatabaseIsUsedAndTheOldFileRemovedAtTheNextStart) {
  Running r;
  r.start();
  ASSERT_TRUE(r.app->db->Exec("INSERT INTO settings (key, value) VALUES ('mark', 'kept')"));
  const std::string renamed = (r.tmp / "renamed" / "settings-2.db").string();
  EXPECT_EQ(r.call("RenameDatabase", Json::array({renamed})), nullptr);
  Json config = Json::parse(ReadFile(r.data / "config.json"));
  EXPECT_EQ(config["db_path"], renamed);
  // The old file is still open in the running program, so the rename notes it here and the next
  // start deletes it, once the new file is the one in use.
  EXPECT_EQ(config["delete_pending"], r.at("settings.db"));
  EXPECT_EQ(r.app->dbPath, r.at("settings.db"));  // the running program stays on its database

  r.app.reset();
  r.start();
  EXPECT_EQ(r.app->dbPath, renamed);
  // `out` holds the output of the second start, so the line shows that the removal happened there.
  EXPECT_THAT(r.out, HasSubstr("removed old database file " + r.at("settings.db")));
  EXPECT_FALSE(fs::exists(r.at("settings.db")));
  EXPECT_EQ(r.app->db->QueryRow("SELECT value FROM settings WHERE key = 'mark'")->Text(0), "kept");
}

}  // namespace
}  // namespace karvex::app
