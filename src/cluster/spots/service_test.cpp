// The live spots service alone: fake cluster nodes on loopback, a real
// settings database, the test country file, and the worker on a thread of
// the test.
#include "cluster/spots/service.h"

#include <atomic>
#include <filesystem>
#include <random>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cluster/nodes/fake_node.h"
#include "refdata/dxcc/testdata.h"
#include "refdata/geo/locator.h"
#include "testsupport/http_stub.h"
#include "testsupport/log_lines.h"
#include "testsupport/testsupport.h"

namespace karvex::livespots {
namespace {

using cluster::testing::FakeNode;
using karvex::testing::TempDir;
using ::testing::ElementsAre;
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

// Live: the started service over the settings of profile 1, the test
// country file and one entity without a position (0/0) loaded, an operator
// K1XX in FN42, its worker running, and every event noted as "name payload".
struct Live {
  TempDir tmp;
  std::shared_ptr<db::DB> handle = db::Open((tmp / "settings.db").string()).value();
  std::shared_ptr<settings::Store> store = std::make_shared<settings::Store>(handle);
  std::shared_ptr<dxcc::Manager> countries;
  std::shared_ptr<pota::Cache> parks;
  std::mutex mu;
  std::string call = "K1XX";
  std::optional<Position> position;
  std::vector<std::string> journal;
  // Status events wait up to this long before they are noted, as a busy
  // page link would hold them, widening the gap between snapshot and arrival.
  std::atomic<int> stateDelayMs{0};
  karvex::testing::LogLines log;
  Service svc{Service::Deps{
      [this] { return store; },
      [this] { return handle; },
      [this](const std::string& line) { log.Add(line); },
      [this](const std::string& name, const Json& payload) {
        if (int most = stateDelayMs.load(); most > 0 && name == "cluster:state") {
          thread_local std::minstd_rand random(std::hash<std::thread::id>{}(std::this_thread::get_id()));
          std::this_thread::sleep_for(std::chrono::milliseconds(random() % (most + 1)));
        }
        std::lock_guard lock(mu);
        journal.push_back(name + " " + payload.dump());
      },
      [this] {
        std::lock_guard lock(mu);
        return call;
      },
      [this] {
        std::lock_guard lock(mu);
        return position;
      },
      [] { return nullptr; },
      [this] { return countries; },
      [] { return nullptr; },
      [this] { return parks; },
      {},
      {},
  }};
  bridge::OperationTable table;
  std::jthread worker;

  Live() {
    store->SetProfile(1);
    karvex::testing::WriteFile(tmp / "cty.dat",
                               "Null Island:              01:  01:  AF:    0.00:     0.00:     0.0:  XZ:\n"
                               "    XZ;\n" +
                                   karvex::testing::ReadFile(dxcc::testdata::TestCtyDat()));
    countries = std::make_shared<dxcc::Manager>(tmp.path().string());
    EXPECT_TRUE(countries->LoadFromDisk());
    operatorAt("K1XX", "FN42");
    svc.RegisterOperations(table);
    svc.Start();
    worker = std::jthread([this](std::stop_token stop) { svc.clusterEventWorker(stop); });
  }
  ~Live() {
    svc.manager()->StopAll();
    worker = std::jthread();
    handle->Close();
  }

