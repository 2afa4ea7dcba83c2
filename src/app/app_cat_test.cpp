// Rig control inside the program: the CAT settings stored with the active
// profile (the network password sealed), the background restart and its
// slow-device line, and the reload that follows a profile switch.
#include <atomic>
#include <chrono>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/apptest.h"
#include "rig/share/testing.h"
#include "testsupport/testsupport.h"

namespace karvex::app {
namespace {

using apptest::LogTail;
using apptest::QuietWindow;
using karvex::testing::KeyFolder;
using karvex::testing::TempDir;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::json;

struct Running : apptest::PageOps {
  TempDir tmp;
  KeyFolder keys{tmp / "config"};
  QuietWindow window;
  std::unique_ptr<App> app;

  void start() {
    app = std::make_unique<App>((tmp / "data").string());
    app->RegisterOperations(table);
    apptest::StartQuietly(*app, window);
    ASSERT_EQ(app->startupErr, "");
  }
  std::string stored(const std::string& name) { return apptest::StoredSetting(*app, app->profileScope() + name); }
};

TEST(AppCAT, NetworkPasswordIsStoredSealedAndNeverGoesBackToThePage) {
  Running r;
  r.start();
  Json s = r.call("GetCATSettings");
  EXPECT_EQ(s["icom_net_pass_stored"], false);
  s["icom_net_pass"] = "s3cret-Passw0rd";
  s["icom_net_user"] = " op ";
  r.call("SaveCATSettings", Json::array({s}));
  r.app->tasks.Drain();

  std::string stored = r.stored("cat.icom.net.pass");
  EXPECT_THAT(stored, Not(HasSubstr("s3cret")));
  EXPECT_THAT(stored, ::testing::StartsWith("local:v1:"));
  EXPECT_EQ(r.stored("cat.icom.net.user"), "op");
  // The page gets the settings without it; the rig connection has it.
  Json back = r.call("GetCATSettings");
  EXPECT_EQ(back["icom_net_pass"], "");
  EXPECT_EQ(back["icom_net_pass_stored"], true);
  EXPECT_EQ(r.app->catService->ReadSettings().settings.IcomNetPass, "s3cret-Passw0rd");
  // Saving the page's settings as they came (empty password) keeps it.
  back["poll_ms"] = 500;
  r.call("SaveCATSettings", Json::array({back}));
  r.app->tasks.Drain();
  EXPECT_EQ(r.app->catService->ReadSettings().settings.IcomNetPass, "s3cret-Passw0rd");
  EXPECT_EQ(r.app->catService->ReadSettings().settings.PollMs, 500);
  // Nor does the password reach the log with the restart.
  std::string log = karvex::testing::ReadFile(apptest::LogPath());
  EXPECT_THAT(log, Not(HasSubstr("s3cret")));
}

// A driver that takes a set time to let go of its device, on the clock the
// restart is timed with.
class SlowToRelease : public cat::Backend {
 public:
  SlowToRelease(std::atomic<std::int64_t>& clockMs, std::int64_t releaseMs) : clock_(clockMs), release_(releaseMs) {}
  Status Connect() override { return {}; }
  void Disconnect() override { clock_ += release_; }
  std::string Name() const override { return "slow"; }
  Result<cat::RigState> ReadState() override { return cat::RigState{}; }
  Status SetFrequency(std::int64_t) override { return {}; }
  Status SetMode(const std::string&) override { return {}; }
  Status SetPTT(bool) override { return {}; }

 private:
  std::atomic<std::int64_t>& clock_;
  std::int64_t release_;
};

TEST(AppCAT, ASlowRestartIsLoggedOnce) {
  for (std::int64_t releaseMs : {3012, 2000}) {
    Running r;
    r.start();
    std::atomic<std::int64_t> clockMs{0};
    r.app->steadyNow = [&] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clockMs.load())); };
    r.app->catService->SetDriverMaker(
        "slow", [&](const cat::CATSettings&) { return std::make_shared<SlowToRelease>(clockMs, releaseMs); });
    Json s = r.call("GetCATSettings");
    s["enabled"] = true;
    s["backend"] = "slow";
    r.call("SaveCATSettings", Json::array({s}));
    r.app->tasks.Drain();
    ASSERT_TRUE(r.app->catService->GetCATState().Enabled);

    LogTail tail;
    s["enabled"] = false;
    r.call("SaveCATSettings", Json::array({s}));
    r.app->tasks.Drain();
    EXPECT_FALSE(r.app->catService->GetCATState().Enabled);
    auto lines = tail.Lines();
    int slow = static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("restart took") != std::string::npos;
    }));
    if (releaseMs > 2000) {
      EXPECT_THAT(lines, Contains("cat: restart took 3.012s (device slow to release/connect)"));
      EXPECT_EQ(slow, 1);
    } else {
      EXPECT_EQ(slow, 0);
    }
  }
}

