// Station profiles, their settings sections and the operating tree as the
// page reaches them: an App started on a data folder of its own, called
// through the operation table where the JSON form matters.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/apptest.h"
#include "core/db/db.h"
#include "testsupport/testsupport.h"

namespace karvex::app {
namespace {

namespace fs = std::filesystem;
using namespace profilesvc;
using apptest::QuietWindow;
using karvex::testing::TempDir;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::json;

// A data folder, optionally laid out before start-up, and the App started on
// it with its events and standard output recorded.
struct Running : apptest::PageOps {
  // Declaration order matters here: data is built from tmp, and since members are destroyed in
  // reverse, the App goes before the window and the folder it works in.
  TempDir tmp;
  fs::path data = tmp / "data";
  QuietWindow window;
  // Null until start() runs, so the helpers below that reach through app may be called only after
  // it; prepare() is for the time before.
  std::unique_ptr<App> app;
  std::vector<std::string> events;  // "name payload"
  std::string out;

  Running() { fs::create_directories(data); }

  // Writes into the settings database before start-up.
  void prepare(const std::string& sql) { apptest::PrepareSettings(data, sql); }

  // The order is part of the set-up: the profile argument must be in place before start-up chooses
  // a profile, and the listener is attached first so that events sent during start-up would be
  // recorded too.
  void start(const std::string& profileArg = "") {
    app = std::make_unique<App>(data.string());
    app->startupProfile = profileArg;
    app->events.Attach([this](const std::string& name, const Json& payload) {
      // Events that the test support counts as unprompted are dropped, which lets the tests
      // compare the whole list with ElementsAre, including the claim that nothing was sent.
      if (apptest::Unprompted(name)) return;
      // The payload is kept as JSON text, so an event without data reads "logbook:changed null"
      // and one carrying the id 2 reads "profile:changed 2".
      events.push_back(name + " " + payload.dump());
    });
    app->RegisterOperations(table);
    out = apptest::StartQuietly(*app, window);
  }

