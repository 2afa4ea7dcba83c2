// The live spots inside the program: fake cluster nodes on loopback, a real
// settings database and logbook, the real country file of the tests, and a
// radio driver that notes the spots it is shown.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/apptest.h"
#include "cluster/fake_node.h"
#include "dxcc/testdata.h"
#include "testsupport/http_stub.h"
#include "testsupport/testsupport.h"

namespace karvex::app {
namespace {

using apptest::Journal;
using apptest::QuietWindow;
using cluster::testing::FakeNode;
using karvex::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Json = nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// On a loaded machine the blind login (1.5 s after connecting) can go out
// before the node's prompt is read, and the prompt is then answered again:
// what a node received, with such a repeated login line counted once.
std::string OneLogin(std::string got, const std::string& login) {
  const std::string line = login + "\r\n";
  while (got.starts_with(line + line)) got.erase(0, line.size());
  return got;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A radio that shows spots and notes them.
class SpotRig : public cat::Backend, public cat::Spotter {
 public:
  Status Connect() override { return {}; }
  void Disconnect() override {}
  std::string Name() const override { return "flex"; }
  Result<cat::RigState> ReadState() override {
    cat::RigState s;
    s.Connected = true;
    s.Backend = "flex";
    return s;
  }
  Status SetFrequency(std::int64_t) override { return {}; }
  Status SetMode(const std::string&) override { return {}; }
  Status SetPTT(bool) override { return {}; }
  Status SendSpot(const cat::SpotInfo& s) override {
    std::lock_guard lock(mu_);
    spots_.push_back(fmt::format("{} {} {} [{}] {} {}", s.FreqHz, s.Callsign, s.Mode, s.Color, s.Comment,
                                 s.LifetimeSec));
    return {};
  }
  std::vector<std::string> Spots() {
    std::lock_guard lock(mu_);
    return spots_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> spots_;
};

// Live: a started program with the test country file loaded, an operator
// in FN42 and every cluster and alert event noted as "name payload".
struct Live : apptest::PageOps {
  TempDir tmp;
  fs::path data = tmp / "data";
  QuietWindow window;
  Journal journal;
  std::unique_ptr<App> app;
  std::string out;  // start-up's standard output

  explicit Live(const std::string& settingsSQL = "") {
    fs::create_directories(data);
    // The test country file and one entity without a position (0/0).
    karvex::testing::WriteFile(data / "cty.dat",
                               "Null Island:              01:  01:  AF:    0.00:     0.00:     0.0:  XZ:\n"
                               "    XZ;\n" +
                                   karvex::testing::ReadFile(dxcc::testdata::TestCtyDat()));
    if (!settingsSQL.empty()) apptest::PrepareSettings(data, settingsSQL);
    app = std::make_unique<App>(data.string());
    app->events.Attach([this](const std::string& name, const Json& payload) {
      if (name.starts_with("cluster:") || name == "alert:fired") journal.Add(name + " " + payload.dump());
    });
    app->RegisterOperations(table);
    out = apptest::StartQuietly(*app, window);
    EXPECT_EQ(app->startupErr, "");
    auto countries = app->countryFile->manager();
    EXPECT_TRUE(countries && countries->LoadFromDisk());
    operatorAt("K1XX", "FN42");
  }
  ~Live() {
    if (app && app->cluster) app->cluster->StopAll();
    if (app) app->tasks.Drain();
  }

  void operatorAt(const std::string& call, const std::string& grid) {
    auto p = app->profiles->Active();
    ASSERT_TRUE(p);
    p->callsign = call;
    p->my_grid = grid;
    ASSERT_TRUE(app->SaveProfile(*p));
  }
  // server saves a server on a fake node and gives its id.
  std::int64_t server(const std::string& name, const FakeNode& node, Json more = Json::object()) {
    Json s{{"name", name}, {"host", "127.0.0.1"}, {"port", node.Port()}, {"enabled", true}};
    s.update(more);
    return call("SaveClusterServer", Json::array({s}))["id"].get<std::int64_t>();
  }
  // connect waits for connection n of the node and logs in through its prompt.
  void connect(FakeNode& node, int n, std::int64_t id, const std::string& login = "K1XX") {
    ASSERT_TRUE(WaitUntil([&] { return node.Connections() >= n; }));
    node.Send("login:\r\n");
    ASSERT_TRUE(WaitUntil([&] { return node.Received(n).starts_with(login + "\r\n"); })) << node.Received(n);
    node.Send("Hello\r\n");
    ASSERT_TRUE(WaitUntil([&] { return state(id) == "connected"; }));
  }
  std::string state(std::int64_t id) {
    for (const auto& s : call("GetClusterStatus")) {
      if (s["server_id"] == id) return s["state"];
    }
    return "<none>";
  }
  std::vector<std::string> events(std::string_view prefix = "cluster:") { return journal.Matching(prefix); }
  // lineAndSpotOf gives the payloads of "cluster:line" and "cluster:spot" noted so far.
  std::vector<Json> spots() {
    std::vector<Json> out;
    for (const auto& e : journal.Matching("cluster:spot ")) out.push_back(Json::parse(e.substr(13)));
    return out;
  }
  bool sawLine(const std::string& text) {
    for (const auto& e : journal.Matching("cluster:line ")) {
      if (Json::parse(e.substr(13))["text"] == text) return true;
    }
    return false;
  }
};

// ---- The worker. ------------------------------------------------------------

TEST(ClusterWorker, LineThenSpotInArrivalOrderAcrossTwoNodes) {
  Live a;
  FakeNode n1, n2;
  auto id1 = a.server("One", n1);
  auto id2 = a.server("Two", n2);
  a.connect(n1, 1, id1);
  a.connect(n2, 1, id2);
  a.journal.Clear();
  const std::string l1 = "DX de W3LPL:     14025.0  DL1ABC       CW 599                     1234Z";
  const std::string l2 = "DX de K9XX:      7074.0  VK2ABC       FT8 -10                    1235Z";
  const std::string l3 = "DX de W3LPL:     21025.0  GM3ABC       up 2                       1236Z";
  n1.Send(l1 + "\r\n");
  ASSERT_TRUE(WaitUntil([&] { return a.spots().size() == 1; }));
  n2.Send(l2 + "\r\n");
  ASSERT_TRUE(WaitUntil([&] { return a.spots().size() == 2; }));
  n1.Send(l3 + "\r\n");
  ASSERT_TRUE(WaitUntil([&] { return a.spots().size() == 3; }));
  std::vector<std::string> order;
  for (const auto& e : a.events()) {
    if (!e.starts_with("cluster:line ") && !e.starts_with("cluster:spot ")) continue;  // statuses may come between
    Json p = Json::parse(e.substr(e.find(' ') + 1));
    std::string text = p.value("text", "");
    if (e.starts_with("cluster:line ") && text.starts_with("DX de ")) order.push_back("line " + text.substr(6, 6));
    if (e.starts_with("cluster:spot ")) order.push_back("spot " + p["dx_call"].get<std::string>());
  }
  EXPECT_THAT(order, ElementsAre("line W3LPL:", "spot DL1ABC", "line K9XX: ", "spot VK2ABC", "line W3LPL:",
                                 "spot GM3ABC"));
  EXPECT_EQ(a.spots()[1]["source_id"], id2);
}

TEST(ClusterWorker, EnrichmentFromTheCountryFileTheOperatorAndTheParks) {
  Live a;
  karvex::testing::HttpStub parks{karvex::testing::HttpStub::Scheme::Https};
  parks.Answer("/spot/activator",
               karvex::testing::StubAnswer::Ok(R"([{"activator":"K1ABC/P","reference":"US-0001","name":"Acadia"}])"));
  auto cache = std::make_shared<pota::Cache>([&] {
    pota::Endpoint e;
    e.apiBase = parks.Url("/");
    e.apiBase.pop_back();
    e.caFile = parks.CaFile().string();
    return e;
  });
  cache->Run(std::stop_token{});
  a.app->pota->StartCache(cache);

  struct Case {
    std::string name, grid, dx;
    Json want;  // the enriched members; absent ones must be absent
  } cases[] = {
      {"unknown call", "FN42", "JA1XYZ", Json::object()},
      {"entity at 0/0", "FN42", "XZ1AB", {{"country", "Null Island"}, {"continent", "AF"}, {"cqz", 1},
                                           {"ituz", 1}}},
      {"operator without locator", "", "IK1ABC",
       {{"country", "Italy"}, {"continent", "EU"}, {"cqz", 15}, {"ituz", 28}}},
      {"distance and bearings", "FN42", "IK1ABC",
       {{"country", "Italy"}, {"continent", "EU"}, {"cqz", 15}, {"ituz", 28}, {"distance_km", 6526},
        {"sp_deg", 59}, {"lp_deg", 239}}},
      {"bearing rounds up to 360", "JM65HA", "IK1ABC",
       {{"country", "Italy"}, {"continent", "EU"}, {"cqz", 15}, {"ituz", 28}, {"distance_km", 867},
        {"sp_deg", 360}, {"lp_deg", 180}}},
      {"activator in the park cache", "", "K1ABC",
       {{"country", "United States"}, {"continent", "NA"}, {"cqz", 5}, {"ituz", 8},
        {"pota_ref", "US-0001"}, {"pota_name", "Acadia"}}},
  };
  const std::vector<std::string> enriched = {"country", "continent", "cqz", "ituz", "distance_km",
                                             "sp_deg", "lp_deg", "pota_ref", "pota_name"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    a.operatorAt("K1XX", c.grid);
    cluster::Spot s;
    s.DXCall = c.dx;
    s.FreqHz = 14025000;
    Json got = nlohmann::ordered_json(a.app->enrichSpot(s));
    Json only = Json::object();
    for (const auto& k : enriched) {
      if (got.contains(k)) only[k] = got[k];
    }
    EXPECT_EQ(only, c.want);
  }
}

TEST(ClusterWorker, ListingRowsNeitherAlertNorReachTheRadioLiveSpotsDo) {
  Live a;
  auto rig = std::make_shared<SpotRig>();
  a.app->catService->manager()->Start(rig);
  a.call("SaveAlertRule", Json::array({Json{{"name", "Any"}, {"enabled", true}, {"visual", true},
                                            {"again_after_min", -1}}}));
  FakeNode node;
  auto id = a.server("One", node);
  a.connect(node, 1, id);

  for (bool forwarding : {false, true}) {
    SCOPED_TRACE(forwarding ? "forwarding on" : "forwarding off");
    a.app->catService->catFlexSpots = forwarding;
    a.journal.Clear();
    node.Send("14025.0  JA1XYZ      18-Dec-2026 1234Z  CW 599                  <K1ABC>\r\n");
    node.Send("DX de W3LPL:     14074.0  DL1ABC       cq dx                      1234Z\r\n");
    ASSERT_TRUE(WaitUntil([&] { return a.events("alert:fired").size() == 1; }));
    auto spots = a.spots();
    ASSERT_EQ(spots.size(), 2u);
    EXPECT_EQ(spots[0]["historical"], true);
    EXPECT_EQ(spots[0]["country"], nullptr);  // JA is not in the test file
    EXPECT_EQ(Json::parse(a.events("alert:fired")[0].substr(12))["call"], "DL1ABC");
  }
  // Only the live spot of the second round, with the inferred mode, no
  // colour and the radio's own lifetime.
  ASSERT_TRUE(WaitUntil([&] { return rig->Spots().size() == 1; }));
  EXPECT_THAT(rig->Spots(), ElementsAre("14074000 DL1ABC FT8 [] cq dx 0"));
}

// ---- Saved servers. ------------------------------------------------------------

TEST(ClusterServers, SaveKeepsThePasswordHiddenAndLogsInWithIt) {
  Live a;
  FakeNode node;
  auto id = a.server("One", node, {{"password", "s3cret"}, {"login_override", "  dl1abc "}});
  ASSERT_TRUE(WaitUntil([&] { return node.Connections() == 1; }));
  // The stored value is not the password in the clear.
  std::string stored = a.app->db->QueryRow("SELECT password FROM cluster_servers WHERE id = ?", {id})->Text(0);
  EXPECT_NE(stored, "s3cret");
  EXPECT_THAT(stored, ::testing::Not(HasSubstr("s3cret")));

  // An edit with an empty password keeps it, restarts at once and logs in.
  Json edited = a.call("ListClusterServers")[0];
  EXPECT_FALSE(edited.contains("password"));
  edited["host"] = "127.0.0.1";
  Json saved = a.call("SaveClusterServer", Json::array({edited}));
  EXPECT_FALSE(saved.contains("password"));
  EXPECT_EQ(saved["id"], id);
  ASSERT_TRUE(WaitUntil([&] { return node.Connections() == 2; }));
  node.Send("login:\r\n");
  ASSERT_TRUE(WaitUntil([&] { return OneLogin(node.Received(2), "DL1ABC") == "DL1ABC\r\n"; }));
  node.Send("password:\r\n");
  ASSERT_TRUE(WaitUntil([&] { return OneLogin(node.Received(2), "DL1ABC") == "DL1ABC\r\ns3cret\r\n"; }));
  node.Send("Hello\r\n");
  ASSERT_TRUE(WaitUntil([&] { return a.state(id) == "connected"; }));
  for (const auto& e : a.journal.Lines()) EXPECT_THAT(e, ::testing::Not(HasSubstr("s3cret")));
  EXPECT_THAT(a.call("GetClusterStatus").dump(), ::testing::Not(HasSubstr("s3cret")));

  // Disabled: the session stops and none starts.
  edited["enabled"] = false;
  a.call("SaveClusterServer", Json::array({edited}));
  EXPECT_EQ(a.state(id), "<none>");
  EXPECT_EQ(a.callError("ConnectClusterServer", Json::array({id})),
            "server \"One\" is disabled — enable it first");
  EXPECT_EQ(a.callError("ConnectClusterServer", Json::array({999})), "no saved server with id 999");
  EXPECT_EQ(a.callError("SaveClusterServer", Json::array({Json{{"id", 999}, {"name", "X"}, {"host", "h"}}})),
            "no saved server with id 999");
  EXPECT_EQ(a.callError("SaveClusterServer", Json::array({Json{{"name", "  "}, {"host", "h"}}})),
            "server name required");
  EXPECT_EQ(a.call("ListClusterServers").size(), 1u);
  a.call("DeleteClusterServer", Json::array({id}));
  EXPECT_EQ(a.call("ListClusterServers").size(), 0u);
}

// The passwords are sealed like the saved passwords of the settings: under
// the passphrase while one is set, else under the at-rest key; setting or
// removing the passphrase must not strand them.
TEST(ClusterServers, PasswordsFollowThePassphrase) {
  Live a;
  a.call("SaveClusterServer",
         Json::array({Json{{"name", "N"}, {"host", "127.0.0.1"}, {"port", 1}, {"password", "s3cret"}}}));
  auto stored = [&] { return a.app->db->QueryRow("SELECT password FROM cluster_servers")->Text(0); };
  auto password = [&] { return a.app->listClusterServers().value().at(0).Password; };
  EXPECT_TRUE(stored().starts_with("local:v1:")) << stored();
  a.call("SetPassphrase", Json::array({"correct horse"}));
  EXPECT_TRUE(stored().starts_with("enc:v1:")) << stored();
  EXPECT_EQ(password(), "s3cret");
  a.call("RemovePassphrase", Json::array({"correct horse"}));
  EXPECT_TRUE(stored().starts_with("local:v1:")) << stored();
  EXPECT_EQ(password(), "s3cret");
}

TEST(ClusterServers, AnOverrideOfBlanksSendsNoLogin) {
  Live a;
  FakeNode node;
  auto id = a.server("One", node, {{"login_override", "   "}});
  ASSERT_TRUE(WaitUntil([&] { return node.Connections() == 1; }));
  node.Send("login:\r\n");
  // Unanswered, the prompt is shown; the blind login (1.5 s) never comes.
  ASSERT_TRUE(WaitUntil([&] { return a.sawLine("login:"); }));
  std::this_thread::sleep_for(2s);
  node.Send("Welcome\r\n");
  ASSERT_TRUE(WaitUntil([&] { return a.sawLine("Welcome"); }));
  EXPECT_EQ(node.Received(1), "");
  EXPECT_EQ(a.state(id), "connected");
}

// ---- Commands and spots to the master server. --------------------------------------

TEST(ClusterCommands, GoToTheFirstEnabledServerOnly) {
  Live a;
  EXPECT_EQ(a.callError("SendClusterCommand", Json::array({"sh/dx"})), "no enabled cluster server to send to");
  FakeNode first, second;
  auto idSecond = a.server("Second", second, {{"sort_order", 1}});
  auto idFirst = a.server("First", first, {{"sort_order", 0}, {"enabled", false}});
  a.connect(second, 1, idSecond);
  // With the first disabled, the second is the master.
  a.call("SendClusterCommand", Json::array({"  sh/dx 5  "}));
  ASSERT_TRUE(WaitUntil([&] { return OneLogin(second.Received(1), "K1XX") == "K1XX\r\nsh/dx 5\r\n"; }));

  // Enabled again, the first is the master even while only the second runs.
  Json f = a.call("ListClusterServers")[0];
  ASSERT_EQ(f["id"], idFirst);
  f["enabled"] = true;
  f["port"] = cluster::testing::DeadPort();
  a.call("SaveClusterServer", Json::array({f}));
  std::string err = a.callError("SendClusterCommand", Json::array({"sh/dx"}));
  EXPECT_THAT(err, ::testing::AnyOf(fmt::format("session \"First\" not connected"),
                                     fmt::format("no active session for server {}", idFirst)));
  EXPECT_EQ(a.callError("SendClusterCommand", Json::array({"   "})), "empty command");
  a.call("DisconnectClusterServer", Json::array({idFirst}));
  EXPECT_EQ(a.callError("SendClusterCommand", Json::array({"sh/dx"})),
            fmt::format("no active session for server {}", idFirst));
}

TEST(ClusterCommands, SpotCommandIsPlainDecimalUpperCaseCallAndTrimmedComment) {
  Live a;
  FakeNode node;
  auto id = a.server("One", node);
  a.connect(node, 1, id);
  apptest::LogTail log;
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // a comma locale where one exists
  a.call("SendClusterSpot", Json::array({" k1abc ", 14025.5, " up 2 "}));
  a.call("SendClusterSpot", Json::array({"dl1abc", 7074, ""}));
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(a.callError("SendClusterSpot", Json::array({"k1abc", 0, ""})), "invalid frequency");
  EXPECT_EQ(a.callError("SendClusterSpot", Json::array({"k1abc", -3, ""})), "invalid frequency");
  EXPECT_EQ(a.callError("SendClusterSpot", Json::array({"  ", 7074, ""})), "callsign required");
  ASSERT_TRUE(WaitUntil([&] { return OneLogin(node.Received(1), "K1XX") == "K1XX\r\nDX 14025.5 K1ABC up 2\r\nDX 7074 DL1ABC\r\n"; }))
      << node.Received(1);
  auto lines = log.Lines();
  EXPECT_THAT(lines, ::testing::Contains("cluster: send spot — freqKHz=14025.5 → command \"DX 14025.5 K1ABC up 2\""));
}

// ---- Start-up. -------------------------------------------------------------------

TEST(ClusterStartup, AutoConnectStartsEveryEnabledServerWithItsLogin) {
  FakeNode on, off;
  Live a(fmt::format(
      "INSERT INTO cluster_servers (name, host, port, login_override, enabled, sort_order) VALUES "
      "('On', '127.0.0.1', {}, ' dl1abc ', 1, 0), ('Off', '127.0.0.1', {}, '', 0, 1);"
      "INSERT INTO settings (key, value) VALUES ('p1.cluster.auto_connect', '1');",
      on.Port(), off.Port()));
  ASSERT_TRUE(WaitUntil([&] { return on.Connections() == 1; }));
  on.Send("login:\r\n");
  ASSERT_TRUE(WaitUntil([&] { return OneLogin(on.Received(1), "DL1ABC") == "DL1ABC\r\n"; })) << on.Received(1);
  EXPECT_EQ(off.Connections(), 0);
  EXPECT_EQ(a.call("GetClusterAutoConnect"), true);
  a.call("SetClusterAutoConnect", Json::array({false}));
  EXPECT_EQ(a.call("GetClusterAutoConnect"), false);
}

TEST(ClusterStartup, AListingFailureIsPrintedAndStartUpGoesOn) {
  Live a("DROP TABLE cluster_servers; INSERT INTO settings (key, value) VALUES ('p1.cluster.auto_connect', '1');");
  EXPECT_THAT(a.out, HasSubstr("Karvex: list cluster servers: "));
  EXPECT_EQ(a.app->startupErr, "");
  EXPECT_TRUE(a.app->cluster);
}

}  // namespace
}  // namespace karvex::app
