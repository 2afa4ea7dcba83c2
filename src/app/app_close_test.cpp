/*
 * Runs a whole App against a journal that keeps its events, pauses and quit requests in order, and
 * checks the close and the start-up by that record. A close goes from BeforeClose to the plan,
 * then to the App's close thread, which journals each step and ends with a quit; only then are the
 * lines, the backup folder and the settings compared. Shutdown is tried both after such a close
 * and without one. The last two tests hook steps into start-up slots and look at what exists when
 * each runs and what a throwing step does.
 */
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/apptest.h"

namespace karvex::app {
namespace {

namespace fs = std::filesystem;
using apptest::kDate;
using Started = apptest::JournaledApp;
using karvex::testing::WriteFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Json = nlohmann::json;

std::string dated(std::string_view prefix, std::string_view suffix) {
  return std::string(prefix) + std::string(kDate) + std::string(suffix);
}

// The journal line of an event with one step in the given state.
std::string event(const std::string& name, const std::string& id, const std::string& label,
                  const std::string& status, const std::string& detail = "") {
  // The step sits in an array because the App sends its whole step list with each close event.
  // nlohmann::json sorts object keys, so the dumped text matches whatever order the fields were
  // set in.
  Json step{{"id", id}, {"label", label}, {"status", status}};
  if (!detail.empty()) step["detail"] = detail;
  return name + " " + Json::array({step}).dump();
}

std::string backupEvent(const std::string& name, const std::string& status) {
  return event(name, "backup", "Backing up database", status);
}

// The close as the shell drives it: the first request, held while the steps
// run; the sequence's own quit request, which closes.
void closeAndWaitForQuit(Started& s) {
  ASSERT_TRUE(s.app.BeforeClose());
  // The steps run on the App's close thread and the quit is the last thing it does, so waiting for
  // it makes the journal complete before a test reads it.
  ASSERT_TRUE(s.journal.WaitFor("quit"));
  // The flag set by the first request answers this one, so no second plan is made and no second
  // thread starts.
  EXPECT_FALSE(s.app.BeforeClose());
}

TEST(CloseSequence, BackupStepRunsThenTheWindowClosesAfterThePause) {
  Started s;
  s.enableBackups();
  closeAndWaitForQuit(s);

  // One step gives four events: the start, an update before the step and one after it, and the
  // end. With the pause and the quit that makes six lines.
  EXPECT_THAT(s.journal.Lines(),
              ElementsAre(backupEvent("shutdown:start", "pending"), backupEvent("shutdown:update", "running"),
                          backupEvent("shutdown:update", "done"), backupEvent("shutdown:done", "done"), "sleep 600",
                          "quit"));
  EXPECT_TRUE(fs::exists(s.backups() / dated("karvex-", ".db")));
  EXPECT_TRUE(fs::exists(s.backups() / dated("karvex-logbook-", ".db")));
  EXPECT_EQ(s.app.settings->Get("backup.last_at").value_or(""), backup::LastAtText(apptest::TestDay()));
}

TEST(CloseSequence, NothingToDoClosesAtOnceWithoutEvents) {
  struct Case {
    std::string name;
    std::function<void(Started&)> setUp;
  };
  // The second case holds that the stored text "true" does not switch backups on.
  const Case cases[] = {
      {"backups off", [](Started&) {}},
      {"enabled as \"true\"", [](Started& s) { ASSERT_TRUE(s.app.settings->Set("backup.enabled", "true")); }},
      {"today's copies there",
       [](Started& s) {
         s.enableBackups();
         fs::create_directories(s.backups());
         // A zipped copy counts as today's just as a plain one does, so one of each leaves nothing
         // to back up.
         WriteFile(s.backups() / dated("karvex-", ".db.zip"), "copy");
         WriteFile(s.backups() / dated("karvex-logbook-", ".db"), "copy");
       }},
      {"no uploads waiting",
       [](Started& s) {
         s.app.closeUploads.count = [] { return std::int64_t{0}; };
         s.app.closeUploads.flush = [] { return std::int64_t{0}; };
       }},
  };
  for (const Case& c : cases) {
    // Each case needs its own App, because the first BeforeClose marks the App as closing for
    // good.
    Started s;
    c.setUp(s);
    // Checked apart from BeforeClose, which also answers false once a close was already requested.
    EXPECT_TRUE(s.app.plannedShutdownSteps().empty()) << c.name;
    EXPECT_FALSE(s.app.BeforeClose()) << c.name;
    EXPECT_THAT(s.journal.Lines(), IsEmpty()) << c.name;
  }
}

TEST(CloseSequence, AMissingLogbookCopyOfTodayPlansTheBackup) {
  Started s;
  s.enableBackups();
  fs::create_directories(s.backups());
  // Only the settings database has its copy; one missing file of the two is enough to plan the
  // backup.
  WriteFile(s.backups() / dated("karvex-", ".db"), "settings copy only");
  auto steps = s.app.plannedShutdownSteps();
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].ID, "backup");
}

