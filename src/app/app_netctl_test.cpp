// Net control in the program: an App started on a data folder of its own,
// whose nets live in its "nets.json" and whose checked-out stations go into
// its SQLite logbook; a stand-in radio for the rig's frequency, and the
// MariaDB server of the test run behind a proxy for a shared logbook that
// drops away.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/apptest.h"
#include "cat/backend.h"
#include "db/db.h"
#include "db/mysql.h"
#include "db/mysql_test_util.h"
#include "lookup/testservices.h"
#include "offlineq/offlineq.h"
#include "refdata/testdata.h"
#include "testsupport/fsize_limit.h"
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

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// FixedRig: a radio that always reads the same frequency and mode and
// names no band, as several drivers do.
class FixedRig : public cat::Backend {
 public:
  FixedRig(std::int64_t hz, std::string mode) : hz_(hz), mode_(std::move(mode)) {}
  Status Connect() override { return {}; }
  void Disconnect() override {}
  std::string Name() const override { return "fixed"; }
  Result<cat::RigState> ReadState() override {
    cat::RigState s;
    s.Connected = true;
    s.Backend = "fixed";
    s.FreqHz = hz_;
    s.Mode = mode_;
    return s;
  }
  Status SetFrequency(std::int64_t) override { return {}; }
  Status SetMode(const std::string&) override { return {}; }
  Status SetPTT(bool) override { return {}; }

 private:
  std::int64_t hz_;
  std::string mode_;
};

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
    auto rows = app->ListQSO(filter);
    EXPECT_TRUE(rows) << rows.error().text;
    return rows ? static_cast<std::int64_t>(rows->size()) : -1;
  }
  void radioAt(std::int64_t hz, const std::string& mode) {
    app->catService->manager()->Start(std::make_shared<FixedRig>(hz, mode));
    ASSERT_TRUE(WaitUntil([&] { return app->catService->GetCATState().FreqHz == hz && app->catService->GetCATState().Connected; }));
  }
};

TEST(NetControl, WithoutAStoreOnlyTheListAnswers) {
  // Start-up could not open the store: a folder stands where the file goes.
  apptest::LogTail tail;
  Control c([](const fs::path& data) { fs::create_directory(data / "nets.json"); });
  EXPECT_THAT(tail.Lines(), ::testing::Contains(::testing::MatchesRegex("netctl: open failed: .*nets\\.json.*")));
  EXPECT_EQ(c.call("NetList"), Json::array());
  const std::pair<const char*, Json> ops[] = {
      {"NetCreate", {"Sunday"}},       {"NetRename", {"a", "b"}},
      {"NetSetDefaults", {"a", "", "", ""}}, {"NetRoster", {"a"}},
      {"NetRosterUpsert", {"a", {{"callsign", "K1ABC"}}}}, {"NetRosterRemove", {"a", "K1ABC"}},
      {"NetOpen", {"a"}},              {"NetDelete", {"a"}},
  };
  for (const auto& [op, args] : ops) EXPECT_EQ(c.callError(op, args), "net store unavailable") << op;
  EXPECT_EQ(c.callError("NetActivate", {"K1ABC"}), "no net open");
}

TEST(NetControl, TheSavedNetsReachTheFileThroughThePageOperations) {
  Control c;
  Json net = c.call("NetCreate", {" Sunday "});
  EXPECT_EQ(net["name"], "Sunday");
  EXPECT_EQ(net["default_rst_sent"], "59");
  EXPECT_FALSE(net.contains("stations"));
  std::string id = net["id"];
  EXPECT_EQ(c.callError("NetCreate", {"SUNDAY"}), "a net named \"SUNDAY\" already exists");
  c.call("NetRosterUpsert", {id, {{"callsign", " k1abc "}, {"name", "Ann"}, {"cq", 5}, {"itu", 0}}});
  EXPECT_EQ(c.call("NetRoster", {id}), Json::parse(R"([{"callsign":"K1ABC","name":"Ann","cq":5}])"));
  c.call("NetRename", {id, "Sunday evening"});
  EXPECT_THAT(karvex::testing::ReadFile(c.data / "nets.json"), HasSubstr("\"name\": \"Sunday evening\""));
  c.call("NetRosterRemove", {id, "K1ABC"});
  EXPECT_EQ(c.call("NetRoster", {id}), Json::array());
}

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

TEST(NetControl, TheFrequencyComesFromTheRadioElseFromThePage) {
  Control c;
  c.call("NetOpen", {c.newNet("Sunday")});
  // Neither radio nor page: nothing, and check-out tries again.
  Json none = c.activate("K1ABC");
  EXPECT_EQ(none["band"], "");
  EXPECT_EQ(none["mode"], "");
  EXPECT_FALSE(none.contains("freq_hz"));

  // The page's last report; a band it did not name comes from the band table.
  c.app->ReportLiveActivity(7074000, "", "ft8");
  Json page = c.activate("W1AW");
  EXPECT_EQ(page["freq_hz"], 7074000);
  EXPECT_EQ(page["band"], "40m");
  EXPECT_EQ(page["mode"], "FT8");

  // The radio comes first.
  c.radioAt(14200000, "USB");
  Json rig = c.activate("N0CALL");
  EXPECT_EQ(rig["freq_hz"], 14200000);
  EXPECT_EQ(rig["band"], "20m");
  EXPECT_EQ(rig["mode"], "USB");

  // A radio that reads no frequency gives way to the page.
  c.app->catService->Stop();
  c.radioAt(0, "LSB");
  c.app->ReportLiveActivity(3573000, "80m", "ft8");
  Json fallback = c.activate("G4XYZ");
  EXPECT_EQ(fallback["freq_hz"], 3573000);
  EXPECT_EQ(fallback["band"], "80m");
  EXPECT_EQ(fallback["mode"], "FT8");
}

