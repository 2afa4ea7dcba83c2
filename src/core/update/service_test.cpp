// The update service against a release feed on this machine: the check, the
// install of the checked release and the restart on the new program.
#include "core/update/service.h"

#include <openssl/evp.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testsupport/http_stub.h"
#include "testsupport/log_lines.h"
#include "testsupport/testsupport.h"

namespace karvex::update {
namespace {

namespace fs = std::filesystem;
using karvex::testing::HttpStub;
using karvex::testing::LogLines;
using karvex::testing::ReadFile;
using karvex::testing::StubAnswer;
using karvex::testing::TempDir;
using karvex::testing::WriteFile;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// The result has the form that the feed publishes, so it can go straight into a release record.
// SHA-256 gives 32 bytes, and {:02x} writes two digits for each, so byte 10 becomes "0a" and the
// hex part always has 64 digits.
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
  // 1000 rounds of 10 ms make the 10 s. The size is checked as well because the shell creates the
  // redirected file before echo writes to it, so a file that merely exists may still be empty.
  for (int i = 0; i < 1000; ++i) {
    if (fs::exists(p) && fs::file_size(p) > 0) return ReadFile(p);
    std::this_thread::sleep_for(10ms);
  }
  // Stands for no real file content, so a test that waited in vain fails its comparison with a
  // readable value.
  return "<nothing>";
}

// The service of version 0.22.6 with the page's operations, an HTTPS stub it
// trusts for the feed and the download, and an executable of its own to
// replace. Its page events and the window's quit are noted in `journal`.
struct UpdateTest : ::testing::Test {
  // Member order matters: the paths below are built from `tmp`, and the callbacks of `service`
  // reach the stub, the journal and the log through `this`. `service` is declared after them, so
  // it is destroyed before anything its callbacks use.
  HttpStub web{HttpStub::Scheme::Https};
  TempDir tmp;
  fs::path installDir = tmp / "install";
  fs::path exe = installDir / "karvex";
  // The new program notes the arguments it was started with.
  std::string fresh = "#!/bin/sh\necho \"$*\" > \"$(dirname \"$0\")/started-with\"\n";
  // std::less<> lets find() take the string_view key without building a string first.
  std::map<std::string, std::string, std::less<>> globals;
  // Guards `journal`, since callbacks may arrive on another thread than the test's.
  std::mutex journalMu;
  std::vector<std::string> journal;
  LogLines log;
  // `relaunch` and `exitProcess` stay empty here, so a successful install really starts the script
  // in `fresh`. Only a test that sets `relaunch` itself avoids that.
  Service service{Service::Deps{
      .version = "0.22.6",
      .programSetting = [this](std::string_view key, std::string_view builtDefault) -> std::string {
        // An entry that holds "" still counts as set and hides the built-in default. The test
        // without a feed depends on this.
        auto it = globals.find(key);
        return it != globals.end() ? it->second : std::string(builtDefault);
      },
      .caFile = [this] { return web.CaFile(); },
      .locateExecutable = [this]() -> Result<std::string> { return exe.string(); },
      .restartArgs = [] { return std::vector<std::string>{}; },
      .emit = [this](const std::string& name, const Json& payload) { note(name + " " + payload.dump()); },
      .quitWindow =
          [this] {
            // The answer must be true: with false the service would take it that there is no
            // window and end the process, which here is the test run itself.
            note("quit");
            return true;
          },
      .log = [this](const std::string& line) { log.Add(line); },
  }};
  bridge::OperationTable table;

  void SetUp() override {
    service.RegisterOperations(table);
    fs::create_directories(installDir);
    WriteFile(exe, "old program");
    // The install copies these bits to the new file. Without the execute bits the script could not
    // be started after the swap.
    fs::permissions(exe, fs::perms(0755));
    globals["update.feed_url"] = web.Url("/releases/latest");
    // The record's digest and the served bytes both come from `fresh`, so the default offer
    // installs cleanly. A test that wants a failure changes just one of the two.
    OfferRelease("v0.23.0", Digest(fresh));
    web.Answer("/dl/karvex.exe", StubAnswer::Ok(fresh));
  }