TEST(CloseSequence, UnwritableFolderEndsInErrorAndStillQuits) {
  Started s;
  // A plain file as the parent makes creating the folder fail whatever rights the user running the
  // tests has.
  WriteFile(s.tmp / "afile", "a file where the folder should be");
  s.enableBackups((s.tmp / "afile" / "backups").string());
  closeAndWaitForQuit(s);

  auto lines = s.journal.Lines();
  ASSERT_EQ(lines.size(), 6u);
  // Index 3 is the closing event, after start, running and error: a failed step sends as many
  // events as a good one.
  Json done = Json::parse(lines[3].substr(std::string("shutdown:done ").size()));
  EXPECT_EQ(done[0]["status"], "error");
  EXPECT_THAT(done[0]["detail"].get<std::string>(), HasSubstr("create backup folder: mkdir "));
  EXPECT_EQ(lines[4], "sleep 600");
  EXPECT_EQ(lines[5], "quit");
  // The fallback "?" tells a missing value from an empty one: the setting must read as empty, so a
  // failed backup records no time.
  EXPECT_EQ(s.app.settings->Get("backup.last_at").value_or("?"), "");
}

TEST(CloseSequence, UploadStepFollowsTheBackupStep) {
  Started s;
  s.enableBackups();
  // Three waiting and two uploaded differ on purpose: the label keeps the count taken at planning,
  // while the detail shows what flush returned.
  s.app.closeUploads.count = [] { return std::int64_t{3}; };
  s.app.closeUploads.flush = [&s] {
    s.journal.Add("flush");
    return std::int64_t{2};
  };
  closeAndWaitForQuit(s);

  auto lines = s.journal.Lines();
  // Guards lines[0], since a failed ASSERT inside closeAndWaitForQuit returns only from that
  // helper.
  ASSERT_FALSE(lines.empty());
  Json start = Json::parse(lines[0].substr(std::string("shutdown:start ").size()));
  EXPECT_EQ(start, Json::parse(R"([{"id":"backup","label":"Backing up database","status":"pending"},
      {"id":"extsvc-upload","label":"Uploading 3 QSO(s) to online logbooks","status":"pending"}])"));
  auto flush = std::find(lines.begin(), lines.end(), "flush");
  ASSERT_NE(flush, lines.end());
  std::string done = *(std::find_if(lines.begin(), lines.end(),
                                    [](const std::string& l) { return l.starts_with("shutdown:done "); }));
  // The upload is second in the list, as planned. Comparing parsed JSON makes spacing and key
  // order irrelevant.
  EXPECT_EQ(Json::parse(done.substr(std::string("shutdown:done ").size()))[1],
            Json::parse(R"({"id":"extsvc-upload","label":"Uploading 3 QSO(s) to online logbooks",
                            "status":"done","detail":"2 uploaded"})"));
}

// What decides is whether BeforeClose was ever called, not whether it found steps to run.
TEST(CloseSequence, ShutdownBacksUpOnlyWhenTheCloseSequenceDidNotRun) {
  struct Case {
    std::string name;
    bool closeRequested;
    bool wantBackup;
  };
  const Case cases[] = {
      {"shell stopped on its own", false, true},
      {"after the close sequence", true, false},
  };
  for (const Case& c : cases) {
    Started s;
    if (c.closeRequested) {
      // Nothing planned at the close; backups turned on afterwards must not
      // start one at the shutdown.
      ASSERT_FALSE(s.app.BeforeClose());
    }
    s.enableBackups();
    s.app.Shutdown();
    EXPECT_EQ(fs::exists(s.backups() / dated("karvex-", ".db")), c.wantBackup) << c.name;
  }
}

TEST(CloseSequence, ShutdownAfterTheStepsDoesNotBackUpAgain) {
  Started s;
  s.enableBackups();
  closeAndWaitForQuit(s);
  // With today's copies gone a backup would be due again and would recreate the folder, so its
  // absence shows that Shutdown did not try.
  fs::remove_all(s.backups());
  s.app.Shutdown();
  EXPECT_FALSE(fs::exists(s.backups()));
}

TEST(CloseSequence, AFailingShutdownBackupIsPrintedAndTheCloseGoesOn) {
  Started s;
  WriteFile(s.tmp / "afile", "x");
  s.enableBackups((s.tmp / "afile" / "b").string());
  ::testing::internal::CaptureStdout();
  s.app.Shutdown();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("Karvex: shutdown backup failed: create backup folder: mkdir "));
  // The databases close near the end of Shutdown, so this shows the failure did not cut it short.
  EXPECT_TRUE(s.app.db->Closed());
}

