// The QSL card designer in the running program: its template store is made
// over the settings database at start-up and keeps designs across a
// restart; the card files live under the data folder's "qsl".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/apptest.h"

namespace karvex::app {
namespace {

TEST(QSLDesignerInTheProgram, TheTemplateStoreOpensAtStartAndKeepsDesigns) {
  apptest::RunningApp run;
  {
    App unstarted((run.tmp / "data").string());
    auto before = unstarted.qslDesigner->Templates();
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error().text, "db not initialized");
  }
  run.start();
  EXPECT_EQ(run.app->qslDesigner->QSLDir(), (run.tmp / "data" / "qsl").string());
  auto repo = run.app->qslDesigner->Templates();
  ASSERT_TRUE(repo) << repo.error().text;
  qslcard::Record r;
  r.Name = "Summer";
  r.JSON = R"({"schema":1})";
  ASSERT_TRUE((*repo)->Save(r));
  run.app->tasks.Drain();
  run.app.reset();

  run.start();
  auto again = run.app->qslDesigner->Templates();
  ASSERT_TRUE(again) << again.error().text;
  auto kept = (*again)->Get(r.ID);
  ASSERT_TRUE(kept) << kept.error().text;
  EXPECT_EQ(kept->Name, "Summer");
  run.app->tasks.Drain();
}

TEST(QSLDesignerInTheProgram, ThePageReachesTheDesignerThroughTheProgramsDialogsAndStore) {
  apptest::RunningApp run;
  run.start();
  auto picker = std::make_shared<dialogs::QueueDialogs>();
  picker->PushMany(std::vector<std::string>{"/photos/a.jpg"});
  run.app->dialogs = picker;
  EXPECT_EQ(run.call("QSLPickPhotos"), nlohmann::json({"/photos/a.jpg"}));
  ASSERT_EQ(picker->AskedSoFar().size(), 1u);

  // The store is the one start-up made, and the folder the data folder's.
  EXPECT_EQ(run.call("QSLListTemplates"), nlohmann::json::array());
  EXPECT_EQ(run.call("QSLDefaultTemplateID"), 0);
  EXPECT_TRUE(run.call("QSLSavePreview", {9, "iVBORw0KGgo="}).is_null());
  EXPECT_TRUE(std::filesystem::exists(run.tmp / "data" / "qsl" / "templates" / "9" / "preview.png"));
  EXPECT_EQ(run.call("QSLStylePresets").size(), 8u);
  run.app->tasks.Drain();
}

TEST(QSLDesignerInTheProgram, ALoggedContactAsksThePageForItsCardWhenAutoSendIsOn) {
  apptest::JournaledApp run;
  auto& app = run.app;
  ASSERT_TRUE(app.qslDesigner->QSLSaveEmailTemplates({"", "", true}));
  auto repo = app.qslDesigner->Templates();
  ASSERT_TRUE(repo) << repo.error().text;
  qslcard::Record design{.Name = "Summer", .JSON = "{}"};
  ASSERT_TRUE((*repo)->Save(design));
  run.journal.Clear();

  qso::QSO q;
  q.callsign = "EA8/DL1ABC";
  q.qso_date = std::chrono::sys_days{std::chrono::year{2026} / 5 / 17} + std::chrono::hours{14};
  q.band = "20m";
  q.mode = "SSB";
  q.email = "ea8@example.org";
  auto id = app.logbook->AddQSO(q);
  ASSERT_TRUE(id) << id.error().text;
  app.tasks.Drain();
  EXPECT_THAT(run.journal.Matching("qsl:"),
              ::testing::ElementsAre(fmt::format(R"(qsl:autosend {{"callsign":"EA8/DL1ABC","qsoId":{},"templateId":{}}})",
                                                 *id, design.ID)));

  // The card of a contact without an address is not asked for.
  run.journal.Clear();
  q.email.clear();
  ASSERT_TRUE(app.logbook->AddQSO(q));
  app.tasks.Drain();
  EXPECT_TRUE(run.journal.Matching("qsl:").empty());
}

}  // namespace
}  // namespace karvex::app