  void note(std::string line) {
    std::lock_guard lock(journalMu);
    journal.push_back(std::move(line));
  }
  // Copies the matching entries under the lock, so the caller can look at them while further notes
  // arrive.
  std::vector<std::string> Matching(std::string_view prefix) {
    std::lock_guard lock(journalMu);
    std::vector<std::string> out;
    for (const auto& l : journal) {
      if (l.starts_with(prefix)) out.push_back(l);
    }
    return out;
  }

  // A failed operation is recorded as a test failure and gives null, so the test goes on to its
  // later checks.
  Json call(const std::string& name, const Json& args = Json::array()) {
    auto r = table.Call(name, args);
    EXPECT_TRUE(r) << name << ": " << r.error();
    return r ? *r : Json();
  }
  std::string callError(const std::string& name, const Json& args) {
    auto r = table.Call(name, args);
    return r ? "<no error>" : r.error();
  }

  // Replaces only the feed's answer. The service keeps the release it already remembers until the
  // next CheckForUpdate, so a test has to check again before a new digest counts.
  void OfferRelease(const std::string& tag, const std::string& digest) {
    // The extra pair of braces around the asset makes "assets" an array with one object in it,
    // which is the shape ParseRelease expects.
    Json release = {{"tag_name", tag},
                    {"html_url", "https://example.org/release"},
                    {"assets", {{{"name", "karvex.exe"}, {"browser_download_url", web.Url("/dl/karvex.exe")}, {"digest", digest}}}}};
    web.Answer("/releases/latest", StubAnswer::Ok(release.dump(), "application/json"));
  }
};

TEST_F(UpdateTest, CheckFindsTheNewerRelease) {
  Json info = call("CheckForUpdate");
  // Json sorts its keys, so both dumps list the fields in the same order and can be compared as
  // text.
  EXPECT_EQ(info.dump(), Json({{"current", "0.22.6"}, {"latest", "0.23.0"}, {"available", true},
                               {"url", "https://example.org/release"}, {"download_url", web.Url("/dl/karvex.exe")},
                               {"feed_configured", true}})
                             .dump());
  EXPECT_EQ(log.Take(), std::vector<std::string>{"update: newer version available — current=0.22.6 latest=0.23.0 asset=\"" +
                                                  web.Url("/dl/karvex.exe") + "\""});

  // An equal version is not newer. "V1.0" is not either: the upper-case V stays, so its first part
  // counts as 0, and 22 against 0 in the second part makes the running 0.22.6 the higher one.
  OfferRelease("0.22.6", "");
  EXPECT_FALSE(call("CheckForUpdate")["available"].get<bool>());
  OfferRelease("V1.0", "");
  EXPECT_FALSE(call("CheckForUpdate")["available"].get<bool>());
}

// Without a feed nothing is asked, and the answer says so: the page must not
// take an empty "latest" for being up to date.
TEST_F(UpdateTest, WithoutAFeedTheAnswerSaysNoneIsConfigured) {
  // Set to empty rather than erased, so that the built-in default is not used instead.
  globals["update.feed_url"] = "";
  Json info = call("CheckForUpdate");
  EXPECT_EQ(info["feed_configured"], false);
  EXPECT_EQ(info["latest"], "");
  EXPECT_TRUE(web.Requests().empty());
}

// Both failures give the page the same answer but differ in the log: a status of 500 becomes an
// empty release without a line, while a connection that fails is an error and is logged once.
TEST_F(UpdateTest, FailedCheckGivesOnlyTheCurrentVersion) {
  web.Answer("/releases/latest", StubAnswer::Status(500));
  Json only = {{"current", "0.22.6"}, {"latest", ""},          {"available", false},
               {"url", ""},         {"download_url", ""}, {"feed_configured", true}};
  EXPECT_EQ(call("CheckForUpdate"), only);
  EXPECT_TRUE(log.Lines().empty());

  globals["update.feed_url"] = "https://127.0.0.1:1/latest";
  EXPECT_EQ(call("CheckForUpdate"), only);
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("update: check failed: ")) << lines[0];
}