  void operatorAt(const std::string& c, const std::string& grid) {
    std::lock_guard lock(mu);
    call = c;
    position.reset();
    if (auto p = geo::gridToLatLon(grid)) position = Position{p->lat, p->lon};
  }
  Json call_(const std::string& name, const Json& args = Json::array()) {
    auto r = table.Call(name, args);
    EXPECT_TRUE(r) << name << ": " << r.error();
    return r ? *r : Json();
  }
  std::string callError(const std::string& name, const Json& args = Json::array()) {
    auto r = table.Call(name, args);
    return r ? "<no error>" : r.error();
  }
  // server saves a server on a fake node and gives its id.
  std::int64_t server(const std::string& name, const FakeNode& node, Json more = Json::object()) {
    Json s{{"name", name}, {"host", "127.0.0.1"}, {"port", node.Port()}, {"enabled", true}};
    s.update(more);
    return call_("SaveClusterServer", Json::array({s}))["id"].get<std::int64_t>();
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
    for (const auto& s : call_("GetClusterStatus")) {
      if (s["server_id"] == id) return s["state"];
    }
    return "<none>";
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mu);
    return journal;
  }
  void clear() {
    std::lock_guard lock(mu);
    journal.clear();
  }
  std::vector<std::string> matching(std::string_view prefix) {
    std::vector<std::string> out;
    for (auto& e : events()) {
      if (e.starts_with(prefix)) out.push_back(e);
    }
    return out;
  }
  // spots gives the payloads of the "cluster:spot" events noted so far.
  std::vector<Json> spots() {
    std::vector<Json> out;
    for (const auto& e : matching("cluster:spot ")) out.push_back(Json::parse(e.substr(13)));
    return out;
  }
  bool sawLine(const std::string& text) {
    for (const auto& e : matching("cluster:line ")) {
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
  a.clear();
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

TEST(ClusterStatus, TheLastSnapshotSentIsTheNewest) {
  // Nodes that drop at once make every session report from its own thread,
  // each report a snapshot of all servers; the page keeps the last one it
  // gets, which must be the state that stands (the retries wait 2 s).
  Live a;
  constexpr std::size_t kServers = 4;
  for (int round = 0; round < 5; ++round) {
    std::vector<std::unique_ptr<FakeNode>> nodes;
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < kServers; ++i) {
      nodes.push_back(std::make_unique<FakeNode>());
      ids.push_back(a.server(fmt::format("R{}S{}", round, i), *nodes.back()));
    }
    for (auto& node : nodes) ASSERT_TRUE(WaitUntil([&] { return node->Connections() >= 1; }));
    a.stateDelayMs = 10;
    for (auto& node : nodes) node->Drop();
    ASSERT_TRUE(WaitUntil([&] {
      auto st = a.call_("GetClusterStatus");
      return std::all_of(st.begin(), st.end(), [](const Json& s) { return s["state"] == "reconnecting"; });
    })) << a.call_("GetClusterStatus").dump();
    std::this_thread::sleep_for(100ms);  // the last delayed report is noted
    auto states = a.matching("cluster:state ");
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(Json::parse(states.back().substr(14)), a.call_("GetClusterStatus")) << "round " << round;
    a.stateDelayMs = 0;
    for (auto id : ids) a.call_("DeleteClusterServer", Json::array({id}));
    a.clear();
  }
}

TEST(ClusterWorker, EnrichmentFromTheCountryFileTheOperatorAndTheParks) {
  Live a;
  karvex::testing::HttpStub stub{karvex::testing::HttpStub::Scheme::Https};
  stub.Answer("/spot/activator",
              karvex::testing::StubAnswer::Ok(R"([{"activator":"K1ABC/P","reference":"US-0001","name":"Acadia"}])"));
  auto cache = std::make_shared<pota::Cache>([&] {
    pota::Endpoint e;
    e.apiBase = stub.Url("/");
    e.apiBase.pop_back();
    e.caFile = stub.CaFile().string();
    return e;
  });
  cache->Run(std::stop_token{});
  a.parks = cache;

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
    Json got = nlohmann::ordered_json(a.svc.enrichSpot(s));
    Json only = Json::object();
    for (const auto& k : enriched) {
      if (got.contains(k)) only[k] = got[k];
    }
    EXPECT_EQ(only, c.want);
  }
}

// ---- Saved servers. ------------------------------------------------------------

// A stand-in for the passphrase's cipher: "enc:v1:" and the text reversed.
class ReversingCipher : public settings::Cipher {
 public:
  Result<std::string> Decrypt(std::string_view sealed) const override {
    std::string body(sealed.substr(settings::kEncryptedPrefix.size()));
    return std::string(body.rbegin(), body.rend());
  }
  Result<std::string> Encrypt(std::string_view clear) const override {
    return std::string(settings::kEncryptedPrefix) + std::string(clear.rbegin(), clear.rend());
  }
};

// A session whose password is sealed under a passphrase not given yet does
// not log in without it: it waits (said once in the log and in the status)
// and the node hears nothing; the unlock starts it, and the node gets the
// password once.
TEST(ClusterServers, ASessionWaitsForTheUnlockThenSendsItsPassword) {
  Live a;
  FakeNode node;
  auto cipher = std::make_shared<ReversingCipher>();
  a.store->Unlock(cipher);
  auto id = a.server("Locked node", node, {{"password", "s3cret"}, {"enabled", false}});
  a.store->Lock();  // the next start

  const std::string waiting = "waiting for the saved passwords to be unlocked";
  a.call_("ConnectAllClusters");
  a.call_("SaveClusterServer", Json::array({{{"id", id}, {"name", "Locked node"}, {"host", "127.0.0.1"},
                                            {"port", node.Port()}, {"enabled", true}}}));
  Json status = a.call_("GetClusterStatus");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0]["server_id"], id);
  EXPECT_EQ(status[0]["error"], waiting);
  EXPECT_EQ(a.log.CountContaining(waiting), 1);
  EXPECT_EQ(node.Connections(), 0);