  // Gives -1 when there is no such row, a value that cannot be mistaken for the id of a created
  // profile.
  std::int64_t idOf(const std::string& name) {
    auto row = app->db->QueryRow("SELECT id FROM station_profiles WHERE name = ?", {name});
    return row ? row->Int(0) : -1;
  }
  // Returns a list rather than one name so that a switch which leaves two profiles active, or
  // none, fails the comparison.
  std::vector<std::string> activeNames() {
    std::vector<std::string> names;
    (void)app->db->Query("SELECT name FROM station_profiles WHERE is_active = 1", {}, [&](const db::Row& r) -> Status {
      names.push_back(r.Text(0));
      return {};
    });
    return names;
  }
  // The prefix the settings store writes profile settings under.
  std::string prefix() { return app->settings->ProfileKey(""); }
  // A stored setting as it stands in the table.
  std::string stored(const std::string& key) { return apptest::StoredSetting(*app, key); }
  std::int64_t count(const std::string& sql, const db::Args& args = {}) {
    auto row = app->db->QueryRow(sql, args);
    return row ? row->Int(0) : -1;
  }
};

// Builds the expected key prefix apart from the settings store, so p(7) is "p7." and the store's
// own ProfileKey can be checked against it.
std::string p(std::int64_t id) { return "p" + std::to_string(id) + "."; }

// ---- Start-up. ----------------------------------------------------------------

TEST(ProfileStartup, FreshDatabaseGetsAnActiveDefaultFromTheOlderStationSettings) {
  Running r;
  // The two keys without a prefix are the source for the new Default profile. The row under "p1."
  // is a decoy: had the callsign been read through a profile prefix, it could show up in its
  // place.
  r.prepare(
      "INSERT INTO settings (key, value) VALUES ('station.callsign', 'F4ABC'), ('station.my_grid', 'JN18'), "
      "('p1.station.callsign', 'NOT THIS')");
  r.start();
  ASSERT_EQ(r.app->startupErr, "");
  ASSERT_TRUE(r.app->profiles);
  ASSERT_TRUE(r.app->operating);
  EXPECT_TRUE(r.app->settingsScoped);

  Json list = r.call("ListProfiles");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "Default");
  EXPECT_EQ(list[0]["callsign"], "F4ABC");
  EXPECT_EQ(list[0]["my_grid"], "JN18");
  EXPECT_EQ(list[0]["is_active"], true);
  // The store's prefix has to carry the id of the active row; otherwise settings would be read and
  // written under another profile than the one shown.
  EXPECT_EQ(r.prefix(), p(list[0]["id"]));
  EXPECT_EQ(r.call("GetStationSettings"), Json::parse(R"({"callsign":"F4ABC","operator":"","my_grid":"JN18",
    "my_country":"","my_sota_ref":"","my_pota_ref":""})"));
  EXPECT_THAT(r.out, Not(HasSubstr("from --profile")));
}

TEST(ProfileStartup, ProfileNamedOnTheCommandLine) {
  struct Case {
    std::string arg;
    std::string want_active;
    std::string want_line;  // "" when nothing is printed
  };
  // The name is matched after trimming and without regard to case, also beyond ASCII: "  HOME "
  // finds Home and "été" finds Été. An unknown or empty name keeps the active profile and prints
  // no line.
  const Case cases[] = {
      {"home", "Home", "Karvex: started on profile \"Home\" (from --profile)\n"},
      {"  HOME ", "Home", "Karvex: started on profile \"Home\" (from --profile)\n"},
      {"été", "Été", "Karvex: started on profile \"Été\" (from --profile)\n"},
      {"Nowhere", "Default", ""},
      {"", "Default", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    // Each case gets its own data folder, because choosing a profile at start-up changes is_active
    // in the database and would decide the outcome of the next case.
    Running r;
    r.prepare(
        "INSERT INTO station_profiles (name, is_active, sort_order) VALUES ('Default', 1, 0), ('Home', 0, 1), "
        "('Été', 0, 2)");
    r.start(c.arg);
    ASSERT_EQ(r.app->startupErr, "");
    EXPECT_THAT(r.activeNames(), ElementsAre(c.want_active));
    EXPECT_EQ(r.prefix(), p(r.idOf(c.want_active)));
    if (c.want_line.empty()) {
      EXPECT_THAT(r.out, Not(HasSubstr("from --profile")));
    } else {
      EXPECT_THAT(r.out, HasSubstr(c.want_line));
    }
  }
}

TEST(ProfileStartup, AFailedDefaultProfileCheckGoesOnWithProfileZero) {
  Running r;
  // Removing station_profiles makes the default profile check fail, and the other tables named
  // here go before it. The settings table stays, so the rest of start-up can still work.
  r.prepare("DROP TABLE qsl_templates; DROP TABLE operating_antenna_bands; DROP TABLE operating_antennas; "
            "DROP TABLE operating_stations; DROP TABLE station_profiles;");
  r.start();
  ASSERT_EQ(r.app->startupErr, "");
  EXPECT_THAT(r.out, HasSubstr("Karvex: EnsureDefault profile: "));
  EXPECT_EQ(r.prefix(), "p0.");
  // openProfiles sets this flag whatever id was chosen, so settings are scoped under "p0." instead
  // of falling back to unscoped keys.
  EXPECT_TRUE(r.app->settingsScoped);
  EXPECT_EQ(r.app->profileScope(), "p0.");
  EXPECT_THAT(r.out, HasSubstr("Karvex: db ready at"));
}

// ---- The profile switch. --------------------------------------------------------

TEST(ProfileSwitch, ActivateMovesSettingsLogbookAndPage) {
  Running r;
  r.start();
  std::int64_t home = r.idOf("Default");
  // Id 0 asks for a new profile; the reply carries the id it was given. Without is_active the new
  // profile stays inactive, so the switch below is the one being tested.
  Json saved = r.call("SaveProfile", Json::array({{{"id", 0}, {"name", "Portable"}, {"callsign", "F4ABC/P"}}}));
  std::int64_t portable = saved["id"];
  ASSERT_GT(portable, home);
  EXPECT_EQ(saved["is_active"], false);
  // Written under the first profile's prefix. After the switch the same key is looked up under the
  // new prefix, where nothing was stored, and reads as an empty string.
  r.app->setSetting("lookup.qrz.user", "home-user");

  apptest::LogTail log;
  EXPECT_EQ(r.call("ActivateProfile", Json::array({portable})), nullptr);
  EXPECT_THAT(r.activeNames(), ElementsAre("Portable"));
  EXPECT_EQ(r.prefix(), p(portable));
  EXPECT_EQ(*r.app->settings->Get("lookup.qrz.user"), "");  // the new profile's own settings
  EXPECT_THAT(log.Lines(), Contains("logbook switched to sqlite for profile \"Portable\""));
  // ElementsAre also fixes the order: the logbook event comes before the profile event, so a page
  // reacting to the profile change finds the logbook already moved.
  EXPECT_THAT(r.events, ElementsAre("logbook:changed null", "profile:changed " + std::to_string(portable)));
  EXPECT_EQ(r.call("GetActiveProfile")["name"], "Portable");

  // A profile that does not exist: nothing moves.
  r.events.clear();
  // The refusal has to come before anything is changed. The checks after it confirm that the
  // active row, the key prefix and the event list are as they were.
  EXPECT_EQ(r.callError("ActivateProfile", Json::array({portable + 100})), "sql: no rows in result set");
  EXPECT_THAT(r.activeNames(), ElementsAre("Portable"));
  EXPECT_EQ(r.prefix(), p(portable));
  EXPECT_THAT(r.events, ElementsAre());
}

TEST(ProfileSwitch, ANewProfileSavedAsActiveIsFollowedAsOnASwitch) {
  Running r;
  r.start();
  apptest::LogTail log;
  // Saving with is_active set must do the same work as ActivateProfile. If only the row changed,
  // the settings store would go on writing under the former profile's prefix.
  Json saved = r.call("SaveProfile", Json::array({{{"id", 0}, {"name", "Portable"}, {"is_active", true}}}));
  std::int64_t portable = saved["id"];
  EXPECT_THAT(r.activeNames(), ElementsAre("Portable"));
  EXPECT_EQ(r.prefix(), p(portable));
  EXPECT_THAT(log.Lines(), Contains("logbook switched to sqlite for profile \"Portable\""));
  EXPECT_THAT(r.events, ElementsAre("logbook:changed null", "profile:changed " + std::to_string(portable)));
  // Settings written now are the ones the active profile reads.
  r.app->setSetting("cat.port", "/dev/ttyUSB1");
  EXPECT_EQ(r.stored(p(portable) + "cat.port"), "/dev/ttyUSB1");
}

TEST(ProfileSwitch, AFailingLogbookSwitchIsToldAndTheSwitchGoesOn) {
  Running r;
  r.start();
  profile::Profile club;
  // The quotes inside the name are deliberate: they show that the toast escapes them where it puts
  // the name between quotes of its own.
  club.name = "Club \"F6KXX\"";
  ASSERT_TRUE(r.app->profileSvc->SaveProfile(club));
  std::int64_t clubID = r.idOf(club.name);
  // Its logbook file cannot be opened: a folder stands in its way.
  fs::create_directories(r.tmp / "club.db");
  // Points the profile's logbook at the path now taken by a folder. The profile itself is valid,
  // so activation gets as far as opening the logbook and fails there.
  ASSERT_TRUE(r.app->profiles->SetDB(clubID, {"sqlite", "", 0, "", "", "", (r.tmp / "club.db").string()}));

  apptest::LogTail log;
  ASSERT_TRUE(r.app->profileSvc->ActivateProfile(clubID));
  // The status text starts with "MySQL: " even though this logbook is sqlite. Those seven
  // characters are cut off to get the bare error that the log line and the toast carry.
  const std::string failure = r.app->databaseSvc->GetDBBackendStatus().error.substr(std::string_view("MySQL: ").size());
  EXPECT_THAT(failure, ::testing::StartsWith("open logbook " + (r.tmp / "club.db").string() + ": "));
  EXPECT_THAT(log.Lines(), Contains(fmt::format("activate profile {}: logbook switch failed: {}", clubID, failure)));
  // The name is quoted with its own quotes escaped; the text is French whatever the page's language.
  const std::string toast =
      "Profil \"Club \\\"F6KXX\\\"\" : connexion à sa base impossible — l'ancienne base reste active ! (" +
      failure + ")";
  // The toast stands between the two usual events, and its text goes through Json(...).dump()
  // because the recorder stores payloads as JSON text, with quotes and backslashes escaped once
  // more.
  EXPECT_THAT(r.events, ElementsAre("logbook:changed null", "toast " + Json(toast).dump(),
                                    "profile:changed " + std::to_string(clubID)));
  // Settings and the active row follow the new profile although its logbook could not be opened; a
  // failed logbook switch does not undo the activation.
  EXPECT_EQ(r.prefix(), p(clubID));
  EXPECT_THAT(r.activeNames(), ElementsAre(club.name));
}

TEST(ProfileSwitch, DeletingTheActiveProfileMovesTheProgramToTheOther) {
  Running r;
  r.start();
  std::int64_t first = r.idOf("Default");
  // Leaving the id out has the same effect as sending 0: a new profile is made.
  Json second = r.call("SaveProfile", Json::array({{{"name", "Second"}}}));
  std::int64_t secondID = second["id"];

  // Deleting an inactive profile changes nothing else.
  Json third = r.call("SaveProfile", Json::array({{{"name", "Third"}}}));
  // Third is removed again before the active profile is deleted, so Second is the sole candidate
  // to take over and the expected result does not depend on how a successor is picked.
  r.call("DeleteProfile", Json::array({third["id"]}));
  EXPECT_THAT(r.events, ElementsAre());
  EXPECT_EQ(r.prefix(), p(first));

  apptest::LogTail log;
  r.call("DeleteProfile", Json::array({first}));
  EXPECT_THAT(r.activeNames(), ElementsAre("Second"));
  EXPECT_EQ(r.prefix(), p(secondID));
  EXPECT_EQ(r.app->profileScope(), p(secondID));
  EXPECT_THAT(log.Lines(), Contains("logbook switched to sqlite for profile \"Second\""));
  EXPECT_THAT(r.events, ElementsAre("logbook:changed null", "profile:changed " + std::to_string(secondID)));
  // A write after the deletion proves that the store itself moved: the value must land under the
  // surviving profile's prefix, not under that of the deleted one.
  r.app->setSetting("cat.port", "/dev/ttyUSB0");
  EXPECT_EQ(r.stored(p(secondID) + "cat.port"), "/dev/ttyUSB0");

  EXPECT_EQ(r.callError("DeleteProfile", Json::array({secondID})), "cannot delete the last remaining profile");
}

TEST(ProfileSwitch, DuplicateCopiesSettingsTreeAndTemplates) {
  Running r;
  r.start();
  std::int64_t src = r.idOf("Default");
  r.app->setSetting("lookup.qrz.user", "F4ABC");
  QSLDefaults qsl = builtinQSLDefaults();
  qsl.qsl_sent = "Y";
  ASSERT_TRUE(r.app->profileSvc->SaveQSLDefaults(qsl));
  Json station = r.call("SaveOperatingStation", Json::array({{{"name", "IC-7300"}, {"tx_pwr", 100}}}));
  r.call(
      "SaveOperatingAntenna",
      Json::array({{{"station_id", station["id"]},
                    {"name", "Dipole"},
                    {"bands", {{{"band", "20m"}, {"is_default", true}}, {{"band", "40m"}, {"is_default", false}}}}}}));
  // The text passes through fmt::format, so doubled braces stand for single ones and {0} is the
  // source id. Two templates belong to the source profile; the third has a NULL profile and is
  // shared.
  ASSERT_TRUE(r.app->db->ExecScript(fmt::format(
      "INSERT INTO qsl_templates (name, profile_id, json, is_default) VALUES ('Card', {0}, '{{\"w\":1}}', 1), "
      "('Plain', {0}, '{{}}', 0), ('Shared', NULL, '{{}}', 0)",
      src)));

  Json copy = r.call("DuplicateProfile", Json::array({src, "Portable"}));
  std::int64_t dup = copy["id"];
  EXPECT_EQ(copy["name"], "Portable");
  EXPECT_EQ(copy["is_active"], false);
  EXPECT_EQ(copy["sort_order"], 0);
  EXPECT_THAT(r.activeNames(), ElementsAre("Default"));
  // Duplicating does not activate the copy, so no event may reach the page.
  EXPECT_THAT(r.events, ElementsAre());

  EXPECT_EQ(r.stored(p(dup) + "lookup.qrz.user"), "F4ABC");
  // QSL defaults carry the prefix twice, and both must be rewritten. From profile 1 to profile 2,
  // "p1.p1.qsl.qsl_sent" has to become "p2.p2.qsl.qsl_sent"; changing just the outer part would
  // leave "p2.p1.qsl.qsl_sent", which the copy never looks up.
  EXPECT_EQ(r.stored(p(dup) + p(dup) + "qsl.qsl_sent"), "Y");
  EXPECT_EQ(r.stored(p(dup) + p(dup) + "qsl._set"), "1");
  auto srcTree = r.app->operating->ListTree(src);
  auto dupTree = r.app->operating->ListTree(dup);
  ASSERT_TRUE(srcTree && dupTree);
  ASSERT_EQ(dupTree->size(), 1u);
  EXPECT_EQ((*dupTree)[0].name, "IC-7300");
  EXPECT_EQ((*dupTree)[0].antennas[0].bands, (*srcTree)[0].antennas[0].bands);
  EXPECT_EQ(r.count("SELECT COUNT(*) FROM qsl_templates WHERE profile_id = ?", {dup}), 2);
  EXPECT_EQ(r.count("SELECT COUNT(*) FROM qsl_templates WHERE profile_id = ? AND name = 'Card' AND is_default = 1 "
                    "AND json = '{\"w\":1}'",
                    {dup}),
            1);
  // Three rows before and two copied make five; a sixth would mean that the shared template had
  // been duplicated as well.
  EXPECT_EQ(r.count("SELECT COUNT(*) FROM qsl_templates"), 5);

  // After switching to the copy its QSL defaults are those copied.
  ASSERT_TRUE(r.app->profileSvc->ActivateProfile(dup));
  EXPECT_EQ(r.call("GetQSLDefaults")["qsl_sent"], "Y");

  // A copy step that fails is logged and the duplicate still stands.
  ASSERT_TRUE(r.app->db->ExecScript("DROP TABLE qsl_templates"));
  apptest::LogTail log;
  // The templates table is gone, so that copy step fails, yet the call still returns the new
  // profile. The failure shows up in the log alone.
  Json again = r.call("DuplicateProfile", Json::array({src, "Again"}));
  EXPECT_GT(again["id"].get<std::int64_t>(), dup);
  auto lines = log.Lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("duplicate profile: copy qsl templates: ");
  }));
  EXPECT_EQ(r.callError("DuplicateProfile", Json::array({src, ""})), "profile name required");
}