TEST_F(UpdateTest, InstallsTheCheckedReleaseAndStartsItWithPostUpdate) {
  Json info = call("CheckForUpdate");
  ASSERT_TRUE(call("DownloadAndApplyUpdate", Json::array({info["download_url"]})).is_null());

  EXPECT_EQ(ReadFile(exe), fresh);
  EXPECT_EQ(ReadFile(installDir / "karvex.old"), "old program");
  // The new program runs on its own, so its file may appear only after the call has returned. With
  // no restart arguments "--post-update" stands alone, and echo adds the line break.
  EXPECT_EQ(WaitForText(installDir / "started-with"), "--post-update\n");
  EXPECT_EQ(Matching("quit").size(), 1u);
  auto progress = Matching("update:progress");
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front(), "update:progress 0");
  EXPECT_EQ(progress.back(), "update:progress 100");
}

TEST_F(UpdateTest, OnlyTheCheckedAddressIsInstalled) {
  // A blank address is reported as missing, before it is compared with the checked release.
  EXPECT_EQ(callError("DownloadAndApplyUpdate", Json::array({"  "})), "no download URL");
  // Before any check there is nothing to install.
  EXPECT_EQ(callError("DownloadAndApplyUpdate", Json::array({web.Url("/dl/karvex.exe")})),
            "download address does not come from the last release check");
  call("CheckForUpdate");
  // The stub would serve this file, and its bytes match the published digest, so only the address
  // can be the reason for the refusal.
  web.Answer("/dl/other.exe", StubAnswer::Ok(fresh));
  EXPECT_EQ(callError("DownloadAndApplyUpdate", Json::array({web.Url("/dl/other.exe")})),
            "download address does not come from the last release check");
  EXPECT_EQ(ReadFile(exe), "old program");
  EXPECT_TRUE(Matching("quit").empty());
}

TEST_F(UpdateTest, FailuresKeepTheProgramRunning) {
  OfferRelease("v0.23.0", Digest("a different file"));
  Json info = call("CheckForUpdate");
  EXPECT_EQ(callError("DownloadAndApplyUpdate", Json::array({info["download_url"]})),
            "update failed verification: the file does not match the published digest");
  EXPECT_EQ(ReadFile(exe), "old program");

  // No new check is needed here: the failed attempt left the remembered release in place, so the
  // same address is accepted again and gets as far as the download.
  web.Answer("/dl/karvex.exe", StubAnswer::Status(404));
  EXPECT_EQ(callError("DownloadAndApplyUpdate", Json::array({info["download_url"]})), "download: HTTP 404");
  EXPECT_FALSE(fs::exists(installDir / ".karvex-update.download"));

  // The swap is done but the new program cannot be started: the old code
  // runs on, the new file stays in place.
  web.Answer("/dl/karvex.exe", StubAnswer::Ok(fresh));
  OfferRelease("v0.23.0", Digest(fresh));
  // The service still holds the digest of "a different file", so it must check again before this
  // install can pass verification.
  info = call("CheckForUpdate");
  service.relaunch = [](const std::string&, const std::vector<std::string>&) -> Status { return Fail("Permission denied"); };
  EXPECT_EQ(callError("DownloadAndApplyUpdate", Json::array({info["download_url"]})),
            "schedule relaunch: Permission denied");
  EXPECT_EQ(ReadFile(exe), fresh);
  // The window is asked to quit only after the new program was started, so a failed start leaves
  // no "quit" in the journal.
  EXPECT_TRUE(Matching("quit").empty());
}

}  // namespace
}  // namespace karvex::update
