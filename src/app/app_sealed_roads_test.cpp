// Every road of the program that needs a saved secret, after a start with a
// passphrase not given yet: the secret is sealed away and reads as empty, so
// the road must not reach its peer with it (no login, no request without
// the secret); the unlock through the page must start it again, and the
// peer then sees the right secret once. The peers are the real loopback
// stand-ins of each road.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/apptest.h"
#include "cluster/nodes/fake_node.h"
#include "core/settings/waiting.h"
#include "refdata/lookup/testservices.h"
#include "refdata/service/service.h"
#include "rig/cat/icom_net_fake.h"
#include "rig/cat/icom_net_wire.h"
#include "station/service/genius_fakes.h"
#include "testsupport/http_stub.h"
#include "testsupport/smtp_sink.h"
#include "testsupport/testsupport.h"

namespace karvex::app {
namespace {

namespace fs = std::filesystem;
using karvex::testing::HttpStub;
using karvex::testing::StubAnswer;
using karvex::testing::StubRequest;
using karvex::testing::WaitUntil;
using Json = nlohmann::json;

constexpr const char* kPassphrase = "horse battery";
constexpr const char* kCall = "F4ABC";

// The program on a data folder and key folder of its own, started again on
// the same folders by start().
struct Program : apptest::PageOps {
  karvex::testing::TempDir tmp;
  karvex::testing::KeyFolder keys{tmp / "config"};
  apptest::QuietWindow window;
  std::unique_ptr<App> app;
  // Runs on each App before its start-up (to point it at the peers).
  std::function<void(App&)> beforeStart;

