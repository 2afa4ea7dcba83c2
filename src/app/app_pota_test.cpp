// Parks on the Air in the running program: the activator cache made and
// refreshed at start-up, the POTA service played by a loopback HTTPS stub
// (the hunter-log sync is tested beside its service, src/awards/pota).
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/apptest.h"
#include "testsupport/http_stub.h"

namespace karvex::app {
namespace {

namespace fs = std::filesystem;
using karvex::testing::HttpStub;
using karvex::testing::StubAnswer;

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
};

TEST(POTAInTheProgram, TheActivatorCacheRefreshesAtStart) {
  Station s;
  bool known = false;
  for (int i = 0; i < 1500 && !known; ++i) {
    auto cache = s.app->pota->Cache();
    known = cache && cache->Lookup("K1ABC").second;
    if (!known) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(known);
  EXPECT_EQ(s.app->pota->Cache()->Lookup("k1abc/m").first.ParkName, "Acadia");
}

}  // namespace
}  // namespace karvex::app
