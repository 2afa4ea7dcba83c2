// The program's own upkeep seen from the page: update, usage heartbeat,
// companion programs and the change log.
#include <openssl/evp.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/apptest.h"
#include "testsupport/http_stub.h"
#include "testsupport/testsupport.h"

namespace karvex::app {
namespace {

namespace fs = std::filesystem;
using karvex::testing::HttpStub;
using karvex::testing::ReadFile;
using karvex::testing::StubAnswer;
using karvex::testing::WriteFile;
using Json = nlohmann::json;
using namespace std::chrono_literals;

std::string Digest(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  std::string hex = "sha256:";
  for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

// WaitForText waits up to 10 s for a file to be written.
std::string WaitForText(const fs::path& p) {
  for (int i = 0; i < 1000; ++i) {
    if (fs::exists(p) && fs::file_size(p) > 0) return ReadFile(p);
    std::this_thread::sleep_for(10ms);
  }
  return "<nothing>";
}

// An App started on a folder of its own, with the page's operations and an
// HTTPS stub it trusts for every outside service.
struct ProgramTest : ::testing::Test {
  HttpStub web{HttpStub::Scheme::Https};
  apptest::JournaledApp j{[this](App& a) { a.httpCaFile = web.CaFile(); }};
  App& app = j.app;
  apptest::PageOps ops;

  void SetUp() override { app.RegisterOperations(ops.table); }
  void SetGlobal(std::string_view key, std::string_view value) { ASSERT_TRUE(app.settings->SetGlobal(key, value)); }
};

// ---- Update. ----------------------------------------------------------------------

struct UpdateTest : ProgramTest {
  fs::path installDir = j.tmp / "install";
  fs::path exe = installDir / "karvex";
  // The new program notes the arguments it was started with.
  std::string fresh = "#!/bin/sh\necho \"$*\" > \"$(dirname \"$0\")/started-with\"\n";

  void SetUp() override {
    ProgramTest::SetUp();
    fs::create_directories(installDir);
    WriteFile(exe, "old program");
    fs::permissions(exe, fs::perms(0755));
    app.locateExecutable = [this]() -> Result<std::string> { return exe.string(); };
    SetGlobal("update.feed_url", web.Url("/releases/latest"));
    OfferRelease("v0.23.0", Digest(fresh));
    web.Answer("/dl/karvex.exe", StubAnswer::Ok(fresh));
  }

  void OfferRelease(const std::string& tag, const std::string& digest) {
    Json release = {{"tag_name", tag},
                    {"html_url", "https://example.org/release"},
                    {"assets", {{{"name", "karvex.exe"}, {"browser_download_url", web.Url("/dl/karvex.exe")}, {"digest", digest}}}}};
    web.Answer("/releases/latest", StubAnswer::Ok(release.dump(), "application/json"));
  }
};

TEST_F(UpdateTest, CheckFindsTheNewerRelease) {
  apptest::LogTail log;
  Json info = ops.call("CheckForUpdate");
  EXPECT_EQ(info.dump(), Json({{"current", "0.22.6"}, {"latest", "0.23.0"}, {"available", true},
                               {"url", "https://example.org/release"}, {"download_url", web.Url("/dl/karvex.exe")}})
                             .dump());
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"update: newer version available — current=0.22.6 latest=0.23.0 asset=\"" +
                                                  web.Url("/dl/karvex.exe") + "\""});

  OfferRelease("0.22.6", "");
  EXPECT_FALSE(ops.call("CheckForUpdate")["available"].get<bool>());
  OfferRelease("V1.0", "");
  EXPECT_FALSE(ops.call("CheckForUpdate")["available"].get<bool>());
}

TEST_F(UpdateTest, FailedCheckGivesOnlyTheCurrentVersion) {
  web.Answer("/releases/latest", StubAnswer::Status(500));
  apptest::LogTail log;
  Json only = {{"current", "0.22.6"}, {"latest", ""}, {"available", false}, {"url", ""}, {"download_url", ""}};
  EXPECT_EQ(ops.call("CheckForUpdate"), only);
  EXPECT_TRUE(log.Lines().empty());

  SetGlobal("update.feed_url", "https://127.0.0.1:1/latest");
  EXPECT_EQ(ops.call("CheckForUpdate"), only);
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("update: check failed: ")) << lines[0];
}