TEST(NetControl, TheBandTableNamesOnlyItsOwnBands) {
  struct Case {
    std::int64_t hz;
    const char* band;
  };
  const Case cases[] = {
      {136000, "2190m"}, {14000000, "20m"}, {14350000, "20m"}, {14350001, ""}, {0, ""},
      // Where the rig layer's table differs: it has a 560 m row and other
      // 60 m edges.
      {502000, ""},      {5100000, "60m"},  {5480000, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(App::netBandOf(c.hz), c.band) << c.hz;
}

TEST(NetControl, CheckOutLogsOnceAndKeepsABandSetByHand) {
  Control c;
  c.call("NetOpen", {c.newNet("Sunday")});
  c.app->ReportLiveActivity(14200000, "20m", "SSB");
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
  c.app->ReportLiveActivity(7150000, "", "LSB");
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

TEST(NetControl, TwoCheckOutsOfOneStationAtOnceLogItOnce) {
  Control c;
  c.call("NetOpen", {c.newNet("Sunday")});
  for (int round = 0; round < 20; ++round) {
    std::string call = fmt::format("K{}ABC", round);
    std::int64_t id = c.activate(call)["id"];
    std::atomic<int> ok{0}, refused{0};
    {
      std::vector<std::jthread> clicks;
      for (int i = 0; i < 3; ++i) {
        clicks.emplace_back([&] {
          auto r = c.app->NetDeactivate(id);
          if (r) ++ok;
          else if (r.error().text == "station not active") ++refused;
        });
      }
    }
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(refused, 2);
    EXPECT_EQ(c.logged(call), 1);
  }
}

TEST(NetControl, AFailedCheckOutPutsTheStationBackInItsPlace) {
  Control c;
  c.call("NetOpen", {c.newNet("Sunday")});
  c.activate("K1ABC");
  Json w1 = c.activate("W1AW");
  c.activate("DL1ABC");
  // The logbook refuses a contact without a call.
  w1["callsign"] = "  ";
  w1["name"] = "Hiram";
  c.call("NetUpdateActive", Json::array({w1}));
  EXPECT_EQ(c.callError("NetDeactivate", Json::array({w1["id"]})), "empty callsign");
  Json list = c.call("NetActiveList");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1], w1);

  // Mended, it is logged.
  w1["callsign"] = "W1AW";
  c.call("NetUpdateActive", Json::array({w1}));
  EXPECT_GT(c.call("NetDeactivate", Json::array({w1["id"]})).get<std::int64_t>(), 0);
  EXPECT_EQ(c.logged("W1AW"), 1);
  EXPECT_THAT(c.onAir(), ElementsAre("K1ABC", "DL1ABC"));
}

TEST(NetControl, DeletingTheOpenNetClosesItEvenWhenTheDeleteFails) {
  Control c;
  std::string keep = c.newNet("Keep");
  std::string open = c.newNet("Open");
  c.call("NetOpen", {open});
  c.activate("K1ABC");
  // Another net goes without touching the open one.
  EXPECT_EQ(c.callError("NetDelete", {"no-such-net"}), "net not found");
  EXPECT_EQ(c.call("NetOpenID"), open);
  std::string error;
  {
    karvex::testing::FileSizeLimit full(1);
    error = c.callError("NetDelete", {open});
  }
  EXPECT_THAT(error, HasSubstr("nets.json"));
  EXPECT_EQ(c.call("NetOpenID"), "");
  EXPECT_THAT(c.onAir(), IsEmpty());
  EXPECT_EQ(c.callError("NetActivate", {"K1ABC"}), "no net open");
  // The delete stands in memory and reaches the file with the next write.
  c.call("NetRename", {keep, "Kept"});
  EXPECT_THAT(karvex::testing::ReadFile(c.data / "nets.json"), ::testing::Not(HasSubstr("\"Open\"")));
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
  app.offlineReplayEvery = std::chrono::hours(1);
  app.RegisterOperations(page.table);
  app.useLogbook({*linked, "mysql", fmt::format("127.0.0.1:{}/{}", proxy.port(), database.name())});
  db::SetDialect("mysql");
  auto store = netctl::Store::Open((data / "nets.json").string());
  ASSERT_TRUE(store);
  app.netStore.store(std::shared_ptr<netctl::Store>(std::move(*store)));
  app.startOutbox();

  page.call("NetOpen", Json::array({page.call("NetCreate", {"Sunday"})["id"]}));
  app.ReportLiveActivity(14200000, "20m", "SSB");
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

  app.stopOutbox();
  app.tasks.Drain();
  db::SetDialect("sqlite");
  (*linked)->Close();
  (*direct)->Close();
}

}  // namespace
}  // namespace karvex::app