TEST(AppCAT, AProfileSwitchAppliesTheNewProfilesSettings) {
  Running r;
  r.start();
  std::atomic<int> made{0};
  r.app->catService->SetDriverMaker("counted", [&](const cat::CATSettings&) -> std::shared_ptr<cat::Backend> {
    ++made;
    return nullptr;
  });
  Json p = r.call("SaveProfile", Json::array({{{"name", "Portable"}, {"callsign", "F4ABC/P"}}}));
  r.call("ActivateProfile", Json::array({p["id"]}));
  r.app->tasks.Drain();
  Json s = r.call("GetCATSettings");
  s["enabled"] = true;
  s["backend"] = "counted";
  r.call("SaveCATSettings", Json::array({s}));
  r.app->tasks.Drain();
  EXPECT_EQ(made, 1);
  // Back to the first profile (CAT off there) and again to this one.
  r.call("ActivateProfile", Json::array({1}));
  r.app->tasks.Drain();
  EXPECT_EQ(made, 1);
  r.call("ActivateProfile", Json::array({p["id"]}));
  r.app->tasks.Drain();
  EXPECT_EQ(made, 2);
}


// A radio that is always there at 14.074 MHz in USB.
class SteadyRadio : public cat::Backend {
 public:
  Status Connect() override { return {}; }
  void Disconnect() override {}
  std::string Name() const override { return "steady"; }
  Result<cat::RigState> ReadState() override {
    cat::RigState s;
    s.Connected = true;
    s.FreqHz = 14074000;
    s.Mode = "USB";
    return s;
  }
  Status SetFrequency(std::int64_t) override { return {}; }
  Status SetMode(const std::string&) override { return {}; }
  Status SetPTT(bool) override { return {}; }
};

TEST(AppCAT, RigSharingFollowsEveryReloadAndStopsAtShutdown) {
  Running r;
  r.start();
  r.app->catService->SetDriverMaker("steady", [](const cat::CATSettings&) { return std::make_shared<SteadyRadio>(); });
  // A port held by another program first: logged, and rig control starts
  // all the same.
  rigctld::Server holder(0, nullptr, {});
  ASSERT_TRUE(holder.Start());
  LogTail tail;
  Json s = r.call("GetCATSettings");
  EXPECT_EQ(s["share_network"], false);
  EXPECT_EQ(s["share_allow"], "");
  s["enabled"] = true;
  s["backend"] = "steady";
  s["share_enabled"] = true;
  s["share_port"] = holder.Port();
  r.call("SaveCATSettings", Json::array({s}));
  r.app->tasks.Drain();
  EXPECT_THAT(tail.Lines(), Contains(fmt::format("cat share: rigctld: listen on {}: Address already in use", holder.Port())));
  EXPECT_EQ(r.app->rigSharing->catShare(), nullptr);
  EXPECT_TRUE(r.app->catService->GetCATState().Enabled);
  EXPECT_EQ(r.app->catService->GetCATState().Backend, "steady");

  // Free of it, the next reload shares the rig on the loopback address.
  const int port = holder.Port();
  holder.Stop();
  r.call("SaveCATSettings", Json::array({s}));
  r.app->tasks.Drain();
  ASSERT_NE(r.app->rigSharing->catShare(), nullptr);
  EXPECT_THAT(tail.Lines(), Contains(fmt::format("rigctld: sharing CAT on port {} (Hamlib NET rigctl)", port)));
  ASSERT_TRUE(rigctld::testing::WaitUntil([&] { return r.app->catService->GetCATState().FreqHz == 14074000; }));
  rigctld::testing::Client client(port);
  EXPECT_EQ(client.Ask("f\n", 9), "14074000\n");

  // The restart of a profile switch back and forth reloads: the client is
  // let go; and rig control off ends sharing.
  s["enabled"] = false;
  r.call("SaveCATSettings", Json::array({s}));
  r.app->tasks.Drain();
  EXPECT_TRUE(client.WaitClosed());
  EXPECT_EQ(r.app->rigSharing->catShare(), nullptr);

  s["enabled"] = true;
  r.call("SaveCATSettings", Json::array({s}));
  r.app->tasks.Drain();
  rigctld::testing::Client last(port);
  EXPECT_EQ(last.Ask("v\n", 5), "VFOA\n");
  r.app->Shutdown();
  EXPECT_TRUE(last.WaitClosed());
  EXPECT_EQ(r.app->rigSharing->catShare(), nullptr);
}

}  // namespace
}  // namespace karvex::app
