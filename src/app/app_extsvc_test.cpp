// The online logbooks inside the program: the accounts saved in the doubled
// key form, and the upload manager re-armed from the stored accounts after a
// save, a profile switch and the unlocking of the passphrase.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/apptest.h"
#include "testsupport/testsupport.h"

namespace karvex::app {
namespace {

using apptest::QuietWindow;
using karvex::testing::KeyFolder;
using karvex::testing::TempDir;
using ::testing::StartsWith;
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
  std::string stored(const std::string& key) { return apptest::StoredSetting(*app, key); }
  extsvc::ExternalServices armed() { return app->extsvc->manager()->Config(); }
};

TEST(ExternalServices, SaveArmsTheManagerAndSwitchesFollowTheProfile) {
  Running r;
  r.start();
  const std::string scope = r.app->profileScope();
  EXPECT_EQ(r.call("UploadCallsign", Json::array({"eqsl"})), r.app->activeCallsign());

  Json e = r.call("GetExternalServices");
  e["qrz"]["api_key"] = " qrz-key ";
  e["qrz"]["auto_upload"] = true;
  r.call("SaveExternalServices", Json::array({e}));
  EXPECT_EQ(r.stored(scope + scope + "extsvc._set"), "1");
  EXPECT_TRUE(r.armed().qrz.auto_upload);
  EXPECT_EQ(r.armed().qrz.api_key, "qrz-key");
  EXPECT_EQ(r.armed().lotw.upload_mode, "on_close");

  Json other = r.call("SaveProfile", Json::array({{{"name", "Other"}}}));
  r.call("ActivateProfile", Json::array({other["id"]}));
  EXPECT_FALSE(r.armed().qrz.auto_upload) << "the other profile has no account";
}

TEST(ExternalServices, UnlockingThePassphraseRearmsWithTheOpenedSecrets) {
  Running r;
  r.start();
  const std::string scope = r.app->profileScope();
  r.call("SetPassphrase", Json::array({"horse battery"}));
  Json e = r.call("GetExternalServices");
  e["qrz"]["api_key"] = "qrz-key";
  e["qrz"]["auto_upload"] = true;
  r.call("SaveExternalServices", Json::array({e}));
  EXPECT_THAT(r.stored(scope + scope + "extsvc.qrz.api_key"), StartsWith("enc:v1:"));

  r.start();  // the next start is locked: the key reads empty
  EXPECT_EQ(r.armed().qrz.api_key, "");
  r.call("UnlockSecrets", Json::array({"horse battery"}));
  EXPECT_EQ(r.armed().qrz.api_key, "qrz-key");
}

}  // namespace
}  // namespace karvex::app
