// The country file inside the application: its load at start, the page's
// refresh, the entity of a call for the worked-before answer, and the
// operator's position.
#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/apptest.h"
#include "refdata/dxcc/testdata.h"
#include "refdata/geo/locator.h"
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
    ASSERT_TRUE(a.app->profileSvc->SaveProfile(*p));
  };

  saveActive(" f4tst ", "jn18eu");
  auto pos = a.app->profileSvc->operatorPosition();
  EXPECT_EQ(pos->call, "F4TST");
  EXPECT_TRUE(pos->set);
  auto want = geo::gridToLatLon("JN18EU");
  EXPECT_DOUBLE_EQ(pos->lat, want->lat);
  EXPECT_DOUBLE_EQ(pos->lon, want->lon);

  saveActive("F4TST/P", "SN58");
  pos = a.app->profileSvc->operatorPosition();
  EXPECT_EQ(pos->call, "F4TST/P");
  EXPECT_FALSE(pos->set);

  saveActive("DL1ABC", "");
  EXPECT_FALSE(a.app->profileSvc->operatorPosition()->set);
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
  ASSERT_TRUE(a.app->profileSvc->SaveProfile(first));
  profile::Profile second;
  second.name = "Second";
  second.callsign = "DL1BBB";
  second.my_grid = "JO62";
  auto saved = a.app->profileSvc->SaveProfile(second);
  ASSERT_TRUE(saved);

  std::atomic<bool> done{false};
  std::atomic<int> mixed{0}, seen{0};
  std::jthread reader([&] {
    while (!done) {
      auto p = a.app->profileSvc->operatorPosition();
      if (!p->set) continue;
      ++seen;
      bool paris = p->call == "F4AAA" && p->lat == 48.5;
      bool berlin = p->call == "DL1BBB" && p->lat == 52.5;
      if (!paris && !berlin) ++mixed;
    }
  });
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(a.app->profileSvc->ActivateProfile(i % 2 == 0 ? saved->id : first.id));
  }
  done = true;
  reader.join();
  EXPECT_EQ(mixed, 0);
  EXPECT_GT(seen, 0);
}

// ---- Contacts logged while the country file's first load is under way.

// HeldLoad holds the start-up load of the country file until the test lets
// it go; then it puts the test's file in place and loads it.
class HeldLoad {
 public:
  explicit HeldLoad(App& app) {
    // The state outlives this object while the load task may still read it.
    app.countryFile->SetLoader([state = state_](dxcc::Manager& m, std::stop_token stop) -> Status {
      state->begun.store(true);
      while (state->released.wait_for(10ms) != std::future_status::ready) {
        if (stop.stop_requested()) return Fail("stopped");
      }
      std::error_code failed;
      fs::copy_file(dxcc::testdata::TestCtyDat(), m.Path(), fs::copy_options::overwrite_existing, failed);
      if (failed) return Fail("copy cty.dat: " + failed.message());
      return m.LoadFromDisk();
    });
  }
  bool begun() const { return state_->begun.load(); }
  void release() { state_->go.set_value(); }

 private:
  struct State {
    std::atomic<bool> begun{false};
    std::promise<void> go;
    std::shared_future<void> released = go.get_future().share();
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

bool hasLine(const apptest::LogTail& log, const std::string& line) {
  auto lines = log.Lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

qso::QSO contactWith(const std::string& call) {
  qso::QSO q;
  q.callsign = call;
  q.band = "20m";
  q.mode = "CW";
  q.qso_date = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  return q;
}

TEST(CountryFileAtStart, LoggingWaitsForTheFirstLoad) {
  CountryApp a;
  HeldLoad held(*a.app);
  a.app->countryFileWait = std::chrono::minutes(2);
  a.start();
  ASSERT_TRUE(karvex::testing::WaitUntil([&] { return held.begun(); }, 60s));

  apptest::LogTail log;
  auto logging = std::async(std::launch::async, [&] { return a.app->logbook->AddQSO(contactWith("EA8ABC")); });
  const bool waiting = karvex::testing::WaitUntil(
      [&] { return hasLine(log, "log: waiting for the country file's first load before storing the contact"); }, 60s);
  held.release();
  EXPECT_TRUE(waiting) << "the contact did not wait for the country file";
  auto id = logging.get();
  ASSERT_TRUE(id) << id.error().text;
  auto stored = a.app->openLogbook->qso.load()->GetByID(*id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->country, "Canary Islands");
  EXPECT_EQ(stored->dxcc.value_or(0), 29);
}

// The wait is bounded: past it the contact is stored without its entity,
// which it gets once the file is there, on the logging road of the page
// and on that of another program alike.
TEST(CountryFileAtStart, AContactStoredBeforeTheFileIsFilledOnceItIsThere) {
  CountryApp a;
  HeldLoad held(*a.app);
  a.app->countryFileWait = 1ms;
  a.start();
  ASSERT_TRUE(karvex::testing::WaitUntil([&] { return held.begun(); }, 60s));

  apptest::LogTail log;
  auto here = a.app->logbook->AddQSO(contactWith("EA8ABC"));
  ASSERT_TRUE(here) << here.error().text;
  auto other = a.app->adifFiles->LogUDPLoggedADIF("<CALL:5>KG4AB<BAND:3>20m<MODE:3>FT8<QSO_DATE:8>20240501<TIME_ON:4>1000<EOR>");
  ASSERT_TRUE(other) << other.error().text;
  auto repo = a.app->openLogbook->qso.load();
  EXPECT_EQ(repo->GetByID(*here)->dxcc.value_or(0), 0);
  EXPECT_EQ(repo->GetByID(*other)->dxcc.value_or(0), 0);
  EXPECT_TRUE(hasLine(log, "log: the country file is still loading; the contact's entity is filled in once it is there"));

  held.release();
  ASSERT_TRUE(karvex::testing::WaitUntil(
      [&] { return hasLine(log, "log: 2 contact(s) logged before the country file was loaded now have their entity"); },
      60s));
  auto canary = repo->GetByID(*here);
  EXPECT_EQ(canary->country, "Canary Islands");
  EXPECT_EQ(canary->dxcc.value_or(0), 29);
  auto guantanamo = repo->GetByID(*other);
  EXPECT_EQ(guantanamo->country, "Guantanamo Bay");
  EXPECT_EQ(guantanamo->dxcc.value_or(0), 105);
  EXPECT_EQ(guantanamo->cont, "NA");
}

}  // namespace
}  // namespace karvex::app