TEST_F(UpdateTest, InstallsTheCheckedReleaseAndStartsItWithPostUpdate) {
  Json info = ops.call("CheckForUpdate");
  ASSERT_TRUE(ops.call("DownloadAndApplyUpdate", Json::array({info["download_url"]})).is_null());

  EXPECT_EQ(ReadFile(exe), fresh);
  EXPECT_EQ(ReadFile(installDir / "karvex.old"), "old program");
  EXPECT_EQ(WaitForText(installDir / "started-with"), "--post-update\n");
  EXPECT_TRUE(j.journal.WaitFor("quit"));
  auto progress = j.journal.Matching("update:progress");
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front(), "update:progress 0");
  EXPECT_EQ(progress.back(), "update:progress 100");
}

TEST_F(UpdateTest, OnlyTheCheckedAddressIsInstalled) {
  EXPECT_EQ(ops.callError("DownloadAndApplyUpdate", Json::array({"  "})), "no download URL");
  // Before any check there is nothing to install.
  EXPECT_EQ(ops.callError("DownloadAndApplyUpdate", Json::array({web.Url("/dl/karvex.exe")})),
            "download address does not come from the last release check");
  ops.call("CheckForUpdate");
  web.Answer("/dl/other.exe", StubAnswer::Ok(fresh));
  EXPECT_EQ(ops.callError("DownloadAndApplyUpdate", Json::array({web.Url("/dl/other.exe")})),
            "download address does not come from the last release check");
  EXPECT_EQ(ReadFile(exe), "old program");
  EXPECT_TRUE(j.journal.Matching("quit").empty());
}

TEST_F(UpdateTest, FailuresKeepTheProgramRunning) {
  OfferRelease("v0.23.0", Digest("a different file"));
  Json info = ops.call("CheckForUpdate");
  EXPECT_EQ(ops.callError("DownloadAndApplyUpdate", Json::array({info["download_url"]})),
            "update failed verification: the file does not match the published digest");
  EXPECT_EQ(ReadFile(exe), "old program");

  web.Answer("/dl/karvex.exe", StubAnswer::Status(404));
  EXPECT_EQ(ops.callError("DownloadAndApplyUpdate", Json::array({info["download_url"]})), "download: HTTP 404");
  EXPECT_FALSE(fs::exists(installDir / ".karvex-update.download"));

  // The swap is done but the new program cannot be started: the old code
  // runs on, the new file stays in place.
  web.Answer("/dl/karvex.exe", StubAnswer::Ok(fresh));
  OfferRelease("v0.23.0", Digest(fresh));
  info = ops.call("CheckForUpdate");
  app.relaunch = [](const std::string&, const std::vector<std::string>&) -> Status { return Fail("Permission denied"); };
  EXPECT_EQ(ops.callError("DownloadAndApplyUpdate", Json::array({info["download_url"]})),
            "schedule relaunch: Permission denied");
  EXPECT_EQ(ReadFile(exe), fresh);
  EXPECT_TRUE(j.journal.Matching("quit").empty());
}

// ---- Heartbeat. -------------------------------------------------------------------

TEST_F(ProgramTest, HeartbeatSwitchAndEvent) {
  // Start-up's own heartbeat task ends first: run late on a busy machine, it
  // would find the endpoint and key set below and send a heartbeat of its own.
  app.background.Stop();
  EXPECT_EQ(ops.call("GetTelemetryEnabled"), true);
  ops.call("SetTelemetryEnabled", Json::array({false}));
  EXPECT_EQ(apptest::StoredSetting(app, "telemetry.enabled"), "0");
  EXPECT_EQ(ops.call("GetTelemetryEnabled"), false);
  SetGlobal("telemetry.enabled", " 0 ");
  EXPECT_EQ(ops.call("GetTelemetryEnabled"), false);

  web.Answer("/capture/", StubAnswer::Ok("{}"));
  SetGlobal("telemetry.endpoint", web.Url(""));
  app.sendTelemetryHeartbeat();
  EXPECT_TRUE(web.Requests().empty());  // switched off

  ops.call("SetTelemetryEnabled", Json::array({true}));
  SetGlobal("telemetry.project_key", "phc_REPLACE_ME");
  app.sendTelemetryHeartbeat();
  EXPECT_TRUE(web.Requests().empty());  // placeholder key

  SetGlobal("telemetry.project_key", "phc_test");
  apptest::LogTail log;
  app.sendTelemetryHeartbeat();
  ASSERT_EQ(web.Requests().size(), 1u);
  Json body = Json::parse(web.Requests()[0].body);
  EXPECT_EQ(body["distinct_id"], apptest::StoredSetting(app, "telemetry.install_id"));
  EXPECT_EQ(body["event"], "app_opened");
  EXPECT_EQ(apptest::StoredSetting(app, "telemetry.last_sent").size(), 10u);
  EXPECT_EQ(log.Lines().size(), 1u);
  app.sendTelemetryHeartbeat();  // accepted today already
  EXPECT_EQ(web.Requests().size(), 1u);
}

