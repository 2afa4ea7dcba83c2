// The alert rules' worked test inside the program: a contact logged through
// the page is worked for the rules at once.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/apptest.h"
#include "testsupport/testsupport.h"

namespace karvex::app {
namespace {

using apptest::Journal;
using apptest::QuietWindow;
using karvex::testing::TempDir;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// The journal is declared before app and so outlives it, which matters because the listener writes
// to it.
struct Alerting : apptest::PageOps {
  TempDir tmp;
  fs::path data = tmp / "data";
  QuietWindow window;
  Journal journal;
  std::unique_ptr<App> app;

  Alerting() {
    fs::create_directories(data);
    app = std::make_unique<App>(data.string());
    app->events.Attach([this](const std::string& name, const Json& payload) {
      if (name == "alert:fired") journal.Add(payload.dump());
    });
    app->RegisterOperations(table);
    apptest::StartQuietly(*app, window);
    // Finishes the work queued by start-up, so that it cannot mix with a test's own events.
    app->tasks.Drain();
  }
  ~Alerting() { app->tasks.Drain(); }

  // Fills in the two fields only where the rule leaves them out, so a test can still set its own
  // values.
  Json save(Json rule) {
    if (!rule.contains("enabled")) rule["enabled"] = true;
    if (!rule.contains("again_after_min")) rule["again_after_min"] = -1;
    return call("SaveAlertRule", Json::array({rule}));
  }
  // spot evaluates a spot as the spot worker does.
  void spot(const cluster::Spot& s) {
    // Alerts may be emitted from queued tasks, so the queue is drained before the caller counts
    // events.
    app->alerts->evaluateAlerts(s);
    app->tasks.Drain();
  }
  std::vector<std::string> events() { return journal.Lines(); }
};

// No mode is set on the spot: it has to be worked out from the frequency or the comment.
cluster::Spot k1abc(std::int64_t hz = 14074000, std::string band = "20m", std::string comment = "") {
  cluster::Spot s;
  s.DXCall = "K1ABC";
  s.Spotter = "ZZ9ZZZ";
  s.FreqHz = hz;
  s.Band = std::move(band);
  s.Comment = std::move(comment);
  s.Country = "United States";
  s.Continent = "NA";
  return s;
}

TEST(AlertDispatch, SkipWorkedUsesTheLog) {
  Alerting a;
  a.save({{"name", "New"}, {"visual", true}, {"skip_worked", true}});
  a.call("AddQSO", Json::array({Json{{"callsign", "K1ABC"},
                                     {"qso_date", "2024-05-01T10:00:00Z"},
                                     {"band", "20m"},
                                     {"mode", "FT8"}}}));
  a.app->tasks.Drain();
  struct Case {
    cluster::Spot spot;
    bool fires;
  };
  // The log holds K1ABC on 20m FT8. Case and outer spaces in the band make no difference; 40m is a
  // new band. On 20m, 14025000 Hz counts as CW, and a "cw" comment outweighs the FT8 frequency
  // 14074000, so both fire.
  const Case cases[] = {
      {k1abc(14074000, "20m"), false},
      {k1abc(14074000, "20M"), false},
      {k1abc(14074000, " 20m "), false},
      {k1abc(7074000, "40m"), true},
      {k1abc(14025000, "20m"), true},  // CW
      {k1abc(14074000, "20m", "cw"), true},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so the size is 0 or 1 for that spot alone.
    a.journal.Clear();
    a.spot(c.spot);
    EXPECT_EQ(a.events().size(), c.fires ? 1u : 0u) << c.spot.Band << " " << c.spot.FreqHz;
  }
  EXPECT_TRUE(a.app->logbook->isWorkedBandMode(" k1abc ", " 20M ", "ft8"));
  // A blank callsign is not worked, even though the band and mode are in the log.
  EXPECT_FALSE(a.app->logbook->isWorkedBandMode("  ", "20m", "FT8"));
}

}  // namespace
}  // namespace karvex::app