  void stop() {
    if (app) app->tasks.Drain();
    app.reset();
  }
  void start() {
    stop();
    app = std::make_unique<App>((tmp / "data").string());
    if (beforeStart) beforeStart(*app);
    app->RegisterOperations(table);
    apptest::StartQuietly(*app, window);
    ASSERT_EQ(app->startupErr, "");
  }
  ~Program() { stop(); }
};

// A road: how its secret is saved, what the page does while it is locked
// and after the unlock, the line it logs while it waits, and what its peer
// saw since mark() (after the first run, which may already use it).
struct Road {
  std::function<void(Program&)> save;
  // Points each App at the peer before its start-up.
  std::function<void(App&)> beforeStart = [](App&) {};
  std::function<void(Program&)> whileLocked = [](Program&) {};
  std::function<void(Program&)> afterUnlock = [](Program&) {};
  std::string waitingLine;
  std::function<void()> mark = [] {};
  // Every login or request the peer saw, and those with the right secret.
  std::function<int()> contacts;
  std::function<int()> withSecret;
  std::shared_ptr<void> peer;  // kept alive for the row
};

// The page's record of a section, changed by `edit` and saved.
void EditAndSave(Program& p, const std::string& get, const std::string& save, const std::function<void(Json&)>& edit) {
  Json s = p.call(get);
  edit(s);
  p.call(save, Json::array({s}));
}

int CountIf(const std::vector<StubRequest>& requests, const std::function<bool(const StubRequest&)>& match) {
  return static_cast<int>(std::count_if(requests.begin(), requests.end(), match));
}

// ---- The roads that wait and are started again by the unlock. -----------------

Road IcomNet() {
  using cat::testing::FakeNetRadio;
  auto radio = std::make_shared<FakeNetRadio>(FakeNetRadio::Options{});
  const std::string secret = "Icom-Se4led";
  // The login is the 128-byte packet of the control stream, its password
  // encoded at byte 80.
  auto logins = [radio](const std::function<bool(const cat::icn::Bytes&)>& match) {
    int n = 0;
    for (const auto& p : radio->Received(FakeNetRadio::kCtrl)) n += p.size() == 128 && match(p);
    return n;
  };
  const auto encoded = cat::icn::EncodeCredential(secret);
  return Road{
      .save =
          [radio, secret](Program& p) {
            EditAndSave(p, "GetCATSettings", "SaveCATSettings", [&](Json& s) {
              s["enabled"] = true;
              s["backend"] = "icom-net";
              s["icom_net_host"] = "127.0.0.2";
              s["icom_net_user"] = "user";
              s["icom_net_pass"] = secret;
            });
          },
      .beforeStart = [radio](App& app) { app.catService->SetIcomNetOptions(radio->NetOptions()); },
      .waitingLine = "cat: icom-net",
      .mark = [radio] { radio->Clear(FakeNetRadio::kCtrl); },
      .contacts = [logins] { return logins([](const cat::icn::Bytes&) { return true; }); },
      .withSecret =
          [logins, encoded] {
            return logins(
                [&](const cat::icn::Bytes& p) { return std::equal(encoded.begin(), encoded.end(), p.begin() + 80); });
          },
      .peer = radio,
  };
}

Road ClusterServer() {
  auto node = std::make_shared<cluster::testing::FakeNode>();
  auto before = std::make_shared<int>(0);
  const std::string secret = "Node-Se4led";
  auto answers = [node, before, secret] {
    int n = 0;
    for (int c = *before + 1; c <= node->Connections(); ++c) {
      const std::string got = node->Received(c);
      for (auto at = got.find(secret + "\r\n"); at != std::string::npos; at = got.find(secret + "\r\n", at + 1)) ++n;
    }
    return n;
  };
  return Road{
      .save =
          [node, secret](Program& p) {
            p.call("SaveClusterServer", Json::array({{{"name", "Node"},
                                                      {"host", "127.0.0.1"},
                                                      {"port", node->Port()},
                                                      {"login_override", kCall},
                                                      {"password", secret},
                                                      {"enabled", true}}}));
            p.call("SetClusterAutoConnect", Json::array({true}));
          },
      // The node asks for the login, then for the password.
      .afterUnlock =
          [node, before](Program&) {
            const int n = *before + 1;
            ASSERT_TRUE(WaitUntil([&] { return node->Connections() >= n; }));
            node->Send("login:\r\n");
            ASSERT_TRUE(WaitUntil([&] {
              return node->Received(n).find(std::string(kCall) + "\r\n") != std::string::npos;
            })) << node->Received(n);
            node->Send("password:\r\n");
          },
      .waitingLine = "cluster: \"Node\"",
      .mark = [node, before] { *before = node->Connections(); },
      .contacts = [node, before] { return node->Connections() - *before; },
      .withSecret = answers,
      .peer = node,
  };
}

// The Antenna Genius and the Tuner Genius on their fixed ports, on
// addresses of this test's own.
template <class Fake>
Road GeniusDevice(const std::string& group, const std::string& address, const std::string& greeting,
                  const std::string& authPrefix) {
  auto device = std::make_shared<Fake>(address);
  device->server.SetGreeting(greeting);
  auto before = std::make_shared<int>(0);
  const std::string secret = group + "-Se4led";
  auto auths = [device, before](const std::function<bool(const std::string&)>& match) {
    const auto lines = device->server.Lines();
    return static_cast<int>(
        std::count_if(lines.begin() + std::min<std::size_t>(*before, lines.size()), lines.end(),
                      [&](const std::string& l) { return l.find("auth") != std::string::npos && match(l); }));
  };
  const std::string op = group == "antgenius" ? "AntGenius" : "TunerGenius";
  return Road{
      .save =
          [address, secret, op](Program& p) {
            p.call("Save" + op + "Settings",
                   Json::array({{{"enabled", true}, {"host", address}, {"password", secret}}}));
          },
      .waitingLine = group + ": " + std::string(settings::kWaitingForUnlock),
      .mark = [device, before] { *before = static_cast<int>(device->server.Lines().size()); },
      .contacts = [auths] { return auths([](const std::string&) { return true; }); },
      .withSecret = [auths, want = authPrefix +
                                   secret] { return auths([&](const std::string& l) { return l.ends_with(want); }); },
      .peer = device,
  };
}

// ---- The roads that read their secret at each use. ------------------------------

Road RelayBoard() {
  auto board = std::make_shared<HttpStub>();
  // "u:s3cret" in the basic scheme.
  const std::string secret = "s3cret", authorization = "Basic dTpzM2NyZXQ=";
  board->Answer("/status.xml", StubAnswer::Ok("<response><relay1>1</relay1></response>"));
  auto status = [](Program& p) { p.call("GetStationStatus"); };
  return Road{
      .save =
          [board, secret](Program& p) {
            p.call("SaveStationDevices",
                   Json::array({Json::array({{{"id", "km"},
                                              {"type", "kmtronic"},
                                              {"name", "Amps"},
                                              {"host", fmt::format("127.0.0.1:{}", board->port())},
                                              {"user", "u"},
                                              {"pass", secret},
                                              {"labels", Json::array()}}})}));
          },
      .whileLocked = status,
      .afterUnlock = status,
      .waitingLine = "station: board \"Amps\"",
      .contacts = [board] { return static_cast<int>(board->Requests().size()); },
      .withSecret =
          [board, authorization] {
            return CountIf(board->Requests(),
                           [&](const StubRequest& r) { return r.Header("authorization") == authorization; });
          },
      .peer = board,
  };
}

Road Mail() {
  using karvex::testing::SmtpSink;
  auto sink = std::make_shared<SmtpSink>();
  auto logins = [sink] {
    int n = 0;
    for (const auto& e : sink->Events()) n += e["kind"] == "starttls" && e["event"] == "auth";
    return n;
  };
  return Road{
      .save =
          [sink](Program& p) {
            KARVEX_REQUIRE_PEER(sink->ok(), "SMTP sink: " + sink->error());
            EditAndSave(p, "GetEmailSettings", "SaveEmailSettings", [&](Json& s) {
              s["enabled"] = true;
              s["smtp_host"] = "127.0.0.1";
              s["smtp_port"] = sink->port("starttls");
              s["smtp_user"] = "op";
              s["smtp_password"] = SmtpSink::kPassword;
              s["from"] = "op@example.org";
              s["encryption"] = "starttls";
              s["auth"] = true;
            });
          },
      .beforeStart = [sink](App& app) { app.httpCaFile = sink->CaFile(); },
      .whileLocked =
          [](Program& p) {
            EXPECT_EQ(p.callError("TestEmail", Json::array({"dl1abc@example.org"})), settings::kWaitingForUnlock);
          },
      .afterUnlock = [](Program& p) { p.call("TestEmail", Json::array({"dl1abc@example.org"})); },
      .waitingLine = "email: ",
      .contacts = logins,
      // The sink takes a message only from a login with its password.
      .withSecret = [sink] { return static_cast<int>(sink->Messages("starttls").size()); },
      .peer = sink,
  };
}

Road Lookup(lookup::testing::FakeService::Kind kind) {
  using lookup::testing::FakeService;
  const bool qrz = kind == FakeService::Kind::QRZ;
  const std::string secret = qrz ? "Qrz-Se4led" : "Hamqth-Se4led";
  auto service = std::make_shared<FakeService>(kind, "quser", secret);
  service->Record("Q1ABC", {{qrz ? "call" : "callsign", "Q1ABC"}});
  const std::string passKey = qrz ? "password" : "p";
  auto logins = [service, passKey](const std::function<bool(const std::string&)>& match) {
    int n = 0;
    for (const auto& params : service->Params()) n += params.contains(passKey) && match(params.at(passKey));
    return n;
  };
  return Road{
      .save =
          [service, qrz, secret](Program& p) {
            ASSERT_TRUE(p.app->settings->SetGlobal(qrz ? refdata::kQRZBaseURLKey : refdata::kHamQTHBaseURLKey,
                                                   service->BaseURL()));
            Json s = qrz ? Json{{"qrz_user", "quser"}, {"qrz_password", secret}}
                         : Json{{"hamqth_user", "quser"}, {"hamqth_password", secret}};
            p.call("SaveLookupSettings", Json::array({s}));
          },
      .beforeStart = [service](App& app) { app.httpCaFile = service->CaFile(); },
      .whileLocked =
          [](Program& p) { EXPECT_NE(p.callError("LookupCallsignFresh", Json::array({"Q1ABC"})), "<no error>"); },
      .afterUnlock =
          [](Program& p) { EXPECT_EQ(p.call("LookupCallsignFresh", Json::array({"Q1ABC"}))["callsign"], "Q1ABC"); },
      .waitingLine = std::string("lookup: ") + (qrz ? "qrz" : "hamqth") + ": ",
      .contacts = [logins] { return logins([](const std::string&) { return true; }); },
      .withSecret = [logins, secret] { return logins([&](const std::string& got) { return got == secret; }); },
      .peer = service,
  };
}

// An online logbook with automatic upload at once, on a loopback stand-in:
// `account` fills its section, `path` is where it uploads, `carries` tells
// whether a request carries the right secret.
struct Logbook {
  std::string service;
  std::function<void(Json& section, const HttpStub& stub)> account;
  std::string path;
  std::string reply;
  std::function<bool(const StubRequest&)> carries;
  // Whether a contact logged before the unlock goes up after it (the
  // services that keep an upload status); else the next contact does.
  bool resumes = true;
};

void AddContact(Program& p, const std::string& call, const Json& more = Json::object()) {
  Json q{{"callsign", call},
         {"qso_date", "2024-03-07T09:05:00Z"},
         {"band", "20m"},
         {"mode", "SSB"},
         {"station_callsign", kCall}};
  q.update(more);
  p.call("AddQSO", Json::array({q}));
}

Road OnlineLogbook(const Logbook& l) {
  auto stub = std::make_shared<HttpStub>(HttpStub::Scheme::Https);
  stub->Answer(l.path, StubAnswer::Ok(l.reply));
  auto uploads = [stub, path = l.path](const std::function<bool(const StubRequest&)>& match) {
    return CountIf(stub->Requests(), [&](const StubRequest& r) { return r.path == path && match(r); });
  };
  return Road{
      .save =
          [stub, l](Program& p) {
            if (l.service != "cloudlog") {
              ASSERT_TRUE(p.app->settings->SetGlobal("extsvc.base." + l.service, stub->Url("")));
            }
            EditAndSave(p, "GetExternalServices", "SaveExternalServices", [&](Json& e) {
              Json& section = e[l.service];
              section["auto_upload"] = true;
              section["upload_mode"] = "immediate";
              l.account(section, *stub);
            });
          },
      .beforeStart = [stub](App& app) { app.httpCaFile = stub->CaFile(); },
      .whileLocked = [](Program& p) { AddContact(p, "W1AW"); },
      .afterUnlock =
          [resumes = l.resumes](Program& p) {
            if (!resumes) AddContact(p, "K1ABC");
          },
      .waitingLine = "extsvc: " + l.service + ": ",
      .contacts = [uploads] { return uploads([](const StubRequest&) { return true; }); },
      .withSecret = [uploads, carries = l.carries] { return uploads(carries); },
      .peer = stub,
  };
}

std::vector<Logbook> Logbooks() {
  return {
      {"qrz", [](Json& s, const HttpStub&) { s["api_key"] = "Qrz-Key-Se4led"; }, "/api", "RESULT=OK&LOGID=7&COUNT=1",
       [](const StubRequest& r) { return r.Field("KEY") == "Qrz-Key-Se4led"; }},
      {"clublog",
       [](Json& s, const HttpStub&) {
         s["email"] = "op@example.org";
         s["password"] = "Clublog-Se4led";
         s["api_key"] = "Clublog-Key-Se4led";
         s["callsign"] = kCall;
       },
       "/realtime.php", "OK",
       [](const StubRequest& r) {
         return r.Field("password") == "Clublog-Se4led" && r.Field("api") == "Clublog-Key-Se4led";
       }},
      {"eqsl",
       [](Json& s, const HttpStub&) {
         s["username"] = kCall;
         s["password"] = "Eqsl-Se4led";
       },
       "/qslcard/ImportADIF.cfm", "Result: 1 out of 1 records added",
       [](const StubRequest& r) { return r.Field("EQSL_PSWD") == "Eqsl-Se4led"; }},
      {"hrdlog",
       [](Json& s, const HttpStub&) {
         s["callsign"] = kCall;
         s["code"] = "Hrdlog-Se4led";
       },
       "/NewEntry.aspx", "<insert>1</insert>", [](const StubRequest& r) { return r.Field("Code") == "Hrdlog-Se4led"; }},
      {"cloudlog",
       [](Json& s, const HttpStub& stub) {
         s["url"] = stub.Url("");
         s["api_key"] = "Cloudlog-Se4led";
         s["station_id"] = "1";
       },
       "/index.php/api/qso", R"({"status":"created"})",
       [](const StubRequest& r) { return r.body.find("\"Cloudlog-Se4led\"") != std::string::npos; }, false},
  };
}

// LoTW signs with the key's password through TQSL, in the close-time
// upload of the contacts whose status waits for it: a stand-in TQSL notes
// the arguments of each run.
Road LoTWSigning() {
  auto folder = std::make_shared<karvex::testing::TempDir>();
  const fs::path tqsl = folder->path() / "tqsl", runs = folder->path() / "runs";
  karvex::testing::WriteFile(tqsl, fmt::format("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '{}'\n", runs.string()));
  fs::permissions(tqsl, fs::perms::owner_all);
  const std::string secret = "Lotw-Se4led";
  auto calls = [runs](const std::function<bool(const std::string&)>& match) {
    if (!fs::exists(runs)) return 0;
    std::istringstream in(karvex::testing::ReadFile(runs));
    int n = 0;
    for (std::string line; std::getline(in, line);) n += match(line);
    return n;
  };
  // What the close runs: it returns once TQSL has ended.
  auto closeUploads = [](Program& p) { return p.app->closeUploads.flush(); };
  return Road{
      .save =
          [tqsl, secret](Program& p) {
            EditAndSave(p, "GetExternalServices", "SaveExternalServices", [&](Json& e) {
              Json& section = e["lotw"];
              section["auto_upload"] = true;
              section["upload_mode"] = "on_close";
              section["upload_flags"] = Json::array({"N"});
              section["tqsl_path"] = tqsl.string();
              section["station_location"] = "Home";
              section["key_password"] = secret;
            });
          },
      .whileLocked =
          [closeUploads](Program& p) {
            AddContact(p, "W1AW", {{"lotw_sent", "N"}});
            EXPECT_EQ(p.app->closeUploads.count(), 0);
            EXPECT_EQ(closeUploads(p), 0);
          },
      .afterUnlock =
          [closeUploads](Program& p) {
            EXPECT_EQ(p.app->closeUploads.count(), 1);
            closeUploads(p);
          },
      .waitingLine = "extsvc: lotw: ",
      .contacts = [calls] { return calls([](const std::string&) { return true; }); },
      .withSecret =
          [calls, want = "-p " + secret + " "] {
            return calls([&](const std::string& l) { return l.find(want) != std::string::npos; });
          },
      .peer = folder,
  };
}

// The POTA hunter log, asked with the token on the page's sync.
Road POTAHunterLog() {
  auto stub = std::make_shared<HttpStub>(HttpStub::Scheme::Https);
  const std::string secret = "Pota-Se4led";
  stub->Answer("/user/logbook", StubAnswer::Ok(R"({"count":0,"entries":[]})", "application/json"));
  auto asked = [stub](const std::function<bool(const StubRequest&)>& match) {
    return CountIf(stub->Requests(), [&](const StubRequest& r) { return r.path == "/user/logbook" && match(r); });
  };
  return Road{
      .save =
          [stub, secret](Program& p) {
            ASSERT_TRUE(p.app->settings->SetGlobal("pota.api_url", stub->Url("")));
            p.call("SavePOTAToken", Json::array({secret, false}));
          },
      .beforeStart = [stub](App& app) { app.httpCaFile = stub->CaFile(); },
      .whileLocked =
          [](Program& p) {
            EXPECT_EQ(p.callError("SyncPOTAHunterLog", Json::array({false, true})), settings::kWaitingForUnlock);
          },
      .afterUnlock =
          [](Program& p) {
            p.call("SyncPOTAHunterLog", Json::array({false, true}));
          },
      .waitingLine = "pota: ",
      .contacts = [asked] { return asked([](const StubRequest&) { return true; }); },
      .withSecret =
          [asked, secret] { return asked([&](const StubRequest& r) { return r.Header("authorization") == secret; }); },
      .peer = stub,
  };
}

struct Row {
  std::string name;
  std::function<Road()> road;
};

std::vector<Row> Rows() {
  using lookup::testing::FakeService;
  std::vector<Row> rows = {
      {"network Icom radio", IcomNet},
      {"cluster server", ClusterServer},
      {"Antenna Genius",
       [] {
         return GeniusDevice<station::testing::FakeSwitch>("antgenius", "127.0.0.186", "V4.0.22 AG AUTH\r\n",
                                                           "auth code=");
       }},
      {"Tuner Genius",
       [] {
         return GeniusDevice<station::testing::FakeTuner>("tunergenius", "127.0.0.187", "V1.1.9 TGXL AUTH\n", "auth ");
       }},
      {"relay board", RelayBoard},
      {"e-mail", Mail},
      {"QRZ lookup", [] { return Lookup(FakeService::Kind::QRZ); }},
      {"HamQTH lookup", [] { return Lookup(FakeService::Kind::HamQTH); }},
  };
  for (const Logbook& l : Logbooks()) rows.push_back({l.service + " logbook", [l] { return OnlineLogbook(l); }});
  rows.push_back({"LoTW key", LoTWSigning});
  rows.push_back({"POTA hunter log", POTAHunterLog});
  return rows;
}

// The lines of the log since `tail` began that hold `part` and say the
// road waits.
int WaitingLines(const apptest::LogTail& tail, const std::string& part) {
  int n = 0;
  for (const auto& l : tail.Lines()) {
    n += l.find(part) != std::string::npos && l.find(settings::kWaitingForUnlock) != std::string::npos;
  }
  return n;
}

// A test name from a row's name: gtest allows letters, digits and '_'.
std::string TestName(const std::string& name) {
  std::string out;
  for (char c : name) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

// One test per road, so each has its own time budget and the roads run side
// by side: two program starts per road add up past any single test's limit on
// a loaded machine.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class SealedRoad : public ::testing::TestWithParam<Row> {};

TEST_P(SealedRoad, WaitsForTheUnlockThenUsesItsSecretOnce) {
  Road road = GetParam().road();
  Program p;
  p.beforeStart = road.beforeStart;
  p.start();
  auto profile = p.app->profiles->Active();
  ASSERT_TRUE(profile);
  profile->callsign = kCall;
  ASSERT_TRUE(p.app->profileSvc->SaveProfile(*profile));
  p.call("SetPassphrase", Json::array({kPassphrase}));
  road.save(p);
  if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped()) return;  // skipped: its peer is missing here

  // The next start: the secret is sealed under the passphrase not given yet.
  p.stop();
  road.mark();
  apptest::LogTail tail;
  p.start();
  ASSERT_EQ(p.call("GetSecretStatus")["unlocked"], false);
  road.whileLocked(p);
  ASSERT_TRUE(WaitUntil([&] { return WaitingLines(tail, road.waitingLine) > 0; }, std::chrono::seconds(60)))
      << fmt::format("{}", fmt::join(tail.Lines(), "\n"));
  EXPECT_EQ(road.contacts(), 0) << "reached its peer without its secret";

  p.call("UnlockSecrets", Json::array({kPassphrase}));
  road.afterUnlock(p);
  EXPECT_TRUE(WaitUntil([&] { return road.withSecret() >= 1; }, std::chrono::seconds(60)))
      << fmt::format("{}", fmt::join(tail.Lines(), "\n"));
  EXPECT_EQ(road.withSecret(), 1);
  EXPECT_EQ(road.contacts(), 1) << "a login or request without the secret";
  EXPECT_EQ(WaitingLines(tail, road.waitingLine), 1) << "said once that it waits";
}

INSTANTIATE_TEST_SUITE_P(EveryRoad, SealedRoad, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return TestName(info.param.name); });

// A confirmation download asked while the secret it reads waits says so
// and asks the service nothing; after the unlock it goes to the service.
struct Download {
  std::string service;
  std::function<void(Json&)> account;
};

void PrintTo(const Download& d, std::ostream* os) { *os << d.service; }

class SealedDownload : public ::testing::TestWithParam<Download> {};

TEST_P(SealedDownload, WhileLockedSaysItWaitsAndAsksNothing) {
  const Download& c = GetParam();
  HttpStub stub(HttpStub::Scheme::Https);
  Program p;
  p.beforeStart = [&stub](App& app) { app.httpCaFile = stub.CaFile(); };
  p.start();
  p.call("SetPassphrase", Json::array({kPassphrase}));
  ASSERT_TRUE(p.app->settings->SetGlobal("extsvc.base." + c.service, stub.Url("")));
  EditAndSave(p, "GetExternalServices", "SaveExternalServices", [&](Json& e) { c.account(e[c.service]); });

  p.start();  // locked again
  EXPECT_EQ(p.callError("DownloadConfirmations", Json::array({c.service, false, ""})),
            std::string(settings::kWaitingForUnlock));
  p.app->tasks.Drain();
  EXPECT_TRUE(stub.Requests().empty()) << "asked without its secret";

  p.call("UnlockSecrets", Json::array({kPassphrase}));
  p.call("DownloadConfirmations", Json::array({c.service, false, ""}));
  EXPECT_TRUE(WaitUntil([&] { return !stub.Requests().empty(); }, std::chrono::seconds(60)));
  p.stop();
}

INSTANTIATE_TEST_SUITE_P(
    AConfirmationDownload, SealedDownload,
    ::testing::Values(Download{"qrz", [](Json& s) { s["api_key"] = "Qrz-Key-Se4led"; }},
                      Download{"eqsl",
                               [](Json& s) {
                                 s["username"] = kCall;
                                 s["password"] = "Eqsl-Se4led";
                               }},
                      Download{"lotw",
                               [](Json& s) {
                                 s["username"] = kCall;
                                 s["password"] = "Lotw-Web-Se4led";
                               }}),
    [](const ::testing::TestParamInfo<Download>& info) { return info.param.service; });

}  // namespace
}  // namespace karvex::app