// ---- Sections. ------------------------------------------------------------------

TEST(Sections, QSLDefaultsLiveUnderTheDoublyScopedKeys) {
  Running r;
  r.start();
  std::int64_t id = r.idOf("Default");
  Json builtin = Json(builtinQSLDefaults());
  EXPECT_EQ(r.call("GetQSLDefaults"), builtin);

  // Keys with the single scope are not the section's.
  ASSERT_TRUE(r.app->settings->SetRaw("qsl.qsl_sent", "Q"));
  // Even the "_set" marker has no effect at this level: with a single prefix it does not make the
  // section count as saved, and the built-in defaults are still returned.
  ASSERT_TRUE(r.app->settings->SetRaw("qsl._set", "1"));
  EXPECT_EQ(r.stored(p(id) + "qsl.qsl_sent"), "Q");
  EXPECT_EQ(r.call("GetQSLDefaults"), builtin);

  Json input = builtin;
  // Marks are trimmed and upper-cased on saving, so " y " is stored as "Y" and "q" as "Q".
  input["qsl_sent"] = " y ";
  input["lotw_sent"] = "q";
  r.call("SaveQSLDefaults", Json::array({input}));
  EXPECT_EQ(r.stored(p(id) + p(id) + "qsl.qsl_sent"), "Y");
  EXPECT_EQ(r.stored(p(id) + p(id) + "qsl.lotw_sent"), "Q");
  EXPECT_EQ(r.stored(p(id) + p(id) + "qsl._set"), "1");
  Json got = r.call("GetQSLDefaults");
  EXPECT_EQ(got["qsl_sent"], "Y");
  EXPECT_EQ(got["eqsl_sent"], "R");
}

