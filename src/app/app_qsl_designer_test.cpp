// The QSL card designer in the running program: its template store is made
// over the settings database at start-up and keeps designs across a
// restart; the card files live under the data folder's "qsl".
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

}  // namespace
}  // namespace karvex::app
