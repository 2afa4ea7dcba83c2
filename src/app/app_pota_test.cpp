// The hunter-log sync in the running program: an App on a SQLite logbook,
// the POTA service played by a loopback HTTPS stub, the page's operations
// called as the page calls them.
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/apptest.h"
#include "qso/testdata.h"
#include "testsupport/http_stub.h"

namespace karvex::app {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using karvex::testing::HttpStub;
using karvex::testing::StubAnswer;
using qso::testdata::At;

struct Station : apptest::PageOps {
  karvex::testing::TempDir tmp;
  fs::path data = tmp / "data";
  HttpStub pota{HttpStub::Scheme::Https};
  apptest::QuietWindow window;
  std::unique_ptr<App> app;

  Station() {
    fs::create_directories(data);
    pota.Answer("/spot/activator",
                StubAnswer::Ok(R"([{"activator":"K1ABC/P","reference":"US-0001","name":"Acadia"}])"));
    std::string base = pota.Url("/");
    base.pop_back();
    apptest::PrepareSettings(data, fmt::format("INSERT INTO settings (key, value) VALUES ('pota.api_url', '{}'), "
                                               "('pota.web_host', 'parks.example');",
                                               base));
    app = std::make_unique<App>(data.string());
    app->httpCaFile = pota.CaFile();
    app->RegisterOperations(table);
    apptest::StartQuietly(*app, window);
    EXPECT_EQ(app->startupErr, "");
  }
  ~Station() { app->tasks.Drain(); }

  std::int64_t log(const std::string& call, qso::Time at, const std::string& band, const std::string& ref = "") {
    qso::QSO q;
    q.callsign = call;
    q.qso_date = at;
    q.band = band;
    q.mode = "SSB";
    q.pota_ref = ref;
    return app->qso.load()->Add(q).value();
  }
  void hunterLog(Json entries) {
    pota.Answer("/user/logbook", StubAnswer::Ok(Json{{"count", entries.size()}, {"entries", entries}}.dump()));
  }
  std::size_t logbookRequests() {
    std::size_t n = 0;
    for (const auto& r : pota.Requests()) n += r.target.starts_with("/user/logbook");
    return n;
  }
};

Json entry(const std::string& station, const std::string& hunter, const std::string& when, const std::string& band,
           const std::string& ref) {
  return {{"station_callsign", station}, {"worked_callsign", hunter}, {"qsoDateTime", when},
          {"band", band},                {"loggedMode", "SSB"},       {"reference", ref}};
}

TEST(POTAInTheProgram, TheActivatorCacheRefreshesAtStart) {
  Station s;
  bool known = false;
  for (int i = 0; i < 1500 && !known; ++i) {
    auto cache = s.app->pota.load();
    known = cache && cache->Lookup("K1ABC").second;
    if (!known) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(known);
  EXPECT_EQ(s.app->pota.load()->Lookup("k1abc/m").first.ParkName, "Acadia");
}

TEST(POTAInTheProgram, SyncTagsAddsAndReports) {
  Station s;
  Json hunter = s.call("SaveProfile", Json::array({{{"id", 0}, {"name", "Hunter"}, {"callsign", "N1HUN/P"}}}));
  s.call("ActivateProfile", Json::array({hunter["id"]}));
  const std::int64_t tagged = s.log("K1ABC", At(2024, 7, 13, 18, 40), "20m");
  const std::int64_t other = s.log("W2XYZ", At(2024, 7, 12, 10, 0), "40m");
  s.hunterLog(Json::array({
      entry("K1ABC", "N1HUN", "2024-07-13T18:41:00Z", "20M", "US-0001"),
      entry("K1ABC", "N1HUN", "2024-07-13T18:41:00Z", "20M", "US-0002"),
      entry("Q9NEW", "", "2024-07-13 19:00:00", "20m", "US-0003"),
      entry("W2XYZ", "N1HUN", "2024-07-13T20:00:00+02:00", "17m", "US-0004"),
      entry("K7ELSE", "W9OTHER", "2024-07-13T18:00:00Z", "20m", "US-0005"),
  }));

  // No token yet: nothing is asked.
  EXPECT_EQ(s.callError("SyncPOTAHunterLog", Json::array({false, true})),
            "no POTA token — paste it from parks.example (DevTools → Network → Authorization header)");
  EXPECT_EQ(s.logbookRequests(), 0u);

  s.call("SavePOTAToken", Json::array({"  tok-Secret-123  "}));
  EXPECT_EQ(s.call("GetPOTAToken"), "");  // write-only towards the page
  s.call("SavePOTAToken", Json::array({""}));  // an empty field keeps it

  apptest::LogTail tail;
  Json r = s.call("SyncPOTAHunterLog", Json::array({true, true}));
  EXPECT_EQ(r["fetched"], 5);
  EXPECT_EQ(r["updated"], 1);
  EXPECT_EQ(r["added"], 1);
  EXPECT_EQ(r["already_tagged"], 0);
  EXPECT_EQ(r["unmatched"], 1);
  EXPECT_EQ(r["skipped_other_call"], 1);
  EXPECT_EQ(r["my_call"], "N1HUN");
  ASSERT_EQ(r["unmatched_list"].size(), 1u);
  EXPECT_EQ(r["unmatched_list"][0]["reason"], "logged on 40m, not 17m");
  EXPECT_EQ(r["unmatched_list"][0]["qso_id"], other);
  EXPECT_EQ(r["unmatched_list"][0]["date"], "2024-07-13 18:00");
  EXPECT_EQ(s.pota.Requests().back().Header("authorization"), "tok-Secret-123");

  auto repo = s.app->qso.load();
  EXPECT_EQ(repo->GetByID(tagged)->pota_ref, "US-0001,US-0002");
  std::vector<qso::QSO> added;
  ASSERT_TRUE(repo->IterateAll([&](const qso::QSO& q) -> Status {
    if (q.callsign == "Q9NEW") added.push_back(q);
    return {};
  }));
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].pota_ref, "US-0003");
  EXPECT_EQ(added[0].comment, "Added from POTA hunter log");
  EXPECT_EQ(added[0].qso_date, At(2024, 7, 13, 19, 0));

  auto lines = tail.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "pota: hunter-log sync — 5 fetched, 1 updated, 0 already, 1 added, 1 unmatched"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "pota: hunter log page 1 (5/5)"), lines.end());
  EXPECT_EQ(karvex::testing::ReadFile(apptest::LogPath()).find("tok-Secret"), std::string::npos);

  // Again: everything is there already, nothing is written twice.
  Json again = s.call("SyncPOTAHunterLog", Json::array({true, true}));
  EXPECT_EQ(again["already_tagged"], 3);
  EXPECT_EQ(again["updated"], 0);
  EXPECT_EQ(again["added"], 0);

  // A rejected token: the error as it is, nothing changed.
  s.pota.Answer("/user/logbook", StubAnswer::Status(401));
  EXPECT_EQ(s.callError("SyncPOTAHunterLog", Json::array({true, true})),
            "POTA rejected the token (HTTP 401) — it has likely expired; re-copy it from parks.example");
  EXPECT_EQ(repo->GetByID(tagged)->pota_ref, "US-0001,US-0002");
}

}  // namespace
}  // namespace karvex::app