TEST(Sections, ApplyingQSLDefaultsFillsOnlyEmptyMarks) {
  Running r;
  r.start();
  qso::QSO q;
  // Set beforehand so that the call meets one filled mark among empty ones; a filled mark is the
  // operator's choice and has to survive.
  q.qsl_sent = "Y";
  r.app->applyQSLDefaults(q);
  EXPECT_EQ(q.qsl_sent, "Y");
  EXPECT_EQ(q.lotw_sent, "R");
  EXPECT_EQ(q.qsl_rcvd, "N");
  EXPECT_EQ(q.clublog_qso_upload_status, "R");
  EXPECT_EQ(q.qrzcom_qso_download_status, "N");

  // An all-blank section leaves every mark empty.
  ASSERT_TRUE(r.app->profileSvc->SaveQSLDefaults(QSLDefaults{}));
  // A section saved blank is returned blank. Falling back to the built-in values here would make
  // it impossible to switch the defaults off.
  EXPECT_EQ(r.call("GetQSLDefaults"), Json(QSLDefaults{}));
  qso::QSO blank;
  r.app->applyQSLDefaults(blank);
  EXPECT_EQ(blank.lotw_sent, "");
  EXPECT_EQ(blank.qsl_sent, "");
}

TEST(Sections, Lists) {
  Running r;
  r.start();
  std::int64_t id = r.idOf("Default");
  Json lists = r.call("GetListsSettings");
  EXPECT_EQ(lists["bands"], Json(builtinBands()));
  EXPECT_EQ(lists["modes"], Json(builtinModes()));
  EXPECT_EQ(lists["rst_cw"].size(), 405u);

  Json mine = lists;
  mine["bands"] = {"20m", "40m"};
  // The stored text checked below has default_rst_sent before name, because nlohmann::json keeps
  // object keys sorted rather than in the order written here.
  mine["modes"] = {{{"name", "JS8"}, {"default_rst_sent", "-10"}}};
  mine["rst_phone"] = {"59"};
  r.call("SaveListsSettings", Json::array({mine}));
  EXPECT_EQ(r.stored(p(id) + "lists.bands"), R"(["20m","40m"])");
  EXPECT_EQ(r.stored(p(id) + "lists.modes"), R"([{"default_rst_sent":"-10","name":"JS8"}])");
  EXPECT_EQ(r.call("GetListsSettings"), mine);

  // An empty list, or one that cannot be read, is its built-in list again.
  mine["bands"] = Json::array();
  r.call("SaveListsSettings", Json::array({mine}));
  // Set puts the broken text under the active profile's prefix, where GetListsSettings will find
  // it. The fallback works list by list: bands and rst_phone return to the built-in ones while the
  // custom modes are kept.
  ASSERT_TRUE(r.app->settings->Set("lists.rst_phone", "{broken"));
  Json back = r.call("GetListsSettings");
  EXPECT_EQ(back["bands"], Json(builtinBands()));
  EXPECT_EQ(back["rst_phone"], Json(builtinRSTPhone()));
  EXPECT_EQ(back["modes"], mine["modes"]);
}