// ---- Companion programs. --------------------------------------------------------------

TEST_F(ProgramTest, CompanionListAndManualLaunch) {
  EXPECT_EQ(ops.call("GetAutostartPrograms"), Json::array());
  fs::path prog = j.tmp / "Decoder";
  WriteFile(prog, "#!/bin/sh\n");
  // A program named like one running now (this test program) is not started again.
  fs::path running = j.tmp / "KARVEX_APP_TEST";
  WriteFile(running, "");
  Json list = Json::array({
      {{"id", "a"}, {"name", "Decoder"}, {"path", prog.string()}, {"args", R"(-x "y z")"}, {"enabled", false}},
      {{"id", "b"}, {"name", "Gone"}, {"path", (j.tmp / "gone").string()}, {"args", ""}, {"enabled", true}},
      {{"id", "c"}, {"name", "Twin"}, {"path", running.string()}, {"args", ""}, {"enabled", true}},
  });
  ops.call("SaveAutostartPrograms", Json::array({list}));
  EXPECT_EQ(ops.call("GetAutostartPrograms"), list);

  std::vector<std::string> spawned;
  app.spawnProgram = [&](const std::string& path, const std::vector<std::string>& args, const std::string&) -> Status {
    spawned.push_back(path + " " + fmt::format("{}", fmt::join(args, "|")));
    return {};
  };
  EXPECT_EQ(ops.call("LaunchAutostartProgram", Json::array({"a"})),
            Json({{"id", "a"}, {"name", "Decoder"}, {"status", "launched"}, {"message", "started decoder"}}));
  EXPECT_EQ(spawned, std::vector<std::string>{prog.string() + " -x|y z"});
  EXPECT_EQ(ops.callError("LaunchAutostartProgram", Json::array({"A"})), "program \"A\" not found");

  Json started = ops.call("LaunchAutostartPrograms");
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0]["status"], "missing");
  EXPECT_EQ(started[0]["message"], "executable not found: " + (j.tmp / "gone").string());
  EXPECT_EQ(started[1]["status"], "already_running");
  EXPECT_EQ(spawned.size(), 1u);

  ASSERT_TRUE(app.settings->Set("autostart.programs", "{not a list"));
  EXPECT_EQ(ops.call("GetAutostartPrograms"), Json::array());
}

TEST(CompanionStart, EnabledProgramsStartWithTheProgram) {
  karvex::testing::TempDir tmp;
  fs::path data = tmp / "data";
  fs::path script = tmp / "companion.sh";
  WriteFile(script, "#!/bin/sh\necho \"$*\" > started\n");
  fs::permissions(script, fs::perms(0755));
  {
    App first(data.string());
    apptest::QuietWindow w;
    apptest::StartQuietly(first, w);
    autostart::Program p{"1", "Companion", script.string(), R"(--band "20 m")", true};
    ASSERT_TRUE(first.SaveAutostartPrograms({p}));
    first.Shutdown();
  }
  apptest::LogTail log;
  App second(data.string());
  apptest::QuietWindow w;
  apptest::StartQuietly(second, w);
  EXPECT_EQ(WaitForText(tmp / "started"), "--band 20 m\n");
  second.background.Stop();
  auto lines = log.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "autostart: Companion — launched (started companion.sh)"), lines.end());
  second.Shutdown();
}

// ---- Change log. ----------------------------------------------------------------------

std::vector<std::string> Versions(const Json& entries) {
  std::vector<std::string> v;
  for (const auto& e : entries) v.push_back(e["version"]);
  return v;
}

TEST_F(ProgramTest, WhatsNewShowsOnlyUnseenVersionsOnce) {
  struct Case {
    std::optional<std::string> lastSeen;
    std::vector<std::string> shown;
  };
  for (const Case& c : std::vector<Case>{{std::nullopt, {}}, {"0.22.4", {"0.22.5"}}, {"0.22.6", {}}, {"0.23.0", {}}}) {
    // A setting never written reads as the empty text, as on a first run.
    SetGlobal("changelog.last_seen_version", c.lastSeen.value_or(""));
    EXPECT_EQ(Versions(ops.call("GetWhatsNew")), c.shown) << c.lastSeen.value_or("<none>");
    EXPECT_EQ(apptest::StoredSetting(app, "changelog.last_seen_version"), "0.22.6");
    EXPECT_EQ(Versions(ops.call("GetWhatsNew")), std::vector<std::string>{});
  }
  Json all = ops.call("GetChangelog");
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all[0]["version"], "0.22.5");
  EXPECT_EQ(all[0]["en"].size(), all[0]["fr"].size());
}

}  // namespace
}  // namespace karvex::app
