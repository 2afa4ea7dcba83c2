// The live spots inside the program: fake cluster nodes on loopback, a real
// settings database and logbook, the real country file of the tests, and a
// radio driver that notes the spots it is shown; what needs the alerts, the
// radio, the passphrase or start-up together with the cluster.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/apptest.h"
#include "cluster/nodes/fake_node.h"
#include "refdata/dxcc/testdata.h"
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

using karvex::testing::WaitUntil;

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
    if (app && app->liveSpots->manager()) app->liveSpots->manager()->StopAll();
    if (app) app->tasks.Drain();
  }

  void operatorAt(const std::string& call, const std::string& grid) {
    auto p = app->profiles->Active();
    ASSERT_TRUE(p);
    p->callsign = call;
    p->my_grid = grid;
    ASSERT_TRUE(app->profileSvc->SaveProfile(*p));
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
};

// ---- The worker. ------------------------------------------------------------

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
  auto password = [&] { return a.app->liveSpots->listClusterServers().value().at(0).Password; };
  EXPECT_TRUE(stored().starts_with("local:v1:")) << stored();
  a.call("SetPassphrase", Json::array({"correct horse"}));
  EXPECT_TRUE(stored().starts_with("enc:v1:")) << stored();
  EXPECT_EQ(password(), "s3cret");
  a.call("RemovePassphrase", Json::array({"correct horse"}));
  EXPECT_TRUE(stored().starts_with("local:v1:")) << stored();
  EXPECT_EQ(password(), "s3cret");
}

// A session whose password is sealed under the passphrase while the saved
// passwords are locked waits, and the unlock starts it with the password.
TEST(ClusterServers, TheUnlockStartsASessionThatWaitedForItsPassword) {
  Live a;
  FakeNode node;
  a.call("SetPassphrase", Json::array({"correct horse"}));
  auto id = a.server("Locked", node, {{"password", "s3cret"}, {"enabled", false}});
  a.app->settings->Lock();  // as after the next start, before the passphrase is given
  a.call("SaveClusterServer", Json::array({Json{{"id", id}, {"name", "Locked"}, {"host", "127.0.0.1"},
                                                {"port", node.Port()}, {"enabled", true}}}));
  EXPECT_EQ(a.call("GetClusterStatus").at(0)["error"], "waiting for the saved passwords to be unlocked");
  EXPECT_EQ(node.Connections(), 0);

  a.call("UnlockSecrets", Json::array({"correct horse"}));
  a.connect(node, 1, id);
  node.Send("password:\r\n");
  ASSERT_TRUE(WaitUntil([&] { return node.Received(1).find("\r\ns3cret\r\n") != std::string::npos; }))
      << node.Received(1);
  EXPECT_EQ(node.Connections(), 1);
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
  EXPECT_TRUE(a.app->liveSpots->manager());
}

}  // namespace
}  // namespace karvex::app