TEST(Sections, StationSettingsEditTheActiveProfileOnly) {
  Running r;
  r.start();
  profile::Profile other;
  other.name = "Other";
  ASSERT_TRUE(r.app->profileSvc->SaveProfile(other));
  auto active = r.app->profileSvc->GetActiveProfile();
  ASSERT_TRUE(active);
  // my_state is not among the station settings sent below, so it shows whether the save updates
  // the stored profile or replaces it and loses the other fields.
  active->my_state = "IDF";
  ASSERT_TRUE(r.app->profileSvc->SaveProfile(*active));

  r.call("SaveStationSettings", Json::array({{{"callsign", "F4ABC"}, {"operator", "F4XYZ"}, {"my_grid", "JN18eu"},
                                              {"my_country", "France"}, {"my_sota_ref", "F/AB-001"}}}));
  Json now = r.call("GetActiveProfile");
  EXPECT_EQ(now["callsign"], "F4ABC");
  EXPECT_EQ(now["operator"], "F4XYZ");
  EXPECT_EQ(now["my_sota_ref"], "F/AB-001");
  // This field was left out of the request and reads back as empty.
  EXPECT_EQ(now["my_pota_ref"], "");
  EXPECT_EQ(now["my_state"], "IDF");
  auto untouched = r.app->profiles->Get(r.idOf("Other"));
  EXPECT_EQ(untouched->callsign, "");
}

