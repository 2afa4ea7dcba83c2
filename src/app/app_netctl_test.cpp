// Net control in the program: an App started on a data folder of its own,
// whose nets live in its "nets.json" and whose checked-out stations go into
// its SQLite logbook, and the MariaDB server of the test run behind a proxy
// for a shared logbook that drops away.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/apptest.h"
#include "core/db/db.h"
#include "core/db/mysql.h"
#include "core/db/mysql_test_util.h"
#include "refdata/lookup/testservices.h"
#include "core/outbox/offlineq.h"
#include "refdata/service/testdata.h"
#include "testsupport/tcp_proxy.h"
#include "testsupport/testsupport.h"

namespace karvex::app {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using karvex::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

// Control: a started App with its page operations, and helpers for a net.
struct Control : apptest::PageOps {
  TempDir tmp;
  fs::path data = tmp / "data";
  apptest::QuietWindow window;
  std::unique_ptr<App> app;

  explicit Control(const std::function<void(const fs::path& data)>& prepare = {},
                   const std::function<void(App&)>& beforeStart = {}) {
    fs::create_directories(data);
    if (prepare) prepare(data);
    app = std::make_unique<App>(data.string());
    if (beforeStart) beforeStart(*app);
    app->RegisterOperations(table);
    apptest::StartQuietly(*app, window);
    EXPECT_EQ(app->startupErr, "");
  }
  ~Control() {
    app->catService->Stop();
    app->tasks.Drain();
  }

