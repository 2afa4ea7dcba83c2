// The award reference store and the county table in the running program.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/apptest.h"
#include "awards/refs/builtin.h"

namespace karvex::app {
using namespace awards;
namespace {

TEST(AwardReferences, StoreIsMadeAtStartOverTheSettingsDatabase) {
  karvex::testing::TempDir tmp;
  apptest::QuietWindow window;
  auto app = std::make_unique<App>(tmp.path().string());
  apptest::StartQuietly(*app, window);
  ASSERT_EQ(app->startupErr, "");
  ASSERT_TRUE(app->awards->awardRefs());

  auto written = app->awards->awardRefs()->ReplaceAll("was", *awardref::BuiltinRefs("WAS"));
  ASSERT_TRUE(written) << written.error().text;
  EXPECT_EQ(*written, 50);
  // The list went in as "was" and is counted here as "WAS", straight from the settings database
  // and not through the store. A list added to an earlier one instead of replacing it would count
  // 100.
  auto direct = app->db->QueryRow("SELECT COUNT(*) FROM award_references WHERE award_code = 'WAS'");
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->Int(0), 50);

  ASSERT_TRUE(app->usCountyKeys);
  auto keys = app->usCountyKeys();
  // The keys come as a set, so 3102 is the number of distinct codes; one listed twice would count
  // once.
  EXPECT_EQ(keys.size(), 3102u);
  EXPECT_TRUE(keys.contains("NM/DONAANA"));
  EXPECT_TRUE(keys.contains("MD/BALTIMORECITY"));
  EXPECT_FALSE(keys.contains("VA/RICHMONDCITY"));
  app->tasks.Drain();
}

}  // namespace
}  // namespace karvex::app