TEST(CloseSequence, StopsRunInTheirOrderAndBothDatabasesClose) {
  // The slots are filled in a different order from the one expected below, so the order seen comes
  // from the subsystems and not from the filling.
  Started s([](App& app) {
    for (lifecycle::StopSlot slot : {lifecycle::StopSlot::QSORecorder, lifecycle::StopSlot::Keyer,
                                     lifecycle::StopSlot::MotorisedAntenna, lifecycle::StopSlot::RelayDrivers,
                                     lifecycle::StopSlot::RigControl,
                                     lifecycle::StopSlot::RigSharing, lifecycle::StopSlot::Solar,
                                     lifecycle::StopSlot::UDPLinks}) {
      app.subsystems.FillStop(slot, [&app, slot] { app.Emit("stopped", std::string(lifecycle::Name(slot))); });
    }
  });
  s.enableBackups();
  auto logbook = s.app.openLogbook->logDb.load();
  ASSERT_TRUE(logbook);
  // Shutdown closes the logbook separately only when it is not the settings database itself; this
  // makes sure that branch is tested.
  ASSERT_NE(logbook, s.app.db);

  closeAndWaitForQuit(s);
  s.app.Shutdown();

  std::vector<std::string> stops;
  // Drops the backup's own events but keeps the pause and the quit, which divide the stops before
  // the quit from those at the final shutdown.
  for (const std::string& line : s.journal.Lines()) {
    if (line.starts_with("stopped ") || line == "sleep 600" || line == "quit") stops.push_back(line);
  }
  // Eight slots give ten stops: the motorised antenna and rig control stop in both rounds, the
  // relay drivers only in the first.
  EXPECT_THAT(stops, ElementsAre(R"(stopped "motorised antenna")", R"(stopped "rig control")",
                                 R"(stopped "relay drivers")", "sleep 600", "quit", R"(stopped "udp links")",
                                 R"(stopped "solar")", R"(stopped "rig sharing")", R"(stopped "motorised antenna")",
                                 R"(stopped "rig control")", R"(stopped "keyer")", R"(stopped "qso recorder")"));
  EXPECT_TRUE(logbook->Closed());
  EXPECT_TRUE(s.app.db->Closed());
  // The window is let go last: the stops of the second round could still reach the journal through
  // Emit.
  EXPECT_EQ(s.app.ctx.load(), nullptr);
}

// ---- Start-up of the other subsystems. -------------------------------------------------

TEST(SubsystemBlocks, RunInOrderEachOnceItsHandlesExist) {
  // Declared before the App because the steps write to it by reference during start-up. Each line
  // notes which handles exist at that moment, so moving a block earlier or later changes its text.
  std::vector<std::string> seen;
  Started s([&seen](App& app) {
    app.subsystems.Fill(lifecycle::Slot::CountyDatabase, [&seen, &app] {
      seen.push_back(fmt::format("A scoped={} operating={}", app.settingsScoped.load(), app.operating != nullptr));
    });
    app.subsystems.Fill(lifecycle::Slot::UDPLinks, [&seen, &app] {
      seen.push_back(fmt::format("B operating={} qso={}", app.operating != nullptr, app.openLogbook->qso.load() != nullptr));
    });
    app.subsystems.Fill(lifecycle::Slot::CountryFile, [&seen, &app] {
      seen.push_back(fmt::format("C qso={} outbox={}", app.openLogbook->qso.load() != nullptr, app.outboxSvc->queue() != nullptr));
    });
    app.subsystems.Fill(lifecycle::Slot::Chat,
                        [&seen, &app] { seen.push_back(fmt::format("D outbox={}", app.outboxSvc->queue() != nullptr)); });
  });
  EXPECT_THAT(seen, ElementsAre("A scoped=true operating=false", "B operating=true qso=false",
                                "C qso=true outbox=false", "D outbox=true"));
  EXPECT_THAT(s.out, HasSubstr("Karvex: db ready at "));
}

TEST(SubsystemBlocks, AStepThatThrowsIsLoggedAndStartUpGoesOn) {
  // Made before the App so that the line logged during start-up falls within it.
  apptest::LogTail tail;
  bool laterRan = false;
  Started s([&laterRan](App& app) {
    app.subsystems.Fill(lifecycle::Slot::RigControl, [] { throw std::runtime_error("no serial port"); });
    app.subsystems.Fill(lifecycle::Slot::Chat, [&laterRan] { laterRan = true; });
  });
  EXPECT_TRUE(laterRan);
  EXPECT_TRUE(s.app.GetStartupStatus().ok);
  EXPECT_THAT(tail.Lines(), ::testing::Contains("startup: start rig control: no serial port"));
}

}  // namespace
}  // namespace karvex::app