  std::string newNet(const std::string& name) { return call("NetCreate", {name})["id"]; }
  Json activate(const std::string& callsign) { return call("NetActivate", {callsign}); }
  std::vector<std::string> onAir() {
    std::vector<std::string> out;
    for (const auto& q : call("NetActiveList")) out.push_back(q["callsign"]);
    return out;
  }
  std::int64_t logged(const std::string& callsign) {
    qso::ListFilter filter;
    filter.callsign = callsign;
    auto rows = app->logbook->ListQSO(filter);
    EXPECT_TRUE(rows) << rows.error().text;
    return rows ? static_cast<std::int64_t>(rows->size()) : -1;
  }
};

TEST(NetControl, CheckInsTakeTheNextTemporaryIdTheDefaultsAndTheRoster) {
  Control c;
  std::string id = c.newNet("Sunday");
  c.call("NetSetDefaults", {id, "", "", "Sunday net"});
  // Zones and position of 0 are none; the country name gives the DXCC
  // number and the call's district its zones.
  c.call("NetRosterUpsert", {id, {{"callsign", "K1ABC"}, {"name", "Ann"}, {"qth", "Boston"}, {"country", "United States"},
                                  {"lon", -71.5}, {"groups", "club"}, {"sig", "POTA"}}});
  EXPECT_EQ(c.callError("NetActivate", {"K1ABC"}), "no net open");
  c.call("NetOpen", {id});
  EXPECT_EQ(c.call("NetOpenID"), id);
  EXPECT_EQ(c.callError("NetActivate", {" \t"}), "callsign required");

  Json k1 = c.activate(" k1abc ");
  EXPECT_EQ(k1["id"], -1);
  EXPECT_EQ(k1["callsign"], "K1ABC");
  EXPECT_EQ(k1["rst_sent"], "59");
  EXPECT_EQ(k1["rst_rcvd"], "59");
  EXPECT_EQ(k1["comment"], "Sunday net");
  EXPECT_EQ(k1["name"], "Ann");
  EXPECT_EQ(k1["qth"], "Boston");
  EXPECT_EQ(k1["dxcc"], 291);
  EXPECT_EQ(k1["cqz"], 5);
  EXPECT_EQ(k1["ituz"], 8);
  EXPECT_EQ(k1["lon"], -71.5);
  EXPECT_FALSE(k1.contains("lat"));
  EXPECT_FALSE(k1.contains("freq_hz"));
  EXPECT_FALSE(k1.contains("sig")) << k1;

  // The same call in any case: the same contact, nothing added.
  EXPECT_EQ(c.activate("K1Abc"), k1);
  EXPECT_EQ(c.activate("w1aw")["id"], -2);
  EXPECT_THAT(c.onAir(), ElementsAre("K1ABC", "W1AW"));

  // Opening the open net again drops its stations; the ids go on across
  // closing and opening.
  c.call("NetOpen", {id});
  EXPECT_THAT(c.onAir(), IsEmpty());
  c.call("NetClose");
  EXPECT_EQ(c.call("NetOpenID"), "");
  c.call("NetOpen", {id});
  Json again = c.activate("K1ABC");
  EXPECT_EQ(again["id"], -3);
  EXPECT_NE(again["qso_date"], k1["qso_date"]);
  EXPECT_EQ(c.callError("NetOpen", {"no-such-net"}), "net not found");
}

TEST(NetControl, CheckOutLogsOnceAndKeepsABandSetByHand) {
  Control c;
  c.call("NetOpen", {c.newNet("Sunday")});
  c.app->team->ReportLiveActivity(14200000, "20m", "SSB");
  c.activate("K1ABC");
  Json w1 = c.activate("W1AW");
  Json dl = c.activate("DL1ABC");

  // Set by hand: a band without a frequency stays, with its mode.
  w1.erase("freq_hz");
  w1["band"] = "40m";
  w1["mode"] = "CW";
  c.call("NetUpdateActive", Json::array({w1}));
  std::int64_t id = c.call("NetDeactivate", Json::array({w1["id"]}));
  ASSERT_GT(id, 0);
  Json stored = c.call("GetQSO", {id});
  EXPECT_EQ(stored["band"], "40m");
  EXPECT_EQ(stored["mode"], "CW");
  EXPECT_FALSE(stored.contains("freq_hz"));
  EXPECT_TRUE(stored.contains("qso_date_off"));
  // The logbook keeps the time on to the millisecond.
  EXPECT_EQ(stored["qso_date"].get<std::string>().substr(0, 19), w1["qso_date"].get<std::string>().substr(0, 19));
  EXPECT_THAT(c.onAir(), ElementsAre("K1ABC", "DL1ABC"));

  // Neither band nor frequency: both from the radio or page at check-out,
  // whose mode replaces the contact's.
  dl.erase("freq_hz");
  dl["band"] = "";
  dl["mode"] = "CW";
  c.call("NetUpdateActive", Json::array({dl}));
  c.app->team->ReportLiveActivity(7150000, "", "LSB");
  Json later = c.call("GetQSO", Json::array({c.call("NetDeactivate", Json::array({dl["id"]}))}));
  EXPECT_EQ(later["freq_hz"], 7150000);
  EXPECT_EQ(later["band"], "40m");
  EXPECT_EQ(later["mode"], "LSB");

  EXPECT_EQ(c.callError("NetDeactivate", Json::array({w1["id"]})), "station not active");
  EXPECT_EQ(c.callError("NetUpdateActive", Json::array({w1})), "station not active");
  EXPECT_EQ(c.logged("W1AW"), 1);
  c.call("NetDiscardActive", {-99});
  c.call("NetDiscardActive", {-1});
  EXPECT_THAT(c.onAir(), IsEmpty());
}

TEST(NetControl, LookupFillsARosterEntryAndAFailureGivesTheCallAlone) {
  lookup::testing::FakeService qrz{lookup::testing::FakeService::Kind::QRZ, "quser", "pw"};
  Control c({}, [&](App& app) { app.httpCaFile = qrz.CaFile(); });
  // No service configured yet.
  EXPECT_EQ(c.call("NetLookup", {" q1abc "}), Json::parse(R"({"callsign":"Q1ABC"})"));
  EXPECT_EQ(c.call("NetLookup", {"  "}), Json::parse(R"({"callsign":""})"));

  c.app->refdata->SetCountryFile(refdata::testdata::TestCty());
  ASSERT_TRUE(c.app->settings->SetGlobal(refdata::kQRZBaseURLKey, qrz.BaseURL()));
  qrz.Record("Q1ABC", {{"call", "Q1ABC"}, {"fname", "Ann"}, {"name", "Lee"}, {"addr2", "Springfield"},
                       {"grid", "fn42"}, {"lat", "42.5"}, {"lon", "-71.25"}, {"email", "ann@example.org"},
                       {"cqzone", "5"}, {"ituzone", "8"}});
  c.call("SaveLookupSettings",
         Json::array({Json{{"qrz_user", "quser"}, {"qrz_password", "pw"}, {"cache_ttl_days", 30}}}));
  Json found = c.call("NetLookup", {"q1abc"});
  EXPECT_EQ(found["callsign"], "Q1ABC");
  EXPECT_EQ(found["name"], "Ann Lee");
  EXPECT_EQ(found["qth"], "Springfield");
  EXPECT_EQ(found["grid"], "FN42");
  EXPECT_EQ(found["lat"], 42.5);
  EXPECT_EQ(found["lon"], -71.25);
  EXPECT_EQ(found["email"], "ann@example.org");
  EXPECT_EQ(found["cq"], 5);
  EXPECT_EQ(found["itu"], 8);
  EXPECT_FALSE(found.contains("groups"));
  // Nothing is stored by a lookup.
  EXPECT_FALSE(fs::exists(c.data / "nets.json"));
  // Unknown to the service: the call alone, no error.
  EXPECT_EQ(c.call("NetLookup", {"q9zzz"})["callsign"], "Q9ZZZ");
}

// ---- A shared logbook that drops away. -------------------------------------------------

TEST(NetControlOnASharedLogbook, ACheckOutWhileTheServerIsCutIsParkedAndTheStationLeaves) {
  apptest::LogPath();
  auto server = db::testing::TestServer();
  KARVEX_REQUIRE_PEER(server.has_value(), "MariaDB server (KARVEX_TEST_MYSQL)");
  db::testing::TestDatabase database(*server);
  ASSERT_TRUE(database.Create());
  auto direct = db::OpenMySQL(database.config());
  ASSERT_TRUE(direct) << direct.error().text;
  karvex::testing::TcpProxy proxy(server->host, static_cast<std::uint16_t>(server->port));
  db::MySQLConfig viaProxy = database.config();
  viaProxy.host = "127.0.0.1";
  viaProxy.port = proxy.port();
  auto linked = db::ConnectMySQL(viaProxy);
  ASSERT_TRUE(linked) << linked.error().text;

  TempDir tmp;
  fs::path data = tmp / "data";
  fs::create_directories(data);
  apptest::PageOps page;
  App app(data.string());
  app.dataDir = data.string();
  app.outboxSvc->offlineReplayEvery = std::chrono::hours(1);
  app.RegisterOperations(page.table);
  app.openLogbook->useLogbook({*linked, "mysql", fmt::format("127.0.0.1:{}/{}", proxy.port(), database.name())});
  db::SetDialect("mysql");
  app.nets->Open(data.string());
  app.startOutbox();

  page.call("NetOpen", Json::array({page.call("NetCreate", {"Sunday"})["id"]}));
  app.team->ReportLiveActivity(14200000, "20m", "SSB");
  Json k1 = page.call("NetActivate", {"K1ABC"});
  page.call("NetActivate", {"W1AW"});
  EXPECT_GT(page.call("NetDeactivate", Json::array({page.call("NetActivate", {"N0CALL"})["id"]})).get<std::int64_t>(), 0);

  proxy.Refuse();
  proxy.ResetAll();
  EXPECT_EQ(page.call("NetDeactivate", Json::array({k1["id"]})), -1);
  EXPECT_EQ(page.call("NetActiveList").size(), 1u);
  auto parked = offlineq::Queue(data.string()).Pending();
  ASSERT_TRUE(parked) << parked.error().text;
  ASSERT_EQ(parked->size(), 1u);
  EXPECT_EQ((*parked)[0].callsign, "K1ABC");
  EXPECT_EQ((*parked)[0].band, "20m");
  EXPECT_EQ(page.call("NetActiveList")[0]["callsign"], "W1AW");

  app.outboxSvc->Stop();
  app.tasks.Drain();
  db::SetDialect("sqlite");
  (*linked)->Close();
  (*direct)->Close();
}

}  // namespace
}  // namespace karvex::app
