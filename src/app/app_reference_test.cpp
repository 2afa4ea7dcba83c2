// The country file inside the application: its load at start, the page's
// refresh, the entity of a call for the worked-before answer, and the
// operator's position.
#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/apptest.h"
#include "dxcc/testdata.h"
#include "geo/locator.h"
#include "testsupport/http_stub.h"

namespace karvex::app {
namespace {

using Json = nlohmann::json;
using karvex::testing::HttpStub;
using karvex::testing::StubAnswer;
using karvex::testing::TempDir;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// An App whose country file comes from an HTTPS stub it trusts.
struct CountryApp : apptest::PageOps {
  TempDir tmp;
  fs::path data = tmp / "data";
  apptest::QuietWindow window;
  HttpStub stub{HttpStub::Scheme::Https};
  std::mutex mu;
  std::vector<std::string> lines;
  std::unique_ptr<App> app;

  CountryApp() {
    fs::create_directories(data);
    apptest::LogPath();
    app = std::make_unique<App>(data.string());
    app->countryFile = std::make_shared<dxcc::Service>([this](const std::string& l) {
      std::lock_guard lock(mu);
      lines.push_back(l);
    });
    dxcc::ManagerOptions o;
    o.systemCopy.clear();
    o.publisher = stub.Url("");
    if (o.publisher.ends_with('/')) o.publisher.pop_back();
    o.caFile = stub.CaFile();
    app->countryFileOptions = o;
    app->RegisterOperations(table);
  }

  void start() {
    apptest::StartQuietly(*app, window);
    ASSERT_EQ(app->startupErr, "");
  }

  // The start-up load's line, once it is there.
  std::string loadLine() {
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
      {
        std::lock_guard lock(mu);
        if (!lines.empty()) return lines.front();
      }
      std::this_thread::sleep_for(10ms);
    }
    return "<none>";
  }
};

TEST(CountryFileInApp, LoadAtStartThenRefreshFromThePage) {
  CountryApp a;
  a.stub.Answer("/cty/cty.dat", StubAnswer::Status(404));
  a.start();
  EXPECT_EQ(a.loadLine(), "Karvex: cty.dat unavailable — download cty.dat: HTTP 404");
  EXPECT_EQ(a.call("GetCtyDatInfo"), Json::parse(R"({"path":"","entities":0})"));
  EXPECT_EQ(a.call("ListCountries"), Json::array());
  // Without a country file the worked-before answer has no entity.
  EXPECT_FALSE(a.call("WorkedBefore", Json::array({"EA8ABC", 0})).contains("dxcc"));

  a.stub.Answer("/cty/cty.dat", StubAnswer::Ok(karvex::testing::ReadFile(dxcc::testdata::TestCtyDat())));
  Json info = a.call("RefreshCtyDat");
  EXPECT_EQ(info["path"], (a.data / "cty.dat").string());
  EXPECT_EQ(info["entities"], 9);
  EXPECT_TRUE(info.contains("loaded_at"));
  EXPECT_EQ(a.call("GetCtyDatInfo")["entities"], 9);
  EXPECT_EQ(a.call("WorkedBefore", Json::array({"EA8ABC", 0}))["dxcc"], 29);
  EXPECT_EQ(a.call("WorkedBefore", Json::array({"ZZ1ZZ", 0})).contains("dxcc"), false);
  EXPECT_EQ(a.call("DXCCForCountry", Json::array({"Sicily"})), 248);
  EXPECT_EQ(a.call("DXCCName", Json::array({279})), "Scotland");
}

TEST(CountryFileInApp, ExistingFileIsLoadedWithoutARequest) {
  CountryApp a;
  fs::copy_file(dxcc::testdata::TestCtyDat(), a.data / "cty.dat");
  a.start();
  EXPECT_EQ(a.loadLine(), "Karvex: cty.dat loaded — 9 entities");
  EXPECT_TRUE(a.stub.Requests().empty());
  EXPECT_EQ(a.call("WorkedBefore", Json::array({"KG4AB", 0}))["dxcc"], 105);
}

TEST(OperatorPosition, FollowsTheActiveProfile) {
  CountryApp a;
  a.start();
  auto saveActive = [&](const std::string& call, const std::string& grid) {
    auto p = a.app->profiles->Active();
    ASSERT_TRUE(p);
    p->callsign = call;
    p->my_grid = grid;
    ASSERT_TRUE(a.app->SaveProfile(*p));
  };

  saveActive(" f4tst ", "jn18eu");
  auto pos = a.app->operatorPosition();
  EXPECT_EQ(pos->call, "F4TST");
  EXPECT_TRUE(pos->set);
  auto want = geo::gridToLatLon("JN18EU");
  EXPECT_DOUBLE_EQ(pos->lat, want->lat);
  EXPECT_DOUBLE_EQ(pos->lon, want->lon);

  saveActive("F4TST/P", "SN58");
  pos = a.app->operatorPosition();
  EXPECT_EQ(pos->call, "F4TST/P");
  EXPECT_FALSE(pos->set);

  saveActive("DL1ABC", "");
  EXPECT_FALSE(a.app->operatorPosition()->set);
}

TEST(OperatorPosition, ReadersSeeOneRefreshAtATime) {
  CountryApp a;
  a.start();
  // Two profiles, each with its own call and locator; switching between
  // them while readers look must never show one's call with the other's
  // position.
  auto first = a.app->profiles->Active().value();
  first.callsign = "F4AAA";
  first.my_grid = "JN18";
  ASSERT_TRUE(a.app->SaveProfile(first));
  profile::Profile second;
  second.name = "Second";
  second.callsign = "DL1BBB";
  second.my_grid = "JO62";
  auto saved = a.app->SaveProfile(second);
  ASSERT_TRUE(saved);

  std::atomic<bool> done{false};
  std::atomic<int> mixed{0}, seen{0};
  std::jthread reader([&] {
    while (!done) {
      auto p = a.app->operatorPosition();
      if (!p->set) continue;
      ++seen;
      bool paris = p->call == "F4AAA" && p->lat == 48.5;
      bool berlin = p->call == "DL1BBB" && p->lat == 52.5;
      if (!paris && !berlin) ++mixed;
    }
  });
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(a.app->ActivateProfile(i % 2 == 0 ? saved->id : first.id));
  }
  done = true;
  reader.join();
  EXPECT_EQ(mixed, 0);
  EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace karvex::app