  a.store->Unlock(cipher);
  a.svc.RestartWaitingClusters();
  a.connect(node, 1, id);
  node.Send("password:\r\n");
  ASSERT_TRUE(WaitUntil([&] { return node.Received(1).find("\r\ns3cret\r\n") != std::string::npos; }))
      << node.Received(1);
  EXPECT_EQ(node.Connections(), 1);
  EXPECT_EQ(a.log.CountContaining("s3cret"), 0);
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

TEST(ClusterServers, NumbersThatDoNotFitAreRefusedAndNothingIsStored) {
  Live a;
  Json kept{{"name", "Kept"}, {"host", "h"}, {"port", 7300}, {"sort_order", 5}};
  const std::int64_t id = a.call_("SaveClusterServer", Json::array({kept}))["id"].get<std::int64_t>();
  const Json before = a.call_("ListClusterServers");
  struct Case {
    const char* member;
    Json value;
  };
  const Case cases[] = {{"sort_order", 1e30}, {"port", 1e20}, {"id", static_cast<double>(id) + 0.9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    Json edited = kept;
    edited["id"] = id;
    edited["name"] = "Changed";
    edited[c.member] = c.value;
    EXPECT_THAT(a.callError("SaveClusterServer", Json::array({edited})), ::testing::HasSubstr(c.member));
  }
  EXPECT_EQ(a.call_("ListClusterServers"), before);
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
  a.call_("SendClusterCommand", Json::array({"  sh/dx 5  "}));
  ASSERT_TRUE(WaitUntil([&] { return OneLogin(second.Received(1), "K1XX") == "K1XX\r\nsh/dx 5\r\n"; }));

  // Enabled again, the first is the master even while only the second runs.
  Json f = a.call_("ListClusterServers")[0];
  ASSERT_EQ(f["id"], idFirst);
  f["enabled"] = true;
  f["port"] = cluster::testing::DeadPort();
  a.call_("SaveClusterServer", Json::array({f}));
  std::string err = a.callError("SendClusterCommand", Json::array({"sh/dx"}));
  EXPECT_THAT(err, ::testing::AnyOf(fmt::format("session \"First\" not connected"),
                                     fmt::format("no active session for server {}", idFirst)));
  EXPECT_EQ(a.callError("SendClusterCommand", Json::array({"   "})), "empty command");
  a.call_("DisconnectClusterServer", Json::array({idFirst}));
  EXPECT_EQ(a.callError("SendClusterCommand", Json::array({"sh/dx"})),
            fmt::format("no active session for server {}", idFirst));
}

TEST(ClusterCommands, SpotCommandIsPlainDecimalUpperCaseCallAndTrimmedComment) {
  Live a;
  FakeNode node;
  auto id = a.server("One", node);
  a.connect(node, 1, id);
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // a comma locale where one exists
  a.call_("SendClusterSpot", Json::array({" k1abc ", 14025.5, " up 2 "}));
  a.call_("SendClusterSpot", Json::array({"dl1abc", 7074, ""}));
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(a.callError("SendClusterSpot", Json::array({"k1abc", 0, ""})), "invalid frequency");
  EXPECT_EQ(a.callError("SendClusterSpot", Json::array({"k1abc", -3, ""})), "invalid frequency");
  EXPECT_EQ(a.callError("SendClusterSpot", Json::array({"  ", 7074, ""})), "callsign required");
  ASSERT_TRUE(WaitUntil([&] { return OneLogin(node.Received(1), "K1XX") == "K1XX\r\nDX 14025.5 K1ABC up 2\r\nDX 7074 DL1ABC\r\n"; }))
      << node.Received(1);
  EXPECT_THAT(a.log.Lines(),
              ::testing::Contains("cluster: send spot — freqKHz=14025.5 → command \"DX 14025.5 K1ABC up 2\""));
}

}  // namespace
}  // namespace karvex::livespots