TEST(Sections, UILog) {
  Running r;
  r.start();
  apptest::LogTail log;
  // Text that is blank after trimming writes no line, which is why the log below holds one entry
  // for two calls.
  r.call("UILog", Json::array({"   "}));
  r.call("UILog", Json::array({"\t grid state restored \n"}));
  EXPECT_THAT(log.Lines(), ElementsAre("ui: grid state restored"));
  EXPECT_EQ(r.call("GetLogFilePath"), applog::Path());
}

// ---- Operating tree. --------------------------------------------------------------

TEST(OperatingOps, TheTreeIsTheActiveProfiles) {
  Running r;
  r.start();
  std::int64_t home = r.idOf("Default");
  // A profile_id of 0 is filled in with the active profile's id, so the page need not know which
  // profile it is working on.
  Json st = r.call("SaveOperatingStation", Json::array({{{"id", 0}, {"profile_id", 0}, {"name", "IC-7300"}}}));
  EXPECT_GT(st["id"].get<std::int64_t>(), 0);
  EXPECT_EQ(st["profile_id"], home);
  Json ant = r.call("SaveOperatingAntenna", Json::array({{{"station_id", st["id"]},
                                                          {"name", "Dipole"},
                                                          {"bands", {{{"band", "20M "}, {"is_default", true}}}}}}));
  EXPECT_GT(ant["id"].get<std::int64_t>(), 0);

  // Band names are normalised on both sides: "20M " was saved as "20m", and " 20m" in the query
  // still finds it.
  EXPECT_EQ(r.call("OperatingDefaultForBand", Json::array({" 20m"})),
            Json({{"station_id", st["id"]}, {"station_name", "IC-7300"}, {"antenna_id", ant["id"]},
                  {"antenna_name", "Dipole"}}));
  // A band without a default antenna is an ordinary answer with zero ids and empty names, not an
  // error.
  EXPECT_EQ(r.call("OperatingDefaultForBand", Json::array({"6m"})),
            Json::parse(R"({"station_id":0,"station_name":"","antenna_id":0,"antenna_name":""})"));
  Json tree = r.call("ListOperatingTree");
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree[0]["antennas"][0]["bands"], Json::parse(R"([{"band":"20m","is_default":true}])"));

  Json other = r.call("SaveProfile", Json::array({{{"name", "Other"}}}));
  ASSERT_TRUE(r.app->profileSvc->ActivateProfile(other["id"]));
  EXPECT_EQ(r.call("ListOperatingTree"), Json::array());
  EXPECT_EQ(r.call("OperatingDefaultForBand", Json::array({"20m"}))["station_id"], 0);

  // The active profile is now Other, yet the antenna and station of the first profile can be
  // deleted, since these operations go by id and not by profile.
  r.call("DeleteOperatingAntenna", Json::array({ant["id"]}));
  r.call("DeleteOperatingStation", Json::array({st["id"]}));
  EXPECT_EQ(r.count("SELECT COUNT(*) FROM operating_stations"), 0);
  EXPECT_EQ(r.callError("SaveOperatingStation", Json::array({{{"name", " "}}})), "station name required");
}

