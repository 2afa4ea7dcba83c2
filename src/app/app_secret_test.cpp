// Passphrase protection as the page reaches it: an App started on a data
// folder of its own, with the user's at-rest key in a folder of the test,
// called through the operation table. These run the real key derivation.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/apptest.h"
#include "core/secret/sensitive.h"
#include "testsupport/testsupport.h"

namespace karvex::app {
namespace {

namespace fs = std::filesystem;
using apptest::QuietWindow;
using karvex::testing::KeyFolder;
using karvex::testing::TempDir;
using ::testing::StartsWith;
using Json = nlohmann::json;

// The at-rest key goes to a folder of the test, never the user's own.
struct Running : apptest::PageOps {
  TempDir tmp;
  KeyFolder keys{tmp / "config"};
  QuietWindow window;
  std::unique_ptr<App> app;

  // Starts the program on the data folder, again after a first run (the
  // operations are registered anew, over the previous ones).
  void start() {
    app.reset();
    app = std::make_unique<App>((tmp / "data").string());
    app->RegisterOperations(table);
    apptest::StartQuietly(*app, window);
    ASSERT_EQ(app->startupErr, "");
  }

  std::string status() { return call("GetSecretStatus").dump(); }
  std::string stored(const std::string& key) { return apptest::StoredSetting(*app, key); }
  std::string get(const std::string& name) { return app->settings->Get(name).value_or("<error>"); }
};

constexpr const char* kLockedNoPassphrase = R"({"has_passphrase":false,"unlocked":false})";
constexpr const char* kUnlocked = R"({"has_passphrase":true,"unlocked":true})";
constexpr const char* kLocked = R"({"has_passphrase":true,"unlocked":false})";

TEST(Secrets, WithoutTheStoreNothingIsInitialized) {
  App app;
  bridge::OperationTable table;
  app.RegisterOperations(table);
  EXPECT_EQ(table.Call("GetSecretStatus", Json::array())->dump(), kLockedNoPassphrase);
  for (const char* op : {"UnlockSecrets", "SetPassphrase", "RemovePassphrase"}) {
    auto r = table.Call(op, Json::array({"some words"}));
    ASSERT_FALSE(r) << op;
    EXPECT_EQ(r.error(), "not initialized") << op;
  }
}

TEST(Secrets, PassphraseAcrossStartsAndProfiles) {
  Running r;
  r.start();
  const std::string scope = r.app->profileScope();
  EXPECT_EQ(r.status(), kLockedNoPassphrase);

  // No passphrase: sealed at rest, never in the clear.
  ASSERT_TRUE(r.app->settings->Set("lookup.qrz.password", "qrz-pw"));
  ASSERT_TRUE(r.app->settings->Set(scope + "extsvc.clublog.password", "club-pw"));
  EXPECT_THAT(r.stored(scope + "lookup.qrz.password"), StartsWith("local:v1:"));
  EXPECT_TRUE(fs::exists(r.tmp / "config" / "sealing.key"));

  EXPECT_EQ(r.callError("SetPassphrase", Json::array({"abc"})), "passphrase too short (min 4 characters)");
  r.call("SetPassphrase", Json::array({"horse battery"}));
  EXPECT_EQ(r.status(), kUnlocked);
  EXPECT_THAT(r.stored(scope + "lookup.qrz.password"), StartsWith("enc:v1:"));
  EXPECT_THAT(r.stored(scope + scope + "extsvc.clublog.password"), StartsWith("enc:v1:"));

  // A copy of the profile carries its salt and verifier: the key follows.
  Json copy = r.call("DuplicateProfile", Json::array({r.app->profiles->Active()->id, "Copy"}));
  r.call("ActivateProfile", Json::array({copy["id"]}));
  EXPECT_EQ(r.status(), kUnlocked);
  EXPECT_EQ(r.get("lookup.qrz.password"), "qrz-pw");

  // A profile without passphrase: locked, and it stays so on the way back.
  Json other = r.call("SaveProfile", Json::array({{{"name", "Other"}}}));
  r.call("ActivateProfile", Json::array({other["id"]}));
  EXPECT_EQ(r.status(), kLockedNoPassphrase);
  r.call("ActivateProfile", Json::array({copy["id"]}));
  EXPECT_EQ(r.status(), kLocked);
  EXPECT_EQ(r.get("lookup.qrz.password"), "");

  // The next start is locked; the page's unlock opens it.
  r.start();
  EXPECT_EQ(r.status(), kLocked);
  EXPECT_EQ(r.callError("UnlockSecrets", Json::array({"horse batteries"})), "wrong passphrase");
  r.call("UnlockSecrets", Json::array({"horse battery"}));
  EXPECT_EQ(r.status(), kUnlocked);
  EXPECT_EQ(r.get(r.app->profileScope() + "extsvc.clublog.password"), "club-pw");

  r.call("RemovePassphrase", Json::array({"horse battery"}));
  EXPECT_EQ(r.status(), kLockedNoPassphrase);
  const std::string now = r.app->profileScope();
  EXPECT_THAT(r.stored(now + "lookup.qrz.password"), StartsWith("local:v1:"));
  EXPECT_THAT(r.stored(now + now + "extsvc.clublog.password"), StartsWith("local:v1:"));
  EXPECT_EQ(r.get("lookup.qrz.password"), "qrz-pw");
}

// Every operation that gives the page a record holding a saved secret:
// the secret never stands in its reply, whether the values are kept under
// the at-rest key, under a passphrase just given, or locked after a restart.
// The page learns only that one is stored.
TEST(Secrets, NoOperationSendsASavedSecretToThePage) {
  Running r;
  r.start();
  std::vector<std::string> secrets;
  auto secretFor = [&](std::string_view name) {
    secrets.push_back("SECRET-" + std::string(name));
    return secrets.back();
  };
  for (std::string_view name : secret::SensitiveSettingNames()) {
    ASSERT_TRUE(r.app->settings->Set(name, secretFor(name))) << name;
  }
  r.call("SaveStationDevices", Json::array({Json::array({{{"id", "km"},
                                                          {"type", "kmtronic"},
                                                          {"name", "Amps"},
                                                          {"host", "127.0.0.1:9"},
                                                          {"user", "admin"},
                                                          {"pass", secretFor("relay board")},
                                                          {"labels", Json::array()}}})}));
  r.call("SaveClusterServer", Json::array({{{"name", "Node"},
                                            {"host", "127.0.0.1"},
                                            {"port", 9},
                                            {"password", secretFor("cluster")},
                                            {"enabled", false}}}));

  const char* operations[] = {"GetExternalServices", "GetAntGeniusSettings", "GetTunerGeniusSettings",
                              "GetStationDevices",   "GetCATSettings",       "GetEmailSettings",
                              "GetLookupSettings",   "GetPOTAToken",         "ListClusterServers",
                              "GetMySQLSettings"};
  // Where each reply says that a secret is stored.
  const std::pair<const char*, const char*> storedFlags[] = {
      {"GetExternalServices", "/qrz/api_key_set"},     {"GetExternalServices", "/lotw/key_password_set"},
      {"GetAntGeniusSettings", "/password_set"},       {"GetTunerGeniusSettings", "/password_set"},
      {"GetStationDevices", "/0/pass_set"},            {"GetCATSettings", "/icom_net_pass_stored"},
  };
  auto expectNoSecret = [&](const char* state) {
    for (const char* op : operations) {
      const std::string reply = r.call(op).dump();
      for (const auto& secret : secrets) EXPECT_EQ(reply.find(secret), std::string::npos) << op << " " << state;
      for (const char* form : {"enc:v1:", "local:v1:", "sealed:v1:"}) {
        EXPECT_EQ(reply.find(form), std::string::npos) << op << " sends a sealed value " << state;
      }
    }
    for (const auto& [op, at] : storedFlags) {
      EXPECT_EQ(r.call(op).at(Json::json_pointer(at)), true) << op << at << " " << state;
    }
  };

  expectNoSecret("under the at-rest key");
  r.call("SetPassphrase", Json::array({"horse battery"}));
  expectNoSecret("unlocked");
  r.start();
  ASSERT_EQ(r.status(), kLocked);
  expectNoSecret("locked");
}

TEST(Secrets, FormerFormsLeaveTheDatabaseFilesWhenAPassphraseIsSet) {
  Running r;
  r.start();
  const std::string scope = r.app->profileScope();
  // One value as older versions left it, in the clear; one sealed at rest.
  const std::string clear = "clear-Secret-7Qx2";
  ASSERT_TRUE(r.app->settings->SetRaw("lookup.hamqth.password", clear));
  ASSERT_TRUE(r.app->settings->Set("lookup.qrz.password", "qrz-Secret-9Zk4"));
  const std::string sealed = r.stored(scope + "lookup.qrz.password");
  ASSERT_THAT(sealed, StartsWith("local:v1:"));

  r.call("SetPassphrase", Json::array({"horse battery"}));
  ASSERT_THAT(r.stored(scope + "lookup.hamqth.password"), StartsWith("enc:v1:"));
  EXPECT_EQ(r.get("lookup.hamqth.password"), clear);
  for (const char* file : {"settings.db", "settings.db-wal"}) {
    const fs::path path = r.tmp / "data" / file;
    const std::string bytes = fs::exists(path) ? karvex::testing::ReadFile(path) : std::string();
    EXPECT_EQ(bytes.find(clear), std::string::npos) << file;
    EXPECT_EQ(bytes.find(sealed), std::string::npos) << file;
  }
}

}  // namespace
}  // namespace karvex::app
