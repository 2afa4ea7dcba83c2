// The worked set the alert rules consult, in the running program: every
// road that adds contacts keeps it right at once, with no rebuild of the set
// from the log in between.
#include <functional>
#include <span>
#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/apptest.h"
#include "logbook/qso/testdata.h"
#include "testsupport/testsupport.h"

namespace karvex::app {
namespace {

using qso::testdata::At;

// A contact that each road stores, and what the set is asked about it.
struct Worked {
  std::string call;
  std::string band;
  std::string mode;
};

// HeldPool keeps every thread of the program's task pool busy until it is
// let go, so no rebuild of the worked set (which the pool would run) can
// come between a road and the question asked after it.
class HeldPool {
 public:
  explicit HeldPool(App& app) {
    for (int i = 0; i < 32; ++i) app.tasks.Submit([done = released_] { done.wait(); });
  }
  ~HeldPool() { release_.set_value(); }

 private:
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
};

struct Road {
  std::string name;
  Worked contact;
  std::function<void(apptest::RunningApp&, const Worked&)> store;
};

std::string adifRecord(const Worked& w, const std::string& day) {
  return fmt::format("<CALL:{}>{}<BAND:{}>{}<MODE:{}>{}<QSO_DATE:8>{}<TIME_ON:4>1000<EOR>\n", w.call.size(), w.call,
                     w.band.size(), w.band, w.mode.size(), w.mode, day);
}

TEST(WorkedSet, EveryRoadThatAddsContactsKeepsItRight) {
  const std::vector<Road> roads = {
      {"logged here", {"K1LOG", "20m", "CW"},
       [](apptest::RunningApp& r, const Worked& w) {
         qso::QSO q;
         q.callsign = w.call;
         q.band = w.band;
         q.mode = w.mode;
         q.qso_date = At(2024, 5, 1, 10);
         auto id = r.app->logbook->AddQSO(q);
         ASSERT_TRUE(id) << id.error().text;
       }},
      {"another program or the ADIF monitor", {"K1UDP", "40m", "FT8"},
       [](apptest::RunningApp& r, const Worked& w) {
         auto id = r.app->adifFiles->LogUDPLoggedADIF(adifRecord(w, "20240502"));
         ASSERT_TRUE(id) << id.error().text;
       }},
      {"an ADIF import", {"K1IMP", "15m", "SSB"},
       [](apptest::RunningApp& r, const Worked& w) {
         const auto file = r.tmp / "import.adi";
         karvex::testing::WriteFile(file, "<EOH>\n" + adifRecord(w, "20240503"));
         auto done = r.app->adifFiles->ImportADIF(file.string(), "all", false, false, {});
         ASSERT_TRUE(done) << done.error().text;
         ASSERT_EQ(done->imported, 1);
       }},
      {"the POTA hunter-log sync", {"K1POT", "17m", "SSB"},
       [](apptest::RunningApp& r, const Worked& w) {
         pota::HunterQSO entry{w.call, "", At(2024, 5, 4, 12), w.band, w.mode, "US-0001"};
         auto done = r.app->pota->ApplyHunterLog(std::span(&entry, 1), true, false);
         ASSERT_TRUE(done) << done.error().text;
         ASSERT_EQ(done->added, 1);
       }},
  };

  apptest::RunningApp r;
  r.start();
  // The set stands, built from the log at start-up.
  ASSERT_FALSE(r.app->logbook->isWorkedBandMode("K9NONE", "20m", "CW"));
  ASSERT_TRUE(r.app->logbook->wcbm.Present());
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    const Worked& w = road.contact;
    HeldPool held(*r.app);
    EXPECT_FALSE(r.app->logbook->isWorkedBandMode(w.call, w.band, w.mode));
    road.store(r, w);
    EXPECT_TRUE(r.app->logbook->isWorkedBandMode(w.call, w.band, w.mode));
    EXPECT_FALSE(r.app->logbook->isWorkedBandMode(w.call, "6m", w.mode)) << "only the band worked";
  }
  r.app->tasks.Drain();
}

}  // namespace
}  // namespace karvex::app