// ---- Without the stores start-up did not make. ------------------------------------

TEST(MissingStores, OperationsNameWhatIsMissing) {
  TempDir tmp;
  App app((tmp / "data").string());  // never started
  bridge::OperationTable table;
  app.RegisterOperations(table);
  struct Case {
    std::string op;
    Json args;
    std::string want;
  };
  const Json profileArg = Json::array({{{"name", "X"}}});
  // Each row pairs an operation with the first store it misses: profile and station operations ask
  // for the profiles, while lists, QSL defaults and the operating tree ask for the database.
  const Case cases[] = {
      {"ListProfiles", Json::array(), "profiles not initialized"},
      {"GetActiveProfile", Json::array(), "profiles not initialized"},
      {"SaveProfile", profileArg, "profiles not initialized"},
      {"DeleteProfile", Json::array({1}), "profiles not initialized"},
      {"ActivateProfile", Json::array({1}), "profiles not initialized"},
      {"DuplicateProfile", Json::array({1, "Y"}), "profiles not initialized"},
      {"GetStationSettings", Json::array(), "profiles not initialized"},
      {"SaveStationSettings", Json::array({Json::object()}), "profiles not initialized"},
      {"GetListsSettings", Json::array(), "db not initialized"},
      {"SaveListsSettings", Json::array({Json::object()}), "db not initialized"},
      {"SaveQSLDefaults", Json::array({Json::object()}), "db not initialized"},
      {"ListOperatingTree", Json::array(), "db not initialized"},
      {"SaveOperatingStation", Json::array({{{"name", "R"}}}), "db not initialized"},
      {"DeleteOperatingStation", Json::array({1}), "db not initialized"},
      {"SaveOperatingAntenna", Json::array({{{"name", "A"}}}), "db not initialized"},
      {"DeleteOperatingAntenna", Json::array({1}), "db not initialized"},
      {"OperatingDefaultForBand", Json::array({"20m"}), "db not initialized"},
  };
  for (const auto& c : cases) {
    auto r = table.Call(c.op, c.args);
    // The operation's name is added to the failure message because the rows share these
    // assertions.
    ASSERT_FALSE(r) << c.op;
    EXPECT_EQ(r.error(), c.want) << c.op;
  }
  // Unlike the operations above, this one succeeds without a database and returns blank marks, not
  // the built-in ones. Applying them therefore leaves a contact's empty marks empty.
  auto qsl = table.Call("GetQSLDefaults", Json::array());
  ASSERT_TRUE(qsl);
  EXPECT_EQ(*qsl, Json(QSLDefaults{}));
  EXPECT_EQ(app.profileScope(), "p0.");
  EXPECT_FALSE(app.profileSvc->profileHasGroup("qsl._set"));
  qso::QSO q;
  app.applyQSLDefaults(q);
  EXPECT_EQ(q.lotw_sent, "");
}

}  // namespace
}  // namespace karvex::app
